// The preparation refuses what the runtime would: hand-edited demo dumps
// whose entry point, module initialisers, initialiser arrays, TLS templates,
// exports or process parameters the boot image reader or start-up refuse go
// through the built ks_prepare, which must stop with the rule they break and
// write no gamecore.so; the edits the runtime accepts must prepare, and the
// runtime's reader, relocation pass, protections and module-start checks
// must accept what was written.
#include "temp_dir/temp_dir.h"
#include "synthetic_dump.h"
#include "loader/boot/boot_image.h"
#include "loader/boot/game_entry.h"
#include "loader/boot/import_binding.h"
#include "loader/boot/link_manifest.h"
#include "common/nid.h"
#include "tools/ks_prepare/byte_order.h"
#include "tools/ks_prepare/dynlib_tables.h"
#include "tools/ks_prepare/elf_format.h"
#include "tools/ks_prepare/file_io.h"
#include "tools/ks_prepare/parsed_module.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

namespace ks::testing {
namespace {

namespace fs = std::filesystem;

// The demo dump's files as bytes, edited in place.
struct DumpEdit {
    std::vector<uint8_t>& eboot;
    std::vector<uint8_t>& libc;
    std::vector<uint8_t>& fios2;
};

uint64_t phdr_offset(const std::vector<uint8_t>& elf, uint64_t index) {
    return read_u64_le(elf.data() + 32) + kPhdrSize * index;
}
uint64_t find_phdr_of(const std::vector<uint8_t>& elf, uint32_t type) {
    const uint16_t count = read_u16_le(elf.data() + 56);
    for (uint64_t i = 0; i < count; ++i)
        if (read_u32_le(elf.data() + phdr_offset(elf, i)) == type) return i;
    throw std::runtime_error("no such program header");
}

// Offset of the first 16 bytes holding the words `a` and `b` in the file
// bytes of the program header of `type` (the data segment holds copies of
// the host's tables too).
size_t find_words(const std::vector<uint8_t>& bytes, uint32_t type, uint64_t a, uint64_t b) {
    uint8_t pattern[16];
    write_u64_le(pattern, a);
    write_u64_le(pattern + 8, b);
    const uint64_t ph = phdr_offset(bytes, find_phdr_of(bytes, type));
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(read_u64_le(bytes.data() + ph + 8));
    const auto end = begin + static_cast<std::ptrdiff_t>(read_u64_le(bytes.data() + ph + 32));
    const auto at = std::search(begin, end, pattern, pattern + 16);
    if (at == end) throw std::runtime_error("words not found");
    return static_cast<size_t>(at - bytes.begin());
}

ParsedModule parse_bytes(const std::vector<uint8_t>& bytes) {
    TempDir dir("ks_agree_parse");
    const fs::path path = dir.Write("file.prx", std::string(bytes.begin(), bytes.end()));
    return parse_module(path);
}

// Sets a dynamic tag's value (the tag must be there).
void set_tag(std::vector<uint8_t>& elf, uint64_t tag, uint64_t value) {
    const uint64_t old = parse_bytes(elf).tags.at(tag);
    write_u64_le(elf.data() + find_words(elf, PT_DYNAMIC, tag, old) + 8, value);
}
uint64_t tag_of(const std::vector<uint8_t>& elf, uint64_t tag) { return parse_bytes(elf).tags.at(tag); }

// The addend of the image-relative relocation at `target`.
uint64_t relative_addend(const std::vector<uint8_t>& elf, uint64_t target) {
    return static_cast<uint64_t>(read_u64_le(elf.data() + find_words(elf, PT_SCE_DYNLIBDATA, target, R_X86_64_RELATIVE) + 16));
}
void set_relative_addend(std::vector<uint8_t>& elf, uint64_t target, uint64_t addend) {
    write_u64_le(elf.data() + find_words(elf, PT_SCE_DYNLIBDATA, target, R_X86_64_RELATIVE) + 16, addend);
}

// Makes the executable's import of `clear` a data object instead of a function.
void import_as_data(std::vector<uint8_t>& elf, const std::string& clear) {
    const ParsedModule m = parse_bytes(elf);
    const std::string nid = compute_nid(clear) + "#";
    size_t index = 0;
    while (index < m.symbols.size() && m.symbols[index].name.rfind(nid, 0) != 0) ++index;
    if (index == m.symbols.size()) throw std::runtime_error("no such import");
    const auto symtab = locate_table(elf, m.ph.at(find_phdr_of(elf, PT_SCE_DYNLIBDATA)), m.tags, DT_SCE_SYMTAB,
                                     DT_SCE_SYMTABSZ);
    uint8_t& info = elf.at(symtab->offset + 24 * index + 4);
    info = static_cast<uint8_t>((info & 0xF0) | STT_OBJECT);
}

uint64_t phdr_vaddr(const std::vector<uint8_t>& elf, uint64_t index) {
    return read_u64_le(elf.data() + phdr_offset(elf, index) + 16);
}
void set_flags(std::vector<uint8_t>& elf, uint64_t index, uint32_t flags) {
    write_u32_le(elf.data() + phdr_offset(elf, index) + 4, flags);
}
uint64_t phdr_u64(const std::vector<uint8_t>& elf, uint64_t index, uint64_t field) {
    return read_u64_le(elf.data() + phdr_offset(elf, index) + field);
}
void set_phdr_u64(std::vector<uint8_t>& elf, uint64_t index, uint64_t field, uint64_t value) {
    write_u64_le(elf.data() + phdr_offset(elf, index) + field, value);
}
constexpr uint64_t kPhdrFileOffset = 8, kPhdrFileSize = 32, kPhdrMemSize = 40;

// File offset of a loaded address (the file bytes of a load segment).
uint64_t file_offset_of(const std::vector<uint8_t>& elf, uint64_t vaddr) {
    const uint16_t count = read_u16_le(elf.data() + 56);
    for (uint64_t i = 0; i < count; ++i) {
        if (read_u32_le(elf.data() + phdr_offset(elf, i)) != PT_LOAD) continue;
        const uint64_t start = phdr_vaddr(elf, i);
        if (vaddr >= start && vaddr - start < phdr_u64(elf, i, kPhdrFileSize))
            return phdr_u64(elf, i, kPhdrFileOffset) + (vaddr - start);
    }
    throw std::runtime_error("address has no file bytes");
}

// Leaves the pointer at `target` null: its image-relative relocation is
// moved to `elsewhere` (which another pointer fills anyway) and the file
// bytes under it are cleared.
void clear_pointer(std::vector<uint8_t>& elf, uint64_t target, uint64_t elsewhere) {
    write_u64_le(elf.data() + find_words(elf, PT_SCE_DYNLIBDATA, target, R_X86_64_RELATIVE), elsewhere);
    write_u64_le(elf.data() + file_offset_of(elf, target), 0);
}

// The demo's load segments, each module's and the executable's: 0 read-only
// headers, 1 code, then read-only data (executable only) and data.
constexpr uint64_t kText = 1;
constexpr uint64_t kEbootReadOnly = 2;  // holds the executable's TLS template
constexpr uint64_t kEbootData = 3;      // holds the process parameters
constexpr uint64_t kModuleData = 2;     // libc's TLS, libSceFios2's initialiser array

// Where the process parameters' libc record pointer sits.
uint64_t libc_record_slot(const std::vector<uint8_t>& eboot) {
    return phdr_vaddr(eboot, find_phdr_of(eboot, PT_SCE_PROCPARAM)) + 48;
}

// The runtime's verdict on a prepared boot file: read, relocated (no host
// functions: bound imports go to their modules), protected for real, and
// with the linked-modules flag checked for module start with the manifest
// beside it. "accepted", or the runtime's message.
std::string runtime_verdict(const fs::path& boot_file) {
    static uint64_t mapped = 0;
    loader::BootReadOptions options;
    options.start_runtime = [](uint64_t) {};
    options.allocate_image = [](uint64_t bytes) -> uint8_t* {
        void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return nullptr;
        mapped = bytes;
        return static_cast<uint8_t*>(memory);
    };
    loader::BootImage boot;
    loader::BootMessage m = loader::read_boot_image(boot_file.string(), options, boot);
    if (m == loader::BootMessage::Ok) {
        static uint8_t trap_area[64];  // only addresses are taken of it
        loader::ImportTraps traps{trap_area, sizeof trap_area, trap_area, sizeof trap_area};
        m = loader::apply_relocations(boot, {}, traps);
    }
    if (m == loader::BootMessage::Ok) m = loader::protect_boot_image(boot, {});
    if (m == loader::BootMessage::Ok && boot.linked_modules)
        m = loader::check_module_start(boot, loader::load_link_manifest(boot_file.string()));
    if (boot.image) munmap(boot.image, mapped);
    return m == loader::BootMessage::Ok ? "accepted" : loader::boot_message_text(m);
}

struct ToolResult {
    int status = -1;
    std::string out, err;
};

std::string slurp_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

ToolResult run_prepare_tool(const fs::path& game, const fs::path& out, const fs::path& logs) {
    const fs::path out_log = logs / "stdout.txt", err_log = logs / "stderr.txt";
    const std::string command = std::string(KS_PREPARE_TOOL) + " " + game.string() + " " + out.string() + " >" +
                                out_log.string() + " 2>" + err_log.string();
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp_text(out_log), slurp_text(err_log)};
}

bool has_temporaries(const fs::path& out) {
    if (!fs::exists(out)) return false;
    for (const auto& entry : fs::recursive_directory_iterator(out))
        if (entry.path().extension() == ".dhtmp") return true;
    return false;
}

struct Case {
    const char* name;
    std::function<void(DumpEdit&)> edit;
    // The [ERROR] line's text without its prefix; empty: the edit prepares.
    std::string error;
    // The executable itself is refused: not even boot.bin is written.
    bool refused_before_boot_bin = false;
};

const std::string kRefused = " (the runtime would refuse the image)";

TEST(RuntimeAgreement, PreparationRefusesWhatTheRuntimeRefuses) {
    const Case cases[] = {
        // Controls: edits the runtime accepts.
        {"unchanged demo dump", [](DumpEdit&) {}, ""},
        {"entry on the last byte of the code",
         [](DumpEdit& d) {
             const uint64_t end = phdr_vaddr(d.eboot, kText) + read_u64_le(d.eboot.data() + phdr_offset(d.eboot, kText) + 40);
             write_u64_le(d.eboot.data() + 24, end - 1);
         },
         ""},
        {"module data segment write-only (mapped read-write)",
         [](DumpEdit& d) { set_flags(d.libc, kModuleData, 2); }, ""},
        {"module code segment writable too", [](DumpEdit& d) { set_flags(d.libc, kText, 7); }, ""},
        {"module initialiser on the first byte of the code",
         [](DumpEdit& d) { set_tag(d.libc, DT_INIT, phdr_vaddr(d.libc, kText)); }, ""},

        // Valid but unusual layouts: the runtime accepts them, so must the
        // preparation.
        {"entry on the first byte of the code",
         [](DumpEdit& d) { write_u64_le(d.eboot.data() + 24, phdr_vaddr(d.eboot, kText)); }, ""},
        {"null libc record pointer",
         [](DumpEdit& d) {
             const uint64_t slot = libc_record_slot(d.eboot);
             clear_pointer(d.eboot, slot, slot + 8);
         },
         ""},
        {"null heap size pointer in the libc record",
         [](DumpEdit& d) {
             const uint64_t record = relative_addend(d.eboot, libc_record_slot(d.eboot));
             clear_pointer(d.eboot, record + 16, record + 24);
         },
         ""},
        {"null initial size pointer in the libc record",
         [](DumpEdit& d) {
             const uint64_t record = relative_addend(d.eboot, libc_record_slot(d.eboot));
             clear_pointer(d.eboot, record + 40, record + 32);
         },
         ""},
        {"process parameters too short to hold the libc record pointer",
         [](DumpEdit& d) {
             const uint64_t procparam = phdr_vaddr(d.eboot, find_phdr_of(d.eboot, PT_SCE_PROCPARAM));
             write_u64_le(d.eboot.data() + file_offset_of(d.eboot, procparam), 48);
             set_relative_addend(d.eboot, libc_record_slot(d.eboot), 0x10000000);
         },
         ""},
        {"module without DT_INIT",
         [](DumpEdit& d) {
             const uint64_t old = tag_of(d.libc, DT_INIT);
             write_u64_le(d.libc.data() + find_words(d.libc, PT_DYNAMIC, DT_INIT, old), 21);  // DT_DEBUG
         },
         ""},
        {"empty initialiser array", [](DumpEdit& d) { set_tag(d.fios2, DT_INIT_ARRAYSZ, 0); }, ""},
        {"module TLS of size 0",
         [](DumpEdit& d) {
             const uint64_t tls = find_phdr_of(d.libc, PT_TLS);
             set_phdr_u64(d.libc, tls, kPhdrFileSize, 0);
             set_phdr_u64(d.libc, tls, kPhdrMemSize, 0);
         },
         ""},
        {"executable TLS of size 0",
         [](DumpEdit& d) {
             const uint64_t tls = find_phdr_of(d.eboot, PT_TLS);
             set_phdr_u64(d.eboot, tls, kPhdrFileSize, 0);
             set_phdr_u64(d.eboot, tls, kPhdrMemSize, 0);
         },
         ""},
        {"module TLS template all zero-filled (no file bytes)",
         [](DumpEdit& d) { set_phdr_u64(d.libc, find_phdr_of(d.libc, PT_TLS), kPhdrFileSize, 0); }, ""},
        {"executable TLS template all zero-filled (no file bytes)",
         [](DumpEdit& d) { set_phdr_u64(d.eboot, find_phdr_of(d.eboot, PT_TLS), kPhdrFileSize, 0); }, ""},
        {"module data segment larger in memory than in the file",
         [](DumpEdit& d) {
             set_phdr_u64(d.libc, kModuleData, kPhdrMemSize, phdr_u64(d.libc, kModuleData, kPhdrMemSize) + 0x2345);
         },
         ""},
        {"executable data segment larger in memory than in the file",
         [](DumpEdit& d) {
             set_phdr_u64(d.eboot, kEbootData, kPhdrMemSize, phdr_u64(d.eboot, kEbootData, kPhdrMemSize) + 0x2345);
         },
         ""},

        // The executable.
        {"entry point in a data segment",
         [](DumpEdit& d) { write_u64_le(d.eboot.data() + 24, phdr_vaddr(d.eboot, kEbootData)); },
         "eboot.bin: entry point lies outside the executable segments", true},
        {"entry point in a code segment without execute",
         [](DumpEdit& d) { set_flags(d.eboot, kText, kImageSegmentRead); },
         "eboot.bin: entry point lies outside the executable segments", true},
        {"executable's PT_TLS in a segment without access",
         [](DumpEdit& d) { set_flags(d.eboot, kEbootReadOnly, 0); },
         "eboot.bin: TLS template lies in a segment without read access"},
        {"libc record pointer outside the image",
         [](DumpEdit& d) { set_relative_addend(d.eboot, libc_record_slot(d.eboot), 0x10000000); },
         "eboot.bin: libc record of the process parameters lies outside the image's readable segments"},
        {"libc record pointer into the code",
         [](DumpEdit& d) { set_relative_addend(d.eboot, libc_record_slot(d.eboot), phdr_vaddr(d.eboot, kText)); },
         "eboot.bin: libc record's 'heap size' pointer leads outside the image's readable segments"},
        {"libc record's heap size pointer outside the image",
         [](DumpEdit& d) {
             const uint64_t record = relative_addend(d.eboot, libc_record_slot(d.eboot));
             set_relative_addend(d.eboot, record + 16, 0x10000000);
         },
         "eboot.bin: libc record's 'heap size' pointer leads outside the image's readable segments"},
        {"libc record's initial size pointer into a segment without access",
         [](DumpEdit& d) {
             const uint64_t record = relative_addend(d.eboot, libc_record_slot(d.eboot));
             set_relative_addend(d.eboot, record + 40, 0x3FF8);  // the gap before the code
         },
         "eboot.bin: libc record's 'initial size' pointer leads outside the image's readable segments"},

        {"import bound to a module's function but used as data",
         [](DumpEdit& d) { import_as_data(d.eboot, "strlen"); },
         "import "},

        // A module's initialiser.
        {"DT_INIT in the module's data segment",
         [](DumpEdit& d) { set_tag(d.libc, DT_INIT, phdr_vaddr(d.libc, kModuleData) + 0x10); },
         "libc.prx: module initialiser lies outside the executable segments"},
        {"DT_INIT in a gap between segments", [](DumpEdit& d) { set_tag(d.libc, DT_INIT, 0x2000); },
         "libc.prx: module initialiser lies in no segment"},
        {"DT_INIT with its top byte changed",
         [](DumpEdit& d) { set_tag(d.libc, DT_INIT, tag_of(d.libc, DT_INIT) | 0x2000000000000000); },
         "libc.prx: module initialiser lies outside its module"},
        {"DT_INIT past the module's end",
         [](DumpEdit& d) { set_tag(d.libc, DT_INIT, 0xF000); },
         "libc.prx: module initialiser lies outside its module"},

        // A module's initialiser array.
        {"DT_INIT_ARRAY pointing into the code",
         [](DumpEdit& d) { set_tag(d.fios2, DT_INIT_ARRAY, phdr_vaddr(d.fios2, kText)); },
         "libSceFios2.prx: initialiser array or one of its entries lies outside its module"},
        {"initialiser array entry pointing at data",
         [](DumpEdit& d) {
             set_relative_addend(d.fios2, tag_of(d.fios2, DT_INIT_ARRAY), phdr_vaddr(d.fios2, kModuleData));
         },
         "libSceFios2.prx: initialiser array entry lies outside the executable segments"},
        {"initialiser array in a segment without access",
         [](DumpEdit& d) { set_flags(d.fios2, kModuleData, 0); },
         "libSceFios2.prx: initialiser array lies in a segment without read access"},

        // A module's segments.
        {"module code segment without execute (exports not executable)",
         [](DumpEdit& d) { set_flags(d.libc, kText, kImageSegmentRead); },
         "libc.prx: import "},
        {"module data segment without access (its TLS template)",
         [](DumpEdit& d) { set_flags(d.libc, kModuleData, 0); },
         "libc.prx: TLS template lies in a segment without read access"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("ks_agree");
        DumpFiles files = demo_dump();
        DumpEdit edit{files.eboot, *files.libc, *files.fios2};
        c.edit(edit);
        write_dump(dir.path() / "game", files);
        const fs::path out = dir.path() / "out";
        const ToolResult r = run_prepare_tool(dir.path() / "game", out, dir.path());
        if (c.error.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find("[SUCCESS]"), std::string::npos);
            EXPECT_EQ(runtime_verdict(out / "gamecore.so"), "accepted");
            EXPECT_EQ(runtime_verdict(out / "boot.bin"), "accepted");
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out.find("[SUCCESS]"), std::string::npos);
        if (c.error == "import ") {  // the import's name follows
            EXPECT_EQ(r.err.rfind("[ERROR] import " + compute_nid("strlen") + "#", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(": import bound to a native export of another kind or past its segment" + kRefused + "\n"),
                      std::string::npos)
                << r.err;
        } else if (c.error.back() == ' ') {  // an export: its name follows
            EXPECT_EQ(r.err.rfind("[ERROR] " + c.error, 0), 0u) << r.err;
            EXPECT_NE(r.err.find(": native function export lies in a segment without execute access" + kRefused + "\n"),
                      std::string::npos)
                << r.err;
        } else {
            EXPECT_EQ(r.err, "[ERROR] " + c.error + kRefused + "\n");
        }
        // What the runtime makes of an image written all the same.
        EXPECT_FALSE(fs::exists(out / "gamecore.so")) << "runtime: " << runtime_verdict(out / "gamecore.so");
        EXPECT_FALSE(fs::exists(out / "dovo4-link.json"));
        EXPECT_FALSE(has_temporaries(out));
        // boot.bin is written while the modules are linked and stays: it
        // holds no modules, and the runtime must accept it whole.
        if (c.refused_before_boot_bin)
            EXPECT_FALSE(fs::exists(out / "boot.bin"));
        else
            EXPECT_EQ(runtime_verdict(out / "boot.bin"), "accepted");
    }
}

} // namespace
} // namespace ks::testing
