// The per-user clipboard: one file per format in a private folder, opened under a flock.
#include "winuser.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ole2.h>

namespace winstandin {
namespace clipboard {

namespace {

constexpr int32_t kMaxSide = 32768;
// At four bytes a pixel this caps a picture at 256 MiB, so the 32-bit size fields written by
// bitmapFile cannot overflow. 32768 x 2048 just passes, while 32768 x 32768 is within the side
// limit but refused here.
constexpr uint64_t kMaxPixels = uint64_t(1) << 26;

// Owned by State::bitmaps under a key that is the object's own address. Handles are looked up in
// that map before use and not dereferenced directly, so an unknown value is a failed lookup rather
// than a bad read.
struct BitmapObject {
    Picture picture;
};

// Process-wide state, guarded by lock. The mutex is not recursive: isOpen and addBitmap take it
// themselves, so they must be called without it held.
struct State {
    std::mutex lock;
    std::map<HBITMAP, std::unique_ptr<BitmapObject>> bitmaps;
    std::vector<HBITMAP> handedOut; // by GetClipboardData, freed on close
    // Descriptor of the flock'ed lock file, or -1 while this process does not have the clipboard
    // open.
    int lockFd = -1;
};

State& state()
{
    static State s;
    return s;
}

// Little-endian read without a bounds check; the caller must know that at + 3 is inside the
// string. Each byte goes through unsigned char first, as a negative char would otherwise set all
// the higher bits.
uint32_t le32(const std::string& b, size_t at)
{
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

uint16_t le16(const std::string& b, size_t at)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

void put32(std::string& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void put16(std::string& b, uint16_t v)
{
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>(v >> 8);
}

// The folder, made private on first use; refused when someone else owns it.
bool ensureFolder(std::string& path)
{
    path = folder();
    if (::mkdir(path.c_str(), S_IRWXU) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    // lstat does not follow a symbolic link, so a link fails the directory test even when its
    // target would pass. Any group or other permission bit also refuses the folder: 0700 passes,
    // 0755 does not.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// One file per format number, so CF_BITMAP, which is 2, becomes "2.data". EmptyClipboard finds the
// files by this suffix.
std::string formatFile(const std::string& dir, UINT format)
{
    return dir + "/" + std::to_string(format) + ".data";
}

bool readAll(const std::string& path, std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    bytes.clear();
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    // The loop ends with 0 at end of file and -1 on an error, so an empty file succeeds with empty
    // bytes while a failed read returns false, possibly with part of the content in bytes.
    return n == 0;
}

// Written beside and renamed, so a reader never sees half a format.
bool writeAll(const std::string& path, const std::string& bytes)
{
    // The temporary name stays in the same folder so that rename replaces the old file in one
    // step. It does not end in ".data", so it is not taken for a format.
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    // write may accept fewer bytes than asked, so the loop goes on from where the last call
    // stopped.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return ::rename(temporary.c_str(), path.c_str()) == 0;
}

bool isOpen()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().lockFd >= 0;
}

HBITMAP addBitmap(Picture picture)
{
    auto object = std::make_unique<BitmapObject>();
    object->picture = std::move(picture);
    // The address is taken before the move below, which leaves object empty.
    HBITMAP handle = reinterpret_cast<HBITMAP>(object.get());
    std::lock_guard<std::mutex> guard(state().lock);
    state().bitmaps[handle] = std::move(object);
    return handle;
}

} // namespace

// An explicit folder wins, then the session's runtime folder, then a name in /tmp that carries the
// user id so that users do not share one. A variable that is set but empty counts as unset.
std::string folder()
{
    if (const char* dir = std::getenv("TESSARY_CLIPBOARD_DIR"); dir && *dir)
        return dir;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run)
        return std::string(run) + "/tessary-clipboard";
    return "/tmp/tessary-clipboard-" + std::to_string(::getuid());
}

// Accepts uncompressed 24 and 32 bit BMP files and turns them into rows of four bytes a pixel, top
// row first. picture is left untouched until all checks have passed.
bool parseBitmapFile(const std::string& b, Picture& picture)
{
    // 54 is the 14-byte file header plus the 40-byte info header; this test must come first
    // because the reads below do not check bounds.
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M')
        return false;
    const uint32_t offset = le32(b, 10);
    const uint32_t headerSize = le32(b, 14);
    const int32_t width = static_cast<int32_t>(le32(b, 18));
    const int32_t height = static_cast<int32_t>(le32(b, 22));
    const uint16_t planes = le16(b, 26), bits = le16(b, 28);
    const uint32_t compression = le32(b, 30);
    // INT32_MIN is refused before std::abs sees it, since its absolute value does not fit in an
    // int. The product is taken in 64 bits for the same reason.
    if (headerSize < 40 || planes != 1 || (bits != 24 && bits != 32) || compression != 0 || width <= 0 || width > kMaxSide ||
        height == 0 || height == INT32_MIN || std::abs(height) > kMaxSide ||
        uint64_t(width) * uint64_t(std::abs(height)) > kMaxPixels)
        return false;
    const int32_t rows = std::abs(height);
    // Rows are padded to a multiple of four bytes. A 24-bit row of 5 pixels has 15 bytes: (15 + 3)
    // with the low two bits cleared gives 16.
    const uint64_t stride = (uint64_t(width) * bits / 8 + 3) & ~uint64_t(3);
    // The pixel size is compared with what remains after offset, and offset is checked against the
    // file size first so that the subtraction cannot wrap.
    if (offset < 14 + headerSize || offset > b.size() || stride * rows > b.size() - offset)
        return false;
    picture.width = width;
    picture.height = rows;
    picture.bgrx.assign(size_t(width) * rows * 4, 0);
    for (int32_t y = 0; y < rows; ++y) {
        const int32_t source = height > 0 ? rows - 1 - y : y; // positive heights store the bottom row first
        const unsigned char* in = reinterpret_cast<const unsigned char*>(b.data()) + offset + stride * source;
        unsigned char* out = picture.bgrx.data() + size_t(y) * width * 4;
        for (int32_t x = 0; x < width; ++x) {
            const unsigned char* p = in + size_t(x) * (bits / 8);
            out[4 * x] = p[0];
            out[4 * x + 1] = p[1];
            out[4 * x + 2] = p[2];
            // The fourth byte is kept from 32-bit files and set to zero for 24-bit ones, which
            // have none.
            out[4 * x + 3] = bits == 32 ? p[3] : 0;
        }
    }
    return true;
}

// The inverse of parseBitmapFile, always written as 32 bits, where rows are a multiple of four
// bytes and need no padding. A 2 x 2 picture has 16 bytes of pixels and makes a 70-byte file.
std::string bitmapFile(const Picture& picture)
{
    const uint32_t image = static_cast<uint32_t>(picture.width) * picture.height * 4;
    std::string b = "BM";
    put32(b, 54 + image);
    put32(b, 0);
    put32(b, 54);
    put32(b, 40);
    put32(b, static_cast<uint32_t>(picture.width));
    put32(b, static_cast<uint32_t>(picture.height));
    put16(b, 1);
    put16(b, 32);
    put32(b, 0);
    put32(b, image);
    put32(b, 2835); // 72 dpi
    put32(b, 2835);
    put32(b, 0);
    put32(b, 0);
    // A positive height in the header promises the bottom row first, so the rows are written from
    // last to first.
    for (int32_t y = picture.height; y-- > 0;)
        b.append(reinterpret_cast<const char*>(picture.bgrx.data()) + size_t(y) * picture.width * 4, size_t(picture.width) * 4);
    return b;
}

} // namespace clipboard
} // namespace winstandin

using namespace winstandin::clipboard;

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits)
{
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || planes != 1 || bitsPerPixel != 32 ||
        uint64_t(width) * uint64_t(height) > kMaxPixels) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.bgrx.assign(size_t(width) * height * 4, 0);
    // bits must hold width * height * 4 bytes, top row first. Without it the bitmap starts out all
    // zero.
    if (bits)
        std::memcpy(picture.bgrx.data(), bits, picture.bgrx.size());
    return addBitmap(std::move(picture));
}

