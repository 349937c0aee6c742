// The host's read loop over a byte stream of frames: framing, parsing, dispatch, replies.
// The first byte picks the generation (2021 or 2024 hosts); the rest is the stream. The
// stream is also read as one message text by the scanner of frames too long to keep, whole
// and in pieces whose lengths come from the text, which must find the same members.
#include "BuildConstants.h"
#include "JsonWrappers.h"
#include "MsgWriter.h"
#include "ObjectHolder.h"
#include "ScriptableClass.h"
#include "Utils.h"
#include "hosts_chrome.h"
#include "nmhost_fuzz_output.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace webhost;

namespace {

// A service whose methods reach the argument readers, the value conversion, errors and callbacks.
class FuzzService : public ScriptableClass<FuzzService> {
public:
    FuzzService()
    {
        Json::Value params, result;
        methodsProc(MethodsRegister, std::string(), params, result);
        m_className = "FuzzService";
    }
    bool methodsProc(int mode, const std::string& name, Json::Value& params, Json::Value& result) override
    {
        return runMethods(mode, name, params, result,
                          {{"echo", &FuzzService::echo}, {"convert", &FuzzService::convert},
                           {"fail", &FuzzService::fail}, {"announce", &FuzzService::announce}});
    }

private:
    void echo(Json::Value& params, Json::Value& result) { result = params; }
    void convert(Json::Value& params, Json::Value& result)
    {
        std::vector<tVariant> values(params.size());
        for (tVariant& v : values)
            std::memset(&v, 0, sizeof(v));
        try {
            jsArrayTotVariantArray(params, values);
        } catch (...) {
            for (tVariant& v : values)
                clearVariant(v);
            throw;
        }
        tVariantArrayTojsArray(values, result);
        for (tVariant& v : values)
            clearVariant(v);
    }
    void fail(Json::Value& params, Json::Value&)
    {
        StringArg text(params, 0);
        throw lib_exception(text.isPresent() ? text.getstd() : std::string());
    }
    void announce(Json::Value& params, Json::Value& result)
    {
        for (Json::ArrayIndex i = 0; i < params.size() && i < 4; ++i) {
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
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzMessagesToNowhere();
    if (size == 0)
        return 0;
    BuildConstants constants = buildConstants();
    constants.generation = (data[0] & 1) ? HostGeneration::Gen2021 : HostGeneration::Gen2024;
    setBuildConstants(constants);
    {
        HostLoop loop([]() { return make_object<FuzzService>(); });
        MemorySource input(data + 1, size - 1);
        loop.run(input);
    }
    {
        const char* text = reinterpret_cast<const char*>(data + 1);
        TopLevelNumbers whole, pieces;
        whole.feed(text, size - 1);
        for (size_t at = 0, step = 1; at < size - 1; at += step, step = 1 + (data[at % size] & 7))
            pieces.feed(text + at, std::min(step, size - 1 - at));
        if (whole.type() != pieces.type() || whole.queryId() != pieces.queryId() ||
            whole.targetId() != pieces.targetId())
            __builtin_trap();
    }
    ObjectHolder::get().clear();
    return 0;
}
