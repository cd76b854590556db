// Starting a stand-in runtime: what it is started with, its output in the
// console log, noticing its end, and ending it with everything it started.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "child_process/child_process.h"
#include "fake_runtime/fake_runtime_files.h"
#include "launcher_fixture/path_failures.h"
#include "path_states/path_states.h"
#include "launcher/config/launcher_config.h"
#include "launcher/launcher_process/controls_file.h"
#include "launcher/launcher_process/launch_command.h"
#include "launcher/launcher_process/process_manager.h"
#include "platform/process.h"
#include "temp_dir/temp_dir.h"

namespace ks {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using Lines = std::vector<std::string>;

// A launcher folder holding the stand-in as its runtime.
class LauncherFolder {
 public:
  LauncherFolder() : dir_("ks_launch") {
    std::filesystem::create_symlink(KS_FAKE_RUNTIME, dir_.path() / "dovo4-probe");
  }
  const std::filesystem::path& path() const { return dir_.path(); }
  // The steps lie in the folder, not in the manager, so write them before Launch. Calling this
  // again between two starts gives the next start new steps, as the test that starts three
  // runtimes in turn does.
  void Script(const std::vector<std::string>& steps) const { test::WriteFakeRuntimeScript(path(), steps); }

 private:
  testing::TempDir dir_;
};

// Waits until the manager notices the child's end.
bool RunsToEnd(ProcessManager& manager, int timeout_ms = 60000) {
  // Polling is part of the work here: IsRunning is the call through which the manager notices an
  // end. Callers read LastExitCode and the log after this returns true. On a timeout it returns
  // false and leaves the child as it is.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (manager.IsRunning()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The log without the lines the manager writes itself.
Lines OutputLines(const ProcessManager& manager) {
  // The prefix is matched with its closing bracket, so "[Launcher Error]" and "[Launcher Warning]"
  // lines stay in the result. A test that compares the result with the exact output therefore also
  // fails on an unexpected warning or error.
  Lines lines;
  for (const std::string& line : manager.GetLogs()) {
    if (!line.starts_with("[Launcher]")) lines.push_back(line);
  }
  return lines;
}

// get throws when the value is not an array of strings, so callers first assert that the report is
// an object.
Lines Strings(const nlohmann::json& array) { return array.get<Lines>(); }

// Launcher variables that must not reach the runtime as they are.
class PollutedEnvironment {
 public:
  // setenv changes the whole test process, and a child gets its variables when it is started, so
  // this object has to be built before Launch. The unmanaged variable is the counter-check: it
  // must arrive, which shows that the environment is filtered and not simply emptied.
  PollutedEnvironment() {
    for (const char* name : kManagedEnvKeys) setenv(name, "polluted", 1);
    setenv("KS_TEST_UNMANAGED", "inherited", 1);
  }
  // The names are unset, not put back to earlier values, so later tests in this process start
  // without them.
  ~PollutedEnvironment() {
    for (const char* name : kManagedEnvKeys) unsetenv(name);
    unsetenv("KS_TEST_UNMANAGED");
  }
};

TEST(ProcessManager, StartsTheRuntimeWithTheSettingsArgumentsAndEnvironment) {
  PollutedEnvironment polluted;
  // The second path holds a space, both kinds of quote, a semicolon, two command substitutions, a
  // backslash and a percent name. If a shell or a joined command line came between the launcher
  // and the runtime, it would be split or changed on the way.
  const char* const games[] = {"game/CUSA55501", "/games/a b/\"q\" ;$(touch x) `id` it's\\ %PATH%"};
  for (const char* game : games) {
    SCOPED_TRACE(game);
    LauncherFolder folder;
    LauncherConfig config;
    config.game_path = game;
    config.graphics.window_width = 0;  // no width: none may be inherited
    config.graphics.use_binary_patches = true;
    ProcessManager manager;
    std::string error;
    ASSERT_TRUE(manager.Launch(config, folder.path(), &error)) << error;
    EXPECT_TRUE(RunsToEnd(manager));
    const nlohmann::json report = test::WaitForReport(folder.path());
    ASSERT_TRUE(report.is_object());

    const std::string runtime = (folder.path() / "dovo4-probe").string();
    // The whole argument list is compared with what RuntimeArguments builds for the same config;
    // the next check then pins the game path to index 3, so a path split at its spaces could not
    // pass.
    EXPECT_EQ(Strings(report["argv"]), RuntimeArguments(config, runtime));
    EXPECT_EQ(Strings(report["argv"])[3], game) << "the game path is one argument";
    EXPECT_EQ(report["cwd"], folder.path().string());

    const auto& env = report["env"];
    // BuildEnvironment is given the config alone, while the path of the controls file depends on
    // the launcher's folder, so KS_CONFIG is filled in here.
    auto expected = ProcessManager::BuildEnvironment(config);
    expected["KS_CONFIG"] = (folder.path() / "kestrane.ini").string();
    for (const char* name : kManagedEnvKeys) {
      // count is asked before expected[name] because operator[] would insert an empty entry for an
      // absent name. A managed name without a value in the expected set must be missing from the
      // child, not passed on as "polluted" and not set to an empty string.
      if (expected.count(name)) {
        EXPECT_EQ(env.value(name, "<absent>"), expected[name]) << name;
      } else {
        EXPECT_FALSE(env.contains(name)) << name;
      }
    }
    EXPECT_FALSE(env.contains("KS_WINDOW_WIDTH"));
    EXPECT_EQ(env.value("KS_TEST_UNMANAGED", ""), "inherited");

    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "user"));
    EXPECT_EQ(test::WaitForFile(folder.path() / "kestrane.ini", 0), ControlsFileText(config.controls));
    // The log is compared as a whole: a run that ends with code 0 and prints nothing leaves just
    // these two lines, with no line about its end.
    EXPECT_EQ(manager.GetLogs(),
              (Lines{"[Launcher] Executing: " + ProcessManager::GenerateCommandLine(config, false, false),
                     "[Launcher] Generated control bindings: " + expected["KS_CONFIG"]}));
    EXPECT_EQ(manager.LastExitCode(), 0);
  }
}

