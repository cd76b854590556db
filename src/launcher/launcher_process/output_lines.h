#pragma once
// The runtime's output as log lines, and the capped console log they go to.
//
// Bytes arrive in chunks of any size, and every carriage return or line
// feed ends a line. Empty lines are dropped (so CR LF and blank lines give
// nothing); every other byte, NUL and bytes that are not UTF-8 included, is
// kept as received. A line that grows to `max_line_bytes` without an end is
// cut there.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ks {

class OutputLineSplitter {
 public:
  explicit OutputLineSplitter(size_t max_line_bytes) : max_line_bytes_(max_line_bytes) {}

  // Appends the lines `data` completes to `lines`; an unfinished line waits
  // for the next chunk. When it completes more than `newest_only` lines,
  // only the newest `newest_only` are appended (the older ones are not even
  // split). The views point into `data` or into the splitter and stay valid
  // until the next Feed.
  void Feed(const char* data, size_t size, std::vector<std::string_view>* lines,
            size_t newest_only = SIZE_MAX);
  // Appends the unfinished line, if any (the output has ended).
  void Finish(std::vector<std::string_view>* lines);

 private:
  void SplitFrom(const char* data, size_t size, std::vector<std::string_view>* lines);
  // Adds bytes without a line end to the waiting line, cutting it when full.
  void Wait(const char* data, size_t size, std::vector<std::string_view>* lines);

  size_t max_line_bytes_;
  std::string current_;            // the line still waiting for its end
  std::deque<std::string> whole_;  // lines put together across chunks, until the next call
};

// Appends `lines` to `log` and, when it then holds more than `max_lines`,
// keeps only the newest `kept_lines`. Lines that would be dropped at once
// are never copied, and the strings of dropped lines take the new ones, so
// a log that keeps overflowing allocates nothing (a string that held a far
// longer line is not kept for a short one).
void AppendCapped(std::vector<std::string>* log, std::span<const std::string_view> lines, size_t max_lines,
                  size_t kept_lines);

// When the lines of `log` hold more than `max_bytes` bytes together, drops
// the oldest until they hold at most `kept_bytes` (the newest line always
// stays). Returns how many were dropped.
size_t TrimToBytes(std::vector<std::string>* log, size_t max_bytes, size_t kept_bytes);

}  // namespace ks
