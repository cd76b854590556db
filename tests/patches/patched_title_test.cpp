// A synthetic title run with --cpu-only exits with *slot + constant: the slot
// holds a pointer the loader relocated, the constant sits in its data. Its
// exit code shows which patches landed before the game ran.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "boot_image/boot_image_builder.h"
#include "boot_image/guest_code.h"
#include "boot_image/run_probe.h"
#include "test_image.h"
#include "common/nid.h"

namespace ks::test {
namespace {

constexpr uint64_t kEntry = 0x100;
constexpr uint64_t kSlot = 0x2000;     // pointer to kCell (kind-0 relocation)
constexpr uint64_t kConstant = 0x2008; // 4
constexpr uint64_t kCell = 0x2010;     // 3
constexpr uint64_t kOtherCell = 0x2100;
constexpr int kUnpatched = 7;

void put_u64(BootSpec& s, uint64_t offset, uint64_t value) {
    std::memcpy(s.image.data() + offset, &value, 8);
}

BootSpec title() {
    BootSpec s;
    s.version = 2;
    s.capabilities = 1;
    s.image.assign(0x4000, 0);
    s.entry = kEntry;
    s.segments = {{0x0000, 0x2000, 5}, {0x2000, 0x2000, 6}};
    s.names = {compute_nid("exit") + "#q#q"};
    s.relocs.push_back({kSlot, 0, static_cast<int64_t>(kCell), 0});
    put_u64(s, kConstant, 4);
    put_u64(s, kCell, 3);

    GuestCode c(kEntry);
    c.sub(c.rsp, 8);
    c.load_image_address(c.rcx, kSlot);
    c.mov(c.rcx, c.qword[c.rcx]);
    c.mov(c.edi, c.dword[c.rcx]);
    c.load_image_address(c.rdx, kConstant);
    c.add(c.edi, c.dword[c.rdx]);
    c.load_import(c.rax, 0);
    c.call(c.rax);
    c.ud2();
    c.place(s);
    return s;
}

const std::string kExitCodeToml = R"([meta]
title = "Exit code"
[param.code]
default = 39

[[patch]]
name = "exit code"
address = 0x2008
expect = "04 00 00 00"
write = { u32 = "{code}" }
)";

// Points the slot at another cell holding 38: 38 + 4.
std::string binary_patch(bool overlap_half_the_slot) {
    BinaryPatch p;
    p.base = 0x10000000;
    const auto value = le64(38);
    p.records.push_back({kOtherCell, {value.begin(), value.begin() + 4}});
    if (overlap_half_the_slot)
        p.records.push_back({kSlot + 4, {0, 0, 0, 0}});
    else
        p.records.push_back({kSlot, le64(p.base + kOtherCell)});
    return p.bytes();
}

struct TitleCase {
    const char* name;
    std::map<std::string, std::string> files;
    std::vector<std::string> options;
    int exit_code;
    std::string out_line;
    std::string err_line;
};

class PatchedTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(PatchedTitle, PatchesLandBeforeTheGameRuns) {
    const TitleCase& c = GetParam();
    const TempFolder folder;
    ASSERT_TRUE(write_boot_image(title(), folder / "gamecore.so"));
    for (const auto& [name, text] : c.files) folder.Write(name, text);
    std::vector<std::string> args = {"gamecore.so", "--cpu-only"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProbeRun run = run_probe(folder.path(), args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
    EXPECT_NE(run.out.find(c.out_line), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(c.err_line), std::string::npos) << run.err;
    if (c.exit_code == 1) {
        EXPECT_EQ(run.error_log, c.err_line);
        EXPECT_EQ(run.out.find("Entering original x86-64 code"), std::string::npos) << run.out;
    }
}

const std::map<std::string, std::string> kPatchFolder = {{"patches/active.txt", "exit_code\n"},
                                                         {"patches/exit_code.toml", kExitCodeToml}};

INSTANTIATE_TEST_SUITE_P(
    Table, PatchedTitle,
    ::testing::Values(
        TitleCase{"Unpatched", {}, {}, kUnpatched, "Entering original x86-64 code", ""},
        TitleCase{"DefaultFolder",
                  kPatchFolder,
                  {},
                  42,
                  "[Patch Engine] Loading patch 'Exit code' (exit_code.toml)\n"
                  "  [OK] Applied rule 'exit code' at +0x2008 (4 bytes)\n"
                  "[Patch Engine] Total rules applied: 1\n",
                  ""},
        TitleCase{"NamedFolder",
                  {{"mine/active.txt", "exit_code"}, {"mine/exit_code.toml", kExitCodeToml}},
                  {"--patches", "mine"},
                  42,
                  "  [OK] Applied rule 'exit code'",
                  ""},
        TitleCase{"PatchesOff",
                  kPatchFolder,
                  {"--no-patches"},
                  kUnpatched,
                  "Patches disabled (--no-patches or KS_NO_PATCHES set); running clean "
                  "unpatched binary.\n",
                  ""},
        TitleCase{"FailingRule",
                  {{"one.toml", "[[patch]]\naddress = 0x2008\nwrite = { u32 = 35 }\n"}},
                  {"--patches", "one.toml"},
                  kUnpatched,
                  "",
                  "  [FAIL] Rule 'unnamed_rule': 'u32' value is not a string expression!\n"},
        TitleCase{"BinaryFile",
                  {{"fix.bin", binary_patch(false)}},
                  {"--patches", "fix.bin"},
                  42,
                  "Patches: 2 writes, 12 bytes applied, 1 pointers rebased\n",
                  ""},
        TitleCase{"BinaryDefect",
                  {{"fix.bin", binary_patch(true)}},
                  {"--patches", "fix.bin"},
                  1,
                  "",
                  "ERROR: patch overlaps a relocation\n"}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace ks::test
