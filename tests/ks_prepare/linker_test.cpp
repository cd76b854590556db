// gamecore.so and dovo4-link.json: golden bytes for an executable linked
// with a libc (TLS, DT_INIT) and a libSceFios2 (neither), binding rules, and
// a table of damaged modules with their messages.
#include "boot_image_expect.h"
#include "fixtures.h"
#include "temp_dir/temp_dir.h"
#include "synthetic_dump.h"
#include "tools/ks_prepare/base_image_builder.h"
#include "tools/ks_prepare/file_io.h"
#include "tools/ks_prepare/fs_load_patcher.h"
#include "tools/ks_prepare/link_manifest.h"
#include "tools/ks_prepare/module_linker.h"
#include "common/nid.h"
#include "tools/ks_prepare/sha256.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace ks::testing {
namespace {

// Builds a small executable and two modules in memory, links them in a temporary directory and
// compares the output file, result counts and error texts with values worked out by hand. The
// builder functions feed linked_dump, link() writes that dump and runs prepare_base before
// link_probe, and the tests read what landed in the out folder. The damaged cases start from the
// same builders and change a detail, so addresses and symbol order there are shared by many tests.
// The fs load and manifest tests call their functions directly, with no link.
const std::vector<uint8_t> kFsLoad = {0x64, 0x48, 0x8B, 0x04, 0x25, 0, 0, 0, 0};
// Reads through fs like kFsLoad but in another form, so it is counted as remaining and not
// rewritten.
const std::vector<uint8_t> kFsDword = {0x64, 0x8B, 0x04, 0x25, 0x08, 0, 0, 0};  // mov eax, fs:[8]
// The order matters: it decides the base addresses, the order of module records and the TLS ids.
const std::vector<std::string> kModules = {"libc.prx", "libSceFios2.prx"};

// Overwrites in place and never grows the vector, so the caller must leave room for all of `what`
// after `at`.
void put(std::vector<uint8_t>& bytes, size_t at, const std::vector<uint8_t>& what) {
    std::copy(what.begin(), what.end(), bytes.begin() + at);
}

// Code 0x40 bytes: an fs load at 0x10, an fs dword read at 0x20, and an fs
// load cut by the end of the segment at 0x3A.
std::vector<uint8_t> linked_code() {
    std::vector<uint8_t> code(0x40, 0x90);
    put(code, 0x10, kFsLoad);
    put(code, 0x20, kFsDword);
    // Six of the nine bytes end exactly at 0x40. Copying the whole load would write past the
    // vector.
    put(code, 0x3A, std::vector<uint8_t>(kFsLoad.begin(), kFsLoad.begin() + 6));
    return code;
}

// The imports are declared in the order exit, sceKernelUsleep, environ, which is also the order of
// name slots 0, 1 and 2 in the golden bytes. Library ids 1 and 2 give the codes B and C there.
ElfBuilder linked_executable() {
    ElfBuilder b;
    b.add_segment(PT_LOAD, 5, 0, linked_code());
    const size_t data = b.add_segment(PT_LOAD, 6, 0x4000, std::vector<uint8_t>(0x40, 0x11), 0x100);
    b.add_view(PT_SCE_PROCPARAM, data, 0x30, 0x10, 0x10);
    b.add_view(PT_TLS, data, 0x20, 0x10, 0x30, 16);
    b.own_module({"game", 0});
    b.import_library({"libkernel", 1});
    b.import_library({"libc", 2});
    b.needed_module({"libkernel", 1});
    b.needed_module({"libc", 2});
    const uint32_t exit = b.add_import("exit", "libc", "libc");
    const uint32_t usleep = b.add_import("sceKernelUsleep", "libkernel", "libkernel");
    const uint32_t environ = b.add_import("environ", "libc", "libc", STT_OBJECT);
    b.add_reloc(0x4000, R_X86_64_JUMP_SLOT, exit, 0, true);
    b.add_reloc(0x4010, R_X86_64_JUMP_SLOT, usleep, 0, true);
    b.add_reloc(0x4008, R_X86_64_GLOB_DAT, environ, 0);
    return b;
}

// libc: code 0x20 (fs load at 0), data 0x20 of 0x22 at 0x1000 (memsz 0x40),
// TLS over data+0x10 (file 8, memory 0x10), DT_INIT 0x18.
ElfBuilder linked_libc() {
    ElfBuilder b;
    b.set_type(0xFE18);
    std::vector<uint8_t> code(0x20, 0xC3);
    put(code, 0, kFsLoad);
    b.add_segment(PT_LOAD, 5, 0, code);
    const size_t data = b.add_segment(PT_LOAD, 6, 0x1000, std::vector<uint8_t>(0x20, 0x22), 0x40);
    b.add_view(PT_TLS, data, 0x10, 8, 0x10);
    b.own_module({"libc", 0});
    b.export_library({"libc", 0});
    b.import_library({"libkernel", 1});
    b.needed_module({"libkernel", 1});
    // The numbers at the line ends are symbol indexes. A relocation below and several damaged
    // cases use 1, 3 and 4 as literals, so a symbol inserted among these would silently change
    // what they test.
    b.add_export("exit", "libc", "libc", STT_FUNC, 0x10, 4);                           // 1
    b.add_export("environ", "libc", "libc", STT_OBJECT, 0x1008, 8);                    // 2
    const uint32_t section = b.add_symbol("", STT_SECTION, STB_LOCAL, 1, 0, 0);        // 3
    const uint32_t usleep = b.add_import("sceKernelUsleep", "libkernel", "libkernel"); // 4
    const uint32_t exit_now = b.add_import("_exit", "libkernel", "libkernel");        // 5
    const uint32_t weak = b.add_symbol("weakling", STT_FUNC, STB_WEAK, SHN_UNDEF, 0, 0);
    b.add_export("memset", "libc", "libc", STT_FUNC, 0x14, 4);
    // Targets from 0x1020 up lie past the 0x20 file bytes, in the zero-filled part of the segment.
    // That is allowed as long as the eight bytes end by 0x1040.
    b.add_reloc(0x1028, R_X86_64_JUMP_SLOT, exit_now, 0, true);
    b.add_reloc(0x1000, R_X86_64_RELATIVE, 0, 0x10);
    // Gives no relocation record: the linker writes the module's TLS id straight into the image,
    // as linked_image does at 0x11018.
    b.add_reloc(0x1018, R_X86_64_DTPMOD64, section, 0);
    b.add_reloc(0x1020, R_X86_64_GLOB_DAT, usleep, 0);
    // An undefined weak symbol is not an error and needs no library. It leaves no record and no
    // name slot, and the word at 0x11030 stays zero.
    b.add_reloc(0x1030, R_X86_64_64, weak, 0);
    // Symbol 1 is defined here, so this resolves at link time: base 0x10000 + value 0x10 + addend
    // 4 = 0x10014.
    b.add_reloc(0x1038, R_X86_64_64, 1, 4);
    b.add_tag(DT_INIT, 0x18);
    // The array tags below matter to the manifest tests, which expect their raw values. DT_INIT
    // above goes into the module record of the linked file instead.
    b.add_tag(DT_PREINIT_ARRAY, 0x1008);
    b.add_tag(DT_PREINIT_ARRAYSZ, 8);
    b.add_tag(DT_INIT_ARRAY, 0x1000);
    b.add_tag(DT_INIT_ARRAYSZ, 8);
    b.add_tag(DT_INIT_ARRAYSZ, 16);  // a later entry replaces the earlier one
    return b;
}

// libSceFios2: code 0x10, no TLS, no DT_INIT, a libSceLibcInternal import.
ElfBuilder linked_fios2() {
    ElfBuilder b;
    b.set_type(0xFE18);
    b.add_segment(PT_LOAD, 5, 0, std::vector<uint8_t>(0x10, 0xC3));
    b.own_module({"libSceFios2", 0});
    b.export_library({"libSceFios2", 0});
    b.import_library({"libSceLibcInternal", 1});
    b.needed_module({"libSceLibcInternal", 1});
    b.add_export("sceFiosInitialize", "libSceFios2", "libSceFios2", STT_FUNC, 0, 0x10);
    // No module here is named libSceLibcInternal. The import still binds, to the memset that
    // libc.prx exports under libc.
    const uint32_t memset = b.add_import("memset", "libSceLibcInternal", "libSceLibcInternal");
    // The target is inside the read and execute segment, and the golden bytes still expect a
    // record for it at 0x20008.
    b.add_reloc(0x8, R_X86_64_GLOB_DAT, memset, 0);
    return b;
}

// Builds everything afresh on each call, so a test can replace one member without touching the
// others' input.
DumpFiles linked_dump() {
    return {.eboot = linked_executable().build(), .libc = linked_libc().build(), .fios2 = linked_fios2().build(),
            .param_sfo = {}, .trophy = {}};
}

// The order is fixed: prepare_base needs the dump on disk, and link_probe takes over its result.
// An exception from either step reaches the caller, which link_error relies on.
LinkResult link(const TempDir& dir, const DumpFiles& files) {
    write_dump(dir.path() / "game", files);
    BaseResult base = prepare_base(dir.path() / "game", dir.path() / "out");
    return link_probe(dir.path() / "game", dir.path() / "out", std::move(base), kModules);
}

std::vector<uint8_t> linked_image() {
    // Ends with the last module, 0x20000 + 0x10. The zero fill supplies the gaps between segments
    // and the memory past their file bytes.
    std::vector<uint8_t> image(0x20010, 0);
    std::vector<uint8_t> code = linked_code();
    code[0x10] = 0x65;  // fs load rewritten to gs
    put(image, 0, code);
    put(image, 0x4000, std::vector<uint8_t>(0x40, 0x11));
    std::vector<uint8_t> libc_code(0x20, 0xC3);
    put(libc_code, 0, kFsLoad);
    libc_code[0] = 0x65;
    put(image, 0x10000, libc_code);
    put(image, 0x11000, std::vector<uint8_t>(0x20, 0x22));
    // Replaces the last eight of the 0x22 file bytes, 0x18 to 0x1F of the data segment.
    write_u64_le(image.data() + 0x11018, 2);  // the module's TLS id
    put(image, 0x20000, std::vector<uint8_t>(0x10, 0xC3));
    return image;
}

TEST(ModuleLinker, GoldenBytesOfTwoLinkedModules) {
    TempDir dir;
    const LinkResult r = link(dir, linked_dump());

    ExpectedBytes expected;
    // 0x20010 is the image size. The 5, 8 and 5 agree with the five segments, eight relocation
    // records and five name slots further down.
    expected.text("KSPROBE5").words({0x20010, 0, 5, 8, 5, 0});
    // Process parameters at data + 0x30, then the executable's TLS: data + 0x20, 0x10 file bytes,
    // 0x30 bytes of memory, alignment 16.
    expected.words({0x4030, 0x4020, 0x10, 0x30, 16});
    expected.words({2});
    // The executable ends at 0x4100 and libc at 0x11040, so the bases are the next multiples of
    // 0x10000. For libc the size is 0x1000 + 0x40, the initialiser 0x10000 + 0x18, the TLS
    // template 0x10000 + 0x1010 and the final 2 its TLS id.
    expected.words({0x10000, 0x1040, 0x10018, 0x11010, 0x10, 0x8, 2});
    expected.words({0x20000, 0x10, 0, 0, 0, 0, 0});  // no DT_INIT: no initialiser
    expected.words({3});
    // Three bindings, each a name slot, the address it resolves to and a kind, 1 for functions and
    // 2 for data objects. The last one ties slot 4, memset, to libc's export at 0x10000 + 0x14.
    expected.words({0, 0x10010, 1, 2, 0x11008, 2, 4, 0x10014, 1});
    // Address, memory size and flags of each load segment, with module segments already moved to
    // their bases.
    expected.words({0, 0x40, 5, 0x4000, 0x100, 6, 0x10000, 0x20, 5, 0x11000, 0x40, 6, 0x20000, 0x10, 5});
    expected.slot("uMei1W9uyNo#C#C").slot("1jfXLRVzisc#B#B").slot(compute_nid("environ") + "#C#C");
    // libSceFios2 knows libSceLibcInternal by id 1, which is libkernel in the executable. Spelling
    // out the library name keeps the two apart.
    expected.slot(compute_nid("_exit") + "#B#B").slot(compute_nid("memset") + "#libSceLibcInternal");
    // A record is a target, a kind, a value and an addend. Kinds 1 and 2 hold a name slot as their
    // value.
    expected.words({0x4000, 1, 0, 0, 0x4010, 1, 1, 0, 0x4008, 2, 2, 0});
    // Kind 0 holds a finished address instead. Libc's import of sceKernelUsleep reuses slot 1 from
    // the executable, so a shared import gets one slot. Six relocations leave four records, as the
    // TLS id and the weak symbol need none.
    expected.words({0x11028, 1, 3, 0, 0x11000, 0, 0x10010, 0, 0x11020, 1, 1, 0, 0x11038, 0, 0x10014, 0});
    expected.words({0x20008, 1, 4, 0});
    expected.raw(linked_image());
    EXPECT_EQ(read_file_bytes(dir.path() / "out" / "gamecore.so"), expected.bytes());

    ASSERT_EQ(r.table.size(), 2u);
    EXPECT_EQ(r.table[0].file, "libc.prx");
    EXPECT_EQ(r.table[0].tls_relocations, 1u);
    EXPECT_EQ(r.table[0].exports, 3u);
    // Pointer and length come from two separate dumps. This holds because the builders give the
    // same bytes every time and both temporaries live until the hash is done.
    EXPECT_EQ(r.table[0].sha256, SHA256::hash_bytes(linked_dump().libc->data(), linked_dump().libc->size()));
    EXPECT_EQ(r.table[1].exports, 1u);
    EXPECT_EQ(r.num_bindings, 3u);
    // sceKernelUsleep and _exit, which neither module exports. With the three bindings they
    // account for all five name slots.
    EXPECT_EQ(r.num_unresolved, 2u);
    // One load in the executable at 0x10 and one at the start of libc. The load cut off at 0x3A is
    // neither patched nor counted as remaining.
    EXPECT_EQ(r.fs_patched, 2u);
    EXPECT_EQ(r.fs_remaining, 1u);  // the dword read at 0x20
    // boot.bin keeps the executable as it was.
    const auto boot = read_file_bytes(dir.path() / "out" / "boot.bin");
    // The executable's image is the last 0x4100 bytes of boot.bin, so this is the prefix of the
    // load at 0x10.
    EXPECT_EQ(boot[boot.size() - 0x4100 + 0x10], 0x64);
}

// Id 1 belongs to the executable, so modules with TLS count up from 2. Here libSceFios2 gets a
// template of its own, while in the golden bytes it has none and its id is 0.
TEST(ModuleLinker, TlsIdsFollowModuleOrder) {
    ElfBuilder fios = linked_fios2();
    const size_t data = fios.add_segment(PT_LOAD, 6, 0x1000, std::vector<uint8_t>(0x10, 0));
    fios.add_view(PT_TLS, data, 0, 0x10, 0x10);
    DumpFiles files = linked_dump();
    files.fios2 = fios.build();
    TempDir dir;
    const LinkResult r = link(dir, files);
    EXPECT_EQ(r.table[0].tls_module, 2u);
    EXPECT_EQ(r.table[1].tls_module, 3u);
}

TEST(ModuleLinker, LibcInternalBindsOnlyToOneLibcExport) {
    // A second memset export under another libc version makes the match ambiguous.
    ElfBuilder libc = linked_libc();
    libc.export_library({"libc", 9, 2});
    // Both exports sit at 0x14, yet the import stays unbound: two matches are ambiguous even when
    // their addresses agree. The unresolved count rises from 2 to 3.
    libc.add_symbol(symbol_name("memset", 9, 0), STT_FUNC, STB_GLOBAL, 1, 0x14, 4);
    DumpFiles files = linked_dump();
    files.libc = libc.build();
    TempDir dir;
    const LinkResult r = link(dir, files);
    EXPECT_EQ(r.num_bindings, 2u);
    EXPECT_EQ(r.num_unresolved, 3u);
}

TEST(ModuleLinker, ExecutableTlsLimits) {
    for (uint64_t memsz : {0x100000ull, 0x100001ull}) {
        std::vector<uint8_t> eboot = linked_executable().build();
        // The accepted size runs far past the data segment's end at 0x4100, so the executable's
        // TLS memory need not fit in the image. Only the 1 MiB limit separates the two rounds.
        set_phdr(eboot, find_phdr(eboot, PT_TLS), kPMemsz, memsz);
        DumpFiles files = linked_dump();
        files.eboot = eboot;
        TempDir dir;
        if (memsz == 0x100000) {
            EXPECT_NO_THROW(link(dir, files));
        } else {
            EXPECT_THROW(link(dir, files), std::runtime_error);
        }
    }
}

TEST(FsLoads, OnlyWholeLoadsInsideExecutableFileBytesAreRewritten) {
    std::vector<uint8_t> image(0x100, 0x90);
    put(image, 0x00, kFsLoad);  // executable, inside
    put(image, 0x1C, kFsLoad);  // executable, straddles the file bytes' end at 0x20
    put(image, 0x40, kFsLoad);  // in a writable segment
    put(image, 0x80, kFsLoad);  // in the executable segment of a module at base 0x80
    const std::vector<Elf64_Phdr> phs = {
        {PT_LOAD, 5, 0, 0, 0, 0x20, 0x30, 16},
        {PT_LOAD, 6, 0, 0x40, 0x40, 0x20, 0x20, 16},
    };
    EXPECT_EQ(patch_fs_loads(image, phs, 0), 1u);
    // The same headers at base 0x80 place the executable segment at 0x80 to 0xA0, so only the load
    // at 0x80 is in reach.
    EXPECT_EQ(patch_fs_loads(image, phs, 0x80), 1u);
    EXPECT_EQ(image[0x00], 0x65);
    EXPECT_EQ(image[0x1C], 0x64);
    EXPECT_EQ(image[0x40], 0x64);
    EXPECT_EQ(image[0x80], 0x65);
    // The load at 0x00 now has a gs prefix, so it no longer counts either.
    EXPECT_EQ(count_fs_operands(image, phs, 0), 0u);  // the cut load does not decode
    put(image, 0x0A, kFsDword);
    EXPECT_EQ(count_fs_operands(image, phs, 0), 1u);
    // A segment placed past the image end is skipped, not read.
    EXPECT_EQ(patch_fs_loads(image, phs, 0x1000), 0u);
}

// Code long enough to be censused in pieces gives the count of one sweep:
// random bytes (0x64 bytes everywhere, instructions in and out of step), in
// two modules, one of them with a stretch where nothing is quiet. At every
// page boundary an fs read is counted just before it and the sweep that
// follows swallows the 0x64 byte right after it inside a move's immediate;
// a sweep started at the boundary would count that byte as a second read.
TEST(FsLoads, CensusInPiecesCountsWhatOneSweepCounts) {
    constexpr uint64_t kCode = 9u << 20;
    std::vector<uint8_t> image(2 * kCode);
    // A fixed seed makes the random bytes, and so the count, the same on every run.
    std::mt19937 random(7);
    for (auto& byte : image) byte = static_cast<uint8_t>(random());
    for (uint64_t page = 0x1000; page + 0x10 < image.size(); page += 0x1000) {
        // 64 single-byte instructions bring any sweep back in step before the planted reads,
        // whatever random bytes came before.
        std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(page - 0x40), 0x40, 0x90);
        put(image, page - 9, kFsDword);
        // The immediate takes the 0x90 at the boundary and the first three bytes of the read
        // placed next, 64 8B 04. The rest, 25 08 00 00 00, decodes as one more instruction, so the
        // sweep leaves the pattern in step.
        put(image, page - 1, {0xB8, 0x90});  // mov eax, imm32 over the boundary
        put(image, page + 1, kFsDword);
    }
    // Must follow the loop, which would otherwise plant its patterns in this stretch. A run of
    // bare prefixes never completes an instruction, so a census has no place in it to split.
    std::fill(image.begin() + kCode + (4u << 20), image.begin() + kCode + (5u << 20), 0x64);
    const std::vector<Elf64_Phdr> phs = {{PT_LOAD, 5, 0, 0, 0, kCode, kCode, 16}};
    const uint64_t whole = count_fs_operands(image, phs, 0) + count_fs_operands(image, phs, kCode);
    // Guards against two equal but empty counts. The loop plants 4607 reads ahead of page
    // boundaries and the fill above wipes out 256 of them, which leaves 4351.
    ASSERT_GT(whole, 4000u);
    for (unsigned threads : {1u, 3u})
        EXPECT_EQ(count_fs_operands(image, {{phs, 0}, {phs, kCode}}, threads), whole) << threads << " threads";
}

