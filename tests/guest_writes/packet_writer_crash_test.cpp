// The packet writers of the Gnm driver (sceGnmDraw*, the setters, the
// markers) write into the command buffer the game reserved with plain
// stores, as the game's own library does in its own process: they answer a
// rejected argument (a null buffer, a wrong size), never a bad address. A
// command buffer the game cannot write ends the run in the crash report
// (exit code 3, the write's address in its headline), as the game's own
// store would: before the call (unmapped, read-only) and while another
// thread takes the page away and gives it back. A program of its own: the
// report ends the process it runs in, each in a child forked from this
// one, which has no other thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "gpu/core/libraries/gnmdriver/gnmdriver.h"
#include "guest_writes_kit.h"
#include "runtime/crash/crash_report.h"
#include "temp_dir/temp_dir.h"

namespace ks::test {
namespace {

namespace gnm = Libraries::GnmDriver;

class PacketWriters : public GuestWritesBase {
protected:
    // In the child: the report goes to the test's folder.
    static void Report(const std::filesystem::path& dir) {
        if (chdir(dir.c_str()) != 0) _exit(99);
        dovo4::runtime::crash::install_fault_handling();
    }
    testing::TempDir dir_{"ks_packet_writers"};
};

TEST_F(PacketWriters, ACommandBufferThatCannotBeWrittenEndsInTheCrashReport) {
    u32* const cmd = reinterpret_cast<u32*>(page_.Guest() + kSlot);
    char address[32];
    std::snprintf(address, sizeof address, "0x%llx", static_cast<unsigned long long>(kPageAddress + kSlot));
    const std::string headline = std::string("Fault: write access to ") + address + " at ";
    for (const bool unmapped : {true, false}) {
        SCOPED_TRACE(unmapped ? "unmapped" : "read-only");
        EXPECT_EXIT(
            {
                Report(dir_.path());
                if (unmapped) page_.Unmap();
                else page_.MapReadOnly();
                gnm::sceGnmDrawIndexAuto(cmd, 7, 3, 0);
                _exit(0);
            },
            ::testing::ExitedWithCode(dovo4::runtime::crash::kCrashExitCode), headline);
    }
    // Usable: the packet, in place.
    ASSERT_EQ(gnm::sceGnmDrawIndexAuto(cmd, 7, 3, 0), 0);
    EXPECT_EQ(read_at<u32>(page_.Alias() + kSlot), 0xC0012D00u);
    EXPECT_EQ(read_at<u32>(page_.Alias() + kSlot, 4), 3u);
}

TEST_F(PacketWriters, ACommandBufferTakenAwayMidCallEndsInTheCrashReport) {
    u32* const cmd = reinterpret_cast<u32*>(page_.Guest() + kSlot);
    EXPECT_EXIT(
        {
            Report(dir_.path());
            page_.StartToggling();
            // Bounded for a busy machine: the page is gone or read-only half
            // of the time.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (std::chrono::steady_clock::now() < until) gnm::sceGnmDrawIndexAuto(cmd, 7, 3, 0);
            _exit(0);
        },
        ::testing::ExitedWithCode(dovo4::runtime::crash::kCrashExitCode), "Fault: write access to 0x[0-9a-f]+ at ");
}

} // namespace
} // namespace ks::test
