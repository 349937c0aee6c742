// Buffers, code-page conversions and the holders of CTCL's operations.
#include "ctcl_internal.h"

#include <new>

namespace ctcl {

// A zero size is refused instead of giving an empty vector, and a failed allocation becomes
// ctclNoMemory, so callers meet one kind of failure.
std::vector<BYTE> buffer(DWORD size)
{
    if (size == 0)
        raise(ctclBadParameters);
    try {
        return std::vector<BYTE>(size);
    } catch (const std::bad_alloc&) {
        raise(ctclNoMemory);
    }
}

std::string toAnsi(const WCHAR* text)
{
    if (text == nullptr || *text == 0)
        return std::string();
    // The length -1 makes both calls count the terminating null: "abc" gives 4 in a single-byte
    // code page, and the resize to 3 drops the null.
    const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        raise(28);
    std::string out(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], size, nullptr, nullptr) != size)
        raise(28);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

std::u16string fromAnsi(const char* text)
{
    if (text == nullptr || *text == 0)
        return std::u16string();
    const int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (size <= 0)
        raise(28);
    std::u16string out(static_cast<size_t>(size), u'\0');
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, &out[0], size) != size)
        raise(28);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

Bstr::Bstr(const WCHAR* text) : text_(SysAllocString(text))
{
    // SysAllocString answers null for null text too, so a null result means lack of memory just
    // when there was text to copy.
    if (text != nullptr && text_ == nullptr)
        raise(ctclNoMemory);
}

Bstr::~Bstr() { SysFreeString(text_); }

Context::~Context()
{
    // A failed release is ignored here, because a destructor must not throw; release() is the way
    // to learn of it.
    if (prov_ != 0)
        fn<ReleaseContext>(fnCryptReleaseContext)(prov_, 0);
}

void Context::release()
{
    // The member is cleared before the call, so that after a raise the destructor does not release
    // the same handle again.
    const HCRYPTPROV prov = prov_;
    prov_ = 0;
    if (prov != 0 && !fn<ReleaseContext>(fnCryptReleaseContext)(prov, 0))
        raise(34);
}

Key::~Key()
{
    if (key_ != 0)
        fn<DestroyKey>(fnCryptDestroyKey)(key_);
}

void Key::destroy(int32_t code)
{
    const HCRYPTKEY key = key_;
    key_ = 0;
    if (key != 0 && !fn<DestroyKey>(fnCryptDestroyKey)(key))
        raise(code);
}

// Takes over the caller's reference and frees the one held before; null just empties the holder.
void Certificate::reset(PCCERT_CONTEXT cert)
{
    if (cert_ != nullptr)
        fn<FreeCertificateContext>(fnCertFreeCertificateContext)(cert_);
    cert_ = cert;
}

Store::~Store()
{
    if (store_ != nullptr)
        fn<CloseStore>(fnCertCloseStore)(store_, 0);
}

// Answers true when no store is open.
bool Store::close(DWORD flags)
{
    const HCERTSTORE store = store_;
    store_ = nullptr;
    return store == nullptr || fn<CloseStore>(fnCertCloseStore)(store, flags);
}

std::vector<BYTE> provParam(HCRYPTPROV prov, DWORD param, int32_t code)
{
    // The first call asks for the size alone; the second fills the buffer and sets size to the
    // bytes written, to which the value is trimmed.
    DWORD size = 0;
    if (!fn<GetProvParam>(fnCryptGetProvParam)(prov, param, nullptr, &size, 0) || size == 0)
        raise(code);
    std::vector<BYTE> value = buffer(size);
    if (!fn<GetProvParam>(fnCryptGetProvParam)(prov, param, value.data(), &size, 0))
        raise(code);
    value.resize(size);
    return value;
}

std::vector<BYTE> keyParam(HCRYPTKEY key, DWORD param, int32_t code)
{
    DWORD size = 0;
    if (!fn<GetKeyParam>(fnCryptGetKeyParam)(key, param, nullptr, &size, 0) || size == 0)
        raise(code);
    std::vector<BYTE> value = buffer(size);
    if (!fn<GetKeyParam>(fnCryptGetKeyParam)(key, param, value.data(), &size, 0))
        raise(code);
    value.resize(size);
    return value;
}

} // namespace ctcl
