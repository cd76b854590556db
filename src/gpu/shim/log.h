// The GPU side's one log: one line per message on standard error,
//   "KS GPU [<class>] <<level>> <file>:<line> <function>: <message>\n"
// filtered by one process-wide threshold read once from KS_GPU_LOG
// (else DH_GPU_LOG): "trace", "debug", "info", "warning", "error",
// "critical" or "off", compared exactly; anything else means "warning".
//
// Use the LOG_* macros; they test the threshold before formatting:
//   LOG_WARNING(Render_Vulkan, "Image {} has no view", id);
// A refusal met again on every draw says its line once through the *_ONCE
// forms: a repeat of the same call site with the same text is dropped.
//   LOG_ERROR_ONCE(Render_Vulkan, "Skipping draw: {}", reason);
#pragma once

#include <string_view>

#include <fmt/format.h>

#include "gpu/shim/log_table.h"
#include "gpu/shim/types.h"

namespace Common::Log {

/// Severity of a message. `Off` is only a threshold and is never printed.
enum class Level : u8 {
#define KS_LOG_LEVEL_ENUM(name, value, text) name = value,
    KS_LOG_LEVELS(KS_LOG_LEVEL_ENUM)
#undef KS_LOG_LEVEL_ENUM
        Off = 6,
};

/// The component that logs, printed as its number. Any u32 is a valid class;
/// the named ones are those the GPU side uses.
enum class Class : u32 {
#define KS_LOG_CLASS_ENUM(name, number) name = number,
    KS_LOG_CLASSES(KS_LOG_CLASS_ENUM)
#undef KS_LOG_CLASS_ENUM
};

/// Printed name of a level ("Trace" .. "Critical"); "Off" for the threshold value.
std::string_view LevelName(Level level);

/// Parses a threshold text exactly as KS_GPU_LOG is read; unknown text gives Warning.
Level ParseThreshold(const char* text);

/// The process-wide threshold, read from the environment on first use and kept.
Level Threshold();

/// Whether a message of this level passes the threshold (the class is not consulted).
inline bool ShouldLog(Class, Level level) {
    return static_cast<u8>(level) >= static_cast<u8>(Threshold());
}

/// Formats and writes one line (nothing when the level is below the threshold).
void VLog(Class log_class, Level level, const char* file, int line, const char* function,
          fmt::string_view format, fmt::format_args args);

/// Typed front of VLog.
template <typename... Args>
void Log(Class log_class, Level level, const char* file, int line, const char* function,
         fmt::format_string<Args...> format, Args&&... args) {
    VLog(log_class, level, file, line, function, format, fmt::make_format_args(args...));
}

/// Like VLog, but a line this call site (file and line) already said with
/// the same text is dropped. Up to kSaidOnceLimit distinct lines are
/// remembered; past that every line is printed, none is lost.
void VLogOnce(Class log_class, Level level, const char* file, int line, const char* function,
              fmt::string_view format, fmt::format_args args);
inline constexpr size_t kSaidOnceLimit = 4096;

/// Typed front of VLogOnce.
template <typename... Args>
void LogOnce(Class log_class, Level level, const char* file, int line, const char* function,
             fmt::format_string<Args...> format, Args&&... args) {
    VLogOnce(log_class, level, file, line, function, format, fmt::make_format_args(args...));
}

/// Forgets the lines said once, so each is said again the next time (tests).
void ForgetSaidOnce();

/// The part of a source path after its last '/'.
std::string_view BaseName(std::string_view path);

} // namespace Common::Log

#define KS_LOG_AT(log_class, level, ...)                                                           \
    do {                                                                                           \
        if (::Common::Log::ShouldLog(::Common::Log::Class::log_class,                              \
                                     ::Common::Log::Level::level)) {                               \
            ::Common::Log::Log(::Common::Log::Class::log_class, ::Common::Log::Level::level,       \
                               __FILE__, __LINE__, __func__, __VA_ARGS__);                         \
        }                                                                                          \
    } while (0)

#define KS_LOG_ONCE_AT(log_class, level, ...)                                                      \
    do {                                                                                           \
        if (::Common::Log::ShouldLog(::Common::Log::Class::log_class,                              \
                                     ::Common::Log::Level::level)) {                               \
            ::Common::Log::LogOnce(::Common::Log::Class::log_class, ::Common::Log::Level::level,   \
                                   __FILE__, __LINE__, __func__, __VA_ARGS__);                     \
        }                                                                                          \
    } while (0)

#define LOG_TRACE(log_class, ...) KS_LOG_AT(log_class, Trace, __VA_ARGS__)
#define LOG_DEBUG(log_class, ...) KS_LOG_AT(log_class, Debug, __VA_ARGS__)
#define LOG_INFO(log_class, ...) KS_LOG_AT(log_class, Info, __VA_ARGS__)
#define LOG_WARNING(log_class, ...) KS_LOG_AT(log_class, Warning, __VA_ARGS__)
#define LOG_ERROR(log_class, ...) KS_LOG_AT(log_class, Error, __VA_ARGS__)
#define LOG_CRITICAL(log_class, ...) KS_LOG_AT(log_class, Critical, __VA_ARGS__)
#define LOG_WARNING_ONCE(log_class, ...) KS_LOG_ONCE_AT(log_class, Warning, __VA_ARGS__)
#define LOG_ERROR_ONCE(log_class, ...) KS_LOG_ONCE_AT(log_class, Error, __VA_ARGS__)