int GetObjectW(HANDLE object, int size, LPVOID buffer)
{
    std::lock_guard<std::mutex> guard(state().lock);
    auto it = state().bitmaps.find(static_cast<HBITMAP>(object));
    if (it == state().bitmaps.end() || !buffer || size < static_cast<int>(sizeof(BITMAP)))
        return 0;
    const Picture& p = it->second->picture;
    // The pixel pointer stays null; callers fetch the pixels through GetBitmapBits. A row takes
    // width * 4 bytes.
    BITMAP bitmap{0, p.width, p.height, p.width * 4, 1, 32, nullptr};
    std::memcpy(buffer, &bitmap, sizeof bitmap);
    return sizeof(BITMAP);
}

LONG GetBitmapBits(HBITMAP handle, LONG size, LPVOID bits)
{
    std::lock_guard<std::mutex> guard(state().lock);
    auto it = state().bitmaps.find(handle);
    if (it == state().bitmaps.end() || !bits || size <= 0)
        return 0;
    const auto& bytes = it->second->picture.bgrx;
    // A short buffer gets the leading bytes and the return value tells how many; a larger one is
    // filled just as far as the picture goes.
    const size_t n = std::min<size_t>(static_cast<size_t>(size), bytes.size());
    std::memcpy(bits, bytes.data(), n);
    return static_cast<LONG>(n);
}

