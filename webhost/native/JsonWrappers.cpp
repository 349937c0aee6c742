/*
 * Picks one argument out of a JSON container and checks its type. Two lookups return a pointer
 * into the container, or null for a missing value, and the constructors copy what they find, so a
 * reader does not depend on the container afterwards. A missing argument only leaves isPresent
 * false, while a present one of the wrong type throws invalid_args from the text and array
 * readers.
 */
#include "JsonWrappers.h"

#include "Exceptions.h"
#include "Utils.h"

namespace webhost {

namespace {

const Json::Value* element(const Json::Value& container, Json::ArrayIndex index)
{
    if (!container.isArray() || index >= container.size())
        return nullptr;
    const Json::Value& value = container[index];
    // empty() is true for null, [] and {}, but not for an empty string, 0 or false, which
    // therefore count as present.
    return value.empty() ? nullptr : &value;
}

const Json::Value* member(const Json::Value& container, const char* key, bool emptyCounts)
{
    if (!container.isObject())
        return nullptr;
    const Json::Value* value = container.find(key, key + std::char_traits<char>::length(key));
    if (!value || (emptyCounts && value->empty()))
        return nullptr;
    return value;
}

} // namespace

StringArg::StringArg(const Json::Value& container, Json::ArrayIndex index)
{
    if (const Json::Value* value = element(container, index))
        take(*value);
}

StringArg::StringArg(const Json::Value& container, const std::string& key)
{
    if (const Json::Value* value = member(container, key.c_str(), true))
        take(*value);
}

void StringArg::take(const Json::Value& value)
{
    if (!value.isString())
        throw invalid_args();
    m_present = true;
    m_utf8 = value.asString();
    m_wide = UTF8ToWide(m_utf8);
}

VariantArg::VariantArg(const Json::Value& container, Json::ArrayIndex index)
{
    if (const Json::Value* value = element(container, index)) {
        m_present = true;
        m_value = *value;
    }
}

VariantArg::VariantArg(const Json::Value& container, const std::string& key)
{
    if (const Json::Value* value = member(container, key.c_str(), true)) {
        m_present = true;
        m_value = *value;
    }
}

ArrayArg::ArrayArg(const Json::Value& container, Json::ArrayIndex index)
{
    if (const Json::Value* value = element(container, index)) {
        if (!value->isArray())
            throw invalid_args();
        m_present = true;
        m_value = *value;
    }
}

ArrayArg::ArrayArg(const Json::Value& container, const std::string& key)
{
    // Here [] counts as present, unlike in the lookup by index; a null member is found too and
    // fails the array check.
    if (const Json::Value* value = member(container, key.c_str(), false)) {
        if (!value->isArray())
            throw invalid_args();
        m_present = true;
        m_value = *value;
    }
}

} // namespace webhost
