// Neo mode, stack and aperture checks, the copy table's frequency, heap trace.
#include "runtime/clock/kernel_small_calls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "child_process/child_process.h"
#include "runtime/clock/kernel_calls.h"

namespace dovo4::runtime {
namespace {

using ::testing::HasSubstr;

// Checks a set of small calls: the Neo mode flag, stack and aperture range checks, the time-stamp
// frequency, heap trace buffers and calls that do nothing. Neo mode is read once per process, so
// the child test prints its three answers and the parent starts a new process for each environment
// value. The remaining tests call directly and compare return codes, output values and captured
// messages.
TEST(CopyTableCallsChild, NeoMode) {
    if (!ks::test::IsChild()) GTEST_SKIP();
    std::printf("values %d %d %d\n", is_neo_mode(), has_neo_mode(), dovo4_is_neo_mode());
}

TEST(CopyTableCalls, NeoModeIsReadOnceFromTheEnvironment) {
    if (ks::test::IsChild()) GTEST_SKIP();
    struct Case {
        std::optional<std::string> value;
        const char* line;
        const char* values;
    };
    // The value is not read as a number: "yes" turns the mode on, while "01" leaves it off.
    const Case cases[] = {
        {std::nullopt, "[KS Runtime] sceKernelIsNeoMode -> 0\n", "values 0 0 0\n"},
        {"1", "[KS Runtime] sceKernelIsNeoMode -> 1\n", "values 1 1 1\n"},
        {"yes", "[KS Runtime] sceKernelIsNeoMode -> 1\n", "values 1 1 1\n"},
        {"0", "[KS Runtime] sceKernelIsNeoMode -> 0\n", "values 0 0 0\n"},
        {"01", "[KS Runtime] sceKernelIsNeoMode -> 0\n", "values 0 0 0\n"},
    };
    for (const Case& c : cases) {
        auto child = ks::test::RunSelf("CopyTableCallsChild.NeoMode", {{"KS_NEO_MODE", c.value}});
        EXPECT_EQ(child.exit_code, 0);
        // The two lines are matched as one string, so the log line must come directly before the
        // values, and all three functions must agree.
        EXPECT_THAT(child.out, HasSubstr(std::string(c.line) + c.values)) << c.value.value_or("unset");
        // Searching again from just past the first match finds a second log line, which would mean
        // that the environment was read more than once.
        const auto first = child.out.find("sceKernelIsNeoMode");
        EXPECT_EQ(child.out.find("sceKernelIsNeoMode", first + 1), std::string::npos) << "printed once";
    }
}

TEST(CopyTableCalls, StackQueryUsesTheCallersStack) {
    // The frame's own address: a local whose address is taken may live on
    // AddressSanitizer's separate stack for use-after-return checks.
    const auto local = reinterpret_cast<uint64_t>(__builtin_frame_address(0));
    uint64_t start = 0, end = 0;
    ASSERT_EQ(is_stack(local, &start, &end), 0);
    EXPECT_LE(start, local);
    EXPECT_GT(end, local);
    EXPECT_EQ(is_stack(local, nullptr, nullptr), 0);
    // A static variable lives outside the thread's stack, so its address must be refused.
    static int not_on_stack = 0;
    EXPECT_EQ(is_stack(reinterpret_cast<uint64_t>(&not_on_stack), &start, &end), 22);
    EXPECT_EQ(is_stack(end, nullptr, nullptr), 22) << "the range's end is outside";
}

TEST(CopyTableCalls, ApertureChecks) {
    struct Case {
        int32_t id;
        uint64_t address, size;
        int32_t expected;
    };
    // Ids 0 and 2 pass, 3 and -1 do not. The lowest address is 0x1000000000, and one less fails.
    // The range may end at 0xFC00000000: 0xFB00000000 plus 0x100000000 just fits, and one byte
    // more fails. With the largest size, address plus size would wrap to a small number, so a
    // plain comparison of the sum would wrongly accept it.
    const Case cases[] = {
        {0, 0x1000000000, 0x1000, 0},
        {2, 0xFB00000000, 0x100000000, 0},
        {3, 0x1000000000, 0x1000, 22},
        {-1, 0x1000000000, 0x1000, 22},
        {0, 0xFFFFFFFFF, 0x1000, 22},
        {0, 0xFB00000000, 0x100000001, 22},
        {0, 0x1000000000, ~uint64_t{0}, 22},  // no wrap past the top
    };
    testing::internal::CaptureStderr();
    for (const Case& c : cases) EXPECT_EQ(set_prt_aperture(c.id, c.address, c.size), c.expected) << c.id;
    const std::string err = testing::internal::GetCapturedStderr();
    // This is one of the refused calls, so the message is printed for failures as well.
    EXPECT_THAT(err, HasSubstr("Runtime: set_prt_aperture(id=3, address=0x1000000000, size=0x1000)\n"));
}

TEST(CopyTableCalls, CopyTableFrequencyAgreesWithTheKernelTables) {
    const uint64_t copy = tsc_frequency();
    EXPECT_EQ(tsc_frequency(), copy);
    // The unqualified name is the copy table's function and the other belongs to the kernel table.
    // Exact equality holds only if they share one measured value.
    EXPECT_EQ(copy, kernel::tsc_frequency()) << "one measurement for both tables";
}

TEST(CopyTableCalls, HeapTraceGivesFreshZeroedBuffers) {
    EXPECT_EQ(heap_trace_nop(nullptr), 22);
    uint64_t a[3] = {}, b[3] = {};
    ASSERT_EQ(heap_trace_nop(a), 0);
    ASSERT_EQ(heap_trace_nop(b), 0);
    EXPECT_EQ(a[1], 0x10000u);
    EXPECT_NE(a[0], b[0]);
    // The third word is the address of a buffer of 0x10000 bytes. One byte in each 0x1000 is
    // sampled, 16 in all.
    const auto* bytes = reinterpret_cast<const unsigned char*>(a[2]);
    for (size_t i = 0; i < 0x10000; i += 0x1000) EXPECT_EQ(bytes[i], 0);
    // The caller owns both allocations of each call and releases them with free, so they must come
    // from the matching C allocator.
    for (uint64_t* info : {a, b}) {
        std::free(reinterpret_cast<void*>(info[0]));
        std::free(reinterpret_cast<void*>(info[2]));
    }
}

TEST(CopyTableCalls, Placeholders) {
    EXPECT_EQ(is_prospero(), 0);
    // The conversions report success without writing through the pointer, so the 5 must survive
    // both calls.
    int64_t untouched = 5;
    EXPECT_EQ(time_utc_to_local(0, &untouched, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(time_local_to_utc(0, 0, &untouched, nullptr, nullptr), 0);
    EXPECT_EQ(untouched, 5);
    cxa_finalize_nop(nullptr);
}

} // namespace
} // namespace dovo4::runtime
