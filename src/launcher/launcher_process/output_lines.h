#pragma once
// The runtime's output as log lines: bytes arrive in chunks of any size, and
// every carriage return or line feed ends a line. Empty lines are dropped
// (so CR LF and blank lines give nothing); every other byte, NUL and bytes
// that are not UTF-8 included, is kept as received. A line that grows to
// `max_line_bytes` without an end is cut there.

#include <cstddef>
#include <string>
#include <vector>

namespace ks {

class OutputLineSplitter {
 public:
  explicit OutputLineSplitter(size_t max_line_bytes) : max_line_bytes_(max_line_bytes) {}

  // Appends the lines `data` completes to `lines`; an unfinished line waits
  // for the next chunk.
  void Feed(const char* data, size_t size, std::vector<std::string>* lines);
  // Appends the unfinished line, if any (the output has ended).
  void Finish(std::vector<std::string>* lines);

 private:
  size_t max_line_bytes_;
  std::string current_;
};

// Trims the log after an append: past `max_lines`, only the newest
// `kept_lines` remain.
void CapLogLines(std::vector<std::string>* log, size_t max_lines, size_t kept_lines);

}  // namespace ks
