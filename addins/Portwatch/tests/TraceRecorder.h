#pragma once
// The trace hook of the test programs: it keeps the names it is given, in order.
#include <string>
#include <vector>

namespace portwatch {

std::vector<std::string> takeTraced();

} // namespace portwatch
