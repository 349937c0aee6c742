// Unique temporary files, created exclusively and private to the user.
#include "kernel_object.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <utf8cpp/utf8.h>

#include "windows.h"

namespace {

// Writes no leading zeros, so 0x2F gives "2F". Testing after the first digit makes zero come out
// as "0" rather than empty.
std::u16string hexUpper(uint32_t number)
{
    static const char digits[] = "0123456789ABCDEF";
    std::u16string out;
    do {
        out.insert(out.begin(), static_cast<char16_t>(digits[number & 0xF]));
        number >>= 4;
    } while (number);
    return out;
}

// Zero is drawn again, so results run from 1 to 65535 and 0 is free to mean that the random source
// failed.
uint32_t randomNumber()
{
    uint16_t value = 0;
    while (value == 0)
        if (::getrandom(&value, sizeof value, 0) != sizeof value)
            return 0;
    return value;
}

} // namespace

uint32_t GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, uint32_t unique, LPWSTR tempFileName)
{
    if (!path || !tempFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string base(path);
    if (!base.empty() && base.back() != u'/' && base.back() != u'\\')
        base += u'/';
    if (prefix)
        base += std::u16string(prefix).substr(0, 3);
    // Only the low 16 bits reach the name: 0x12345 gives "2345.tmp".
    auto nameFor = [&](uint32_t number) { return base + hexUpper(number & 0xFFFF) + u".tmp"; };
    auto store = [&](const std::u16string& name) {
        // Equal length is refused too, as the terminator needs the last unit of a MAX_PATH buffer.
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return false;
        }
        std::memcpy(tempFileName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
        return true;
    };
    // A number given by the caller only builds the name; no file is created or looked for.
    if (unique != 0)
        return store(nameFor(unique)) ? (unique & 0xFFFF) : 0;
    // From a random start, every 16-bit number once, as the system walks them.
    const uint32_t start = randomNumber();
    if (start == 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    for (uint32_t k = 0; k < 0xFFFF; ++k) {
        // Wraps from 65535 to 1 and skips 0: with start 65535, k = 0 gives 65535 and k = 1 gives
        // 1.
        const uint32_t number = (start - 1 + k) % 0xFFFF + 1;
        const std::u16string name = nameFor(number);
        // Checked before the file is created, so the later store cannot fail and leave a stray
        // file.
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return 0;
        }
        std::string narrow;
        try {
            narrow = winstandin::narrowText(name);
        } catch (const utf8::exception&) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // O_EXCL makes the existence check and the creation one step, so two processes cannot both
        // get the same name.
        const int fd = ::open(narrow.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            store(name);
            return number;
        }
        // Only a taken name is worth another number; other errors end the search.
        if (errno != EEXIST) {
            SetLastError(winstandin::errorFromErrno(errno));
            return 0;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}
