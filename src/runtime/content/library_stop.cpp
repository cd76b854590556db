#include "runtime/content/library_stop.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace dovo4::runtime {

void library_stop(const char* format, ...) {
    std::fflush(stdout);
    std::fputs("STOP: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
    _exit(kStopExitCode);
}

}  // namespace dovo4::runtime
