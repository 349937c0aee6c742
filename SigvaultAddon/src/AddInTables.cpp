/*
 * Holds the bilingual method and property names and converts the OID map to and from bracketed
 * text. A name's position is its number: findName turns a host's name into that index, and the
 * component's switches and range checks work on the same numbers. The method name lists are copied
 * out of methodTable at start-up, while the property lists are written by hand. oidMapText and
 * parseOidMapText are counterparts, so text written by one can be read back by the other.
 */
#include "AddInTables.h"

#include "utf_conversion.h"

// The row index is the method number that CallAsFunc, CallAsProc and GetParamDefValue switch on,
// so inserting or moving a row redirects calls. Append new rows and raise methodCount with them:
// too many rows do not compile, but too few leave null names that column would turn into strings.
// Rows 10 and 28 have no return value.
const MethodRow methodTable[methodCount] = {
    {u"C14N", u"C14N", 2, true},  // 0
    {u"Hash", u"Hash", 3, true},  // 1
    {u"SignedInfo", u"SignedInfo", 1, true},  // 2
    {u"GetSignOIDFromCert", u"GetSignOIDFromCert", 1, true},  // 3
    {u"Sign", u"Sign", 3, true},  // 4
    {u"VerifySign", u"VerifySign", 4, true},  // 5
    {u"SignedSignatureTag", u"SignedSignatureTag", 4, true},  // 6
    {u"CMSSign", u"CMSSign", 6, true},  // 7
    {u"CMSVerifySign", u"CMSVerifySign", 5, true},  // 8
    {u"XadesTSign", u"XadesTSign", 7, true},  // 9
    {u"ExportKey", u"ЭкспортироватьКлюч", 4, false},  // 10
    {u"CreateContainer", u"СоздатьКонтейнер", 2, true},  // 11
    {u"EnumCert", u"EnumCert", 1, true},  // 12
    {u"FindCertificate", u"FindCertificate", 2, true},  // 13
    {u"Verify", u"Verify", 6, true},  // 14
    {u"ImportCertificate", u"ИмпортироватьСертификат", 2, true},  // 15
    {u"ImportCRu", u"ИмпортироватьСписокОтзываСертификатов", 2, true},  // 16
    {u"VerificationCertificate", u"VerificationCertificate", 4, true},  // 17
    {u"EnumCryptoProviders", u"EnumCryptoProviders", 2, true},  // 18
    {u"GetNextAlgorithm", u"ПолучитьСледующийАлгоритм", 4, true},  // 19
    {u"EnumKeyContainers", u"ПолучитьСледующийКонтейнерКлючей", 2, true},  // 20
    {u"GetParentalCertificate", u"GetParentalCertificate", 2, true},  // 21
    {u"GetCRu", u"ПолучитьСписокОтзываСертификатов", 7, true},  // 22
    {u"CreateRequestCertificate", u"СоздатьЗапросНаСертификат", 4, true},  // 23
    {u"CreateContainerAndRequestCertificate", u"CreateContainerAndRequestCertificate", 0, true},  // 24
    {u"BindCertToContainerAndSystemStore", u"УстановитьСертификатВКонтейнерИХранилище", 3, true},  // 25
    {u"GetPublicKey", u"ПолучитьОткрытыйКлюч", 1, true},  // 26
    {u"GetTempFolder", u"ПолучитьКаталогВременныхФайлов", 0, true},  // 27
    {u"CreateCryptoManager", u"СоздатьМенеджераКриптографии", 3, false},  // 28
    {u"GetPublicKeyAlgorithmOIDFromCert", u"GetPublicKeyAlgorithmOIDFromCert", 1, true},  // 29
    {u"c14n_body", u"c14n_body", 3, true},  // 30
    {u"TransformSMEV", u"TransformSMEV", 1, true},  // 31
    {u"GetLastError", u"ПолучитьОшибку", 0, true},  // 32
    {u"GetVersion", u"ПолучитьВерсию", 0, true},  // 33
    {u"GetCryptoProviderProperties", u"ПолучитьСвойстваКриптопровайдера", 1, true},  // 34
    {u"GetListCryptoProviders", u"ПолучитьСписокКриптопровайдеров", 0, true},  // 35
    {u"FindContainers", u"НайтиКонтейнеры", 3, true},  // 36
    {u"GetCetificateFromContainer", u"ПолучитьСертификатИзКонтейнера", 3, true},  // 37
    {u"InstallCertificateToContainer", u"УстановитьСвязьСКонтейнером", 4, true},  // 38
    {u"GetCertificateProperties", u"ПолучитьСвойстваСертификата", 1, true},  // 39
    {u"GetCertificateChain", u"ПолучитьЦепочкуСертификатов", 1, true},  // 40
    {u"BindCertToStore", u"УстановитьСертификатВХранилище", 2, true},  // 41
    {u"CertContainedInStore", u"СертификатУстановленВХранилище", 2, true},  // 42
    {u"GetOSVersion", u"ПолучитьВерсиюОС", 0, true},  // 43
    {u"PKCS11Init", u"PKCS11Инициализация", 1, true},  // 44
    {u"PKCS11GetSlotList", u"PKCS11ПолучитьСписокСлотов", 1, true},  // 45
    {u"PKCS11GetTokenInfo", u"PKCS11ПолучитьИнформациюОТокене", 1, true},  // 46
    {u"PKCS11GetSlotInfo", u"PKCS11ПолучитьИнформациюОСлоте", 1, true},  // 47
    {u"PKCS11GetSupportMechanism", u"PKCS11ПолучитьСписокПоддерживаемыхМеханизмов", 1, true},  // 48
    {u"PKCS11EnumPublicKeys", u"PKCS11ПолучитьСписокПубличныхКлючей", 2, true},  // 49
    {u"PKCS11InitToken", u"PKCS11ИнициализацияТокена", 4, true},  // 50
    {u"PKCS11CreateKeyPair", u"PKCS11СоздатьКлючевуюПару", 4, true},  // 51
    {u"PKCS11DeleteKeyPair", u"PKCS11УдалитьКлючевуюПару", 3, true},  // 52
    {u"PKCS11GetPublicKey", u"PKCS11ПолучитьОткрытыйКлюч", 3, true},  // 53
    {u"PKCS11CreateCSR", u"PKCS11СоздатьCSR", 5, true},  // 54
    {u"PKCS11Hash", u"PKCS11Hash", 4, true},  // 55
    {u"PKCS11Sign", u"PKCS11Sign", 4, true},  // 56
    {u"PKCS11SignWithHash", u"PKCS11SignWithHash", 4, true},  // 57
    {u"PKCS11VerifySign", u"PKCS11VerifySign", 5, true},  // 58
    {u"PKCS11GetLibraryPaths", u"ПолучитьПутиДоБиблиотекPKCS11", 0, true},  // 59
    {u"PKCS11ImportCertificate", u"PKCS11ИмпортироватьСертификат", 4, true},  // 60
    {u"PKCS11ListCertificates", u"PKCS11ПолучитьСписокСертификатов", 2, true},  // 61
    {u"PKCS11CMSSign", u"PKCS11CMSSign", 7, true},  // 62
    {u"PKCS11CMSVerifySign", u"PKCS11CMSVerifySign", 2, true},  // 63
    {u"PKCS11GetSupportedBackends", u"PKCS11ПолучитьПоддерживаемыеБэкенды", 0, true},  // 64
    {u"PKCS11GetDefaultBackendSettings", u"PKCS11ПолучитьНастройкиБэкендаПоУмолчанию", 1, true},  // 65
};

