/*
 * Assembles a little-endian 64-bit ELF image in memory and can wrap the finished bytes as a SELF.
 * The add and table methods only append to lists, and the indices they return stay valid because
 * nothing is removed. build() then turns those lists into string, symbol, relocation and dynamic
 * tables, lays out the bytes, and writes the headers once the offsets are known. Libraries and
 * modules have to be declared before an import or export names them, since the symbol name encodes
 * their ids. wrap_as_self() works from the image alone, reading its program headers back.
 */
#include "console_elf.h"

#include "tools/ks_prepare/byte_order.h"
#include "common/nid.h"
#include "tools/ks_prepare/self_reader.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace ks::testing {
namespace {

// Low byte first. It overwrites in place, so out must already hold at + 2 bytes.
void put_u16(std::vector<uint8_t>& out, uint64_t at, uint16_t v) { out[at] = v & 0xFF; out[at + 1] = v >> 8; }

void append_u64(std::vector<uint8_t>& out, uint64_t v) {
    const size_t at = out.size();
    out.resize(at + 8);
    write_u64_le(out.data() + at, v);
}

// Rounds up to a multiple of 16: 17 becomes 32, while 16 stays 16.
uint64_t align16(uint64_t v) { return (v + 15) & ~uint64_t(15); }

// Packs the name offset into bits 0-31, the version into 32-47 and the id into 48-63. Offset 1,
// version 1 and id 2 give 0x0002000100000001.
uint64_t table_value(uint32_t string_offset, const TableRef& ref) {
    return uint64_t(string_offset) | (uint64_t(ref.version) << 32) | (uint64_t(ref.id) << 48);
}

} // namespace

// Both ids are moved to the top 16 bits before encoding, the same position table_value() gives
// them.
std::string symbol_name(const std::string& clear, uint16_t library_id, uint16_t module_id) {
    return compute_nid(clear) + "#" + encode_id(uint64_t(library_id) << 48) + "#" +
           encode_id(uint64_t(module_id) << 48);
}

// The null symbol takes index 0, so the first symbol a caller adds gets index 1.
ElfBuilder::ElfBuilder() { symbols_.push_back({"", 0, 0, 0, 0}); }

size_t ElfBuilder::add_segment(uint32_t type, uint32_t flags, uint64_t vaddr, std::vector<uint8_t> bytes,
                               uint64_t memsz) {
    // Read the size before bytes is moved from on the next line. The returned index is also the
    // segment's program header index in the built image.
    const uint64_t size = memsz ? memsz : bytes.size();
    segments_.push_back({type, flags, vaddr, size, 16, std::move(bytes)});
    return segments_.size() - 1;
}

size_t ElfBuilder::add_view(uint32_t type, size_t segment, uint64_t offset, uint64_t filesz,
                            uint64_t memsz, uint64_t align) {
    // at() throws std::out_of_range for a bad index before the unchecked access that follows. The
    // target must come from add_segment(), because build() records file offsets only for segments
    // with their own bytes. Unlike there, a memsz of 0 stays 0 here.
    Segment s{type, segments_.at(segment).flags, segments_[segment].vaddr + offset, memsz, align, {}};
    s.view_of = static_cast<long>(segment);
    s.view_offset = offset;
    s.view_filesz = filesz;
    segments_.push_back(std::move(s));
    return segments_.size() - 1;
}

// The four kinds share one list, told apart by tag, and build() emits them in call order.
void ElfBuilder::own_module(const TableRef& m) { table_entries_.push_back({DT_SCE_MODULE_INFO, m}); }
void ElfBuilder::needed_module(const TableRef& m) { table_entries_.push_back({DT_SCE_NEEDED_MODULE, m}); }
void ElfBuilder::export_library(const TableRef& l) { table_entries_.push_back({DT_SCE_EXPORT_LIB, l}); }
void ElfBuilder::import_library(const TableRef& l) { table_entries_.push_back({DT_SCE_IMPORT_LIB, l}); }

