/*
 * Reads a 64-bit little-endian host shared object and replays its contents into an ElfBuilder.
 * HostElf parses the section headers and hands out integers, names and symbol lists;
 * convert_host_object walks the program headers, then the symbols, then the relocations. The order
 * matters: views are looked up in the load segments recorded before them, and relocations refer to
 * symbols by index. Input that cannot be converted ends in std::invalid_argument, so no partly
 * filled builder is returned.
 */
#include "host_object.h"

#include "tools/ks_prepare/byte_order.h"

#include <cstring>
#include <stdexcept>

namespace ks::testing {
namespace {

constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint32_t SHT_RELA = 4;
constexpr uint32_t SHT_DYNSYM = 11;
constexpr uint8_t STT_TLS = 6;

struct Section {
    std::string name;
    uint32_t type, link;
    uint64_t offset, size;
};

struct HostSymbol {
    std::string name;
    uint8_t info;
    uint16_t section;
    uint64_t value, size;
};

// Keeps a reference to the file's bytes, not a copy, so the vector must outlive this object.
class HostElf {
public:
    explicit HostElf(const std::vector<uint8_t>& bytes) : b_(bytes) {
        if (b_.size() < 64 || b_[0] != 0x7F || b_[1] != 'E') throw std::invalid_argument("not a host ELF");
        const uint64_t shoff = u64(40);
        const uint16_t shnum = u16(60), shstrndx = u16(62);
        for (uint16_t i = 0; i < shnum; ++i) {
            const uint64_t at = shoff + 64ull * i;
            sections_.push_back({"", u32(at + 4), u32(at + 40), u64(at + 24), u64(at + 32)});
            names_.push_back(u32(at));
        }
        // Names need a second pass because the string table is itself a section, and its header
        // may come after those of sections it names.
        for (size_t i = 0; i < sections_.size(); ++i) sections_[i].name = str(sections_[shstrndx], names_[i]);
    }
    uint16_t u16(uint64_t at) const { check(at, 2); return read_u16_le(&b_[at]); }
    uint32_t u32(uint64_t at) const { check(at, 4); return read_u32_le(&b_[at]); }
    uint64_t u64(uint64_t at) const { check(at, 8); return read_u64_le(&b_[at]); }
    // A name ends at its zero byte or, if that is missing, at the end of the file, so an
    // unterminated string cannot run past the buffer.
    std::string str(const Section& table, uint64_t offset) const {
        check(table.offset + offset, 1);
        const char* start = reinterpret_cast<const char*>(&b_[table.offset + offset]);
        return std::string(start, strnlen(start, b_.size() - table.offset - offset));
    }
    // Entries are 24 bytes and the null entry is kept, so with one table of this type a position
    // in the result equals the ELF symbol index. The section's link field selects the string table
    // for the names.
    std::vector<HostSymbol> symbols(uint32_t type) const {
        std::vector<HostSymbol> out;
        for (const auto& s : sections_) {
            if (s.type != type) continue;
            for (uint64_t at = s.offset; at < s.offset + s.size; at += 24)
                out.push_back({str(sections_.at(s.link), u32(at)), b_[at + 4], u16(at + 6), u64(at + 8), u64(at + 16)});
        }
        return out;
    }
    const std::vector<Section>& sections() const { return sections_; }
    const std::vector<uint8_t>& bytes() const { return b_; }

private:
    void check(uint64_t at, uint64_t n) const {
        if (!range_fits(at, n, b_.size())) throw std::invalid_argument("host ELF out of bounds");
    }
    const std::vector<uint8_t>& b_;
    std::vector<Section> sections_;
    std::vector<uint32_t> names_;
};

} // namespace

ElfBuilder convert_host_object(const std::vector<uint8_t>& so, const HostObjectOptions& options) {
    const HostElf host(so);
    ElfBuilder out;
    out.set_type(options.elf_type);
    out.set_entry(host.u64(24));
    out.own_module(options.own_module);
    if (!options.export_library.name.empty()) out.export_library(options.export_library);
    for (const auto& l : options.import_libraries) out.import_library(l);
    for (const auto& m : options.needed_modules) out.needed_module(m);

    // Segments, then the TLS template and the process parameters as views.
    // `lead` is the number of zero bytes put before a segment's host bytes
    // so that it starts on a page.
    struct Load { size_t index; uint64_t vaddr, filesz, lead; };
    std::vector<Load> loads;
    const uint64_t phoff = host.u64(32);
    const uint16_t phnum = host.u16(56);
    // Finds the segment whose file bytes hold the whole range; zero-filled memory past filesz does
    // not count. Subtracting instead of adding avoids overflow: with filesz 0x100, a range at
    // offset 0xF0 of size 0x20 fails because 0xF0 exceeds 0xE0. The returned reference points into
    // `loads`, so call this only once that vector has stopped growing.
    auto find_load = [&](uint64_t vaddr, uint64_t size) -> const Load& {
        for (const auto& l : loads)
            if (vaddr >= l.vaddr && size <= l.filesz && vaddr - l.vaddr <= l.filesz - size) return l;
        throw std::invalid_argument("range outside the file bytes of a load segment");
    };
    // Searches the full symbol table rather than the dynamic one, so the host object must still
    // carry it. Undefined entries are skipped and the first defined match wins. Adding `lead`
    // accounts for the zeros in front of the host bytes.
    auto add_symbol_view = [&](const std::string& name, uint32_t type, uint64_t align) {
        for (const auto& s : host.symbols(SHT_SYMTAB)) {
            if (s.name != name || s.section == 0) continue;
            const Load& l = find_load(s.value, s.size);
            out.add_view(type, l.index, l.lead + s.value - l.vaddr, s.size, s.size, align);
            return;
        }
        throw std::invalid_argument("no symbol " + name);
    };
    std::vector<std::pair<uint64_t, uint64_t>> dynamic_tags;
    uint64_t previous_end = 0;
    for (uint16_t i = 0; i < phnum; ++i) {
        const uint64_t at = phoff + 56ull * i;
        const uint32_t type = host.u32(at), flags = host.u32(at + 4);
        const uint64_t offset = host.u64(at + 8), vaddr = host.u64(at + 16);
        const uint64_t filesz = host.u64(at + 32), memsz = host.u64(at + 40);
        if (type == PT_LOAD && memsz == 0) {
            continue;  // an empty output section's segment: nothing to load
        } else if (type == PT_LOAD) {
            if (!range_fits(offset, filesz, so.size()) || memsz < filesz)
                throw std::invalid_argument("host load segment out of bounds");
            // Example: vaddr 0x5010 gives lead 0x1010, so the segment starts at 0x4000. If the
            // previous segment ended at 0x4800 the two would overlap on that page, hence the
            // exception; a segment listed out of address order is refused the same way.
            const uint64_t lead = vaddr % kConsolePageSize;
            if (vaddr - lead < previous_end)
                throw std::invalid_argument("host load segments share a console page");
            std::vector<uint8_t> bytes(lead, 0);
            bytes.insert(bytes.end(), so.begin() + static_cast<std::ptrdiff_t>(offset),
                         so.begin() + static_cast<std::ptrdiff_t>(offset + filesz));
            // The start moves down by `lead` and both sizes grow by it, so every host byte keeps
            // its address. Symbol values, relocation offsets and tag addresses can therefore be
            // passed on unchanged.
            const size_t index = out.add_segment(PT_LOAD, flags, vaddr - lead, std::move(bytes), lead + memsz);
            loads.push_back({index, vaddr, filesz, lead});
            previous_end = vaddr + memsz;
        } else if (type == PT_DYNAMIC) {
            for (uint64_t d = offset; d + 16 <= offset + filesz && host.u64(d) != DT_NULL; d += 16)
                dynamic_tags.push_back({host.u64(d), host.u64(d + 8)});
        }
    }
    // TLS headers wait for this second pass because find_load needs all load segments recorded,
    // whatever the order of the headers.
    for (uint16_t i = 0; i < phnum; ++i) {
        const uint64_t at = phoff + 56ull * i;
        if (host.u32(at) != PT_TLS) continue;
        const uint64_t vaddr = host.u64(at + 16), filesz = host.u64(at + 32), memsz = host.u64(at + 40);
        const Load& l = find_load(vaddr, filesz);
        out.add_view(PT_TLS, l.index, l.lead + vaddr - l.vaddr, filesz, memsz, host.u64(at + 48));
    }
    if (!options.tls_symbol.empty()) add_symbol_view(options.tls_symbol, PT_TLS, 16);
    if (!options.procparam_symbol.empty()) add_symbol_view(options.procparam_symbol, PT_SCE_PROCPARAM, 8);
    // Only the initialiser tags are carried over from the host's dynamic table.
    for (const auto& [tag, value] : dynamic_tags)
        if (tag == DT_INIT || tag == DT_INIT_ARRAY || tag == DT_INIT_ARRAYSZ || tag == DT_PREINIT_ARRAY ||
            tag == DT_PREINIT_ARRAYSZ)
            out.add_tag(tag, value);

    // Dynamic symbols keep their indices.
    const auto dynsym = host.symbols(SHT_DYNSYM);
    // Entry 0 is the reserved null symbol. Each later entry leads to exactly one add call, in host
    // order, which is what lets relocations use the host's symbol numbers.
    for (size_t i = 1; i < dynsym.size(); ++i) {
        const HostSymbol& s = dynsym[i];
        const uint8_t type = s.info & 0xF, binding = s.info >> 4;
        if (s.section == SHN_UNDEF && !s.name.empty()) {
            auto it = options.imports.find(s.name);
            const ImportSource& from = it != options.imports.end() ? it->second : options.default_import;
            // The symbol type comes from data_imports, not from the host entry, since an undefined
            // symbol usually has no type there.
            out.add_import(s.name, from.library, from.module,
                           options.data_imports.count(s.name) ? STT_OBJECT : STT_FUNC, binding);
        } else if (binding != STB_LOCAL && (type == STT_FUNC || type == STT_OBJECT) &&
                   !options.export_library.name.empty()) {
            out.add_export(s.name, options.export_library.name, options.own_module.name, type, s.value, s.size,
                           binding);
        } else {
            // Takes what is neither imported nor exported, including functions and objects when no
            // export library is named. A thread-local symbol loses its name and becomes a section
            // symbol, but keeps its value.
            out.add_symbol(type == STT_TLS ? "" : s.name, type == STT_TLS ? STT_SECTION : type, binding,
                           s.section, s.value, s.size);
        }
    }
    // Zero means "not made yet", as index 0 is the null symbol. The symbol is added on first need,
    // after all the host's, so it shifts none of their indices.
    uint32_t section_symbol = 0;
    for (const auto& section : host.sections()) {
        if (section.type != SHT_RELA) continue;
        const bool plt = section.name == ".rela.plt";
        for (uint64_t at = section.offset; at < section.offset + section.size; at += 24) {
            // The upper half of the info word is the symbol index and the lower half the type:
            // 0x0000000500000007 is symbol 5, type 7.
            const uint64_t info = host.u64(at + 8);
            uint32_t type = static_cast<uint32_t>(info), symbol = static_cast<uint32_t>(info >> 32);
            // A module-local TLS block is named by an anonymous section symbol.
            if (type == R_X86_64_DTPMOD64 && symbol == 0) {
                if (!section_symbol) section_symbol = out.add_symbol("", STT_SECTION, STB_LOCAL, 1, 0, 0);
                symbol = section_symbol;
            }
            out.add_reloc(host.u64(at), type, symbol, static_cast<int64_t>(host.u64(at + 16)), plt);
        }
    }
    return out;
}

} // namespace ks::testing
