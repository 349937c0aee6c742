// Mechanism and flag names, the layer's messages and the token exceptions' texts.

#include "pkcs11_errors.h"
#include "pkcs11_tables.h"

#include "utf_conversion.h"

#include <gtest/gtest.h>

using namespace detail::pkcs11;

TEST(MechanismNames, StandardThenVendorThenUnknown)
{
    // Names and padding by hand from the standard's numbering and the tables' stored form
    // (padded to 29 characters but for four rows; the first name of a repeated number).
    struct Case {
        // Padding belongs to the stored name and is returned with it: CKM_RSA_PKCS has 12
        // characters and gets 17 blanks to reach 29. Names of 29 or more get none, such as 0x1200
        // with 30. A caller that compares or prints names must expect the blanks.
        uint32_t type;
        std::string name;
    } cases[] = {
        {0x1, "CKM_RSA_PKCS" + std::string(17, ' ')},
        {0x0, "CKM_RSA_PKCS_KEY_PAIR_GEN    "},
        {0x255, "CKM_SHA224"},
        {0x46, "CKM_SHA224_RSA_PKCS"},
        {0x1200, "CKM_GOSTR3410_256_KEY_PAIR_GEN"},
        {0x1201, "CKM_GOSTR3410_256" + std::string(12, ' ')},
        {0x362, "CKM_CONCATENATE_BASE_AND_DATA"},
        {0x322, "CKM_CAST5_CBC" + std::string(16, ' ')},
        {0x3A4, "CKM_PBE_MD5_CAST5_CBC" + std::string(8, ' ')},
        {0x250, "CKM_SHA256" + std::string(19, ' ')},
        {0x1210, "CKM_GOSTR3411" + std::string(16, ' ')},
        {0x1041, "CKM_ECDSA" + std::string(20, ' ')},
        {0x80000000, "CKM_VENDOR_DEFINED" + std::string(11, ' ')},
        {0xD4321005, "CKM_GOSTR3410_512_KEY_PAIR_GEN"},
        {0xD4321004, "CKK_KUZNECHIK"},
        {0xD4321007, "CKM_GOSTR3410_12_DERIVE"},
        {0xD4321028, "CKM_KDF_TREE_GOSTR3411_2012_256"},
        {0xD432102A, "CKM_KDF_TREE_GOSTR3411_2012_256"},
        {0xD4321037, "CKM_MAGMA_MAC"},
        {0x80000001, "Unknown type"},
        {0xD4321029, "Unknown type"},
    };
    for (const Case& row : cases)
        EXPECT_EQ(mechanism_name(row.type), row.name) << std::hex << row.type;
    // Distinct numbers of the two source lists (230 and 34 rows with repeats).
    EXPECT_EQ(mechanism_names().size(), 216u);
    // Repeated numbers are dropped, 230 - 216 = 14 rows in the standard list and 34 - 31 = 3 in
    // the vendor list. Adding a row under a number already present therefore leaves the size as it
    // is.
    EXPECT_EQ(vendor_mechanism_names().size(), 31u);
}

TEST(MechanismNames, FlagTexts)
{
    // By hand from the flag table, in ascending bit order.
    struct Case {
        // Each known bit adds its text, joined by commas: 0x2801 is 0x1 + 0x800 + 0x2000, so
        // Hardware, Sign and Verify. A bit without a text, such as 0x400, adds neither text nor
        // comma. The blanks after F(P) and F(2^M) are part of the stored texts. With every bit
        // set, 18 names appear.
        uint32_t flags;
        std::string text;
    } cases[] = {
        {0x0, ""},
        {0x400, ""},
        {0x2801, "Hardware,Sign,Verify"},
        {0x300000, "F(P) ,F(2^M) "},
        {0x10000, "Generate key pair"},
        {0x2000000 | 0x400, "CKF_EC_COMPRESS"},
        {0xFFFFFFFF, "Hardware,Encrypt,Decrypt,Sign,Sign recover,Verify,Verify recover,Generate,Generate key pair,"
                     "Wrap,Unwrap,Derive,F(P) ,F(2^M) ,EcParams,NamedCurve,Uncompress,CKF_EC_COMPRESS"},
    };
    for (const Case& row : cases)
        EXPECT_EQ(mechanism_flags_text(row.flags), row.text) << std::hex << row.flags;
}

