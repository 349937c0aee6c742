#ifndef MACH_O_DYLD_STANDIN_H
#define MACH_O_DYLD_STANDIN_H

#include <cstdint>

// The program's own path into buf; -1 with *bufsize set to the size needed when buf is too small.
int _NSGetExecutablePath(char* buf, uint32_t* bufsize);

#endif
