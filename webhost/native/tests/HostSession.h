#pragma once
// Test helper: a host loop over the add-in service in this process, with the test add-in
// library configured through its environment and its call record read back.
#include "AddInServiceEx.h"
#include "BuildConstants.h"
#include "FrameCapture.h"
#include "Utils.h"
#include "hosts_chrome.h"

#include <algorithm>
#include <set>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace webhost {
namespace testing {

// The test programs live in build/tests, the libraries in build/lib.
constexpr const char kTestAddIn[] = "../lib/libnmhost_test_addin.so";
constexpr const char kTestAddInNoCaps[] = "../lib/libnmhost_test_addin_nocaps.so";
constexpr const char kGenerationAddIn[] = "../lib/" TESSARY_GENERATION_COMPONENT;
constexpr const char kRecognitionAddIn[] = "../lib/" TESSARY_RECOGNITION_COMPONENT;

class HostSession {
public:
    HostSession(HostGeneration generation, const char* component, const std::string& config)
        : m_saved(buildConstants())
    {
        BuildConstants c = m_saved;
        c.generation = generation;
        c.nameFileComponent = component;
        c.typeComponent = AddInComponentNative;
        setBuildConstants(c);
        char path[] = "/tmp/nmhost-addin-XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd >= 0)
            ::close(fd);
        m_log = path;
        ::setenv("NMHOST_TEST_ADDIN", config.c_str(), 1);
        ::setenv("NMHOST_TEST_ADDIN_LOG", m_log.c_str(), 1);
        m_loop.reset(new HostLoop([]() { return make_object<AddInServiceEx>(); }));
    }
    ~HostSession()
    {
        m_loop.reset();
        ObjectHolder::get().clear();
        ::unsetenv("NMHOST_TEST_ADDIN");
        ::unsetenv("NMHOST_TEST_ADDIN_LOG");
        std::remove(m_log.c_str());
        setBuildConstants(m_saved);
    }

    // Sends one message and answers the messages written in reply, chunks joined.
    std::vector<Json::Value> send(const std::string& text)
    {
        m_loop->handleMessage(text);
        std::vector<Json::Value> all = m_capture.messages();
        std::vector<Json::Value> out(all.begin() + static_cast<long>(m_seen), all.end());
        m_seen = all.size();
        return out;
    }
    std::vector<Json::Value> send(const char* text) { return send(std::string(text)); }
    // A new service, as the page makes one with a create message; answers its id. The 2021
    // hosts have no default service, so their messages name it.
    uint32_t createService()
    {
        const std::vector<Json::Value> got = send(R"({"type":4,"create":"AddInServiceEx","query_id":0})");
        return got.empty() ? 0xFFFFFFFFu : got.back()["cls_id"].asUInt();
    }
    // The message text with "cls_id" put first.
    static std::string to(uint32_t id, const std::string& text)
    {
        return "{\"cls_id\":" + std::to_string(id) + "," + text.substr(1);
    }
    // The last message of a reply; the test fails loudly when there is none.
    Json::Value last(const std::string& text)
    {
        const std::vector<Json::Value> got = send(text);
        return got.empty() ? Json::Value("no reply") : got.back();
    }

    // The add-in's call record since the last look.
    std::vector<std::string> calls()
    {
        std::ifstream in(m_log);
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);)
            all.push_back(line);
        std::vector<std::string> out(all.begin() + static_cast<long>(std::min(m_calls, all.size())), all.end());
        m_calls = all.size();
        return out;
    }

    const std::string& logPath() const { return m_log; }
    FrameCapture& capture() { return m_capture; }

private:
    BuildConstants m_saved;
    FrameCapture m_capture;
    std::unique_ptr<HostLoop> m_loop;
    std::string m_log;
    size_t m_seen = 0;
    size_t m_calls = 0;
};

inline bool fileExists(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

} // namespace testing
} // namespace webhost
