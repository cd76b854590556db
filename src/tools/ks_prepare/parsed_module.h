// An executable or system module read whole: flat ELF image, dynamic tags,
// library and module tables, symbols with identities, relocations.
#pragma once

#include "tools/ks_prepare/dynlib_tables.h"
#include "tools/ks_prepare/elf_format.h"
#include "tools/ks_prepare/self_reader.h"
#include "tools/ks_prepare/symbol_identity.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ks {

struct Symbol {
    std::string name;
    uint8_t type = 0;     // 1 data object, 2 function, 3 section
    uint8_t binding = 0;  // 0 local, 1 global, 2 weak
    uint16_t section = 0; // 0 undefined, 0xFFF1 absolute
    uint64_t value = 0;
    uint64_t size = 0;
    std::optional<SymbolIdentity> identity;
};

struct ModuleRelocation {
    uint64_t target;
    uint32_t type;
    uint32_t symbol;
    int64_t addend;
};

using NameVersion = std::pair<std::string, uint16_t>;

struct ParsedModule {
    std::vector<uint8_t> source;
    ElfBytes elf;
    Elf64_Ehdr header{};
    std::vector<Elf64_Phdr> ph;
    std::map<uint64_t, uint64_t> tags;
    DynamicTags dynamic_tags;
    std::map<std::string, NameVersion> libraries;  // code -> (name, version)
    std::map<std::string, NameVersion> modules;    // code -> (name, version)
    std::vector<Symbol> symbols;
    std::vector<ModuleRelocation> relocs;
    std::string sha256;
    std::vector<uint32_t> missing;

    // Identity of a three-part name "NID#library code#module code" through
    // this file's tables; nothing for any other form or an unknown code.
    std::optional<SymbolIdentity> get_identity(const std::string& name) const;
};

// Reads and converts `path`; errors name its last path component.
ParsedModule parse_module(const std::filesystem::path& path);

// The same from an already converted file (`source` and `sha256` stay empty):
// the preparation converts the executable once for all its steps.
ParsedModule parse_module(const std::string& file_name, ConvertedElf converted);

} // namespace ks
