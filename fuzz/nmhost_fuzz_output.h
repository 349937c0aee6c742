// Shared by the native messaging host's fuzz targets: what the host writes goes nowhere.
#pragma once

#include <fcntl.h>

#include "MsgWriter.h"

// Points the host's message writer at /dev/null, once per process.
inline void fuzzMessagesToNowhere()
{
    static const bool ready = [] {
        webhost::MsgWriter::createOn(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        return true;
    }();
    (void)ready;
}
