/*
 * Turns the game's converted executable into the base image: checked segments laid out at their
 * addresses, a relocation list, the import names and a boot.bin in the output folder. start_base
 * checks the segments first, then reads the symbols and sorts the relocations into image-relative
 * ones, imports and words whose value is already known. Only after this does it make the output
 * folder, start the boot.bin writer on another thread and lay out the image in memory.
 * prepare_base does the same and waits for the writer. A probe of the game's libc.prx supplies the
 * image's flag.
 */
#include "tools/ks_prepare/base_image_builder.h"

#include "common/segment_rules.h"
#include "tools/ks_prepare/image_check.h"

#include "tools/ks_prepare/boot_image_writer.h"
#include "tools/ks_prepare/byte_order.h"
#include "tools/ks_prepare/dynlib_tables.h"
#include "tools/ks_prepare/fail.h"
#include "tools/ks_prepare/file_io.h"
#include "common/nid.h"
#include "tools/ks_prepare/self_reader.h"
#include "platform/file_make_folders.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <map>
#include <stdexcept>

namespace ks {
namespace {


struct ExecutableSymbol {
    std::string name;
    uint8_t type;
    uint16_t section;
    uint64_t value;
};

std::vector<ExecutableSymbol> read_symbols(std::span<const uint8_t> elf, const Elf64_Phdr& dynlib,
                                           const std::map<uint64_t, uint64_t>& tags) {
    if (tag_value(tags, DT_SCE_SYMTABSZ) % kSymbolSize != 0) fail("bad symbol table size");
    const auto strtab = locate_table(elf, dynlib, tags, DT_SCE_STRTAB, DT_SCE_STRSZ);
    if (!strtab) fail("string table out of bounds");
    const auto symtab = locate_table(elf, dynlib, tags, DT_SCE_SYMTAB, DT_SCE_SYMTABSZ);
    if (!symtab) fail("symbol table out of bounds");
    std::vector<ExecutableSymbol> symbols;
    symbols.reserve(symtab->size / kSymbolSize);
    for (uint64_t at = 0; at < symtab->size; at += kSymbolSize) {
        const RawSymbol raw = read_raw_symbol(elf.data() + symtab->offset + at);
        ExecutableSymbol s{{}, static_cast<uint8_t>(raw.info & 0xF), raw.section, raw.value};
        switch (read_table_string(elf, *strtab, raw.name, s.name)) {
        case StringStatus::Ok: break;
        case StringStatus::OutOfBounds: fail("string offset out of bounds");
        case StringStatus::Unterminated: fail("unterminated string");
        }
        symbols.push_back(std::move(s));
    }
    return symbols;
}

bool inside_one_load(const std::vector<Elf64_Phdr>& loads, uint64_t target, uint64_t length) {
    return std::any_of(loads.begin(), loads.end(), [&](const Elf64_Phdr& ph) {
        // Measured against the memory size, so a segment's zero-filled tail counts. A range
        // running over from one segment into the next does not pass, even when the two touch.
        return range_inside(target, length, ph.vaddr, ph.memsz);
    });
}

// The load segments' file bytes at their addresses over zeros. Segments in
// rising order are appended with the zeros between them, in one pass; others
// are copied over a zero-filled image. `module_room` bytes are reserved
// behind for the linked modules.
void lay_out_image(std::vector<uint8_t>& image, std::span<const uint8_t> elf,
                   const std::vector<Elf64_Phdr>& loads, bool in_order, uint64_t image_size,
                   uint64_t module_room) {
    image.reserve(image_size + module_room);
    prefer_huge_pages(image);
    const auto file_bytes = [&](const Elf64_Phdr& ph) { return elf.begin() + static_cast<std::ptrdiff_t>(ph.offset); };
    if (in_order) {
        for (const auto& ph : loads) {
            // Adds the zeros up to this segment, the tail of the one before included: after 0x1500
            // file bytes at 0, a segment at 0x4000 brings 0x2B00 zeros. Segments out of order
            // would make this cut off bytes already placed, hence the `in_order` condition.
            image.resize(ph.vaddr, 0);
            image.insert(image.end(), file_bytes(ph), file_bytes(ph) + static_cast<std::ptrdiff_t>(ph.filesz));
        }
        image.resize(image_size, 0);
    } else {
        image.assign(image_size, 0);
        for (const auto& ph : loads)
            std::copy_n(file_bytes(ph), ph.filesz, image.begin() + static_cast<std::ptrdiff_t>(ph.vaddr));
    }
}

} // namespace

// True when there is no libc.prx or when its _init_env is a function of one byte, 0xC3, the x86
// near return. Missing tables or an unreadable name do not raise an error here; they lead towards
// false.
bool inspect_libc_init_env_is_ret(const std::filesystem::path& game_dir) {
    const auto path = game_dir / "sce_module" / "libc.prx";
    // No libc.prx: nothing to probe. One that is there but cannot be read
    // (no file, a pipe, a device) is named by the read's error.
    std::string why;
    const int fd = open_input(path, &why);
    if (fd < 0 && why.empty()) return true;
    const ConvertedElf libc = convert_module(fd >= 0 ? read_input(fd, path) : read_file_bytes(path), "libc.prx");
    const std::span<const uint8_t> elf = libc.elf;
    const std::vector<Elf64_Phdr>& phs = libc.ph;

    const Elf64_Phdr* dynamic = find_program_header(phs, PT_DYNAMIC);
    const Elf64_Phdr* dynlib = find_program_header(phs, PT_SCE_DYNLIBDATA);
    if (!dynamic || !dynlib) return false;
    const auto tags = tag_map(read_dynamic_entries(elf, *dynamic));
    const auto strtab = locate_table(elf, *dynlib, tags, DT_SCE_STRTAB, DT_SCE_STRSZ);
    const auto symtab = locate_table(elf, *dynlib, tags, DT_SCE_SYMTAB, DT_SCE_SYMTABSZ);
    // Tables that do not fit are reported by the module reader when libc is linked.
    if (!strtab || !symtab || symtab->size < kSymbolSize) return false;

    const std::string wanted = compute_nid("_init_env");
    for (uint64_t at = 0; at + kSymbolSize <= symtab->size; at += kSymbolSize) {
        const RawSymbol raw = read_raw_symbol(elf.data() + symtab->offset + at);
        std::string name;
        if (read_table_string(elf, *strtab, raw.name, name) != StringStatus::Ok) continue;
        // Only the part before the first '#' is the hashed name, so "abc#B#C" is compared as
        // "abc"; a name without '#' is compared whole.
        if (name.substr(0, name.find('#')) != wanted) continue;
        if (raw.section == SHN_UNDEF || (raw.info & 0xF) != STT_FUNC) continue;
        for (const auto& ph : phs) {
            if (ph.type != PT_LOAD || !(ph.flags & PF_X)) continue;
            // The file size is used, not the memory size, because the byte is read from the file.
            // With a segment at address 0x4000 and file offset 0x8000, a function at 0x4120 is
            // found at 0x8120.
            if (!range_inside(raw.value, 1, ph.vaddr, ph.filesz)) continue;
            const uint64_t position = raw.value - ph.vaddr + ph.offset;
            if (raw.size == 1 && range_fits(position, 1, elf.size()) && elf[position] == 0xC3)
                return true;
            break;
        }
    }
    return false;
}

BaseResult prepare_base(const std::filesystem::path& game_dir, const std::filesystem::path& out_dir) {
    // The converted executable is a temporary that lives until this call returns; the overload
    // waits for the boot.bin writer, so the bytes outlast their use.
    return prepare_base(game_dir, out_dir, convert_self_or_elf(read_file_bytes(game_dir / "eboot.bin")));
}

BaseResult prepare_base(const std::filesystem::path& game_dir, const std::filesystem::path& out_dir,
                        const ConvertedElf& eboot, const std::function<void()>& check_source,
                        uint64_t module_room) {
    BaseInProgress started = start_base(game_dir, out_dir, eboot, check_source, module_room);
    // Waits for the writer and rethrows its error, if it had one.
    started.boot_written.get();
    return std::move(started.base);
}

// Returns while boot.bin may still be being written from the executable's bytes, so the caller
// keeps `eboot` alive until `boot_written` is ready.
BaseInProgress start_base(const std::filesystem::path& game_dir, const std::filesystem::path& out_dir,
                          const ConvertedElf& eboot, const std::function<void()>& check_source,
                          uint64_t module_room) {
    const std::span<const uint8_t> elf = eboot.elf;
    const Elf64_Ehdr& header = eboot.header;
    const std::vector<Elf64_Phdr>& phs = eboot.ph;

    std::vector<Elf64_Phdr> loads;
    std::copy_if(phs.begin(), phs.end(), std::back_inserter(loads), is_load_segment);
    uint64_t image_size = 0;
    for (const auto& ph : loads) {
        // Written as a subtraction because vaddr + memsz could wrap around. The first test keeps
        // kImageLimit - vaddr from wrapping in turn, and with both passed the sum below is at most
        // kImageLimit.
        if (ph.vaddr > kImageLimit || ph.memsz > kImageLimit - ph.vaddr) fail("invalid memory image");
        image_size = std::max(image_size, ph.vaddr + ph.memsz);
    }
    if (loads.empty() || !inside_one_load(loads, header.entry, 1)) fail("invalid memory image");

    BaseResult result;
    result.size = image_size;
    result.entry = header.entry;
    bool in_order = true;
    for (size_t i = 0; i < loads.size(); ++i) {
        const Elf64_Phdr& ph = loads[i];
        if (ph.memsz < ph.filesz) fail("segment file size exceeds memory size");
        if (!segment_layout_valid(ph.vaddr, ph.flags)) fail("segment not on a page of its own or with unknown flags");
        // The target range in the image, then the source range in the file; lay_out_image copies
        // without checks of its own and relies on both.
        if (!range_fits(ph.vaddr, ph.filesz, image_size) || !range_fits(ph.offset, ph.filesz, elf.size()))
            fail("segment copy out of bounds");
        // In order means starting at or after the end of the previous segment's memory: after
        // 0x3000 bytes at 0, one at 0x3000 or 0x4000 keeps the order and one at 0x2000 breaks it.
        in_order = in_order && (i == 0 || ph.vaddr >= loads[i - 1].vaddr + loads[i - 1].memsz);
        result.segments.push_back({ph.vaddr, ph.memsz, ph.flags});
    }
    check_base_image(result);
    const Elf64_Phdr* dynamic = find_program_header(phs, PT_DYNAMIC);
    if (!dynamic) fail("missing PT_DYNAMIC");
    const auto tags = tag_map(read_dynamic_entries(elf, *dynamic));
    const Elf64_Phdr* dynlib = find_program_header(phs, PT_SCE_DYNLIBDATA);
    if (!dynlib) fail("missing PT_SCE_DYNLIBDATA");
    const auto symbols = read_symbols(elf, *dynlib, tags);

    ImageLayout layout{elf, loads, {}, check_source};
    std::map<uint32_t, uint64_t> imports;  // symbol index -> import index
    std::vector<uint32_t> import_indices;
    static constexpr std::pair<uint64_t, uint64_t> kRelaTables[] = {
        {DT_SCE_JMPREL, DT_SCE_PLTRELSZ}, {DT_SCE_RELA, DT_SCE_RELASZ}};
    for (const auto& [offset_tag, size_tag] : kRelaTables) {
        if (tag_value(tags, size_tag) % kRelaSize != 0) fail("bad relocation table size");
        const auto table = locate_table(elf, *dynlib, tags, offset_tag, size_tag);
        if (!table) fail("relocation table out of bounds");
        for (uint64_t at = 0; at < table->size; at += kRelaSize) {
            const RawRela r = read_raw_rela(elf.data() + table->offset + at);
            if (!inside_one_load(loads, r.offset, 8)) fail("relocation outside mapped segments");
            if (r.type == R_X86_64_RELATIVE) {
                result.relocs.push_back({r.offset, kRelocImageRelative, r.addend, 0});
                continue;
            }
            if (r.type != R_X86_64_64 && r.type != R_X86_64_GLOB_DAT && r.type != R_X86_64_JUMP_SLOT)
                fail("unsupported relocation " + std::to_string(r.type));
            if (r.symbol >= symbols.size()) fail("relocation symbol index out of range");
            const ExecutableSymbol& sym = symbols[r.symbol];
            // A symbol the executable defines itself needs no import. An absolute one is a
            // finished word, which does not move with the image; any other becomes an
            // image-relative relocation, so value 0x5000 with addend 0x10 is recorded as 0x5010.
            if (sym.section != SHN_UNDEF) {
                const uint64_t value = sym.value + static_cast<uint64_t>(r.addend);
                if (sym.section == SHN_ABS)
                    layout.words.emplace_back(r.offset, value);
                else
                    result.relocs.push_back({r.offset, kRelocImageRelative, static_cast<int64_t>(value), 0});
                continue;
            }
            // Numbers imports by first appearance across both tables, with one number per symbol.
            // References to symbols 9, 4, 9 get 0, 1, 0 and leave `import_indices` as 9, 4, the
            // order in which the names are listed below.
            auto [it, added] = imports.emplace(r.symbol, import_indices.size());
            if (added) import_indices.push_back(r.symbol);
            const bool data = sym.type == STT_OBJECT;
            const uint64_t addend = static_cast<uint64_t>(r.addend);
            // Compared unsigned, so a negative addend becomes a huge value and is refused: -8
            // fails for data as well as for functions.
            if (data ? addend > 4095 : addend != 0) fail("unsupported import addend");
            result.relocs.push_back({r.offset, data ? kRelocDataImport : kRelocFunctionImport,
                                     static_cast<int64_t>(it->second), r.addend});
        }
    }
    for (uint32_t index : import_indices) result.names.push_back(symbols[index].name);
    result.num_imports = result.names.size();
    result.num_relocs = result.relocs.size();
    result.flags = inspect_libc_init_env_is_ret(game_dir) ? 1 : 0;

    // An output folder behind a link to nothing (a disk that is away) is
    // named as such, not made anew somewhere else.
    if (const std::error_code ec = platform::MakeFolders(out_dir)) {
        std::string why = unreachable_reason(out_dir);
        throw std::runtime_error("cannot make the output folder " + out_dir.string() + " (" +
                                 (why.empty() ? ec.message() : why) + ")");
    }
    // boot.bin is written from the executable's bytes while the image is laid
    // out from the same bytes, and goes on while the caller links.
    BaseInProgress started;
    // The layout and the header are copied into the task before `result` is filled and moved away
    // below. If a later step throws, dropping the last future of a std::async task waits for it,
    // so the writer does not outlive this call.
    started.boot_written = std::async(std::launch::async, [layout, path = out_dir / "boot.bin", image_size,
                                                           header = boot_image_v2_header(result)] {
                               write_boot_image_v2(path, header, layout, image_size);
                           }).share();
    lay_out_image(result.image, elf, loads, in_order, image_size, module_room);
    // Only after the segments are laid out, whose file bytes would otherwise overwrite these
    // words.
    for (const auto& [offset, value] : layout.words) write_u64_le(result.image.data() + offset, value);
    if (check_source) check_source();
    started.base = std::move(result);
    return started;
}

} // namespace ks
