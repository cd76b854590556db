// Builds console-style ELF files (executables and system modules) and wraps
// them as SELF: load segments, PT_DYNAMIC with the console's tags, and the
// PT_SCE_DYNLIBDATA block with string, symbol and relocation tables.
#pragma once

#include "tools/ks_prepare/elf_format.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace ks::testing {

// A library or module of the tables, by clear name and 16-bit id.
struct TableRef {
    std::string name;
    uint16_t id = 0;
    uint16_t version = 1;
};

// "NID#library code#module code" of a clear symbol name.
std::string symbol_name(const std::string& clear, uint16_t library_id, uint16_t module_id);

class ElfBuilder {
public:
    ElfBuilder();

    void set_type(uint16_t type) { type_ = type; }
    void set_entry(uint64_t entry) { entry_ = entry; }

    // A segment with its own file bytes; memsz 0 means bytes.size().
    size_t add_segment(uint32_t type, uint32_t flags, uint64_t vaddr, std::vector<uint8_t> bytes,
                       uint64_t memsz = 0);
    // A program header over part of an earlier segment's bytes (PT_TLS, the
    // process parameters): vaddr and file offset follow that segment.
    size_t add_view(uint32_t type, size_t segment, uint64_t offset, uint64_t filesz, uint64_t memsz,
                    uint64_t align = 16);
    // Bytes of an added segment, to patch code or data after the fact.
    std::vector<uint8_t>& segment_bytes(size_t segment) { return segments_.at(segment).bytes; }

    // Table entries: the file's own module and exported libraries, and the
    // modules and libraries it imports from.
    void own_module(const TableRef& m);
    void needed_module(const TableRef& m);
    void export_library(const TableRef& l);
    void import_library(const TableRef& l);

    // Symbols; index 0 is the null symbol. Names are "NID#lib#mod" of the
    // given table entries (looked up by clear name among those declared).
    uint32_t add_import(const std::string& clear, const std::string& library, const std::string& module,
                        uint8_t type = STT_FUNC, uint8_t binding = STB_GLOBAL);
    uint32_t add_export(const std::string& clear, const std::string& library, const std::string& module,
                        uint8_t type, uint64_t value, uint64_t size, uint8_t binding = STB_GLOBAL);
    uint32_t add_symbol(const std::string& raw_name, uint8_t type, uint8_t binding, uint16_t section,
                        uint64_t value, uint64_t size);

    // plt: the procedure-linkage table (read first), else the other table.
    void add_reloc(uint64_t offset, uint32_t type, uint32_t symbol, int64_t addend, bool plt = false);
    void add_tag(uint64_t tag, uint64_t value) { extra_tags_.push_back({tag, value}); }

    std::vector<uint8_t> build() const;

private:
    struct Segment {
        uint32_t type, flags;
        uint64_t vaddr, memsz, align;
        std::vector<uint8_t> bytes;
        long view_of = -1;  // index of the segment this one looks into
        uint64_t view_offset = 0, view_filesz = 0;
    };
    struct Sym {
        std::string name;
        uint8_t info;
        uint16_t section;
        uint64_t value, size;
    };
    struct Rela {
        uint64_t offset;
        uint32_t type, symbol;
        int64_t addend;
    };
    uint16_t library_id(const std::string& name) const;
    uint16_t module_id(const std::string& name) const;

    uint16_t type_ = 0xFE10;
    uint64_t entry_ = 0;
    std::vector<Segment> segments_;
    std::vector<std::pair<uint64_t, TableRef>> table_entries_;  // (tag, entry)
    std::vector<Sym> symbols_;
    std::vector<Rela> plt_relocs_, relocs_;
    std::vector<std::pair<uint64_t, uint64_t>> extra_tags_;
};

struct SelfOptions {
    std::set<uint32_t> omit;       // program headers the SELF does not carry
    std::set<uint32_t> encrypted;  // carried, but flagged as encrypted
};

// Wraps an ELF as a SELF with one plain entry per segment that has file bytes.
std::vector<uint8_t> wrap_as_self(const std::vector<uint8_t>& elf, const SelfOptions& options = {});

} // namespace ks::testing
