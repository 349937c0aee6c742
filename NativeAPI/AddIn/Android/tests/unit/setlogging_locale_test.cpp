// SetLogging's texts under the Russian default locale, on this library's own add-in object.

#include <gtest/gtest.h>

#include <memory>

#include "AddInHost.h"
#include "PTranslation.h"
#include "stribbon_jvm.h"

using namespace addinhost;
using namespace stribbontest;

// Sends four bad requests through the add-in's call interface. Missing or unreadable input gives
// code 100, while well-formed XML with a missing or unusable log path gives code 2.
TEST(AndroidSetLogging, RussianTextsWithLocaleOne)
{
    std::string error;
    std::shared_ptr<AddInLibrary> library = AddInLibrary::open(STRIBBON_TEST_LIBRARY, &error);
    ASSERT_TRUE(library) << error;
    std::unique_ptr<AddInObject> object = library->create("CBarcode", ConnectOptions(), &error);
    ASSERT_TRUE(object) << error;
    // The default locale is shared by the whole process, so the old one is saved here and restored
    // at the end for the tests that follow.
    const PLocale::LocaleID before = PLocale::getDefaultLocaleId();
    PLocale::setDefaultLocaleId(PLocale::Russian);
    ASSERT_EQ(static_cast<int>(PLocale::getDefaultLocaleId()), 1);
    struct Case {
        std::string request;
        int64_t code;
        const char* text;
    } cases[] = {
        {"", 100, "Отсутствуют данные на входе."},
        {"<SetLogging", 100, "Не удалось прочитать xml. Возможно нарушение формата."},
        {"<SetLogging><Parameters><LogType>0</LogType></Parameters></SetLogging>", 2, "Не указан путь к лог файлу"},
        {"<SetLogging><Parameters><LogType>7</LogType></Parameters></SetLogging>", 2, "Не удалось открыть лог"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CallResult call = object->call("SetLogging", {Value::fromText(c.request), Value::empty(), Value::empty()});
        ASSERT_EQ(call.params.size(), 3u);
        EXPECT_FALSE(call.result.boolean);
        EXPECT_EQ(call.params[1].integer, c.code);
        // Just the end of the text is compared, so anything may precede it, for example "[2]Не
        // удалось открыть лог". The size check has to come first, because the unsigned subtraction
        // would wrap round for a shorter text.
        const std::string tail = "[" + std::to_string(c.code) + "]" + c.text;
        const std::string& text = call.params[2].text;
        EXPECT_TRUE(text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
            << text;
    }
    PLocale::setDefaultLocaleId(before);
}
