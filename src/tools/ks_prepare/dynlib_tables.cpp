/*
 * Finds and decodes the dynamic tables of an ELF image held in memory. Dynamic entries become a
 * tag map, from which locate_table derives a span already checked against the block and the image.
 * The raw record decoders check no bounds, so their caller must have a whole 24-byte record at the
 * pointer.
 */
#include "tools/ks_prepare/dynlib_tables.h"

#include "tools/ks_prepare/byte_order.h"

#include <cstring>

namespace ks {

const Elf64_Phdr* find_program_header(const std::vector<Elf64_Phdr>& phs, uint32_t type) {
    for (const auto& ph : phs)
        if (ph.type == type) return &ph;
    return nullptr;
}

DynamicTags read_dynamic_entries(std::span<const uint8_t> elf, const Elf64_Phdr& dynamic) {
    DynamicTags entries;
    // A trailing partial entry is ignored: a filesz of 40 yields at most two entries of 16 bytes.
    for (uint64_t at = 0; range_fits(at, kDynEntrySize, dynamic.filesz); at += kDynEntrySize) {
        if (!range_fits(dynamic.offset, at + kDynEntrySize, elf.size())) break;
        const uint8_t* p = elf.data() + dynamic.offset + at;
        const uint64_t tag = read_u64_le(p);
        if (tag == DT_NULL) break;
        entries.emplace_back(tag, read_u64_le(p + 8));
    }
    return entries;
}

std::map<uint64_t, uint64_t> tag_map(const DynamicTags& entries) {
    std::map<uint64_t, uint64_t> tags;
    for (const auto& [tag, value] : entries) tags[tag] = value;
    return tags;
}

uint64_t tag_value(const std::map<uint64_t, uint64_t>& tags, uint64_t tag) {
    auto it = tags.find(tag);
    return it == tags.end() ? 0 : it->second;
}

std::optional<TableSpan> locate_table(std::span<const uint8_t> elf, const Elf64_Phdr& dynlib,
                                      const std::map<uint64_t, uint64_t>& tags, uint64_t offset_tag,
                                      uint64_t size_tag) {
    if (!range_fits(dynlib.offset, dynlib.filesz, elf.size())) return std::nullopt;
    const uint64_t offset = tag_value(tags, offset_tag);
    const uint64_t size = tag_value(tags, size_tag);
    // Absent tags read as 0, so a table with neither tag gives an empty span, not nullopt.
    if (!range_fits(offset, size, dynlib.filesz)) return std::nullopt;
    return TableSpan{dynlib.offset + offset, size};
}

RawSymbol read_raw_symbol(const uint8_t* p) {
    return RawSymbol{read_u32_le(p), p[4], read_u16_le(p + 6), read_u64_le(p + 8), read_u64_le(p + 16)};
}

RawRela read_raw_rela(const uint8_t* p) {
    // The high half is the symbol index, the low half the type: 0x0000000500000007 is type 7
    // against symbol 5.
    const uint64_t info = read_u64_le(p + 8);
    return RawRela{read_u64_le(p), static_cast<uint32_t>(info), static_cast<uint32_t>(info >> 32),
                   read_i64_le(p + 16)};
}

StringStatus read_table_string(std::span<const uint8_t> elf, const TableSpan& strtab,
                               uint64_t offset, std::string& out) {
    if (offset >= strtab.size) return StringStatus::OutOfBounds;
    const char* start = reinterpret_cast<const char*>(elf.data() + strtab.offset + offset);
    // The search ends with the table, so a string without a NUL is never read beyond it; `out`
    // changes only on Ok.
    const void* nul = std::memchr(start, 0, strtab.size - offset);
    if (!nul) return StringStatus::Unterminated;
    out.assign(start, static_cast<const char*>(nul));
    return StringStatus::Ok;
}

} // namespace ks