BOOL OpenClipboard(HWND)
{
    std::string dir;
    if (!ensureFolder(dir)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(state().lock);
    // A second open inside this process fails here, before the lock file is touched. The mutex
    // stays held through the flock so that two threads cannot both get past this test.
    if (state().lockFd >= 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const int fd = ::open((dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // LOCK_NB makes a clipboard held by another process an immediate failure instead of a wait.
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (fd >= 0)
            ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    state().lockFd = fd;
    return TRUE;
}

BOOL CloseClipboard()
{
    std::lock_guard<std::mutex> guard(state().lock);
    if (state().lockFd < 0) {
        SetLastError(1418); // ERROR_CLIPBOARD_NOT_OPEN
        return FALSE;
    }
    // Bitmaps from GetClipboardData live until this point, so callers must copy what they need
    // before closing.
    for (HBITMAP h : state().handedOut)
        state().bitmaps.erase(h);
    state().handedOut.clear();
    ::close(state().lockFd);
    state().lockFd = -1;
    return TRUE;
}

BOOL EmptyClipboard()
{
    std::string dir;
    if (!isOpen() || !ensureFolder(dir)) {
        SetLastError(1418);
        return FALSE;
    }
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            // Removes the format files and leaves the lock file in place, which is still locked
            // through lockFd. The size test demands a name in front of the suffix.
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".data") == 0)
                ::unlink((dir + "/" + name).c_str());
        }
        ::closedir(d);
    }
    return TRUE;
}

BOOL IsClipboardFormatAvailable(UINT format)
{
    std::string dir;
    struct stat st {};
    // Works without opening the clipboard, and tells that a regular file exists, not that its
    // content can be parsed.
    return ensureFolder(dir) && ::lstat(formatFile(dir, format).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

HANDLE SetClipboardData(UINT format, HANDLE data)
{
    std::string dir;
    if (!isOpen() || !ensureFolder(dir) || !data) {
        SetLastError(1418);
        return nullptr;
    }
    std::string bytes;
    if (format == CF_BITMAP) {
        std::unique_ptr<BitmapObject> object;
        {
            std::lock_guard<std::mutex> guard(state().lock);
            auto it = state().bitmaps.find(static_cast<HBITMAP>(data));
            if (it == state().bitmaps.end()) {
                SetLastError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            // The clipboard takes the bitmap over: it leaves the map, so the handle stops working,
            // and the object is destroyed when this function returns. Encoding happens after the
            // mutex is released.
            object = std::move(it->second);
            state().bitmaps.erase(it);
        }
        bytes = bitmapFile(object->picture);
    } else {
        void* memory = GlobalLock(data);
        if (!memory) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        // The bytes are copied out before the block is unlocked and freed, as memory points into
        // it. The caller must not use or free the handle after this.
        bytes.assign(static_cast<const char*>(memory), GlobalSize(data));
        GlobalUnlock(data);
        GlobalFree(data);
    }
    if (!writeAll(formatFile(dir, format), bytes)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return data;
}

HANDLE GetClipboardData(UINT format)
{
    std::string dir, bytes;
    if (!isOpen() || !ensureFolder(dir)) {
        SetLastError(1418);
        return nullptr;
    }
    // Other formats can be stored but not read back here; the first test refuses them before a
    // file is opened, and the error code tells the two cases apart.
    if (format != CF_BITMAP || !readAll(formatFile(dir, format), bytes)) {
        SetLastError(format == CF_BITMAP ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Picture picture;
    if (!parseBitmapFile(bytes, picture)) {
        SetLastError(ERROR_BAD_FORMAT);
        return nullptr;
    }
    // addBitmap locks the mutex itself, so it has to run before the guard below.
    HBITMAP handle = addBitmap(std::move(picture));
    std::lock_guard<std::mutex> guard(state().lock);
    state().handedOut.push_back(handle);
    return handle;
}
