/*
 * Registers two crash-runtime handlers with the fault dispatcher, each at its own priority, and
 * gives the runtime the entry that passes a fault on to the signal dispatch object.
 */
#include "gpu_fault_chain/gpu_fault_chain.h"

#include "gpu/shim/signal_dispatch.h"
#include "platform/fault_dispatcher.h"
#include "runtime/crash/crash_report.h"

namespace ks::test {

namespace {

// What the GPU library's fault entry does, without the library itself.
int GpuFaultEntry(void* context, void* fault_address) {
    const Core::SignalDispatch* dispatch = Core::SignalDispatch::Existing();
    // Returns 1 when a dispatch object exists and accepts the fault; without one the answer is 0.
    return dispatch != nullptr && dispatch->DispatchAccessViolation(context, fault_address) ? 1 : 0;
}

} // namespace

void InstallGpuFaultChain() {
    ks::platform::InstallFaultDispatcher();
    ks::platform::AddFaultHandler(dovo4::runtime::crash::offer_to_gpu, nullptr,
                                  ks::platform::kFaultPriorityGpu);
    ks::platform::AddFaultHandler(dovo4::runtime::crash::recover_armed_access, nullptr,
                                  ks::platform::kFaultPriorityRecovery);
    dovo4::runtime::crash::enable_gpu_fault_handling(GpuFaultEntry, nullptr);
}

} // namespace ks::test
