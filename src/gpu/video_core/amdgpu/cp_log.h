// Error and warning lines of the command processor. A command stream can
// repeat a fault without bound (an indirect buffer that calls itself, a ring
// full of bad packets), so each call site prints its first kLogFirstLines
// lines and then one line, with the count, whenever the count reaches a
// power of two:
//
//   CP_LOG_ERROR(Render, "Indirect buffer at {:#x} ... skipped", address);
#pragma once

#include <atomic>
#include <bit>

#include "gpu/shim/log.h"

namespace AmdGpu {

inline constexpr u64 kLogFirstLines = 16;

/// Counts one line of a call site; true when it is printed.
inline bool CountLogLine(std::atomic<u64>& counter, u64& count) {
    count = counter.fetch_add(1, std::memory_order_relaxed) + 1;
    return count <= kLogFirstLines || std::has_single_bit(count);
}

} // namespace AmdGpu

#define CP_LOG_LIMITED(log_class, level, format, ...)                                              \
    do {                                                                                           \
        if (::Common::Log::ShouldLog(::Common::Log::Class::log_class,                              \
                                     ::Common::Log::Level::level)) {                               \
            static std::atomic<u64> cp_log_lines{0};                                               \
            u64 cp_log_count = 0;                                                                  \
            if (::AmdGpu::CountLogLine(cp_log_lines, cp_log_count)) {                              \
                if (cp_log_count <= ::AmdGpu::kLogFirstLines) {                                    \
                    KS_LOG_AT(log_class, level, format __VA_OPT__(, ) __VA_ARGS__);                \
                } else {                                                                           \
                    KS_LOG_AT(log_class, level,                                                    \
                              format " (seen {} times; repeats are counted)" __VA_OPT__(, )        \
                                  __VA_ARGS__,                                                     \
                              cp_log_count);                                                       \
                }                                                                                  \
            }                                                                                      \
        }                                                                                          \
    } while (0)

#define CP_LOG_ERROR(log_class, format, ...)                                                       \
    CP_LOG_LIMITED(log_class, Error, format __VA_OPT__(, ) __VA_ARGS__)
#define CP_LOG_WARNING(log_class, format, ...)                                                     \
    CP_LOG_LIMITED(log_class, Warning, format __VA_OPT__(, ) __VA_ARGS__)
