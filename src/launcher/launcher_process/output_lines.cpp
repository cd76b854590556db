// Splitting the runtime's output into log lines, and the log's cap.
#include "launcher/launcher_process/output_lines.h"

#include <algorithm>
#include <utility>

namespace ks {

void OutputLineSplitter::Feed(const char* data, size_t size, std::vector<std::string>* lines) {
  const char* const end = data + size;
  while (data < end) {
    const char* stop = std::find_if(data, end, [](char ch) { return ch == '\n' || ch == '\r'; });
    // Whatever fits before the cut joins the current line.
    while (data < stop) {
      const size_t room = max_line_bytes_ - current_.size();
      const size_t take = std::min(room, static_cast<size_t>(stop - data));
      current_.append(data, take);
      data += take;
      if (current_.size() == max_line_bytes_) lines->push_back(std::exchange(current_, {}));
    }
    if (stop == end) break;
    if (!current_.empty()) lines->push_back(std::exchange(current_, {}));
    data = stop + 1;
  }
}

void OutputLineSplitter::Finish(std::vector<std::string>* lines) {
  if (!current_.empty()) lines->push_back(std::exchange(current_, {}));
}

void CapLogLines(std::vector<std::string>* log, size_t max_lines, size_t kept_lines) {
  if (log->size() <= max_lines) return;
  log->erase(log->begin(), log->end() - static_cast<std::ptrdiff_t>(kept_lines));
}

}  // namespace ks
