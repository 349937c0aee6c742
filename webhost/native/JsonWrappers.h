#pragma once
// Readers of call arguments: one element of a JSON array by index or one member of a JSON
// object by key. Null, an array without elements and an object without members count as
// missing.
#include <json/json.h>

#include <string>

namespace webhost {

class StringArg {
public:
    StringArg(const Json::Value& container, Json::ArrayIndex index);
    StringArg(const Json::Value& container, const std::string& key);
    bool isPresent() const { return m_present; }
    const std::u16string& get() const { return m_wide; }
    const std::string& getstd() const { return m_utf8; }

private:
    void take(const Json::Value& value);
    bool m_present = false;
    std::string m_utf8;
    std::u16string m_wide;
};

class VariantArg {
public:
    VariantArg(const Json::Value& container, Json::ArrayIndex index);
    VariantArg(const Json::Value& container, const std::string& key);
    bool isPresent() const { return m_present; }
    const Json::Value& get() const { return m_value; }

private:
    bool m_present = false;
    Json::Value m_value;
};

class ArrayArg {
public:
    ArrayArg(const Json::Value& container, Json::ArrayIndex index);
    // Present whenever the member exists.
    ArrayArg(const Json::Value& container, const std::string& key);
    bool isPresent() const { return m_present; }
    const Json::Value& get() const { return m_value; }

private:
    bool m_present = false;
    Json::Value m_value{Json::arrayValue};
};

} // namespace webhost

namespace webhost {

// The member of an object, or none (also when the value is not an object).
inline const Json::Value* findMember(const Json::Value& object, const char* key)
{
    if (!object.isObject())
        return nullptr;
    return object.find(key, key + std::char_traits<char>::length(key));
}

} // namespace webhost
