// A runtime whose loader only reports what start-up handed over, so tests can
// run start-up as a process. STARTUP_TEST_CPU=bare makes the CPU look featureless.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "loader/boot_loader.h"
#include "loader/startup/startup.h"

namespace ks {

// Stands in for the real loader and prints key=value lines that the process tests search for.
// Returning 0 makes a start-up that got this far end with exit code 0.
int LoadAndEnterGame(const StartupState& s) {
  // Keeps an unset variable apart from an empty one, and avoids building a string from a null
  // pointer.
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string("<unset>");
  };
  // Indexed by the numeric value of patches.kind, so the order has to follow that enum.
  const char* kinds[] = {"disabled", "default", "toml", "binary"};
  std::printf("boot=%s\n", s.options.boot_path.c_str());
  std::printf("cpu_only=%d strict=%d\n", s.options.cpu_only, s.options.strict_imports);
  std::printf("patches=%s %s\n", kinds[static_cast<int>(s.patches.kind)], s.patches.path.c_str());
  std::printf("content=%s\n", s.content_profile ? std::to_string(s.content_profile->version).c_str() : "none");
  std::printf("save_dir=%s\n", s.game && s.game->save_dir_name ? s.game->save_dir_name->c_str() : "none");
  // Dashes mean there is no game at all; a game with empty fields prints "||".
  std::printf("net=%s|%s|%s\n", s.game ? s.game->title_id.c_str() : "-", s.game ? s.game->title.c_str() : "-",
              s.game ? s.game->app_ver.c_str() : "-");
  std::printf("gpu=%s|%s|%s|%u\n", s.gpu.title.c_str(), s.gpu.title_id.c_str(), s.gpu.user_dir.c_str(),
              s.gpu.attribute);
  std::printf("env=%s|%s|%s\n", env("KS_GAME_DIR").c_str(), env("KS_APP0").c_str(), env("KS_USER_DIR").c_str());
  std::printf("red_zone=%d sse4a=%d\n", s.switches.red_zone, static_cast<int>(s.switches.sse4a));
  return 0;
}

// 5 differs from the 0 and 1 of the other paths, so the exit code alone shows that this ran.
int RunVulkanSmokeTest() {
  std::printf("smoke test\n");
  return 5;
}

}  // namespace ks

int main(int argc, char** argv) {
  ks::StartupHooks hooks;
  if (const char* cpu = std::getenv("STARTUP_TEST_CPU"); cpu && std::strcmp(cpu, "bare") == 0) {
    // Reports leaves 7 and 0x80000001 as present, so feature checks can query them and find
    // nothing set there.
    hooks.cpu.cpuid = [](uint32_t leaf, uint32_t) {
      ks::CpuidRegs r;
      if (leaf == 0) r.eax = 7;
      if (leaf == 0x80000000) r.eax = 0x80000001;
      if (leaf == 1) r.ecx = 1u << 23;  // POPCNT only
      return r;
    };
    hooks.cpu.xgetbv0 = [] { return uint64_t{0}; };
  }
  return ks::RunStartup(std::vector<std::string>(argv, argv + argc), hooks);
}