// Matches exported and imported libraries alike; if a name was declared twice, the first entry's
// id wins. A module of the same name does not count.
uint16_t ElfBuilder::library_id(const std::string& name) const {
    for (const auto& [tag, ref] : table_entries_)
        if ((tag == DT_SCE_EXPORT_LIB || tag == DT_SCE_IMPORT_LIB) && ref.name == name) return ref.id;
    throw std::invalid_argument("library not declared: " + name);
}

uint16_t ElfBuilder::module_id(const std::string& name) const {
    for (const auto& [tag, ref] : table_entries_)
        if ((tag == DT_SCE_MODULE_INFO || tag == DT_SCE_NEEDED_MODULE) && ref.name == name) return ref.id;
    throw std::invalid_argument("module not declared: " + name);
}

// Throws std::invalid_argument, leaving the symbol list unchanged, if the library or module is
// undeclared.
uint32_t ElfBuilder::add_import(const std::string& clear, const std::string& library,
                                const std::string& module, uint8_t type, uint8_t binding) {
    return add_symbol(symbol_name(clear, library_id(library), module_id(module)), type, binding, SHN_UNDEF, 0, 0);
}

uint32_t ElfBuilder::add_export(const std::string& clear, const std::string& library, const std::string& module,
                                uint8_t type, uint64_t value, uint64_t size, uint8_t binding) {
    // Section index 1 sets an export apart from an import's SHN_UNDEF; build() writes no section
    // table for it to point into.
    return add_symbol(symbol_name(clear, library_id(library), module_id(module)), type, binding, 1, value, size);
}

uint32_t ElfBuilder::add_symbol(const std::string& raw_name, uint8_t type, uint8_t binding, uint16_t section,
                                uint64_t value, uint64_t size) {
    // Binding goes in the high four bits and type in the low four: STB_GLOBAL (1) with STT_FUNC
    // (2) gives 0x12.
    symbols_.push_back({raw_name, static_cast<uint8_t>((binding << 4) | (type & 0xF)), section, value, size});
    return static_cast<uint32_t>(symbols_.size() - 1);
}

void ElfBuilder::add_reloc(uint64_t offset, uint32_t type, uint32_t symbol, int64_t addend, bool plt) {
    (plt ? plt_relocs_ : relocs_).push_back({offset, type, symbol, addend});
}

