// Host system calls that move bytes between a host descriptor and game
// memory, made sound against the GPU side's page watchers: the kernel's own
// copy cannot take their fault, so a call that meets a watched page goes
// again through a host buffer that the checked copies fill or empty.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <new>
#include <sys/stat.h>

#include "runtime/memory/guest_access.h"
#include "runtime/memory/runtime_memory.h"

namespace {

// The most one call through a host buffer moves.
constexpr std::size_t kHostBufferBytes = std::size_t{1} << 20;

bool regular_file(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The call again for up to kHostBufferBytes at `at`, through a host buffer:
// bytes moved or -errno. Into game memory the destination is checked before
// the call, which may consume what it reads (a pipe).
long through_host_buffer(char* at, std::size_t n, std::size_t done, bool into, RuntimeGuestTransferCall call,
                         const void* context) {
    if (into && runtime_guest_prepare_destination(at, n) != 0) return -EFAULT;
    std::unique_ptr<char[]> buffer{new (std::nothrow) char[n]};
    if (!buffer) return -ENOMEM;
    if (!into && runtime_guest_copy_in(buffer.get(), at, n) != 0) return -EFAULT;
    const long moved = call(context, buffer.get(), n, done);
    if (moved < 0) return -errno;
    if (into && moved > 0 && runtime_guest_copy_out(at, buffer.get(), static_cast<std::size_t>(moved)) != 0)
        return -EFAULT;
    return moved;
}

// The page at `at` can no longer take the transfer: unmapped, or made
// unreadable (a source) or unwritable (a destination) meanwhile.
bool buffer_faults_at(char* at, bool into) {
    return into ? runtime_guest_prepare_destination(at, 1) != 0 : runtime_guest_check_source(at, 1) != 0;
}

// Whether a source can be read whole, as the game's own loads would read it.
// Where the game's mapping records cover it, they answer without touching
// a page: the kernel's copy then reads each page once, and a page the GPU
// side holds meanwhile sends the call through the host buffer. Elsewhere
// (host memory a game pointer may name, such as a thread's TLS block) each
// page is read first.
bool source_readable(const char* source, std::size_t len) {
    const auto start = reinterpret_cast<std::uint64_t>(source);
    switch (runtime_memory_game_maps(start, len, 0)) {
    case kGameMapsAllows: return true;
    case kGameMapsForbids: return false;
    default: return runtime_guest_check_source(source, len) == 0;
    }
}

constexpr std::uintptr_t kHostPage = 4096;

} // namespace

long runtime_guest_transfer(int host_fd, void* guest, std::size_t len, bool into, RuntimeGuestTransferCall call,
                            const void* context) {
    auto* const base = static_cast<char*>(guest);
    // Out of game memory the whole source is checked first: a buffer that
    // cannot be read whole moves nothing.
    if (!into && !source_readable(base, len)) return -EFAULT;
    std::size_t done = 0;
    int regular = -1; // asked at the first short count
    for (;;) {
        char* const at = base + done;
        std::size_t asked = len - done;
        // A buffer that faults fails the whole call, as on the console,
        // whatever moved before: never a count short of what was asked.
        if (into && runtime_guest_prepare_destination(at, asked) != 0) return -EFAULT;
        long moved = call(context, at, asked, done);
        if (moved < 0 && errno == EFAULT) {
            // A page the kernel may not touch: the game's protection, or a
            // watcher set since the touch (or, out of game memory, never
            // lifted). The checked copies tell them apart.
            asked = std::min(asked, kHostBufferBytes);
            moved = through_host_buffer(at, asked, done, into, call, context);
        } else if (moved < 0) {
            moved = -errno;
        }
        if (moved == -EFAULT) return -EFAULT;
        if (moved < 0) return done != 0 ? static_cast<long>(done) : moved;
        done += static_cast<std::size_t>(moved);
        if (moved == 0 || done == len) break;
        // A host buffer's whole piece goes on; a short count does on a
        // regular file, where it ends at the end of the file (or at a page
        // the kernel could not touch).
        if (static_cast<std::size_t>(moved) == asked) continue;
        if (regular < 0) regular = regular_file(host_fd) ? 1 : 0;
        if (regular != 0) continue;
        // Elsewhere a short count is the descriptor's (a pipe's room), unless
        // the kernel stopped at a page of the buffer that faults, or, out of
        // game memory, at a page the GPU side held (which the check hands
        // back): then the call goes on from there.
        if (buffer_faults_at(base + done, into)) return -EFAULT;
        if (!into && reinterpret_cast<std::uintptr_t>(base + done) % kHostPage == 0) continue;
        break;
    }
    return static_cast<long>(done);
}
