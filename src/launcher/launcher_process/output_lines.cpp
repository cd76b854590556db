// Splitting the runtime's output into log lines, and the log's cap.
#include "launcher/launcher_process/output_lines.h"

#include <algorithm>
#include <emmintrin.h>

#include <cstdint>
#include <utility>

namespace ks {
namespace {

// Calls on_end with the offset of every CR and LF in [data, data + size),
// in order: 64 bytes are compared at a time and their hits walked as bits,
// since output lines are short.
bool IsLineEnd(char ch) { return ch == '\n' || ch == '\r'; }

// Bit i set when block[i] is CR or LF.
uint64_t LineEndBits(const char* block) {
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  uint64_t hits = 0;
  for (int part = 0; part < 4; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
    const int found = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)));
    hits |= static_cast<uint64_t>(static_cast<uint16_t>(found)) << (16 * part);
  }
  return hits;
}

template <typename OnEnd>
void ForEachLineEnd(const char* data, size_t size, OnEnd&& on_end) {
  size_t base = 0;
  for (; base + 64 <= size; base += 64) {
    for (uint64_t hits = LineEndBits(data + base); hits != 0; hits &= hits - 1) {
      on_end(base + static_cast<size_t>(__builtin_ctzll(hits)));
    }
  }
  for (; base < size; ++base) {
    if (IsLineEnd(data[base])) on_end(base);
  }
}

// The same from the last to the first, until on_end returns false.
template <typename OnEnd>
void ForEachLineEndBackward(const char* data, size_t size, OnEnd&& on_end) {
  const size_t blocks_end = size - size % 64;
  for (size_t at = size; at > blocks_end; --at) {
    if (IsLineEnd(data[at - 1]) && !on_end(at - 1)) return;
  }
  for (size_t base = blocks_end; base > 0;) {
    base -= 64;
    for (uint64_t hits = LineEndBits(data + base); hits != 0;) {
      const int bit = 63 - __builtin_clzll(hits);
      if (!on_end(base + static_cast<size_t>(bit))) return;
      hits &= ~(uint64_t{1} << bit);
    }
  }
}

}  // namespace

void OutputLineSplitter::Wait(const char* data, size_t size, std::vector<std::string_view>* lines) {
  while (size > 0) {
    if (current_.empty() && size >= max_line_bytes_) {
      lines->emplace_back(data, max_line_bytes_);  // a whole cut piece, straight from the chunk
      data += max_line_bytes_;
      size -= max_line_bytes_;
      continue;
    }
    const size_t take = std::min(max_line_bytes_ - current_.size(), size);
    current_.append(data, take);
    data += take;
    size -= take;
    if (current_.size() == max_line_bytes_) lines->emplace_back(whole_.emplace_back(std::exchange(current_, {})));
  }
}

void OutputLineSplitter::Feed(const char* data, size_t size, std::vector<std::string_view>* lines,
                              size_t newest_only) {
  whole_.clear();
  // Looking from the end: when the lines after some line end are already
  // `newest_only` or more, everything before it (the waiting line included)
  // would only be dropped, so the split starts there.
  size_t from = 0;
  size_t last_end = size;
  size_t found = 0;
  if (newest_only != SIZE_MAX) ForEachLineEndBackward(data, size, [&](size_t end) {
    if (last_end != size) {
      const size_t length = last_end - end - 1;
      found += (length + max_line_bytes_ - 1) / max_line_bytes_;
      if (found >= newest_only) {
        from = end + 1;
        return false;
      }
    }
    last_end = end;
    return true;
  });
  const size_t first_new = lines->size();
  if (from > 0) current_.clear();
  SplitFrom(data + from, size - from, lines);
  const size_t produced = lines->size() - first_new;
  if (produced > newest_only) {
    lines->erase(lines->begin() + static_cast<std::ptrdiff_t>(first_new),
                 lines->end() - static_cast<std::ptrdiff_t>(newest_only));
  }
}

void OutputLineSplitter::SplitFrom(const char* data, size_t size, std::vector<std::string_view>* lines) {
  size_t start = 0;
  ForEachLineEnd(data, size, [&](size_t end) {
    const size_t length = end - start;
    if (current_.empty() && length < max_line_bytes_) {
      if (length > 0) lines->emplace_back(data + start, length);
    } else {
      Wait(data + start, length, lines);
      if (!current_.empty()) lines->emplace_back(whole_.emplace_back(std::exchange(current_, {})));
    }
    start = end + 1;
  });
  Wait(data + start, size - start, lines);
}

void OutputLineSplitter::Finish(std::vector<std::string_view>* lines) {
  if (!current_.empty()) lines->emplace_back(whole_.emplace_back(std::exchange(current_, {})));
}

namespace {

// Puts `line` into a string of the log that held a dropped line: its memory
// is used again unless it is far larger than the line needs.
void Reuse(std::string* slot, std::string_view line) {
  constexpr size_t kSmallLine = 4096;
  if (slot->capacity() > kSmallLine && slot->capacity() / 4 > line.size()) std::string(line).swap(*slot);
  else slot->assign(line);
}

}  // namespace

void AppendCapped(std::vector<std::string>* log, std::span<const std::string_view> lines, size_t max_lines,
                  size_t kept_lines) {
  const size_t old_size = log->size();
  if (old_size + lines.size() <= max_lines) {
    log->insert(log->end(), lines.begin(), lines.end());
    return;
  }
  if (lines.size() >= kept_lines) {
    // Only new lines survive: the newest kept_lines of them.
    lines = lines.last(kept_lines);
    log->resize(kept_lines);
    for (size_t i = 0; i < kept_lines; ++i) Reuse(&(*log)[i], lines[i]);
    return;
  }
  // The oldest lines go; their strings move to the end and take the new lines.
  const size_t dropped = old_size + lines.size() - kept_lines;
  std::rotate(log->begin(), log->begin() + static_cast<std::ptrdiff_t>(dropped), log->end());
  const size_t first_new = old_size - dropped;
  log->resize(kept_lines);
  for (size_t i = 0; i < lines.size(); ++i) Reuse(&(*log)[first_new + i], lines[i]);
}

size_t TrimToBytes(std::vector<std::string>* log, size_t max_bytes, size_t kept_bytes) {
  size_t total = 0;
  for (const std::string& line : *log) total += line.size();
  if (total <= max_bytes) return 0;
  size_t dropped = 0;
  while (dropped + 1 < log->size() && total > kept_bytes) total -= (*log)[dropped++].size();
  log->erase(log->begin(), log->begin() + static_cast<std::ptrdiff_t>(dropped));
  return dropped;
}

}  // namespace ks
