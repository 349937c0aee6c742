// Shared by the fuzz targets: a private scratch folder that is the working directory while
// one input runs, and the guards that keep the add-in's logging inside it and on the
// loopback address.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "BarcodeTraceSinks.h"
#include "PString.h"
#include "PVariant.h"
#include "PXmlNodes.h"

namespace fuzzscratch {

inline std::string& folderPath()
{
    static std::string path;
    return path;
}

inline void removeFolder()
{
    const std::string& path = folderPath();
    if (path.empty())
        return;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                unlink((path + "/" + entry->d_name).c_str());
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

// Makes the folder once, under TMPDIR (or /tmp); gone again at exit.
inline const std::string& folder()
{
    std::string& path = folderPath();
    if (path.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tessary-fuzz-XXXXXX";
        if (!mkdtemp(&pattern[0])) {
            std::perror("fuzz scratch folder");
            std::abort();
        }
        path = pattern;
        std::atexit(removeFolder);
    }
    return path;
}

// The scratch folder is the working directory while this lives; libFuzzer's own files (the
// corpus, the artifacts) keep the directory they were named from.
class InFolder {
public:
    InFolder() : previous(open(".", O_RDONLY | O_DIRECTORY))
    {
        if (previous < 0 || chdir(folder().c_str()) != 0) {
            std::perror("fuzz scratch folder");
            std::abort();
        }
    }
    ~InFolder()
    {
        if (fchdir(previous) != 0)
            std::abort();
        close(previous);
    }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    int previous;
};

// Datagrams of the UDP sink to the loopback address only, system-log records nowhere.
inline void confineLogging()
{
    folder();
    setUdpLogDestination(PString("127.0.0.1"));
    setSysLogRecordWriter([](const std::string&, int, const std::string&) {});
}

// A file name the add-in may create: a plain name in the working directory (the scratch
// folder while an InFolder lives), nothing that leads out of it.
inline bool plainFileName(const std::string& name)
{
    return !name.empty() && name.size() < 200 && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Reads a SetLogging request the way the add-in does. False when it would log to a file
// outside the scratch folder; `file` receives the log file the request names, if any.
inline bool loggingRequestAllowed(const std::string& request, std::string* file)
{
    file->clear();
    if (udpLogDestination().toStdString() != "127.0.0.1")
        return false;
    PXmlDocument document;
    if (!document.setContent(request))
        return true;
    const PXmlElement parameters = document.getElement(PString("SetLogging/Parameters"));
    if (!parameters.isValid())
        return true;
    const int logType = PVariant(parameters.firstChildElement(PString("LogType")).text()).toInt();
    const std::string path = parameters.firstChildElement(PString("LogFilePath")).text().toStdString();
    if (logType != 0 || path.empty())
        return true;
    if (!plainFileName(path))
        return false;
    *file = path;
    return true;
}

} // namespace fuzzscratch
