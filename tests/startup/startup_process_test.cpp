// Start-up as a process: messages, exit codes, the error log, the environment
// it sets and what it hands to the loader.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process.h"
#include "raw_sfo/raw_sfo.h"
#include "temp_dir/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using ks::testing::RawSfo;
using ks::testing::Text;
using ks::testing::U32;

// The code stays -1 when the process could not be spawned, which matches no expected exit code.
struct RunResult {
  int code = -1;
  std::string out;  // stdout and stderr, merged
};

class StartupProcess : public ::testing::Test {
 protected:

  // Runs a program to its end inside the test's own temporary folder and returns its merged output
  // and exit code.
  RunResult Start(const std::string& program, std::vector<std::string> args,
            std::vector<std::pair<std::string, std::string>> env = {}) {
    ks::platform::SpawnOptions opts;
    opts.argv = {program};
    opts.argv.insert(opts.argv.end(), args.begin(), args.end());
    opts.env_set = std::move(env);
    // Switches of the surrounding shell must not leak into the cases.
    for (const char* v : {"KS_SKIP_CPU_CHECK", "DH_SKIP_CPU_CHECK", "KS_NO_PATCHES", "KS_GAME_DIR", "KS_APP0",
                          "KS_USER_DIR", "STARTUP_TEST_CPU", "KS_RED_ZONE", "KS_PATCH_SSE4A"}) {
      // A variable is removed only if the case does not set it itself; otherwise the removal could
      // cancel the case's own value.
      bool set = false;
      for (auto& [n, value] : opts.env_set) set |= n == v;
      if (!set) opts.env_unset.push_back(v);
    }
    // Relative names in the arguments, and the error log, resolve inside the temporary folder.
    opts.working_dir = dir_.string();
    ks::platform::ChildProcess child;
    std::string error;
    RunResult r;
    if (!child.Spawn(opts, &error)) {
      ADD_FAILURE() << error;
      return r;
    }
    // The output is drained before waiting, since a child blocked on a full pipe would never exit.
    r.out = child.ReadAll();
    r.code = child.Wait();
    return r;
  }
  RunResult Child(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
    // The child has the reporting loader, so a successful start-up prints its state instead of
    // running a game. Tests of the real program pass KS_DOVO4_PROBE to Start instead.
    return Start(KS_STARTUP_CHILD, std::move(args), std::move(env));
  }

