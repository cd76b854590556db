// The network, network-control, SSL, HTTP and NP rows: a console without a
// connection and a user who is signed out.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/compat.h"
#include "runtime/services/services.h"

namespace dovo4::runtime::services {
namespace {

constexpr int32_t kFamilyIpv4 = 2;
constexpr int32_t kErrnoFamilyUnsupported = 47;  // EAFNOSUPPORT
constexpr int32_t kErrnoNetUnreachable = 51;      // ENETUNREACH
constexpr int32_t kNetCtlDisconnected = 0;
constexpr int32_t kNpSignedOutState = 1;
constexpr uint64_t kHttpEpollBase = 256;
constexpr size_t kNpIdCompareSize = 16;

int32_t net_errno = 0;

}  // namespace

int32_t* net_errno_loc() { return &net_errno; }

uint16_t net_byte_order16(uint16_t value) { return htons(value); }

uint32_t net_byte_order32(uint32_t value) { return htonl(value); }

int32_t net_inet_pton(int32_t family, const char* text, void* address) {
    if (family != kFamilyIpv4) {
        net_errno = kErrnoFamilyUnsupported;
        return kNetFamilyUnsupported;
    }
    if (!text || !address) return -1;
    return inet_pton(AF_INET, text, address);
}

const char* net_inet_ntop(int32_t family, const void* address, char* text, uint32_t size) {
    if (family != kFamilyIpv4) {
        net_errno = kErrnoFamilyUnsupported;
        return nullptr;
    }
    if (!address || !text) return nullptr;
    return inet_ntop(AF_INET, address, text, size);
}

int32_t net_unreachable() {
    net_errno = kErrnoNetUnreachable;
    return kNetUnreachable;
}

int32_t netctl_state(int32_t* state) {
    if (!state) return kNetCtlInvalidArgument;
    *state = kNetCtlDisconnected;
    return 0;
}

int32_t netctl_info() { return kNetCtlNoInfo; }

int32_t netctl_register(void*, void*, int32_t* id) {
    if (!id) return kNetCtlInvalidArgument;
    *id = take_next_id();
    return 0;
}

int32_t netctl_nat_info(void* record) {
    if (!record) return kNetCtlInvalidArgument;
    const uint32_t words[3] = {0, 3, 0};  // at offsets 4, 8 and 12
    std::memcpy(static_cast<uint8_t*>(record) + 4, words, sizeof words);
    return 0;
}

int32_t http_unavailable() { return kHttpUnavailable; }

int32_t http_create_epoll(int32_t, uint64_t* handle) {
    if (!handle) return kHttpInvalidArgument;
    *handle = static_cast<uint64_t>(take_next_id()) + kHttpEpollBase;
    return 0;
}

int32_t http_wait_request(uint64_t, void*, int32_t, int64_t timeout_us) {
    if (timeout_us > 0) compat_sleep_ns(static_cast<uint64_t>(timeout_us) * 1000);
    return 0;
}

int32_t np_state(int32_t, int32_t* state) {
    if (!state) return kNpInvalidArgument;
    *state = kNpSignedOutState;
    return 0;
}

int32_t np_compare(const void* a, const void* b) {
    if (!a || !b) return kNpInvalidArgument;
    return std::memcmp(a, b, kNpIdCompareSize) == 0 ? 0 : kNpIdsDiffer;
}

int32_t np_poll_async(int32_t, int32_t* result) {
    if (result) *result = kNpSignedOut;
    return 0;
}

int32_t np_signed_out() { return kNpSignedOut; }

}  // namespace dovo4::runtime::services
