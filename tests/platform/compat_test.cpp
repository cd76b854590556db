// The small POSIX helpers: errno numbering, positioned I/O, tree removal,
// random bytes, sleeps and processor times.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/compat.h"
#include "platform/host_time.h"
#include "temp_dir/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The host numbers are Linux's and the expected ones FreeBSD's. Many low numbers agree, but EAGAIN
// and EDEADLK are 11 and 35 on one side and 35 and 11 on the other, so an unmapped value would
// turn one into the other. Names with no counterpart, unknown numbers and negative ones become 5,
// which is EIO.
TEST(ErrnoMap, NamesThatDifferOnTheConsole) {
  struct Row {
    int host;
    int console;
  };
  const Row rows[] = {
      {0, 0},           {EPERM, 1},         {ENOENT, 2},      {EINTR, 4},
      {EBADF, 9},       {ENOMEM, 12},       {EACCES, 13},     {EEXIST, 17},
      {EINVAL, 22},     {ENOSPC, 28},       {ERANGE, 34},     {EAGAIN, 35},
      {EWOULDBLOCK, 35}, {EDEADLK, 11},     {ENAMETOOLONG, 63}, {ENOTEMPTY, 66},
      {ETIMEDOUT, 60},  {ELOOP, 62},        {ENOSYS, 78},     {EOVERFLOW, 84},
      {ECANCELED, 85},  {EINPROGRESS, 36},  {ECONNREFUSED, 61}, {ENOTSUP, 45},
      {EHOSTUNREACH, 65}, {EILSEQ, 86},     {EOWNERDEAD, 96},
      {ENOMEDIUM, 5},   {EKEYREVOKED, 5},   {9999, 5},        {-1, 5},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(compat_freebsd_errno(r.host), r.console) << "host errno " << r.host << " ("
                                                       << std::strerror(r.host) << ")";
  }
}

// Two names for one number, such as EAGAIN and EWOULDBLOCK on Linux, may have only one row between
// them. With both columns free of repeats, each row can also be followed backwards.
TEST(ErrnoMap, TableHasOneRowPerNameAndNumber) {
  size_t count = 0;
  const auto* table = ks::platform::ErrnoTable(&count);
  std::set<int> hosts, consoles;
  for (size_t i = 0; i < count; ++i) {
    // insert reports false in second when the number is already in the set, which is how a
    // repeated row is found.
    EXPECT_TRUE(hosts.insert(table[i].host).second) << table[i].name;
    EXPECT_TRUE(consoles.insert(table[i].freebsd).second) << table[i].name;
    EXPECT_EQ(compat_freebsd_errno(table[i].host), table[i].freebsd) << table[i].name;
  }
}

// The aliases below reuse this fixture under other names, so that the tests are grouped by the
// helper they cover.
class TempDir : public ::testing::Test {
 protected:
  void Write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  // Must stay above dir_: members are initialized in the order they are declared, and dir_ takes
  // its value from this one.
  ks::testing::TempDir tmp_{"ks_compat"};
  fs::path dir_ = tmp_.path();
};

using PositionedIo = TempDir;

TEST_F(PositionedIo, LeavesTheFilePositionAlone) {
  const auto path = dir_ / "f";
  Write(path, "0123456789");
  const int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // Moves the position to 3, which is neither the start nor an offset used below, so a helper that
  // seeks and reads would give itself away.
  ASSERT_EQ(lseek(fd, 3, SEEK_SET), 3);

  char buf[8] = {};
  EXPECT_EQ(compat_pread(fd, buf, 4, 5), 4);
  EXPECT_EQ(std::string(buf, 4), "5678");
  // The file has 10 bytes, so only 2 remain from offset 8.
  EXPECT_EQ(compat_pread(fd, buf, 8, 8), 2) << "short read at the end";
  EXPECT_EQ(compat_pread(fd, buf, 4, 100), 0) << "beyond the end";
  EXPECT_EQ(compat_pread(fd, buf, 0, 0), 0);
  // Writes past the end: the file grows from 10 to 14 bytes and the gap at 10 and 11 reads as
  // zeros.
  EXPECT_EQ(compat_pwrite(fd, "AB", 2, 12), 2);
  // Seeking by 0 from the current position only reports it. It is still 3 after four reads and a
  // write.
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 3);

  EXPECT_EQ(compat_pread(fd, buf, 2, 12), 2);
  EXPECT_EQ(std::string(buf, 2), "AB");
  close(fd);
}

