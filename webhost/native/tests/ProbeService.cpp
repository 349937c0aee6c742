/*
 * Answers script calls for the host tests: each method reads its arguments by position from the
 * JSON params and leaves its answer in result, or throws. methodsProc holds the table that ties
 * script names to member functions; the constructor runs it once in register mode, and later calls
 * go through the same table. announce and storm also send callbacks with sendMsg before they
 * return, so those messages precede the reply.
 */
#include "ProbeService.h"

#include "JsonWrappers.h"
#include "Utils.h"

#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace webhost {

namespace {

// Accepts a whole number from 0 to limit, both ends included, and throws invalid_args otherwise,
// so callers can size buffers with it. With limit 16, 16 passes, while -1, 17 and a missing
// argument throw.
uint32_t countArg(const Json::Value& params, Json::ArrayIndex index, uint32_t limit)
{
    VariantArg value(params, index);
    if (!value.isPresent() || !value.get().isIntegral())
        throw invalid_args();
    const Json::LargestInt n = value.get().asLargestInt();
    if (n < 0 || n > limit)
        throw invalid_args();
    return static_cast<uint32_t>(n);
}

} // namespace

ProbeService::ProbeService()
{
    Json::Value params, result;
    // During construction this virtual call resolves to this class's own methodsProc, so a table
    // overridden in a subclass would not be registered here.
    methodsProc(MethodsRegister, std::string(), params, result);
    m_className = "ProbeService";
}

// A new method needs an entry here, and the Describe test, which compares the full list of names,
// must change with it.
bool ProbeService::methodsProc(int mode, const std::string& name, Json::Value& params, Json::Value& result)
{
    return runMethods(mode, name, params, result,
                      {
                          {"announce", &ProbeService::announce},
                          {"binary", &ProbeService::binary},
                          {"byRef", &ProbeService::byRef},
                          {"echo", &ProbeService::echo},
                          {"fail", &ProbeService::fail},
                          {"failOther", &ProbeService::failOther},
                          {"repeat", &ProbeService::repeat},
                          {"roundTrip", &ProbeService::roundTrip},
                          {"spawn", &ProbeService::spawn},
                          {"storm", &ProbeService::storm},
                      });
}

void ProbeService::echo(Json::Value& params, Json::Value& result) { result = params; }

// [text, count]: the text repeated count times.
void ProbeService::repeat(Json::Value& params, Json::Value& result)
{
    StringArg text(params, 0);
    if (!text.isPresent())
        throw invalid_args();
    const uint32_t count = countArg(params, 1, 64u * 1024u * 1024u);
    std::string out;
    out.reserve(text.getstd().size() * count);
    for (uint32_t i = 0; i < count; ++i)
        out += text.getstd();
    result = out;
}

void ProbeService::fail(Json::Value& params, Json::Value&)
{
    StringArg text(params, 0);
    throw lib_exception(text.isPresent() ? text.getstd() : std::string());
}

// std::runtime_error is not a lib_exception, so this takes the other error path: the tests expect
// "Unknown error", not this text.
void ProbeService::failOther(Json::Value&, Json::Value&) { throw std::runtime_error("not a host failure"); }

// Each name is announced with a callback and listed in the answer's "classes_name".
void ProbeService::announce(Json::Value& params, Json::Value& result)
{
    for (Json::ArrayIndex i = 0; i < params.size(); ++i) {
        StringArg name(params, i);
        if (!name.isPresent())
            continue;
        m_classNames.push_back(name.getstd());
        Json::Value args(Json::arrayValue);
        args.append(name.getstd());
        sendMsg("registerClassName", args, Json::Value(), 15);
    }
    result = true;
}

// Every argument goes to a platform value and back.
void ProbeService::roundTrip(Json::Value& params, Json::Value& result)
{
    std::vector<tVariant> values(params.size());
    for (tVariant& value : values)
        std::memset(&value, 0, sizeof(value));
    struct Release {
        std::vector<tVariant>& values;
        // Runs on a throw too, as when an integer exceeds 32 bits. The slots were zeroed first, so
        // those the conversion did not reach hold defined contents.
        ~Release()
        {
            for (tVariant& value : values)
                clearVariant(value);
        }
    } release{values};
    jsArrayTotVariantArray(params, values);
    tVariantArrayTojsArray(values, result);
}

// [n]: n bytes counting up from 0, as the platform's binary value.
void ProbeService::binary(Json::Value& params, Json::Value& result)
{
    const uint32_t count = countArg(params, 0, 16u * 1024u * 1024u);
    std::vector<uint8_t> bytes(count);
    for (uint32_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    tVariant value;
    std::memset(&value, 0, sizeof(value));
    value.type = TV_BLOB;
    // The value only borrows the vector's storage, so it is not passed to clearVariant, and bytes
    // must outlive the conversion.
    value.value.blob.ptr = reinterpret_cast<char*>(bytes.data());
    value.value.blob.len = count;
    VariantToNPVariant(value, result);
}

// Changes its first parameter, as an add-in does with a parameter passed by reference.
void ProbeService::byRef(Json::Value& params, Json::Value& result)
{
    if (params.size() > 0)
        params[0] = "changed";
    result = Json::Value();
}

// [threads, callbacks per thread, payload length]: callbacks written from several threads at once.
void ProbeService::storm(Json::Value& params, Json::Value& result)
{
    const uint32_t threads = countArg(params, 0, 16);
    const uint32_t each = countArg(params, 1, 1000);
    const uint32_t size = countArg(params, 2, 4u * 1024u * 1024u);
    std::vector<std::thread> workers;
    for (uint32_t t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it; thread 0 fills its payload
        // with 'a', thread 1 with 'b'.
        workers.emplace_back([this, t, each, size]() {
            const std::string payload(size, static_cast<char>('a' + t % 26));
            for (uint32_t i = 0; i < each; ++i) {
                Json::Value args(Json::arrayValue);
                args.append(t);
                args.append(i);
                args.append(payload);
                sendMsg("storm", args, Json::Value(), 15);
            }
        });
    }
    // The workers use this object, and destroying a std::thread that was not joined ends the
    // program.
    for (std::thread& worker : workers)
        worker.join();
    result = threads * each;
}

// The returned pointer is a temporary; the registry's own reference keeps the new object alive
// until it is removed.
void ProbeService::spawn(Json::Value&, Json::Value& result) { result = make_object<ProbeService>()->toJson(); }

} // namespace webhost
