#pragma once
// The host functions the route tables name. Functions of this component are
// always present; the emulated libraries install theirs at start-up, and a
// row whose host function is not installed yet binds to the import trap.

#include <cstdint>
#include <span>

namespace dovo4::runtime {

enum class HostFunction : uint16_t {
#define KS_HOST(name, provider, needs) name,
#include "runtime/imports/tables/host_functions.inc"
#undef KS_HOST
    Count,
    none = Count, // "needs nothing"
};

// The function's name as the tables write it.
const char* host_function_name(HostFunction function);

// Installs an emulated library's function (null uninstalls). Called during
// start-up, before imports are bound.
void imports_provide_host(HostFunction function, void* address);

// A library's host functions for the routes, written once in its data file:
// KS_PROVIDE(name) for a function of namespace dovo4::runtime named like its
// slot. The library's install function hands the whole list over.
struct HostProvision {
    HostFunction function;
    void* address;
};
#define KS_HOST_PROVISION_ROW(name) \
    {::dovo4::runtime::HostFunction::name, reinterpret_cast<void*>(&name)},
void imports_provide_hosts(std::span<const HostProvision> provisions);

// The function's address, or null when it (or what it needs) is missing.
void* host_function(HostFunction function);

} // namespace dovo4::runtime
