/*
 * Builds one flat image out of the executable and its system modules and hands it to the boot
 * image writer. The executable keeps its place at offset 0; each module is copied to the next
 * aligned base, and its relocations are either settled in the image bytes or queued as records for
 * load time. Imports are collected by identity (symbol, library and module with versions) while
 * modules are placed, and matched to exports only after the last one, since a module may import
 * from a later one. The finished image is checked before gamecore.so is written. The steps share
 * the state of one Linker, so their order matters.
 */
#include "tools/ks_prepare/module_linker.h"

#include "common/segment_rules.h"
#include "common/tls_rules.h"

#include "tools/ks_prepare/boot_image_writer.h"
#include "tools/ks_prepare/byte_order.h"
#include "tools/ks_prepare/fail.h"
#include "tools/ks_prepare/fs_load_patcher.h"
#include "tools/ks_prepare/image_check.h"
#include "tools/ks_prepare/parsed_module.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

namespace ks {
namespace {

// Threads for the fs-operand census of a large executable; it runs beside the
// gamecore.so write, which it should not outlast, so it takes every core.
unsigned census_threads() { return std::clamp(std::thread::hardware_concurrency(), 2u, 8u); }


// Rounds up by division, so `a` may be any non-zero value, not just a power of two. With a =
// 0x10000, 0x12345 becomes 0x20000, while 0x20000 stays as it is.
uint64_t align_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// Where an export ended up: its address is an offset in the linked image, with the module's base
// already added, and its type is kBindData or kBindFunction.
struct ExportValue {
    uint64_t address;
    uint64_t type;
    std::string filename;
};

// Holds the state of a single link. It starts from the BaseResult and appends to it, so run() is
// meant to be called once per object.
class Linker {
public:
    // The base result is taken over, but `main` is kept by reference and must outlive the Linker.
    Linker(const std::filesystem::path& game_dir, BaseResult base, const ParsedModule& main)
        : game_dir_(game_dir), out_(std::move(base)), main_(main) {}

    LinkResult run(const std::filesystem::path& out_dir, const std::vector<std::string>& module_files,
                   const std::function<void()>& before_commit);

private:
    void index_executable();
    void place_module(const std::string& file, uint64_t base);
    void relocate_module(const ParsedModule& m, const std::string& file, uint64_t base,
                         const std::vector<Elf64_Phdr>& loads, ModuleTableEntry& entry);
    void register_exports(const ParsedModule& m, const std::string& file, uint64_t base,
                          const std::vector<Elf64_Phdr>& loads, ModuleTableEntry& entry);
    uint64_t imported(const Symbol& symbol, const std::string& file);
    void bind_imports();
    ExecutableTls executable_tls(uint64_t base_size) const;
    uint64_t procparam() const;

