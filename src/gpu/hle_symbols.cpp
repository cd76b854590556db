/*
 * Maps import names to the addresses of registered functions. Registration appends records under
 * the exclusive lock, while lookups and counts share the lock and can run side by side. The
 * exported functions at the end work on the single table that HleSymbols returns.
 */
#include "gpu/hle_symbols.h"

#include <cstring>

#include "gpu/gpu_library.h"
#include "common/nid.h"

namespace Core::Loader {

void SymbolsResolver::AddSymbol(std::string_view nid, std::string_view library,
                                std::string_view module, SymbolType /*type*/, u64 address) {
    std::unique_lock lock{mutex};
    records.push_back(
        SymbolRecord{std::string{nid}, std::string{library}, std::string{module}, address});
}

void SymbolsResolver::AddFunction(std::string_view symbol_name, std::string_view library,
                                  std::string_view module, const void* function) {
    // Records are keyed by the computed NID, not the plain name, because imports are looked up by
    // NID.
    AddSymbol(ks::compute_nid(symbol_name), library, module, SymbolType::Function,
              reinterpret_cast<u64>(function));
}

u64 SymbolsResolver::Resolve(const char* import_name) const {
    if (import_name == nullptr) {
        return 0;
    }
    // Only the text before the first '#' is compared: "NID#lib#mod" searches for "NID", and a name
    // without '#' is used whole. Library and module play no part in the match.
    const char* hash = std::strchr(import_name, '#');
    const std::string_view key{import_name, hash ? static_cast<std::size_t>(hash - import_name)
                                                 : std::strlen(import_name)};
    std::shared_lock lock{mutex};
    for (const SymbolRecord& record : records) {
        // If a NID was added twice, the earlier record wins.
        if (record.nid == key) {
            return record.address;
        }
    }
    return 0;
}

std::size_t SymbolsResolver::Count() const {
    std::shared_lock lock{mutex};
    return records.size();
}

void SymbolsResolver::Clear() {
    std::unique_lock lock{mutex};
    records.clear();
}

SymbolsResolver& HleSymbols() {
    static SymbolsResolver* table = new SymbolsResolver; // lookups may outlive exit handlers
    return *table;
}

} // namespace Core::Loader

extern "C" std::uint32_t ksgpu_symbol_count() {
    return static_cast<std::uint32_t>(Core::Loader::HleSymbols().Count());
}
KS_GPU_DH_ALIAS(symbol_count);

extern "C" void* ksgpu_resolve(const char* import_name) {
    // An unknown or null name resolves to 0 and so comes back as a null pointer.
    return reinterpret_cast<void*>(Core::Loader::HleSymbols().Resolve(import_name));
}
KS_GPU_DH_ALIAS(resolve);
