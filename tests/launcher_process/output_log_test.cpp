// The runtime's output as log lines, and the log's cap.
#include <gtest/gtest.h>

#include <cstdint>

#include "launcher/launcher_process/output_lines.h"
#include "launcher/launcher_process/process_manager.h"

namespace ks {
namespace {

using Lines = std::vector<std::string>;

struct ChunksCase {
  const char* name;
  std::vector<std::string> chunks;  // as the reads deliver them
  Lines expect;
};

// The lines, copied before the next chunk (when the views may change).
Lines Split(const std::vector<std::string>& chunks, size_t max_line, size_t newest_only = SIZE_MAX) {
  OutputLineSplitter splitter(max_line);
  Lines lines;
  std::vector<std::string_view> views;
  for (const std::string& chunk : chunks) {
    splitter.Feed(chunk.data(), chunk.size(), &views, newest_only);
    lines.insert(lines.end(), views.begin(), views.end());
    views.clear();
  }
  splitter.Finish(&views);
  lines.insert(lines.end(), views.begin(), views.end());
  return lines;
}

TEST(OutputLines, LineEndsBlankLinesAndAnyBytes) {
  const ChunksCase cases[] = {
      {"CR, LF, CR LF and blank lines end lines once", {"a\r\nb\n\nc"}, {"a", "b", "c"}},
      {"CR alone", {"a\rb\r"}, {"a", "b"}},
      {"only line ends", {"\r\n\n\r\r"}, {}},
      {"nothing", {}, {}},
      {"NUL and bytes that are not UTF-8 kept", {std::string("a\0b\xff\xfe\n", 6)}, {std::string("a\0b\xff\xfe", 5)}},
      {"a line split across reads is stored once", {"hel", "lo wor", "ld\nnext"}, {"hello world", "next"}},
      {"CR LF split across reads", {"a\r", "\nb"}, {"a", "b"}},
      {"one byte a read", {"x", "\r", "\n", "y", "\n"}, {"x", "y"}},
  };
  for (const ChunksCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Split(c.chunks, ProcessManager::kMaxLineBytes), c.expect);
  }
}

TEST(OutputLines, LinesWithoutEndAreCutAtTheLimit) {
  const ChunksCase cases[] = {
      {"exactly the limit", {"abcd"}, {"abcd"}},
      {"one past", {"abcde"}, {"abcd", "e"}},
      {"several cuts in one read", {"abcdefghij\nk"}, {"abcd", "efgh", "ij", "k"}},
      {"cut across reads", {"ab", "cdef", "ghij\n"}, {"abcd", "efgh", "ij"}},
      {"a waiting line cut, then more lines in the same read", {"ab", "cdefg\nhi\rjklmno"},
       {"abcd", "efg", "hi", "jklm", "no"}},
      {"a line end right after a cut adds nothing", {"abcd\n", "e"}, {"abcd", "e"}},
  };
  for (const ChunksCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Split(c.chunks, 4), c.expect);
  }
  // At the real limit: 3 MiB of one character come back as three lines.
  const std::string flood(3 * ProcessManager::kMaxLineBytes, 'z');
  const Lines lines = Split({flood.substr(0, 65535), flood.substr(65535)}, ProcessManager::kMaxLineBytes);
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) EXPECT_EQ(line.size(), ProcessManager::kMaxLineBytes);
}

// Only the newest lines of a read wanted: the same lines as a full split
// keeps at its end, the waiting line still carried on.
TEST(OutputLines, OnlyTheNewestLinesOfARead) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    size_t newest_only;
    Lines expect;
  };
  const Case cases[] = {
      {"older lines and the waiting line dropped", {"ab", "cd\ne\n\nfg\r\nhi\nj"}, 2, {"fg", "hi", "j"}},
      {"a cut line counts its pieces", {"x\nabcdefgh\ny"}, 2, {"abcd", "efgh", "y"}},
      {"a limit inside a cut line", {"x\nabcdefghij\n"}, 2, {"efgh", "ij"}},
      {"fewer lines than the limit", {"ab", "cd\ne\n"}, 5, {"abcd", "e"}},
      {"line ends only", {"\n\r\n\n"}, 1, {}},
      {"pieces cut from the waiting part count too", {"a\nb\ncdefghij"}, 2, {"cdef", "ghij"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Split(c.chunks, 4, c.newest_only), c.expect);
  }
  // Across 64-byte blocks, against a full split.
  std::string text;
  for (int i = 0; i < 500; ++i) text += std::string(static_cast<size_t>(i % 37), 'a' + i % 26) + (i % 3 ? "\n" : "\r\n");
  const Lines all = Split({text}, ProcessManager::kMaxLineBytes);
  for (size_t limit : {1u, 63u, 64u, 65u, 300u}) {
    EXPECT_EQ(Split({text}, ProcessManager::kMaxLineBytes, limit), Lines(all.end() - limit, all.end())) << limit;
  }
}