TEST(Exceptions, Pkcs11AndTokenTexts)
{
    using addon_exception::PKCS11Exception;
    using addon_exception::TokenException;
    // Texts of the add-in's return-value table; 0x4 is not in it.
    struct Case {
        // codeText holds the last two decimal digits of the return value: 0xA0 is 160 and gives
        // "60", 0x69 is 105 and gives "05", 0x80000000 is 2147483648 and gives "48". Values below
        // 10 stay a single digit. Different errors can therefore share a code text.
        CK_RV rv;
        std::u16string text;
        std::u16string codeText;
    } cases[] = {
        {0xA0, u"Функции передан PIN-код, который не соответствует тому, который сохранен на токене.", u"60"},
        {0x4, u"PKCS11 unknown exception", u"4"},
        {0x69, u"Невозможно зашифровать ключ.", u"05"},
        {0x6A, u"Невозможно зашифровать ключ.", u"06"},
        {0xE0, u"Токен отсутствует в слоте во время вызова функции.", u"24"},
        {0x0, u"Success", u"0"},
        {0x1, u"CKR_CANCEL", u"1"},
        {0x80000000, u"CKR_VENDOR_DEFINED", u"48"},
    };
    for (const Case& row : cases) {
        PKCS11Exception e(row.rv);
        EXPECT_EQ(e.title(), u"PKCS11");
        EXPECT_EQ(e.text(), row.text) << std::hex << row.rv;
        EXPECT_EQ(e.codeText(), row.codeText) << std::hex << row.rv;
        // The full value is kept here, so code that has to tell errors apart should use this and
        // not the shortened text.
        EXPECT_EQ(e.returnValue(), row.rv);
    }
    // 0x80000150 & 0xFFFF is 0x150: the vendor bit is lost in the index.
    EXPECT_EQ(PKCS11Exception(0x80000150).errorIndex(), 0x150) << "low 16 bits";
    // Joins title, text and code text in one line. Nothing stands before the equals sign in the
    // brackets, and the test fixes that form.
    EXPECT_EQ(addon_exception::lastErrorLine(PKCS11Exception(0x4)), u"PKCS11 : PKCS11 unknown exception ( =4).");

    struct TokenCase {
        // Code 0 has a text of its own, while 13 shows the fallback for a number without one.
        uint8_t code;
        std::u16string text;
    } tokens[] = {
        {0, u"nope"},
        {2, u"Ошибка загрузки библиотеки pkcs11."},
        {3, u"Ошибка получения экземпляра библиотеки pkcs11."},
        {7, u"Ошибка поиска объекта на токене."},
        {12, u"Ключи данного типа не поддерживаются ВК."},
        {13, u"Token detail unknown exception"},
    };
    for (const TokenCase& row : tokens) {
        TokenException e(row.code);
        EXPECT_EQ(e.title(), u"Token");
        // Cast to int because a uint8_t would be printed as a character.
        EXPECT_EQ(e.text(), row.text) << int(row.code);
        EXPECT_EQ(e.code(), row.code);
    }
}

TEST(Exceptions, LayerMessages)
{
    // With an empty reference the message is the table's text alone, with its one closing blank.
    // The second blank seen in slot errors is added only together with a reference.
    PError e = make_pkcs11_error(10301, "", "detail::pkcs11::get_support_mechanisms", 5);
    EXPECT_EQ(e.code(), 10301);
    EXPECT_EQ(e.message().toStdString(), "Механизмы не найдены ");
    EXPECT_EQ(e.method().toStdString(), "detail::pkcs11::get_support_mechanisms");
    // A number missing from the table still makes an error object, only with an empty message, so
    // the code is what identifies it.
    EXPECT_EQ(make_pkcs11_error(999, "", "m", 1).message().toStdString(), "") << "a code without a text";
    // back() needs a non-empty string, so each entry of the table must have a text.
    for (const auto& row : pkcs11_error_messages())
        EXPECT_EQ(row.second.back(), ' ') << "every text ends in a blank: " << row.first;
}

TEST(BackendDefaults, LinuxNames)
{
    const BackendDefaults* rutoken = backend_default_settings("rutoken");
    const BackendDefaults* jacarta = backend_default_settings("jacarta");
    // ASSERT rather than EXPECT: it leaves the test before a null pointer is dereferenced below.
    ASSERT_TRUE(rutoken && jacarta);
    EXPECT_STREQ(rutoken->pkcs11_library_path, "rtPKCS11ECP.so");
    EXPECT_STREQ(rutoken->openssl_engine_library_path, "rtengine.so");
    // The missing engine is an empty string, not a null pointer, which EXPECT_STREQ would tell
    // apart.
    EXPECT_STREQ(jacarta->openssl_engine_library_path, "") << "jacarta names no engine";
    EXPECT_STREQ(jacarta->openssl_path, "libcrypto.so.3");
    // An unknown back end name gives a null pointer, so callers have to check before they read the
    // settings.
    EXPECT_EQ(backend_default_settings("etoken"), nullptr);
}
