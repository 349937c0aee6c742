#pragma once
// Scriptable objects: what the page addresses by numeric id. The base turns incoming JSON
// messages into calls of the derived class's methods and their results into replies.
#include "Exceptions.h"
#include "ObjectHolder.h"

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace webhost {

// Messages longer than this go out as type-17 chunks.
constexpr uint32_t kWholeMessageLimit = 0xFFFF6;
// Escaped characters of one chunk before its envelope is deducted.
constexpr uint32_t kChunkBudget = 0xFD800;

// Modes of methodsProc.
enum MethodsMode { MethodsRegister = 0, MethodsQuery = 1, MethodsCall = 2 };
// Modes of propsProc.
enum PropsMode { PropsHas = 1, PropsGet = 2, PropsSet = 3 };

class ScriptableClassBase {
public:
    ScriptableClassBase();
    virtual ~ScriptableClassBase();
    ScriptableClassBase(const ScriptableClassBase&) = delete;
    ScriptableClassBase& operator=(const ScriptableClassBase&) = delete;

    virtual bool HasMethod(const std::string& name);
    virtual bool HasProperty(const std::string& name) = 0;
    virtual bool GetProperty(const std::string& name, Json::Value& value) = 0;
    virtual bool SetProperty(const std::string& name, const Json::Value& value) = 0;
    virtual Json::Value getAllProps(Json::Value& writable) = 0;
    virtual bool setAllProps(const Json::Value& value) = 0;
    virtual bool Construct(const Json::Value& args, Json::Value& result);
    virtual Json::Value toJson() = 0;
    virtual bool Invoke(const std::string& method, Json::Value& params, Json::Value& result) = 0;
    virtual void sendError(int32_t number, const std::string& text);
    virtual bool translateMsg(Json::Value& message) = 0;
    virtual bool methodsProc(int mode, const std::string& name, Json::Value& params, Json::Value& result);
    virtual bool propsProc(int mode, const std::string& name, Json::Value& value);
    // Writes one message text, as type-17 chunks when it is longer than kWholeMessageLimit;
    // answers the number of message bytes written.
    virtual uint32_t write_message(const std::string& text);
    // The length the text takes once escaped as a JSON string.
    virtual uint32_t calcLen(const std::string& text);
    // Drops trailing line feeds and carriage returns.
    virtual void stripMsg(std::string& text);

    uint32_t id() const { return m_id; }
    const std::string& className() const { return m_className; }
    uint32_t currentQueryId() const { return m_queryId; }
    const std::set<std::string>& methodNames() const { return m_methodNames; }
    // Add-in class names announced by the method call under way.
    std::vector<std::string>& classNames() { return m_classNames; }

protected:
    std::atomic<int32_t> m_operation{0};  // 0 none, 1 a method call, 2 a property found
    const uint32_t m_id;
    std::string m_methodName;
    std::string m_className;
    std::set<std::string> m_methodNames;
    std::atomic<uint32_t> m_queryId{0};
    std::atomic<int32_t> m_callbackCount{0};
    std::vector<std::string> m_classNames;
};

// The message handling every scriptable class shares; ScriptableClass<T> adds the method
// table of T.
class ScriptableClassCommon : public ScriptableClassBase {
public:
    bool HasProperty(const std::string& name) override;
    bool GetProperty(const std::string& name, Json::Value& value) override;
    bool SetProperty(const std::string& name, const Json::Value& value) override;
    Json::Value getAllProps(Json::Value& writable) override;
    bool setAllProps(const Json::Value& value) override;
    Json::Value toJson() override;
    bool Invoke(const std::string& method, Json::Value& params, Json::Value& result) override;
    bool translateMsg(Json::Value& message) override;
    // Types 3 and 9 copy the request given as data; 5 starts from the description given as
    // value; 15 is a callback to the page function name with the arguments in data.
    virtual void sendMsg(const std::string& name, const Json::Value& data, const Json::Value& value, int32_t type);

protected:
    std::map<std::string, Json::Value> m_properties;
};

template <class T>
class ScriptableClass : public ScriptableClassCommon {
protected:
    using Method = void (T::*)(Json::Value& params, Json::Value& result);
    using MethodTable = std::initializer_list<std::pair<const char*, Method>>;

    // The body of a class's methodsProc over its table of names and handlers.
    bool runMethods(int mode, const std::string& name, Json::Value& params, Json::Value& result,
                    const MethodTable& table)
    {
        switch (mode) {
        case MethodsRegister:
            for (const auto& entry : table)
                m_methodNames.insert(entry.first);
            return false;
        case MethodsQuery:
            return m_methodNames.count(name) != 0;
        case MethodsCall:
            for (const auto& entry : table) {
                if (m_methodNames.count(entry.first) && m_methodName == entry.first) {
                    (static_cast<T*>(this)->*entry.second)(params, result);
                    return true;
                }
            }
            return false;
        default:
            return false;
        }
    }
};

// Makes a scriptable object and registers it; the registry owns it from then on.
template <class T, class... Args>
std::shared_ptr<T> make_object(Args&&... args)
{
    auto object = std::make_shared<T>(std::forward<Args>(args)...);
    register_object(object);
    return object;
}

} // namespace webhost
