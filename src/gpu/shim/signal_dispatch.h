// The GPU side's dispatcher of host fault handlers.
//
// The runtime's fault handling offers every fault to the GPU library, which
// asks these handlers in order (ascending priority, then handler address)
// until one reports the fault handled. Dispatch runs inside a signal handler:
// it reads an immutable, atomically published snapshot of each set and takes
// no lock, so adding, removing or clearing handlers on another thread at the
// same moment is safe. Retired snapshots are kept until the dispatcher dies.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "gpu/common/singleton.h"
#include "gpu/shim/types.h"

namespace Core {

class SignalDispatch {
public:
    /// One-argument handler: (host fault context) -> handled.
    using Handler = bool (*)(void* context);
    /// Two-argument handler: (host fault context, fault address) -> handled.
    using AccessViolationHandler = bool (*)(void* context, void* fault_address);

    template <typename Fn>
    struct HandlerEntry {
        Fn handler;
        u32 priority;
    };

    /// The process-wide dispatcher (a Common::Singleton).
    static SignalDispatch* Instance();
    /// The dispatcher when it was created already, else null (safe in a signal handler).
    static SignalDispatch* Existing();

    SignalDispatch();
    ~SignalDispatch();
    SignalDispatch(const SignalDispatch&) = delete;
    SignalDispatch& operator=(const SignalDispatch&) = delete;

    /// Adds an entry; an entry already present changes nothing.
    void AddHandler(Handler handler, u32 priority);
    void AddAccessViolationHandler(AccessViolationHandler handler, u32 priority);
    void RemoveHandler(Handler handler, u32 priority);
    void RemoveAccessViolationHandler(AccessViolationHandler handler, u32 priority);

    /// Empties both handler sets; afterwards no fault is handled here.
    void ClearHandlers();

    /// Offers a fault to the one-argument handlers; true at the first that handles it.
    bool DispatchFault(void* context) const;
    /// Offers an access violation to the two-argument handlers, in order.
    bool DispatchAccessViolation(void* context, void* fault_address) const;

    std::size_t HandlerCount() const;
    std::size_t AccessViolationHandlerCount() const;

private:
    template <typename Fn>
    struct Set {
        std::atomic<const std::vector<HandlerEntry<Fn>>*> current{nullptr};
        std::vector<const std::vector<HandlerEntry<Fn>>*> retired;
    };

    template <typename Fn>
    void Publish(Set<Fn>& set, std::vector<HandlerEntry<Fn>> next);
    template <typename Fn>
    void Add(Set<Fn>& set, Fn handler, u32 priority);
    template <typename Fn>
    void Remove(Set<Fn>& set, Fn handler, u32 priority);

    mutable std::mutex writer_mutex;
    Set<Handler> handlers;
    Set<AccessViolationHandler> av_handlers;
};

} // namespace Core

// A fault may arrive while the process exits: the dispatcher is never destroyed.
template <>
struct Common::SingletonKeptAtExit<Core::SignalDispatch> {
    static constexpr bool value = true;
};
