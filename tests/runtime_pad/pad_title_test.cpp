// A synthetic title under --cpu-only reads the pad: no window, so keys and
// mouse give nothing, and the control file's buttons reach scePadReadState.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "boot_image/boot_image_builder.h"
#include "boot_image/guest_code.h"
#include "boot_image/run_probe.h"
#include "common/nid.h"

namespace ks::test {
namespace {

using ::testing::HasSubstr;

constexpr uint64_t kEntry = 0x1000;

// init, open(1, 0, 0, null), read the state onto the stack, exit with the
// record's second byte (button bits 8..15).
BootSpec title_reading_the_pad() {
    BootSpec s;
    s.version = 2;
    s.capabilities = 1;
    s.image.assign(0x4000, 0);
    s.entry = kEntry;
    s.segments = {{0x0000, 0x2000, 5}, {0x2000, 0x2000, 6}};
    s.names = {compute_nid("exit") + "#t#n", compute_nid("scePadInit") + "#k#f",
               compute_nid("scePadOpen") + "#k#f", compute_nid("scePadReadState") + "#k#f"};
    GuestCode c(kEntry);
    c.sub(c.rsp, 0x88);
    c.load_import(c.rax, 1);
    c.call(c.rax);
    c.mov(c.edi, 1);
    c.xor_(c.esi, c.esi);
    c.xor_(c.edx, c.edx);
    c.xor_(c.ecx, c.ecx);
    c.load_import(c.rax, 2);
    c.call(c.rax);
    c.mov(c.edi, c.eax);
    c.mov(c.rsi, c.rsp);
    c.load_import(c.rax, 3);
    c.call(c.rax);
    c.movzx(c.edi, c.byte[c.rsp + 1]);
    c.load_import(c.rax, 0);
    c.call(c.rax);
    c.ud2();
    c.place(s);
    return s;
}

TEST(PadTitle, ReadsTheInjectedButtonsWithoutAWindow) {
    const TempFolder folder;
    ASSERT_TRUE(write_boot_image(title_reading_the_pad(), folder / "gamecore.so"));
    const std::string control = folder / "pad.txt";
    std::ofstream(control) << "cross circle lx=10\n";
    setenv("KS_PAD_FILE", control.c_str(), 1);
    const ProbeRun run = run_probe(folder.path(), {"gamecore.so", "--cpu-only"});
    unsetenv("KS_PAD_FILE");
    EXPECT_EQ(run.exit_code, 0x60) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("Runtime: pad opened for user 1 (SDL gamepad or keyboard)\n"));
    EXPECT_THAT(run.out, HasSubstr("Runtime: pad file: buttons 0x6000 sticks 10 -1 -1 -1\n"));
    EXPECT_THAT(run.out, HasSubstr("Runtime: pad reads=1, gamepad=none\n"));
}

} // namespace
} // namespace ks::test