Lines Numbered(int from, int count) {
  Lines lines;
  for (int i = from; i < from + count; ++i) lines.push_back(std::to_string(i));
  return lines;
}

TEST(ConsoleLog, KeepsTheNewest2000WhenPast2500) {
  struct Case {
    const char* name;
    int before;   // lines appended one by one first
    int batch;    // then this many in one append
    size_t size;  // lines left
    int first;    // number of the oldest line left
  };
  const Case cases[] = {
      {"2500 stay", 2500, 0, 2500, 0},
      {"the 2501st drops to 2000", 2501, 0, 2000, 501},
      {"600 onto 2000", 2000, 600, 2000, 600},
      {"a batch larger than the cap", 0, 3000, 2000, 1000},
      {"a batch to exactly 2500", 2000, 500, 2500, 0},
      {"fewer new lines than are dropped", 2400, 200, 2000, 600},
      {"more new lines than are dropped", 1000, 1900, 2000, 900},
      {"a batch of 2000 replaces a full log", 2500, 2000, 2000, 2500},
      {"a batch past the cap onto a short log", 100, 2450, 2000, 550},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessManager manager;
    for (const std::string& line : Numbered(0, c.before)) manager.AppendLog(line);
    manager.AppendLogs(Numbered(c.before, c.batch));
    const Lines log = manager.GetLogs();
    ASSERT_EQ(log.size(), c.size);
    EXPECT_EQ(log.front(), std::to_string(c.first));
    EXPECT_EQ(log.back(), std::to_string(c.before + c.batch - 1));
  }
  ProcessManager manager;
  manager.AppendLog("x");
  manager.AppendLogs({});
  manager.ClearLogs();
  EXPECT_TRUE(manager.GetLogs().empty());
}

// Long lines: the log keeps at most kMaxLogBytes of text, then drops its
// oldest lines down to kLogBytesKept; the newest line always stays.
TEST(ConsoleLog, KeepsTheNewest12MiBWhenPast16MiB) {
  const size_t mib = size_t{1} << 20;
  struct Case {
    const char* name;
    std::vector<size_t> sizes;  // appended one by one, in bytes
    size_t kept;                // newest lines left
  };
  const Case cases[] = {
      {"16 MiB stay", std::vector<size_t>(16, mib), 16},
      {"one byte more drops to 12 MiB", [&] {
         std::vector<size_t> sizes(16, mib);
         sizes.push_back(1);
         return sizes;
       }(), 12},
      {"short lines after long ones", [&] {
         std::vector<size_t> sizes(20, mib);
         sizes.insert(sizes.end(), 100, 10);
         return sizes;
       }(), 100 + 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessManager manager;
    for (size_t i = 0; i < c.sizes.size(); ++i) manager.AppendLog(std::string(c.sizes[i], static_cast<char>('a' + i % 26)));
    const Lines log = manager.GetLogs();
    ASSERT_EQ(log.size(), c.kept);
    size_t bytes = 0;
    for (const std::string& line : log) bytes += line.size();
    EXPECT_LE(bytes, ProcessManager::kMaxLogBytes);
    const size_t first = c.sizes.size() - c.kept;
    EXPECT_EQ(log.front(), std::string(c.sizes[first], static_cast<char>('a' + first % 26)));
  }
  // Capped by lines, the strings of dropped long lines are not kept for
  // short ones.
  Lines log(10, std::string(64 * 1024, 'x'));
  const std::vector<std::string_view> shorts(6, "short");
  AppendCapped(&log, shorts, 10, 8);
  ASSERT_EQ(log.size(), 8u);
  size_t held = 0;
  for (const std::string& line : log) held += line.capacity();
  EXPECT_LE(held, 2 * 64 * 1024 + 6 * 1024) << "the 6 new lines hold 64 KiB each";
}

}  // namespace
}  // namespace ks