TEST(ProcessManager, CustomCommandRunsAsWordsWithoutTheManagedVariables) {
  PollutedEnvironment polluted;
  LauncherFolder folder;
  LauncherConfig config;
  // The leading assignment becomes a variable of the child, and both kinds of quote group words
  // and are taken off. The semicolon, the backticks and $HOME stay plain text, which gives seven
  // words from the program's name on.
  config.manual_override = {true, "KS_EXTRA='a b' ./dovo4-probe one \"two three\" '$(touch pwned)' ; `id` $HOME"};
  ProcessManager manager;
  std::string error;
  ASSERT_TRUE(manager.Launch(config, folder.path(), &error)) << error;
  EXPECT_TRUE(RunsToEnd(manager));
  const nlohmann::json report = test::WaitForReport(folder.path());
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(Strings(report["argv"]),
            (Lines{"./dovo4-probe", "one", "two three", "$(touch pwned)", ";", "`id`", "$HOME"}));
  // The managed names are polluted in the launcher and the custom command sets none of them, so
  // they must be absent altogether: the override gets neither the inherited values nor the ones
  // built from the settings.
  for (const char* name : kManagedEnvKeys) EXPECT_FALSE(report["env"].contains(name)) << name;
  EXPECT_EQ(report["env"].value("KS_EXTRA", ""), "a b");
  EXPECT_EQ(report["env"].value("KS_TEST_UNMANAGED", ""), "inherited");
  // The child runs in this folder, so the file would turn up here if something evaluated the word
  // again after its quotes were taken off.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "pwned"));
  const Lines log = manager.GetLogs();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "[Launcher] Executing: " + config.manual_override.custom_command);
  // The words are logged as they were understood, quoted again where needed: "two three" comes
  // back in single quotes, and the bare semicolon gains quotes because it is an argument and not a
  // separator.
  EXPECT_EQ(log[2], "[Launcher] Custom command words: KS_EXTRA='a b' ./dovo4-probe one 'two three' "
                    "'$(touch pwned)' ';' '`id`' '$HOME'");
}

