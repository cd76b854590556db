/*
 * Turns the argument list into a CommandLine by matching each word against one table of flags and
 * one of options with a value. The rows hold pointers to StartupOptions members, so the loop
 * stores through the matching row, and a further option of either kind needs a field and a row,
 * not new parsing code. Nothing is printed here; the verdict tells RunStartup what to do.
 */
#include "loader/startup/startup_options.h"

#include <cstdlib>

namespace ks {
namespace {

// Options that take a value, with the field that receives it.
struct ValueOption {
  const char* word;
  std::optional<std::string> StartupOptions::*field;
};
constexpr ValueOption kValueOptions[] = {
    {"--content-profile", &StartupOptions::content_profile},
    {"--app0", &StartupOptions::app0},
    {"--user", &StartupOptions::user},
    {"--patches", &StartupOptions::patches},
};

struct FlagOption {
  const char* word;
  bool StartupOptions::*field;
};
constexpr FlagOption kFlagOptions[] = {
    {"--cpu-only", &StartupOptions::cpu_only},
    {"--strict-imports", &StartupOptions::strict_imports},
    {"--no-patches", &StartupOptions::no_patches_flag},
};

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  cl.options.program = args.empty() ? std::string("dovo4-probe") : args[0];
  if (args.size() == 2 && args[1] == "--vulkan-only") {
    cl.verdict = CommandLineVerdict::VulkanOnly;
    return cl;
  }
  if (args.size() < 2) {
    cl.verdict = CommandLineVerdict::Usage;
    return cl;
  }
  StartupOptions& o = cl.options;
  // Taken as it stands, even when it begins with dashes; option matching starts at the word after
  // it.
  o.boot_path = args[1];
  o.any_option = args.size() > 2;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& word = args[i];
    bool known = false;
    for (const FlagOption& f : kFlagOptions) {
      if (word == f.word) {
        o.*f.field = true;
        known = true;
      }
    }
    for (const ValueOption& v : kValueOptions) {
      if (word != v.word) continue;
      // known stays false, so a closing "--app0" without a value is reported as an unknown option.
      if (i + 1 >= args.size()) break;  // a value option standing last
      // The increment consumes the value, so it is not matched as an option: "--user --cpu-only"
      // sets user to "--cpu-only". word still refers to the option itself.
      o.*v.field = args[++i];
      known = true;
    }
    if (!known && word == "--timeout" && i + 1 < args.size()) {
      // Parsing stops at the first non-digit: "90s" gives 90, and a word without a leading number
      // gives 0.
      o.timeout = std::strtoull(args[++i].c_str(), nullptr, 10);
      known = true;
    }
    if (!known) {
      cl.verdict = CommandLineVerdict::UnknownOption;
      cl.bad_word = word;
      // The first unknown word ends parsing, with the options before it already stored.
      return cl;
    }
  }
  return cl;
}

std::string UsageText(const std::string& program) {
  return "Usage: " + program +
         " boot.bin [--cpu-only] [--strict-imports] [--no-patches] [--content-profile file] "
         "[--app0 dir] [--user dir] [--patches file] [--timeout seconds] | --vulkan-only\n";
}

}  // namespace ks
