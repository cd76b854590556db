// The network, network-control, SSL, HTTP and NP rows: a console without a
// connection and a user who is signed out.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/compat.h"
#include "runtime/memory/guest_access.h"
#include "runtime/services/services.h"

namespace dovo4::runtime::services {
namespace {

constexpr int32_t kFamilyIpv4 = 2;
// The console's error numbers, not the host's: Linux, for one, uses 97 and 101 for these two. The
// host's errno must not be passed on in their place.
constexpr int32_t kErrnoFamilyUnsupported = 47;  // EAFNOSUPPORT
constexpr int32_t kErrnoNetUnreachable = 51;      // ENETUNREACH
constexpr int32_t kNetCtlDisconnected = 0;
constexpr int32_t kNpSignedOutState = 1;
constexpr uint64_t kHttpEpollBase = 256;
constexpr size_t kNpIdCompareSize = 16;

// One value for the process; net_errno_loc gives out its address, so the game reads it directly.
int32_t net_errno = 0;

}  // namespace

int32_t* net_errno_loc() { return &net_errno; }

// Swapping is its own inverse, so the same function converts in both directions. On a
// little-endian host 0x1234 becomes 0x3412.
uint16_t net_byte_order16(uint16_t value) { return htons(value); }

uint32_t net_byte_order32(uint32_t value) { return htonl(value); }

// Returns 1 with the address stored, 0 for text that is no IPv4 address, and -1 for a bad pointer.
// The text is first copied to host memory, so inet_pton does not read the game's memory itself.
int32_t net_inet_pton(int32_t family, const char* text, void* address) {
    if (family != kFamilyIpv4) {
        net_errno = kErrnoFamilyUnsupported;
        return kNetFamilyUnsupported;
    }
    if (!text || !address) return -1;
    char taken[64];
    const long length = runtime_guest_read_string(text, taken, sizeof taken);
    if (length == -ENAMETOOLONG) return 0;  // no address is that long
    if (length < 0) return -1;
    in_addr parsed{};
    const int result = inet_pton(AF_INET, taken, &parsed);
    if (result == 1 && !guest_store(address, parsed)) return -1;
    return result;
}

const char* net_inet_ntop(int32_t family, const void* address, char* text, uint32_t size) {
    if (family != kFamilyIpv4) {
        net_errno = kErrnoFamilyUnsupported;
        return nullptr;
    }
    in_addr taken{};
    if (!address || !text || !guest_load(address, taken)) return nullptr;
    char shown[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &taken, shown, sizeof shown)) return nullptr;
    const size_t length = std::strlen(shown) + 1;
    if (length > size || runtime_guest_copy_out(text, shown, length) != 0) return nullptr;
    return text;
}

int32_t net_unreachable() {
    net_errno = kErrnoNetUnreachable;
    return kNetUnreachable;
}

int32_t netctl_state(int32_t* state) {
    if (!state || !guest_store(state, kNetCtlDisconnected)) return kNetCtlInvalidArgument;
    return 0;
}

int32_t netctl_info() { return kNetCtlNoInfo; }

// The first two arguments are neither kept nor called; the game just receives a fresh id. The
// pointer is checked first so that a bad one does not use up an id.
int32_t netctl_register(void*, void*, int32_t* id) {
    if (!id || runtime_guest_prepare_destination(id, sizeof *id) != 0) return kNetCtlInvalidArgument;
    return guest_store(id, take_next_id()) ? 0 : kNetCtlInvalidArgument;
}

// Writes 12 bytes from offset 4 on; the record's first 4 bytes stay as the game left them.
int32_t netctl_nat_info(void* record) {
    if (!record) return kNetCtlInvalidArgument;
    const uint32_t words[3] = {0, 3, 0};  // at offsets 4, 8 and 12
    return runtime_guest_copy_out(static_cast<uint8_t*>(record) + 4, words, sizeof words) == 0 ? 0
                                                                                              : kNetCtlInvalidArgument;
}

int32_t http_unavailable() { return kHttpUnavailable; }

// Handles are the next id plus 256, so id 5 gives handle 261.
int32_t http_create_epoll(int32_t, uint64_t* handle) {
    if (!handle || runtime_guest_prepare_destination(handle, sizeof *handle) != 0) return kHttpInvalidArgument;
    return guest_store(handle, static_cast<uint64_t>(take_next_id()) + kHttpEpollBase) ? 0 : kHttpInvalidArgument;
}

// Sleeps for the whole timeout, so a game thread that loops on this call does not spin, then
// reports 0 events. Microseconds become nanoseconds: 1500 gives 1,500,000. A zero or negative
// timeout returns at once.
int32_t http_wait_request(uint64_t, void*, int32_t, int64_t timeout_us) {
    if (timeout_us > 0) compat_sleep_ns(static_cast<uint64_t>(timeout_us) * 1000);
    return 0;
}

int32_t np_state(int32_t, int32_t* state) {
    if (!state || !guest_store(state, kNpSignedOutState)) return kNpInvalidArgument;
    return 0;
}

// Compares the first 16 bytes of both ids. An unreadable id gives kNpInvalidArgument, which
// callers can tell apart from kNpIdsDiffer.
int32_t np_compare(const void* a, const void* b) {
    uint8_t first[kNpIdCompareSize], second[kNpIdCompareSize];
    if (!a || !b || runtime_guest_copy_in(first, a, sizeof first) != 0 ||
        runtime_guest_copy_in(second, b, sizeof second) != 0)
        return kNpInvalidArgument;
    return std::memcmp(first, second, kNpIdCompareSize) == 0 ? 0 : kNpIdsDiffer;
}

// The poll itself succeeds with 0; the signed-out error is the finished request's result and goes
// through the optional pointer.
int32_t np_poll_async(int32_t, int32_t* result) {
    if (result && !guest_store(result, kNpSignedOut)) return kNpInvalidArgument;
    return 0;
}

int32_t np_signed_out() { return kNpSignedOut; }

}  // namespace dovo4::runtime::services
