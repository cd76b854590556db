/*
 * Keeps, for each interrupt number, a list of lasting handlers and a queue of one-shot handlers,
 * and runs them on the thread that signals. The map lock covers only the lookup of a context;
 * after that the context's own lock guards its handlers, so a slow handler holds up its own number
 * alone.
 */
#include "gpu/common/irq_controller.h"

#include <algorithm>

#include "gpu/shim/assert.h"

namespace Platform {

IrqController::IrqContext& IrqController::Context(InterruptId irq) {
    // Contexts are created on first use and never removed; unordered_map keeps
    // references to its elements stable across rehashing.
    std::scoped_lock lock{contexts_lock};
    return irq_contexts[static_cast<u32>(irq)];
}

void IrqController::Register(InterruptId irq, IrqHandler handler, void* owner) {
    ASSERT_MSG(static_cast<u32>(irq) <= kMaxInterruptId, "Invalid IRQ number");
    auto& ctx = Context(irq);
    std::scoped_lock lock{ctx.lock};
    // The owner pointer is the key within one number; the same owner may register under several
    // numbers.
    const bool known = std::ranges::any_of(ctx.persistent_handlers,
                                           [owner](const auto& entry) { return entry.first == owner; });
    ASSERT_MSG(!known, "The handler is already registered!");
    if (!known) {
        ctx.persistent_handlers.emplace_back(owner, std::move(handler));
    }
}

void IrqController::Unregister(InterruptId irq, void* owner) {
    ASSERT_MSG(static_cast<u32>(irq) <= kMaxInterruptId, "Invalid IRQ number");
    auto& ctx = Context(irq);
    // Signal holds this lock while handlers run, so once Unregister returns, the owner's handler
    // is neither running nor due to run for this number.
    std::scoped_lock lock{ctx.lock};
    std::erase_if(ctx.persistent_handlers, [owner](const auto& entry) { return entry.first == owner; });
}

void IrqController::RegisterOnce(InterruptId irq, IrqHandler handler) {
    ASSERT_MSG(static_cast<u32>(irq) <= kMaxInterruptId, "Invalid IRQ number");
    auto& ctx = Context(irq);
    std::scoped_lock lock{ctx.lock};
    ctx.one_time_subscribers.push_back(std::move(handler));
}

void IrqController::Signal(InterruptId irq) {
    ASSERT_MSG(static_cast<u32>(irq) <= kMaxInterruptId, "Unexpected IRQ signaled");
    auto& ctx = Context(irq);
    // The mutex is not recursive, so a handler that came back to this number would deadlock.
    std::scoped_lock lock{ctx.lock};
    for (auto& [owner, handler] : ctx.persistent_handlers) {
        handler(irq);
    }
    // Each signal uses up one entry: with two queued, the first signal runs the older and the
    // second signal the other.
    if (!ctx.one_time_subscribers.empty()) {
        // Taken off the queue first, so the queue is consistent while it runs.
        IrqHandler handler = std::move(ctx.one_time_subscribers.front());
        ctx.one_time_subscribers.pop_front();
        handler(irq);
    }
}

} // namespace Platform
