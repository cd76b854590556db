// The guest functions the registry answers itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <malloc.h>
#include <string>
#include <thread>
#include <vector>

#include "runtime/registry/builtins.h"
#include "runtime/registry/registry.h"

namespace {

using namespace dovo4::runtime;
using namespace std::chrono_literals;

// --- static-initialisation guards ---------------------------------------------------------

// The second thread waits while the first one initialises, then sees the
// outcome: done (0) after a release, its own turn (1) after an abort.
struct GuardCase {
    // Becomes the test's name suffix through the lambda given to INSTANTIATE_TEST_SUITE_P, so it
    // must be unique and alphanumeric.
    const char* name;
    // True ends the first thread's turn with guard_abort, false with guard_release.
    bool abort_first;
    int second_result;
};

class StaticGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(StaticGuard, SecondThreadWaitsForTheFirst) {
    alignas(8) uint64_t guard = 0;
    // -1 means guard_acquire has not returned yet; it is neither of the expected results, 0 and 1.
    std::atomic<int> second_result{-1};
    // The two flags fix the order: the second thread is not created until the first holds the
    // guard, and the first does not go on until the second is about to ask for it.
    std::atomic<bool> first_holds{false}, second_started{false};
    std::thread first([&] {
        ASSERT_EQ(guard_acquire(&guard), 1);
        first_holds = true;
        while (!second_started) std::this_thread::yield();
        // second_started is set just before the call to guard_acquire, so the pause gives the
        // second thread time to get into it.
        std::this_thread::sleep_for(20ms);
        // Must be read before the abort or release below, which lets the second thread go on.
        EXPECT_EQ(second_result.load(), -1) << "the second thread did not wait";
        if (GetParam().abort_first)
            guard_abort(&guard);
        else
            guard_release(&guard);
    });
    while (!first_holds) std::this_thread::yield();
    std::thread second([&] {
        second_started = true;
        second_result = guard_acquire(&guard);
        // After an abort the second thread holds the guard itself and has to release it; that is
        // why the guard ends as 1 in both cases.
        if (second_result == 1) guard_release(&guard);
    });
    first.join();
    second.join();
    EXPECT_EQ(second_result.load(), GetParam().second_result);
    EXPECT_EQ(guard, 1u);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, StaticGuard,
                         ::testing::Values(GuardCase{"Released", false, 0},
                                           GuardCase{"Aborted", true, 1}),
                         [](const auto& info) { return info.param.name; });

TEST(StaticGuard, InitialisedGuardNeedsNothing) {
    uint64_t guard = 1;
    EXPECT_EQ(guard_acquire(&guard), 0);
}

// The upper 32 bits, 0xABCD0000, are cleared, while the lower 0x00000010 stays as it was.
TEST(StaticGuard, AbortKeepsTheLowerHalf) {
    uint64_t guard = 0xABCD'0000'0000'0010ull;
    guard_abort(&guard);
    EXPECT_EQ(guard, 0x10u);
}

// The statement runs in a child process, so the stop with code 21 does not end the test program.
TEST(StaticGuardDeathTest, ReentryByItsOwnThreadStops) {
    EXPECT_EXIT(
        {
            uint64_t guard = 0;
            guard_acquire(&guard);
            guard_acquire(&guard);
        },
        ::testing::ExitedWithCode(21),
        "STOP: recursive/concurrent static initialization is not supported yet\n");
}

// --- exit handlers -------------------------------------------------------------------------

std::vector<std::string> g_ran;
// Only the addresses of these two are used, as distinct owner keys; their values are never read.
char g_owner_a, g_owner_b;
void handler_plain() { g_ran.push_back("plain"); }
void handler_named(void* argument) { g_ran.push_back(static_cast<const char*>(argument)); }
void handler_registers_more(void* argument) {
    g_ran.push_back(static_cast<const char*>(argument));
    // Registers with a null owner while the handlers are being run, to show that a late handler
    // still gets its turn.
    guest_cxa_atexit(handler_named, const_cast<char*>("added while finalising"), nullptr);
}

TEST(ExitHandlers, OwnerFirstThenAllNewestFirst) {
    g_ran.clear();
    // A null function is refused with -1 and leaves no entry behind, as the exact lists below
    // show.
    EXPECT_EQ(guest_atexit(nullptr), -1);
    EXPECT_EQ(guest_cxa_atexit(nullptr, nullptr, nullptr), -1);
    ASSERT_EQ(guest_atexit(handler_plain), 0);
    ASSERT_EQ(guest_cxa_atexit(handler_named, const_cast<char*>("a1"), &g_owner_a), 0);
    ASSERT_EQ(guest_cxa_atexit(handler_registers_more, const_cast<char*>("b1"), &g_owner_b), 0);
    ASSERT_EQ(guest_cxa_atexit(handler_named, const_cast<char*>("a2"), &g_owner_a), 0);

    // Registered so far, oldest first: plain, a1 (A), b1 (B), a2 (A). Finalising A runs a2, then
    // a1, and leaves the other two.
    runtime_finalize(&g_owner_a);
    EXPECT_EQ(g_ran, (std::vector<std::string>{"a2", "a1"}));
    guest_finalize(nullptr);
    // b1 runs first as the newest one left. The handler it adds is then the newest, so it runs
    // before plain.
    EXPECT_EQ(g_ran, (std::vector<std::string>{"a2", "a1", "b1", "added while finalising",
                                               "plain"}));
    runtime_finalize(nullptr); // nothing is left active
    EXPECT_EQ(g_ran.size(), 5u);
}

// Writes to stderr because that is the stream EXPECT_EXIT matches its pattern against.
void exit_handler_prints() { std::fputs("handler ran\n", stderr); }

TEST(ExitHandlersDeathTest, GuestExitRunsHandlersAndEndsWithItsCode) {
    EXPECT_EXIT(
        {
            guest_atexit(exit_handler_prints);
            guest_libc_exit(7);
        },
        ::testing::ExitedWithCode(7), "handler ran");
}

// --- stack protector, TLS and module TLS --------------------------------------------------

TEST(StackProtectorDeathTest, FailureStopsWithCode22) {
    EXPECT_EXIT(stack_fail(), ::testing::ExitedWithCode(22),
                "STOP: guest stack protector detected corruption\n");
}

TEST(ModuleTls, EachThreadGetsItsOwnCopyOfTheTemplate) {
    static const uint64_t kTemplate[2] = {0x1111, 0x2222};
    // The file size is 8 and the block size 32, so only the first word of the template is copied.
    // The 0x2222 after it would show up in mine[1] if too much were.
    runtime_set_module_tls(3, kTemplate, 8, 32);
    const TlsIndex first{3, 0}, second{3, 8}, tail{3, 24};
    auto* mine = static_cast<uint64_t*>(guest_tls_get_addr(&first));
    EXPECT_EQ(mine[0], 0x1111u);
    EXPECT_EQ(mine[1], 0u) << "bytes past the file size start zeroed";
    EXPECT_EQ(guest_tls_get_addr(&second), mine + 1);
    EXPECT_EQ(guest_tls_get_addr(&tail), mine + 3);
    // Changed before the other thread starts, so its 0x1111 must come from the template and not
    // from this thread's block.
    mine[0] = 0x9999;
    uint64_t seen_by_other = 0;
    void* other_block = nullptr;
    std::thread([&] {
        auto* theirs = static_cast<uint64_t*>(guest_tls_get_addr(&first));
        seen_by_other = theirs[0];
        other_block = theirs;
    }).join();
    EXPECT_EQ(seen_by_other, 0x1111u);
    // Only the addresses are compared; the other thread has ended, so its block must not be read
    // here.
    EXPECT_NE(other_block, static_cast<void*>(mine));
    EXPECT_EQ(static_cast<uint64_t*>(guest_tls_get_addr(&first))[0], 0x9999u);
}

// Adds the bytes in mmapped regions to those in ordinary chunks, since malloc may serve a large
// block either way.
size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

TEST(ModuleTls, BlocksOfAnEndedThreadAreFreed) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the leak checker covers this in sanitized builds";
#endif
    static const uint64_t kTemplate = 7;
    constexpr uint64_t kBlock = 0x100000;
    runtime_set_module_tls(5, &kTemplate, 8, kBlock);
    const size_t before = heap_in_use();
    // Each thread is joined before the next starts, so at most one of their blocks is needed at a
    // time.
    for (int i = 0; i < 16; ++i)
        std::thread([] {
            const TlsIndex index{5, 0};
            EXPECT_EQ(*static_cast<uint64_t*>(guest_tls_get_addr(&index)), 7u);
        }).join();
    // Sixteen blocks of 1 MiB kept alive would add 16 MiB; the limit allows less than 2 MiB of
    // growth.
    EXPECT_LT(heap_in_use(), before + 2 * kBlock);
}

