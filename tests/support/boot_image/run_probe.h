#pragma once
// Runs the runtime as a child process in a folder of its own and collects
// what it printed, its exit code and its error log.

#include <string>
#include <vector>
#include "temp_dir/temp_dir.h"

namespace ks::test {

struct ProbeRun {
    int exit_code = -1; // -1 when it did not exit normally
    std::string out, err, error_log;
};

// A fresh empty folder under the temporary directory, removed with its
// contents when the object goes.
class TempFolder : public ks::testing::TempDir {
public:
    TempFolder() : ks::testing::TempDir("ks_boot") {}
    std::string operator/(const std::string& name) const { return (path() / name).string(); }
};

void write_text(const std::string& path, const std::string& text);

// Runs dovo4-probe with `args` in `folder` (CPU check skipped); its standard
// output and error land in stdout.txt and stderr.txt there.
ProbeRun run_probe(const std::string& folder, const std::vector<std::string>& args);

struct BootSpec;

// Writes `title` as gamecore.so in a fresh folder and runs it with
// --cpu-only, the environment setting `name` set to `value` (unset when
// null) for that run only.
ProbeRun run_title_with_setting(const BootSpec& title, const char* name, const char* value);

// The first of `pieces` that `text` does not hold after the ones before it,
// or "" when it holds them all in this order.
std::string first_missing_in_order(const std::string& text, const std::vector<std::string>& pieces);

} // namespace ks::test