// Returns the message of a failed link, or a marker that matches no expected text, so a case that
// links by mistake shows up as a mismatch. A failure must leave neither the output nor its
// temporary file.
std::string link_error(const DumpFiles& files) {
    // Declared outside the try block so that the folder still exists when the handler looks into
    // it.
    TempDir dir;
    try {
        link(dir, files);
    } catch (const std::exception& e) {
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "gamecore.so"));
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "gamecore.so.dhtmp"));
        return e.what();
    }
    return "(no error)";
}

TEST(ModuleLinker, DamagedModulesGiveTheirMessages) {
    const std::string kProcparamOutside =
        "process parameters (PT_SCE_PROCPARAM) outside the executable's readable load segments";
    // Changes the builder, for cases that need extra symbols, relocations or libraries. The two
    // helpers after it patch the finished bytes instead, for header values that contradict the
    // contents.
    auto libc_with = [](std::function<void(ElfBuilder&)> change) {
        ElfBuilder b = linked_libc();
        change(b);
        DumpFiles files = linked_dump();
        files.libc = b.build();
        return files;
    };
    auto libc_bytes = [](std::function<void(std::vector<uint8_t>&)> change) {
        std::vector<uint8_t> bytes = linked_libc().build();
        change(bytes);
        DumpFiles files = linked_dump();
        files.libc = bytes;
        return files;
    };
    auto eboot_bytes = [](std::function<void(std::vector<uint8_t>&)> change) {
        std::vector<uint8_t> bytes = linked_executable().build();
        change(bytes);
        DumpFiles files = linked_dump();
        files.eboot = bytes;
        return files;
    };
    DumpFiles fios_tls = linked_dump();
    {
        ElfBuilder fios = linked_fios2();
        // A section symbol and a zero addend are the accepted form, so the missing PT_TLS is the
        // only thing wrong.
        fios.add_reloc(0x0, R_X86_64_DTPMOD64, fios.add_symbol("", STT_SECTION, STB_LOCAL, 1, 0, 0), 0);
        fios_tls.fios2 = fios.build();
    }
    DumpFiles fios_clash = linked_dump();
    {
        ElfBuilder fios = linked_fios2();
        fios.add_symbol(symbol_name("exit", 0, 0), STT_FUNC, STB_GLOBAL, 1, 0, 4);  // libSceFios2's own ids
        fios.export_library({"libc", 7});
        fios.needed_module({"libc", 7});
        // Ids 7 and 7 both name libc, so this is the same export as libc.prx's exit although the
        // ids there are 0. The clash is found, and reported, at the later module.
        fios.add_symbol(symbol_name("exit", 7, 7), STT_FUNC, STB_GLOBAL, 1, 0, 4);
        fios_clash.fios2 = fios.build();
    }
    // Several values sit just over an edge. Past 512 MiB, base and file bytes end exactly at
    // 0x20000000 and only the memory size crosses it. A relocation at 0x103C ends at 0x1044, past
    // 0x1040. An export at 0x1C with size 8 ends at 0x24, inside the image but outside its
    // 0x20-byte segment. Process parameters at 0x40F0 would fit with the header's 0x10 bytes, but
    // not with the 64 that are read.
    const struct { const char* name; DumpFiles files; std::string message; } cases[] = {
        {"file bigger than memory", libc_bytes([](auto& e) { set_phdr(e, 1, kPMemsz, 0x10); }),
         "libc.prx: invalid segment size"},
        {"past 512 MiB", libc_bytes([](auto& e) { set_phdr(e, 1, kPVaddr, 0x20000000 - 0x10000 - 0x20); }),
         "linked image exceeds probe limit"},
        {"size wraps", libc_bytes([](auto& e) { set_phdr(e, 1, kPMemsz, ~uint64_t(0)); }),
         "linked image exceeds probe limit"},
        {"TLS file bigger than memory", libc_bytes([](auto& e) { set_phdr(e, find_phdr(e, PT_TLS), kPMemsz, 4); }),
         "libc.prx: unsupported TLS layout"},
        {"TLS outside", libc_bytes([](auto& e) { set_phdr(e, find_phdr(e, PT_TLS), kPVaddr, 0x1038); }),
         "libc.prx: unsupported TLS layout"},
        // The runtime's limit on a template: 1 MiB of memory.
        {"TLS over 1 MiB", libc_bytes([](auto& e) {
             // The segment grows first so that the template still fits inside it and only the size
             // limit can reject it.
             set_phdr(e, 1, kPMemsz, 0x200000);
             set_phdr(e, find_phdr(e, PT_TLS), kPMemsz, 0x100001);
         }),
         "libc.prx: unsupported TLS layout"},
        {"relocation outside", libc_with([](auto& b) { b.add_reloc(0x103C, R_X86_64_RELATIVE, 0, 0); }),
         "libc.prx: relocation outside image"},
        {"relocation target wraps", libc_with([](auto& b) { b.add_reloc(~uint64_t(0) - 2, R_X86_64_RELATIVE, 0, 0); }),
         "libc.prx: relocation outside image"},
        {"module-relative TLS offset", libc_with([](auto& b) { b.add_reloc(0x1020, R_X86_64_DTPOFF64, 3, 0); }),
         "libc.prx: unsupported relocation type 17"},
        {"named TLS module", libc_with([](auto& b) { b.add_reloc(0x1020, R_X86_64_DTPMOD64, 1, 0); }),
         "libc.prx: unsupported external TLS relocation"},
        {"TLS module with addend", libc_with([](auto& b) { b.add_reloc(0x1020, R_X86_64_DTPMOD64, 3, 8); }),
         "libc.prx: unsupported external TLS relocation"},
        {"TLS module without TLS", fios_tls, "libSceFios2.prx: unsupported external TLS relocation"},
        {"function addend", libc_with([](auto& b) { b.add_reloc(0x1020, R_X86_64_GLOB_DAT, 4, 8); }),
         "libc.prx: unsupported import addend"},
        {"symbol index past table", libc_with([](auto& b) { b.add_reloc(0x1020, R_X86_64_GLOB_DAT, 500, 0); }),
         "libc.prx: relocation symbol index out of range"},
        {"import without identity",
         libc_with([](auto& b) {
             // Unlike the weak symbol in linked_libc, an undefined global one must say which
             // library and module it comes from.
             b.add_reloc(0x1020, R_X86_64_GLOB_DAT, b.add_symbol("plain_name", STT_FUNC, STB_GLOBAL, 0, 0, 0), 0);
         }),
         "libc.prx: import without library or module: plain_name"},
        {"export outside", libc_with([](auto& b) { b.add_export("abort", "libc", "libc", STT_FUNC, 0x1040, 0); }),
         "libc.prx: export outside load segments"},
        {"export runs past", libc_with([](auto& b) { b.add_export("abort", "libc", "libc", STT_FUNC, 0x1C, 8); }),
         "libc.prx: export outside load segments"},
        {"export twice", libc_with([](auto& b) { b.add_export("exit", "libc", "libc", STT_FUNC, 0x4, 4); }),
         "libc.prx: ambiguous export"},
        {"export in two modules", fios_clash, "libSceFios2.prx: ambiguous export"},
        {"library name too long",
         libc_with([](auto& b) {
             // An 11-character NID, the separator and 120 letters make 132 bytes, more than a
             // 128-byte name slot holds.
             b.import_library({std::string(120, 'L'), 3});
             b.add_reloc(0x1020, R_X86_64_GLOB_DAT, b.add_import("abort", std::string(120, 'L'), "libkernel"), 0);
         }),
         "name too long"},
        {"executable TLS file bigger than memory",
         eboot_bytes([](auto& e) { set_phdr(e, find_phdr(e, PT_TLS), kPFilesz, 0x40); }), "unsupported eboot TLS layout"},
        {"executable TLS alignment not a power of two",
         eboot_bytes([](auto& e) { set_phdr(e, find_phdr(e, PT_TLS), kPAlign, 3); }), "unsupported eboot TLS layout"},
        {"executable TLS alignment over a page",
         eboot_bytes([](auto& e) { set_phdr(e, find_phdr(e, PT_TLS), kPAlign, 0x2000); }), "unsupported eboot TLS layout"},
        {"executable TLS past image",
         eboot_bytes([](auto& e) { set_phdr(e, find_phdr(e, PT_TLS), kPVaddr, 0x40F8); }), "unsupported eboot TLS layout"},
        {"no process parameters",
         eboot_bytes([](auto& e) { set_phdr(e, find_phdr(e, PT_SCE_PROCPARAM), kPType, 0x6FFFFFFF); }),
         "missing PT_SCE_PROCPARAM"},
        // Start-up reads 64 bytes of the record; the data segment is 0x4000..0x4100.
        {"process parameters outside every segment",
         eboot_bytes([](auto& e) { set_phdr(e, find_phdr(e, PT_SCE_PROCPARAM), kPVaddr, 0x80000008040); }),
         kProcparamOutside},
        {"process parameters running past their segment",
         eboot_bytes([](auto& e) { set_phdr(e, find_phdr(e, PT_SCE_PROCPARAM), kPVaddr, 0x40F0); }),
         kProcparamOutside},
        {"process parameters in a segment without access",
         eboot_bytes([](auto& e) { set_phdr(e, 1, kPFlags, 0); }), kProcparamOutside},
    };
    for (const auto& c : cases) EXPECT_EQ(link_error(c.files), c.message) << c.name;
}

