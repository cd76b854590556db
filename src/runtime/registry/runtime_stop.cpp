// Flush, then _exit: the one end of the process for every stop.
#include "runtime/registry/runtime_stop.h"

#include <cstdarg>
#include <cstdio>
#include <unistd.h>

void runtime_stop(int code) {
    std::fflush(nullptr);
    _exit(code);
}

void runtime_stop_with(int code, const char* format, ...) {
    std::fflush(stdout);  // lines already printed come before the stop line
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    runtime_stop(code);
}
