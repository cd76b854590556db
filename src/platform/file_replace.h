#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace ks::platform {

// The system calls a file replacement goes through; tests swap one for a
// failing stand-in.
struct FileReplaceCalls {
    ssize_t (*write)(int fd, const void* data, size_t size) = ::write;
    int (*fsync)(int fd) = ::fsync;
    int (*close)(int fd) = ::close;
    int (*rename)(const char* from, const char* to) = ::rename;
};

// Replaces the file at `path` with `bytes` so that no reader ever sees it
// half-written: the bytes go to a fresh temporary file beside it (every
// write, the flush to disk and the close checked), which is then renamed
// over `path`, and the folder is flushed. A replaced file keeps its
// permission bits; a new one gets 0644. On failure the temporary file is
// removed, whatever was at `path` is untouched, and the error comes back.
std::error_code ReplaceFileContents(const std::filesystem::path& path, std::string_view bytes,
                                    const FileReplaceCalls& calls = {});

}  // namespace ks::platform