    std::filesystem::path game_dir_;
    BaseResult out_;
    const ParsedModule& main_;
    // Runs parallel to out_.names: entry i is the identity of name i, or empty when the name does
    // not resolve to one. Whoever appends a name must append here too, because bind_imports()
    // indexes both with the same i.
    std::vector<std::optional<SymbolIdentity>> index_to_identity_;
    std::map<SymbolIdentity, uint64_t> identity_to_index_;
    std::map<NameVersion, std::string> main_libraries_, main_modules_;
    std::map<SymbolIdentity, ExportValue> exports_;
    // Keyed by nid and library name alone, without versions or module, so one key can hold several
    // exports. Only the fallback in bind_imports() looks here.
    std::map<std::pair<std::string, std::string>, std::vector<ExportValue>> by_nid_;
    std::vector<ModuleTableEntry> table_;
    std::vector<ImageInitArrays> init_arrays_;  // as the link manifest gives them
    std::vector<BindingEntry> bindings_;
    std::vector<std::string> unresolved_;
    std::vector<PlacedCode> code_;  // censused for fs operands once the image is final
    uint64_t fs_patched_ = 0;
    uint64_t fs_remaining_ = 0;
    // Starts at 2 because ELF thread-local storage reserves module id 1 for the executable; 0 in a
    // table entry means the module has no TLS segment.
    uint64_t next_tls_module_ = 2;
};

// The range must lie within a single segment: one that starts in a segment and ends in its
// neighbour is refused, even if the two touch.
bool inside_one(const std::vector<Elf64_Phdr>& loads, uint64_t offset, uint64_t length) {
    return std::any_of(loads.begin(), loads.end(), [&](const Elf64_Phdr& ph) {
        return range_inside(offset, length, ph.vaddr, ph.memsz);
    });
}

// Turns a code-to-library (or module) table around, so that imported() can find the executable's
// code for a name and version that another module knows under a different code.
void index_table(const std::map<std::string, NameVersion>& codes, std::map<NameVersion, std::string>& out) {
    // Codes come in byte order, so the one that sorts last wins.
    for (const auto& [code, pair] : codes) out[pair] = code;
}

// Must run before the first module is placed: imported() relies on the executable's names being
// indexed to reuse them. If two names share an identity, the later index is the one reused, though
// both are still bound.
void Linker::index_executable() {
    index_to_identity_.reserve(out_.names.size() + 256);
    for (uint64_t i = 0; i < out_.names.size(); ++i) {
        auto identity = main_.get_identity(out_.names[i]);
        if (identity) identity_to_index_[*identity] = i;
        index_to_identity_.push_back(std::move(identity));
    }
    index_table(main_.libraries, main_libraries_);
    index_table(main_.modules, main_modules_);
    fs_patched_ = patch_fs_loads(out_.image, main_.ph, 0);
    code_.push_back({main_.ph, 0});
}

// Returns the index of the import in out_.names, adding it at first use, so that modules and
// executable share one entry per identity. A new name is spelled with the executable's codes when
// it knows both library and module, for example "nid#B#C"; otherwise it becomes "nid#" and the
// plain library name. Binding does not depend on that spelling, since the identity is stored
// beside it.
uint64_t Linker::imported(const Symbol& symbol, const std::string& file) {
    if (!symbol.identity) fail(file + ": import without library or module: " + symbol.name);
    const SymbolIdentity& id = *symbol.identity;
    if (auto it = identity_to_index_.find(id); it != identity_to_index_.end()) return it->second;
    auto lib = main_libraries_.find(id.lib);
    auto mod = main_modules_.find(id.mod);
    std::string name = id.nid + "#";
    name += (lib != main_libraries_.end() && mod != main_modules_.end())
                ? lib->second + "#" + mod->second
                : id.lib.first;
    const uint64_t index = out_.names.size();
    out_.names.push_back(std::move(name));
    index_to_identity_.push_back(id);
    identity_to_index_[id] = index;
    return index;
}

// Settles each relocation in one of two ways. Values that do not depend on the load address (TLS
// module ids, absolute symbols, absent weak symbols) are written into the image now; the others
// become records in out_.relocs. Needs the module's bytes in place and entry.tls_module already
// set.
void Linker::relocate_module(const ParsedModule& m, const std::string& file, uint64_t base,
                             const std::vector<Elf64_Phdr>& loads, ModuleTableEntry& entry) {
    for (const auto& r : m.relocs) {
        // Checked against the module's own addresses, before the base is added. It also keeps the
        // direct 8-byte writes below inside the image, which place_module() has already grown to
        // hold these segments.
        if (!inside_one(loads, r.target, 8)) fail(file + ": relocation outside image");
        const uint64_t t = base + r.target;
        if (r.type == R_X86_64_RELATIVE) {
            out_.relocs.push_back({t, kRelocImageRelative, static_cast<int64_t>(base + r.addend), 0});
            continue;
        }
        const bool symbolic = r.type == R_X86_64_64 || r.type == R_X86_64_GLOB_DAT || r.type == R_X86_64_JUMP_SLOT;
        if (!symbolic && r.type != R_X86_64_DTPMOD64)
            fail(file + ": unsupported relocation type " + std::to_string(r.type));
        if (r.symbol >= m.symbols.size()) fail(file + ": relocation symbol index out of range");
        const Symbol& sym = m.symbols[r.symbol];
        if (r.type == R_X86_64_DTPMOD64) {
            // A nameless section symbol stands for the module itself, whose id is known here. Any
            // other form would ask for another module's id, and a module without PT_TLS has no id
            // to give.
            if (!sym.name.empty() || sym.type != STT_SECTION || r.addend != 0 || entry.tls_module == 0)
                fail(file + ": unsupported external TLS relocation");
            write_u64_le(out_.image.data() + t, entry.tls_module);
            ++entry.tls_relocations;
            continue;
        }
        // The module defines the symbol itself, so no import is needed. An absolute value takes no
        // base; any other is moved with the module: value 0x500 with addend 8 at base 0x200000
        // gives 0x200508.
        if (sym.section != SHN_UNDEF) {
            const uint64_t value = sym.value + static_cast<uint64_t>(r.addend);
            if (sym.section == SHN_ABS)
                write_u64_le(out_.image.data() + t, value);
            else
                out_.relocs.push_back({t, kRelocImageRelative, static_cast<int64_t>(base + value), 0});
            continue;
        }
        // Only a weak symbol without an identity is settled as 0 here. A weak one with an identity
        // goes on as a normal import, and a strong one without is refused in imported().
        if (sym.binding == STB_WEAK && !sym.identity) {
            write_u64_le(out_.image.data() + t, 0);
            continue;
        }
        const bool data = sym.type == STT_OBJECT;
        const uint64_t addend = static_cast<uint64_t>(r.addend);
        // Data imports may point up to 4095 bytes into the object, function imports must have no
        // addend. A negative addend is refused too, as the unsigned conversion turns -1 into 2^64
        // - 1.
        if (data ? addend > 4095 : addend != 0) fail(file + ": unsupported import addend");
        const uint64_t index = imported(sym, file);
        // For imports the third field is an index into out_.names, not an address as in the
        // image-relative records above; the addend travels separately.
        out_.relocs.push_back({t, data ? kRelocDataImport : kRelocFunctionImport,
                               static_cast<int64_t>(index), r.addend});
    }
}

void Linker::register_exports(const ParsedModule& m, const std::string& file, uint64_t base,
                              const std::vector<Elf64_Phdr>& loads, ModuleTableEntry& entry) {
    for (const auto& sym : m.symbols) {
        if (sym.section == SHN_UNDEF || !sym.identity) continue;
        if (sym.binding != STB_GLOBAL && sym.binding != STB_WEAK) continue;
        if (sym.type != STT_OBJECT && sym.type != STT_FUNC) continue;
        // A symbol of size 0 is tested as one byte, so that its address still has to lie inside a
        // segment.
        if (!inside_one(loads, sym.value, std::max<uint64_t>(sym.size, 1)))
            fail(file + ": export outside load segments");
        ExportValue value{base + sym.value, sym.type == STT_OBJECT ? kBindData : kBindFunction, file};
        // The map spans all modules, so the same identity exported twice, by one module or by two,
        // stops the link instead of letting module order decide.
        if (!exports_.emplace(*sym.identity, value).second) fail(file + ": ambiguous export");
        by_nid_[{sym.identity->nid, sym.identity->lib.first}].push_back(value);
        ++entry.exports;
    }
}

// Copies one module to `base` and then works on that copy. The TLS id has to be assigned before
// relocation, which writes it into the image, and the table entry is stored last because
// relocation and export registration still count in it.
void Linker::place_module(const std::string& file, uint64_t base) {
    const ParsedModule m = parse_module(game_dir_ / "sce_module" / file);
    std::vector<Elf64_Phdr> loads;
    std::copy_if(m.ph.begin(), m.ph.end(), std::back_inserter(loads), is_load_segment);
    uint64_t size = 0;
    for (const auto& ph : loads) {
        // Compared by subtraction, because vaddr + memsz could wrap around for a corrupt header;
        // once this holds, the sum below cannot exceed kImageLimit.
        if (ph.vaddr > kImageLimit || ph.memsz > kImageLimit - ph.vaddr)
            fail("linked image exceeds probe limit");
        size = std::max(size, ph.vaddr + ph.memsz);
    }
    if (size > kImageLimit - base) fail("linked image exceeds probe limit");
    // New bytes are zero, so the part of a segment beyond its file size and the gaps between
    // segments need no filling. Growing may move the buffer, so pointers into the image must not
    // be kept across modules.
    if (out_.image.size() < base + size) out_.image.resize(base + size, 0);

    for (const auto& ph : loads) {
        // With filesz no larger than memsz, the copy below stays within the size computed for the
        // module and so within the resized image.
        if (ph.memsz < ph.filesz) fail(file + ": invalid segment size");
        if (!segment_layout_valid(base + ph.vaddr, ph.flags))
            fail(file + ": segment not on a page of its own or with unknown flags");
        if (!range_fits(ph.offset, ph.filesz, m.elf.size())) fail(file + ": segment copy out of bounds");
        if (ph.filesz) std::memcpy(out_.image.data() + base + ph.vaddr, m.elf.data() + ph.offset, ph.filesz);
        out_.segments.push_back({base + ph.vaddr, ph.memsz, ph.flags});
    }

    ModuleTableEntry entry;
    entry.file = file;
    entry.base = base;
    entry.size = size;
    entry.sha256 = m.sha256;
    if (const Elf64_Phdr* tls = find_program_header(m.ph, PT_TLS)) {
        if (!tls_sizes_valid(tls->filesz, tls->memsz) || loads.empty() ||
            !inside_one(loads, tls->vaddr, tls->memsz))
            fail(file + ": unsupported TLS layout");
        entry.tls_module = next_tls_module_++;
        entry.tls_address = base + tls->vaddr;
        entry.tls_memsz = tls->memsz;
        entry.tls_filesz = tls->filesz;
    }
    relocate_module(m, file, base, loads, entry);
    register_exports(m, file, base, loads, entry);
    fs_patched_ += patch_fs_loads(out_.image, m.ph, base);
    code_.push_back({m.ph, base});
    // A module without DT_INIT has no initialiser: 0, which the loader skips.
    // Where it lies is judged with the whole image (image_check); one past
    // the module's end would not even give a valid image offset.
    if (auto it = m.tags.find(DT_INIT); it != m.tags.end()) {
        if (it->second >= size) refuse_image(file, ImageRule::ModuleInitOutsideModule);
        entry.init = base + it->second;
    }
    table_.push_back(std::move(entry));
    // Pushed together with the table entry, so both vectors share one index. The addresses stay
    // relative to the module, unlike entry.init.
    init_arrays_.push_back({tag_value(m.tags, DT_PREINIT_ARRAY), tag_value(m.tags, DT_PREINIT_ARRAYSZ),
                            tag_value(m.tags, DT_INIT_ARRAY), tag_value(m.tags, DT_INIT_ARRAYSZ)});
}

// Goes over every name, those of the executable and those added by modules, and gives each either
// a binding or a place in unresolved_. An unresolved import does not stop the link; run() returns
// their number. Only the placed modules' exports are candidates.
void Linker::bind_imports() {
    for (uint64_t i = 0; i < out_.names.size(); ++i) {
        const auto& identity = index_to_identity_[i];
        if (!identity) { unresolved_.push_back(out_.names[i]); continue; }
        if (auto it = exports_.find(*identity); it != exports_.end()) {
            bindings_.push_back({i, it->second.address, it->second.type});
            continue;
        }
        // An import from this library that has no exact match may use the same nid from a library
        // named "libc", but only if exactly one export fits; with two candidates it stays
        // unresolved.
        if (identity->lib.first == "libSceLibcInternal") {
            auto it = by_nid_.find({identity->nid, "libc"});
            if (it != by_nid_.end() && it->second.size() == 1) {
                bindings_.push_back({i, it->second[0].address, it->second[0].type});
                continue;
            }
        }
        unresolved_.push_back(out_.names[i]);
    }
}

// Returns zeros when the executable has no TLS segment. The initial data must lie within
// base_size, the executable's own part, so that it cannot reach into the modules placed behind it.
ExecutableTls Linker::executable_tls(uint64_t base_size) const {
    const Elf64_Phdr* tls = find_program_header(main_.ph, PT_TLS);
    if (!tls) return {};
    if (!tls_sizes_valid(tls->filesz, tls->memsz) || !tls_alignment_valid(tls->align) ||
        !range_fits(tls->vaddr, tls->filesz, base_size))
        fail("unsupported eboot TLS layout");
    return {tls->vaddr, tls->filesz, tls->memsz, tls->align};
}

uint64_t Linker::procparam() const {
    const Elf64_Phdr* ph = find_program_header(main_.ph, PT_SCE_PROCPARAM);
    if (!ph) fail("missing PT_SCE_PROCPARAM");
    // Start-up reads the whole record; the runtime refuses an image whose
    // record no readable load segment of the executable holds.
    const bool placed = std::any_of(main_.ph.begin(), main_.ph.end(), [&](const Elf64_Phdr& load) {
        return is_load_segment(load) && procparam_placed(load.vaddr, load.memsz, load.flags, ph->vaddr);
    });
    if (!placed) fail("process parameters (PT_SCE_PROCPARAM) outside the executable's readable load segments");
    return ph->vaddr;
}

LinkResult Linker::run(const std::filesystem::path& out_dir, const std::vector<std::string>& module_files,
                       const std::function<void()>& before_commit) {
    // Saved now because out_.size is replaced by the size of the whole image further down, while
    // the TLS check needs the executable's alone.
    const uint64_t base_size = out_.size;
    index_executable();
    // An executable image of 0x123456 bytes puts the first module at 0x130000; if that module
    // takes 0x8000 bytes, the next goes to 0x140000.
    uint64_t base = align_up(out_.image.size(), kModuleAlign);
    for (const auto& file : module_files) {
        place_module(file, base);
        base = align_up(base + table_.back().size, kModuleAlign);
    }
    bind_imports();
    const ExecutableTls tls = executable_tls(base_size);
    const uint64_t param = procparam();
    // The totals can be taken only now, after the last module has added its bytes, names and
    // relocations.
    out_.size = out_.image.size();
    out_.num_imports = out_.names.size();
    out_.num_relocs = out_.relocs.size();
    // Nothing is written for an image the runtime would refuse.
    const LinkedImage linked{out_, param, tls, table_, bindings_, before_commit};
    check_linked_image(linked, init_arrays_);

    // Each module's code is final once it is placed, and neither the census
    // nor the writer changes the image: they run side by side.
    std::future<uint64_t> census = std::async(std::launch::async, [this] {
        return count_fs_operands(out_.image, code_, census_threads());
    });
    write_boot_image_v5(out_dir / "gamecore.so", linked);
    // Waits for the census and rethrows what it threw. If the write throws first, the future's
    // destructor still waits, as std::async promises, so the task never outlives this object.
    fs_remaining_ = census.get();
    return {table_, bindings_.size(), unresolved_.size(), fs_patched_, fs_remaining_};
}

} // namespace

// Reads eboot.bin itself and passes an empty callback, so nothing runs before the commit.
LinkResult link_probe(const std::filesystem::path& game_dir, const std::filesystem::path& out_dir,
                      BaseResult base, const std::vector<std::string>& module_files) {
    const ParsedModule main = parse_module(game_dir / "eboot.bin");
    return link_probe(game_dir, out_dir, std::move(base), module_files, main, {});
}

LinkResult link_probe(const std::filesystem::path& game_dir, const std::filesystem::path& out_dir,
                      BaseResult base, const std::vector<std::string>& module_files, const ParsedModule& main,
                      const std::function<void()>& before_commit) {
    return Linker(game_dir, std::move(base), main).run(out_dir, module_files, before_commit);
}

} // namespace ks
