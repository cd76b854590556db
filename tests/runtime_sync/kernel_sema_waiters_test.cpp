// Kernel semaphores: argument checks, queueing, timeouts, cancel and delete.
#include "runtime/sync/kernel_sema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "blocking_call.h"
#include "child_process/child_process.h"
#include "runtime/registry/registry.h"
#include "runtime/sync/rwlock.h"
#include "runtime/sync/sync_install.h"
#include "common/nid.h"
#include "unusable_pointers/unusable_pointers.h"

namespace dovo4::runtime {
namespace {

using ks::test::BlockingCall;
using ::testing::HasSubstr;

// Checks the kernel semaphore calls at three levels: called directly, looked up by import key, and
// run in a child process whose output and exit code are examined. BlockingCall runs a wait on
// another thread, and WaitBlocked is asserted before the next step so that waiters queue in a
// known order. The tests named SyncSemaChild do their work in a child and skip themselves
// otherwise; the parent tests start them through RunSelf. The last test also covers timed
// read-write locks given unusable pointers.
constexpr int32_t kSrch = static_cast<int32_t>(0x80020003u);
constexpr int32_t kAcces = static_cast<int32_t>(0x8002000Du);
constexpr int32_t kBusy = static_cast<int32_t>(0x80020010u);
constexpr int32_t kInval = static_cast<int32_t>(0x80020016u);
constexpr int32_t kTimedout = static_cast<int32_t>(0x8002003Cu);
constexpr int32_t kCanceled = static_cast<int32_t>(0x80020055u);

// Uses attribute 1, where the creation table below covers 0, 2 and the refused 3.
uint32_t make(int32_t initial, int32_t maximum) {
    uint32_t id = 0;
    EXPECT_EQ(sema_create(&id, "test", 1, initial, maximum, nullptr), 0);
    return id;
}

// Units currently available, taken and given back.
int32_t units(uint32_t id, int32_t maximum) {
    // Takes single units until a poll fails or the maximum is reached, then returns them in one
    // signal. With a count of 1 and a waiter for 5 queued, it takes 1, gives 1 back and leaves
    // that waiter blocked.
    int32_t n = 0;
    while (n < maximum && sema_poll(id, 1) == 0) ++n;
    // A signal of 0 units is refused as invalid, so nothing is given back when nothing was taken.
    if (n) sema_signal(id, n);
    return n;
}

TEST(SyncSema, CreateChecksItsArguments) {
    struct Case {
        const char* name;
        // False passes a null pointer for that argument.
        bool id, label;
        uint32_t attribute;
        int32_t initial, maximum;
        int32_t expected;
    };
    const Case cases[] = {
        {"valid", true, true, 0, 0, 1, 0},
        {"attribute 2", true, true, 2, 2, 2, 0},
        {"no id pointer", false, true, 0, 0, 1, kInval},
        {"no name", true, false, 0, 0, 1, kInval},
        {"attribute 3", true, true, 3, 0, 1, kInval},
        {"negative initial", true, true, 0, -1, 1, kInval},
        {"maximum 0", true, true, 0, 0, 0, kInval},
        {"initial above maximum", true, true, 0, 3, 2, kInval},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at 0 for each case, so a non-zero value after a success must come from this
        // creation.
        uint32_t id = 0;
        EXPECT_EQ(sema_create(c.id ? &id : nullptr, c.label ? "s" : nullptr, c.attribute, c.initial, c.maximum,
                              nullptr),
                  c.expected);
        if (c.expected == 0) {
            EXPECT_NE(id, 0u);
            EXPECT_EQ(sema_delete(id), 0);
        }
    }
}

TEST(SyncSema, IdsAreNewAndDeletedIdsAreGone) {
    const uint32_t a = make(0, 1), b = make(0, 1);
    EXPECT_NE(a, b);
    EXPECT_EQ(sema_delete(a), 0);
    // A second delete finds no semaphore, and the other calls on the old id get the same code.
    EXPECT_EQ(sema_delete(a), kSrch);
    EXPECT_EQ(sema_signal(a, 1), kSrch);
    EXPECT_EQ(sema_poll(a, 1), kSrch);
    EXPECT_EQ(sema_wait(a, 1, nullptr), kSrch);
    EXPECT_EQ(sema_cancel(a, 0, nullptr), kSrch);
    EXPECT_EQ(sema_delete(b), 0);
}

TEST(SyncSema, PollSignalAndCountLimits) {
    const uint32_t id = make(2, 3);
    EXPECT_EQ(sema_poll(id, 0), kInval);
    EXPECT_EQ(sema_poll(id, 4), kInval) << "more than the maximum";
    // Three is within the maximum but above the current count of 2, so the answer is busy and not
    // invalid. The next poll shows that the failed one took nothing.
    EXPECT_EQ(sema_poll(id, 3), kBusy);
    EXPECT_EQ(sema_poll(id, 2), 0);
    EXPECT_EQ(sema_poll(id, 1), kBusy);
    EXPECT_EQ(sema_signal(id, 0), kInval);
    EXPECT_EQ(sema_signal(id, 4), kInval);
    // Brings the count from 0 exactly to the maximum of 3; one more unit is refused below.
    EXPECT_EQ(sema_signal(id, 3), 0);
    EXPECT_EQ(sema_signal(id, 1), kInval) << "would exceed the maximum";
    EXPECT_EQ(units(id, 3), 3) << "a refused signal changes nothing";
    EXPECT_EQ(sema_delete(id), 0);
}

TEST(SyncSema, SignalServesEveryWaiterThatFitsInArrivalOrder) {
    const uint32_t id = make(0, 10);
    BlockingCall five([&] { return sema_wait(id, 5, nullptr); });
    // The five-unit wait must be queued before the next one starts, or the arrival order would be
    // open.
    ASSERT_TRUE(five.WaitBlocked());
    BlockingCall one([&] { return sema_wait(id, 1, nullptr); });
    ASSERT_TRUE(one.WaitBlocked());
    // With 2 units the first waiter in line cannot go, the second takes 1, and 1 remains.
    ASSERT_EQ(sema_signal(id, 2), 0);
    EXPECT_EQ(one.Result(), 0);
    EXPECT_FALSE(five.Finished(std::chrono::milliseconds(50)));
    EXPECT_EQ(units(id, 10), 1);
    // A newcomer that fits is served although the five-unit waiter queues.
    EXPECT_EQ(sema_wait(id, 1, nullptr), 0);
    // The count is 0 again after the newcomer, so exactly these 5 units release the first waiter
    // and nothing is left over.
    ASSERT_EQ(sema_signal(id, 5), 0);
    EXPECT_EQ(five.Result(), 0);
    EXPECT_EQ(units(id, 10), 0);
    EXPECT_EQ(sema_delete(id), 0);
}

TEST(SyncSema, TimeoutsAreWrittenBack) {
    const uint32_t id = make(0, 1);
    uint32_t zero = 0;
    EXPECT_EQ(sema_wait(id, 1, &zero), kTimedout);
    EXPECT_EQ(zero, 0u);

    uint32_t short_wait = 20'000;
    EXPECT_EQ(sema_wait(id, 1, &short_wait), kTimedout);
    EXPECT_EQ(short_wait, 0u);

    uint32_t long_wait = 10'000'000;
    BlockingCall waiter([&] { return sema_wait(id, 1, &long_wait); });
    ASSERT_TRUE(waiter.WaitBlocked());
    // A wait that succeeds also writes back its remaining time, which the two bounds below check:
    // some time has passed, but less than half.
    ASSERT_EQ(sema_signal(id, 1), 0);
    EXPECT_EQ(waiter.Result(), 0);
    EXPECT_GT(long_wait, 5'000'000u);
    EXPECT_LT(long_wait, 10'000'000u);
    EXPECT_EQ(sema_delete(id), 0);
}

TEST(SyncSema, TheLongestTimeoutIsNotShortened) {
    const uint32_t id = make(0, 1);
    // The same bits read as a signed number would be -1, so this value also shows that the timeout
    // is treated as unsigned.
    uint32_t timeout = 0xFFFFFFFF;  // about 71 minutes
    BlockingCall waiter([&] { return sema_wait(id, 1, &timeout); });
    ASSERT_TRUE(waiter.WaitBlocked());
    EXPECT_FALSE(waiter.Finished(std::chrono::milliseconds(100)));
    ASSERT_EQ(sema_signal(id, 1), 0);
    EXPECT_EQ(waiter.Result(), 0);
    // The bound is 3,694,967,295 microseconds, which allows for 600 s of delay. Nanoseconds kept
    // in 32 bits would give a wait of about 4.3 s and fall far below it.
    EXPECT_GT(timeout, 0xFFFFFFFFu - 600'000'000u) << "remaining time follows the full 32-bit wait";
    EXPECT_EQ(sema_delete(id), 0);
}

TEST(SyncSema, CancelReleasesWaitersAndResetsTheCount) {
    // The count of 1 is too small for needs of 3 and 2, so both calls block although a unit is
    // free.
    const uint32_t id = make(1, 5);
    EXPECT_EQ(sema_cancel(id, 6, nullptr), kInval);
    BlockingCall a([&] { return sema_wait(id, 3, nullptr); });
    ASSERT_TRUE(a.WaitBlocked());
    BlockingCall b([&] { return sema_wait(id, 2, nullptr); });
    ASSERT_TRUE(b.WaitBlocked());
    int32_t released = -1;
    // The released waiters get the cancel code and take no units, so the reset count of 1 is still
    // whole afterwards.
    ASSERT_EQ(sema_cancel(id, -1, &released), 0);
    EXPECT_EQ(released, 2);
    EXPECT_EQ(a.Result(), kCanceled);
    EXPECT_EQ(b.Result(), kCanceled);
    EXPECT_EQ(units(id, 5), 1) << "negative new count: back to the initial count";
    // A count from 0 up to the maximum is set as given, and the pointer for the released number
    // may be null.
    ASSERT_EQ(sema_cancel(id, 4, nullptr), 0);
    EXPECT_EQ(units(id, 5), 4);
    EXPECT_EQ(sema_delete(id), 0);
}

TEST(SyncSema, DeleteReleasesBlockedWaiters) {
    const uint32_t id = make(0, 2);
    uint32_t timeout = 10'000'000;
    BlockingCall a([&] { return sema_wait(id, 1, nullptr); });
    ASSERT_TRUE(a.WaitBlocked());
    BlockingCall b([&] { return sema_wait(id, 2, &timeout); });
    ASSERT_TRUE(b.WaitBlocked());
    ASSERT_EQ(sema_delete(id), 0);
    EXPECT_EQ(a.Result(), kAcces);
    EXPECT_EQ(b.Result(), kAcces);
    // Delete writes 0 as the time left although most of the 10 s remained, unlike a wait that ends
    // by a signal.
    EXPECT_EQ(timeout, 0u);
    EXPECT_EQ(sema_signal(id, 1), kSrch);
    EXPECT_EQ(sema_wait(id, 1, nullptr), kSrch);
}

TEST(SyncSema, ResolvesOnlyItsWholeKeys) {
    const std::string wait = ks::compute_nid("sceKernelWaitSema");
    // A key is the hash of the name plus a suffix, and both must match: the same hash with another
    // suffix resolves to null.
    EXPECT_EQ(runtime_sema_resolve((wait + "#p#J").c_str()), reinterpret_cast<void*>(&sema_wait));
    EXPECT_EQ(runtime_sema_resolve((wait + "#s#B").c_str()), nullptr);
    EXPECT_EQ(runtime_sema_resolve((ks::compute_nid("sceKernelCancelSema") + "#p#J").c_str()),
              reinterpret_cast<void*>(&sema_cancel));
}

TEST(SyncSemaChild, OptionsStop) {
    if (!ks::test::IsChild()) GTEST_SKIP();
    uint32_t id = 0;
    int option = 0;
    // Ends the process with code 21, which the parent test expects.
    sema_create(&id, "s", 0, 0, 1, &option);
}

TEST(SyncSemaChild, ReportAndTrace) {
    if (!ks::test::IsChild()) GTEST_SKIP();
    const uint32_t id = make(1, 2);
    // Takes the one unit, so both waits below time out: the first at once, the second after 1 ms.
    sema_poll(id, 1);
    uint32_t zero = 0;
    sema_wait(id, 1, &zero);
    uint32_t brief = 1000;
    sema_wait(id, 1, &brief);
    sema_signal(id, 1);
    sema_delete(id);
    runtime_sema_report();
}

TEST(SyncSema, ChildProcesses) {
    if (ks::test::IsChild()) GTEST_SKIP();
    auto stop = ks::test::RunSelf("SyncSemaChild.OptionsStop");
    EXPECT_EQ(stop.exit_code, 21);
    EXPECT_THAT(stop.err, HasSubstr("STOP: semaphore options are not implemented\n"));

    auto report = ks::test::RunSelf("SyncSemaChild.ReportAndTrace", {{"KS_TRACE_SEMA", "1"}});
    EXPECT_EQ(report.exit_code, 0);
    // MatchesRegex must match the whole text, so the groups at both ends let other lines stand
    // before and after the wanted one.
    EXPECT_THAT(report.out,
                ::testing::MatchesRegex("(.|\n)*Runtime: semaphore id=[0-9]+, attr=1, initial=1, max=2\n(.|\n)*"));
    // Traced through the child: one poll acquires, one signal is given, and the zero and the 1 ms
    // waits make two timeouts.
    EXPECT_THAT(report.out,
                HasSubstr("Runtime: semaphores created=1, deleted=1, acquired=1, signals=1, timeouts=2\n"));
    EXPECT_THAT(report.err, ::testing::MatchesRegex(
                                "(.|\n)*Runtime: blocking wait on semaphore [0-9]+ \\(need 1, count 0\\)\n(.|\n)*"));
}

TEST(SyncSemaChild, InstalledReports) {
    if (!ks::test::IsChild()) GTEST_SKIP();
    runtime_sync_install();
    runtime_report();
}

TEST(SyncSema, InstalledInTheRegistryChain) {
    if (ks::test::IsChild()) GTEST_SKIP();
    runtime_start(1);
    runtime_sync_install();
    const std::string create = ks::compute_nid("sceKernelCreateSema") + "#p#J";
    const std::string rdlock = ks::compute_nid("scePthreadRwlockRdlock") + "#p#J";
    // One semaphore call and one lock call are looked up, so a single install has to provide both
    // groups.
    EXPECT_EQ(runtime_resolve(create.c_str(), false), reinterpret_cast<void*>(&sema_create));
    EXPECT_EQ(runtime_resolve(rdlock.c_str(), false), reinterpret_cast<void*>(&rwlock_rdlock));

    auto child = ks::test::RunSelf("SyncSemaChild.InstalledReports");
    EXPECT_EQ(child.exit_code, 0);
    const auto rwlocks = child.out.find("Runtime: rwlocks created=");
    const auto semaphores = child.out.find("Runtime: semaphores created=");
    // Both positions are checked first: npos is the largest value, so a missing semaphore line
    // would otherwise pass the order check below.
    ASSERT_NE(rwlocks, std::string::npos);
    ASSERT_NE(semaphores, std::string::npos);
    EXPECT_LT(rwlocks, semaphores) << "report order: read-write locks, then semaphores";
}

// The calls the game's imports do not reach (the hostile-pointer title covers
// the rest): a released-count or deadline pointer naming no memory gets
// EFAULT's code, and the semaphore and lock stay usable.
TEST(KernelSema, UnusablePointersOfCancelAndTimedLocksGetTheFaultCode) {
    constexpr int32_t kFault = static_cast<int32_t>(0x8002000Eu);
    uint32_t id = 0;
    ASSERT_EQ(sema_create(&id, "cancel", 0, 1, 4, nullptr), 0);
    uint64_t lock = 0;
    ASSERT_EQ(rwlock_init(&lock, nullptr), 0);
    for (void* p : ks::test::UnusablePointers().for_call(false)) {
        EXPECT_EQ(sema_cancel(id, 2, static_cast<int32_t*>(p)), kFault) << p;
        // The lock is free here, yet the bad pointer is still refused. A null deadline is a
        // different case: it is accepted on a free lock.
        EXPECT_EQ(rwlock_timedrdlock(&lock, static_cast<GuestTimespec*>(p)), kFault) << p;
        EXPECT_EQ(rwlock_timedwrlock(&lock, static_cast<GuestTimespec*>(p)), kFault) << p;
    }
    int32_t released = -1;
    // No thread waits, so the released number changes from -1 to 0.
    EXPECT_EQ(sema_cancel(id, 2, &released), 0);
    EXPECT_EQ(released, 0);
    EXPECT_EQ(sema_poll(id, 2), 0) << "the count the good cancel set";
    // Would fail if one of the refused timed calls had left this thread holding the lock.
    EXPECT_EQ(rwlock_wrlock(&lock), 0);
    EXPECT_EQ(rwlock_unlock(&lock), 0);
    EXPECT_EQ(rwlock_destroy(&lock), 0);
    EXPECT_EQ(sema_delete(id), 0);
}

} // namespace
} // namespace dovo4::runtime
