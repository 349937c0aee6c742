#pragma once
// Values between the page's JSON and COM variants, for the COM adapter.
#include "Utils.h"

#include <ole2.h>

#include <exception>

namespace webhost {

// A COM failure that is not the add-in's answer (a string that could not be allocated);
// the page receives "Unknown error".
class com_error : public std::exception {
public:
    explicit com_error(HRESULT hr) : m_hr(hr) {}
    HRESULT hr() const { return m_hr; }
    const char* what() const noexcept override { return "COM error"; }

private:
    HRESULT m_hr;
};

// A string that does not convert throws conversion_error; an integer beyond 32 bits the
// JSON library's exception; a failed string allocation com_error(E_OUTOFMEMORY).
bool JsonToVariant(const Json::Value& value, VARIANT& out);
bool VariantToJson(const VARIANT& value, Json::Value& out);
// Element i of the array into element i of the safe array's first dimension, for every i
// below both lengths; the safe array keeps its bounds.
void JsonArrayToSafeArray(const Json::Value& array, SAFEARRAY* target);
// Each element of the first dimension; one that does not convert becomes null.
void SafeArrayToJsonArray(SAFEARRAY* source, Json::Value& array);

// A new COM string of the text; throws com_error(E_OUTOFMEMORY). Empty text gives null.
BSTR newBstr(const std::u16string& text);
std::u16string bstrText(BSTR text);

// A variant that is cleared when it ends.
struct ComVariant {
    ComVariant() { VariantInit(&value); }
    ~ComVariant() { VariantClear(&value); }
    ComVariant(const ComVariant&) = delete;
    ComVariant& operator=(const ComVariant&) = delete;
    VARIANT value;
};

} // namespace webhost
