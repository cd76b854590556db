#pragma once
// The console's (FreeBSD) open flags and their host form.

#include <fcntl.h>

namespace dovo4::runtime::files {

constexpr int kConsoleAccessMode = 0x3;
constexpr int kConsoleWriteOnly = 0x1;
constexpr int kConsoleReadWrite = 0x2;
constexpr int kConsoleAppend = 0x8;
constexpr int kConsoleCreate = 0x200;
constexpr int kConsoleTruncate = 0x400;
constexpr int kConsoleExclusive = 0x800;
constexpr int kConsoleDirectory = 0x20000;
// Any of these makes an open a change to the file.
constexpr int kConsoleWriteIntent = kConsoleWriteOnly | kConsoleReadWrite | kConsoleAppend |
                                    kConsoleCreate | kConsoleTruncate | kConsoleExclusive;

// Host open(2) flags; never inherited by child processes.
inline int host_open_flags(int console) {
    const int mode = console & kConsoleAccessMode;
    int host = mode == 0 ? O_RDONLY : mode == 1 ? O_WRONLY : O_RDWR;
    if (console & kConsoleAppend) host |= O_APPEND;
    if (console & kConsoleCreate) host |= O_CREAT;
    if (console & kConsoleTruncate) host |= O_TRUNC;
    if (console & kConsoleExclusive) host |= O_EXCL;
    return host | O_CLOEXEC;
}

} // namespace dovo4::runtime::files
