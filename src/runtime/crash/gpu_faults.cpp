// Once the GPU library runs, every access violation is offered to it first
// (it tracks guest writes to GPU memory), and the crash report asks it for
// its guest-write dump.
#include "runtime/crash/crash_report.h"

#include <atomic>

namespace dovo4::runtime::crash {
namespace {

std::atomic<GpuFaultHandler> gpu_fault_handler{nullptr};
std::atomic<GpuWriteDump> gpu_write_dump{nullptr};

} // namespace

void enable_gpu_fault_handling(GpuFaultHandler handler, GpuWriteDump dump) {
    gpu_write_dump.store(dump, std::memory_order_release);
    gpu_fault_handler.store(handler, std::memory_order_release);
}

bool gpu_enabled() {
    return gpu_fault_handler.load(std::memory_order_acquire) != nullptr;
}

ks::platform::FaultResult offer_to_gpu(ks::platform::FaultContext& ctx, void* /*user*/) {
    const GpuFaultHandler handler = gpu_fault_handler.load(std::memory_order_acquire);
    if (handler == nullptr || ctx.code != ks::platform::FaultCode::AccessViolation) {
        return ks::platform::FaultResult::NotHandled;
    }
    return handler(&ctx, reinterpret_cast<void*>(ctx.fault_address)) != 0
               ? ks::platform::FaultResult::Resume
               : ks::platform::FaultResult::NotHandled;
}

void dump_gpu_guest_writes(ks::platform::FaultContext& ctx) {
    if (!gpu_enabled()) return;
    if (const GpuWriteDump dump = gpu_write_dump.load(std::memory_order_acquire)) dump(&ctx);
}

} // namespace dovo4::runtime::crash