TEST(ProcessManager, RefusedStartsSayWhyAndLeaveNothingRunning) {
  struct Case {
    const char* name;
    std::string custom_command;
    bool with_runtime;
    std::string message;
    bool split_refused;  // refused before anything was written or logged
  };
  // The first two rows fail while the command is split into words; the last two get as far as
  // starting the program, so by then the controls file and log lines exist. An empty command with
  // the override on is not refused for naming no program. That row also needs a folder beside the
  // test program that holds no dovo4-probe, since the search falls back to it.
  const Case cases[] = {
      {"unbalanced quote", "./dovo4-probe 'game", true, "Custom command has an unbalanced single quote.", true},
      {"only variables", "A=1", true, "Custom command names no program to run.", true},
      {"missing runtime", "", false, "CreateProcess failed (error 2)", false},
      {"missing custom program", "./no-such-runtime", true, "CreateProcess failed (error 2)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir folder("ks_launch");
    if (c.with_runtime) std::filesystem::create_symlink(KS_FAKE_RUNTIME, folder.path() / "dovo4-probe");
    LauncherConfig config;
    config.manual_override = {true, c.custom_command};
    ProcessManager manager;
    std::string error;
    EXPECT_FALSE(manager.Launch(config, folder.path(), &error));
    EXPECT_EQ(error, c.message);
    EXPECT_FALSE(manager.IsRunning());
    // One flag drives this check and the next, because a refusal at the split must leave neither a
    // log line nor a kestrane.ini, while a later failure leaves both.
    EXPECT_EQ(manager.GetLogs().empty(), c.split_refused);
    EXPECT_EQ(std::filesystem::exists(folder.path() / "kestrane.ini"), !c.split_refused);
    EXPECT_FALSE(manager.Launch(config, folder.path(), nullptr)) << "no message wanted";
  }
}

TEST(ProcessManager, RuntimeInTheLauncherFolderElseBesideTheProgram) {
  testing::TempDir folder("ks_launch");
  const auto beside_program = std::filesystem::path(platform::ExecutablePath()).parent_path() / "dovo4-probe";
  // The fallback path is returned whether or not a runtime is there; a missing program shows up
  // later, when the start fails.
  EXPECT_EQ(ProcessManager::RuntimePath(folder.path()), beside_program);
  EXPECT_EQ(ProcessManager::RuntimePath(folder.path() / "missing"), beside_program);
  std::filesystem::create_symlink("nowhere", folder.path() / "dovo4-probe");  // a dangling link is no runtime
  EXPECT_EQ(ProcessManager::RuntimePath(folder.path()), beside_program);
  std::filesystem::remove(folder.path() / "dovo4-probe");
  // The dangling link was removed first, so that this file bears the name itself and is not
  // reached through the link. An empty file is enough: the choice of path does not look at the
  // content.
  folder.Write("dovo4-probe", "");
  EXPECT_EQ(ProcessManager::RuntimePath(folder.path()), folder.path() / "dovo4-probe");
}

// A runtime in the launcher's folder that cannot be looked at (its drive
// gives input/output errors) is not passed over for another one: the start
// is refused with why, before anything is written or logged.
TEST(ProcessManager, ARuntimeThatCannotBeReachedIsNotStartedAndSaysWhy) {
  LauncherFolder folder;
  const std::filesystem::path runtime = folder.path() / "dovo4-probe";
  // Declared after the folder, so it is destroyed before it, and the folder's removal no longer
  // meets the failing path.
  testing::PathFailure failure(runtime, EIO);
  // Compare the dangling link in the test above: that counts as no runtime and falls back, whereas
  // an error on looking keeps the folder's own path, so that Launch can name it in its message.
  EXPECT_EQ(ProcessManager::RuntimePath(folder.path()), runtime);
  ProcessManager manager;
  std::string error;
  EXPECT_FALSE(manager.Launch(LauncherConfig(), folder.path(), &error));
  EXPECT_EQ(error, "The runtime " + runtime.string() + " cannot be reached (input/output error).");
  EXPECT_FALSE(manager.IsRunning());
  EXPECT_TRUE(manager.GetLogs().empty());
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "kestrane.ini"));
  EXPECT_FALSE(std::filesystem::exists(folder.path() / test::kFakeRuntimeReport));
}

