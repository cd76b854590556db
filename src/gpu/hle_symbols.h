// The HLE symbol table: the GPU library's emulated functions and data, keyed
// by NID. Each emulated library's RegisterLib appends its rows at start-up;
// dhgpu_resolve answers import names from it.
//
//   void RegisterLib(Core::Loader::SymbolsResolver* sym) {
//       sym->AddFunction("sceVideoOutOpen", "libSceVideoOut", "libSceVideoOut", &Open);
//   }
#pragma once

#include <cstddef>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/shim/types.h"

namespace Core::Loader {

enum class SymbolType : u8 { Unknown, Function, Object, Tls, NoType };

struct SymbolRecord {
    std::string nid;
    std::string library;
    std::string module;
    u64 address;
};

class SymbolsResolver {
public:
    /// Appends a record; the symbol type is not kept.
    void AddSymbol(std::string_view nid, std::string_view library, std::string_view module,
                   SymbolType type, u64 address);
    /// Appends a record under the NID of a symbol name.
    void AddFunction(std::string_view symbol_name, std::string_view library,
                     std::string_view module, const void* function);

    /// Address of the first record whose NID equals the import name's text
    /// before its first "#" (the whole text without one); 0 when none does.
    u64 Resolve(const char* import_name) const;
    std::size_t Count() const;

    /// Empties the table (test programs that register several times).
    void Clear();

private:
    mutable std::shared_mutex mutex;
    std::vector<SymbolRecord> records;
};

/// The process-wide table.
SymbolsResolver& HleSymbols();

} // namespace Core::Loader
