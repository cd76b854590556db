// Invariant checks of the GPU side.
//
//   ASSERT(cond)                    "Assertion Failed!\n"
//   ASSERT_MSG(cond, "fmt", ...)    "Assertion Failed!\n<message>"
//   UNREACHABLE()                   "Unreachable code!\n"
//   UNREACHABLE_MSG("fmt", ...)     "Unreachable code!\n<message>"
//   UNIMPLEMENTED(), UNIMPLEMENTED_MSG("fmt", ...)   as ASSERT_MSG(false, ...)
//   DEBUG_ASSERT(cond), DEBUG_ASSERT_MSG(...)        only when NDEBUG is not set
//
// A failed check logs at class 9 (Debug), level Critical, removes every
// handler of the GPU side's fault dispatcher and executes a breakpoint; the
// runtime's crash report then ends the process. Under a debugger execution
// can be continued past an assertion; an unreachable path aborts after it.
//
// Work over input the process does not trust (a guest shader's translation)
// runs under a `Common::CheckFailureScope`: while one is alive on a thread, a
// failed check on that thread logs nothing and throws `Common::CheckFailed`
// with its message instead, and the work's owner fails that one input.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "gpu/shim/log.h"

/// Clears the GPU side's fault handlers and stops at a breakpoint.
void assert_fail_impl();
/// assert_fail_impl, then abort.
[[noreturn]] void unreachable_impl();
/// Logs "Assertion Failed!\n<message>" when class 9 Critical passes the threshold, then stops.
void assert_fail_debug_msg(std::string_view message);

namespace Common {

/// A failed check under a CheckFailureScope; what() is the check's message.
class CheckFailed : public std::runtime_error {
public:
    explicit CheckFailed(const std::string& message) : std::runtime_error(message) {}
};

/// While alive, failed checks on this thread throw CheckFailed. Nests.
class CheckFailureScope {
public:
    CheckFailureScope() {
        ++depth;
    }
    ~CheckFailureScope() {
        --depth;
    }
    CheckFailureScope(const CheckFailureScope&) = delete;
    CheckFailureScope& operator=(const CheckFailureScope&) = delete;

    static bool Active() {
        return depth > 0;
    }

private:
    static inline thread_local int depth = 0;
};

} // namespace Common

namespace Common::Detail {

template <typename... Args>
[[gnu::cold, gnu::noinline]] void AssertFail(const char* file, int line, const char* function,
                                            fmt::format_string<Args...> format, Args&&... args) {
    if (CheckFailureScope::Active()) {
        throw CheckFailed(fmt::format(format, std::forward<Args>(args)...));
    }
    ::Common::Log::Log(::Common::Log::Class::Debug, ::Common::Log::Level::Critical, file, line,
                       function, format, std::forward<Args>(args)...);
    assert_fail_impl();
}

template <typename... Args>
[[noreturn, gnu::cold, gnu::noinline]] void UnreachableFail(const char* file, int line,
                                                           const char* function,
                                                           fmt::format_string<Args...> format,
                                                           Args&&... args) {
    if (CheckFailureScope::Active()) {
        throw CheckFailed(fmt::format(format, std::forward<Args>(args)...));
    }
    ::Common::Log::Log(::Common::Log::Class::Debug, ::Common::Log::Level::Critical, file, line,
                       function, format, std::forward<Args>(args)...);
    unreachable_impl();
}

} // namespace Common::Detail

#define ASSERT_MSG(cond, ...)                                                                      \
    do {                                                                                           \
        if (!(cond)) [[unlikely]] {                                                                \
            ::Common::Detail::AssertFail(__FILE__, __LINE__, __func__,                             \
                                         "Assertion Failed!\n" __VA_ARGS__);                       \
        }                                                                                          \
    } while (0)

#define ASSERT(cond) ASSERT_MSG(cond, "")

#define UNREACHABLE_MSG(...)                                                                       \
    ::Common::Detail::UnreachableFail(__FILE__, __LINE__, __func__,                                \
                                      "Unreachable code!\n" __VA_ARGS__)

#define UNREACHABLE() UNREACHABLE_MSG("")

#define UNIMPLEMENTED() ASSERT_MSG(false, "Unimplemented code!")
#define UNIMPLEMENTED_MSG(...) ASSERT_MSG(false, __VA_ARGS__)

#ifdef NDEBUG
#define DEBUG_ASSERT(cond)                                                                         \
    do {                                                                                           \
    } while (0)
#define DEBUG_ASSERT_MSG(cond, ...)                                                                \
    do {                                                                                           \
    } while (0)
#else
#define DEBUG_ASSERT(cond) ASSERT(cond)
#define DEBUG_ASSERT_MSG(cond, ...) ASSERT_MSG(cond, __VA_ARGS__)
#endif
