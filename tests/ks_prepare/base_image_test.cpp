// boot.bin: golden bytes of a small executable, import numbering, the libc
// probe, and a table of damaged executables with their messages.
#include "boot_image_expect.h"
#include "fixtures.h"
#include "temp_dir/temp_dir.h"
#include "synthetic_dump.h"
#include "tools/ks_prepare/base_image_builder.h"
#include "tools/ks_prepare/file_io.h"
#include "tools/ks_prepare/image_digest.h"
#include "tools/ks_prepare/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace ks::testing {
namespace {

DumpFiles only_eboot(std::vector<uint8_t> eboot) {
    return {.eboot = std::move(eboot), .libc = {}, .fios2 = {}, .param_sfo = {}, .trophy = {}};
}

// The memory image expected from small_executable(): code at 0, data at kDataVaddr, and zeros in
// the gap and in the tail beyond the data's file bytes.
std::vector<uint8_t> small_image() {
    std::vector<uint8_t> image(kDataVaddr + kDataMemSize, 0);
    const auto code = small_code();
    std::copy(code.begin(), code.end(), image.begin());
    std::fill_n(image.begin() + kDataVaddr, kDataFileSize, 0x11);
    // This relocation needs no load address, so its result is already stored in the image and it
    // is missing from the relocation list in the golden bytes.
    write_u64_le(image.data() + 0x4018, 0x1235);  // absolute symbol 0x1234 + 1
    return image;
}

TEST(BaseImage, GoldenBytesOfASmallExecutable) {
    TempDir dir;
    write_dump(dir.path() / "game", only_eboot(small_executable().build()));
    // Neither out nor nested exists yet, so the preparation has to create the whole path.
    const BaseResult r = prepare_base(dir.path() / "game", dir.path() / "out" / "nested");

    ExpectedBytes expected;
    // Eight bytes of magic and six 8-byte words make a 56-byte header. It starts with the image
    // size 0x4100 and ends with the flags; the 4 counts relocations, and the 2s on either side of
    // it count imports and segments.
    expected.text("KSPROBE2").words({0x4100, 0, 2, 4, 2, 1});
    // Three words for each segment: address, memory size and ELF flags.
    expected.words({0, 0x40, 5, 0x4000, 0x100, 6});
    expected.slot("1jfXLRVzisc#B#B").slot("uMei1W9uyNo#B#B");
    // A relocation takes four words: target, kind, import index or value, and addend. Kinds 1 and
    // 2 refer to the name slots above by index, here 0 and 1; kind 0 carries a finished value such
    // as 0x20.
    expected.words({0x4000, 1, 0, 0});
    expected.words({0x4008, 0, 0x20, 0});
    expected.words({0x4010, 2, 1, 8});
    expected.words({0x4020, 0, 0x12, 0});
    expected.raw(small_image());
    EXPECT_EQ(read_file_bytes(dir.path() / "out" / "nested" / "boot.bin"), expected.bytes());
    // The output is written under this temporary name first, and a successful run must not leave
    // it behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "nested" / "boot.bin.dhtmp"));

    EXPECT_EQ(r.size, 0x4100u);
    EXPECT_EQ(r.num_imports, 2u);
    EXPECT_EQ(r.num_relocs, 4u);
    EXPECT_EQ(r.flags, 1u);  // no libc.prx
    EXPECT_EQ(r.image, small_image());
}

TEST(BaseImage, SegmentsListedHighestFirstGiveTheSameImage) {
    ElfBuilder b;
    // The data segment goes in first although its address is higher; the image has to be laid out
    // by address, not by header order.
    b.add_segment(PT_LOAD, 6, kDataVaddr, std::vector<uint8_t>(kDataFileSize, 0x11), kDataMemSize);
    b.add_segment(PT_LOAD, 5, 0, small_code());
    b.add_symbol("", STT_OBJECT, STB_LOCAL, SHN_ABS, 0x1234, 0);
    // Symbol 1 is the absolute one, as index 0 is ELF's reserved empty symbol. Its value 0x1234
    // plus addend 1 gives the 0x1235 that small_image() expects.
    b.add_reloc(0x4018, R_X86_64_64, 1, 1);
    TempDir dir;
    write_dump(dir.path() / "game", only_eboot(b.build()));
    const BaseResult r = prepare_base(dir.path() / "game", dir.path() / "out");
    EXPECT_EQ(r.image, small_image());
    ASSERT_EQ(r.segments.size(), 2u);
    // The segment list, unlike the image, keeps the order of the headers.
    EXPECT_EQ(r.segments[0].vaddr, kDataVaddr);
}

TEST(BaseImage, ImportsAreNumberedLinkageTableFirstAndShared) {
    ElfBuilder b;
    b.add_segment(PT_LOAD, 5, 0, small_code());
    b.add_segment(PT_SCE_RELRO, 4, 0x1000, std::vector<uint8_t>(0x40, 0));  // read-only after relocation
    b.import_library({"libkernel", 1});
    b.needed_module({"libkernel", 1});
    // Added before the other symbol, yet it ends up as import 1: numbers are given in the order
    // relocations are met, and the linkage table is read first.
    const uint32_t only_data_table = b.add_import("exit", "libkernel", "libkernel");
    const uint32_t in_linkage_table = b.add_import("sceKernelUsleep", "libkernel", "libkernel");
    b.add_reloc(0x1000, R_X86_64_GLOB_DAT, only_data_table, 0);
    b.add_reloc(0x1008, R_X86_64_64, in_linkage_table, 0);
    // The final true puts this relocation into the linkage table. It comes last here but is first
    // in the output, which gives sceKernelUsleep index 0; the entry at 0x1008 then reuses that
    // index instead of adding a third name.
    b.add_reloc(0x1010, R_X86_64_JUMP_SLOT, in_linkage_table, 0, true);
    TempDir dir;
    write_dump(dir.path() / "game", only_eboot(b.build()));
    const BaseResult r = prepare_base(dir.path() / "game", dir.path() / "out");
    EXPECT_EQ(r.names, (std::vector<std::string>{"1jfXLRVzisc#B#B", "uMei1W9uyNo#B#B"}));
    ASSERT_EQ(r.relocs.size(), 3u);
    EXPECT_EQ(r.relocs[0].target, 0x1010u);  // linkage table first
    EXPECT_EQ(r.relocs[0].sym_or_val, 0);
    EXPECT_EQ(r.relocs[1].sym_or_val, 1);
    EXPECT_EQ(r.relocs[2].sym_or_val, 0);    // the same symbol keeps its index
    ASSERT_EQ(r.segments.size(), 2u);
    // The RELRO segment is kept like a load segment, with its own address and flags; without it
    // the three targets above would lie outside mapped memory.
    EXPECT_EQ(r.segments[1].vaddr, 0x1000u);
    EXPECT_EQ(r.segments[1].flags, 4u);
}

TEST(BaseImage, NamesOf127BytesFitAndLongerOnesWriteNothing) {
    // A name slot has 128 bytes including the closing zero, so 127 is the longest name that fits
    // and 128 the shortest that is refused.
    for (size_t length : {127u, 128u}) {
        ElfBuilder b;
        b.add_segment(PT_LOAD, 5, 0, small_code());
        const uint32_t sym = b.add_symbol(std::string(length, 'n'), STT_FUNC, STB_GLOBAL, SHN_UNDEF, 0, 0);
        b.add_reloc(0x8, R_X86_64_JUMP_SLOT, sym, 0, true);
        TempDir dir;
        write_dump(dir.path() / "game", only_eboot(b.build()));
        if (length == 127) {
            prepare_base(dir.path() / "game", dir.path() / "out");
            const auto bytes = read_file_bytes(dir.path() / "out" / "boot.bin");
            // The slot follows the 56-byte header and one 24-byte segment entry. Its bytes 126 and
            // 127 must be the last letter and the terminator.
            const size_t slot = 56 + 24;
            EXPECT_EQ(bytes[slot + 126], 'n');
            EXPECT_EQ(bytes[slot + 127], 0);
        } else {
            EXPECT_THROW(prepare_base(dir.path() / "game", dir.path() / "out"), std::runtime_error);
            EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "boot.bin"));
            // The temporary file is checked too, so a refused name leaves no partial output under
            // either name.
            EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "boot.bin.dhtmp"));
        }
    }
}

