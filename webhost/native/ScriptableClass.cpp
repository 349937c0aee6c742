/*
 * Answers the page's messages to a scriptable object and sends its replies. translateMsg notes the
 * query id, picks an action by message type and reaches the object through the virtual methodsProc
 * and propsProc; sendMsg builds the reply and write_message sends it, splitting long text into
 * chunks. m_queryId and m_operation carry state between these steps, so they are set before the
 * work that may report an error. Failures of a called method become error replies inside Invoke,
 * while failed argument checks throw on to the caller of translateMsg.
 */
#include "ScriptableClass.h"

#include "JsonWrappers.h"
#include "MsgWriter.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace webhost {

namespace {
// Every scriptable object ever made takes the next id, so ids are never reused.
std::atomic<uint32_t> cls_count{0};
} // namespace

// The atomic increment gives objects built on different threads distinct ids, starting at 0.
ScriptableClassBase::ScriptableClassBase() : m_id(cls_count++) {}

ScriptableClassBase::~ScriptableClassBase() = default;

bool ScriptableClassBase::HasMethod(const std::string& name)
{
    Json::Value params, result;
    return methodsProc(MethodsQuery, name, params, result);
}

bool ScriptableClassBase::Construct(const Json::Value&, Json::Value&) { return false; }

bool ScriptableClassBase::methodsProc(int, const std::string&, Json::Value&, Json::Value&) { return false; }

bool ScriptableClassBase::propsProc(int, const std::string&, Json::Value&) { return false; }

void ScriptableClassBase::sendError(int32_t number, const std::string& text)
{
    Json::Value message(Json::objectValue);
    message["type"] = 11;
    message["cls_id"] = Json::UInt(m_id);
    // A noted operation wins over the number passed in: with m_operation 1, a failed call reports
    // 1 and not the object id that Invoke passes. It is cleared once the error is sent.
    const int32_t operation = m_operation;
    message["error_num"] = operation != 0 ? operation : number;
    message["error_descr"] = text;
    message["query_id"] = Json::UInt(m_queryId);
    std::string out = messageText(message);
    stripMsg(out);
    write_message(out);
    m_operation = 0;
}

void ScriptableClassBase::stripMsg(std::string& text)
{
    // The compact writer ends its text with a line feed that is no part of the message; line
    // breaks inside strings are escaped and stay.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
}

uint32_t ScriptableClassBase::calcLen(const std::string& text)
{
    // Measures the text as it would stand inside a JSON string: the envelope's own length cancels
    // out, and a"b, 3 bytes long, measures 4.
    Json::Value probe(Json::objectValue);
    probe["chunk"] = "";
    const size_t bare = messageText(probe).size();
    probe["chunk"] = text;
    return static_cast<uint32_t>(messageText(probe).size() - bare);
}

uint32_t ScriptableClassBase::write_message(const std::string& text)
{
    const std::shared_ptr<MsgWriter> writer = MsgWriter::get();
    if (!writer)
        return 0;
    // A chunk sequence is written whole before any other thread's frame.
    auto guard = writer->lock();
    const size_t length = text.size();
    // Chunks come back through this function too, and one within the limit is written as it
    // stands.
    if (length <= kWholeMessageLimit) {
        writer->write(text);
        return static_cast<uint32_t>(length);
    }

    const double escaped = calcLen(text);
    // The raw bytes whose escaped form fills the budget: text that doubles when escaped gets half
    // of kChunkBudget.
    const double perChunk = (static_cast<double>(length) / escaped) * kChunkBudget;
    uint64_t count = static_cast<uint64_t>(std::ceil(escaped / perChunk));

    // An envelope with an empty chunk is measured first, because its own bytes come out of each
    // chunk's share.
    Json::Value envelope(Json::objectValue);
    envelope["type"] = 17;
    envelope["chunk"] = "";
    envelope["count"] = Json::UInt64(count);
    envelope["num"] = Json::UInt64(0);
    envelope["query_id"] = Json::UInt(m_queryId);
    const double envelopeLength = static_cast<double>(messageText(envelope).size());
    // The escaping rate never exceeds 6, so this stays far above the envelope; the floor
    // only guards the arithmetic.
    const size_t slice = perChunk > envelopeLength + 1 ? static_cast<size_t>(perChunk - envelopeLength) : 1;
    // Taking the envelope out of the slice can leave count too small, and the tail would be lost.
    // For example, 1000 bytes at a slice of 300 need (1000 + 299) / 300 = 4 chunks.
    if (count * slice < length)
        count = (length + slice - 1) / slice;
    envelope["count"] = Json::UInt64(count);

    uint32_t written = 0;
    size_t offset = 0;
    for (uint64_t num = 1; num <= count; ++num) {
        // If count is higher than the bytes need, the remaining chunks go out empty, so the
        // announced count is still reached.
        envelope["chunk"] = offset < length ? text.substr(offset, slice) : std::string();
        envelope["num"] = Json::UInt64(num);
        std::string chunk = messageText(envelope);
        stripMsg(chunk);
        // The sum counts whole envelopes, not just the text they carry.
        written += write_message(chunk);
        offset += slice;
    }
    return written;
}

