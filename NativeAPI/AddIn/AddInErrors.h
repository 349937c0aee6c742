/*
 * Gives each fixed error of the generation add-in a code, an English and a Russian text and a line
 * number, as compile-time constants grouped by the request they belong to. An entry goes to the
 * first makeAddInError, which picks the text by the default locale. Caught exceptions have no
 * fixed text, so only their line numbers are kept here, for the overload that takes code and
 * message separately.
 */
#ifndef ADDINERRORS_H
#define ADDINERRORS_H

#include "PError.h"
#include "PString.h"

// One error of the generation add-in in both languages, with the place of its check.
struct AddInErrorText {
    // Not unique: many entries share 2, 100 or 200. MakeNoAllocator and LogNoAllocator even have
    // the same texts and differ only in the line, 762 against 1074.
    int code;
    // Entries are filled by position, so swapping the two texts would still compile and show the
    // wrong language.
    const char* english;
    const char* russian;
    // A written-out number, not __LINE__, so moving code does not change what is reported.
    int line;
};

// The source unit the add-in's errors name as their module.
inline const PString kAddInModule("NativeAPI/AddIn/AddInNative");

// The error with the text of the process-wide default locale (Russian for id 1).
PError makeAddInError(const AddInErrorText& text);
// An error with a message of its own (an exception's text, or none).
PError makeAddInError(int code, const PString& message, int line);

namespace addinerrors {

// Request path of the generation pipeline.
inline constexpr AddInErrorText NoGenerator{2, "Unknown error. Fail to create generator.",
                                            "Неизвестная ошибка. Не удалось создать генератор.", 716};
inline constexpr AddInErrorText NoRenderer{2, "Unknown error. Fail to create renderer.",
                                           "Неизвестная ошибка. Не удалось создать рендерер.", 724};
inline constexpr AddInErrorText EmptyImage{200, "Generation error. Fail to generate image.",
                                           "Ошибка генерации. Не удалось сформировать изображение.", 731};
// Same code as EmptyImage and a text that is only its opening words; the line, 735 against 731,
// separates them for certain.
inline constexpr AddInErrorText ErrorImage{200, "Generation error", "Ошибка генерации", 735};
inline constexpr int GenerationStdExceptionLine = 743;
inline constexpr int GenerationOtherExceptionLine = 747;

// MakeBarcode.
inline constexpr AddInErrorText MakeNoAllocator{2, "Critical error. No allocator.",
                                                "Критическая ошибка. Отсутствует аллокатор.", 762};
inline constexpr AddInErrorText MakeNoResultSlot{2, "Critical error. Parameters corrupted.",
                                                 "Критическая ошибка. Параметры повреждены.", 765};
// From here the group changes from code 2 to 100, used for missing input, unreadable XML and a
// missing Parameters tag.
inline constexpr AddInErrorText MakeNoInput{100, "No input data.", "Отсутствуют данные на входе.", 772};
inline constexpr AddInErrorText MakeBadXml{100, "Fail to read xml. Maybe bad format.",
                                           "Не удалось прочитать xml. Возможно нарушение формата.", 776};
inline constexpr AddInErrorText MakeNoParameters{100, "Tag MakeBarcode/Parameters not found.",
                                                 "Тэг MakeBarcode/Parameters не найден.", 780};
inline constexpr int MakeStdExceptionLine = 864;
inline constexpr int MakeOtherExceptionLine = 868;
inline constexpr AddInErrorText MakeNoMemory{2, "Fail to allocate memory for result",
                                             "Не удалось выделить память под результат", 890};

// SetLogging.
inline constexpr AddInErrorText LogNoAllocator{2, "Critical error. No allocator.",
                                               "Критическая ошибка. Отсутствует аллокатор.", 1074};
inline constexpr AddInErrorText LogNoResultSlot{2, "Critical error. Parameters corrupted.",
                                                "Критическая ошибка. Параметры повреждены.", 1077};
inline constexpr AddInErrorText LogNoInput{100, "No input data.", "Отсутствуют данные на входе.", 1081};
inline constexpr AddInErrorText LogBadXml{100, "Fail to read xml. Maybe bad format.",
                                          "Не удалось прочитать xml. Возможно нарушение формата.", 1085};
inline constexpr AddInErrorText LogNoParameters{100, "Tag SetLogging/Parameters not found.",
                                                "Тэг SetLogging/Parameters не найден.", 1089};
// Code 2, although the input errors just above use 100, so a caller that sorts by code finds it
// beside the allocator and result slot errors.
inline constexpr AddInErrorText LogNoPath{2, "Path to log file not specified", "Не указан путь к лог файлу", 1118};
inline constexpr int LogStdExceptionLine = 1271;
inline constexpr int LogOtherExceptionLine = 1275;
inline constexpr AddInErrorText LogNoEndpoint{2, "Failed to open log endpoint", "Не удалось открыть лог", 1281};

// Done.
inline constexpr int DoneStdExceptionLine = 312;
// Kept apart from the line above so that the reported line still tells a std exception from any
// other.
inline constexpr int DoneOtherExceptionLine = 316;

} // namespace addinerrors

#endif
