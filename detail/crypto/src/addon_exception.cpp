/*
 * Turns an error's stored index into the title, text and number shown to the user, using one
 * constant table per exception class. Each class passes its own table to the shared row lookup,
 * which also handles custom errors and indexes beyond the table. Title, text and code each repeat
 * that lookup instead of storing a row, so they agree as long as the exception's state does not
 * change. The last function joins the three into a single line.
 */
#include "addon_exception.h"

namespace addon_exception {

namespace {

// Supplies the shared title and puts the number last, matching the order title, text, code of the
// entry. The number is only reported; the lookup goes by position.
#define CRYPTO_ROW(n, text) {u"Ошибка криптографии", text, n}

// A row's position must equal its code, here 0 to 62. Inserting or removing a row in the middle
// would shift the messages of all later codes, so new ones belong at the end.
const ErrorEntry cryptoErrors[] = {
    {u"", u"", 0},
    CRYPTO_ROW(1, u"Системная криптографическая ошибка - 0x."),
    CRYPTO_ROW(2, u"Неправильные параметры."),
    CRYPTO_ROW(3, u"Ошибка возврата параметра."),
    CRYPTO_ROW(4, u"Недостаточно памяти."),
    CRYPTO_ROW(5, u"Не удалось декодировать проверяемую подпись. Возможно, она пуста."),
    CRYPTO_ROW(6, u"Ошибка при импорте открытого ключа для проверки подписи."),
    CRYPTO_ROW(7, u"Неподдерживаемый стандарт гост."),
    CRYPTO_ROW(8, u"Контейнер уже существует."),
    CRYPTO_ROW(9, u"Ошибка открытия криптопровайдера."),
    CRYPTO_ROW(10, u"Ошибка установки параметров криптопровайдера."),
    CRYPTO_ROW(11, u"Ошибка получения криптоконтейнера."),
    CRYPTO_ROW(12, u"Ошибка генерации ключевой пары."),
    CRYPTO_ROW(13, u"Ошибка получения параметров криптопровайдера."),
    CRYPTO_ROW(14, u"Ошибка зыкрытия ключа."),
    CRYPTO_ROW(15, u"Ошибка открытия хранилища сертификата."),
    CRYPTO_ROW(16, u"Ошибка заполенения параметров сертификата."),
    CRYPTO_ROW(17, u"Ошибка поиска сертификата."),
    CRYPTO_ROW(18, u"Ошибка импорта открытого ключа."),
    CRYPTO_ROW(19, u"Ошибка экспорта ключа."),
    CRYPTO_ROW(20, u"Ошибка при открытии файла ключа."),
    CRYPTO_ROW(21, u"Ошибка при записи открытого ключа."),
    CRYPTO_ROW(22, u"Cертификат не найден."),  // Latin capital C, as peers show it
    CRYPTO_ROW(23, u"Ошибка создания контекста сертификата."),
    CRYPTO_ROW(24, u"Ошибка получения закрытого ключа сертификата."),
    CRYPTO_ROW(25, u"Ошибка проверки сертификата."),
    CRYPTO_ROW(26, u"Неправильное имя хранилища сертификата."),
    CRYPTO_ROW(27, u"Ошибка открытия файла сертификата."),
    CRYPTO_ROW(28, u"Ошибка чтения/записи файла сертификата."),
    CRYPTO_ROW(29, u"Ошибка импорта сертификата в хранилище."),
    CRYPTO_ROW(30, u"Ошибка конвертации."),
    CRYPTO_ROW(31, u"Ошибка при перечислении алгоритмов."),
    CRYPTO_ROW(32, u"Ошибка при перечислении контейнеров."),
    CRYPTO_ROW(33, u"Ошибка закрытия криптопровайдера."),
    CRYPTO_ROW(34, u"Ошибка парсинга запроса."),
    CRYPTO_ROW(35, u"Ошибка создания запроса на выпуск сертификата."),
    CRYPTO_ROW(36, u"Ошибка освобождения ресурсов запроса."),
    CRYPTO_ROW(37, u"Ошибка создания контейнера и запроса сертификата."),
    CRYPTO_ROW(38, u"Ошибка создания контейнера."),
    CRYPTO_ROW(39, u"Ошибка установки сертификата в контейнер."),
    CRYPTO_ROW(40, u"Ошибка разделения строки параметров."),
    CRYPTO_ROW(41, u"Ошибка с привязкой ключей в хранилище."),
    CRYPTO_ROW(42, u"Ошибка создания хэша."),
    CRYPTO_ROW(43, u"Ошибка хэширования данных."),
    CRYPTO_ROW(44, u"Ошибка подписи хэшированных данных."),
    CRYPTO_ROW(45, u"Ошибка проверки хэша."),
    CRYPTO_ROW(46, u"Неверный пароль сертификата."),
    CRYPTO_ROW(47, u"Ошибка декодирования base64."),
    CRYPTO_ROW(48, u"Ошибка кодирования атрибутов сертификата."),
    CRYPTO_ROW(49, u"Ошибка получения свойств сертификата."),
    CRYPTO_ROW(50, u"Ошибка создания структуры критопровайдера."),
    CRYPTO_ROW(51, u"Ошибка создания структуры криптоконтейнер."),
    CRYPTO_ROW(52, u"Не удалось получить публичный ключ."),
    CRYPTO_ROW(53, u"Ошибка чтения файла crl."),
    CRYPTO_ROW(54, u"Ошибка декодирования аттрибутов сертифката"),
    CRYPTO_ROW(55, u"Ошибка получения цепочки сертификатов."),
    CRYPTO_ROW(56, u"Пустое сообщение."),
    CRYPTO_ROW(57, u"Ошибка открытия зашифрованного сообщения."),
    CRYPTO_ROW(58, u"Ошибка получения параметров зашифрованного сообщения."),
    CRYPTO_ROW(59, u"Ошибка получения параметра ключа."),
    CRYPTO_ROW(60, u"Ошибка получения параметра криптопровайдера."),
    CRYPTO_ROW(61, u"Ошибка установки свойства сертификата."),
    CRYPTO_ROW(62, u"Ошибка установки сертификата в системное хранилище."),
};

#undef CRYPTO_ROW

// Indexed by the error's code.
const ErrorEntry xmlDSignErrors[] = {
    {u"", u"", 0},
    {u"", u"", 0},
    {u"XML документ", u"Тэг не найден", 2},
    {u"XML документ", u"Ошибка в формате XML документа ", 3},
};

// Row 0 is the blank fallback and row 1 the one a custom error selects, so neither position can be
// given to another meaning.
const ErrorEntry xmlDocErrors[] = {
    {u"", u"", 0},
    {u"XML документ", u"Системная криптографическая ошибка - 0x.", 1},
    {u"XML документ", u"Не создался контекст XPath", 2},
    {u"XML документ", u"Неверное выражение XPath", 3},
    {u"XML документ", u"Ошибка канонизации ", 4},
    {u"XML документ", u"Ошибка в формате XML документа ", 5},
};

// Takes the array by reference, so the length is known at compile time and a plain pointer is
// rejected. It is needed because the table reaches rowInUse as a pointer without its length.
template <std::size_t N>
constexpr std::size_t rowsOf(const ErrorEntry (&)[N])
{
    return N;
}

} // namespace

const ErrorEntry& AddonException::rowInUse(const ErrorEntry* table, std::size_t rows) const
{
    // A custom error ignores its index and uses row 1.
    const std::size_t row = custom_ ? 1 : index_;
    // An index past the end falls back to row 0, so index 63 in the crypto table gives empty
    // strings and code 0. The returned reference points into a constant table and stays valid
    // after the exception is gone.
    return row < rows ? table[row] : table[0];
}

std::u16string AddonException::codeText() const
{
    unsigned value = code();
    std::u16string digits;
    // Digits come out lowest first and are inserted at the front: 47 yields 7, then 4 before it.
    // Testing at the end of the loop makes 0 print as one digit and not as an empty string.
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    return digits;
}

std::u16string CryptoException::title() const
{
    return rowInUse(cryptoErrors, rowsOf(cryptoErrors)).title;
}

std::u16string CryptoException::text() const
{
    // A custom error shows its own message, while its title and code still come from row 1 of the
    // table.
    if (custom_)
        return message_;
    return rowInUse(cryptoErrors, rowsOf(cryptoErrors)).text;
}

uint8_t CryptoException::code() const
{
    return rowInUse(cryptoErrors, rowsOf(cryptoErrors)).code;
}

std::u16string XMLDSignException::title() const
{
    return rowInUse(xmlDSignErrors, rowsOf(xmlDSignErrors)).title;
}

// Text comes from the table alone: index 2 gives "Тэг не найден", and index 4 is already past the
// end and gives an empty string.
std::u16string XMLDSignException::text() const
{
    return rowInUse(xmlDSignErrors, rowsOf(xmlDSignErrors)).text;
}

uint8_t XMLDSignException::code() const
{
    return rowInUse(xmlDSignErrors, rowsOf(xmlDSignErrors)).code;
}

std::u16string XMLDocException::title() const
{
    return rowInUse(xmlDocErrors, rowsOf(xmlDocErrors)).title;
}

// Unlike CryptoException, there is no branch for a custom message; such an error gets the fixed
// text of row 1.
std::u16string XMLDocException::text() const
{
    return rowInUse(xmlDocErrors, rowsOf(xmlDocErrors)).text;
}

uint8_t XMLDocException::code() const
{
    return rowInUse(xmlDocErrors, rowsOf(xmlDocErrors)).code;
}

std::u16string lastErrorLine(const AddonException& e)
{
    // For crypto index 2 the line reads "Ошибка криптографии : Неправильные параметры. ( =2)." The
    // separators are added even when the row is blank, so the fallback row gives " :  ( =0).".
    return e.title() + u" : " + e.text() + u" ( =" + e.codeText() + u").";
}

} // namespace addon_exception
