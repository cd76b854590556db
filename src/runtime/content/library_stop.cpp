/*
 * Formats the message into a stack buffer, cut at 1023 characters, and passes it on as a %s
 * argument, so percent signs in it are not interpreted again.
 */
#include "runtime/content/library_stop.h"

#include <cstdarg>
#include <cstdio>

#include "runtime/registry/runtime_stop.h"

namespace dovo4::runtime {

void library_stop(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    runtime_stop_with(kStopExitCode, "STOP: %s", line);
}

}  // namespace dovo4::runtime
