/*
 * Keeps two ordered handler lists and offers faults to them until one handler accepts. Writers
 * copy the current list, change the copy and publish it with an atomic pointer swap, so a
 * published list is never modified. Dispatch loads the pointer once and walks that list without
 * locking. Replaced lists are retired rather than deleted, because a dispatch may still be walking
 * them.
 */
#include "gpu/shim/signal_dispatch.h"

#include <algorithm>
#include <bit>

#include "gpu/common/singleton.h"

namespace Core {
namespace {

// Orders by priority, then by address as an integer, since comparing unrelated function pointers
// with < gives no specified order. Two entries rank equal only when both fields match, which is
// what lets Add find duplicates by binary search.
template <typename Fn>
bool EntryLess(const SignalDispatch::HandlerEntry<Fn>& a, const SignalDispatch::HandlerEntry<Fn>& b) {
    if (a.priority != b.priority) {
        return a.priority < b.priority;
    }
    return std::bit_cast<std::uintptr_t>(a.handler) < std::bit_cast<std::uintptr_t>(b.handler);
}

} // namespace

SignalDispatch* SignalDispatch::Instance() {
    return Common::Singleton<SignalDispatch>::Instance();
}

SignalDispatch* SignalDispatch::Existing() {
    return Common::Singleton<SignalDispatch>::Existing();
}

SignalDispatch::SignalDispatch() = default;

// Frees the lists without a lock, so no dispatch or writer may still be running.
SignalDispatch::~SignalDispatch() {
    delete handlers.current.load();
    delete av_handlers.current.load();
    for (const auto* old : handlers.retired) {
        delete old;
    }
    for (const auto* old : av_handlers.retired) {
        delete old;
    }
}

// The caller must hold writer_mutex, which guards the retired list.
template <typename Fn>
void SignalDispatch::Publish(Set<Fn>& set, std::vector<HandlerEntry<Fn>> next) {
    const auto* fresh = new std::vector<HandlerEntry<Fn>>(std::move(next));
    // The release half makes the new list's contents visible to a dispatch that loads the pointer
    // with acquire.
    const auto* old = set.current.exchange(fresh, std::memory_order_acq_rel);
    if (old != nullptr) {
        set.retired.push_back(old);
    }
}

template <typename Fn>
void SignalDispatch::Add(Set<Fn>& set, Fn handler, u32 priority) {
    std::scoped_lock lock{writer_mutex};
    const auto* current = set.current.load(std::memory_order_acquire);
    // A null pointer means nothing was published yet, so the first add starts from an empty list.
    std::vector<HandlerEntry<Fn>> next = current ? *current : std::vector<HandlerEntry<Fn>>{};
    const HandlerEntry<Fn> entry{handler, priority};
    const auto pos = std::lower_bound(next.begin(), next.end(), entry, EntryLess<Fn>);
    // The same handler may be present under several priorities; only an exact pair of handler and
    // priority is a duplicate. Returning here also avoids retiring a list for no change.
    if (pos != next.end() && pos->handler == handler && pos->priority == priority) {
        return;
    }
    next.insert(pos, entry);
    Publish(set, std::move(next));
}

template <typename Fn>
void SignalDispatch::Remove(Set<Fn>& set, Fn handler, u32 priority) {
    std::scoped_lock lock{writer_mutex};
    const auto* current = set.current.load(std::memory_order_acquire);
    if (current == nullptr) {
        return;
    }
    std::vector<HandlerEntry<Fn>> next = *current;
    const auto end = std::remove_if(next.begin(), next.end(), [&](const auto& e) {
        // Both fields must match: removing a handler with priority 2 leaves its entry with
        // priority 5 in place.
        return e.handler == handler && e.priority == priority;
    });
    // Nothing matched, so the current list stays published and none is retired.
    if (end == next.end()) {
        return;
    }
    next.erase(end, next.end());
    Publish(set, std::move(next));
}

void SignalDispatch::AddHandler(Handler handler, u32 priority) {
    Add(handlers, handler, priority);
}
void SignalDispatch::AddAccessViolationHandler(AccessViolationHandler handler, u32 priority) {
    Add(av_handlers, handler, priority);
}
void SignalDispatch::RemoveHandler(Handler handler, u32 priority) {
    Remove(handlers, handler, priority);
}
void SignalDispatch::RemoveAccessViolationHandler(AccessViolationHandler handler, u32 priority) {
    Remove(av_handlers, handler, priority);
}

void SignalDispatch::ClearHandlers() {
    // Called on the way to a crash: must not wait for a writer that may itself be stuck.
    std::unique_lock lock{writer_mutex, std::try_to_lock};
    // With the lock held, the old lists can be retired as usual. A dispatch that already loaded
    // one of them still finishes its walk over the old handlers.
    if (lock.owns_lock()) {
        Publish(handlers, {});
        Publish(av_handlers, {});
        return;
    }
    // Without the writer lock the old snapshots are left to leak (readers may still hold them).
    handlers.current.store(new std::vector<HandlerEntry<Handler>>, std::memory_order_release);
    av_handlers.current.store(new std::vector<HandlerEntry<AccessViolationHandler>>,
                              std::memory_order_release);
}

bool SignalDispatch::DispatchFault(void* context) const {
    // One load serves the whole walk, so a handler added or removed meanwhile takes effect from
    // the next dispatch.
    const auto* set = handlers.current.load(std::memory_order_acquire);
    if (set == nullptr) {
        return false;
    }
    for (const auto& entry : *set) {
        // The first handler to return true ends the walk, so those with a higher priority number
        // do not see the fault.
        if (entry.handler(context)) {
            return true;
        }
    }
    return false;
}

bool SignalDispatch::DispatchAccessViolation(void* context, void* fault_address) const {
    const auto* set = av_handlers.current.load(std::memory_order_acquire);
    if (set == nullptr) {
        return false;
    }
    for (const auto& entry : *set) {
        if (entry.handler(context, fault_address)) {
            return true;
        }
    }
    return false;
}

std::size_t SignalDispatch::HandlerCount() const {
    const auto* set = handlers.current.load(std::memory_order_acquire);
    return set ? set->size() : 0;
}

std::size_t SignalDispatch::AccessViolationHandlerCount() const {
    const auto* set = av_handlers.current.load(std::memory_order_acquire);
    return set ? set->size() : 0;
}

} // namespace Core
