// The runtime's output as log lines, and the log's cap.
#include <gtest/gtest.h>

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

Lines Split(const std::vector<std::string>& chunks, size_t max_line) {
  OutputLineSplitter splitter(max_line);
  Lines lines;
  for (const std::string& chunk : chunks) splitter.Feed(chunk.data(), chunk.size(), &lines);
  splitter.Finish(&lines);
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
      {"cut across reads", {"ab", "cdef", "ghij\n"}, {"abcd", "efgh", "ij"}},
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

}  // namespace
}  // namespace ks
