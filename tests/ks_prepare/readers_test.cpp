// SELF/ELF conversion, param.sfo and module reading, with tables of damaged
// inputs and the message each must give.
#include "fixtures.h"
#include "temp_dir/temp_dir.h"
#include "synthetic_dump.h"
#include "tools/ks_prepare/file_io.h"
#include "common/nid.h"
#include "tools/ks_prepare/parsed_module.h"
#include "tools/ks_prepare/self_reader.h"
#include "tools/ks_prepare/sfo_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace ks::testing {
namespace {

// Feeds small inputs built in memory to four readers and writers, and compares either the parsed
// result or the exact error text. Damage tests start every row from a fresh valid input, change a
// few bytes of it, and run one loop over the table. The helpers conversion_error and module_error
// turn an exception into its text, so that loop is a plain string comparison. Conversion and
// param.sfo work on byte vectors directly, while module reading and the file functions take paths
// and so go through a temporary directory. The tests share no state and can run in any order.
struct Converted {
    std::vector<uint8_t> elf;
    Elf64_Ehdr header{};
    std::vector<Elf64_Phdr> phs;
    std::vector<uint32_t> missing;
};

// Gathers the four outputs of parse_self_or_elf into one value so that two conversions can be
// compared side by side. A failure leaves as an exception, which conversion_error depends on.
Converted convert(const std::vector<uint8_t>& input) {
    Converted c;
    parse_self_or_elf(input, c.elf, c.header, c.phs, c.missing);
    return c;
}

// Yields the exception's text, or "(no error)" when the conversion succeeds. That placeholder
// equals no message in the table, so a damaged input that is wrongly accepted fails its row
// instead of passing unnoticed.
std::string conversion_error(const std::vector<uint8_t>& input) {
    try {
        convert(input);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// The SELF entry of the carried segment `n` (in carried order).
uint8_t* self_entry(std::vector<uint8_t>& self, size_t n) { return self.data() + 32 + 32 * n; }

TEST(SelfOrElf, PlainElfIsCutAtItsLastSegment) {
    std::vector<uint8_t> elf = small_executable().build();
    const size_t length = elf.size();
    // The 100 bytes of 0xEE lie after everything the program headers cover. The converted image
    // must come back at the length before this resize, which shows its end is taken from the
    // segments and not from the input's size.
    elf.resize(length + 100, 0xEE);
    const Converted c = convert(elf);
    EXPECT_EQ(c.elf.size(), length);
    EXPECT_TRUE(c.missing.empty());
    EXPECT_EQ(c.phs.size(), 5u);
    EXPECT_EQ(c.phs[1].vaddr, kDataVaddr);
}

TEST(SelfOrElf, SelfGivesTheSameFlatImageAsItsElf) {
    const std::vector<uint8_t> elf = small_executable().build();
    const Converted plain = convert(elf);
    const Converted wrapped = convert(wrap_as_self(elf));
    EXPECT_EQ(wrapped.elf, plain.elf);
    EXPECT_TRUE(wrapped.missing.empty());
}

// A field of program header `index` of the ELF a SELF carries.
void set_self_phdr(std::vector<uint8_t>& self, uint64_t index, PhdrField field, uint64_t value) {
    // The ELF follows one 32-byte SELF header and one 32-byte entry per carried segment, with the
    // entry count in the 16-bit field at 24. With 4 entries it starts at (4 + 1) * 32 = 160.
    const size_t elf_at = (read_u16_le(self.data() + 24) + 1) * 32;
    // set_phdr expects a vector that begins with the ELF header, so the tail is edited as a copy
    // and written back over the same range. This holds only while the edit leaves the length
    // unchanged; a longer copy would run past the end of the SELF.
    std::vector<uint8_t> elf(self.begin() + static_cast<std::ptrdiff_t>(elf_at), self.end());
    set_phdr(elf, index, field, value);
    std::copy(elf.begin(), elf.end(), self.begin() + static_cast<std::ptrdiff_t>(elf_at));
}

TEST(SelfOrElf, SelfWithoutProcessParametersListsThemMissing) {
    const std::vector<uint8_t> elf = small_executable().build();
    const uint32_t procparam = static_cast<uint32_t>(find_phdr(elf, PT_SCE_PROCPARAM));
    // The process parameters share file bytes with the data segment; give
    // them bytes of their own that the SELF then leaves out.
    std::vector<uint8_t> moved = elf;
    moved.resize(elf.size() + 0x10, 0x22);
    // elf.size() is the offset of the first of the 16 bytes just appended, so this header now
    // covers only bytes that no other segment carries.
    set_phdr(moved, procparam, kPOffset, elf.size());
    const Converted c = convert(wrap_as_self(moved, {.omit = {procparam}, .encrypted = {}}));
    // ASSERT rather than EXPECT, since the next line indexes the list and must not run when it is
    // empty.
    ASSERT_EQ(c.missing.size(), 1u);
    EXPECT_EQ(c.missing[0], procparam);
    // Bytes left out are never read, so however far out their header puts
    // them, the image does not grow to hold them.
    std::vector<uint8_t> far = wrap_as_self(moved, {.omit = {procparam}, .encrypted = {}});
    // 0x1F000000 is 496 MiB, under the 512 MiB limit on the image, so the limit cannot be what
    // stops the growth. Only ignoring the segment gives the same size as before.
    set_self_phdr(far, procparam, kPOffset, 0x1F000000);
    const Converted f = convert(far);
    ASSERT_EQ(f.missing.size(), 1u);
    EXPECT_EQ(f.elf.size(), c.elf.size());
}

TEST(SelfOrElf, DamagedInputsGiveTheirMessages) {
    const std::vector<uint8_t> elf = small_executable().build();
    using Mutation = std::function<std::vector<uint8_t>()>;
    auto with_elf = [&](std::function<void(std::vector<uint8_t>&)> change) {
        // Captures by value, so the row owns its own copy of the ELF and of the change. The damage
        // goes into a further copy made on each call, and no row sees another row's edits.
        return [=] { std::vector<uint8_t> e = elf; change(e); return e; };
    };
    // The change is applied after wrapping, so its offsets count from the start of the SELF, not
    // from the ELF inside. Damage to the wrapped ELF's headers has to go through set_self_phdr.
    auto with_self = [&](SelfOptions options, std::function<void(std::vector<uint8_t>&)> change) {
        return [=] { std::vector<uint8_t> s = wrap_as_self(elf, options); change(s); return s; };
    };
    // The wrapping rows guard against sums that overflow. A program header offset of ~0 - 8 plus 5
    // headers of 56 bytes comes round to 271, which looks like a valid end unless the check avoids
    // the addition. In the ELF rows, byte 56 holds the low half of the header count, so 0 and 1
    // make 256. An entry count of 0xFFFF puts the SELF's ELF at 65536 * 32, or 2 MiB, far past the
    // end of the input.
    const struct { const char* name; Mutation input; const char* message; } cases[] = {
        {"three bytes", [] { return std::vector<uint8_t>{0x7F, 'E', 'L'}; }, "file too short"},
        {"neither", [] { return std::vector<uint8_t>(64, 'Z'); },
         "expected PS4 SELF or ELF (eboot.bin is neither: encrypted or damaged dump?)"},
        {"short header", with_elf([](auto& e) { e.resize(40); }), "ELF header out of bounds"},
        {"32-bit class", with_elf([](auto& e) { e[4] = 1; }), "expected little-endian x86-64 ELF"},
        {"big endian", with_elf([](auto& e) { e[5] = 2; }), "expected little-endian x86-64 ELF"},
        {"not x86-64", with_elf([](auto& e) { e[18] = 3; }), "expected little-endian x86-64 ELF"},
        {"no program headers", with_elf([](auto& e) { e[56] = 0; e[57] = 0; }), "unsupported program headers"},
        {"256 program headers", with_elf([](auto& e) { e[56] = 0; e[57] = 1; }), "unsupported program headers"},
        {"odd header size", with_elf([](auto& e) { e[54] = 64; }), "unsupported program headers"},
        {"headers past end", with_elf([](auto& e) { write_u64_le(e.data() + 32, e.size()); }),
         "program headers out of bounds"},
        {"header offset wraps", with_elf([](auto& e) { write_u64_le(e.data() + 32, ~uint64_t(0) - 8); }),
         "program headers out of bounds"},
        {"segment past end", with_elf([](auto& e) { set_phdr(e, 1, kPFilesz, e.size()); }), "ELF image truncated"},
        {"segment size wraps", with_elf([](auto& e) { set_phdr(e, 1, kPFilesz, ~uint64_t(0)); }),
         "probe image exceeds 512 MiB limit"},
        {"segment beyond 512 MiB", with_elf([](auto& e) { set_phdr(e, 0, kPOffset, 0x20000000); }),
         "probe image exceeds 512 MiB limit"},
        {"self header cut", with_self({}, [](auto& s) { s.resize(20); }), "SELF header truncated"},
        {"self entry count too large", with_self({}, [](auto& s) { s[24] = 0xFF; s[25] = 0xFF; }),
         "ELF header out of bounds"},
        {"self encrypted", with_self({.omit = {}, .encrypted = {1}}, [](auto&) {}),
         "encrypted/compressed SELF segment is unsupported"},
        {"self compressed", with_self({}, [](auto& s) { self_entry(s, 0)[0] |= 0x8; }),
         "encrypted/compressed SELF segment is unsupported"},
        {"self bad index", with_self({}, [](auto& s) { write_u64_le(self_entry(s, 0), 0x800 | (200ull << 20)); }),
         "invalid segment index"},
        {"self size differs", with_self({}, [](auto& s) { write_u64_le(self_entry(s, 0) + 24, 1); }),
         "unsupported blocked segment layout"},
        {"self data past end", with_self({}, [](auto& s) { write_u64_le(self_entry(s, 0) + 8, s.size()); }),
         "SELF segment copy out of bounds"},
        {"self data offset wraps", with_self({}, [](auto& s) { write_u64_le(self_entry(s, 0) + 8, ~uint64_t(0)); }),
         "SELF segment copy out of bounds"},
        {"self without code", with_self({.omit = {0}, .encrypted = {}}, [](auto&) {}),
         "required segment 0 is unavailable"},
        // A few pages of code placed 416 MiB into the image: zeros the file never supplies.
        {"self code far out", with_self({}, [](auto& s) { set_self_phdr(s, 0, kPOffset, 0x1A000200); }),
         "SELF segment offsets leave more than 64 MiB that the file does not supply"},
    };
    // Each input is built only here, when its row is called. The comparison is exact, so rewording
    // a message in the converter means changing its row too.
    for (const auto& c : cases) EXPECT_EQ(conversion_error(c.input()), c.message) << c.name;
}

TEST(ParamSfo, ReadsTextAndIntegerEntries) {
    const auto bytes = build_param_sfo({{"TITLE", std::string("Zarvik & Brimbo")},
                                        {"TITLE_ID", std::string("CUSA55501")},
                                        {"USER_DEFINED_PARAM_2", uint32_t{0x20}},
                                        {"TITLE", std::string("Second")}});
    const SfoDictionary d = parse_sfo(bytes);
    // Four entries go in but TITLE appears twice, leaving three keys.
    EXPECT_EQ(d.size(), 3u);
    EXPECT_EQ(sfo_string(d, "TITLE", "?"), "Second");  // a later entry replaces
    EXPECT_EQ(sfo_string(d, "TITLE_ID", "?"), "CUSA55501");
    EXPECT_EQ(sfo_integer(d, "USER_DEFINED_PARAM_2"), 0x20u);
    // Asking for the wrong type is not an error: the string getter gives the caller's fallback for
    // an integer entry, and the integer getter below gives 0 for a text entry.
    EXPECT_EQ(sfo_string(d, "USER_DEFINED_PARAM_2", "fallback"), "fallback");
    EXPECT_EQ(sfo_integer(d, "TITLE"), 0u);
}

TEST(ParamSfo, DamagedEntriesAreSkipped) {
    auto base = [] {
        return build_param_sfo({{"A", std::string("ABC")}, {"B", uint32_t{7}}, {"C", std::string("tail")}});
    };
    // A 20-byte header and the 16-byte entry of A come first, so B's entry starts at 36. Within an
    // entry the rows edit the 16-bit key offset at 0, the value length at 4 and the value offset
    // at 12.
    const uint64_t entry_b = 20 + 16;
    const struct {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> change;
        // The keys that must survive, in the order the dictionary iterates. Damage to B must not
        // take A or C with it.
        std::vector<std::string> keys;
    } cases[] = {
        {"integer of two bytes", [&](auto& s) { write_u32_le(s.data() + entry_b + 4, 2); }, {"A", "C"}},
        {"key outside", [&](auto& s) { s[entry_b] = 0xFF; s[entry_b + 1] = 0xFF; }, {"A", "C"}},
        {"value outside", [&](auto& s) { write_u32_le(s.data() + entry_b + 12, 0x7FFFFFF0); }, {"A", "C"}},
        {"value length wraps", [&](auto& s) { write_u32_le(s.data() + entry_b + 4, 0xFFFFFFFF); }, {"A", "C"}},
        {"count past the table", [&](auto& s) { write_u32_le(s.data() + 16, 0x10000000); }, {"A", "B", "C"}},
        {"key without NUL", [&](auto& s) { write_u32_le(s.data() + 8, static_cast<uint32_t>(s.size() - 1)); s.back() = 'x'; }, {}},
    };
    // Two rows change the file header instead of an entry. A count of 0x10000000 times 16 bytes is
    // exactly 2^32, which is 0 in 32 bits, yet the three real entries must still be read. Moving
    // the key table to the last byte and making that byte 'x' leaves no terminator for any key, so
    // nothing survives.
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = base();
        c.change(bytes);
        const SfoDictionary d = parse_sfo(bytes);
        std::vector<std::string> keys;
        for (const auto& [k, v] : d) keys.push_back(k);
        EXPECT_EQ(keys, c.keys) << c.name;
    }
    // Not const, because operator[] on the next line needs a dictionary it may insert into.
    auto text = parse_sfo(base());
    EXPECT_EQ(std::get<std::string>(text["A"]), "ABC");  // padding NULs removed
    // One byte short of the header gives an empty dictionary, while a full 20 bytes of wrong
    // content throws. Callers have to expect both outcomes.
    EXPECT_TRUE(parse_sfo(std::vector<uint8_t>(19, 0xAB)).empty());
    EXPECT_THROW(parse_sfo(std::vector<uint8_t>(20, 0xAB)), std::runtime_error);
}

// Module-reader failures name the file.
std::string module_error(const std::vector<uint8_t>& bytes) {
    // Must outlive the parse below, since the module is read from this directory.
    TempDir dir;
    const auto path = dir.path() / "libc.prx";
    write_dump(dir.path(), {.eboot = {}, .libc = bytes, .fios2 = {}, .param_sfo = {}, .trophy = {}});
    try {
        parse_module(dir.path() / "sce_module" / "libc.prx");
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// The smallest module the reader accepts here: one code segment, its own module and library both
// under ID 0, and one export. The damage rows change one thing in it, and the conflict rows rely
// on ID 0 being taken.
ElfBuilder small_module() {
    ElfBuilder b;
    b.set_type(0xFE18);
    b.add_segment(PT_LOAD, 5, 0, small_code());
    b.own_module({"libc", 0});
    b.export_library({"libc", 0});
    b.add_export("strlen", "libc", "libc", STT_FUNC, 0, 0x10);
    return b;
}

TEST(ParsedModules, ReadsTablesSymbolsAndIdentities) {
    ElfBuilder b = small_module();
    // The library has version 2 and the module of the same name version 3, so an identity that
    // mixed up the two tables would show in the checks below.
    b.import_library({"libkernel", 5, 2});
    b.needed_module({"libkernel", 5, 3});
    b.export_library({"libc", 0});  // declared twice alike: accepted
    b.add_import("sceKernelUsleep", "libkernel", "libkernel");
    // Symbol 2 is the import: index 0 is the null symbol that opens an ELF symbol table, and 1 is
    // the strlen export from small_module. The last argument puts the relocation into the linkage
    // table.
    b.add_reloc(0x8, R_X86_64_JUMP_SLOT, 2, 0, true);
    b.add_reloc(0x0, R_X86_64_RELATIVE, 0, 4);
    TempDir dir;
    write_dump(dir.path(), {.eboot = {}, .libc = b.build(), .fios2 = {}, .param_sfo = {}, .trophy = {}});
    const ParsedModule m = parse_module(dir.path() / "sce_module" / "libc.prx");

    // The keys are the ID codes used in symbol names: ID 0 is written "A" and ID 5 is written "F".
    // Version 1 is what export_library gives when none is named.
    EXPECT_EQ(m.libraries.at("A"), NameVersion("libc", 1));
    EXPECT_EQ(m.libraries.at("F"), NameVersion("libkernel", 2));
    EXPECT_EQ(m.modules.at("F"), NameVersion("libkernel", 3));
    ASSERT_EQ(m.symbols.size(), 3u);
    // A symbol name is the hash, the library code and the module code joined by '#'. Both codes
    // are "A" because the library and the module each have ID 0.
    EXPECT_EQ(m.symbols[1].name, compute_nid("strlen") + "#A#A");
    ASSERT_TRUE(m.symbols[2].identity);
    EXPECT_EQ(*m.symbols[2].identity,
              (SymbolIdentity{"1jfXLRVzisc", {"libkernel", 2}, {"libkernel", 3}}));
    ASSERT_EQ(m.relocs.size(), 2u);
    EXPECT_EQ(m.relocs[0].type, R_X86_64_JUMP_SLOT);  // the linkage table comes first
    EXPECT_EQ(m.relocs[0].symbol, 2u);
    EXPECT_EQ(m.relocs[1].addend, 4);
    // 32 bytes of digest written as hexadecimal digits.
    EXPECT_EQ(m.sha256.size(), 64u);

    // Identities of other name forms.
    EXPECT_FALSE(m.get_identity("1jfXLRVzisc#F"));
    // An identity needs exactly a hash, a library code and a module code, so one part too many is
    // refused just like one too few.
    EXPECT_FALSE(m.get_identity("1jfXLRVzisc#F#F#F"));
    EXPECT_FALSE(m.get_identity("1jfXLRVzisc#"));
    EXPECT_FALSE(m.get_identity("1jfXLRVzisc#Q#F"));  // unknown library code
    EXPECT_FALSE(m.get_identity("1jfXLRVzisc#libkernel"));
}

TEST(ParsedModules, DamagedModulesGiveTheirMessages) {
    // Rows that change a table's size or offset rely on the added tag prevailing over the value
    // the builder gives for that same table.
    auto with_tag = [](uint64_t tag, uint64_t value) {
        ElfBuilder b = small_module();
        b.add_tag(tag, value);
        return b.build();
    };
    auto retyped = [](uint32_t type) {
        std::vector<uint8_t> e = small_module().build();
        // The segment and its bytes stay in place; only the type changes, to one the reader does
        // not look for, so the lookup by type comes up empty.
        set_phdr(e, find_phdr(e, type), kPType, 0x6FFFFFFF);
        return e;
    };
    ElfBuilder conflict = small_module();
    // Same name and ID as the library already exported, but version 2 instead of 1. A repeat that
    // agrees in everything is accepted, as the test above shows.
    conflict.export_library({"libc", 0, 2});
    ElfBuilder module_conflict = small_module();
    module_conflict.needed_module({"other", 0});
    // Symbols and relocations are 24 bytes each, so 25 is no whole number of records, while 24 *
    // 1000 is whole but reaches past the data. An offset of ~0 - 7 is still a multiple of 8, and
    // adding a table size of 8 or more wraps it round to a small number. Unlike the conversion
    // table, these rows hold finished bytes, built before the loop starts.
    const struct { const char* name; std::vector<uint8_t> bytes; const char* message; } cases[] = {
        {"no dynamic", retyped(PT_DYNAMIC), "missing PT_DYNAMIC in libc.prx"},
        {"no dynlib", retyped(PT_SCE_DYNLIBDATA), "missing PT_SCE_DYNLIBDATA in libc.prx"},
        {"string table size", with_tag(DT_SCE_STRSZ, 0x100000), "string table out of bounds in libc.prx"},
        {"string table wraps", with_tag(DT_SCE_STRTAB, ~uint64_t(0)), "string table out of bounds in libc.prx"},
        {"symbol table 25", with_tag(DT_SCE_SYMTABSZ, 25), "bad symbol table in libc.prx"},
        {"symbol table past", with_tag(DT_SCE_SYMTABSZ, 24 * 1000), "bad symbol table in libc.prx"},
        {"relocation table 25", with_tag(DT_SCE_RELASZ, 25), "bad relocation table in libc.prx"},
        {"linkage table past", with_tag(DT_SCE_PLTRELSZ, 24 * 1000), "bad relocation table in libc.prx"},
        {"relocation offset wraps", with_tag(DT_SCE_RELA, ~uint64_t(0) - 7), "bad relocation table in libc.prx"},
        {"library version differs", conflict.build(), "conflicting library IDs in libc.prx"},
        {"module name differs", module_conflict.build(), "conflicting module IDs in libc.prx"},
        {"library name outside", with_tag(DT_SCE_IMPORT_LIB, 0xFFFF), "string offset out of bounds in libc.prx"},
        {"unterminated name",
         [] {
             ElfBuilder b = small_module();
             b.add_tag(DT_SCE_STRSZ, 3);  // cuts "libc" before its NUL
             return b.build();
         }(),
         "unterminated string in libc.prx"},
    };
    for (const auto& c : cases) EXPECT_EQ(module_error(c.bytes), c.message) << c.name;
}

TEST(Files, MissingFileNamesThePath) {
    TempDir dir;
    try {
        read_file_bytes(dir.path() / "absent.bin");
        // Reached only when the read does not throw; without it a silent success would pass the
        // test.
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "failed to open file: " + (dir.path() / "absent.bin").string());
    }
}

// Zero blocks left as holes read back as the zeros they stand for, wherever
// they lie against the file's blocks: at the start, between data, at the end,
// with a header before them that shifts the block boundaries, and followed by
// an ordinary write or by nothing.
TEST(Files, ImagesWrittenWithHolesReadBackWhole) {
    struct Case {
        const char* name;
        size_t header;
        size_t length;
        std::vector<std::pair<size_t, size_t>> data;  // [from, to) of non-zero bytes
    };
    // Headers are chosen to move data across 4096-byte block edges. With 100 bytes before it, the
    // image byte at 5 * 4096 - 100 lands at file offset 20480, the first byte of block 5. With
    // 4095 before it, image byte 0 is the last of block 0, bytes 1 to 4096 fill block 1 with
    // zeros, and byte 8000 lands at 12095 in block 2.
    const std::vector<Case> cases = {
        {"all zeros", 0, 5 * 4096 + 7, {}},
        {"zeros then data", 0, 6 * 4096, {{4 * 4096 + 1, 4 * 4096 + 2}}},
        {"data, zeros, data, zeros", 100, 9 * 4096 + 11, {{0, 10}, {5 * 4096 - 100, 5 * 4096 - 99}}},
        {"one byte before the next block", 4095, 3 * 4096, {{0, 1}, {8000, 8001}}},
        {"no zeros", 3, 3 * 4096, {{0, 3 * 4096}}},
    };
    // With the empty tail nothing is written after the image, so a hole at its end must still
    // count towards the file's length. With three bytes the next write must land after the hole,
    // not inside it.
    for (const Case& c : cases) for (const std::vector<uint8_t>& tail : {std::vector<uint8_t>{}, {1, 2, 3}}) {
        TempDir dir;
        std::vector<uint8_t> image(c.length, 0);
        // The values run from 1 to 251, so data bytes are never zero. Since 251 does not divide
        // 4096, the pattern shifts from block to block and a misplaced block shows up.
        for (auto [from, to] : c.data)
            for (size_t i = from; i < to; ++i) image[i] = static_cast<uint8_t>(i % 251 + 1);
        const std::vector<uint8_t> header(c.header, 0xAB);
        const auto path = dir.path() / "image.bin";
        {
            // The block around the writer ends before the file is read back, so the reader never
            // sees it while it is still open here.
            OutputFile file(path, "cannot open");
            file.write(header.data(), header.size());
            file.write_leaving_holes(image.data(), image.size());
            file.write(tail.data(), tail.size());
            file.commit();
        }
        // Built by plain appending, with the zeros spelled out, so the comparison catches lost
        // length as well as wrong bytes.
        std::vector<uint8_t> expected = header;
        expected.insert(expected.end(), image.begin(), image.end());
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(read_file_bytes(path), expected) << c.name << ", " << tail.size() << " bytes after";
    }
}

} // namespace
} // namespace ks::testing
