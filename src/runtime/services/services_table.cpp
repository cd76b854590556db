// The services table and its resolver, with the online switch that lets the
// GPU library's co-op versions answer the network and NP groups first.
#include <cstdio>
#include <cstring>

#include "common/env_setting.h"
#include "runtime/imports/gpu_symbols.h"
#include "runtime/services/services.h"

namespace dovo4::runtime::services {
namespace {

constexpr const char* kDiscMapCodes = "#libSceDiscMap";

const dovo4::runtime::ExportRow kTable[] = {
#define KS_SERVICE(name, function) KS_EXPORT_ROW(name, KS_ANY_CODES, function)
#define KS_SERVICE_UNNAMED(function) {nullptr, KS_ANY_CODES, reinterpret_cast<void*>(&function)},
#include "runtime/services/services_table.def"
#undef KS_SERVICE
#undef KS_SERVICE_UNNAMED
};

// A row without a symbol cannot be found by name, so it is picked by its null name; with two such
// rows the first would win.
void* unnamed_row_function() {
    for (const dovo4::runtime::ExportRow& row : kTable)
        if (!row.symbol) return row.address;
    return nullptr;
}

bool starts_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The network and NP groups, which a co-op build of the GPU library may serve.
bool is_online_group(const char* name) {
    // These must be ruled out first, because their names also begin with "sceNp" and would pass
    // the test below; they always get the offline rows.
    if (starts_with(name, "sceNpTrophy") || starts_with(name, "sceNpCommerce") ||
        starts_with(name, "sceNpProfileDialog"))
        return false;
    return starts_with(name, "sceNet") || starts_with(name, "sceNp") ||
           starts_with(name, "sceHttp") || starts_with(name, "sceSsl");
}

bool online() {
    // Read once, on the first call; a later change of KS_ONLINE has no effect in this process.
    static const bool on = [] {
        const char* value = ks::env_setting("KS_ONLINE");
        return value && value[0] == '1';
    }();
    return on;
}

bool ends_with(const char* text, const char* suffix) {
    const size_t length = std::strlen(text), suffix_length = std::strlen(suffix);
    // The length test comes first, so the pointer never lands before the start of a text shorter
    // than the suffix.
    return length >= suffix_length && std::strcmp(text + length - suffix_length, suffix) == 0;
}

}  // namespace

std::span<const ExportRow> services_table() { return kTable; }

}  // namespace dovo4::runtime::services

using namespace dovo4::runtime::services;

void* runtime_services_resolve(const char* key) {
    if (!key) return nullptr;
    const char* name = runtime_symbol(key);
    if (online() && name && is_online_group(name)) {
        if (void* found = dovo4::runtime::gpu_symbol(key)) return found;
        std::printf("Co-op: %s has no online version; using the offline one\n", name);
    }
    // With no known name there is nothing to look up, so the library part of the key decides; a
    // disc-map key that does have a name goes to the table instead.
    if (!name && ends_with(key, kDiscMapCodes)) return unnamed_row_function();
    // Built on the first lookup that gets this far and kept for the later ones.
    static const dovo4::runtime::ExportTable table(services_table());
    return table.find(key);
}
