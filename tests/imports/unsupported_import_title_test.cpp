// Synthetic titles run with --cpu-only: an import nobody provides ends at its
// trap with the report and exit code 20; a provided exit ends with the
// game's code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "boot_image/boot_image_builder.h"
#include "boot_image/guest_code.h"
#include "boot_image/run_probe.h"
#include "common/nid.h"

namespace ks::test {
namespace {

using ::testing::HasSubstr;

// Builds tiny guest programs that call one import, runs each in a separate process, and checks its
// exit code and printed text. title_calling() assembles the program and reports where the call
// returns to; the test puts that offset into the expected lines before comparing. The program ends
// with exit(7) if the import comes back, a code that no case expects, so a silent return is
// noticed.
constexpr uint64_t kEntry = 0x1000;

// Entry: edi = argument; call import `index`; then exit(7) should it return.
BootSpec title_calling(uint64_t index, uint32_t argument, uint64_t* return_offset) {
    BootSpec s;
    s.version = 2;
    s.capabilities = 1;
    s.image.assign(0x4000, 0);
    s.entry = kEntry;
    // Address, size and ELF flags: 5 is read and execute, 6 is read and write. The entry at 0x1000
    // has to lie in the executable one.
    s.segments = {{0x0000, 0x2000, 5}, {0x2000, 0x2000, 6}};
    // Cases select imports by position in this list, and the fallback below loads index 0, so exit
    // must stay first.
    s.names = {compute_nid("exit") + "#t#n", compute_nid("sceGnmSetVsShader") + "#q#l",
               compute_nid("sceKernelUsleep") + "#s#B"};
    GuestCode c(kEntry);
    // A function entered by a call starts with rsp 8 off a multiple of 16; this restores the
    // alignment the ABI wants at the calls below.
    c.sub(c.rsp, 8);
    c.mov(c.edi, argument);
    c.load_import(c.rax, index);
    // The offset taken right after this instruction is the return address the call pushes, which
    // the report prints as the caller.
    c.call(c.rax);
    *return_offset = c.here();
    c.mov(c.edi, 7);
    c.load_import(c.rax, 0);
    c.call(c.rax);
    // Faults at once should exit itself return, instead of running into the zero bytes behind the
    // code.
    c.ud2();
    c.place(s);
    return s;
}

struct TitleCase {
    const char* name;
    uint64_t import_index;
    uint32_t argument;
    bool strict;
    int exit_code;
    std::vector<std::string> lines; // "%r" stands for the return offset in hex
};

class ImportTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(ImportTitle, EndsAsTheImportDecides) {
    const TitleCase& c = GetParam();
    const TempFolder folder;
    uint64_t return_offset = 0;
    // Building the title also fills return_offset, so this must precede the formatting of hex.
    ASSERT_TRUE(write_boot_image(title_calling(c.import_index, c.argument, &return_offset),
                                 folder / "gamecore.so"));
    std::vector<std::string> args = {"gamecore.so", "--cpu-only"};
    if (c.strict) args.push_back("--strict-imports");
    const ProbeRun run = run_probe(folder.path(), args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
    char hex[32];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(return_offset));
    // Taken by value because the placeholder is replaced in the copy; the parameter itself is
    // const.
    for (std::string line : c.lines) {
        if (const size_t at = line.find("%r"); at != std::string::npos) line.replace(at, 2, hex);
        EXPECT_THAT(run.out, HasSubstr(line)) << run.err;
    }
}

const std::string kGnm = compute_nid("sceGnmSetVsShader") + "#q#l";
const std::string kExit = compute_nid("exit") + "#t#n";
const std::string kRule(80, '=');

// Argument and exit code are both 42 in the first case, which shows that the game's own code is
// passed on. The strict case makes the same call, but exit is unbound there, so it ends at the
// trap with 20 and the argument appears as 0x2a.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImportTitle,
    ::testing::Values(
        TitleCase{"ProvidedExit", 0, 42, false, 42,
                  {"Runtime: guest requested exit(42) from thread 'main'"}},
        TitleCase{"NobodyProvidesTheGnmCall", 1, 0x5150, false, 20,
                  {"STOP: first unsupported PS4 import: " + kGnm + " (index 1)\nAPI: sceGnmSetVsShader\n",
                   "Caller return offset: 0x%r; first argument: 0x5150\n",
                   "Runtime: _init_env=0, atexit=0",
                   "Original guest entry instructions executed; game initialization is "
                   "incomplete.\n\n" + kRule + "\n",
                   "  [ERROR] UNSUPPORTED GAME BUILD / MODIFIED EXECUTABLE DETECTED\n" + kRule +
                       "\n  An unsupported PS4 import was called during execution.\n",
                   "  Import: " + kGnm + " (sceGnmSetVsShader)\n"}},
        TitleCase{"StrictExitEndsAtItsTrap", 0, 42, true, 20,
                  {"STOP: first unsupported PS4 import: " + kExit + " (index 0)\nAPI: exit\n",
                   "first argument: 0x2a\n"}}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace ks::test