// A libc whose _init_env starts at 0x10 with the given symbol size, so callers can vary its first
// byte and its length separately.
ElfBuilder libc_with_init_env(std::vector<uint8_t> code, uint64_t size) {
    ElfBuilder b;
    b.set_type(0xFE18);
    b.add_segment(PT_LOAD, 5, 0, std::move(code));
    b.own_module({"libc", 0});
    b.export_library({"libc", 0});
    b.add_export("_init_env", "libc", "libc", STT_FUNC, 0x10, size);
    return b;
}

// The flag is 1 when there is no libc, or when its _init_env is a single return instruction and so
// does nothing. Both conditions count: a return byte in a function of size 2 gives 0, and so does
// another first byte with size 1. A libc whose dynlib block cannot be found gives 0 as well and is
// no error.
TEST(BaseImage, FlagsFollowLibcsInitEnv) {
    std::vector<uint8_t> ret_code(0x20, 0x90);
    // 0xC3 is the x86 return and 0x90 a no-op; the 0x55 used below is push rbp, a usual first
    // instruction of a real function.
    ret_code[0x10] = 0xC3;
    std::vector<uint8_t> real_code = ret_code;
    real_code[0x10] = 0x55;
    ElfBuilder no_tables = libc_with_init_env(ret_code, 1);
    std::vector<uint8_t> without_dynlib = no_tables.build();
    // Renames the header's type so that a search for the dynlib block finds nothing, while the
    // bytes of the block stay in place.
    set_phdr(without_dynlib, find_phdr(without_dynlib, PT_SCE_DYNLIBDATA), kPType, 0x6FFFFFFF);
    const struct { const char* name; std::optional<std::vector<uint8_t>> libc; uint64_t flags; } cases[] = {
        {"no libc", std::nullopt, 1},
        {"bare return", libc_with_init_env(ret_code, 1).build(), 1},
        {"real function", libc_with_init_env(real_code, 1).build(), 0},
        {"return of a longer function", libc_with_init_env(ret_code, 2).build(), 0},
        {"no dynlib block", without_dynlib, 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        DumpFiles files = only_eboot(small_executable().build());
        files.libc = c.libc;
        write_dump(dir.path() / "game", files);
        EXPECT_EQ(prepare_base(dir.path() / "game", dir.path() / "out").flags, c.flags) << c.name;
    }
}

// The last byte of the code segment's zero-filled tail (the entry must lie in
// executable code: the runtime refuses any other).
TEST(BaseImage, EntryInTheZeroFilledTailIsAccepted) {
    constexpr uint64_t kCodeMemSize = 0x100;
    ElfBuilder b = small_executable();
    // Address 0xFF is past the segment's file bytes but inside its 0x100 bytes of memory, so the
    // range check has to use the memory size.
    b.set_entry(kCodeMemSize - 1);
    std::vector<uint8_t> eboot = b.build();
    // Patched after building, because the header must claim more memory than the code bytes fill.
    set_phdr(eboot, 0, kPMemsz, kCodeMemSize);
    TempDir dir;
    write_dump(dir.path() / "game", only_eboot(eboot));
    EXPECT_EQ(prepare_base(dir.path() / "game", dir.path() / "out").entry, kCodeMemSize - 1);
}

// Gives the exception's message, or the marker "(no error)" when the preparation succeeds, so a
// table can compare both outcomes as text. On failure it also checks that no boot.bin was written.
std::string base_error(const std::vector<uint8_t>& eboot) {
    TempDir dir;
    write_dump(dir.path() / "game", only_eboot(eboot));
    try {
        prepare_base(dir.path() / "game", dir.path() / "out");
    } catch (const std::exception& e) {
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "boot.bin"));
        return e.what();
    }
    return "(no error)";
}

