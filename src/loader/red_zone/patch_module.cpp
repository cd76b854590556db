/*
 * Keeps the modules in one process-wide map keyed by start address. The mutex guards only the map,
 * so a returned pointer is usable until ForgetPatchModules destroys its module.
 */
#include "loader/red_zone/patch_module.h"

#include <map>

namespace ks::loader::red_zone {
namespace {

std::mutex g_registry_mutex;
std::map<uint64_t, std::unique_ptr<PatchModule>>& modules() {
    static std::map<uint64_t, std::unique_ptr<PatchModule>> registry;
    return registry;
}

} // namespace

void RegisterPatchModule(uint64_t start, uint64_t size, uint8_t* area, size_t area_size) {
    std::lock_guard lock(g_registry_mutex);
    if (modules().contains(start)) return;
    modules().emplace(start, std::make_unique<PatchModule>(start, size, area, area_size));
}

PatchModule* GetContainingModule(uint64_t address) {
    std::lock_guard lock(g_registry_mutex);
    // This finds the first start above the address, so only the entry before it can hold the
    // address.
    auto it = modules().upper_bound(address);
    if (it == modules().begin()) return nullptr;
    --it;
    return address < it->second->end ? it->second.get() : nullptr;
}

void ForgetPatchModules() {
    std::lock_guard lock(g_registry_mutex);
    modules().clear();
}

} // namespace ks::loader::red_zone
