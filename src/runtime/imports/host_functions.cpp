// Host-function slots: this component's own functions, and those the
// emulated libraries install.
#include "runtime/imports/host_functions.h"

#include <atomic>

#include "runtime/imports/thread_adapters.h"

namespace dovo4::runtime {
namespace {

enum class Provider : uint8_t { Local, Library };

struct HostEntry {
    const char* name;
    Provider provider;
    // Another function that must itself be available before this one is offered; none when there
    // is no such condition.
    HostFunction needs;
    void* local;
};

#define KS_LOCAL_ADDRESS_Local(name) reinterpret_cast<void*>(&name)
#define KS_LOCAL_ADDRESS_Library(name) nullptr
// Indexed by HostFunction value, so the rows must stand in enum order.
const HostEntry kHosts[] = {
#define KS_HOST(name, provider, needs) \
    {#name, Provider::provider, HostFunction::needs, KS_LOCAL_ADDRESS_##provider(name)},
#include "runtime/imports/tables/host_functions.inc"
#undef KS_HOST
};
#undef KS_LOCAL_ADDRESS_Local
#undef KS_LOCAL_ADDRESS_Library

// Null until an address is stored here; the release store pairs with the acquire load in
// host_function.
std::atomic<void*> installed[static_cast<size_t>(HostFunction::Count)];

} // namespace

const char* host_function_name(HostFunction function) {
    return function < HostFunction::Count ? kHosts[static_cast<size_t>(function)].name : "none";
}

void imports_provide_host(HostFunction function, void* address) {
    if (function >= HostFunction::Count) return;
    installed[static_cast<size_t>(function)].store(address, std::memory_order_release);
}

void imports_provide_hosts(std::span<const HostProvision> provisions) {
    for (const HostProvision& provision : provisions)
        imports_provide_host(provision.function, provision.address);
}

void* host_function(HostFunction function) {
    if (function >= HostFunction::Count) return nullptr;
    const HostEntry& entry = kHosts[static_cast<size_t>(function)];
    // Follows the chain of needs recursively, so a function stays null until everything it depends
    // on is available. The needs must not form a cycle, or this would not end.
    if (entry.needs != HostFunction::none && !host_function(entry.needs)) return nullptr;
    // A local entry's address comes from the table, so an address installed for it has no effect.
    if (entry.provider == Provider::Local) return entry.local;
    return installed[static_cast<size_t>(function)].load(std::memory_order_acquire);
}

} // namespace dovo4::runtime
