/*
 * Ties one adapter to a page object and carries traffic both ways. initialize picks the adapter
 * for the kind, connects it and copies its methods and properties into tables, which toJson adds
 * to the object's description. Page calls then go by name through methodsProc to the adapter,
 * while the adapter's callbacks become page messages or message boxes. A site can exist without an
 * adapter, so the page-facing methods test m_adapter first. Callbacks run inside add-in code, so
 * text conversion and sending catch standard exceptions.
 */
#include "AddInSite.h"

#include "AdapterNative.h"
#include "BuildConstants.h"
#include "ComSupport.h"
#include "JsonWrappers.h"
#include "MsgWriter.h"
#include "Platform.h"
#include "hosts_chrome.h"

#include <clocale>
#include <cstdlib>

namespace webhost {

namespace {

constexpr uint32_t kMaxMembers = 1999;

// Callbacks come from inside the add-in: a text that does not convert must not throw there.
std::string pageText(const std::u16string& text)
{
    try {
        return wideToUTF8(text.data(), text.size());
    } catch (const std::exception&) {
        std::string out;
        for (char16_t unit : text)
            out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
        return out;
    }
}

// Text that does not convert gives an empty string, which the caller cannot tell from empty input.
std::u16string fromPage(const std::string& text)
{
    try {
        return UTF8ToWide(text);
    } catch (const std::exception&) {
        return std::u16string();
    }
}

Json::Value namesArray(const std::vector<std::u16string>& names)
{
    Json::Value out(Json::arrayValue);
    for (const std::u16string& name : names)
        out.append(pageText(name));
    return out;
}

} // namespace

AddInSite::AddInSite()
{
    Json::Value params, result;
    methodsProc(MethodsRegister, std::string(), params, result);
    m_className = "AddInSite";
}

// The order matters: destroy ends the adapter first, then the COM reference on it is dropped. A
// native adapter has no such reference and skips the second step.
AddInSite::~AddInSite()
{
    if (m_adapter)
        m_adapter->destroy();
    m_adapter = nullptr;
    if (m_comReference && m_releaseComReference)
        m_releaseComReference(m_comReference);
    m_comReference = nullptr;
}

bool AddInSite::methodsProc(int mode, const std::string& name, Json::Value& params, Json::Value& result)
{
    return runMethods(mode, name, params, result,
                      {
                          {"callExt", &AddInSite::callExt},
                          {"done", &AddInSite::done},
                          {"getPropertyValue", &AddInSite::getPropertyValue},
                          {"setPropertyValue", &AddInSite::setPropertyValue},
                      });
}

bool AddInSite::isConnected() const { return m_adapter && m_adapter->isComponentLoaded(); }

void AddInSite::fillLocale()
{
    // A locale given through setLocale wins; the environment is asked only when there is none.
    if (!m_locale.empty())
        return;
    const char* lang = std::getenv("LANG");
    // A null second argument makes setlocale report the current locale without changing it.
    const char* current = lang ? lang : std::setlocale(LC_ALL, nullptr);
    m_locale = fromPage(current ? current : "");
}

// An early return leaves the site in place with empty tables and m_autoFill false. An unknown kind
// throws instead, as does COM when comSupport() gives null.
void AddInSite::initialize(const std::u16string& className, bool fetchInfo, int32_t kind, const std::u16string& library)
{
    const ComSupport* com = comSupport();
    if (kind == AddInComponentNative) {
        m_adapter = new AdapterNative();
    } else if (kind == AddInComponentCOM && com) {
        if (!com->createAdapter)
            return;  // no COM in this program: the site stays without an adapter
        m_adapter = com->createAdapter(&m_comReference);
        m_releaseComReference = com->releaseAdapter;
    } else {
        throw invalid_args();
    }
    m_adapter->initialize(this);
    // A 2024 host has locale and language in place before the object is made; otherwise the locale
    // follows the connection. COM gets an empty library path in both cases.
    if (isGen2024()) {
        fillLocale();
        m_adapter->setLocale(m_locale);
        m_adapter->setUserLanguage(m_userLanguage);
        m_adapter->connect(className, kind == AddInComponentCOM ? std::u16string() : library);
        if (!m_adapter->isComponentLoaded())
            return;
    } else {
        m_adapter->connect(className, kind == AddInComponentCOM ? std::u16string() : library);
        if (!m_adapter->isComponentLoaded())
            return;
        fillLocale();
        m_adapter->setLocale(m_locale);
    }
    // The service asks for this once per class, on the first site, and keeps the value in its own
    // table for later ones.
    if (fetchInfo)
        m_info = static_cast<int32_t>(m_adapter->getInfo());
    m_adapter->registerExtensionAs(m_extensionName);

    m_nMethods = static_cast<uint32_t>(m_adapter->GetNMethods());
    m_nProps = static_cast<uint32_t>(m_adapter->GetNProps());
    // The counts are checked together and singly. 1000 methods and 999 properties pass, 1000 of
    // each do not. A count of -1 becomes 4294967295, and with one property the sum wraps to 0, so
    // only the single check stops it.
    if (static_cast<uint32_t>(m_nMethods + m_nProps) > kMaxMembers || m_nMethods > kMaxMembers ||
        m_nProps > kMaxMembers)
        return;
    for (uint32_t i = 0; i < m_nMethods; ++i) {
        MethodInfo method;
        method.names.resize(2);
        m_adapter->GetMethodName(i, 0, method.names[0]);
        m_adapter->GetMethodName(i, 1, method.names[1]);
        // A member needs both names. Skipped ones are left out of the table, so a position in
        // m_methods can be lower than the add-in's own number i, which the queries here must use.
        if (method.names[0].empty() || method.names[1].empty())
            continue;
        method.hasRetVal = m_adapter->HasRetVal(i);
        const long n = m_adapter->GetNParams(i);
        method.nParams = static_cast<int32_t>(n);
        // Only whether a default exists is kept, not its value. A zero or negative n leaves params
        // empty.
        for (long j = 0; j < n; ++j) {
            Json::Value discarded;
            method.params.push_back({static_cast<int32_t>(j), m_adapter->GetParamDefValue(i, j, discarded)});
        }
        m_methods.push_back(std::move(method));
        ++m_nMethodsActual;
    }
    for (uint32_t i = 0; i < m_nProps; ++i) {
        PropInfo prop;
        prop.names.resize(2);
        m_adapter->GetPropName(i, 0, prop.names[0]);
        m_adapter->GetPropName(i, 1, prop.names[1]);
        if (prop.names[0].empty() || prop.names[1].empty())
            continue;
        prop.readable = m_adapter->IsPropReadable(i);
        prop.writable = m_adapter->IsPropWritable(i);
        m_props.push_back(std::move(prop));
        ++m_nPropsActual;
    }
    // Reached only after both loops finish, so false means that the tables were not filled.
    m_autoFill = true;
}

Json::Value AddInSite::toJson()
{
    Json::Value description = ScriptableClass<AddInSite>::toJson();
    Json::Value info(Json::objectValue);
    info["AutoFill"] = m_autoFill;
    // nMethods is the add-in's own count, nMethodsActual the number of entries listed; with 5
    // reported and one lacking a name they are 5 and 4.
    info["nMethods"] = Json::UInt(m_nMethods);
    info["nMethodsActual"] = Json::UInt(m_nMethodsActual);
    Json::Value methods(Json::arrayValue);
    for (const MethodInfo& method : m_methods) {
        Json::Value entry(Json::objectValue);
        entry["methodName"] = namesArray(method.names);
        entry["hasRetVal"] = method.hasRetVal;
        entry["nParams"] = method.nParams;
        Json::Value params(Json::arrayValue);
        for (const ParamInfo& param : method.params) {
            Json::Value p(Json::objectValue);
            p["num"] = param.num;
            p["hasDefVal"] = param.hasDefVal;
            params.append(p);
        }
        entry["params"] = params;
        methods.append(entry);
    }
    info["methods"] = methods;
    info["nProps"] = Json::UInt(m_nProps);
    info["nPropsActual"] = Json::UInt(m_nPropsActual);
    Json::Value props(Json::arrayValue);
    for (const PropInfo& prop : m_props) {
        Json::Value entry(Json::objectValue);
        entry["propName"] = namesArray(prop.names);
        entry["redable"] = prop.readable;
        entry["writable"] = prop.writable;
        props.append(entry);
    }
    info["properties"] = props;
    description["AddnInfo"] = info;
    return description;
}

void AddInSite::getPropertyValue(Json::Value& params, Json::Value& result)
{
    StringArg name(params, 0);
    if (!name.isPresent())
        throw invalid_args();
    if (!m_adapter)
        throw lib_exception("Property not found");
    m_adapter->getPropVal(name.get(), result);
}

void AddInSite::setPropertyValue(Json::Value& params, Json::Value&)
{
    StringArg name(params, 0);
    VariantArg value(params, 1);
    if (!name.isPresent() || !value.isPresent())
        throw invalid_args();
    if (!m_adapter)
        throw lib_exception("Property not found");
    m_adapter->setPropVal(name.get(), value.get());
}

void AddInSite::callExt(Json::Value& params, Json::Value& result)
{
    StringArg name(params, 0);
    if (!name.isPresent())
        throw invalid_args();
    if (!m_adapter)
        throw lib_exception("Method not found");
    // The adapter gets the arguments without the name: ["Add", 2, 3] becomes [2, 3].
    Json::Value args(Json::arrayValue);
    for (Json::ArrayIndex i = 1; i < params.size(); ++i)
        args.append(params[i]);
    m_adapter->call(name.get(), args, result);
    // The call may have changed args, so params is rebuilt from the name and the current values:
    // [2, 5] gives ["Add", 2, 5]. If call throws, params stays as it came.
    Json::Value back(Json::arrayValue);
    back.append(params[0]);
    for (const Json::Value& arg : args)
        back.append(arg);
    params = back;
}

void AddInSite::done(Json::Value&, Json::Value&)
{
    // Only disconnects: the adapter object stays until the destructor calls destroy.
    if (m_adapter)
        m_adapter->disconnect();
}

// A message that cannot be sent is dropped, and logged if a writer exists, since an exception must
// not travel up through the add-in's frames.
void AddInSite::callback(const char* method, const Json::Value& params)
{
    try {
        sendMsg(method, params, Json::Value(), 15);
    } catch (const std::exception& e) {
        if (const auto writer = MsgWriter::get())
            writer->log(std::string("Callback dropped: ") + e.what());
    }
}

// True does not mean delivered, because callback hides a failed send. The other message callbacks
// that return bool answer the same way.
bool AddInSite::AddError(unsigned short code, const std::u16string& source, const std::u16string& description,
                         long scode)
{
    Json::Value params(Json::arrayValue);
    params.append(Json::Int(code));
    params.append(pageText(source));
    params.append(pageText(description));
    params.append(Json::Int64(scode));
    callback("addError", params);
    return true;
}

// value is set to null and stays so: callback takes its parameters as const and brings no answer
// back.
bool AddInSite::Read(const std::u16string& name, Json::Value& value)
{
    value = Json::Value();
    Json::Value params(Json::arrayValue);
    params.append(pageText(name));
    params.append(value);
    callback("readValue", params);
    return true;
}

bool AddInSite::Write(const std::u16string& name, const Json::Value& value)
{
    Json::Value params(Json::arrayValue);
    params.append(pageText(name));
    params.append(value);
    callback("writeValue", params);
    return true;
}

bool AddInSite::RegisterProfileAs(const std::u16string& name)
{
    Json::Value params(Json::arrayValue);
    params.append(pageText(name));
    callback("registerProfileAs", params);
    return true;
}

bool AddInSite::ExternalEvent(const std::u16string& source, const std::u16string& message, const std::u16string& data)
{
    Json::Value params(Json::arrayValue);
    params.append(pageText(source));
    params.append(pageText(message));
    params.append(pageText(data));
    callback("externalEvent", params);
    return true;
}

bool AddInSite::SetStatusLine(const std::u16string& text)
{
    Json::Value params(Json::arrayValue);
    params.append(pageText(text));
    callback("setStatusLine", params);
    return true;
}

void AddInSite::ResetStatusLine() { callback("resetStatusLine", Json::Value(Json::arrayValue)); }

bool AddInSite::SetEventBufferDepth(long depth)
{
    m_eventBufferDepth = depth;
    return true;
}

// The answer goes into value as a boolean, while the return value does not depend on it.
bool AddInSite::confirmCB(const std::u16string& text, Json::Value& value)
{
    value = messages(text, MsgConfirm);
    return true;
}

bool AddInSite::alertCB(const std::u16string& text)
{
    messages(text, MsgAlert);
    return true;
}

// Uses the platform's box instead of a page message, so the answer is there on return.
bool AddInSite::messages(const std::u16string& text, Msgs kind)
{
    return platform::messageBox(pageText(text),
                                kind == MsgConfirm ? platform::MessageConfirm : platform::MessageAlert);
}

void AddInSite::getVersionCB(std::u16string& out) { out = fromPage(g_version); }

void AddInSite::getUserAgentCB(std::u16string& out) { out = fromPage(g_userAgent); }

} // namespace webhost
