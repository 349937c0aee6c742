#pragma once
// The scanner's trace hook: every operation of the object names itself to it.
namespace portwatch {

void traceHook(const char* operation);

} // namespace portwatch
