#include "launcher/ui/runtime_process.h"

#include <mutex>

namespace ks {
namespace {

// Until the process manager is wired in: a console log and no runtime.
class ConsoleLogOnly final : public RuntimeProcess {
public:
    bool IsRunning() override { return false; }
    void AppendLog(std::string line) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> GetLogs() const override {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::string GenerateCommandLine(const LauncherConfig&) const override { return {}; }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace

std::unique_ptr<RuntimeProcess> MakeRuntimeProcess() { return std::make_unique<ConsoleLogOnly>(); }

}  // namespace ks