TEST_F(PositionedIo, RefusesBadArguments) {
  const auto path = dir_ / "f";
  Write(path, "x");
  const int wr = open(path.c_str(), O_WRONLY);
  char buf[4];
  struct Case {
    int fd;
    int64_t offset;
    int err;
  };
  // In the second row both the offset and the descriptor are wrong for reading. EINVAL is
  // expected, so the negative offset counts before the missing read access, which the third row
  // shows alone.
  for (const Case& c : {Case{-1, 0, EBADF}, Case{wr, -1, EINVAL}, Case{wr, 0, EBADF}}) {
    // A successful call need not clear errno, so without this reset a value from the previous row
    // could pass for the right one.
    errno = 0;
    EXPECT_EQ(compat_pread(c.fd, buf, 1, c.offset), -1);
    EXPECT_EQ(errno, c.err) << "fd " << c.fd << " offset " << c.offset;
  }
  errno = 0;
  EXPECT_EQ(compat_pwrite(wr, "y", 1, -5), -1);
  EXPECT_EQ(errno, EINVAL);
  close(wr);
}

using RemoveTree = TempDir;

TEST_F(RemoveTree, RemovesTheTreeButNothingBehindItsLinks) {
  const auto outside = dir_ / "outside";
  fs::create_directories(outside / "keep");
  Write(outside / "keep" / "precious", "data");
  const auto tree = dir_ / "tree";
  fs::create_directories(tree / "a" / "b");
  Write(tree / "a" / "b" / "f", "1");
  Write(tree / "top", "2");
  // Following this link would delete "precious" outside the tree; only the link itself may go.
  fs::create_directory_symlink(outside, tree / "a" / "link_to_outside");
  fs::create_symlink(outside / "keep" / "precious", tree / "file_link");
  chmod((tree / "a").c_str(), 0755);

  EXPECT_EQ(compat_remove_tree(tree.c_str()), 0);
  // symlink_status looks at the path itself. A plain exists follows links and would call a
  // leftover dangling link absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(fs::exists(outside / "keep" / "precious"));
}

TEST_F(RemoveTree, TopLevelLinkIsRemovedAsALink) {
  const auto target = dir_ / "target";
  fs::create_directories(target);
  Write(target / "f", "1");
  const auto link = dir_ / "link";
  fs::create_directory_symlink(target, link);
  // With a slash at the end, path lookup normally goes through the link to the folder behind it.
  // The helper has to treat the path as the link all the same.
  EXPECT_EQ(compat_remove_tree((link.string() + "/").c_str()), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_TRUE(fs::exists(target / "f"));
}

TEST_F(RemoveTree, MissingPathIsSuccessAndDeepTreesNeedNoPathBuffer) {
  // Nothing to remove is success, since the state the caller wants is already there.
  EXPECT_EQ(compat_remove_tree((dir_ / "missing").c_str()), 0);
  // Deeper than any fixed path buffer: 200 levels of 40-character names.
  fs::path deep = dir_ / "deep";
  fs::create_directory(deep);
  // 200 levels of 41 characters make a path of about 8200, beyond Linux's limit of 4096 for one
  // path. The tree is therefore built step by step, relative to an open folder.
  const int root = open(deep.c_str(), O_RDONLY | O_DIRECTORY);
  // The loop closes its descriptor at each level, so it starts with a duplicate and root stays
  // open.
  int fd = dup(root);
  const std::string name(40, 'd');
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    // The child is opened before its parent is closed, because the name is looked up relative to
    // the parent. Only a few descriptors are open at once, whatever the depth.
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
  }
  close(fd);
  close(root);
  EXPECT_EQ(compat_remove_tree(deep.c_str()), 0);
  EXPECT_FALSE(fs::exists(deep));
}