bool ScriptableClassCommon::HasProperty(const std::string& name)
{
    Json::Value value;
    return propsProc(PropsHas, name, value);
}

bool ScriptableClassCommon::GetProperty(const std::string& name, Json::Value& value)
{
    return propsProc(PropsGet, name, value);
}

bool ScriptableClassCommon::SetProperty(const std::string& name, const Json::Value& value)
{
    // propsProc takes a value it may change, so it gets a copy of the caller's.
    Json::Value copy = value;
    return propsProc(PropsSet, name, copy);
}

Json::Value ScriptableClassCommon::getAllProps(Json::Value&)
{
    Json::Value all(Json::objectValue);
    for (const auto& entry : m_properties) {
        Json::Value value;
        try {
            GetProperty(entry.first, value);
        } catch (...) {
            // One failing getter yields null, dropping anything half written, and the other
            // properties are still read.
            value = Json::Value();
        }
        all[entry.first] = value;
    }
    return all;
}

bool ScriptableClassCommon::setAllProps(const Json::Value& value)
{
    if (!value.isArray())
        return false;
    for (const Json::Value& element : value) {
        if (!element.isObject() || element.empty())
            continue;
        // Each element stands for one property, as in [{"a":1},{"b":2}]; further members of an
        // element are ignored, and so are names the object does not have.
        const std::string name = element.getMemberNames().front();
        if (HasProperty(name))
            SetProperty(name, element[name]);
    }
    return true;
}

Json::Value ScriptableClassCommon::toJson()
{
    Json::Value description(Json::objectValue);
    description["cls_id"] = Json::UInt(m_id);
    description["cls_name"] = m_className;
    Json::Value methods(Json::arrayValue);
    for (const std::string& name : m_methodNames)
        methods.append(name);
    description["methods"] = methods;
    Json::Value writable(Json::arrayValue);
    // Runs the getter of each registered property, so describing the object has the cost and side
    // effects of reading them all.
    description["properties"] = getAllProps(writable);
    description["writable_properties"] = Json::Value(Json::arrayValue);
    return description;
}

bool ScriptableClassCommon::Invoke(const std::string& method, Json::Value& params, Json::Value& result)
{
    m_methodName = method;
    // Names left from an earlier call would otherwise put this answer into the form with
    // classes_name.
    m_classNames.clear();
    std::string error;
    bool answer = false;
    try {
        answer = methodsProc(MethodsCall, method, params, result);
    } catch (const lib_exception& e) {
        // what() of a plain lib_exception is never empty, so the test below cannot mistake such a
        // failure for success.
        error = e.what();
    } catch (const std::exception& e) {
        error = isOutOfMemory(e) ? "Out of memory" : "Unknown error";
    } catch (...) {
        error = "Unknown error";
    }
    if (!error.empty()) {
        sendError(static_cast<int32_t>(m_id), error);
        // The error reply is already out; false keeps translateMsg from sending a normal one as
        // well.
        return false;
    }
    return answer;
}

