// The offline stubs: results, the guest errno each sets, the save dialog's
// result record, and the 2000-line trace budget.
#include "runtime/services/offline_stubs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "child_process/child_process.h"
#include "runtime/clock/guest_errno.h"

namespace dovo4::runtime::services {
namespace {

using ::testing::HasSubstr;

TEST(OfflineStubs, ResultsAndGuestErrno) {
    struct Case {
        const char* name;
        std::function<int64_t()> call;
        int64_t result;
        int32_t guest_errno;  // -1: left as it was
    };
    // Turns a pointer into an integer, so that null results fit the table as 0.
    auto pointer = [](void* p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); };
    // The signed-out code is cast to 32 bits signed on both sides. It would otherwise widen to a
    // positive number on one side and a negative one on the other.
    const Case cases[] = {
        {"stub_zero", [] { return stub_zero(); }, 0, -1},
        {"stub_null", [&] { return pointer(stub_null()); }, 0, -1},
        {"stub_minus_one", [] { return stub_minus_one(); }, -1, -1},
        {"stub_offline_net", [] { return stub_offline_net(); }, -1, 101},
        {"stub_no_socket", [] { return stub_no_socket(); }, -1, 97},
        {"stub_signed_out", [] { return static_cast<int32_t>(stub_signed_out()); },
         static_cast<int32_t>(0x80550006), -1},
        {"stub_null_ntop", [&] { return pointer(stub_null_ntop()); }, 0, 97},
        {"stub_zero_pton", [] { return stub_zero_pton(); }, 0, 22},
        {"errdlg_update", [] { return errdlg_update(); }, 3, -1},
    };
    for (const Case& c : cases) {
        // Reset before each call, so a value set by the previous case cannot pass for this one's.
        set_guest_errno(-1);
        EXPECT_EQ(c.call(), c.result) << c.name;
        EXPECT_EQ(guest_errno_value(), c.guest_errno) << c.name;
    }
    set_guest_errno(-1);
    // These two return nothing to compare, so they stay outside the table and are checked for
    // leaving errno alone.
    stub_void();
    stub_free();
    EXPECT_EQ(guest_errno_value(), -1);
}

TEST(OfflineStubs, SaveDialogResult) {
    uint8_t record[80];
    std::memset(record, 0xAB, sizeof record);
    EXPECT_EQ(savedlg_getresult(record), 0);
    // The call clears the first 72 bytes and sets byte 4 to 1. The last 8 must keep their 0xAB,
    // which shows where the record ends.
    uint8_t expected[80];
    std::memset(expected, 0, 72);
    std::memset(expected + 72, 0xAB, 8);
    expected[4] = 1;
    EXPECT_EQ(std::memcmp(record, expected, sizeof record), 0);
    EXPECT_EQ(savedlg_getresult(nullptr), kSaveDialogInvalidArgument);
}

TEST(OfflineStubsChild, Call2500Times) {
    if (!ks::test::IsChild()) GTEST_SKIP();
    // This is 500 calls more than the trace budget, so the call counter and the line counter must
    // come apart: 2500 against 2000.
    for (int i = 0; i < 2500; ++i) stub_zero();
    // Called when the budget is already spent, so the parent can check that another stub gets no
    // line either.
    stub_free();
    std::printf("calls=%llu lines=%llu\n", static_cast<unsigned long long>(stub_calls("stub_zero")),
                static_cast<unsigned long long>(stub_trace_lines()));
}

TEST(OfflineStubs, TraceStopsAt2000Lines) {
    if (ks::test::IsChild()) GTEST_SKIP();
    // A separate process starts with fresh counters. In this one, stub_zero has other callers, and
    // the total would depend on which tests ran.
    const auto traced = ks::test::RunSelf("OfflineStubsChild.Call2500Times", {{"KS_TRACE_STUB", "1"}});
    ASSERT_EQ(traced.exit_code, 0) << traced.err;
    EXPECT_THAT(traced.out, HasSubstr("calls=2500 lines=2000\n"));
    size_t lines = 0;
    // Counts only lines that begin with the trace text, so other output on stderr does not matter.
    for (const std::string& line : ks::test::Lines(traced.err))
        if (line.rfind("KS stub stub_zero from guest 0x", 0) == 0) ++lines;
    EXPECT_EQ(lines, 2000u);
    EXPECT_THAT(traced.err, ::testing::Not(HasSubstr("stub_free")));

    // The value "0" turns tracing off, just being set is not enough to turn it on.
    const auto quiet = ks::test::RunSelf("OfflineStubsChild.Call2500Times", {{"KS_TRACE_STUB", "0"}});
    EXPECT_THAT(quiet.err, ::testing::Not(HasSubstr("KS stub")));
}

}  // namespace
}  // namespace dovo4::runtime::services
