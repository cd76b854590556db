// The game-visible kernel event record and its vocabulary: filters, kqueue
// flags, the timespec of the timed calls and the kernel's error codes.
#pragma once

#include <string_view>
#include <type_traits>

#include "gpu/shim/types.h"
#include "runtime/kernel/guest_timespec.h"
#include "runtime/kernel/kernel_errors.h"

namespace Libraries::Kernel {

/// {s64 tv_sec, s64 tv_nsec}: the runtime's one guest timespec.
using OrbisKernelTimespec = dovo4::runtime::GuestTimespec;

// KS_EVENT_FILTERS(X): X(enumerator, value, supported by the queues).
// The unsupported ones exist so that log lines can name them.
#define KS_EVENT_FILTERS(X)                                                                        \
    X(HrTimer, -15, true)                                                                          \
    X(GraphicsCore, -14, true)                                                                     \
    X(VideoOut, -13, true)                                                                         \
    X(Polling, -12, false)                                                                         \
    X(User, -11, true)                                                                             \
    X(Lio, -10, false)                                                                             \
    X(Fs, -9, false)                                                                               \
    X(Unnamed, -8, false)                                                                          \
    X(Timer, -7, true)                                                                             \
    X(Signal, -6, false)                                                                           \
    X(Proc, -5, false)                                                                             \
    X(Vnode, -4, false)                                                                            \
    X(Aio, -3, false)                                                                              \
    X(Write, -2, false)                                                                            \
    X(Read, -1, false)                                                                             \
    X(None, 0, false)

/// The game's event record (32 bytes, little-endian; crosses the guest ABI).
struct OrbisKernelEvent {
    enum Filter : s16 {
#define KS_FILTER_ENUM(name, value, supported) name = value,
        KS_EVENT_FILTERS(KS_FILTER_ENUM)
#undef KS_FILTER_ENUM
    };

    u64 ident = 0;  // chosen by the registrant: timer or user-event id, 6/7 for video out, ...
    s16 filter = 0; // a Filter
    u16 flags = 0;  // kqueue flags
    u32 fflags = 0; // filter flags; only NOTE_TRIGGER is understood
    s64 data = 0;   // per filter: expiry count, packed flip data, trigger value
    u64 udata = 0;  // the game's opaque pointer, returned unchanged
};
static_assert(sizeof(OrbisKernelEvent) == 32);
static_assert(std::is_trivially_copyable_v<OrbisKernelEvent>);

/// Whether the queues handle events of this filter.
bool IsSupportedFilter(s16 filter);
/// The filter's name for log lines ("Unknown" outside the table).
std::string_view FilterName(s16 filter);

// kqueue flags (FreeBSD values).
inline constexpr u16 kEvAdd = 0x0001;
inline constexpr u16 kEvDelete = 0x0002;
inline constexpr u16 kEvOneshot = 0x0010;
inline constexpr u16 kEvClear = 0x0020;
/// What a delivered EV_CLEAR event keeps of its flags (drops EV_ERROR, EV_EOF).
inline constexpr u16 kEvClearKeptFlags = 0x3FFF;
/// The user-event fflags value that triggers through posix_kevent.
inline constexpr u32 kNoteTrigger = 0x01000000;

} // namespace Libraries::Kernel