TEST(ProcessManager, CustomCommandNamingTheRuntimeRunsTheOneANormalStartWould) {
  // The shown command's "./dovo4-probe", in a folder without a runtime: the
  // one beside the program, as for a start without the override.
  testing::TempDir folder("ks_launch");
  const std::string beside_program =
      (std::filesystem::path(platform::ExecutablePath()).parent_path() / "dovo4-probe").string();
  // Both spellings must lead to the same full path, with and without the "./".
  for (const char* program : {"./dovo4-probe", "dovo4-probe"}) {
    SCOPED_TRACE(program);
    LauncherConfig config;
    config.manual_override = {true, std::string(program) + " gamecore.so"};
    ProcessManager manager;
    // The result is left unchecked because the test is about the logged words, and those are
    // written even when the program then cannot be started. Terminate below ends a runtime that
    // did start and does nothing otherwise.
    manager.Launch(config, folder.path(), nullptr);
    const Lines log = manager.GetLogs();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "[Launcher] Custom command words: " + beside_program + " gamecore.so");
    manager.Terminate();
  }
  // Another program is run as written.
  LauncherConfig config;
  config.manual_override = {true, "./other-runtime gamecore.so"};
  ProcessManager manager;
  manager.Launch(config, folder.path(), nullptr);
  EXPECT_EQ(manager.GetLogs().back(), "[Launcher] Custom command words: ./other-runtime gamecore.so");
}

TEST(ProcessManager, AFolderThatCannotTakeTheControlsFileStillStarts) {
  LauncherFolder folder;
  // A folder under the file's name makes the write fail for any user, with no need for changed
  // permissions.
  std::filesystem::create_directory(folder.path() / "kestrane.ini");
  ProcessManager manager;
  ASSERT_TRUE(manager.Launch(LauncherConfig(), folder.path(), nullptr));
  EXPECT_TRUE(RunsToEnd(manager));
  const nlohmann::json report = test::WaitForReport(folder.path());
  ASSERT_TRUE(report.is_object());
  // The variable still names the path although no file could be written there, so it is the
  // warning in the log, not a missing variable, that tells of the failure.
  EXPECT_EQ(report["env"].value("KS_CONFIG", ""), (folder.path() / "kestrane.ini").string());
  for (const std::string& line : manager.GetLogs()) EXPECT_THAT(line, Not(HasSubstr("Generated control bindings")));
  // The user is told that the controls set in the launcher are not the ones
  // the game reads.
  const Lines logs = manager.GetLogs();
  EXPECT_EQ(std::count(logs.begin(), logs.end(),
                       "[Launcher Warning] The controls file " + (folder.path() / "kestrane.ini").string() +
                           " could not be written (it is a folder); the game does not get the controls set here."),
            1);
}

