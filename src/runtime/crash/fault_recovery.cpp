// Host code that reads or writes guest memory arms a recovery point
// (runtime_set_fault_recover); an access violation there comes back through
// its jump buffer with the value 1 instead of ending the process.
#include "runtime/crash/crash_report.h"

#include "platform/host_modules.h"
#include "runtime/memory/runtime_memory.h"

namespace dovo4::runtime::crash {

using ks::platform::FaultCode;
using ks::platform::FaultContext;
using ks::platform::FaultResult;

FaultResult recover_armed_access(FaultContext& ctx, void* /*user*/) {
    if (ctx.code != FaultCode::AccessViolation) return FaultResult::NotHandled;
    void* buffer = runtime_take_fault_recover(ctx.fault_address);
    if (!buffer) return FaultResult::NotHandled;
    ctx.ResumeInLongjmp(static_cast<KsJmpBuf*>(buffer), 1);
    return FaultResult::Resume;
}

void install_fault_handling() {
    ks::platform::SnapshotHostModules();
    ks::platform::InstallFaultDispatcher();
    ks::platform::AddFaultHandler(offer_to_gpu, nullptr, ks::platform::kFaultPriorityGpu);
    ks::platform::AddFaultHandler(recover_armed_access, nullptr,
                                  ks::platform::kFaultPriorityRecovery);
    ks::platform::SetUnhandledFaultHandler(fatal_exception);
}

} // namespace dovo4::runtime::crash
