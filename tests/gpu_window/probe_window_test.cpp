// The runtime with the GPU library on a private X server: a title that keeps
// sleeping runs after the ready line until the user closes its window, which
// ends the runtime with exit code 0.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "boot_image/boot_image_builder.h"
#include "boot_image/guest_code.h"
#include "boot_image/run_probe.h"
#include "common/nid.h"
#include "xvfb/xvfb.h"

namespace ks::test {
namespace {

using namespace std::chrono_literals;

// Entry: sceKernelUsleep(10 ms) forever.
BootSpec sleeping_title() {
    BootSpec s;
    s.version = 2;      // no linked modules
    s.capabilities = 1; // the emulated libraries answer
    s.image.assign(0x4000, 0);
    s.entry = 0x1000;
    s.segments = {{0x0000, 0x2000, 5}, {0x2000, 0x2000, 6}};
    s.names = {compute_nid("sceKernelUsleep") + "#s#B"}; // the game's own import code
    GuestCode c(0x1000);
    Xbyak::Label again;
    c.sub(c.rsp, 8);
    c.L(again);
    c.mov(c.edi, 10000);
    c.load_import(c.rax, 0);
    c.call(c.rax);
    c.jmp(again, Xbyak::CodeGenerator::T_NEAR);
    c.place(s);
    return s;
}

TEST(ProbeWindow, ClosingTheGameWindowEndsTheRuntimeWithZero) {
    if (!StartPrivateXvfb()) GTEST_SKIP() << "Xvfb cannot be started";
    setenv("KS_GPU_LOG", "info", 1);
    const TempFolder folder;
    ASSERT_TRUE(write_boot_image(sleeping_title(), folder / "gamecore.so"));
    write_text(folder / "dovo4-link.json", "[]");

    int asked = 0;
    bool entered = false;
    std::atomic<bool> ended{false};
    std::thread user{[&] {
        // The window opens before the dispatcher refill and the game's entry;
        // the user closes it once the runtime says it entered the game (its
        // standard output is unbuffered), however long a loaded machine takes
        // to get there.
        const auto deadline = std::chrono::steady_clock::now() + 180s;
        while (!ended.load() && std::chrono::steady_clock::now() < deadline) {
            std::ifstream out(folder / "stdout.txt");
            const std::string text{std::istreambuf_iterator<char>(out), {}};
            if (text.find("Entering original x86-64 code") != std::string::npos) {
                entered = true;
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        if (entered) asked = CloseWindowByTitle("Zarvik & Brimbo", 60s);
    }};
    const ProbeRun run = run_probe(folder.path(), {"gamecore.so"});
    ended.store(true);
    user.join();
    unsetenv("KS_GPU_LOG");
    EXPECT_TRUE(entered) << "the runtime never said it entered the game";
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_THAT(run.out, ::testing::HasSubstr(
                             "GPU: window and Vulkan presenter ready; SDK 0x00000000, "));
    EXPECT_THAT(run.out, ::testing::HasSubstr("Entering original x86-64 code"));
    EXPECT_THAT(run.err, ::testing::HasSubstr("Window closed by user"));
}

TEST(ProbeWindow, WithCpuOnlyNoWindowOpensAndNoDisplayIsNeeded) {
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    const TempFolder folder;
    BootSpec title = sleeping_title();
    // _exit(7) instead of sleeping.
    title.names = {compute_nid("_exit") + "#s#B"};
    GuestCode c(0x1000);
    c.sub(c.rsp, 8);
    c.mov(c.edi, 7);
    c.load_import(c.rax, 0);
    c.call(c.rax);
    c.ud2();
    c.place(title);
    ASSERT_TRUE(write_boot_image(title, folder / "gamecore.so"));
    write_text(folder / "dovo4-link.json", "[]");
    const ProbeRun run = run_probe(folder.path(), {"gamecore.so", "--cpu-only"});
    if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_EQ(run.exit_code, 7) << run.out << run.err;
    EXPECT_THAT(run.out, ::testing::Not(::testing::HasSubstr("GPU: window")));
}

} // namespace
} // namespace ks::test
