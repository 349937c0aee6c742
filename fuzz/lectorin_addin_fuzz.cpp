// Method calls of the recognition add-in through the component interface, as a host makes
// them: the library is loaded like Tessary loads it and one object takes a series of calls
// with fuzzed host values. Input, call after call:
//   method (byte; 0..2 the methods, anything else an index the object does not have),
//   flags (byte; bit 0: CallAsProc instead of CallAsFunc; bits 1-2: parameter count),
//   then per parameter a kind byte and its payload:
//     0 empty   1 null   2 bool (1 byte)   3 int32 (4)   4 int64 (8)   5 double (8)
//     6 wide text: length byte, then that many 16-bit units (lone surrogates included; '/'
//       becomes '_')
//     7 narrow text: length byte, then the bytes
//     8 picture file: extension byte, width byte, length (2 bytes), then the grey pixels;
//       written as a PGM under the chosen extension and passed as its path
#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "AddInHost.h"
#include "tessary/addin.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint64_t bytes(int n)
    {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= uint64_t(byte()) << (8 * i);
        return v;
    }
};

struct Library {
    void* handle = nullptr;
    GetClassObjectFn getClassObject = nullptr;
    DestroyObjectFn destroyObject = nullptr;

    Library()
    {
        handle = dlopen(LECTORIN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            std::fprintf(stderr, "%s\n", dlerror());
            __builtin_trap();
        }
        getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(handle, "GetClassObject"));
        destroyObject = reinterpret_cast<DestroyObjectFn>(dlsym(handle, "DestroyObject"));
        if (!getClassObject || !destroyObject)
            __builtin_trap();
    }
};

const char* const kExtensions[] = {".pgm", ".tif", ".png", "", ".TIF", ".bmp"};

std::string picturePath(Reader& in, int serial)
{
    const char* extension = kExtensions[in.byte() % (sizeof kExtensions / sizeof kExtensions[0])];
    const int width = 1 + in.byte();
    const size_t length = size_t(in.bytes(2));
    std::vector<unsigned char> pixels;
    for (size_t i = 0; i < length && in.more(); ++i)
        pixels.push_back(in.byte());
    const int height = int((pixels.size() + size_t(width) - 1) / size_t(width));
    pixels.resize(size_t(width) * size_t(height), 255);
    const std::string path = "/tmp/lectorin_addin_fuzz_" + std::to_string(getpid()) + "_" +
                             std::to_string(serial) + extension;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fprintf(f, "P5\n%d %d\n255\n", width, height);
        std::fwrite(pixels.data(), 1, pixels.size(), f);
        std::fclose(f);
    }
    return path;
}

// Fills one parameter; texts go into host memory as Tessary's would.
void readParameter(Reader& in, tVariant& v, addinhost::HostMemory& memory, std::vector<std::string>& files)
{
    std::memset(&v, 0, sizeof v);
    switch (in.byte() % 9) {
    case 0:
        v.type = TV_EMPTY;
        break;
    case 1:
        v.type = TV_NULL;
        break;
    case 2:
        v.type = TV_BOOL;
        v.value.b = in.byte() & 1;
        break;
    case 3:
        v.type = TV_I4;
        v.value.i32 = int32_t(uint32_t(in.bytes(4)));
        break;
    case 4:
        v.type = TV_I8;
        v.value.i64 = int64_t(in.bytes(8));
        break;
    case 5: {
        v.type = TV_R8;
        const uint64_t bits = in.bytes(8);
        std::memcpy(&v.value.r8, &bits, sizeof bits);
        break;
    }
    case 6: {
        const size_t units = in.byte();
        void* block = nullptr;
        if (!memory.AllocMemory(&block, static_cast<unsigned long>((units + 1) * sizeof(WCHAR_T))))
            break;
        WCHAR_T* text = static_cast<WCHAR_T*>(block);
        // No '/': a fuzzed name stays in the working folder and never reaches a device that blocks.
        for (size_t i = 0; i < units; ++i) {
            text[i] = static_cast<WCHAR_T>(in.bytes(2));
            if (text[i] == '/')
                text[i] = '_';
        }
        text[units] = 0;
        v.type = TV_PWSTR;
        v.value.wstr.ptr = text;
        v.value.wstr.len = static_cast<uint32_t>(units);
        break;
    }
    case 7: {
        std::string bytes;
        for (size_t n = in.byte(); n > 0 && in.more(); --n)
            bytes.push_back(char(in.byte()));
        addinhost::toVariant(addinhost::Value::fromNarrow(bytes), &v, memory);
        break;
    }
    default: {
        files.push_back(picturePath(in, int(files.size())));
        addinhost::toVariant(addinhost::Value::fromText(files.back()), &v, memory);
        break;
    }
    }
}

void checkResult(long method, bool asProc, const tVariant& result)
{
    if (asProc)
        return;
    switch (method) {
    case 0:
        if (result.type != TV_PWSTR || result.value.wstr.len != 7)
            __builtin_trap();
        break;
    case 1:
        if (result.type == TV_EMPTY)
            break;
        if (result.type != TV_PWSTR)
            __builtin_trap();
        // 13 digits per code, one space between codes
        for (uint32_t i = 0; i < result.value.wstr.len; ++i) {
            const WCHAR_T c = result.value.wstr.ptr[i];
            if (i % 14 == 13 ? c != ' ' : (c < '0' || c > '9'))
                __builtin_trap();
        }
        break;
    case 2:
        // Empty when the parameter check refused the call before the handler.
        if (result.type != TV_BOOL && result.type != TV_EMPTY)
            __builtin_trap();
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Library library;
    addinhost::HostConnection connection;
    addinhost::HostMemory memory;
    IComponentBase* object = nullptr;
    if (library.getClassObject(nullptr, &object) == 0 || !object)
        __builtin_trap();
    object->Init(static_cast<IAddInDefBaseEx*>(&connection));
    object->setMemManager(static_cast<IMemoryManager*>(&memory));

    Reader in{data, size};
    std::vector<std::string> files;
    for (int call = 0; call < 8 && in.more(); ++call) {
        const uint8_t pick = in.byte();
        const long method = pick < 240 ? long(pick % 3) : long(pick) - 244;  // -4 .. 11
        const uint8_t flags = in.byte();
        const bool asProc = flags & 1;
        const long count = (flags >> 1) & 3;
        tVariant params[3];
        for (long i = 0; i < count; ++i)
            readParameter(in, params[i], memory, files);
        tVariant result;
        std::memset(&result, 0, sizeof result);
        const bool answer = asProc ? object->CallAsProc(method, count ? params : nullptr, count)
                                   : object->CallAsFunc(method, &result, count ? params : nullptr, count);
        // A method called as Tessary calls it answers true whatever its argument values.
        const bool wellFormed = method >= 0 && method <= 2 && !asProc && count == object->GetNParams(method);
        if (wellFormed && !answer)
            __builtin_trap();
        if (wellFormed)
            checkResult(method, asProc, result);
        addinhost::releaseVariant(&result, memory);
        for (long i = 0; i < count; ++i)
            addinhost::releaseVariant(&params[i], memory);
    }
    object->Done();
    if (library.destroyObject(&object) != 0)
        __builtin_trap();
    for (const std::string& f : files)
        std::remove(f.c_str());
    if (memory.badFrees() != 0)
        __builtin_trap();
    return 0;
}
