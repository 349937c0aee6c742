#pragma once
// Test helper: the reply writer writes into a temporary file whose frames are read back.
#include "MsgWriter.h"
#include "ObjectHolder.h"

#include <json/json.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace webhost {
namespace testing {

class FrameCapture {
public:
    FrameCapture()
    {
        MsgWriter::release();
        ObjectHolder::get().clear();
        m_file = std::tmpfile();
        MsgWriter::createOn(fileno(m_file));
    }
    ~FrameCapture()
    {
        ObjectHolder::get().clear();
        MsgWriter::release();
        std::fclose(m_file);
    }

    // Every frame written so far, in order.
    std::vector<std::string> frames() const
    {
        std::string all;
        char buffer[65536];
        const int fd = fileno(m_file);
        off_t at = 0;
        for (;;) {
            const ssize_t n = ::pread(fd, buffer, sizeof(buffer), at);
            if (n <= 0)
                break;
            all.append(buffer, static_cast<size_t>(n));
            at += n;
        }
        std::vector<std::string> out;
        size_t i = 0;
        while (i + 4 <= all.size()) {
            uint32_t length = 0;
            std::memcpy(&length, all.data() + i, 4);
            if (i + 4 + length > all.size())
                throw std::runtime_error("frame cut short");
            out.push_back(all.substr(i + 4, length));
            i += 4 + length;
        }
        if (i != all.size())
            throw std::runtime_error("bytes after the last frame");
        return out;
    }

    static Json::Value parse(const std::string& text)
    {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        Json::Value value;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
            throw std::runtime_error("not JSON: " + errors);
        return value;
    }

    // The texts as the page sees them: runs of type-17 chunks joined back into the text they
    // carry. A chunk that was itself too long arrives as a run of its own inside its
    // message's run, so open runs form a stack.
    std::vector<std::string> texts() const
    {
        struct Run {
            uint64_t count;
            uint64_t next;
            std::string joined;
        };
        std::vector<std::string> out;
        std::vector<std::string> pending = frames();
        std::vector<Run> runs;
        for (size_t i = 0; i < pending.size(); ++i) {
            Json::Value message;
            bool chunk = false;
            if (!pending[i].empty() && pending[i][0] == '{') {
                message = parse(pending[i]);
                chunk = message.isObject() && message["type"] == 17 && message.isMember("chunk");
            }
            if (!chunk) {
                if (!runs.empty())
                    throw std::runtime_error("a message inside a chunk run");
                out.push_back(pending[i]);
                continue;
            }
            const uint64_t num = message["num"].asUInt64();
            if (num == 1)
                runs.push_back(Run{message["count"].asUInt64(), 1, std::string()});
            if (runs.empty() || runs.back().next != num || runs.back().count != message["count"].asUInt64())
                throw std::runtime_error("chunk out of order");
            runs.back().joined += message["chunk"].asString();
            ++runs.back().next;
            if (num == runs.back().count) {
                // The joined text is read next: a message, or a chunk of the run below.
                pending.insert(pending.begin() + static_cast<long>(i) + 1, runs.back().joined);
                runs.pop_back();
            }
        }
        if (!runs.empty())
            throw std::runtime_error("a chunk run was not finished");
        return out;
    }

    std::vector<Json::Value> messages() const
    {
        std::vector<Json::Value> out;
        for (const std::string& text : texts())
            out.push_back(parse(text));
        return out;
    }

private:
    FILE* m_file;
};

// Parses a JSON text written by hand in a test.
inline Json::Value json(const std::string& text) { return FrameCapture::parse(text); }

// The same value as the page would read it back: numbers compare by value, whether they
// were built signed or unsigned.
inline std::string canon(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, FrameCapture::parse(Json::writeString(builder, value)));
}

} // namespace testing
} // namespace webhost
