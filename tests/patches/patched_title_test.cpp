// A synthetic title run with --cpu-only exits with *slot + constant: the slot
// holds a pointer the loader relocated, the constant sits in its data. Its
// exit code shows which patches landed before the game ran.
#include <gtest/gtest.h>

#include <map>

#include "boot_image/boot_image_builder.h"
#include "boot_image/exit_code_title.h"
#include "boot_image/run_probe.h"
#include "test_image.h"

namespace ks::test {
namespace {

constexpr uint64_t kSlot = ExitCodeTitle::kSlot;
constexpr uint64_t kOtherCell = ExitCodeTitle::kOtherCell;
// The exit code when no patch has landed. The cases whose patches are off or whose rule fails
// expect it too, which tells them apart from the 42 of a patched run.
constexpr int kUnpatched = ExitCodeTitle::kUnpatched;

BootSpec title() { return ExitCodeTitle::Build(); }

// The rule replaces the 4-byte constant 4 with the parameter's default, 39. The patched cases
// expect 42, so the cell behind the relocated slot supplies the other 3. `expect` ties the rule to
// a constant that still holds 4.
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
    // Record targets are plain image offsets, but the pointer stored in the slot below is built on
    // this base. The loader has to rebase it to where the image really lies, or the title would
    // read a wrong address.
    p.base = 0x10000000;
    const auto value = le64(38);
    // Only the low four bytes of the value are written. With the 8-byte pointer that makes the 12
    // bytes in two writes that the BinaryFile case expects to see reported.
    p.records.push_back({kOtherCell, {value.begin(), value.begin() + 4}});
    // Four bytes at kSlot + 4 cover just the upper half of the 8-byte relocated pointer. Such a
    // record can be neither rebased nor kept apart from the relocation, so the run must end with
    // an error.
    if (overlap_half_the_slot)
        p.records.push_back({kSlot + 4, {0, 0, 0, 0}});
    else
        p.records.push_back({kSlot, le64(p.base + kOtherCell)});
    return p.bytes();
}

// `files` maps names inside the temporary folder to their text, and `options` follow the fixed
// arguments. An empty `out_line` or `err_line` demands nothing, since an empty string is found in
// any output.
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
    // Exit code 1 stands for a run refused before the game starts: the error log must be exactly
    // `err_line`, and the entry message must be absent. A failing TOML rule is different, as its
    // case still expects the unpatched exit code.
    if (c.exit_code == 1) {
        EXPECT_EQ(run.error_log, c.err_line);
        EXPECT_EQ(run.out.find("Entering original x86-64 code"), std::string::npos) << run.out;
    }
}

// Shared by DefaultFolder and PatchesOff, so that only the option can explain their different exit
// codes. The list names the patch without its .toml extension.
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
