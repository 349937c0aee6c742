#include "ImageLoader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stb/stb_image.h>

namespace lectorin {

namespace {

struct StbiFree {
    void operator()(unsigned char* data) const { stbi_image_free(data); }
};

uint32_t bigEndian32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// stb_image's own file reader seeks past every row's padding of a BMP with fseek, a system
// call each, so a short file claiming millions of rows took seconds. This reader reads
// through pread in blocks of 16 KB and keeps stb_image's stdio callbacks to the letter:
// fread, a skip that is fseek from the current position followed by a byte read and put
// back, and feof, sticky until the next seek as in glibc; the pictures are those of the
// file-name call. It lives on the stack: a heap block allocated inside each load moved the
// heap's trim point and cost the engine's buffers their large pages.
class FileReader {
public:
    FileReader(int fd, uint64_t size) : fd(fd), size(size) {}

    static int read(void* user, char* out, int n) { return static_cast<FileReader*>(user)->readSome(out, n); }
    static void skip(void* user, int n) { static_cast<FileReader*>(user)->skipBy(n); }
    static int eof(void* user) { return static_cast<FileReader*>(user)->atEnd ? 1 : 0; }

private:
    int readSome(char* out, int n)
    {
        if (n <= 0 || atEnd)
            return 0;
        int done = 0;
        while (done < n && pos < size) {
            if (pos < blockAt || pos >= blockAt + blockBytes) {
                blockAt = pos;
                const ssize_t got = ::pread(fd, block, sizeof block, off_t(pos));
                if (got <= 0) {
                    blockBytes = 0;
                    break;
                }
                blockBytes = uint64_t(got);
            }
            const uint64_t inBlock = blockAt + blockBytes - pos;
            const size_t count = size_t(std::min<uint64_t>(inBlock, uint64_t(n - done)));
            std::memcpy(out + done, block + (pos - blockAt), count);
            pos += count;
            done += int(count);
        }
        if (done < n)
            atEnd = true;
        return done;
    }

    void skipBy(int n)
    {
        if (n >= 0 || pos >= uint64_t(-int64_t(n))) {
            pos = uint64_t(int64_t(pos) + n);
            atEnd = false;
        }
        if (pos >= size)
            atEnd = true;
    }

    int fd;
    uint64_t size;
    uint64_t pos = 0;
    bool atEnd = false;
    uint64_t blockAt = 0;
    uint64_t blockBytes = 0;
    unsigned char block[16 * 1024];
};

} // namespace

// stb_image grows its buffer to each IDAT chunk's declared length before reading the data,
// so a 71-byte file can ask for gigabytes. Walks the chunk headers up to IEND; false when a
// chunk claims more bytes than the file still holds. Anything that is no PNG on disk, or
// whose size the file system does not tell, is left to stb_image.
bool pngChunksFitFile(const std::string& path)
{
    // Headers read in place (pread), without moving or refilling a stream's buffer per chunk.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return true;
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    unsigned char header[8];
    if (::pread(fd, header, 8, 0) != 8 || std::memcmp(header, signature, 8) != 0)
        return true;
    const uint64_t size = uint64_t(st.st_size);
    uint64_t at = 8;
    while (size - at >= 8) {
        if (::pread(fd, header, 8, off_t(at)) != 8)
            return true;
        const uint64_t length = bigEndian32(header);
        if (length > size - at - 8)
            return false;
        if (std::memcmp(header + 4, "IEND", 4) == 0)
            break;
        at += 8 + length + 4;
        if (at > size)
            break;
    }
    return true;
}

GreyImage StbiLoader::load(const vornstring& path)
{
    GreyImage image;
    int width = 0;
    int height = 0;
    int channels = 0;
    const std::string file = toUtf8(path);
    if (!pngChunksFitFile(file)) {
        image.error = fromAscii(kNoImageText);
        return image;
    }
    std::unique_ptr<unsigned char, StbiFree> data;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        static const stbi_io_callbacks callbacks = {FileReader::read, FileReader::skip, FileReader::eof};
        FileReader reader(fd, uint64_t(st.st_size));
        data.reset(stbi_load_from_callbacks(&callbacks, &reader, &width, &height, &channels, 0));
    } else {
        data.reset(stbi_load(file.c_str(), &width, &height, &channels, 0));
    }
    if (fd >= 0)
        ::close(fd);
    if (!data || channels < 1 || channels > 4 || !imageSizeAcceptable(width, height)) {
        image.error = fromAscii(kNoImageText);
        return image;
    }

    const size_t count = size_t(width) * size_t(height);
    try {
        // One channel is the grey image itself: copied once, not cleared first.
        if (channels == 1)
            image.pixels.assign(data.get(), data.get() + count);
        else
            image.pixels.resize(count);
    } catch (const std::bad_alloc&) {
        image.error = fromAscii(kNoImageText);
        image.pixels.clear();
        return image;
    }
    const unsigned char* src = data.get();
    unsigned char* dst = image.pixels.data();
    if (channels >= 3) {
        for (size_t i = 0; i < count; ++i, src += channels)
            dst[i] = static_cast<unsigned char>((src[0] + src[1] + src[2]) / 3);
    } else if (channels == 2) {
        for (size_t i = 0; i < count; ++i, src += channels)
            dst[i] = src[0];
    }
    image.width = width;
    image.height = height;
    return image;
}

} // namespace lectorin