  void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // A log that does not exist reads as an empty string, which is how the cases express that
  // nothing was logged.
  std::string ErrorLog() {
    std::ifstream f(dir_ / "dovo4_error.log");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Eight identifying bytes, then a little-endian 3 that comes back as "content=3", padded with
  // zeros. The default of 28 bytes is accepted; a single byte more makes the profile invalid.
  std::vector<uint8_t> Profile(size_t size = 28) {
    std::vector<uint8_t> b = {'K', 'S', 'C', 'O', 'N', 'T', '0', '1', 3, 0, 0, 0};
    b.resize(size, 0);
    return b;
  }
  ks::testing::TempDir tmp_{"ks_startup_run"};
  // Has to stay declared after tmp_, because members are initialised in declaration order and this
  // one reads tmp_'s path.
  fs::path dir_ = tmp_.path();
};

TEST_F(StartupProcess, MessagesAndExitCodes) {
  Put("content.bin", Profile());
  Put("long.bin", Profile(29));
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    int code;
    std::string output;     // exact merged output, or
    std::string contains;   // a part of it
    std::string log_line;   // the line appended to dovo4_error.log, or ""
  };
  const std::string child = KS_STARTUP_CHILD;
  // The cases also fix the order of the checks. --vulkan-only runs even on the bare CPU, while a
  // bare CPU without arguments gets the CPU message and not the usage text. KS_SKIP_CPU_CHECK wins
  // over DH_SKIP_CPU_CHECK when both are set, so "0" in the first keeps the check on. An option
  // that lacks its value is reported as unknown. Only the content profile errors reach the log
  // file.
  const Case cases[] = {
      {{}, {}, 1,
       "Usage: " + child +
           " boot.bin [--cpu-only] [--strict-imports] [--no-patches] [--content-profile file] [--app0 dir] "
           "[--user dir] [--patches file] [--timeout seconds] | --vulkan-only\n",
       "", ""},
      {{"--vulkan-only"}, {}, 5, "smoke test\n", "", ""},
      {{"--vulkan-only"}, {{"STARTUP_TEST_CPU", "bare"}}, 5, "smoke test\n", "", ""},
      {{"boot.bin", "--frobnicate"}, {}, 1, "Unknown option: --frobnicate\n", "", ""},
      {{"boot.bin", "--timeout"}, {}, 1, "Unknown option: --timeout\n", "", ""},
      {{"boot.bin", "--user"}, {}, 1, "Unknown option: --user\n", "", ""},
      {{"boot.bin", "--content-profile", "missing.bin"}, {}, 1, "ERROR: cannot open content profile\n", "",
       "ERROR: cannot open content profile\n"},
      {{"boot.bin", "--content-profile", "long.bin"}, {}, 1, "ERROR: invalid content profile\n", "",
       "ERROR: invalid content profile\n"},
      {{"boot.bin", "--content-profile", "content.bin"}, {}, 0, "", "content=3\n", ""},
      {{"boot.bin", "--timeout", "0"}, {}, 0, "", "boot=boot.bin\n", ""},
      {{"boot.bin"}, {{"STARTUP_TEST_CPU", "bare"}}, 1,
       "ERROR: this CPU lacks AVX, BMI1, MOVBE, LZCNT, SSE4.2. Duskhallow's code was compiled for the PS4's "
       "CPU and uses these instructions directly: it needs an Intel Haswell (4th generation Core, 2013) or "
       "newer, or an AMD Ryzen. DH_SKIP_CPU_CHECK=1 starts anyway.\n",
       "", ""},
      {{}, {{"STARTUP_TEST_CPU", "bare"}}, 1, "", "this CPU lacks", ""},
      {{"boot.bin"}, {{"STARTUP_TEST_CPU", "bare"}, {"KS_SKIP_CPU_CHECK", "1"}}, 0, "", "boot=boot.bin\n", ""},
      {{"boot.bin"}, {{"STARTUP_TEST_CPU", "bare"}, {"DH_SKIP_CPU_CHECK", "1"}}, 0, "", "boot=boot.bin\n", ""},
      {{"boot.bin"}, {{"STARTUP_TEST_CPU", "bare"}, {"KS_SKIP_CPU_CHECK", "0"}, {"DH_SKIP_CPU_CHECK", "1"}}, 1, "",
       "this CPU lacks", ""},
  };
  for (const Case& c : cases) {
    // The log is appended to, so a line left by an earlier case would break the exact comparison
    // below.
    fs::remove(dir_ / "dovo4_error.log");
    const RunResult r = Child(c.args, c.env);
    const std::string where = ::testing::PrintToString(c.args) + " " + ::testing::PrintToString(c.env);
    EXPECT_EQ(r.code, c.code) << where << "\n" << r.out;
    // An empty output or contains means that this form is not checked; the exit code and the log
    // are compared for every case.
    if (!c.output.empty()) {
      EXPECT_EQ(r.out, c.output) << where;
    }
    if (!c.contains.empty()) {
      EXPECT_NE(r.out.find(c.contains), std::string::npos) << where << "\n" << r.out;
    }
    EXPECT_EQ(ErrorLog(), c.log_line) << where;
  }
}

