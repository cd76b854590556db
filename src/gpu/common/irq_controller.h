// The registry of interrupt callbacks through which the command processor
// signals the Gnm driver and video out.
//
//   auto* irq = Common::Singleton<Platform::IrqController>::Instance();
//   irq->Register(Platform::InterruptId::GfxEop, handler, owner);  // every signal
//   irq->RegisterOnce(Platform::InterruptId::GfxFlip, handler);    // next signal only
//   irq->Signal(Platform::InterruptId::GfxEop);                    // on the caller's thread
//
// Valid ids are 0..64. Each id has its own lock, held while its handlers run:
// a handler must not register, unregister or signal on its own id.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gpu/common/singleton.h"
#include "gpu/shim/types.h"

namespace Platform {

/// Interrupt number; any value 0..64 is valid. Named ones are those the system uses.
enum class InterruptId : u32 {
    Compute0RelMem = 0,
    Compute1RelMem = 1,
    Compute2RelMem = 2,
    Compute3RelMem = 3,
    Compute4RelMem = 4,
    Compute5RelMem = 5,
    Compute6RelMem = 6,
    GfxFlip = 8,  ///< the flip marker of a GPU flip was reached
    GpuIdle = 9,  ///< the GPU ran out of work
    GfxEop = 64,  ///< graphics end of pipe
};

inline constexpr u32 kMaxInterruptId = 64;

using IrqHandler = std::function<void(InterruptId)>;

class IrqController {
public:
    /// Adds a persistent handler under owner (unique per id).
    void Register(InterruptId irq, IrqHandler handler, void* owner);
    /// Removes owner's persistent handler; an unknown owner is ignored.
    void Unregister(InterruptId irq, void* owner);
    /// Queues a handler for one signal; one signal consumes the oldest.
    void RegisterOnce(InterruptId irq, IrqHandler handler);
    /// Runs the persistent handlers (in registration order), then the oldest one-shot handler.
    void Signal(InterruptId irq);

private:
    struct IrqContext {
        // In registration order, so handlers run in a predictable order.
        std::vector<std::pair<void*, IrqHandler>> persistent_handlers;
        std::deque<IrqHandler> one_time_subscribers;
        std::mutex lock;
    };

    IrqContext& Context(InterruptId irq);

    std::mutex contexts_lock;
    std::unordered_map<u32, IrqContext> irq_contexts;
};

} // namespace Platform

namespace Common {
/// The command processor may still signal while the process exits: the
/// controller lives until the process ends.
template <>
struct SingletonKeptAtExit<Platform::IrqController> {
    static constexpr bool value = true;
};
} // namespace Common
