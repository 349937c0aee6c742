// The cryptography exception family: rows, custom errors and the handlers' last-error line.
#include <gtest/gtest.h>

#include "addon_exception.h"
#include "utf_conversion.h"

namespace {

using namespace addon_exception;

// Converts to UTF-8 so that results compare with the narrow literals and print readably on
// failure.
std::string u8(const std::u16string& s)
{
    return wstringToUtf8(s);
}

TEST(AddonException, CryptoRowsByIndex)
{
    // Titles, texts and codes: the crypto error table of the add-in's documentation.
    struct Row {
        uint8_t index;
        const char* text;
    } rows[] = {
        {1, "Системная криптографическая ошибка - 0x."},
        {3, "Ошибка возврата параметра."},
        {17, "Ошибка поиска сертификата."},
        {22, "Cертификат не найден."},  // Latin C first
        {47, "Ошибка декодирования base64."},
        {62, "Ошибка установки сертификата в системное хранилище."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        const CryptoException e(row.index, false);
        // The getters are called through a base reference, the way a handler that catches
        // AddonException sees the object.
        const AddonException& base = e;
        EXPECT_EQ(u8(base.title()), "Ошибка криптографии");
        EXPECT_EQ(u8(base.text()), row.text);
        EXPECT_EQ(base.code(), row.index);
        EXPECT_EQ(u8(base.codeText()), std::to_string(row.index));
        EXPECT_EQ(base.index(), row.index);
        EXPECT_TRUE(base.customText().empty());
    }
    // Latin C is a single byte in UTF-8, while the Cyrillic letter of the same shape takes two, so
    // comparing one byte tells them apart. This also covers construction without the custom flag.
    EXPECT_EQ(u8(CryptoException(22).text()).substr(0, 1), "C");
}

TEST(AddonException, CustomCryptoErrorReadsRowOneAndTheStoredMessage)
{
    // Custom flag: row 1's title and code, the stored message, the index as raised.
    CryptoException e(5, true);
    EXPECT_EQ(u8(e.title()), "Ошибка криптографии");
    EXPECT_EQ(e.code(), 1);
    EXPECT_EQ(u8(e.codeText()), "1");
    // Before a message is set the text is empty; it does not fall back to row 1's text.
    EXPECT_TRUE(e.text().empty());
    // Index and code part ways here: the index stays 5 as raised, while the code comes from row 1.
    EXPECT_EQ(e.index(), 5);
    e.setMessage(u"Сообщение");
    EXPECT_EQ(u8(e.text()), "Сообщение");
    EXPECT_EQ(u8(e.customText()), "Сообщение");
    // Copying keeps message, index and flag.
    const CryptoException copy = e;
    EXPECT_EQ(u8(copy.text()), "Сообщение");
    EXPECT_EQ(copy.index(), 5);
    EXPECT_EQ(copy.code(), 1);
}

TEST(AddonException, XmlClassesNeverShowTheStoredMessage)
{
    // Rows: the XML signature and XML document tables.
    struct Row {
        const AddonException* e;
        const char* title;
        const char* text;
        uint8_t code;
    };
    // These are named objects because the rows keep pointers to them, which must stay valid
    // through the loop.
    const XMLDSignException missingTag(2), badSignDoc(3);
    const XMLDocException noContext(2), badXPath(3), c14nFailed(4), badDoc(5), system(1);
    const Row rows[] = {
        {&missingTag, "XML документ", "Тэг не найден", 2},
        {&badSignDoc, "XML документ", "Ошибка в формате XML документа ", 3},
        {&system, "XML документ", "Системная криптографическая ошибка - 0x.", 1},
        {&noContext, "XML документ", "Не создался контекст XPath", 2},
        {&badXPath, "XML документ", "Неверное выражение XPath", 3},
        {&c14nFailed, "XML документ", "Ошибка канонизации ", 4},
        {&badDoc, "XML документ", "Ошибка в формате XML документа ", 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(u8(row.e->title()), row.title);
        // The trailing blanks of some texts are part of the expected value, and lastErrorLine
        // shows them too.
        EXPECT_EQ(u8(row.e->text()), row.text);
        EXPECT_EQ(row.e->code(), row.code);
    }
    // Setting a message is accepted but has no effect on text(), unlike with a custom
    // CryptoException.
    XMLDocException withMessage(4);
    withMessage.setMessage(u"ignored");
    EXPECT_EQ(u8(withMessage.text()), "Ошибка канонизации ");
}

TEST(AddonException, LastErrorLineKeepsTheTrailingBlank)
{
    // Line: title " : " text " ( =" code "). " joined by hand; the text ends in a blank.
    EXPECT_EQ(u8(lastErrorLine(XMLDocException(4))), "XML документ : Ошибка канонизации  ( =4).");
    // This text has no blank at its end, so one space stands before the parenthesis, against two
    // in the line above.
    EXPECT_EQ(u8(lastErrorLine(CryptoException(17))), "Ошибка криптографии : Ошибка поиска сертификата. ( =17).");
}

TEST(AddonException, CaughtByReferenceAsTheBase)
{
    // The handler takes a reference, so the derived object is not sliced. The return skips the
    // failure below, which is reached only if nothing was thrown.
    try {
        throw XMLDocException(5);
    } catch (const AddonException& e) {
        EXPECT_EQ(e.code(), 5);
        EXPECT_EQ(u8(e.text()), "Ошибка в формате XML документа ");
        return;
    }
    ADD_FAILURE() << "not caught";
}

} // namespace