// The crash report is armed before start-up does anything: a fault while
// start-up still reads the game folder (here: a param.sfo that is a pipe
// nobody writes, so start-up waits in it) ends with the report and code 3.
TEST_F(StartupProcess, FaultDuringStartUpGetsTheCrashReport) {
  fs::create_directories(dir_ / "game" / "sce_sys");
  // Opening a pipe for reading waits for a writer, and reading it waits for data, which gives the
  // test a steady point inside start-up.
  ASSERT_EQ(mkfifo((dir_ / "game" / "sce_sys" / "param.sfo").c_str(), 0600), 0);
  ks::platform::SpawnOptions opts;
  opts.argv = {KS_DOVO4_PROBE, "gamecore.so", "--cpu-only", "--app0", "game"};
  // Keeps the CPU of the test machine from ending start-up before it reaches the pipe.
  opts.env_set = {{"KS_SKIP_CPU_CHECK", "1"}};
  opts.working_dir = dir_.string();
  ks::platform::ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.Spawn(opts, &error)) << error;
  // A writer can open the pipe only once start-up has it open for reading;
  // holding the write end without writing keeps start-up waiting in it.
  const std::string fifo = (dir_ / "game" / "sce_sys" / "param.sfo").string();
  int writer = -1;
  int code = -1;
  for (int tries = 0; tries < 3000 && writer < 0; ++tries) {
    // Without a reader, a non-blocking open for writing fails at once. A blocking one would hang
    // the test if the child had already ended.
    writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer < 0) {
      // Paces the retries and also notices a child that exited early, so the failure names its
      // exit code instead of using up all the tries.
      ASSERT_FALSE(child.WaitFor(10, &code)) << "start-up ended before it read the game folder: " << code;
    }
  }
  ASSERT_GE(writer, 0) << "start-up never opened param.sfo";
  // The signal is sent from outside, so no faulting instruction is needed; the handler has to be
  // installed by now to turn it into a report.
  ASSERT_TRUE(child.Kill(SIGSEGV));
  const std::string out = child.ReadAll();
  code = child.Wait();
  // Closed only after the child has ended. Closing it earlier would give the waiting read an end
  // of file and let start-up go on.
  close(writer);
  EXPECT_EQ(code, 3) << out;
  EXPECT_NE(out.find("Fault: "), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(dir_ / "dovo4_crash.log"));
}

TEST_F(StartupProcess, ErrorLogIsAppendedNotReplaced) {
  // The temporary stream is destroyed at the end of this statement, so the line is on disk before
  // the first child starts.
  std::ofstream(dir_ / "dovo4_error.log") << "ERROR: earlier run\n";
  Child({"boot.bin", "--content-profile", "missing.bin"});
  Child({"boot.bin", "--content-profile", "missing.bin"});
  EXPECT_EQ(ErrorLog(),
            "ERROR: earlier run\nERROR: cannot open content profile\nERROR: cannot open content profile\n");
}

