#pragma once
// Console kernel codes of the synchronisation calls: 0x80020000 plus the
// FreeBSD error number; the POSIX-flavoured calls return the number alone.

#include <cstdint>

namespace dovo4::runtime::sync {

#define KS_SYNC_ERRORS(X)   \
    X(Perm, 1)              \
    X(Srch, 3)              \
    X(Deadlk, 11)           \
    X(Nomem, 12)            \
    X(Acces, 13)            \
    X(Fault, 14)            \
    X(Busy, 16)             \
    X(Inval, 22)            \
    X(Nospc, 28)            \
    X(Again, 35)            \
    X(Timedout, 60)         \
    X(Canceled, 85)

enum Errno : int32_t {
#define KS_SYNC_ERRNO(name, number) k##name = number,
    KS_SYNC_ERRORS(KS_SYNC_ERRNO)
#undef KS_SYNC_ERRNO
};

constexpr int32_t kernel_code(int32_t number) { return static_cast<int32_t>(0x80020000u) | number; }

#define KS_SYNC_CODE(name, number) inline constexpr int32_t kErr##name = kernel_code(number);
KS_SYNC_ERRORS(KS_SYNC_CODE)
#undef KS_SYNC_CODE

} // namespace dovo4::runtime::sync
