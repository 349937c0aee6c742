// CTCL's process-wide objects, static tables, function table and provider detection.
// They are made when the library loads, in the order of this file, and go in reverse.
#include "ctcl_internal.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

// ---- the four objects ----

CTCLError::CTCLError() : code_(0) {}
CTCLError::CTCLError(int32_t code) : code_(code) {}
CTCLError::CTCLError(const CTCLError& other) : code_(other.code_) {}
CTCLError::~CTCLError() = default;

CTCLGlobal::CTCLGlobal() = default;
CTCLGlobal::~CTCLGlobal() = default;

CTCLLog::CTCLLog(CTCLError* error, CTCLGlobal* settings) : error_(error), path_(nullptr)
{
    // The folder is joined as it stands, so it would have to end in a separator. Null settings
    // count as an empty folder.
    const std::u16string path = (settings != nullptr ? settings->folder() : std::u16string()) + u"atcl.log";
    // The non-throwing form keeps a shortage of memory from ending the library load; path() is
    // then null. The extra element is for the terminating zero.
    path_ = new (std::nothrow) WCHAR[path.size() + 1];
    if (path_ != nullptr)
        std::memcpy(path_, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
}

// path_ belongs to this object alone, and delete[] accepts the null left by a failed allocation.
CTCLLog::~CTCLLog() { delete[] path_; }

CTCLCrypt::CTCLCrypt(CTCLError* error, CTCLLog* log) : error_(error), log_(log) {}
CTCLCrypt::~CTCLCrypt() = default;

namespace {

// The order of these four matters: the constructor of globalLog reads the folder of
// globalSettings, and the later objects keep pointers to the earlier ones. Destruction in reverse
// keeps those pointers valid to the end.
CTCLGlobal globalSettings;
CTCLError globalError(0);
CTCLLog globalLog(&globalError, &globalSettings);
CTCLCrypt globalCrypt(&globalError, &globalLog);

// With probe false the record is just zeroed. No CryptoAPI call can be made at load, since the
// module handles have not been set yet; ctclEnsureReady fills the record later.
CtclProviderRecord detected = [] {
    CtclProviderRecord r;
    ctclDetectProvider(r, false);
    return r;
}();

// ---- static tables ----

struct KindGroup {
    uint32_t kind;
    DWORD group;
};
// For example, kind 2 (hash) gives group 1. The table is constant data, so groupOf already works
// while algorithmSets below is being built.
const KindGroup kindGroups[] = {{ctclKindPublicKey, 3}, {ctclKindHash, 1}, {ctclKindSignature, 4}};

// Types listed here need a row in providerTable as well: the family comes from these arrays, the
// name and the algorithm set from that table.
const DWORD family1Types[] = {2, 77, 78};
const DWORD family2Types[] = {75, 80, 81};

struct Family {
    uint32_t family;
    const DWORD* types;
    // Written by hand in `families`; it has to change together with the length of the type array.
    size_t count;
};
const Family families[] = {{1, family1Types, 3}, {2, family2Types, 3}};

struct AlgorithmEntry {
    uint32_t kind;
    ALG_ID id;
    const char* oid;
    DWORD group;
};

// 0 stands for a kind that is not in the table.
DWORD groupOf(uint32_t kind)
{
    for (const KindGroup& k : kindGroups)
        if (k.kind == kind)
            return k.group;
    return 0;
}

// Holds one entry for each of the three kinds, so ctclAlgorithmOid can pick an OID by kind once
// the set is known.
struct AlgorithmSet {
    // ctclProviderTypeSupported switches on this number, so a new set needs a case there or its
    // types are refused.
    uint32_t id;
    AlgorithmEntry entries[3];
};

// The signature entry repeats the ALG_ID of the hash entry, so an entry is told apart by its kind
// and not by its id. providerTable points into this array by position; new sets belong at the end.
const AlgorithmSet algorithmSets[] = {
    {1,
     {{ctclKindHash, 0x801E, "1.2.643.2.2.9", groupOf(ctclKindHash)},
      {ctclKindPublicKey, 0x2E23, "1.2.643.2.2.19", groupOf(ctclKindPublicKey)},
      {ctclKindSignature, 0x801E, "1.2.643.2.2.3", groupOf(ctclKindSignature)}}},
    {2,
     {{ctclKindHash, 0x8021, "1.2.643.7.1.1.2.2", groupOf(ctclKindHash)},
      {ctclKindPublicKey, 0x2E49, "1.2.643.7.1.1.1.1", groupOf(ctclKindPublicKey)},
      {ctclKindSignature, 0x8021, "1.2.643.7.1.1.3.2", groupOf(ctclKindSignature)}}},
    {3,
     {{ctclKindHash, 0x8022, "1.2.643.7.1.1.2.3", groupOf(ctclKindHash)},
      {ctclKindPublicKey, 0x2E3D, "1.2.643.7.1.1.1.2", groupOf(ctclKindPublicKey)},
      {ctclKindSignature, 0x8022, "1.2.643.7.1.1.3.3", groupOf(ctclKindSignature)}}},
};

struct ProviderRow {
    DWORD type;
    const char* name;
    const AlgorithmSet* set;
};

// Each type has one row. Type 80, for example, leads to algorithmSets[1] and so to set 2, and type
// 81 shares its provider name but leads to set 3.
const ProviderRow providerTable[] = {
    {2, "Infotecs Cryptographic Service Provider", &algorithmSets[0]},
    {75, "Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider", &algorithmSets[0]},
    {80, "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider", &algorithmSets[1]},
    {81, "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider", &algorithmSets[2]},
    {77, "Infotecs GOST 2012/512 Cryptographic Service Provider", &algorithmSets[1]},
    {78, "Infotecs GOST 2012/1024 Cryptographic Service Provider", &algorithmSets[2]},
};

// Null means an unknown type; callers turn that into their own result code.
const ProviderRow* providerRow(DWORD type)
{
    for (const ProviderRow& row : providerTable)
        if (row.type == type)
            return &row;
    return nullptr;
}


// ---- process-wide state ----

std::mutex modulesMutex;
// The two handles and the counter are read and written under modulesMutex, apart from the entry
// lock, so recording them does not wait for a running operation.
HMODULE crypt32Module = nullptr;
HMODULE advapi32Module = nullptr;
size_t moduleSettings = 0;
// Indexed by the Function enumeration, in step with functionNames. It is filled under the entry
// lock by ctclEnsureReady.
FARPROC functionTable[ctcl::functionCount] = {};
// Set once the functions are resolved and a provider with a nonzero version is found; from then on
// ctclEnsureReady does no more work.
bool ready = false;
// Atomic because ctclLastError and several lookups use it without taking the entry lock.
std::atomic<int32_t> lastCode{0};
std::string containerPassword;

// Fills the function table from the recorded modules. One missing name fails the whole step, even
// though earlier rows are already written, so the table counts as usable only on true.
bool resolveFunctions()
{
    HMODULE first, second;
    {
        // The handles are copied under the lock, and the lookups then run without it.
        std::lock_guard<std::mutex> lock(modulesMutex);
        first = crypt32Module;
        second = advapi32Module;
    }
    // crypt32 is required; a null advapi32 merely means there is no second place to look.
    if (first == nullptr)
        return false;
    for (int row = 0; row < ctcl::functionCount; ++row) {
        const char* name = ctcl::functionNames[row];
        FARPROC f = GetProcAddress(first, name);
        if (f == nullptr && second != nullptr)
            f = GetProcAddress(second, name);
        // This function is also tried under its name without the A suffix, in the same module
        // order.
        if (f == nullptr && row == ctcl::fnCryptEnumProvidersA) {
            f = GetProcAddress(first, "CryptEnumProviders");
            if (f == nullptr && second != nullptr)
                f = GetProcAddress(second, "CryptEnumProviders");
        }
        if (f == nullptr)
            return false;
        functionTable[row] = f;
    }
    // The table lasts for the process: the modules it points into stay loaded with it, even
    // when the proxies that loaded them are released.
    for (FARPROC f : functionTable) {
        HMODULE holder = nullptr;
        // With the from-address flag the second argument is an address inside the module and not a
        // name, hence the cast. Pinning holds the module until the process ends, so `holder` needs
        // no FreeLibrary.
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<const char16_t*>(reinterpret_cast<void*>(f)), &holder);
    }
    return true;
}

// Counts UTF-16 units up to the terminating zero; the text must not be null.
size_t length16(const char16_t* text)
{
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

// Returns null when memory runs out, which ctclErrorText passes on. The caller owns the array and
// frees it with delete[].
WCHAR* copyText(const std::u16string& text)
{
    WCHAR* out = new (std::nothrow) WCHAR[text.size() + 1];
    if (out != nullptr)
        std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return out;
}

} // namespace

// 125 has no row.
const CtclErrorRow ctclErrorTable[] = {
    {0, u"Операция выполнена успешно"},
    {1, u"Неправильное использование параметров"},
    {2, u"Ошибка выделения памяти"},
    {3, u"Ошибка освобождения памяти"},
    {4, u"Ошибка открытия/создания файла"},
    {5, u"Файл не существует"},
    {6, u"Ошибка доступа к файлу"},
    {7, u"Ошибка копирования файла"},
    {8, u"Ошибка чтения из файла"},
    {9, u"Ошибка записи в файл"},
    {10, u"Невозможно получить параметр сертификата"},
    {11, u"Ошибка преобразования в BASE64"},
    {12, u"Ошибка преобразования из BASE64"},
    {13, u"Невозможно открыть ключ реестра"},
    {14, u"Невозможно найти сертификат"},
    {15, u"Неверный формат файла"},
    {16, u"Ошибка зашифрования данных"},
    {17, u"Ошибка расшифрования данных"},
    {18, u"Ошибка импорта ключа"},
    {19, u"Ошибка экспорта ключа"},
    {20, u"Ошибка создания сессионного ключа"},
    {21, u"Ошибка отображения сертификата"},
    {22, u"Ошибка преобразования времени"},
    {23, u"Ошибка построения цепочки сертификатов"},
    {24, u"Ошибка проверки цепочки сертификатов"},
    {25, u"Ошибка определения версии Windows"},
    {26, u"Текущая версия Windows не поддерживается"},
    {27, u"Контекст сертификата пользователя не инициализирован"},
    {28, u"Ошибка преобразования символов"},
    {29, u"Пользователь не найден в списках получателей"},
    {30, u"Ошибка открытия сообщения для декодирования"},
    {31, u"Ошибка загрузки данных в сообщение"},
    {32, u"Ошибка получения содержимого сообщения"},
    {33, u"Ошибка закрытия сообщения"},
    {34, u"Ошибка закрытия криптопровайдера"},
    {35, u"Ошибка получения информации о криптопровайдере"},
    {36, u"Ошибка инициализации криптопровайдера"},
    {37, u"Невозможно проверить открепленную подпись, поскольку отсутствует файл с данными"},
    {38, u"Ошибка освобождения информации о провайдере"},
    {39, u"Невозможно открыть сообщение для кодирования"},
    {40, u"Ошибка при подсчете длины подписи"},
    {41, u"Ошибка подписи данных"},
    {42, u"Ошибка установки кеширования закрытых ключей"},
    {43, u"Ошибка определения типа сообщения"},
    {44, u"Ошибка получения информации о получателях сообщения"},
    {45, u"Ошибка загрузки дополнительного модуля (библиотеки)"},
    {46, u"Ошибка получения процедуры из модуля"},
    {47, u"Ошибка доступа к хранилищу сертификатов Windows"},
    {48, u"Ошибка проверки сертификата"},
    {49, u"Срок действия этого сертификата или сертификата цепочки истек или еще не наступил"},
    {50, u"Данный сертификат или один из сертификатов цепочки отозван"},
    {51, u"Подпись данного сертификата или одного из цепочки сертификатов недействительна"},
    {52, u"Сертификат используется не по назначению"},
    {53, u"Корневой сертификат не имеет доверия"},
    {54, u"Статус отзыва сертификата неизвестен"},
    {55, u"Цепочка сертификатов неверна"},
    {56, u"Цепочка сертификатов не закончена"},
    {57, u"Срок действия списка доверенных сертификатов истек"},
    {58, u"Ошибка проверки подписи под списком доверенных сертификатов"},
    {59, u"Ошибка использования списка доверенных сертификатов"},
    {60, u"Ошибка автономного списка отозванных сертификатов"},
    {61, u"Ошибка установки списка отозванных сертификатов"},
    {62, u"Неизвестная ошибка"},
    {63, u"Ошибка получения списка контейнеров для криптопровайдера"},
    {64, u"Ошибка получения значения из реестра Windows"},
    {65, u"Ошибка при закрытии ключа реестра Windows"},
    {66, u"Ошибка при закрытии хранилища сертификатов Windows"},
    {67, u"Ошибка закрытия доступа к закрытым ключам"},
    {68, u"Ошибка получения параметра закрытого ключа"},
    {69, u"Ошибка создания контекста сертификата"},
    {70, u"Ошибка получения параметра криптопровайдера"},
    {71, u"Ошибка установки ссылки на криптопровайдер"},
    {72, u"Ошибка установки сертификата с закрытыми ключами в системное хранилище"},
    {73, u"Ошибка установки сертификата в системное хранилище"},
    {74, u"Ошибка получения длины файла"},
    {75, u"Ошибка закрытия файла"},
    {76, u"Ошибка получения контекста сертификата отправителя сообщения"},
    {77, u"Ошибка получения контекста сертификата получателя сообщения"},
    {78, u"Ошибка получения контекста сертификата отправителя или получателя сообщения"},
    {79, u"Ошибка получения количества сертификатов сообщения"},
    {80, u"Ошибка создания хеша"},
    {81, u"Ошибка хеширования данных"},
    {82, u"Ошибка подписи хеша"},
    {83, u"Ошибка освобождения хеша"},
    {84, u"Ошибка получения хеша"},
    {85, u"Ошибка освобождения ключа"},
    {86, u"Ошибка кодирования времени"},
    {87, u"Ошибка подписи сообщения"},
    {88, u"Ошибка зашифрования сообщения"},
    {89, u"Неверный алгоритм ключей"},
    {90, u"Ошибка получения закрытого ключа"},
    {91, u"Ошибка получения открытого ключа"},
    {92, u"Ошибка установки алгоритма шифрования"},
    {93, u"Ошибка получения вектора инициализации"},
    {94, u"Ошибка расшифрования сообщения"},
    {95, u"Ошибка установки вектора инициализации"},
    {96, u"Ошибка удаления сертификата из хранилища"},
    {97, u"Сообщение с подписью не содержит времени"},
    {98, u"Ошибка получения времени подписи"},
    {99, u"Ошибка декодирования времени"},
    {100, u"Подпись отсутствует в сообщении"},
    {101, u"Ошибка получения подписи"},
    {102, u"Ошибка доподписи сообщения"},
    {103, u"Ошибка сериализации контекста сертификата"},
    {104, u"Ошибка добавления контекста сертификата в дополнительное хранилище"},
    {105, u"Ошибка фиксации изменений в дополнительном хранилище"},
    {106, u"Ошибка добавления контекста СОС в дополнительное хранилище"},
    {107, u"Ошибка сериализации контекста СОС"},
    {108, u"Ошибка формирования GUID"},
    {109, u"Ошибка конвертации GUID в строку"},
    {110, u"Контейнер уже существует"},
    {111, u"Ошибка создания контейнера"},
    {112, u"Ошибка создания ключевой пары"},
    {113, u"Ошибка кодирования объекта"},
    {114, u"Ошибка создания запроса на сертификат"},
    {115, u"Ошибка установки параметров криптопровайдера"},
    {116, u"Сертификат не соответствует ключевой паре"},
    {117, u"Ошибка установки сертификата в контейнер"},
    {118, u"Ошибка освобождения данных сертификата"},
    {119, u"Ошибка сериализации сертификата"},
    {120, u"Ошибка декодирования объекта"},
    {121, u"Не найден получатель"},
    {122, u"Ошибка получения списка провайдеров"},
    {123, u"Криптопровайдер, поддерживающий требуемый алгоритм, не найден в системе"},
    {124, u"Контейнер не найден"},
    {126, u"Ошибка создания контекста списка отзыва"},
    {127, u"Ошибка создания дубликата ключа"},
    {128, u"Ошибка загрузки хеша"},
    {129, u"Алгоритм не найден"},
    {130, u"Криптопровайдер не поддерживается"},
    {131, u"Ошибка получения информации об алгоритме"},
    {132, u"Требуемый криптопровайдер не найден"},
    {133, u"ГОСТ не поддерживается"},
    {134, u"Расширение не поддерживается"},
    {150, u"Некорректный дескриптор криптобиблиотеки"},
    {151, u"Ошибка получения адресов криптографических функций"},
    {201, u"Ошибка расшифрования, нехватка памяти"},
    {202, u"Ошибка расшифрования, неверно указаны параметры"},
    {203, u"Ошибка расшифрования, неизвестный тип сообщения"},
    {204, u"Ошибка расшифрования, неверный алгоритм"},
    {205, u"Ошибка расшифрования, невозможно расшифровать сертификат"},
    {206, u"Ошибка инициализации криптокомпоненты"},
    {404, u"Пользователь отказался от создания контейнера"},
    {1991, u"Данный криптографический функционал не доступен на ОС отличных от ОС Windows"},
    {1992, u"Ошибка дополнительного криптографического функционала"},
};
const std::size_t ctclErrorTableSize = sizeof ctclErrorTable / sizeof ctclErrorTable[0];

namespace ctcl {

// The order is that of the Function enumeration, since resolveFunctions stores the address of name
// N in row N. An entry inserted in one place alone would make the calls go to the wrong functions.
const char* const functionNames[functionCount] = {
    "CryptAcquireContextA",
    "CryptAcquireContextW",
    "CryptSetProvParam",
    "CryptReleaseContext",
    "CryptExportPublicKeyInfo",
    "CryptSignAndEncodeCertificate",
    "CryptEncodeObject",
    "CryptGetUserKey",
    "CryptGetProvParam",
    "CryptGenKey",
    "CryptDestroyKey",
    "CryptAcquireCertificatePrivateKey",
    "CryptEnumProvidersA",
    "CryptDecodeObject",
    "CryptCreateHash",
    "CryptHashData",
    "CryptGetHashParam",
    "CertOpenStore",
    "CertGetCertificateContextProperty",
    "CertSetCertificateContextProperty",
    "CertFreeCertificateContext",
    "CertAddCertificateContextToStore",
    "CertCloseStore",
    "CertFindRDNAttr",
    "CertRDNValueToStrA",
    "CertRDNValueToStrW",
    "CertFindCertificateInStore",
    "CryptGetKeyParam",
    "CertCreateCertificateContext",
    "CryptDecodeObjectEx",
    "CryptSetKeyParam",
    "CertEnumCertificatesInStore",
};

// A row is null until resolveFunctions has filled it, so code that calls through the table relies
// on ctclEnsureReady having succeeded.
FARPROC function(Function row) { return functionTable[row]; }

// Keeps the number returned by ctclLastError and the shared error object in step; code that sets
// one directly would make them differ.
void setLastCode(int32_t code)
{
    lastCode = code;
    globalError.setCode(code);
}

// A local static is built on first use, so the lock exists even for a call made while other files'
// globals are still being constructed. It is recursive because entry points call one another with
// it held.
std::recursive_mutex& entryLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// Returns a copy without locking; ctclAcquireContext calls it with the entry lock held, which
// keeps ctclSetDefaultContainerPassword from changing the text meanwhile.
std::string defaultContainerPassword() { return containerPassword; }

} // namespace ctcl

using namespace ctcl;

// New handles take effect at the next attempt to resolve the functions. Once the library is ready,
// the table built from the earlier ones stays in use.
void ctclSetModules(HMODULE crypt32, HMODULE advapi32)
{
    std::lock_guard<std::mutex> lock(modulesMutex);
    crypt32Module = crypt32;
    advapi32Module = advapi32;
    ++moduleSettings;
}

CtclModulesRecord ctclRecordedModules()
{
    // One lock around all three reads, so both handles come from the same ctclSetModules call.
    std::lock_guard<std::mutex> lock(modulesMutex);
    CtclModulesRecord r;
    r.crypt32 = crypt32Module;
    r.advapi32 = advapi32Module;
    r.calls = moduleSettings;
    return r;
}

void ctclSetDefaultContainerPassword(const char* password)
{
    std::lock_guard<std::recursive_mutex> lock(entryLock());
    // The old characters are overwritten before the assignment, since a shorter or empty text
    // could otherwise leave part of them in the buffer.
    std::fill(containerPassword.begin(), containerPassword.end(), '\0');
    containerPassword = password != nullptr ? password : "";
}

// Looks the code up in the table and falls back to a general text with the number, as for 125,
// which has no row. The result is null if that last allocation fails too.
WCHAR* ctclErrorText(const CTCLError& error)
{
    for (const CtclErrorRow& row : ctclErrorTable)
        if (row.code == error.code()) {
            if (WCHAR* text = copyText(std::u16string(row.text, length16(row.text))))
                return text;
            break;
        }
    // Eleven characters hold the longest value, -2147483648, and one more the terminating zero.
    char digits[11 + 1];
    std::snprintf(digits, sizeof digits, "%d", error.code());
    std::u16string text = u"Ошибка ";
    // Digits and the minus sign are ASCII, so widening them one by one gives the right UTF-16
    // units.
    for (const char* p = digits; *p != 0; ++p)
        text += static_cast<char16_t>(*p);
    return copyText(text);
}

int32_t ctclLastError() { return lastCode; }

// Prepares the library on first use in three steps: modules recorded, functions resolved, provider
// detected. Failures are 150, 151 and the detection's own code. A failed attempt is not
// remembered, so the next call starts over.
int32_t ctclEnsureReady()
{
    std::lock_guard<std::recursive_mutex> lock(entryLock());
    // Cleared first so that a code left by an earlier operation is neither returned nor taken for
    // a detection failure below.
    setLastCode(0);
    if (ready)
        return 0;
    if (ctclRecordedModules().crypt32 == nullptr) {
        setLastCode(150);
        return 150;
    }
    ready = resolveFunctions();
    if (!ready) {
        setLastCode(151);
        return 151;
    }
    ctclDetectProvider(detected, true);
    // Resolved functions alone are not enough: without a provider version the library stays not
    // ready and later calls detect again.
    ready = detected.version != 0;
    // 206 fills in where detection left no code of its own, as when the provider answers but
    // reports version 0. Otherwise its code, such as 35, is kept.
    if (!ready && lastCode == 0)
        setLastCode(206);
    return lastCode;
}

CtclProviderRecord ctclDetectedProvider()
{
    std::lock_guard<std::recursive_mutex> lock(entryLock());
    return detected;
}

void ctclDetectProvider(CtclProviderRecord& record, bool probe)
{
    // Reset before anything can fail, so a failed detection leaves family and version at 0 and no
    // values of an earlier one.
    record = CtclProviderRecord();
    if (!probe)
        return;
    std::lock_guard<std::recursive_mutex> lock(entryLock());
    uint32_t family = 0;
    {
        BSTR name = nullptr;
        DWORD type = 0;
        // The search can succeed with type 0 when no provider fits; the family is then 0 as well
        // and detection ends below.
        if (ctclFindProviderForAlg(0x801E, &name, &type) == 0)
            family = ctclProviderFamilyOfType(type);
        // The name is not needed here but belongs to this caller; SysFreeString accepts null.
        SysFreeString(name);
    }
    // The version is asked from one fixed type of each family, whichever type the search returned.
    // If it returned 80, the family is 2 and type 75 is opened.
    const DWORD selected = family == 1 ? 2 : family == 2 ? 75 : 0;
    // Set before the early return and the provider calls, so each way out except success leaves
    // 35.
    setLastCode(35);
    if (selected == 0)
        return;
    HCRYPTPROV prov = 0;
    DWORD version = 0;
    DWORD size = sizeof version;
    const bool ok = fn<AcquireContextW>(fnCryptAcquireContextW)(&prov, nullptr, nullptr, selected,
                                                               CRYPT_VERIFYCONTEXT) &&
                    fn<GetProvParam>(fnCryptGetProvParam)(prov, PP_VERSION, reinterpret_cast<BYTE*>(&version),
                                                          &size, 0);
    // Released even when reading the version failed after the context had been opened.
    if (prov != 0)
        fn<ReleaseContext>(fnCryptReleaseContext)(prov, 0);
    if (ok) {
        record.family = family;
        record.version = version;
        setLastCode(0);
    }
}

// Walks the installed providers until one lists the algorithm, and otherwise answers the first one
// that opened and has a type in providerTable. If neither exists the result is still 0, with a
// null name and type 0, so the caller must check the type. The name is a BSTR for the caller to
// free.
int32_t ctclFindProviderForAlg(ALG_ID algorithm, BSTR* name, DWORD* type)
{
    std::lock_guard<std::recursive_mutex> lock(entryLock());
    if (name != nullptr)
        *name = nullptr;
    if (type != nullptr)
        *type = 0;
    std::string answerName, fallbackName;
    DWORD answerType = 0, fallbackType = 0;
    bool found = false, fallback = false;
    const int32_t code = guarded([&] {
        for (DWORD index = 0; !found; ++index) {
            DWORD provType = 0, size = 0;
            // Called without a buffer to learn the name's size. A failure here is taken as the end
            // of the list, while a failure of the second call raises 122.
            if (!fn<EnumProvidersA>(fnCryptEnumProvidersA)(index, nullptr, 0, &provType, nullptr, &size))
                break;
            std::vector<BYTE> nameBytes = buffer(size);
            if (!fn<EnumProvidersA>(fnCryptEnumProvidersA)(index, nullptr, 0, &provType,
                                                            reinterpret_cast<LPSTR>(nameBytes.data()), &size))
                raise(122);
            const std::string provName(reinterpret_cast<const char*>(nameBytes.data()),
                                       strnlen(reinterpret_cast<const char*>(nameBytes.data()), nameBytes.size()));
            HCRYPTPROV prov = 0;
            // Opened without a container and without dialogs. A provider that cannot be opened
            // this way is passed over, and so cannot become the fallback either.
            if (!fn<AcquireContextA>(fnCryptAcquireContextA)(&prov, nullptr, provName.c_str(), provType,
                                                             CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
                continue;
            if (!fallback && providerRow(provType) != nullptr) {
                fallback = true;
                fallbackName = provName;
                fallbackType = provType;
            }
            // PROV_ENUMALGS takes 32 bytes: three DWORDs and a 20-character name. The ALG_ID is
            // its first member, so copying the leading bytes is enough.
            BYTE entry[32];
            DWORD flags = CRYPT_FIRST;
            for (;;) {
                DWORD entrySize = sizeof entry;
                if (!fn<GetProvParam>(fnCryptGetProvParam)(prov, PP_ENUMALGS, entry, &entrySize, flags))
                    break;
                // CRYPT_FIRST starts the provider's list and CRYPT_NEXT continues it; without this
                // change the loop would read the first entry again and again.
                flags = CRYPT_NEXT;
                ALG_ID id = 0;
                std::memcpy(&id, entry, sizeof id);
                if (id == algorithm) {
                    found = true;
                    answerName = provName;
                    answerType = provType;
                    // Leaves the inner loop only, so the context is still released below; `found`
                    // then ends the outer loop.
                    break;
                }
            }
            if (!fn<ReleaseContext>(fnCryptReleaseContext)(prov, 0))
                raise(34);
        }
    });
    if (code != 0)
        return code;
    if (!found && fallback) {
        answerName = fallbackName;
        answerType = fallbackType;
        // Marks the fallback as an answer so that the block below hands it out like a direct
        // match.
        found = true;
    }
    if (found) {
        if (name != nullptr) {
            const std::u16string wide = fromAnsi(answerName.c_str());
            *name = SysAllocString(wide.c_str());
        }
        if (type != nullptr)
            *type = answerType;
    }
    setLastCode(0);
    return 0;
}

// For example, 78 gives 1 and 80 gives 2; 0 means that the type belongs to neither family.
uint32_t ctclProviderFamilyOfType(DWORD type)
{
    for (const Family& f : families)
        for (size_t i = 0; i < f.count; ++i)
            if (f.types[i] == type)
                return f.family;
    return 0;
}

// Answers 1 to 3, or 0 with last code 132 for an unknown type. A successful lookup resets the last
// code to 0, so an earlier code has to be read before this call.
uint32_t ctclAlgorithmSetOfType(DWORD type)
{
    setLastCode(0);
    if (const ProviderRow* row = providerRow(type))
        return row->set->id;
    setLastCode(132);
    return 0;
}

// The name is static text and must not be freed. An unknown type gives null and last code 132.
const char* ctclDefaultProviderName(DWORD type)
{
    setLastCode(0);
    if (const ProviderRow* row = providerRow(type))
        return row->name;
    setLastCode(132);
    return nullptr;
}

// Set 1 is accepted without looking at the record; sets 2 and 3 depend on the detected version. At
// exactly 1024, family 2 passes and family 1 does not; family 1 needs at least 1025. An unknown
// type is refused, with last code 132 left by the lookup.
bool ctclProviderTypeSupported(const CtclProviderRecord& record, DWORD type)
{
    switch (ctclAlgorithmSetOfType(type)) {
    case 1:
        return true;
    case 2:
    case 3:
        return (record.family == 1 && record.version > 1024) || (record.family == 2 && record.version >= 1024);
    default:
        return false;
    }
}

// Finds the OID through the type the open context reports, not one passed by the caller. A failed
// query, an unknown type and an unknown kind all end in null with last code 130. The text is
// static.
const char* ctclAlgorithmOid(HCRYPTPROV prov, uint32_t kind)
{
    setLastCode(0);
    DWORD type = 0;
    DWORD size = sizeof type;
    if (fn<GetProvParam>(fnCryptGetProvParam)(prov, PP_PROVTYPE, reinterpret_cast<BYTE*>(&type), &size, 0))
        if (const ProviderRow* row = providerRow(type))
            for (const AlgorithmEntry& e : row->set->entries)
                if (e.kind == kind)
                    return e.oid;
    setLastCode(130);
    return nullptr;
}

// Gives other files access to the file-local table; 0 for an unknown kind, and the last code is
// left alone.
DWORD ctclOidGroupOfKind(uint32_t kind) { return groupOf(kind); }