TEST(LinkManifest, ExactTextWithMissingModule) {
    TempDir dir;
    write_dump(dir.path() / "game", linked_dump());
    // A module missing from the dump gets a record of zeros, the same as one without these tags,
    // and is not an error.
    const std::string text = build_dovo4_meta(dir.path() / "game", {"libc.prx", "libSceFios2.prx", "absent.prx"});
    // Addresses are relative to the module, 0x1008 = 4104 and 0x1000 = 4096. The counts are the
    // tags' sizes in bytes, so 16 covers two pointers.
    EXPECT_EQ(text,
              "[\n"
              "  {\n"
              "    \"file\": \"libc.prx\",\n"
              "    \"preinit\": 4104,\n"
              "    \"preinit_count\": 8,\n"
              "    \"init_array\": 4096,\n"
              "    \"init_count\": 16\n"
              "  },\n"
              "  {\n"
              "    \"file\": \"libSceFios2.prx\",\n"
              "    \"preinit\": 0,\n"
              "    \"preinit_count\": 0,\n"
              "    \"init_array\": 0,\n"
              "    \"init_count\": 0\n"
              "  },\n"
              "  {\n"
              "    \"file\": \"absent.prx\",\n"
              "    \"preinit\": 0,\n"
              "    \"preinit_count\": 0,\n"
              "    \"init_array\": 0,\n"
              "    \"init_count\": 0\n"
              "  }\n"
              "]\n");
    // No link ran in this test, so nothing has created the output folder yet.
    std::filesystem::create_directories(dir.path() / "out");
    write_dovo4_meta(dir.path() / "game", dir.path() / "out", {"libc.prx"});
    const auto bytes = read_file_bytes(dir.path() / "out" / "dovo4-link.json");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()).substr(0, 4), "[\n  ");
}

