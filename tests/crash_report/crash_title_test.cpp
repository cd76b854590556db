// Synthetic titles run with --cpu-only whose entry faults: each fault gives
// its headline in dovo4_crash.log (and on standard error) and exit code 3.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "boot_image/boot_image_builder.h"
#include "boot_image/guest_code.h"
#include "boot_image/run_probe.h"
#include "common/nid.h"

namespace ks::test {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;

// Builds a tiny boot image for each kind of fault, runs it through the probe and checks the report
// it leaves. faulting_title turns a Fault into a BootSpec whose entry code ends in that fault; the
// parameterised test writes it as gamecore.so in a fresh folder, runs it and matches the log
// against the case's patterns. A new fault needs an enumerator, a branch in the switch and a
// CrashCase.
constexpr uint64_t kEntry = 0x1000;
constexpr uint64_t kCodePage = 0x1800; // in the read-execute segment

enum class Fault { NullCall, WriteReadOnly, WriteUnboundData, Breakpoint, Illegal };

BootSpec faulting_title(Fault fault) {
    BootSpec s;
    s.version = 2;
    s.capabilities = 1;
    s.image.assign(0x4000, 0);
    s.entry = kEntry;
    // The first segment, 0x0000 to 0x1fff, is read-execute and holds both kEntry and kCodePage;
    // the second, up to 0x3fff, is read-write.
    s.segments = {{0x0000, 0x2000, 5}, {0x2000, 0x2000, 6}};
    s.names = {"AAAAAAAAAAA#a#b"}; // a data import nobody provides
    GuestCode c(kEntry);
    c.sub(c.rsp, 8);
    // The report's frame walk starts from rbp, and zero leaves it no chain to follow.
    c.mov(c.rbp, 0);
    switch (fault) {
    case Fault::NullCall:
        // Writing eax clears the whole of rax. The call pushes its return address before the fetch
        // at 0 faults, which is how the report can name the caller from [rsp].
        c.xor_(c.eax, c.eax);
        c.call(c.rax);
        break;
    case Fault::WriteReadOnly:
        c.load_image_address(c.rcx, kCodePage);
        c.mov(c.qword[c.rcx], 1);
        break;
    case Fault::WriteUnboundData:
        c.load_import(c.rcx, 0);
        c.mov(c.qword[c.rcx], 1);
        break;
    case Fault::Breakpoint:
        c.int3();
        break;
    case Fault::Illegal:
        c.ud2();
        break;
    }
    // Reached only if the chosen instruction did not stop the title; it then ends here instead of
    // running on into the image's zero bytes.
    c.ud2();
    c.place(s);
    // Has to follow c.place(s), as nothing earlier here adds a relocation and back() needs one.
    if (fault == Fault::WriteUnboundData) s.relocs.back().kind = 2; // a data import
    return s;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct CrashCase {
    const char* name;
    Fault fault;
    std::vector<std::string> patterns; // regular expressions the log must contain
};

class CrashTitle : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashTitle, WritesTheReportAndExitsWithThree) {
    const CrashCase& c = GetParam();
    const TempFolder folder;
    // Without an image the run would prove nothing, so the test stops here.
    ASSERT_TRUE(write_boot_image(faulting_title(c.fault), folder / "gamecore.so"));
    const ProbeRun run = run_probe(folder.path(), {"gamecore.so", "--cpu-only"});
    EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
    const std::string log = read_file(folder / "dovo4_crash.log");
    for (const std::string& pattern : c.patterns) EXPECT_THAT(log, ContainsRegex(pattern)) << log;
    EXPECT_THAT(log, HasSubstr("  rax="));
    EXPECT_THAT(log, ContainsRegex("\n  rsi=[0-9a-f]{16} rdi=[0-9a-f]{16} rbp=[0-9a-f]{16} "
                                   "rsp=[0-9a-f]{16}\n"));
    EXPECT_THAT(log, HasSubstr("Stack scan (rsp=0x"));
    // The whole log must appear in standard error as one unbroken piece, though other output may
    // surround it.
    EXPECT_THAT(run.err, HasSubstr(log)) << "the report goes to standard error too";
}

// Offsets written 0x100[0-9a-f] accept only the first 16 bytes from kEntry, so longer code ahead
// of a fault can break these patterns. The unbound import's address is left open, as the image
// does not fix it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CrashTitle,
    ::testing::Values(
        CrashCase{"NullCall",
                  Fault::NullCall,
                  {"^Fault: execute access to 0x0 at 0x0 \\(thread [0-9]+ 'main'\\)\n",
                   "\n  Caller of NULL \\(from \\[rsp\\]\\): guest offset 0x100[0-9a-f]\n",
                   "\n  \\[rsp\\+0x000\\] 0x[0-9a-f]+ \\(guest offset 0x100[0-9a-f]\\)\n"}},
        CrashCase{"WriteToReadOnlyCode",
                  Fault::WriteReadOnly,
                  {"^Fault: write access to 0x[0-9a-f]+1800 at guest offset 0x10[0-9a-f]+ "
                   "\\(thread [0-9]+ 'main'\\)\n"}},
        CrashCase{"WriteToUnboundDataImport",
                  Fault::WriteUnboundData,
                  {"^Fault: write access to 0x[0-9a-f]+ at guest offset 0x10[0-9a-f]+ "}},
        CrashCase{"Breakpoint",
                  Fault::Breakpoint,
                  {"^Fault: exception 0x80000003 at guest offset 0x100[0-9a-f] \\(thread"}},
        CrashCase{"IllegalInstruction",
                  Fault::Illegal,
                  {"^Fault: exception 0xc000001d at guest offset 0x100[0-9a-f] \\(thread"}}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace ks::test