struct BadTls {
    const char* name;
    // True passes a null pointer instead of the address of index, which is then ignored.
    bool null_index;
    TlsIndex index;
};

class ModuleTlsDeathTest : public ::testing::TestWithParam<BadTls> {};

TEST_P(ModuleTlsDeathTest, OutsideTheTableStops) {
    static const uint64_t kTemplate = 1;
    const BadTls& c = GetParam();
    EXPECT_EXIT(
        {
            runtime_set_module_tls(4, &kTemplate, 8, 16);
            guest_tls_get_addr(c.null_index ? nullptr : &c.index);
        },
        ::testing::ExitedWithCode(21), "STOP: unsupported TLS module/offset\n");
}

// Ids 1 and 8 lie just outside the range 2 to 7. Id 7 is inside it but must stay unregistered by
// the tests here. Offset 16 is the first byte past module 4's 16-byte block.
INSTANTIATE_TEST_SUITE_P(Cases, ModuleTlsDeathTest,
                         ::testing::Values(BadTls{"NoIndex", true, {}},
                                           BadTls{"GameItself", false, {1, 0}},
                                           BadTls{"IdEight", false, {8, 0}},
                                           BadTls{"NoTemplate", false, {7, 0}},
                                           BadTls{"OffsetAtSize", false, {4, 16}}),
                         [](const auto& info) { return info.param.name; });

