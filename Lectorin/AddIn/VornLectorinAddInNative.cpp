#include "VornLectorinAddInNative.h"

#include <cstring>
#include <exception>

#include <utf8.h>

#include "EmptySheet.h"
#include "ImageLoader.h"
#include "PMethod.h"
#include "PMethodSemantic.h"
#include "RecognitionEngine.h"
#include "pconversion.h"

namespace {

const WCHAR_T kClassNames[] = {'C', 'V', 'o', 'r', 'n', 'L', 'e', 'c', 't', 'o', 'r', 'i',
                               'n', 'A', 'd', 'd', 'I', 'n', 'N', 'a', 't', 'i', 'v', 'e', 0};
const WCHAR_T kExtensionName[] = {'A', 'd', 'd', 'I', 'n', 'N', 'a', 't', 'i', 'v', 'e',
                                  'E', 'x', 't', 'e', 'n', 's', 'i', 'o', 'n', 0};
const char* const kVersion = "2_1_0_4";
const char* const kModule = "VornLectorinAddInNative";
const long kEventBufferDepth = 4096;

typedef bool (Lectorin::*Handler)(tVariant*, tVariant*, long, IMemoryManager*);

struct MethodRow {
    const char* english;
    const char* russian;
    const char* semantic;
    Handler handler;
};

const MethodRow kMethods[] = {
    {"Version", "Версия", "REF()", &Lectorin::version},
    {"RecognizeBarcodes", "РаспознатьШтрихкоды", "REF(REF,REF)", &Lectorin::recognizeBarcodes},
    {"IsEmptySheet", "ЭтоПустойЛист", "REF(REF)", &Lectorin::isEmptySheet},
};

// Parameter 0 as a path: a wide-string value gives its text, anything else nothing.
lectorin::vornstring pathParameter(const tVariant* params, long count)
{
    if (!params || count < 1 || params[0].type != TV_PWSTR || !params[0].value.wstr.ptr)
        return lectorin::vornstring();
    return lectorin::vornstring(params[0].value.wstr.ptr, params[0].value.wstr.len);
}

// What a handler caught, for the handler to drop.
PError caughtError()
{
    try {
        throw;
    } catch (const PError& e) {
        return e;
    } catch (const std::exception& e) {
        return PError(2, PString(e.what()));
    } catch (...) {
        return PError(2, PString("Unexpected error"));
    }
}

} // namespace

Lectorin::Lectorin()
{
    for (const MethodRow& row : kMethods) {
        const Handler handler = row.handler;
        PMethodHandler call = [this, handler](tVariant* result, tVariant* params, int64_t count,
                                              IMemoryManager* memory) {
            return (this->*handler)(result, params, static_cast<long>(count), memory);
        };
        addMethod(PMethod(PString(row.english), PMethodSemantic::fromString(std::string(row.semantic)), call),
                  PString(row.russian));
    }
}

Lectorin::~Lectorin() = default;

bool Lectorin::Init(void* connection)
{
    try {
        if (isInitialized())
            return false;
        PlatformNativeBase::Init(connection);
        if (isInitialized())
            static_cast<IAddInDefBase*>(connectionObject())->SetEventBufferDepth(kEventBufferDepth);
    } catch (...) {
    }
    return true;
}

void Lectorin::Done()
{
}

bool Lectorin::RegisterExtensionAs(WCHAR_T** name)
{
    IMemoryManager* memory = memoryManager();
    if (!memory || !name)
        return false;
    void* block = nullptr;
    // Without the block there is no name to hand over, so the host must not count on one.
    if (!memory->AllocMemory(&block, sizeof kExtensionName) || !block)
        return false;
    std::memcpy(block, kExtensionName, sizeof kExtensionName);
    *name = static_cast<WCHAR_T*>(block);
    return true;
}

void Lectorin::SetLocale(const WCHAR_T*)
{
}

bool Lectorin::version(tVariant* result, tVariant*, long, IMemoryManager* memory)
{
    try {
        PString text(kVersion);
        text.replace(PString("_"), PString("."));
        player::pstr2var(result, text, memory);
    } catch (...) {
    }
    return true;
}

// The host hears nothing of a failure: the missing value tells it from an empty result.
bool Lectorin::recognizeBarcodes(tVariant* result, tVariant* params, long count, IMemoryManager* memory)
{
    PError dropped;
    try {
        const lectorin::vornstring path = pathParameter(params, count);
        // A refused conversion gives 0; the engine scans every line for any step below 1.
        const int step = (params && count > 1) ? player::var2int(&params[1], nullptr) : 0;
        lectorin::vornstring codes, error;
        try {
            lectorin::recognizeFile(path, step, codes, error);
        } catch (const utf8::invalid_utf16&) {
            // A path that is not UTF-16 names no file we can open.
            error = lectorin::fromAscii(lectorin::kNoImageText);
        }
        if (!error.empty())
            throw PError(2, PString(error), PString(kModule), PString("recognizeBarcodes"), __LINE__);
        player::pstr2var(result, PString(codes), memory);
    } catch (...) {
        dropped = caughtError();
    }
    return true;
}

// An unreadable image answers false; the error text is not used. Whatever is thrown (a path
// that is not UTF-16 included) is dropped and leaves the return value unset.
bool Lectorin::isEmptySheet(tVariant* result, tVariant* params, long count, IMemoryManager*)
{
    PError dropped;
    try {
        const lectorin::vornstring path = pathParameter(params, count);
        lectorin::vornstring error;
        const bool empty = lectorin::isEmptySheetFile(path, error);
        if (result)
            player::bool2var(result, empty);
    } catch (...) {
        dropped = caughtError();
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Entry points. Nothing may leave them as an exception: the host is C.

extern "C" {

TESSARY_ADDIN_EXPORT const WCHAR_T* GetClassNames()
{
    return kClassNames;
}

TESSARY_ADDIN_EXPORT long GetClassObject(const WCHAR_T*, IComponentBase** object)
{
    if (!object || *object)
        return 0;
    try {
        Lectorin* made = new Lectorin;
        *object = made;
        return static_cast<long>(reinterpret_cast<intptr_t>(made));
    } catch (...) {
        return 0;
    }
}

TESSARY_ADDIN_EXPORT long DestroyObject(IComponentBase** object)
{
    if (!object || !*object)
        return -1;
    delete *object;
    *object = nullptr;
    return 0;
}

TESSARY_ADDIN_EXPORT int SetPlatformCapabilities(int)
{
    return 3;
}

#ifdef TESSARY_WINDOWS_LAYER
// The Windows build only; no host calls it.
TESSARY_ADDIN_EXPORT int GetAttachType()
{
    return 3;
}
#endif

} // extern "C"