namespace {

// The member pointer selects which name column to copy, so both lists keep the row order and the
// same indices.
std::vector<std::u16string> column(const char16_t* MethodRow::*field)
{
    std::vector<std::u16string> names;
    for (const MethodRow& row : methodTable)
        names.emplace_back(row.*field);
    return names;
}

} // namespace

// These must stay in the same source file as methodTable and below it. The table consists of
// constants and is ready before any dynamic initialisation, so column never sees it unfilled.
const std::vector<std::u16string> englishMethodNames = column(&MethodRow::english);
const std::vector<std::u16string> russianMethodNames = column(&MethodRow::russian);

// The position is the property number used in GetPropVal and SetPropVal. Its length must match
// propertyCount, because GetPropName checks against that constant and not against the vector's
// size.
const std::vector<std::u16string> englishPropertyNames = {
    u"CryptoProviderPath", u"SilentMode", u"CryptoProviderName", u"CryptoProviderType",
    u"StoreName", u"OIDMap", u"ErrorList", u"DoNotShowErrorMessage",
};

// Same order as the English list; a swapped pair would make a Russian name reach another property.
const std::vector<std::u16string> russianPropertyNames = {
    u"ПутьККриптопровайдеру", u"ЗапретитьПользовательскийИнтерфейс", u"ИмяКриптопровайдера",
    u"ТипКриптопровайдера", u"ИмяХранилища", u"СоответствиеOID", u"СписокОшибок",
    u"НеВыводитьСообщенияОбОшибках",
};