TEST_F(StartupProcess, ErrorLogThatCannotBeOpenedIsSkipped) {
  // A folder cannot be opened for writing even by root, whom permission bits would not stop. The
  // message and the exit code have to stay the same without the log.
  fs::create_directory(dir_ / "dovo4_error.log");  // a folder in its place
  const RunResult r = Child({"boot.bin", "--content-profile", "missing.bin"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "ERROR: cannot open content profile\n");
}

TEST_F(StartupProcess, GameFolderSetsEnvironmentAndIdentity) {
  // There is no INSTALL_DIR_SAVEDATA here, so the save folder is expected to take the title id.
  // The attribute 0x40 is printed in decimal as 64.
  Put("game/sce_sys/param.sfo", RawSfo({{"APP_VER", 0x0204, Text("01.09")},
                                        {"ATTRIBUTE", 0x0404, U32(0x40)},
                                        {"TITLE", 0x0204, Text("Zarvik & Brimbo")},
                                        {"TITLE_ID", 0x0204, Text("CUSA55501")}}));
  // A second param.sfo directly in the working folder, with another title, shows which of the two
  // was read.
  Put("sce_sys/param.sfo", RawSfo({{"TITLE", 0x0204, Text("Here")}, {"TITLE_ID", 0x0204, Text("CUSA00000")}}));
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  // Without --user the gpu line shows the default "user", yet KS_USER_DIR stays unset. A game
  // folder that does not exist still yields a game with empty fields, "net=||", and the title
  // falls back to a default, not to the "Here" of the working folder.
  const Case cases[] = {
      {{"boot.bin", "--app0", "game", "--user", "u"},
       {"save_dir=CUSA55501", "net=CUSA55501|Zarvik & Brimbo|01.09", "gpu=Zarvik & Brimbo|CUSA55501|u|64",
        "env=game|game|u"}},
      {{"boot.bin", "--app0", "game"},
       {"save_dir=CUSA55501", "gpu=Zarvik & Brimbo|CUSA55501|user|64", "env=game|game|<unset>"}},
      // Without "--app0": no environment, param.sfo read below ".".
      {{"boot.bin", "--user", "u"},
       {"save_dir=none", "net=-|-|-", "gpu=Here|CUSA00000|u|0", "env=<unset>|<unset>|<unset>"}},
      {{"boot.bin", "--app0", "nowhere"},
       {"save_dir=none", "net=||", "gpu=Zarvik & Brimbo|UNKNOWN|user|0", "env=nowhere|nowhere|<unset>"}},
  };
  for (const Case& c : cases) {
    const RunResult r = Child(c.args);
    EXPECT_EQ(r.code, 0) << r.out;
    for (const std::string& line : c.lines) {
      // The added newline makes the match reach the end of the printed line, so a longer value
      // cannot pass for a shorter one.
      EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << ::testing::PrintToString(c.args) << " wants "
                                                            << line << "\n" << r.out;
    }
  }
}

TEST_F(StartupProcess, HostileSaveFolderNameBecomesUnknown) {
  // The title id is usable here, yet the expected name is UNKNOWN: a rejected folder name does not
  // fall back to the title id as an absent one does.
  Put("game/sce_sys/param.sfo", RawSfo({{"INSTALL_DIR_SAVEDATA", 0x0204, Text("../../../home")},
                                        {"TITLE_ID", 0x0204, Text("CUSA55501")}}));
  const RunResult r = Child({"boot.bin", "--app0", "game"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("save_dir=UNKNOWN\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Runtime: warning: param.sfo INSTALL_DIR_SAVEDATA '../../../home' is not a usable "
                       "folder name; using UNKNOWN\n"),
            std::string::npos)
      << r.out;
}

TEST_F(StartupProcess, PatchChoiceAndSwitches) {
  // Only this file exists in the folder. "mine" does not, and is still expected to be taken as a
  // toml choice.
  Put("fix.bin", std::vector<uint8_t>{'K', 'S', 'P', 'A', 'T', 'C', 'H', '2', 0, 0, 0, 0});
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string line;
  };
  // "patches=disabled " ends in a space because the path printed after the kind is empty.
  // KS_NO_PATCHES set to "0" counts as not set. The sse4a number is the switch's enum value and
  // not the text of the variable: "0" is reported as 1.
  const Case cases[] = {
      {{"boot.bin"}, {}, "patches=default patches"},
      {{"boot.bin", "--patches", "fix.bin"}, {}, "patches=binary fix.bin"},
      {{"boot.bin", "--patches", "mine"}, {}, "patches=toml mine"},
      {{"boot.bin", "--patches", "none"}, {}, "patches=disabled "},
      {{"boot.bin"}, {{"KS_NO_PATCHES", "1"}}, "patches=disabled "},
      {{"boot.bin"}, {{"KS_NO_PATCHES", "0"}}, "patches=default patches"},
      {{"boot.bin"}, {{"KS_RED_ZONE", "1"}, {"KS_PATCH_SSE4A", "0"}}, "red_zone=1 sse4a=1"},
      {{"boot.bin", "--cpu-only", "--strict-imports"}, {}, "cpu_only=1 strict=1"},
  };
  for (const Case& c : cases) {
    const RunResult r = Child(c.args, c.env);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find(c.line + "\n"), std::string::npos) << ::testing::PrintToString(c.args) << "\n" << r.out;
  }
}

// The CPU check is left on and comes before the usage text, so this needs a machine that passes
// it.
TEST_F(StartupProcess, RealProgramStopsWithUsage) {
  const RunResult r = Start(KS_DOVO4_PROBE, {});
  EXPECT_EQ(r.code, 1);
  // rfind with position 0 can match only at the very start, so nothing may be printed before the
  // usage line.
  EXPECT_EQ(r.out.rfind("Usage: " + std::string(KS_DOVO4_PROBE) + " boot.bin [--cpu-only]", 0), 0u) << r.out;
}

}  // namespace