// Offset of the first symbol name in the string table (which starts the dynlib block).
uint64_t first_name_offset(const std::vector<uint8_t>& elf) {
    const std::string name = "1jfXLRVzisc#B#B";
    const auto at = std::search(elf.begin(), elf.end(), name.begin(), name.end());
    // The search yields a file offset; subtracting the block's own file offset makes it relative
    // to the string table. The name must occur in the file for this to mean anything.
    return static_cast<uint64_t>(at - elf.begin()) - get_phdr(elf, find_phdr(elf, PT_SCE_DYNLIBDATA), kPOffset);
}

TEST(BaseImage, DamagedExecutablesGiveTheirMessages) {
    // Changes the builder before the file is laid out, for entries, tags and relocations; patch
    // below alters header fields in the finished bytes, such as sizes that contradict the data.
    auto edit = [](std::function<void(ElfBuilder&)> change) {
        ElfBuilder b = small_executable();
        change(b);
        return b.build();
    };
    auto patch = [](std::function<void(std::vector<uint8_t>&)> change) {
        std::vector<uint8_t> e = small_executable().build();
        change(e);
        return e;
    };
    // Needed to find where the first name starts: a string table size of that offset plus 5 cuts
    // the name after five characters, before its closing zero.
    const std::vector<uint8_t> plain = small_executable().build();
    // Several rows aim at sums that overflow or barely cross a limit. A relocation writes 8 bytes,
    // so 0x40FC would end at 0x4104, past the segment end 0x4100, and a target 4 below the top of
    // the address range would wrap round to 4. Data at 0x20000000 - 0x80 with 0x100 bytes ends
    // 0x80 past 512 MiB. Table sizes of 25 are no multiple of the 24-byte entry.
    const struct { const char* name; std::vector<uint8_t> eboot; const char* message; } cases[] = {
        {"no load segment", patch([](auto& e) { set_phdr(e, 0, kPType, 3); set_phdr(e, 1, kPType, 3); }),
         "invalid memory image"},
        {"entry outside", edit([](auto& b) { b.set_entry(0x5000); }), "invalid memory image"},
        {"beyond 512 MiB", patch([](auto& e) { set_phdr(e, 1, kPVaddr, 0x20000000 - 0x80); }), "invalid memory image"},
        {"size wraps", patch([](auto& e) { set_phdr(e, 1, kPMemsz, ~uint64_t(0) - 0x100); }), "invalid memory image"},
        {"file bigger than memory", patch([](auto& e) { set_phdr(e, 1, kPMemsz, 0x20); }),
         "segment file size exceeds memory size"},
        {"no dynamic", patch([](auto& e) { set_phdr(e, find_phdr(e, PT_DYNAMIC), kPType, 3); }), "missing PT_DYNAMIC"},
        {"no dynlib", patch([](auto& e) { set_phdr(e, find_phdr(e, PT_SCE_DYNLIBDATA), kPType, 3); }),
         "missing PT_SCE_DYNLIBDATA"},
        {"symbol table 25", edit([](auto& b) { b.add_tag(DT_SCE_SYMTABSZ, 25); }), "bad symbol table size"},
        {"symbol table past block", edit([](auto& b) { b.add_tag(DT_SCE_SYMTABSZ, 24 * 4000); }),
         "symbol table out of bounds"},
        {"string table past block", edit([](auto& b) { b.add_tag(DT_SCE_STRSZ, 0x100000); }),
         "string table out of bounds"},
        {"string table wraps", edit([](auto& b) { b.add_tag(DT_SCE_STRTAB, ~uint64_t(0) - 1); }),
         "string table out of bounds"},
        {"name outside string table", edit([](auto& b) { b.add_tag(DT_SCE_STRSZ, 0); }), "string offset out of bounds"},
        {"name cut", edit([&](auto& b) { b.add_tag(DT_SCE_STRSZ, first_name_offset(plain) + 5); }),
         "unterminated string"},
        {"relocation table 25", edit([](auto& b) { b.add_tag(DT_SCE_RELASZ, 25); }), "bad relocation table size"},
        {"relocation table past block", edit([](auto& b) { b.add_tag(DT_SCE_PLTRELSZ, 24 * 4000); }),
         "relocation table out of bounds"},
        {"relocation across segment end", edit([](auto& b) { b.add_reloc(0x40FC, R_X86_64_RELATIVE, 0, 0); }),
         "relocation outside mapped segments"},
        {"relocation between segments", edit([](auto& b) { b.add_reloc(0x1000, R_X86_64_RELATIVE, 0, 0); }),
         "relocation outside mapped segments"},
        {"relocation target wraps", edit([](auto& b) { b.add_reloc(~uint64_t(0) - 3, R_X86_64_RELATIVE, 0, 0); }),
         "relocation outside mapped segments"},
        {"type 5", edit([](auto& b) { b.add_reloc(0x4028, 5, 1, 0); }), "unsupported relocation 5"},
        {"symbol index past table", edit([](auto& b) { b.add_reloc(0x4028, R_X86_64_GLOB_DAT, 99, 0); }),
         "relocation symbol index out of range"},
        {"data addend 4096", edit([](auto& b) { b.add_reloc(0x4028, R_X86_64_GLOB_DAT, 2, 4096); }),
         "unsupported import addend"},
        {"data addend negative", edit([](auto& b) { b.add_reloc(0x4028, R_X86_64_GLOB_DAT, 2, -1); }),
         "unsupported import addend"},
        {"function addend 8", edit([](auto& b) { b.add_reloc(0x4028, R_X86_64_JUMP_SLOT, 1, 8); }),
         "unsupported import addend"},
    };
    // Messages are compared whole, so a row also fails when another check fires before the
    // intended one.
    for (const auto& c : cases) EXPECT_EQ(base_error(c.eboot), c.message) << c.name;
    // The largest addend accepted for a data import, one below the 4096 refused in the table.
    EXPECT_EQ(base_error(edit([](auto& b) { b.add_reloc(0x4028, R_X86_64_GLOB_DAT, 2, 4095); })), "(no error)");
}