// kestrane.ini in every state its path can be in, at two starts (the second
// meets what the first left): what the console says, the bytes where the
// path leads, and the links the user made, which stay links. A link that
// cannot be followed is named with why and never replaced by a file; the
// game still starts. The launcher's folder is there whenever it starts, so
// the row of a folder on the way that is a link to nothing writes the file
// at such a path directly.
TEST(ProcessManager, TheControlsFileInEveryPathStateKeepsTheUsersLinks) {
  const LauncherConfig config;
  // The config does not change, so both starts must produce the same text, and one expected value
  // serves for every row.
  const std::string text = ControlsFileText(config.controls);
  for (const testing::PathStateRow& row : testing::WrittenPathStates()) {
    SCOPED_TRACE(row.name);
    LauncherFolder folder;
    testing::OpenToPlainUser(folder.path());
    const std::filesystem::path elsewhere = folder.path() / "elsewhere";
    const testing::PlacedPath placed =
        testing::PlacePath(row.state, folder.path() / "kestrane.ini", elsewhere, "# the user's old controls\n");
    testing::OpenToPlainUser(elsewhere);
    if (placed.needs_plain_user) {
      // The plain user starts the runtime too: a copy in the folder it
      // reaches, not a link into a build tree that may be closed to it.
      std::filesystem::remove(folder.path() / "dovo4-probe");
      // copy_file with its default options throws when the target exists, so the link has to be
      // gone before the copy.
      std::filesystem::copy_file(KS_FAKE_RUNTIME, folder.path() / "dovo4-probe");
    }
    if (row.state == testing::PathStateKind::kLinkOnTheWayToNothing) {
      std::string why;
      EXPECT_FALSE(WriteKestraneIni(config, placed.path, &why));
      EXPECT_THAT(why, HasSubstr("the link " + (folder.path() / "away").string() + " leads to " +
                                 (elsewhere / "gone").string() + ", which is not there"));
      // WhatDiffers returns an empty string when the disk matches; false tells it that nothing was
      // written, so the placed state must be as it was.
      EXPECT_EQ(testing::WhatDiffers(placed, false, text), "");
      continue;
    }
    for (int start = 1; start <= 2; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      // A new manager for each start gives a log that begins with this start's lines, so index 1
      // below is the line about the controls file both times. The folder is shared by the two
      // starts, which is how the second meets what the first left.
      ProcessManager manager;
      bool launched = false;
      {
        // The inner block bounds the switch to the plain user: it covers Launch, which writes the
        // file and starts the runtime, and ends before the waiting and the checks. The optional
        // stays empty for rows that do not need it.
        std::optional<testing::PlainUserFiles> plain;
        if (placed.needs_plain_user) {
          plain.emplace();
          if (!plain->Reaches(folder.path())) {
            // GTEST_SKIP returns from the test function, so the Reopen at the end of the loop
            // would not be reached; it has to happen here first. The skip also leaves out the rows
            // still to come.
            testing::Reopen(placed);
            GTEST_SKIP() << plain->Why();
          }
        }
        launched = manager.Launch(config, folder.path(), nullptr);
      }
      ASSERT_TRUE(launched) << "the game starts all the same";
      EXPECT_TRUE(RunsToEnd(manager));
      const Lines logs = manager.GetLogs();
      ASSERT_GE(logs.size(), 2u);
      const std::string& said = logs[1];
      // An empty target marks a state in which the file cannot be written; then the console line
      // must give the path, the reason for this state and what it means for the game.
      if (!placed.target.empty()) {
        EXPECT_EQ(said, "[Launcher] Generated control bindings: " + placed.path.string());
      } else {
        EXPECT_THAT(said, ::testing::StartsWith("[Launcher Warning] The controls file " + placed.path.string() +
                                              " could not be written ("));
        EXPECT_THAT(said, HasSubstr(placed.error_words));
        EXPECT_THAT(said, ::testing::EndsWith("); the game does not get the controls set here."));
      }
      // Whether the file was written is taken from what the launcher said, and the disk is then
      // checked against it. A success message without the new text, or a warning after a changed
      // file, would both be reported as a difference.
      const bool wrote = said.starts_with("[Launcher] Generated control bindings: ");
      EXPECT_EQ(testing::WhatDiffers(placed, wrote, text), "");
    }
    testing::Reopen(placed);
  }
}

