// The built runtime as the game meets it: its symbol table holds every entry
// point of the GPU library, under both names, and no weak reference to one
// is left unresolved (an unresolved weak reference pulls nothing from an
// archive, so the entry would silently be missing from the program).
#include <elf.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "gpu/gpu_library.h"

namespace ks::testing {
namespace {

struct ProgramSymbol {
    bool defined = false;
    bool weak = false;
};

// The symbols of the program's .symtab, by name; empty when the file is not
// a 64-bit ELF file with one. Only the headers and the symbol and name
// tables are read (the program with its debug sections is large).
std::map<std::string, ProgramSymbol> read_symbols(const char* path) {
    std::ifstream file(path, std::ios::binary);
    const auto read_at = [&file](std::uint64_t offset, void* to, std::size_t size) {
        file.seekg(static_cast<std::streamoff>(offset));
        return static_cast<bool>(file.read(static_cast<char*>(to), static_cast<std::streamsize>(size)));
    };
    std::map<std::string, ProgramSymbol> symbols;
    Elf64_Ehdr header;
    if (!read_at(0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr))
        return symbols;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!read_at(header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) return symbols;
    for (const Elf64_Shdr& table : sections) {
        if (table.sh_type != SHT_SYMTAB || table.sh_link >= sections.size()) continue;
        std::vector<Elf64_Sym> entries(table.sh_size / sizeof(Elf64_Sym));
        std::string names(sections[table.sh_link].sh_size, '\0');
        if (!read_at(table.sh_offset, entries.data(), entries.size() * sizeof(Elf64_Sym)) ||
            !read_at(sections[table.sh_link].sh_offset, names.data(), names.size()))
            continue;
        for (const Elf64_Sym& symbol : entries) {
            if (symbol.st_name >= names.size()) continue;
            ProgramSymbol& entry = symbols[names.c_str() + symbol.st_name];
            entry.defined |= symbol.st_shndx != SHN_UNDEF;
            entry.weak |= ELF64_ST_BIND(symbol.st_info) == STB_WEAK && symbol.st_shndx == SHN_UNDEF;
        }
    }
    return symbols;
}

TEST(ProgramSymbols, EveryGpuEntryIsLinkedAndNoneIsAnUnresolvedWeakReference) {
    const std::map<std::string, ProgramSymbol> symbols = read_symbols(KS_PROBE_TOOL);
    ASSERT_FALSE(symbols.empty()) << "no symbol table in " << KS_PROBE_TOOL;

    for (const auto& [name, symbol] : symbols) {
        if (name.starts_with("ksgpu_") || name.starts_with("dhgpu_")) {
            EXPECT_FALSE(symbol.weak && !symbol.defined) << name << " is an unresolved weak reference";
        }
    }

    std::vector<std::string> entries;
#define KS_GPU_ENTRY_NAMES(result, name, parameters)                                                \
    entries.push_back("ksgpu_" #name);                                                              \
    entries.push_back("dhgpu_" #name);
    KS_GPU_ENTRY_POINTS(KS_GPU_ENTRY_NAMES)
#undef KS_GPU_ENTRY_NAMES
    for (const std::string& name : entries) {
        const auto found = symbols.find(name);
        EXPECT_TRUE(found != symbols.end() && found->second.defined) << name << " is not in the program";
    }
}

} // namespace
} // namespace ks::testing