bool ScriptableClassCommon::translateMsg(Json::Value& message)
{
    // A missing type reads as 0 and ends in the default branch.
    const int32_t type = message["type"].asInt();
    const Json::Value* queryId = findMember(message, "query_id");
    // Stored before the switch because error replies and chunk envelopes use it; a message without
    // a numeric id leaves the previous one in place.
    if (queryId && queryId->isNumeric())
        m_queryId = queryId->asUInt();

    switch (type) {
    case 2: {
        // Property values sent along with a call are applied first, so the method already sees
        // them.
        const Json::Value* properties = findMember(message, "properties");
        if (properties && properties->isArray())
            setAllProps(*properties);
        StringArg method(message, "method");
        ArrayArg paramsArg(message, "params");
        m_operation = 1;
        // An empty params array passes, since ArrayArg by key counts it as present.
        if (!method.isPresent() || method.getstd().empty() || !paramsArg.isPresent())
            throw invalid_args();
        Json::Value params = paramsArg.get();
        Json::Value result;
        if (!Invoke(method.getstd(), params, result))
            return false;
        // The call may have changed its parameters; sendMsg takes them from the message, so the
        // page gets the new values.
        message["params"] = params;
        Json::Value answer = result;
        // With class names the result is wrapped: 5 becomes {"retVal":5,"classes_name":[...]}, and
        // that object is the reply's retVal.
        if (!m_classNames.empty()) {
            answer = Json::Value(Json::objectValue);
            answer["retVal"] = result;
            Json::Value names(Json::arrayValue);
            for (const std::string& name : m_classNames)
                names.append(name);
            answer["classes_name"] = names;
        }
        sendMsg(method.getstd(), message, answer, 3);
        return true;
    }
    case 4: {
        Json::Value description = toJson();
        // This reply is built from the description and not from the request, so the query id has
        // to be carried over here.
        if (queryId && !queryId->empty())
            description["query_id"] = *queryId;
        sendMsg("", message, description, 5);
        return true;
    }
    case 6: {
        StringArg property(message, "property");
        VariantArg value(message, "value");
        if (!property.isPresent() || property.getstd().empty())
            throw invalid_args();
        if (HasProperty(property.getstd())) {
            m_operation = 2;
            // Null, [] and {} count as missing, so this message cannot set a property to one of
            // them. A successful change sends no reply.
            if (!value.isPresent())
                throw invalid_args();
            SetProperty(property.getstd(), value.get());
        }
        return true;
    }
    case 8: {
        StringArg property(message, "property");
        if (!property.isPresent() || property.getstd().empty())
            throw invalid_args();
        if (HasProperty(property.getstd())) {
            m_operation = 2;
            Json::Value value;
            if (GetProperty(property.getstd(), value))
                sendMsg(property.getstd(), message, value, 9);
        }
        return true;
    }
    default:
        return false;
    }
}

void ScriptableClassCommon::sendMsg(const std::string& name, const Json::Value& data, const Json::Value& value,
                                    int32_t type)
{
    Json::Value message(Json::objectValue);
    switch (type) {
    case 3: {
        // Starting from the request returns its other members, query_id among them; the fields set
        // below overwrite their namesakes.
        if (data.isObject())
            message = data;
        message["type"] = 3;
        message["cls_id"] = Json::UInt(m_id);
        message["method"] = name;
        message["params"] = data.isMember("params") ? data["params"] : Json::Value(Json::arrayValue);
        message["retVal"] = value;
        Json::Value writable(Json::arrayValue);
        // Read after the call, so the page receives the values the method left behind.
        message["properties"] = getAllProps(writable);
        message["writable_properties"] = Json::Value(Json::arrayValue);
        break;
    }
    case 5:
        if (value.isObject())
            message = value;
        message["type"] = 5;
        break;
    case 9:
        if (data.isObject())
            message = data;
        message["type"] = 9;
        message["cls_id"] = Json::UInt(m_id);
        message["value"] = value;
        break;
    case 15: {
        message["type"] = 15;
        message["cls_id"] = Json::UInt(m_id);
        // Gives each callback its own id above the current query: with m_queryId 7 and the counter
        // at 0, the first gets 8 and the next 9.
        const uint32_t count = static_cast<uint32_t>(m_callbackCount.fetch_add(1));
        message["query_id"] = Json::UInt(m_queryId + count + 1u);
        message["method"] = name;
        message["params"] = data;
        break;
    }
    default:
        return;
    }
    std::string out = messageText(message);
    stripMsg(out);
    write_message(out);
}

} // namespace webhost