TEST(ProcessManager, OutputReachesTheLogLineByLine) {
  struct Case {
    const char* name;
    std::vector<std::string> script;
    Lines expect;
    // A line the log must hold before the stand-in goes on from its
    // "await" step ("" when it has none).
    std::string go_on_after;
  };
  // The last row writes 2621440 bytes without a line end, which is 2 * 1048576 + 524288, so with
  // the 1 MiB limit it comes back as two full lines and one of 524288 bytes.
  const std::string mib(ProcessManager::kMaxLineBytes, 'z');
  // Strings with a NUL are built with an explicit length, since the constructor would otherwise
  // stop at the first NUL. In that row 6 bytes go out: 4 before the line feed, the line feed
  // itself, and one byte that becomes a last line when the output ends.
  const Case cases[] = {
      {"CR, LF, blank lines and a last line without end",
       {test::FakeRuntimeWrite("a\rb\n\nc")}, {"a", "b", "c"}},
      // "wor" came in one write with "hello": once "hello" is in the log,
      // "wor" was read, and "ld" comes in a later read for certain (the
      // first split is only likely: nothing shows that "hel" was read).
      {"a line split across reads is stored once",
       {test::FakeRuntimeWrite("hel"), "sleep 40", test::FakeRuntimeWrite("lo\r\nwor"), test::kFakeRuntimeAwaitGo,
        test::FakeRuntimeWrite("ld\n")},
       {"hello", "world"}, "hello"},
      {"NUL and bytes that are not UTF-8",
       {test::FakeRuntimeWrite(std::string("\0x\xc3\x28\n\xff", 6))}, {std::string("\0x\xc3\x28", 4), "\xff"}},
      {"a line without end is cut at 1 MiB", {"bytes 2621440 z"}, {mib, mib, mib.substr(0, 524288)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherFolder folder;
    folder.Script(c.script);
    ProcessManager manager;
    ASSERT_TRUE(manager.Launch(LauncherConfig(), folder.path(), nullptr));
    if (!c.go_on_after.empty()) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      const auto logged = [&] {
        const Lines lines = OutputLines(manager);
        return std::find(lines.begin(), lines.end(), c.go_on_after) != lines.end();
      };
      while (!logged() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_THAT(OutputLines(manager), Contains(c.go_on_after)) << "before the stand-in went on";
      test::LetFakeRuntimeGoOn(folder.path());
    }
    // The log is compared right after this with no further wait, so the manager must have stored
    // the last output, an unfinished line included, by the time IsRunning returns false.
    EXPECT_TRUE(RunsToEnd(manager));
    EXPECT_EQ(OutputLines(manager), c.expect);
  }
}

TEST(ProcessManager, AFloodKeepsTheNewest2000Lines) {
  LauncherFolder folder;
  folder.Script({"lines 100000 flood line", test::FakeRuntimeWrite("last\n")});
  ProcessManager manager;
  ASSERT_TRUE(manager.Launch(LauncherConfig(), folder.path(), nullptr));
  EXPECT_TRUE(RunsToEnd(manager));
  const Lines log = manager.GetLogs();
  // The cap works in steps: past 2500 lines the log falls to 2000 and then grows again. Where it
  // stands at the end depends on how the reads divided the 100001 lines, so just the range is
  // checked.
  EXPECT_LE(log.size(), ProcessManager::kMaxLogLines);
  EXPECT_GE(log.size(), ProcessManager::kLogLinesKept);
  EXPECT_EQ(log.back(), "last");
  // The launcher's own opening lines were the oldest and have been dropped by the flood.
  EXPECT_EQ(log.front(), "flood line");
}

TEST(ProcessManager, OneChildAtATimeAndItsEndIsNoticed) {
  LauncherFolder folder;
  folder.Script({"hang"});
  ProcessManager manager;
  ASSERT_TRUE(manager.Launch(LauncherConfig(), folder.path(), nullptr));
  const nlohmann::json report = test::WaitForReport(folder.path());
  ASSERT_TRUE(report.is_object());
  // The refused second start must leave the log as it was, so it is copied before the attempt.
  const Lines log_before = manager.GetLogs();
  std::string error;
  EXPECT_FALSE(manager.Launch(LauncherConfig(), folder.path(), &error));
  EXPECT_EQ(error, "Process is already running.");
  EXPECT_EQ(manager.GetLogs(), log_before);
  EXPECT_TRUE(manager.IsRunning());

  // It ends by itself: noticed by IsRunning, with its code.
  kill(report["pid"].get<int>(), SIGTERM);
  EXPECT_TRUE(RunsToEnd(manager));
  // An end by a signal is reported as 128 plus its number, here 128 + 15 = 143.
  EXPECT_EQ(manager.LastExitCode(), 128 + SIGTERM);

  // An end not yet noticed does not stand in the way of the next start.
  std::filesystem::remove(folder.path() / test::kFakeRuntimeReport);
  folder.Script({"exit 4"});
  ASSERT_TRUE(manager.Launch(LauncherConfig(), folder.path(), nullptr));
  // The first run's report was deleted before this start, so the one found here holds the second
  // runtime's process id.
  const nlohmann::json second = test::WaitForReport(folder.path());
  ASSERT_TRUE(second.is_object());
  // The process is watched by its id and IsRunning is deliberately left out: calling it would make
  // the manager notice the end, and the next Launch would no longer meet the case under test.
  ASSERT_TRUE(test::WaitProcessGone(second["pid"].get<int>(), 60000));
  std::filesystem::remove(folder.path() / test::kFakeRuntimeReport);
  folder.Script({"exit 5"});
  EXPECT_TRUE(manager.Launch(LauncherConfig(), folder.path(), &error)) << error;
  EXPECT_TRUE(RunsToEnd(manager));
  // The code is 5 and not 4, so it belongs to the latest run and not to the one whose end had gone
  // unnoticed.
  EXPECT_EQ(manager.LastExitCode(), 5);
}

TEST(ProcessManager, AnEndByItselfSaysHowAndWhereTheRuntimesErrorLogIs) {
  struct Case {
    const char* name;
    std::vector<std::string> script;
    std::string said;  // "" for no line; "{}" stands for the folder
  };
  // The log to name is chosen by what this run wrote: a crash report first, else the error log,
  // with a remark when that was not written either. Signal 11 and exit code 139 = 128 + 11 would
  // look alike in the 128-plus-signal form, yet the message must tell them apart.
  const Case cases[] = {
      {"clean end", {"exit 0"}, ""},
      {"crash report", {"append dovo4_crash.log report", "exit 3"},
       "[Launcher Error] The runtime ended with exit code 3; its error log: {}/dovo4_crash.log"},
      {"start-up failure", {"append dovo4_error.log failed", "exit 1"},
       "[Launcher Error] The runtime ended with exit code 1; its error log: {}/dovo4_error.log"},
      {"signal, the old crash report not named", {"raise 11"},
       "[Launcher Error] The runtime was ended by signal SIGSEGV (Segmentation fault); its error log "
       "(nothing written by this run): {}/dovo4_error.log"},
      {"exit code above 128 is no signal", {"exit 139"},
       "[Launcher Error] The runtime ended with exit code 139; its error log (nothing written by this run): "
       "{}/dovo4_error.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherFolder folder;
    // A crash report from an earlier run.
    const auto old_report = folder.path() / "dovo4_crash.log";
    { std::ofstream(old_report) << "old\n"; }
    // An hour back puts the report clearly before the start of this run. As the file exists in
    // every row, its mere presence must not get it named; in the crash row the appended text
    // renews it.
    std::filesystem::last_write_time(old_report, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    // Output comes before the ending step in each script, so the test can show that the line about
    // the end is logged after the last of the runtime's own text.
    std::vector<std::string> script = {test::FakeRuntimeWrite("last words\n")};
    script.insert(script.end(), c.script.begin(), c.script.end());
    folder.Script(script);
    ProcessManager manager;
    ASSERT_TRUE(manager.Launch(LauncherConfig(), folder.path(), nullptr));
    EXPECT_TRUE(RunsToEnd(manager));
    const Lines log = manager.GetLogs();
    ASSERT_FALSE(log.empty());
    if (c.said.empty()) {
      EXPECT_EQ(log.back(), "last words");
      continue;
    }
    std::string said = c.said;
    // Each row with a message holds one "{}", so find succeeds; without it replace would throw for
    // a position past the end.
    said.replace(said.find("{}"), 2, folder.path().string());
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "last words") << "after the runtime's own output";
    EXPECT_EQ(log.back(), said);
  }
}

TEST(ProcessManager, TerminateEndsTheChildAndWhatItStartedAndSaysSoOnce) {
  LauncherFolder folder;
  folder.Script({"grandchild", test::FakeRuntimeWrite("ready\n"), "hang"});
  ProcessManager manager;
  manager.Terminate();
  EXPECT_TRUE(manager.GetLogs().empty()) << "nothing ran, nothing to say";
  ASSERT_TRUE(manager.Launch(LauncherConfig(), folder.path(), nullptr));
  // The file holds the grandchild's process id as text. Waiting for it makes sure the grandchild
  // exists before Terminate, otherwise the check that it is gone would prove nothing.
  const std::string grandchild = test::WaitForFile(folder.path() / test::kFakeRuntimeGrandchild, 60000);
  ASSERT_FALSE(grandchild.empty());
  const int child_pid = test::WaitForReport(folder.path())["pid"].get<int>();
  manager.Terminate();
  EXPECT_FALSE(manager.IsRunning());
  EXPECT_TRUE(test::WaitProcessGone(child_pid, 60000));
  EXPECT_TRUE(test::WaitProcessGone(std::stoi(grandchild), 60000));
  manager.Terminate();
  const Lines log = manager.GetLogs();
  EXPECT_EQ(std::count(log.begin(), log.end(), "[Launcher] Process terminated."), 1);
  // Being last also shows that an end asked for by the user is not followed by an error line about
  // a signal.
  EXPECT_EQ(log.back(), "[Launcher] Process terminated.");
}

TEST(ProcessManager, DestroyingTheManagerEndsTheChild) {
  LauncherFolder folder;
  folder.Script({"grandchild", "hang"});
  // Both ids are declared outside the block because they are checked after the manager is
  // destroyed at its end.
  int child_pid = 0;
  std::string grandchild;
  {
    ProcessManager manager;
    ASSERT_TRUE(manager.Launch(LauncherConfig(), folder.path(), nullptr));
    grandchild = test::WaitForFile(folder.path() / test::kFakeRuntimeGrandchild, 60000);
    child_pid = test::WaitForReport(folder.path())["pid"].get<int>();
  }
  EXPECT_TRUE(test::WaitProcessGone(child_pid, 60000));
  // std::stoi throws on an empty string, so a grandchild that did not start is reported here
  // first.
  ASSERT_FALSE(grandchild.empty());
  EXPECT_TRUE(test::WaitProcessGone(std::stoi(grandchild), 60000));
}

// Runs in a child of the test below: a launcher that starts the runtime and
// then waits to be killed.
TEST(ProcessManagerStandIn, LaunchesAndWaits) {
  // In a normal run of the whole program this test skips itself; it goes on when the parent test
  // has set the child marker in its environment.
  if (!test::IsChild()) GTEST_SKIP() << "runs as a stand-in launcher only";
  ProcessManager manager;
  std::string error;
  if (!manager.Launch(LauncherConfig(), getenv("KS_TEST_LAUNCHER_FOLDER"), &error)) {
    ADD_FAILURE() << error;
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(60));
}

TEST(ProcessManager, KillingTheLauncherKillsTheRuntime) {
  LauncherFolder folder;
  folder.Script({"hang"});
  platform::ChildProcess launcher;
  platform::SpawnOptions opts;
  opts.argv = {platform::ExecutablePath(), "--gtest_filter=ProcessManagerStandIn.LaunchesAndWaits"};
  opts.env_set = {{test::kChildMarker, "1"}, {"KS_TEST_LAUNCHER_FOLDER", folder.path().string()}};
  std::string error;
  ASSERT_TRUE(launcher.Spawn(opts, &error)) << error;
  const nlohmann::json report = test::WaitForReport(folder.path());
  ASSERT_TRUE(report.is_object()) << launcher.ReadAll();
  const int runtime_pid = report["pid"].get<int>();
  // Without this check a runtime that had already ended by itself would let the last expectation
  // pass.
  EXPECT_FALSE(test::ProcessGone(runtime_pid));
  // SIGKILL cannot be caught, so no destructor and no Terminate runs in the launcher; the
  // runtime's end must not depend on the launcher's own clean-up code.
  kill(launcher.Pid(), SIGKILL);
  EXPECT_EQ(launcher.Wait(), 128 + SIGKILL);
  EXPECT_TRUE(test::WaitProcessGone(runtime_pid, 60000));
}

}  // namespace
}  // namespace ks
