/*
 * Runs the start-up steps in a fixed order and collects their results in one StartupState, which
 * LoadAndEnterGame receives at the end. Host preparation comes first, then the command line,
 * switches, CPU check, patch source, content profile and game identity. A step that cannot go on
 * either returns an exit code from RunStartup or ends the process inside check_cpu or fail.
 */
#include "loader/startup/startup.h"

#include <cstdio>
#include <set>
#include <sstream>

#include "loader/boot_loader.h"
#include "loader/startup/host_setup.h"
#include "loader/startup/startup_error.h"
#include "loader/startup/startup_state.h"
#include "platform/process.h"

namespace ks {

std::atomic<bool> entered_game{false};

namespace {

// Prints each warning line once.
void PrintWarnings(const std::string& text) {
  // Without INSTALL_DIR_SAVEDATA, an unusable TITLE_ID is reported by both ReadGameIdentity and
  // ReadGpuStartInfo; the set lets the second, identical line drop out.
  static std::set<std::string> printed;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (printed.insert(line).second) std::fprintf(stderr, "%s\n", line.c_str());
  }
}

}  // namespace

int RunStartup(const std::vector<std::string>& args, const StartupHooks& hooks) {
  StartupState state;
  state.page_size = PrepareHostProcess();

  const CommandLine cl = ParseCommandLine(args);
  // Leaves before the CPU check, so the smoke test also runs on a CPU that check_cpu would refuse.
  if (cl.verdict == CommandLineVerdict::VulkanOnly) return RunVulkanSmokeTest();

  // The environment is read once, here.
  state.switches = ReadStartupSwitches(hooks.env);
  if (!state.switches.skip_cpu_check) check_cpu(hooks.cpu);
  state.host_has_sse4a = HostHasSse4a(hooks.cpu);

  // Comes after the CPU check, so on an unsuitable CPU that message appears even when the command
  // line is wrong too.
  switch (cl.verdict) {
    case CommandLineVerdict::Usage:
      std::fputs(UsageText(cl.options.program).c_str(), stderr);
      return 1;
    case CommandLineVerdict::UnknownOption:
      std::fprintf(stderr, "Unknown option: %s\n", cl.bad_word.c_str());
      return 1;
    default:
      break;
  }
  state.options = cl.options;
  const StartupOptions& o = state.options;
  state.patches = ChoosePatchSource(o, state.switches);

  if (o.content_profile) {
    ContentProfile profile;
    switch (ReadContentProfile(*o.content_profile, &profile)) {
      case ContentProfileStatus::CannotOpen:
        // fail does not return, so this case cannot fall through into the next.
        fail("cannot open content profile");
      case ContentProfileStatus::Invalid:
        fail("invalid content profile");
      case ContentProfileStatus::Ok:
        state.content_profile = profile;
        break;
    }
  }

  std::string warnings;
  if (o.app0) {
    platform::SetEnv("KS_GAME_DIR", o.app0->c_str());
    platform::SetEnv("KS_APP0", o.app0->c_str());
    // Without "--user" the variable is left alone here, while the GPU record below still gets the
    // default from UserDir().
    if (o.user) platform::SetEnv("KS_USER_DIR", o.user->c_str());
    state.game = ReadGameIdentity(*o.app0, &warnings);
  }
  state.gpu = ReadGpuStartInfo(ParamSfoPath(o.app0 ? *o.app0 : std::string(".")), o.UserDir(),
                               &warnings);
  PrintWarnings(warnings);

  return LoadAndEnterGame(state);
}

}  // namespace ks
