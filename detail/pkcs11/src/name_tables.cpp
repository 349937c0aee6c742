/*
 * Turns numbers into display texts (mechanism types, mechanism flags, error and return codes) and
 * finds the default library names of a back end. The rows sit in constant tables, and the
 * accessors build a std::map from them on first call. Those maps are function-local statics, so
 * their construction is thread-safe and the returned references stay valid until static
 * destruction. mechanism_name and mechanism_flags_text go through the same accessors. A mechanism
 * or back end that is not listed gives a fallback text or null, not an exception.
 */
#include "pkcs11_tables.h"

#include <cstring>
#include <utility>

namespace detail {
namespace pkcs11 {

namespace {

struct NameRow {
    unsigned long number;
    const char* name;
};

// The included file supplies the rows. firstNameWins deduces the array length, so no count has to
// be kept in step with it.
const NameRow kStandardMechanisms[] = {
#include "mechanism_names.inc"
};

// Row order matters, because some numbers occur twice and the earlier row is the one found. For
// example, 0xD4321006 gives "CKM_GOSTR3410_512", and the later CKK_KUZNECHIK_TWIN_KEY row with
// that number has no effect on lookups.
const NameRow kVendorMechanisms[] = {
    {0xD4321005UL, "CKM_GOSTR3410_512_KEY_PAIR_GEN"},
    {0xD4321006UL, "CKM_GOSTR3410_512"},
    {0xD4321007UL, "CKM_GOSTR3410_12_DERIVE"},
    {0xD4321008UL, "CKM_GOSTR3410_WITH_GOSTR3411_12_256"},
    {0xD4321009UL, "CKM_GOSTR3410_WITH_GOSTR3411_12_512"},
    {0x1210UL, "CKM_GOSTR3411"},
    {0x1211UL, "CKM_GOSTR3411_HMAC"},
    {0xD4321012UL, "CKM_GOSTR3411_12_256"},
    {0xD4321013UL, "CKM_GOSTR3411_12_512"},
    {0xD4321014UL, "CKM_GOSTR3411_12_256_HMAC"},
    {0xD4321015UL, "CKM_GOSTR3411_12_512_HMAC"},
    {0x1220UL, "CKM_GOST28147_KEY_GEN"},
    {0x1221UL, "CKM_GOST28147_ECB"},
    {0x1222UL, "CKM_GOST28147"},
    {0x1223UL, "CKM_GOST28147_MAC"},
    {0xD4321004UL, "CKK_KUZNECHIK"},
    {0xD4321005UL, "CKK_MAGMA"},
    {0xD4321006UL, "CKK_KUZNECHIK_TWIN_KEY"},
    {0xD4321007UL, "CKK_MAGMA_TWIN_KEY"},
    {0x1224UL, "CKM_GOST28147_KEY_WRAP"},
    {0xD4321028UL, "CKM_KDF_TREE_GOSTR3411_2012_256"},
    {0xD432102AUL, "CKM_KDF_TREE_GOSTR3411_2012_256"},
    {0xD432102BUL, "CKM_KUZNECHIK_KEXP_15_WRAP"},
    {0xD432102CUL, "CKM_MAGMA_KEXP_15_WRAP"},
    {0xD432102DUL, "CKM_KUZNECHIK_MGM"},
    {0xD432102EUL, "CKM_MAGMA_MGM"},
    {0xD4321030UL, "CKM_KUZNECHIK_KEY_GEN"},
    {0xD4321031UL, "CKM_KUZNECHIK_ECB"},
    {0xD4321032UL, "CKM_KUZNECHIK_CTR_ACPKM"},
    {0xD4321033UL, "CKM_KUZNECHIK_MAC"},
    {0xD4321034UL, "CKM_MAGMA_KEY_GEN"},
    {0xD4321035UL, "CKM_MAGMA_ECB"},
    {0xD4321036UL, "CKM_MAGMA_CTR_ACPKM"},
    {0xD4321037UL, "CKM_MAGMA_MAC"},
};

// Each number is a single bit, which the mask test in mechanism_flags_text relies on. The blanks
// that end "F(P) " and "F(2^M) " are part of the text and reach the output.
const NameRow kMechanismFlags[] = {
    {0x1, "Hardware"},          {0x100, "Encrypt"},          {0x200, "Decrypt"},
    {0x800, "Sign"},            {0x1000, "Sign recover"},    {0x2000, "Verify"},
    {0x4000, "Verify recover"}, {0x8000, "Generate"},        {0x10000, "Generate key pair"},
    {0x20000, "Wrap"},          {0x40000, "Unwrap"},         {0x80000, "Derive"},
    {0x100000, "F(P) "},        {0x200000, "F(2^M) "},       {0x400000, "EcParams"},
    {0x800000, "NamedCurve"},   {0x1000000, "Uncompress"},   {0x2000000, "CKF_EC_COMPRESS"},
};

// emplace leaves an existing key alone, so of several rows with one number the first is kept;
// assigning through operator[] would keep the last instead. The cast narrows unsigned long, which
// has 64 bits on 64-bit Linux, to the 32-bit key.
template <std::size_t N>
std::map<uint32_t, std::string> firstNameWins(const NameRow (&rows)[N])
{
    std::map<uint32_t, std::string> table;
    for (const NameRow& row : rows)
        table.emplace(static_cast<uint32_t>(row.number), row.name);
    return table;
}

// Linux names of the libraries: beside the add-in library, found through its RUNPATH.
const BackendDefaults kBackendDefaults[] = {
    {"rutoken", "rtPKCS11ECP.so", "rtengine.so", "libcrypto.so.3"},
    {"jacarta", "jcPKCS11-2.so", "", "libcrypto.so.3"},
};

} // namespace

const std::map<uint32_t, std::string>& mechanism_names()
{
    static const auto table = firstNameWins(kStandardMechanisms);
    return table;
}

const std::map<uint32_t, std::string>& vendor_mechanism_names()
{
    static const auto table = firstNameWins(kVendorMechanisms);
    return table;
}

const std::map<uint32_t, std::string>& mechanism_flag_names()
{
    static const auto table = firstNameWins(kMechanismFlags);
    return table;
}

// The standard table is asked before the vendor one, so a number present in both gets its standard
// name.
std::string mechanism_name(uint32_t type)
{
    auto it = mechanism_names().find(type);
    if (it != mechanism_names().end())
        return it->second;
    it = vendor_mechanism_names().find(type);
    if (it != vendor_mechanism_names().end())
        return it->second;
    return "Unknown type";
}

// The map is walked in ascending bit order, so the result does not depend on row order: 0x2800
// gives "Sign,Verify". Bits without a row are left out silently, and 0 gives an empty string.
std::string mechanism_flags_text(uint32_t flags)
{
    std::string text;
    for (const auto& row : mechanism_flag_names())
        if (flags & row.first)
            text += row.second + ",";
    // Removes the comma after the last name; pop_back on an empty string would be undefined, hence
    // the test.
    if (!text.empty())
        text.pop_back();
    return text;
}

// Texts for the codes that pkcs11_error_message looks up; resolve_slot raises 10201 to 10203. The
// blank at the end of each text is part of it.
const std::map<int, std::string>& pkcs11_error_messages()
{
    static const std::map<int, std::string> table = {
        {10001, "Ошибка декодирования base64 "},
        {10002, "Не удалось подсчитать хэш "},
        {10101, "Бэкенд не поддерживается "},
        {10102, "Бэкенд не инициализирован "},
        {10103, "Расширения не инициализированы или не установлены "},
        {10201, "Неверный слот "},
        {10202, "Не удалось найти бэкенд для слота "},
        {10203, "Бэкенд не инициализирован для слота "},
        {10301, "Механизмы не найдены "},
        {10302, "Механизм не поддерживается "},
        {10401, "Объект не найден на слоте "},
        {10501, "Ошибка разбора атрибутов "},
        {10502, "Ошибка разбора атрибутов расширений "},
    };
    return table;
}

// Keyed by the index a TokenException carries, so renumbering a row changes the text of existing
// throws, such as 7 for an object not found on the token.
const std::map<uint8_t, std::u16string>& token_error_messages()
{
    static const std::map<uint8_t, std::u16string> table = {
        {0, u"nope"},
        {1, u"Системная ошибка."},
        {2, u"Ошибка загрузки библиотеки pkcs11."},
        {3, u"Ошибка получения экземпляра библиотеки pkcs11."},
        {4, u"Ошибка получения доступных механизмов токена."},
        {5, u"Указанный механизм не поддерживается ВК."},
        {6, u"Ключи, указанной длины, не поддерживаются."},
        {7, u"Ошибка поиска объекта на токене."},
        {8, u"Некорректный формат массива Distinguished Name."},
        {9, u"Некорректный формат массива Extensions Name."},
        {10, u"Ошибка декодирования base64."},
        {11, u"Ошибка вычисления хэша."},
        {12, u"Ключи данного типа не поддерживаются ВК."},
    };
    return table;
}

const std::map<uint32_t, std::u16string>& pkcs11_return_code_names()
{
    struct Row {
        unsigned long rv;
        const char16_t* text;
    };
    static const Row rows[] = {
#include "return_code_texts.inc"
    };
    // The lambda fills the map once, during initialisation of the static, which lets the finished
    // table be const. As in firstNameWins, the first row of a repeated code is kept.
    static const std::map<uint32_t, std::u16string> table = [] {
        std::map<uint32_t, std::u16string> t;
        for (const Row& row : rows)
            t.emplace(static_cast<uint32_t>(row.rv), row.text);
        return t;
    }();
    return table;
}

// Compares the name exactly, case included. The pointer leads into a static array, so it stays
// valid and must not be freed; an unknown name gives null.
const BackendDefaults* backend_default_settings(const std::string& name)
{
    for (const BackendDefaults& row : kBackendDefaults)
        if (name == row.type)
            return &row;
    return nullptr;
}

} // namespace pkcs11
} // namespace detail
