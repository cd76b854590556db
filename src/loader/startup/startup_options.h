#pragma once
// The runtime's command line: "<boot file> [options]" or "--vulkan-only".

#include <optional>
#include <string>
#include <vector>

namespace ks {

struct StartupOptions {
  std::string program;    // argv[0], for the usage line
  std::string boot_path;  // first argument
  bool cpu_only = false;
  bool strict_imports = false;
  bool no_patches_flag = false;                // "--no-patches" given
  std::optional<std::string> content_profile;  // "--content-profile"
  std::optional<std::string> app0;             // "--app0"
  std::optional<std::string> user;             // "--user" (default "user")
  std::optional<std::string> patches;          // "--patches" as given
  std::optional<unsigned long long> timeout;   // "--timeout", parsed, unused
  bool any_option = false;                     // anything after the boot file

  const std::string& UserDir() const {
    static const std::string kDefault = "user";
    return user ? *user : kDefault;
  }
};

enum class CommandLineVerdict {
  Run,            // options are in `options`
  VulkanOnly,     // "--vulkan-only" was the only argument
  Usage,          // no boot file: print the usage line, exit 1
  UnknownOption,  // `bad_word` is the word to report, exit 1
};

struct CommandLine {
  CommandLineVerdict verdict = CommandLineVerdict::Run;
  StartupOptions options;
  std::string bad_word;
};

// Reads argv left to right; a later option overwrites an earlier one.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// "Usage: <program> boot.bin [...] | --vulkan-only\n".
std::string UsageText(const std::string& program);

}  // namespace ks
