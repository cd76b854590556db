// The guest heap report over a stand-in for the game's import stub at its
// fixed address: called every five seconds when the indirect jump is there,
// never when the bytes differ or nothing is mapped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <string>

#include "pad_fixture.h"
#include "runtime/pad/guest_heap_report.h"

namespace ks::test {
namespace {

using namespace dovo4::runtime::pad;
using ::testing::HasSubstr;

// mmap takes a fixed address only at a page boundary, so the stub's address is rounded down to 4
// KiB. One page is mapped, so the stub's 14 bytes must not cross its end.
constexpr uint64_t kPage = kHeapStatsStub & ~uint64_t{0xFFF};

// Globals, because fake_stats is reached by a bare jump to its address and can be handed no test
// object.
int g_calls = 0;
int g_result = 0;
bool g_record_ok = false;

int fake_stats(void* record) {
    ++g_calls;
    uint32_t tag = 0;
    std::memcpy(&tag, record, 4);
    unsigned char* bytes = static_cast<unsigned char*>(record);
    g_record_ok = tag == 0x10028;
    // Bytes 4 to 39 must arrive zeroed; this looks before the four words are written over offsets
    // 8 to 39.
    for (int i = 4; i < 40; ++i) g_record_ok = g_record_ok && bytes[i] == 0;
    const uint64_t words[4] = {8u << 20, 6u << 20, 3u << 20, 1u << 19}; // most from system, from system, most used, used
    std::memcpy(bytes + 8, words, sizeof words);
    return g_result;
}

class HeapReportTest : public PadTest {
protected:
    void SetUp() override {
        PadTest::SetUp();
        g_calls = 0;
        g_result = 0;
        setenv("KS_FRAME_STATS", "1", 1);
    }
    void TearDown() override {
        // The address is fixed, so a page left behind would make the next test's
        // MAP_FIXED_NOREPLACE fail.
        unmap();
        PadTest::TearDown();
    }
    // Maps the stub's page; with `jump`, an indirect jump to fake_stats at the address.
    void map_stub(bool jump) {
        void* page = mmap(reinterpret_cast<void*>(kPage), 0x1000, PROT_READ | PROT_WRITE | PROT_EXEC,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        // An occupied address fails the call, and a kernel that does not know the flag may map
        // elsewhere; comparing addresses catches both before mapped_ is set.
        ASSERT_EQ(page, reinterpret_cast<void*>(kPage));
        mapped_ = true;
        unsigned char* stub = reinterpret_cast<unsigned char*>(kHeapStatsStub);
        std::memset(stub, 0x90, 14);
        if (jump) {
            const unsigned char code[6] = {0xFF, 0x25, 0, 0, 0, 0}; // jmp [rip + 0]
            std::memcpy(stub, code, sizeof code);
            const uint64_t target = reinterpret_cast<uint64_t>(&fake_stats);
            // A displacement of 0 makes the jump read its target from the 8 bytes right after its
            // own 6, hence stub + 6. It is a jump, so fake_stats gets the caller's argument and
            // returns straight to the caller.
            std::memcpy(stub + 6, &target, 8);
        }
    }
    void unmap() {
        if (mapped_) munmap(reinterpret_cast<void*>(kPage), 0x1000);
        mapped_ = false;
    }
    bool mapped_ = false;
};

TEST_F(HeapReportTest, CallsTheStubEveryFiveSeconds) {
    map_stub(true);
    HeapReport report;
    ::testing::internal::CaptureStdout();
    // The first call reports at once; 4.999999 s later is too early, exactly 5 s is enough, and 1
    // s after that is not: two calls.
    for (uint64_t t : {1'000'000ull, 5'999'999ull, 6'000'000ull, 7'000'000ull}) report_guest_heap(report, t);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_calls, 2);
    EXPECT_TRUE(g_record_ok);
    EXPECT_EQ(out,
                       "Guest heap: 0.5 MB in use (most 3.0), 6.0 MB from the system (most 8.0)\n"
                       "Guest heap: 0.5 MB in use (most 3.0), 6.0 MB from the system (most 8.0)\n");
}

TEST_F(HeapReportTest, FailurePrintedOnce) {
    map_stub(true);
    g_result = 0x2c;
    HeapReport report;
    ::testing::internal::CaptureStdout();
    report_guest_heap(report, 1'000'000);
    report_guest_heap(report, 7'000'000);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Guest heap: malloc_stats returned 0x2c\n");
    // The second call is still made, 6 s after the first; only its line is held back.
    EXPECT_EQ(g_calls, 2);
}

TEST_F(HeapReportTest, NothingCalledWithoutTheJump) {
    struct Case {
        const char* name;
        bool mapped;
        const char* frame_stats; // null: unset
    };
    const Case cases[] = {{"other bytes", true, "1"}, {"nothing mapped", false, "1"}, {"switch off", true, nullptr}};
    for (const Case& c : cases) {
        if (c.mapped) map_stub(false);
        if (c.frame_stats) setenv("KS_FRAME_STATS", c.frame_stats, 1);
        else unsetenv("KS_FRAME_STATS");
        // Through a whole read, as the game would reach it.
        dovo4::runtime::pad_reset();
        open_pad();
        ::testing::internal::CaptureStdout();
        read();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_calls, 0) << c.name;
        EXPECT_THAT(out, ::testing::Not(HasSubstr("Guest heap"))) << c.name;
        // Frees the page so that the next case starts with nothing mapped.
        unmap();
    }
}

TEST_F(HeapReportTest, AReadReportsThroughTheStub) {
    map_stub(true);
    open_pad();
    ::testing::internal::CaptureStdout();
    read();
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("Guest heap: 0.5 MB in use"));
    EXPECT_EQ(g_calls, 1);
}

} // namespace
} // namespace ks::test