std::vector<uint8_t> ElfBuilder::build() const {
    // The dynlib block: strings, symbols, then the two relocation tables.
    std::vector<uint8_t> strtab(1, 0);
    // Offset 0 is the leading zero byte, shared by all empty names. Repeated strings are stored
    // again. If the first string is "libc" it lands at 1, and the next at 6.
    auto add_string = [&](const std::string& s) {
        if (s.empty()) return uint32_t(0);
        const uint32_t at = static_cast<uint32_t>(strtab.size());
        strtab.insert(strtab.end(), s.begin(), s.end());
        strtab.push_back(0);
        return at;
    };
    std::vector<std::pair<uint64_t, uint64_t>> tags;
    // This loop and the symbol loop both grow strtab, so they must finish before place() copies it
    // and its size is recorded.
    for (const auto& [tag, ref] : table_entries_) tags.push_back({tag, table_value(add_string(ref.name), ref)});
    std::vector<uint8_t> symtab;
    for (const auto& s : symbols_) {
        uint8_t rec[24] = {};
        write_u32_le(rec, add_string(s.name));
        rec[4] = s.info;
        rec[6] = s.section & 0xFF;
        rec[7] = s.section >> 8;
        write_u64_le(rec + 8, s.value);
        write_u64_le(rec + 16, s.size);
        symtab.insert(symtab.end(), rec, rec + 24);
    }
    auto rela_bytes = [](const std::vector<Rela>& relocs) {
        std::vector<uint8_t> out;
        for (const auto& r : relocs) {
            append_u64(out, r.offset);
            // The symbol index fills the upper half and the type the lower: symbol 3 with type 7
            // gives 0x0000000300000007.
            append_u64(out, (uint64_t(r.symbol) << 32) | r.type);
            append_u64(out, static_cast<uint64_t>(r.addend));
        }
        return out;
    };
    const auto jmprel = rela_bytes(plt_relocs_);
    const auto rela = rela_bytes(relocs_);

    std::vector<uint8_t> dynlib;
    // Pads before the part, not after it, and returns its offset within the block. With a 20-byte
    // strtab at 0, symtab starts at 32.
    auto place = [&](const std::vector<uint8_t>& part) {
        dynlib.resize(align16(dynlib.size()));
        const uint64_t at = dynlib.size();
        dynlib.insert(dynlib.end(), part.begin(), part.end());
        return at;
    };
    const uint64_t str_at = place(strtab);
    const uint64_t sym_at = place(symtab);
    const uint64_t jmprel_at = place(jmprel);
    const uint64_t rela_at = place(rela);
    // These positions are relative to the dynlib block, not to the file, and the sizes leave out
    // the padding.
    tags.push_back({DT_SCE_STRTAB, str_at});
    tags.push_back({DT_SCE_STRSZ, strtab.size()});
    tags.push_back({DT_SCE_SYMTAB, sym_at});
    tags.push_back({DT_SCE_SYMTABSZ, symtab.size()});
    tags.push_back({DT_SCE_JMPREL, jmprel_at});
    tags.push_back({DT_SCE_PLTRELSZ, jmprel.size()});
    tags.push_back({DT_SCE_RELA, rela_at});
    tags.push_back({DT_SCE_RELASZ, rela.size()});
    tags.insert(tags.end(), extra_tags_.begin(), extra_tags_.end());
    std::vector<uint8_t> dynamic;
    for (const auto& [tag, value] : tags) { append_u64(dynamic, tag); append_u64(dynamic, value); }
    append_u64(dynamic, DT_NULL);
    append_u64(dynamic, 0);

    // Layout: header, program headers, segment bytes, dynamic, dynlib.
    const uint64_t phnum = segments_.size() + 2;
    // Reserves zeroed room for the headers, filled in last; header fields not written below stay
    // 0. One added segment makes three program headers, 64 + 3 * 56 = 232 bytes, so its data
    // starts at 240.
    std::vector<uint8_t> out(kElfHeaderSize + kPhdrSize * phnum, 0);
    std::vector<uint64_t> offsets(segments_.size(), 0);
    for (size_t i = 0; i < segments_.size(); ++i) {
        // A view adds no bytes; its file offset is derived from its target when the program
        // headers are written.
        if (segments_[i].view_of >= 0) continue;
        out.resize(align16(out.size()));
        offsets[i] = out.size();
        out.insert(out.end(), segments_[i].bytes.begin(), segments_[i].bytes.end());
    }
    out.resize(align16(out.size()));
    const uint64_t dynamic_at = out.size();
    out.insert(out.end(), dynamic.begin(), dynamic.end());
    out.resize(align16(out.size()));
    const uint64_t dynlib_at = out.size();
    out.insert(out.end(), dynlib.begin(), dynlib.end());

    static constexpr uint8_t kIdent[16] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 9};
    // Patching through out.data() starts only now, as the inserts above could have moved the
    // storage.
    std::memcpy(out.data(), kIdent, sizeof(kIdent));
    put_u16(out, 16, type_);
    put_u16(out, 18, 62);
    write_u32_le(out.data() + 20, 1);
    write_u64_le(out.data() + 24, entry_);
    write_u64_le(out.data() + 32, kElfHeaderSize);
    put_u16(out, 52, kElfHeaderSize);
    put_u16(out, 54, kPhdrSize);
    put_u16(out, 56, static_cast<uint16_t>(phnum));
    auto write_phdr = [&](size_t index, uint32_t type, uint32_t flags, uint64_t offset, uint64_t vaddr,
                          uint64_t filesz, uint64_t memsz, uint64_t align) {
        uint8_t* p = out.data() + kElfHeaderSize + kPhdrSize * index;
        write_u32_le(p, type);
        write_u32_le(p + 4, flags);
        write_u64_le(p + 8, offset);
        write_u64_le(p + 16, vaddr);
        write_u64_le(p + 24, vaddr);
        write_u64_le(p + 32, filesz);
        write_u64_le(p + 40, memsz);
        write_u64_le(p + 48, align);
    };
    for (size_t i = 0; i < segments_.size(); ++i) {
        const Segment& s = segments_[i];
        if (s.view_of >= 0)
            write_phdr(i, s.type, s.flags, offsets[s.view_of] + s.view_offset, s.vaddr, s.view_filesz, s.memsz, s.align);
        else
            write_phdr(i, s.type, s.flags, offsets[i], s.vaddr, s.bytes.size(), s.memsz, s.align);
    }
    write_phdr(segments_.size(), PT_DYNAMIC, 6, dynamic_at, 0, dynamic.size(), dynamic.size(), 8);
    // A memory size of 0 with a full file size: the block exists in the file only.
    write_phdr(segments_.size() + 1, PT_SCE_DYNLIBDATA, 4, dynlib_at, 0, dynlib.size(), 0, 16);
    return out;
}