TEST(ModuleTlsDeathTest, RegisteringIdOutsideTwoToSevenStops) {
    static const uint64_t kTemplate = 1;
    for (uint64_t id : {0ull, 1ull, 8ull})
        EXPECT_EXIT(runtime_set_module_tls(id, &kTemplate, 8, 8), ::testing::ExitedWithCode(21),
                    "STOP: unsupported TLS module id\n");
}

// --- process parameters ---------------------------------------------------------------------

struct ProcparamCase {
    const char* name;
    // Goes into the record's first word; the libc pointer is word 6, bytes 48 to 55, so 56 is the
    // smallest size that covers it and 55 is one short.
    uint64_t record_size;
    uint64_t libc_size;
    bool null_delayed;
    const char* want; // "" = no line
};

class Procparam : public ::testing::TestWithParam<ProcparamCase> {};

TEST_P(Procparam, ReportsTheLibcParameters) {
    const ProcparamCase& c = GetParam();
    static uint64_t heap = 0x100000, initial = 0x2000;
    static uint32_t delayed = 1, extended = 0;
    // Six words make 0x30 bytes. A size of 0x20 covers only the first four, so the line ends after
    // the delayed alloc value.
    uint64_t libc[6] = {c.libc_size, 4, reinterpret_cast<uint64_t>(&heap),
                        c.null_delayed ? 0 : reinterpret_cast<uint64_t>(&delayed),
                        reinterpret_cast<uint64_t>(&extended), reinterpret_cast<uint64_t>(&initial)};
    uint64_t record[8] = {c.record_size, 0, 0, 0, 0, 0, reinterpret_cast<uint64_t>(libc), 0};
    testing::internal::CaptureStdout();
    runtime_set_procparam(record);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want);
    // The pointer is kept even when the record is too small for a line to be printed.
    EXPECT_EQ(runtime_procparam(), record);
    EXPECT_EQ(guest_procparam(), record);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Procparam,
    ::testing::Values(
        ProcparamCase{"RecordOf55BytesIsTooSmall", 55, 0x30, false, ""},
        ProcparamCase{"AllFour", 64, 0x30, false,
                      "Runtime: libc param size 0x30, entries 4, heap size 0x100000, delayed alloc 1, "
                      "extended alloc 0, initial size 0x2000\n"},
        ProcparamCase{"NullPointerPrintsDash", 56, 0x30, true,
                      "Runtime: libc param size 0x30, entries 4, heap size 0x100000, delayed alloc -, "
                      "extended alloc 0, initial size 0x2000\n"},
        ProcparamCase{"ShortLibcRecordStopsEarly", 64, 0x20, false,
                      "Runtime: libc param size 0x20, entries 4, heap size 0x100000, delayed alloc 1\n"}),
    [](const auto& info) { return info.param.name; });

// --- memory functions and counters ---------------------------------------------------------

TEST(MemoryFunctions, BehaveLikeTheHostsAndAreCounted) {
    // The counter is shared by the whole process, so the test compares the difference and not the
    // total.
    const size_t before = builtin_counters().memory_calls.load();
    char a[8] = "abcdefg", b[8];
    guest_memset(b, 'x', sizeof b);
    EXPECT_EQ(b[7], 'x');
    guest_memcpy(b, a, sizeof a);
    // Source and destination overlap: "abcd" moves up one place, giving "aabcdfg". A plain forward
    // byte copy would smear the first letter into "aaaaafg".
    guest_memmove(b + 1, b, 4);
    EXPECT_STREQ(b, "aabcdfg");
    // The first difference is at index 1, 'b' in a against 'a' in b, hence a positive result.
    EXPECT_GT(guest_memcmp(a, b, 3), 0);
    EXPECT_EQ(guest_strlen(a), 7u);
    // Five functions are called above but the count rises by four, so one of them is not counted.
    EXPECT_EQ(builtin_counters().memory_calls.load() - before, 4u);
}

} // namespace
