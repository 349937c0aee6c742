// The page's messages to the add-in service and to a site connected to the test add-in:
// argument reading, class keys, property and method calls and their write-back.
// Byte 0 picks the generation (bit 0: 2021); then one message per line, a line that starts
// with "s" going to the site and any other to the service.
#include "AddInServiceEx.h"
#include "AddInSite.h"
#include "BuildConstants.h"
#include "JsonWrappers.h"
#include "MsgWriter.h"
#include "ObjectHolder.h"
#include "Platform.h"

#include <json/json.h>

#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <string>

using namespace webhost;

namespace {

// The service looks for its library beside the program; climb to the root from there.
std::string componentFromProgramFolder(const std::string& library)
{
    std::string up;
    const std::string folder = platform::programFolder();
    for (char c : folder)
        if (c == '/')
            up += "../";
    return up + library.substr(1);
}

bool deliver(const std::shared_ptr<ScriptableClassBase>& object, Json::Value& message)
{
    if (!object || !message.isObject())
        return false;
    try {
        const Json::Value* type = findMember(message, "type");
        if (!type || !type->isInt())
            return false;
        message["type"] = type->asInt();
        object->translateMsg(message);
    } catch (const lib_exception& e) {
        object->sendError(message["type"].asInt(), e.what());
    } catch (const std::exception&) {
        // a number outside the range it is read into: the loop drops such a message
    }
    return true;
}

} // namespace

// The test add-in carries coverage counters; libFuzzer reads them after every input, so the
// library stays mapped even when the service unloads it.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ::dlopen(NMHOST_FUZZ_ADDIN, RTLD_NOW | RTLD_NODELETE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string component = componentFromProgramFolder(NMHOST_FUZZ_ADDIN);
    static const bool ready = [] {
        MsgWriter::createOn(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        ::setenv("NMHOST_TEST_ADDIN", "caps=3", 1);
        return true;
    }();
    (void)ready;
    if (size == 0)
        return 0;
    BuildConstants constants = buildConstants();
    constants.generation = (data[0] & 1) ? HostGeneration::Gen2021 : HostGeneration::Gen2024;
    constants.nameFileComponent = component.c_str();
    setBuildConstants(constants);
    {
        const std::shared_ptr<AddInServiceEx> service = make_object<AddInServiceEx>();
        service->addIn(u"Test", u"here", AddInComponentNative);
        std::shared_ptr<ScriptableClassBase> site;
        if (!service->classTable().empty())
            site = get_object(service->classTable().begin()->second.siteId);

        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        const char* at = reinterpret_cast<const char*>(data) + 1;
        const char* end = reinterpret_cast<const char*>(data) + size;
        while (at < end) {
            const char* line = at;
            while (at < end && *at != '\n')
                ++at;
            std::string text(line, at);
            if (at < end)
                ++at;
            const bool toSite = !text.empty() && text[0] == 's';
            if (toSite)
                text.erase(0, 1);
            Json::Value message;
            std::string errors;
            try {
                if (!reader->parse(text.data(), text.data() + text.size(), &message, &errors))
                    continue;
            } catch (const std::exception&) {
                continue;
            }
            deliver(toSite ? site : service, message);
        }
    }
    ObjectHolder::get().clear();
    return 0;
}
