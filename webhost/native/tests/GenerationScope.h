#pragma once
// Test helper: sets the host generation for one scope and puts back Gen2024 at its end.
#include "BuildConstants.h"

namespace webhost {
namespace testing {

struct Generation {
    explicit Generation(HostGeneration g)
    {
        BuildConstants c = buildConstants();
        c.generation = g;
        setBuildConstants(c);
    }
    ~Generation()
    {
        BuildConstants c = buildConstants();
        c.generation = HostGeneration::Gen2024;
        setBuildConstants(c);
    }
    Generation(const Generation&) = delete;
    Generation& operator=(const Generation&) = delete;
};

} // namespace testing
} // namespace webhost
