/*
 * Parses a module file into the tables the linker works from: program headers, dynamic tags,
 * library and module names, symbols and relocations. The file is first converted to a plain ELF,
 * and everything after that is read from the converted bytes. Each stage feeds the next: the tags
 * locate the string table, the strings name libraries and modules, and those let a symbol's name
 * resolve to an identity. Missing or malformed parts end the parse with an error naming the file.
 */
#include "tools/ks_prepare/parsed_module.h"

#include "tools/ks_prepare/byte_order.h"
#include "tools/ks_prepare/fail.h"
#include "tools/ks_prepare/file_io.h"
#include "common/nid.h"
#include "tools/ks_prepare/self_reader.h"
#include "tools/ks_prepare/sha256.h"

#include <stdexcept>

namespace ks {
namespace {


std::string table_string(const ParsedModule& m, const TableSpan& strtab, uint64_t offset,
                         const std::string& file) {
    std::string out;
    switch (read_table_string(m.elf, strtab, offset, out)) {
    case StringStatus::Ok: return out;
    case StringStatus::OutOfBounds: fail("string offset out of bounds in " + file);
    case StringStatus::Unterminated: fail("unterminated string in " + file);
    }
    return out;
}

// One tag value packs several things: the low 32 bits are the name's string offset, read by the
// caller, and bits 32 to 47 are the version. 0x0001010200000010 means offset 0x10 and version
// 0x0102. A repeated code is accepted if name and version agree and refused otherwise, as symbols
// using it would be ambiguous.
void add_table_entry(std::map<std::string, NameVersion>& table, uint64_t value, std::string name,
                     const std::string& conflict) {
    const std::string code = encode_id(value);
    NameVersion entry{std::move(name), static_cast<uint16_t>(value >> 32)};
    auto [it, inserted] = table.emplace(code, entry);
    if (!inserted && it->second != entry) fail(conflict);
}

// Appends to m.relocs, so several tables can be read one after the other. The size must be a whole
// number of records, which keeps the last read inside the table.
void read_relocations(ParsedModule& m, const Elf64_Phdr& dynlib, uint64_t offset_tag,
                      uint64_t size_tag, const std::string& file) {
    const auto table = locate_table(m.elf, dynlib, m.tags, offset_tag, size_tag);
    if (!table || table->size % kRelaSize != 0) fail("bad relocation table in " + file);
    for (uint64_t at = 0; at < table->size; at += kRelaSize) {
        const RawRela r = read_raw_rela(m.elf.data() + table->offset + at);
        m.relocs.push_back({r.offset, r.type, r.symbol, r.addend});
    }
}

} // namespace

// Splits "nid#B#C" into the symbol, library code B and module code C, and needs exactly two '#'.
// The codes have meaning only in this module's tables, so they are replaced by names and versions,
// which can be compared between modules. An unknown code gives no identity, not an error.
std::optional<SymbolIdentity> ParsedModule::get_identity(const std::string& name) const {
    const size_t first = name.find('#');
    if (first == std::string::npos || first + 1 == name.size()) return std::nullopt;
    const size_t second = name.find('#', first + 1);
    if (second == std::string::npos || name.find('#', second + 1) != std::string::npos)
        return std::nullopt;
    auto lib = libraries.find(name.substr(first + 1, second - first - 1));
    auto mod = modules.find(name.substr(second + 1));
    if (lib == libraries.end() || mod == modules.end()) return std::nullopt;
    return SymbolIdentity{name.substr(0, first), lib->second, mod->second};
}

ParsedModule parse_module(const std::filesystem::path& path) {
    std::vector<uint8_t> source = read_file_bytes(path);
    // Hashes the file as it was read, before conversion, so the digest identifies the file on disk
    // and not the converted ELF.
    const std::string digest = SHA256::hash_bytes(source.data(), source.size());
    ParsedModule m = parse_module(path.filename().string(), convert_module(source, path.filename().string()));
    // Moved only now, since the conversion above still needed the bytes.
    m.source = std::move(source);
    m.sha256 = digest;
    return m;
}

ParsedModule parse_module(const std::string& file, ConvertedElf converted) {
    ParsedModule m;
    m.elf = std::move(converted.elf);
    m.header = converted.header;
    m.ph = std::move(converted.ph);
    m.missing = std::move(converted.missing);

    const Elf64_Phdr* dynamic = find_program_header(m.ph, PT_DYNAMIC);
    if (!dynamic) fail("missing PT_DYNAMIC in " + file);
    m.dynamic_tags = read_dynamic_entries(m.elf, *dynamic);
    m.tags = tag_map(m.dynamic_tags);

    const Elf64_Phdr* dynlib = find_program_header(m.ph, PT_SCE_DYNLIBDATA);
    if (!dynlib) fail("missing PT_SCE_DYNLIBDATA in " + file);
    if (!range_fits(dynlib->offset, dynlib->filesz, m.elf.size()))
        fail("PT_SCE_DYNLIBDATA out of bounds in " + file);

    const auto strtab = locate_table(m.elf, *dynlib, m.tags, DT_SCE_STRTAB, DT_SCE_STRSZ);
    if (!strtab) fail("string table out of bounds in " + file);

    // Must be finished before the symbols are read, because get_identity() looks codes up in these
    // two maps. Exported and imported libraries share one map, as a symbol's name does not tell
    // which kind its code means.
    for (const auto& [tag, value] : m.dynamic_tags) {
        if (tag == DT_SCE_MODULE_INFO || tag == DT_SCE_NEEDED_MODULE)
            add_table_entry(m.modules, value, table_string(m, *strtab, value & 0xFFFFFFFF, file),
                            "conflicting module IDs in " + file);
        else if (tag == DT_SCE_EXPORT_LIB || tag == DT_SCE_IMPORT_LIB)
            add_table_entry(m.libraries, value, table_string(m, *strtab, value & 0xFFFFFFFF, file),
                            "conflicting library IDs in " + file);
    }

    const auto symtab = locate_table(m.elf, *dynlib, m.tags, DT_SCE_SYMTAB, DT_SCE_SYMTABSZ);
    if (!symtab || symtab->size % kSymbolSize != 0) fail("bad symbol table in " + file);
    m.symbols.reserve(symtab->size / kSymbolSize);
    for (uint64_t at = 0; at < symtab->size; at += kSymbolSize) {
        const RawSymbol raw = read_raw_symbol(m.elf.data() + symtab->offset + at);
        Symbol s;
        s.name = table_string(m, *strtab, raw.name, file);
        // ELF packs two fields in one byte, type in the low four bits and binding in the high
        // four: 0x12 is a global (1) function (2).
        s.type = raw.info & 0xF;
        s.binding = raw.info >> 4;
        s.section = raw.section;
        s.value = raw.value;
        s.size = raw.size;
        if (!s.name.empty()) s.identity = m.get_identity(s.name);
        m.symbols.push_back(std::move(s));
    }

    // Both tables end up in one list, the PLT relocations first; the linker tells them apart by
    // type alone.
    read_relocations(m, *dynlib, DT_SCE_JMPREL, DT_SCE_PLTRELSZ, file);
    read_relocations(m, *dynlib, DT_SCE_RELA, DT_SCE_RELASZ, file);
    return m;
}

} // namespace ks
