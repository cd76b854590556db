/*
 * Turns a log call into one finished line on standard error. A message passes the threshold, is
 * formatted into a buffer, and is then written with its class, level, place and function in front.
 * The say-once path adds a lookup in a shared set of remembered lines between formatting and
 * writing. The output and that set have separate mutexes, and neither is held while a message is
 * being formatted.
 */
#include "gpu/shim/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

namespace Common::Log {
namespace {

struct ThresholdName {
    const char* text;
    Level level;
};

constexpr ThresholdName kThresholdNames[] = {
    {"trace", Level::Trace},     {"debug", Level::Debug}, {"info", Level::Info},
    {"warning", Level::Warning}, {"error", Level::Error}, {"critical", Level::Critical},
    {"off", Level::Off},
};

std::mutex& LogMutex() {
    // Never destroyed, so threads still logging during exit find it intact.
    static auto* mutex = new std::mutex;
    return *mutex;
}

/// The lines said once: "<file>:<line>:" and the text, at most kSaidOnceLimit.
struct SaidOnce {
    std::mutex mutex;
    std::unordered_set<std::string> lines;
};

SaidOnce& Said() {
    // Never destroyed, like the log's mutex.
    static auto* said = new SaidOnce;
    return *said;
}

using MessageBuffer = fmt::basic_memory_buffer<char, 500>;

// A format error becomes the message itself, so a wrong format string does not throw into the code
// that logs.
void FormatMessage(MessageBuffer& message, fmt::string_view format, fmt::format_args args) {
    try {
        fmt::vformat_to(std::back_inserter(message), format, args);
    } catch (const fmt::format_error& error) {
        // Formatting may have appended part of the text before it threw; that part is dropped.
        message.clear();
        fmt::format_to(std::back_inserter(message), "<bad log format: {}>", error.what());
    }
}

void WriteLine(Class log_class, Level level, const char* file, int line, const char* function,
               const MessageBuffer& message) {
    fmt::memory_buffer out;
    fmt::format_to(std::back_inserter(out), "KS GPU [{}] <{}> {}:{} {}: ",
                   static_cast<u32>(log_class), LevelName(level),
                   BaseName(file != nullptr ? file : ""), line,
                   function != nullptr ? function : "");
    out.append(message.data(), message.data() + message.size());
    out.push_back('\n');
    // The line is complete before the lock is taken and goes out in a single write, so lines from
    // different threads do not mix and the lock is held briefly.
    std::scoped_lock lock{LogMutex()};
    // A line that cannot be written is lost silently.
    [[maybe_unused]] const auto written = std::fwrite(out.data(), 1, out.size(), stderr);
}

} // namespace

std::string_view LevelName(Level level) {
    switch (level) {
#define KS_LOG_LEVEL_CASE(name, value, text)                                                       \
    case Level::name:                                                                              \
        return text;
        // Expands to one case for each level of the table, so a level added there gets its printed
        // name here without an edit.
        KS_LOG_LEVELS(KS_LOG_LEVEL_CASE)
#undef KS_LOG_LEVEL_CASE
    case Level::Off:
        break;
    }
    return "Off";
}

Level ParseThreshold(const char* text) {
    if (text != nullptr) {
        // The comparison is exact and case-sensitive: "error" matches, "Error" falls through to
        // Warning.
        for (const auto& entry : kThresholdNames) {
            if (std::strcmp(text, entry.text) == 0) {
                return entry.level;
            }
        }
    }
    return Level::Warning;
}

Level Threshold() {
    static const Level threshold = [] {
        const char* value = std::getenv("KS_GPU_LOG");
        // Only an unset KS_GPU_LOG falls back to DH_GPU_LOG. A KS_GPU_LOG with unknown text still
        // wins and gives Warning.
        if (value == nullptr) {
            value = std::getenv("DH_GPU_LOG");
        }
        return ParseThreshold(value);
    }();
    return threshold;
}

std::string_view BaseName(std::string_view path) {
    const auto slash = path.rfind('/');
    // "src/gpu/a.cpp" gives "a.cpp"; a path without a slash is returned whole. The result points
    // into the argument and lives only as long as it.
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void VLog(Class log_class, Level level, const char* file, int line, const char* function,
          fmt::string_view format, fmt::format_args args) {
    // Tested again because callers can reach this function without the macros, which test first.
    if (!ShouldLog(log_class, level)) {
        return;
    }
    // 500 bytes inline; longer messages grow on the heap.
    MessageBuffer message;
    FormatMessage(message, format, args);
    WriteLine(log_class, level, file, line, function, message);
}

void VLogOnce(Class log_class, Level level, const char* file, int line, const char* function,
              fmt::string_view format, fmt::format_args args) {
    if (!ShouldLog(log_class, level)) {
        return;
    }
    MessageBuffer message;
    FormatMessage(message, format, args);
    // The key holds the full path, the line and the formatted text. One call site with two
    // different reasons is therefore printed twice, and the same text from two lines also counts
    // as two.
    std::string key = fmt::format("{}:{}:", file != nullptr ? file : "", line);
    key.append(message.data(), message.size());
    {
        SaidOnce& said = Said();
        std::scoped_lock lock{said.mutex};
        if (said.lines.contains(key)) {
            return;
        }
        // Caps the memory used. Once 4096 keys are stored, a new line is printed but not
        // remembered, so its repeats are printed too, while lines already stored stay suppressed.
        if (said.lines.size() < kSaidOnceLimit) {
            said.lines.insert(std::move(key));
        }
    }
    // Reached after the set's lock is released, so a slow write does not hold up other threads'
    // lookups.
    WriteLine(log_class, level, file, line, function, message);
}

void ForgetSaidOnce() {
    SaidOnce& said = Said();
    std::scoped_lock lock{said.mutex};
    said.lines.clear();
}

} // namespace Common::Log
