// Game files and the user folder come from the file system emulation.
#include "runtime/content/host_files.h"

#include <fcntl.h>

#include <atomic>
#include <cstdint>

#include "runtime/files/runtime_files.h"

namespace dovo4::runtime {
namespace {

size_t read_through_file_system(const char* guest_path, void* buffer, size_t size) {
    const int fd = runtime_file_open(guest_path, O_RDONLY);
    if (fd < 0) return 0;
    size_t total = 0;
    while (total < size) {
        const ssize_t got =
            runtime_file_read(fd, static_cast<char*>(buffer) + total, size - total);
        if (got <= 0) break;
        total += static_cast<size_t>(got);
    }
    runtime_file_close(fd);
    return total;
}

std::atomic<GameFileReader> reader{nullptr};

}  // namespace

const char* content_user_dir() {
    const char* dir = runtime_file_user_dir();
    return dir && *dir ? dir : "user";
}

size_t content_read_game_file(const char* guest_path, void* buffer, size_t size) {
    if (GameFileReader replaced = reader.load(std::memory_order_acquire))
        return replaced(guest_path, buffer, size);
    return read_through_file_system(guest_path, buffer, size);
}

void content_set_game_file_reader(GameFileReader replacement) {
    reader.store(replacement, std::memory_order_release);
}

}  // namespace dovo4::runtime