TEST(LinkManifest, TheEbootRecordComesFirstAndLeavesTheModulesAsTheyWere) {
    TempDir dir;
    write_dump(dir.path() / "game", linked_dump());
    const std::vector<std::string> modules = {"libc.prx", "libSceFios2.prx"};
    // These values do not describe the eboot in the dump: the manifest repeats what it is given.
    const PreparedFrom origin{123456, std::string(64, 'f')};
    const std::string without = build_dovo4_meta(dir.path() / "game", modules);
    // substr(2) drops the opening bracket and line break, so the module records must follow the
    // new one unchanged.
    EXPECT_EQ(build_dovo4_meta(dir.path() / "game", modules, &origin),
              "[\n"
              "  {\n"
              "    \"prepared_from\": \"eboot.bin\",\n"
              "    \"eboot_size\": 123456,\n"
              "    \"eboot_sha256\": \"" + origin.eboot_sha256 + "\"\n"
              "  },\n" + without.substr(2));
    // With no modules the eboot record is also the last one, so no comma may follow it.
    EXPECT_EQ(build_dovo4_meta(dir.path() / "game", {}, &origin),
              "[\n  {\n    \"prepared_from\": \"eboot.bin\",\n    \"eboot_size\": 123456,\n"
              "    \"eboot_sha256\": \"" + origin.eboot_sha256 + "\"\n  }\n]\n");
}

} // namespace
} // namespace ks::testing
