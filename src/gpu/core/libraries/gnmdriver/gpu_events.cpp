// End-of-pipe events: the game's event queue is woken when the command
// processor raises a compute (0..6) or graphics (64) end-of-pipe interrupt.
// Handlers hold the queue's handle, never the queue, and look it up at each
// signal: a queue deleted without sceGnmDeleteEqEvent is simply not found,
// and handles are never handed out twice, so a new queue never meets an old
// handler.
#include <mutex>
#include <set>
#include <utility>

#include "gpu/common/irq_controller.h"
#include "gpu/core/libraries/gnmdriver/gnmdriver.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/equeue/equeue_table.h"
#include "gpu/shim/log.h"
#include "runtime/kernel/kernel_errors.h"
#include "runtime/memory/guest_access.h"

namespace Libraries::GnmDriver {
namespace {

using Kernel::OrbisKernelEvent;

constexpr s16 kGraphicsCore = OrbisKernelEvent::GraphicsCore;
constexpr u32 kGfxEndOfPipe = static_cast<u32>(Platform::InterruptId::GfxEop);
constexpr u32 kLastComputeEndOfPipe = 6;

// (queue handle, interrupt id) pairs with a registered handler.
std::mutex handlers_lock;
std::set<std::pair<s64, u32>> registered_handlers;

Platform::IrqController& Irq() {
    return *Common::Singleton<Platform::IrqController>::Instance();
}

// The handler's owner key: the queue's handle.
void* OwnerKey(s64 handle) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(handle));
}

bool IsEndOfPipe(u32 id) {
    return id <= kLastComputeEndOfPipe || id == kGfxEndOfPipe;
}

void OnInterrupt(s64 handle, u32 id, Platform::InterruptId signalled) {
    ASSERT_MSG(static_cast<u32>(signalled) == id, "An unexpected IRQ occured");
    if (!IsEndOfPipe(id)) return;
    if (const auto queue = Kernel::GetEqueue(handle)) {
        queue->TriggerEvent(id, kGraphicsCore, reinterpret_cast<void*>(uintptr_t{id}));
    }
}

} // namespace

s32 sceGnmAddEqEvent(s64 eq_handle, u64 id, void* udata) {
    LOG_TRACE(Lib_GnmDriver, "called");
    const auto queue = Kernel::GetEqueue(eq_handle);
    if (!queue) return dovo4::runtime::kernel_error(dovo4::runtime::kEBADF);
    if (id > Platform::kMaxInterruptId) {
        LOG_ERROR(Lib_GnmDriver, "Interrupt id {} is above {}; no event added", id,
                  Platform::kMaxInterruptId);
        return dovo4::runtime::kErrInval;
    }
    Kernel::EqueueEvent entry;
    entry.event = {.ident = id,
                   .filter = kGraphicsCore,
                   .flags = Kernel::kEvAdd,
                   .fflags = 0,
                   .data = static_cast<s64>(id),
                   .udata = reinterpret_cast<u64>(udata)};
    if (!queue->AddEvent(entry)) return dovo4::runtime::kernel_error(dovo4::runtime::kEBADF);
    const u32 irq = static_cast<u32>(id);
    std::scoped_lock lock{handlers_lock};
    // Added again: the queue kept one event with the new user data; one handler stays.
    if (registered_handlers.emplace(eq_handle, irq).second) {
        Irq().Register(
            static_cast<Platform::InterruptId>(irq),
            [eq_handle, irq](Platform::InterruptId signalled) {
                OnInterrupt(eq_handle, irq, signalled);
            },
            OwnerKey(eq_handle));
    }
    return 0;
}

s32 sceGnmDeleteEqEvent(s64 eq_handle, u64 id) {
    const auto queue = Kernel::GetEqueue(eq_handle);
    if (!queue) return dovo4::runtime::kernel_error(dovo4::runtime::kEBADF);
    queue->RemoveEvent(id, kGraphicsCore);
    if (id > Platform::kMaxInterruptId) return 0;
    const u32 irq = static_cast<u32>(id);
    std::scoped_lock lock{handlers_lock};
    if (registered_handlers.erase({eq_handle, irq}) != 0) {
        Irq().Unregister(static_cast<Platform::InterruptId>(irq), OwnerKey(eq_handle));
    }
    return 0;
}

int sceGnmGetEqEventType(const Kernel::OrbisKernelEvent* ev) {
    // Read as the kernel's event getters read it: a record that cannot be
    // read reads as zeros, like a null one.
    Kernel::OrbisKernelEvent record{};
    if (ev == nullptr || !dovo4::runtime::guest_load(ev, record)) return 0;
    return static_cast<int>(record.data);
}

} // namespace Libraries::GnmDriver