// Compares exactly, including case. The index is the same in whichever list matches: "Hash" is
// found in the English list as 1, and "ПолучитьВерсию" misses there and is found in the Russian
// list as 33.
long findName(const std::vector<std::u16string>& english, const std::vector<std::u16string>& russian,
              const std::u16string& name)
{
    for (const auto* names : {&english, &russian})
        for (std::size_t i = 0; i < names->size(); ++i)
            if ((*names)[i] == name)
                return static_cast<long>(i);
    return -1;
}

// A map with "1.2" and "a" gives "<1.2> <a>\n". A pair of two empty texts still gives "<> <>\n",
// and an empty map gives an empty text.
std::u16string oidMapText(const NarrowOidMap& map)
{
    std::u16string text;
    for (const auto& entry : map)
        text += u"<" + utf8ToWstring(entry.first) + u"> <" + utf8ToWstring(entry.second) + u">\n";
    return text;
}

// Fields alternate between key and value, and text outside the brackets is skipped. In "<1.2>
// <a>\n<1.3> <b>" the first key spans positions 0 to 4 and its value 6 to 8, so the search for the
// next key starts at 9 and finds it at 10.
void parseOidMapText(const std::string& text, NarrowOidMap& map)
{
    // Cleared before any parsing, so text without a '<' ends with an empty map.
    map.clear();
    std::string::size_type open = text.find('<');
    while (open != std::string::npos) {
        // An unclosed key runs to the end of the text: "<abc" gives the key "abc" with an empty
        // value.
        std::string::size_type close = text.find('>', open + 1);
        const std::string key =
            text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
        std::string value;
        // Stays npos unless a closed value field is followed by another '<'; that is what ends the
        // loop after the last or an unfinished pair.
        std::string::size_type next = std::string::npos;
        if (close != std::string::npos) {
            const std::string::size_type valueOpen = text.find('<', close + 1);
            if (valueOpen != std::string::npos) {
                const std::string::size_type valueClose = text.find('>', valueOpen + 1);
                // An unclosed value also takes the rest of the text. Otherwise the length leaves
                // out both brackets: from 6 to 8 it is 8 - 6 - 1 = 1 character.
                value = text.substr(valueOpen + 1,
                                    valueClose == std::string::npos ? std::string::npos : valueClose - valueOpen - 1);
                if (valueClose != std::string::npos)
                    next = text.find('<', valueClose + 1);
            }
        }
        // A key without a value field pairs with the empty text.
        map.emplace(key, value);
        open = next;
    }
}