std::vector<uint8_t> wrap_as_self(const std::vector<uint8_t>& elf, const SelfOptions& options) {
    Elf64_Ehdr header;
    std::vector<Elf64_Phdr> phs;
    parse_elf_headers(elf.data(), elf.size(), 0, header, phs);
    // Maps SELF entry number to program header index. With four headers that all have file bytes
    // and omit = {1}, it holds 0, 2, 3. The dynamic and dynlib headers count too, and a view's
    // bytes are copied again as its own entry.
    std::vector<uint32_t> carried;
    for (uint32_t i = 0; i < phs.size(); ++i)
        if (phs[i].filesz && !options.omit.count(i)) carried.push_back(i);

    const uint64_t header_end = header.phoff + kPhdrSize * header.phnum;
    // One 32-byte header plus 32 bytes per entry: three entries put the ELF headers at 128.
    const uint64_t elf_at = (carried.size() + 1) * 32;
    std::vector<uint8_t> out(elf_at, 0);
    write_u32_le(out.data(), 0x1D3D154F);
    out[4] = 0; out[5] = 1; out[6] = 1; out[7] = 0x12;
    put_u16(out, 24, static_cast<uint16_t>(carried.size()));
    // The program headers are copied unchanged, including those of omitted segments. Their offsets
    // still describe the input ELF; the position in the SELF is in the entry.
    out.insert(out.end(), elf.begin(), elf.begin() + static_cast<std::ptrdiff_t>(header_end));
    for (size_t e = 0; e < carried.size(); ++e) {
        const Elf64_Phdr& ph = phs[carried[e]];
        out.resize(align16(out.size()));
        const uint64_t data_at = out.size();
        out.insert(out.end(), elf.begin() + static_cast<std::ptrdiff_t>(ph.offset),
                   elf.begin() + static_cast<std::ptrdiff_t>(ph.offset + ph.filesz));
        // The program header index sits from bit 20 up, so index 2 gives 0x200800, or 0x200802
        // when marked encrypted. Only the flag changes; the bytes are still copied as they are.
        uint64_t flags = 0x800 | (uint64_t(carried[e]) << 20);
        if (options.encrypted.count(carried[e])) flags |= 0x2;
        // Taken after the insert, which may reallocate out and would leave an earlier pointer
        // dangling.
        uint8_t* entry = out.data() + 32 + 32 * e;
        write_u64_le(entry, flags);
        write_u64_le(entry + 8, data_at);
        write_u64_le(entry + 16, ph.filesz);
        write_u64_le(entry + 24, ph.filesz);
    }
    return out;
}

} // namespace ks::testing
