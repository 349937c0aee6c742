#include "ctcl_tables.h"

#include "crypto_proxy.h"

// Static initialisation builds these in the order they are defined here; the algorithm
// records read ctclOidGroups and the providers read the families.

const std::map<int32_t, uint32_t> ctclOidGroups = {
    {ctclPublicKey, 3},  // CRYPT_PUBKEY_ALG_OID_GROUP_ID
    {ctclDigest, 1},     // CRYPT_HASH_ALG_OID_GROUP_ID
    {ctclSignature, 4},  // CRYPT_SIGN_ALG_OID_GROUP_ID
};

const std::map<int32_t, std::vector<uint32_t>> ctclProviderVendors = {
    {1, {2, 77, 78}},
    {2, {75, 80, 81}},
};

uint32_t ctclOidGroupOfKind(int32_t kind)
{
    const auto it = ctclOidGroups.find(kind);
    return it == ctclOidGroups.end() ? 0 : it->second;
}

namespace {

CtclAlgorithm row(int32_t kind, uint32_t algId, const char* oid)
{
    return CtclAlgorithm{kind, algId, oid, ctclOidGroupOfKind(kind)};
}

std::vector<CtclAlgorithm> familyRows(int32_t family)
{
    return std::vector<CtclAlgorithm>(ctclAlgorithms.begin() + 3 * (family - 1),
                                      ctclAlgorithms.begin() + 3 * family);
}

const CtclAlgorithmFamily* familyOf(int32_t family)
{
    for (const CtclAlgorithmFamily& f : ctclAlgorithmFamilies)
        if (f.family == family)
            return &f;
    return nullptr;
}

} // namespace

// Signature records carry the digest's ALG_ID, as the providers expect it.
const std::vector<CtclAlgorithm> ctclAlgorithms = {
    row(ctclDigest, 0x801E, "1.2.643.2.2.9"),
    row(ctclPublicKey, 0x2E23, "1.2.643.2.2.19"),
    row(ctclSignature, 0x801E, "1.2.643.2.2.3"),
    row(ctclDigest, 0x8021, "1.2.643.7.1.1.2.2"),
    row(ctclPublicKey, 0x2E49, "1.2.643.7.1.1.1.1"),
    row(ctclSignature, 0x8021, "1.2.643.7.1.1.3.2"),
    row(ctclDigest, 0x8022, "1.2.643.7.1.1.2.3"),
    row(ctclPublicKey, 0x2E3D, "1.2.643.7.1.1.1.2"),
    row(ctclSignature, 0x8022, "1.2.643.7.1.1.3.3"),
};

const std::list<CtclAlgorithmFamily> ctclAlgorithmFamilies = {
    {1, familyRows(1)},
    {2, familyRows(2)},
    {3, familyRows(3)},
};

const std::list<CtclProvider> ctclProviders = {
    {2, "Infotecs Cryptographic Service Provider", familyOf(1)},
    {75, "Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider", familyOf(1)},
    {80, "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider", familyOf(2)},
    {81, "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider", familyOf(3)},
    {77, "Infotecs GOST 2012/512 Cryptographic Service Provider", familyOf(2)},
    {78, "Infotecs GOST 2012/1024 Cryptographic Service Provider", familyOf(3)},
};

namespace {
const char base64AlphabetText[] = "+/0123456789=ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
static_assert(sizeof(base64AlphabetText) == 66, "65 characters and the terminator");
} // namespace

const std::set<char> base64Alphabet(base64AlphabetText, base64AlphabetText + 65);

const std::map<int32_t, std::u16string> ctclMessages = {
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

int32_t ctclProviderFamilyOfAlg(uint32_t type)
{
    for (const auto& vendor : ctclProviderVendors)
        for (uint32_t t : vendor.second)
            if (t == type)
                return vendor.first;
    return 0;
}

namespace {

const CtclProvider* providerOfType(uint32_t type)
{
    for (const CtclProvider& p : ctclProviders)
        if (p.type == type)
            return &p;
    return nullptr;
}

void setError(int32_t* error, int32_t code)
{
    if (error)
        *error = code;
}

} // namespace

const CtclProvider* ctclProviderOfHandle(HCRYPTPROV prov, int32_t* error)
{
    setError(error, 0);
    if (prov == 0) {
        setError(error, 1);
        return nullptr;
    }
    DWORD type = 0;
    DWORD size = sizeof(type);
    if (!thread_crypto_proxy().proxyCryptGetProvParam(prov, PP_PROVTYPE, reinterpret_cast<BYTE*>(&type), &size, 0)) {
        setError(error, 35);
        return nullptr;
    }
    const CtclProvider* provider = providerOfType(type);
    if (!provider)
        setError(error, 130);
    return provider;
}

std::string ctclAlgorithmOidOfKind(HCRYPTPROV prov, int32_t kind, int32_t* error)
{
    const CtclProvider* provider = ctclProviderOfHandle(prov, error);
    if (!provider)
        return std::string();
    if (provider->family)
        for (const CtclAlgorithm& a : provider->family->algorithms)
            if (a.kind == kind)
                return a.oid;
    setError(error, 130);
    return std::string();
}

int32_t ctclFamilyOfType(uint32_t type, int32_t* error)
{
    setError(error, 0);
    const CtclProvider* provider = providerOfType(type);
    if (!provider || !provider->family) {
        setError(error, 132);
        return 0;
    }
    return provider->family->family;
}

std::string ctclNameOfType(uint32_t type, int32_t* error)
{
    setError(error, 0);
    const CtclProvider* provider = providerOfType(type);
    if (!provider) {
        setError(error, 132);
        return std::string();
    }
    return provider->name;
}