TEST(Random, FillsLargeBuffersWithFreshBytes) {
  std::string a(1 << 20, '\0'), b(1 << 20, '\0');
  // 1 MiB is large enough that a source which hands out small portions has to be asked repeatedly
  // until the buffer is full.
  ASSERT_EQ(compat_random(a.data(), a.size()), 0);
  ASSERT_EQ(compat_random(b.data(), b.size()), 0);
  EXPECT_NE(a, b);
  // Looks only at the last 64 bytes. They would stay zero if filling stopped early, and random
  // bytes are practically never all zero.
  EXPECT_NE(a.find_first_not_of('\0', a.size() - 64), std::string::npos) << "tail filled";
  EXPECT_EQ(compat_random(nullptr, 0), 0);
}

TEST(Sleep, SleepsAtLeastTheTimeAsked) {
  // Only the lower limit is checked, because a busy system may wake a thread as late as it likes.
  for (uint64_t ns : {uint64_t{1}, uint64_t{50'000}, uint64_t{2'000'000}}) {
    const uint64_t start = ks::platform::MonotonicNs();
    compat_sleep_ns(ns);
    EXPECT_GE(ks::platform::MonotonicNs() - start, ns);
  }
  const uint64_t start = ks::platform::MonotonicNs();
  // This call takes a point in time, not a length: 3 ms after the start reading.
  ks::platform::SleepUntilNs(start + 3'000'000);
  EXPECT_GE(ks::platform::MonotonicNs(), start + 3'000'000);
}

TEST(CpuTimes, ThreadTimeIsPartOfProcessTime) {
  // Spins until the thread has used 10 ms of CPU (a loaded machine gives it
  // less than the wall-clock time), for at most 10 s.
  volatile uint64_t spin = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  uint64_t tu = 0, tk = 0, pu = 0, pk = 0;
  do {
    // The volatile counter keeps the compiler from removing the loop, which would use no processor
    // time.
    for (int i = 0; i < 100'000; ++i) spin = spin + 1;
    // First argument 1 asks for the calling thread and 0 for the whole process. The times are in
    // microseconds, so 10'000 is 10 ms.
    ASSERT_EQ(compat_cpu_times(1, &tu, &tk), 0);
  } while (tu + tk <= 10'000u && std::chrono::steady_clock::now() < give_up);
  // The process is read after the thread. The other way round, the thread could use more time in
  // between and appear to exceed its process.
  ASSERT_EQ(compat_cpu_times(0, &pu, &pk), 0);
  EXPECT_GT(tu + tk, 10'000u) << "10 s of spinning";
  EXPECT_GE(pu + pk, tu + tk);
}

TEST(UtcOffset, MatchesTheTimeZone) {
  const char* saved = getenv("TZ");
  // Copied because setenv below may invalidate the pointer that getenv returned.
  const std::string keep = saved ? saved : "";
  struct Case {
    const char* tz;
    int64_t when;
    int32_t offset;
  };
  // A TZ string counts hours west of UTC and the helper counts seconds east, so the signs are
  // opposite: CET-1 gives +3600 and EST5 gives -18000.
  const Case cases[] = {
      {"UTC0", 1700000000, 0},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1700000000, 3600},  // November: winter time
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1690000000, 7200},  // July: summer time
      {"EST5EDT,M3.2.0,M11.1.0", 1700000000, -5 * 3600},
  };
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    // Makes the C library read TZ again; changing the variable alone need not affect conversions.
    tzset();
    EXPECT_EQ(compat_utc_offset(c.when), c.offset) << c.tz;
  }
  // An unset variable and an empty one mean different things, so the variable is removed if it was
  // not there before.
  if (saved) setenv("TZ", keep.c_str(), 1); else unsetenv("TZ");
  tzset();
}

}  // namespace
