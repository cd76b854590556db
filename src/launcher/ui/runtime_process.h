#pragma once
// What the window needs of the runtime's process manager: whether the
// runtime runs, the console log, and the launch command generated from the
// settings. `MakeRuntimeProcess` gives the launcher's one instance.

#include <memory>
#include <string>
#include <vector>

namespace ks {

struct LauncherConfig;

class RuntimeProcess {
public:
    virtual ~RuntimeProcess() = default;
    virtual bool IsRunning() = 0;
    virtual void AppendLog(std::string line) = 0;
    virtual std::vector<std::string> GetLogs() const = 0;
    // The launch command as the Manual Edit page shows it (the generated
    // one, not the custom command).
    virtual std::string GenerateCommandLine(const LauncherConfig& config) const = 0;
};

std::unique_ptr<RuntimeProcess> MakeRuntimeProcess();

}  // namespace ks
