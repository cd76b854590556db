// Host faults offered to the GPU library by the runtime's fault handler. Runs
// inside the signal handler: no allocation, no locks, output through write(2).
#include <atomic>
#include <cstdio>
#include <unistd.h>

#include "gpu/gpu_library.h"
#include "gpu/shim/signal_dispatch.h"

namespace {

constexpr std::uint32_t kReportedUnhandledFaults = 10;
std::atomic<std::uint32_t> g_unhandled_faults{0};

} // namespace

extern "C" int ksgpu_handle_fault(void* exception_information, void* fault_address) {
    if (const Core::SignalDispatch* dispatch = Core::SignalDispatch::Existing()) {
        if (dispatch->DispatchAccessViolation(exception_information, fault_address)) {
            return 1;
        }
    }
    const std::uint32_t count = g_unhandled_faults.fetch_add(1, std::memory_order_relaxed) + 1;
    if (count <= kReportedUnhandledFaults) {
        char line[96];
        const int length =
            std::snprintf(line, sizeof line, "ksgpu_handle_fault: unhandled fault at %p\n",
                          fault_address);
        if (length > 0) {
            [[maybe_unused]] const ssize_t written =
                write(STDERR_FILENO, line, static_cast<std::size_t>(length));
        }
    }
    return 0;
}
KS_GPU_DH_ALIAS(handle_fault);

extern "C" void ksgpu_dump_guest_writes(void* /*exception_information*/) {}
KS_GPU_DH_ALIAS(dump_guest_writes);