TEST(ImageDigest, LaysSegmentsOutWhateverTheirOrderAndClipsToMemorySize) {
    std::vector<uint8_t> elf(0x300);
    for (size_t i = 0; i < elf.size(); ++i) elf[i] = static_cast<uint8_t>(i * 13 + 1);
    // code at 0x10 (0x20 bytes), data at 0x100 (0x40 file bytes of which only 0x30 fit its memory)
    const Elf64_Phdr code{PT_LOAD, 5, 0x40, 0x10, 0x10, 0x20, 0x28, 16};
    // Fields run type, flags, file offset, two addresses, file size, memory size, alignment. The
    // file offers 0x40 bytes but memory holds 0x30, so the last 0x10 must be dropped.
    const Elf64_Phdr data{PT_SCE_RELRO, 6, 0x200, 0x100, 0x100, 0x40, 0x30, 16};
    // Covers the entire file at address 0; if this type were laid out too, it would overwrite the
    // others and change the digest.
    const Elf64_Phdr other{PT_DYNAMIC, 6, 0x0, 0x0, 0x0, 0x300, 0x300, 8};
    // The image runs from address 0 to the highest segment end, 0x100 + 0x30, and gaps count as
    // zeros, including the 0x10 bytes before the code.
    std::vector<uint8_t> expected(0x130, 0);
    std::copy_n(elf.begin() + 0x40, 0x20, expected.begin() + 0x10);
    std::copy_n(elf.begin() + 0x200, 0x30, expected.begin() + 0x100);
    const std::string digest = SHA256::hash_bytes(expected.data(), expected.size());
    EXPECT_EQ(memory_image_digest(elf, {code, other, data}), digest);
    EXPECT_EQ(memory_image_digest(elf, {data, code}), digest);
    // Without segments the image is empty, and the digest is that of zero bytes rather than an
    // error.
    EXPECT_EQ(memory_image_digest(elf, {}), SHA256::hash_bytes(nullptr, 0));
}

} // namespace
} // namespace ks::testing
