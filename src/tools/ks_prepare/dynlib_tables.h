// Dynamic tags and the bounded tables of the PT_SCE_DYNLIBDATA block: the
// walks that the module reader, the base image builder, the libc probe and
// the manifest writer share.
#pragma once

#include "tools/ks_prepare/elf_format.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ks {

using DynamicTags = std::vector<std::pair<uint64_t, uint64_t>>;

const Elf64_Phdr* find_program_header(const std::vector<Elf64_Phdr>& phs, uint32_t type);

// Entries of a PT_DYNAMIC segment in file order, up to DT_NULL. Entries are
// read while a whole one fits in the segment's file size and in the image.
DynamicTags read_dynamic_entries(std::span<const uint8_t> elf, const Elf64_Phdr& dynamic);

// Later entries of a tag replace earlier ones; an absent tag reads as 0.
std::map<uint64_t, uint64_t> tag_map(const DynamicTags& entries);
uint64_t tag_value(const std::map<uint64_t, uint64_t>& tags, uint64_t tag);

// A table inside the dynlib block: [offset, offset + size) of the flat image.
struct TableSpan {
    uint64_t offset = 0;
    uint64_t size = 0;
};

// The table at (offset tag, size tag) relative to the dynlib block. Returns
// nothing when it does not lie inside the block or the block not inside the image.
std::optional<TableSpan> locate_table(std::span<const uint8_t> elf, const Elf64_Phdr& dynlib,
                                      const std::map<uint64_t, uint64_t>& tags, uint64_t offset_tag,
                                      uint64_t size_tag);

// Raw 24-byte records.
struct RawSymbol {
    uint32_t name;
    uint8_t info;
    uint16_t section;
    uint64_t value, size;
};
struct RawRela {
    uint64_t offset;
    uint32_t type;
    uint32_t symbol;
    int64_t addend;
};
RawSymbol read_raw_symbol(const uint8_t* p);
RawRela read_raw_rela(const uint8_t* p);

// The NUL-terminated string at `offset` of the string table, or nothing when
// the offset is outside the table or the string runs past its end.
enum class StringStatus { Ok, OutOfBounds, Unterminated };
StringStatus read_table_string(std::span<const uint8_t> elf, const TableSpan& strtab,
                               uint64_t offset, std::string& out);

} // namespace ks
