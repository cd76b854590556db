// Creation, thread pointer and TLS, exit, join, detach, names, recorded
// priority and affinity. Guest stacks come from ordinary host memory here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>
#include <vector>

#include "platform/threads.h"
#include "runtime/kernel/guest_threads.h"
#include "runtime/kernel/thread_record.h"
#include "thread_test_support.h"

namespace dovo4::runtime {
namespace {

using ks::test::FromGuest;
using ks::test::ToGuest;

// The values are 0x80020000 plus an errno number: 0x16 is 22, which the posix_ calls return bare.
// The cast makes them negative int32_t values, the type the calls return.
constexpr int32_t kInval = static_cast<int32_t>(0x80020016u);
constexpr int32_t kSrch = static_cast<int32_t>(0x80020003u);
constexpr int32_t kDeadlk = static_cast<int32_t>(0x8002000Bu);

// The executable's TLS image: 16 bytes of data, 48 bytes of zero-fill.
alignas(16) const uint8_t kTlsTemplate[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// Also the distance from the thread pointer down to the start of the image, which ends right at
// the tcb. 64 is a multiple of the alignment 16, so no rounding shifts it.
constexpr uint64_t kTlsMemsz = 64;

// Gives each test a stack source in host memory and a known TLS image. A test may replace either
// one, because the next SetUp installs both again; TearDown resets only the stack source.
class ThreadFixture : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_thread_set_stack_source(ks::test::HostMemoryStack);
        runtime_set_main_tls(kTlsTemplate, sizeof kTlsTemplate, kTlsMemsz, 16);
    }
    void TearDown() override { runtime_thread_set_stack_source(nullptr); }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
    // creation the caller goes on with whatever the handle holds, null if the call left it alone.
    static ThreadHandle Create(GuestFunction entry, uint64_t argument, AttrVariable* attr = nullptr,
                               const char* name = "worker") {
        ThreadHandle handle = nullptr;
        EXPECT_EQ(thread_create(&handle, attr, entry, argument, name), 0);
        return handle;
    }
    // The result starts as all ones, so a join that succeeds without storing a value is not
    // mistaken for a thread that returned 0.
    static uint64_t Join(ThreadHandle handle) {
        uint64_t value = ~0ull;
        EXPECT_EQ(thread_join(handle, &value), 0);
        return value;
    }
};

// What one thread saw of itself.
struct SelfView {
    uint64_t thread_pointer;
    uint64_t tcb_word0, tcb_word2;
    // The image as the thread found it, copied before the thread writes to it.
    uint8_t tls[kTlsMemsz];
    uint64_t stack_pointer;
    uint64_t stack_base, stack_size;
    uint32_t mxcsr;
    void* self;
    int32_t errno_write_check;
};

// Runs on the new thread and fills a view that lives in the test's frame. The test reads it only
// after the join, which is what makes the plain fields usable without a lock.
uint64_t ReportSelf(uint64_t argument) {
    auto* view = FromGuest<SelfView>(argument);
    view->thread_pointer = ks::test::GuestThreadPointer();
    const auto* tcb = FromGuest<const uint64_t>(view->thread_pointer);
    view->tcb_word0 = tcb[0];
    view->tcb_word2 = tcb[2];
    // Must come before the write below: afterwards byte 0 would be 0xEE instead of 1 and the
    // comparison with the template would fail.
    std::memcpy(view->tls, reinterpret_cast<const uint8_t*>(tcb) - kTlsMemsz, kTlsMemsz);
    // The image is the game's to write: each thread has its own copy.
    reinterpret_cast<uint8_t*>(const_cast<uint64_t*>(tcb))[-static_cast<int>(kTlsMemsz)] = 0xEE;
    view->stack_pointer = ks::test::StackPointer();
    runtime_thread_guest_stack(&view->stack_base, &view->stack_size);
    asm volatile("stmxcsr %0" : "=m"(view->mxcsr));
    view->self = thread_self();
    *thread_errno_location() = 77;
    // Written through one accessor and read through the other, so 77 comes back only if both reach
    // the same storage.
    view->errno_write_check = *runtime_errno();
    // The XOR makes the result differ from the thread pointer itself, so the test can tell that
    // the join hands over the entry's return value.
    return view->thread_pointer ^ 0x5A5A;
}

TEST_F(ThreadFixture, EachThreadHasItsOwnThreadPointerTlsAndGuestStack) {
    constexpr int kThreads = 4;
    SelfView views[kThreads] = {};
    ThreadHandle handles[kThreads];
    // All threads are created before the first join. Joined one by one, a later thread could get
    // memory an earlier one had given back, and the check for distinct thread pointers could fail.
    for (int i = 0; i < kThreads; ++i) handles[i] = Create(ReportSelf, ToGuest(&views[i]));
    for (int i = 0; i < kThreads; ++i) {
        const uint64_t result = Join(handles[i]);
        const SelfView& v = views[i];
        EXPECT_EQ(result, v.thread_pointer ^ 0x5A5A) << i;
        EXPECT_EQ(v.tcb_word0, v.thread_pointer) << "word 0 holds the tcb's own address";
        EXPECT_EQ(v.tcb_word2, ToGuest(handles[i])) << "word 2 holds the thread record";
        EXPECT_EQ(v.self, handles[i]);
        // This also shows that the 0xEE written by the other threads reached neither the template
        // nor this thread's image.
        EXPECT_EQ(0, std::memcmp(v.tls, kTlsTemplate, sizeof kTlsTemplate)) << i;
        for (uint64_t b = sizeof kTlsTemplate; b < kTlsMemsz; ++b) EXPECT_EQ(v.tls[b], 0) << b;
        // Without attributes the stack is 1 MiB, and 0x40000 is added to it: 0x140000 bytes in
        // all.
        EXPECT_EQ(v.stack_size, 0x100000u + 0x40000u);
        EXPECT_GT(v.stack_pointer, v.stack_base);
        EXPECT_LT(v.stack_pointer, v.stack_base + v.stack_size);
        // The mask drops the six low bits, the sticky exception flags that ordinary arithmetic may
        // set. What remains is flush-to-zero, denormals-are-zero, all exceptions masked and
        // rounding to nearest.
        EXPECT_EQ(v.mxcsr & 0xFFC0u, 0x9FC0u);
        EXPECT_EQ(v.errno_write_check, 77);
        for (int j = 0; j < i; ++j) EXPECT_NE(v.thread_pointer, views[j].thread_pointer);
    }
    // Reads the record after its thread was joined, so a join that freed the record at once would
    // break this line.
    EXPECT_EQ(static_cast<ThreadRecord*>(handles[0])->exited.load(), 1u);
}

struct OddImageView {
    uint64_t thread_pointer;
    uint8_t below[32];
};

uint64_t ReportOddImage(uint64_t argument) {
    auto* view = FromGuest<OddImageView>(argument);
    view->thread_pointer = ks::test::GuestThreadPointer();
    // Starts at the rounded size of 48, not at 40, to reach the first byte of the image. The 32
    // bytes read end 16 below the thread pointer.
    std::memcpy(view->below, reinterpret_cast<const uint8_t*>(view->thread_pointer) - 48, 32);
    return 0;
}

// A damaged image record: more file bytes than memory bytes, an alignment
// that is no power of two. The copy stays inside the image.
TEST_F(ThreadFixture, OddTlsImageStaysInsideItsBlock) {
    // The listed values cover the first 32 bytes and the rest are zero. The change from 0xAA to
    // 0xBB at byte 16 shows whether the copy starts at the right place.
    alignas(64) static const uint8_t kLongTemplate[64] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA,
                                                          0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA,
                                                          0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB,
                                                          0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB};
    // The memory size of 40 must win over the 64 file bytes. Both 16 and 24 round 40 up to 48, so
    // the expected layout does not depend on which of them is used as the alignment.
    runtime_set_main_tls(kLongTemplate, 64, 40, 24);  // image rounds up to 48 bytes
    OddImageView view{};
    Join(Create(ReportOddImage, ToGuest(&view)));
    ASSERT_NE(view.thread_pointer, 0u);
    EXPECT_EQ(view.below[0], 0xAA);
    EXPECT_EQ(view.below[16], 0xBB);
    // The block runs in a child process, so the 1 TiB image and the failing exit leave this
    // process untouched. The join keeps the child waiting in case the allocation fails on the new
    // thread and not in the create call.
    EXPECT_EXIT(
        {
            runtime_set_main_tls(kLongTemplate, 8, uint64_t{1} << 40, 16);
            ThreadHandle t = nullptr;
            thread_create(&t, nullptr, ReportOddImage, ToGuest(&view), "huge");
            thread_join(t, nullptr);
        },
        testing::ExitedWithCode(1), "Cannot allocate guest TLS");
}

// Passes null for the base, since only the size is wanted. Without a guest stack the target keeps
// its old value, which the host stack test relies on.
uint64_t ReportStackSize(uint64_t argument) {
    runtime_thread_guest_stack(nullptr, FromGuest<uint64_t>(argument));
    return 0;
}

TEST_F(ThreadFixture, SmallestStackGetsTheMinimumGuestStack) {
    AttrVariable attr = nullptr;
    ASSERT_EQ(attr_init(&attr), 0);
    // 0x4000 is raised to 0x10000 before the extra 0x40000 is added, so the thread sees 0x50000
    // and not 0x44000.
    ASSERT_EQ(attr_set_stacksize(&attr, 0x4000), 0);
    uint64_t size = 0;
    Join(Create(ReportStackSize, ToGuest(&size), &attr));
    EXPECT_EQ(size, 0x10000u + 0x40000u);
    attr_destroy(&attr);
}

uint64_t ReturnArgument(uint64_t argument) { return argument; }

TEST_F(ThreadFixture, RunsOnTheHostStackWhenNoGuestStackIsLeft) {
    // A null from the source makes the thread run on its host stack instead of failing the
    // creation. SetUp puts the usual source back for the next test.
    runtime_thread_set_stack_source([](uint64_t) -> void* { return nullptr; });
    uint64_t size = 123;
    Join(Create(ReportStackSize, ToGuest(&size)));
    EXPECT_EQ(size, 123u) << "no guest stack to report";
    EXPECT_EQ(Join(Create(ReturnArgument, 99)), 99u);
}

uint64_t ExitingEntry(uint64_t depth);

TEST_F(ThreadFixture, ExitWorksOnTheHostStackToo) {
    runtime_thread_set_stack_source([](uint64_t) -> void* { return nullptr; });
    // The value must be the one given to the exit call; an exit call that returned would lead to
    // the entry's own result, 1.
    EXPECT_EQ(Join(Create(ExitingEntry, 3)), 0xC0FFEEu);
}

// Shared by both exit tests and never reset, so a stray increment in either one stays visible.
std::atomic<int> after_exit_ran{0};

// Builds real stack frames for the exit to leave: depth 20 makes 21 calls, down to 0, with at
// least 256 bytes each. The volatile array and the work after the recursive call keep it from
// being turned into a loop.
[[gnu::noinline]] void ExitFromDeepInside(uint64_t depth) {
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    if (depth > 1000) return;
    if (depth == 0) thread_exit(0xC0FFEE);
    ExitFromDeepInside(depth - 1);
    // Adds depth + 1, which is 2 to 21 for the depths used here, so no frame that resumes can add
    // zero and go unnoticed.
    after_exit_ran.fetch_add(frame[0] + 1);
}

uint64_t ExitingEntry(uint64_t depth) {
    ExitFromDeepInside(depth);
    after_exit_ran.fetch_add(1);
    return 1;
}

TEST_F(ThreadFixture, ExitUnwindsFromTheGuestStackWithItsValue) {
    EXPECT_EQ(Join(Create(ExitingEntry, 20)), 0xC0FFEEu);
    EXPECT_EQ(after_exit_ran.load(), 0) << "nothing after the exit call runs";
}

std::atomic<int> flag_waiters_done{0};

// Keeps a thread alive until the test sets the flag. The flag must outlive the thread: a test
// either joins the waiter before its local flag goes away or uses a static one.
uint64_t WaitForFlag(uint64_t argument) {
    auto* flag = FromGuest<std::atomic<int>>(argument);
    while (flag->load() == 0) thread_yield();
    ++flag_waiters_done;
    return 7;
}

TEST_F(ThreadFixture, JoinAndDetachRules) {
    // The detached threads wait until the checks are done and outlive this
    // function, so their flag does too.
    static std::atomic<int> go;
    // Both are reset before a waiter starts: the static flag is still 1 if the test runs again in
    // this process, and other tests that use the waiter raise the counter too.
    go = 0;
    flag_waiters_done = 0;
    ThreadHandle joinable = Create(ReturnArgument, 5);
    EXPECT_EQ(Join(joinable), 5u);
    // The answer is kInval and not kSrch: a joined handle is still recognised, unlike the foreign
    // address further down.
    EXPECT_EQ(thread_join(joinable, nullptr), kInval) << "second join";
    EXPECT_EQ(thread_detach(joinable), kInval) << "a joined thread cannot be detached";

    // The thread is held at the flag, so the refusals below come from its detached state and not
    // from its having ended.
    ThreadHandle detached = Create(WaitForFlag, ToGuest(&go));
    EXPECT_EQ(thread_detach(detached), 0);
    EXPECT_EQ(thread_detach(detached), kInval) << "second detach";
    EXPECT_EQ(thread_join(detached, nullptr), kInval) << "join of a detached thread";

    AttrVariable attr = nullptr;
    ASSERT_EQ(attr_init(&attr), 0);
    ASSERT_EQ(attr_set_detachstate(&attr, 1), 0);
    ThreadHandle born_detached = Create(WaitForFlag, ToGuest(&go), &attr);
    EXPECT_EQ(thread_join(born_detached, nullptr), kInval);
    AttrVariable copy = nullptr;
    ASSERT_EQ(attr_init(&copy), 0);
    int32_t state = -1;
    // Copies the attributes of the running thread into an initialised attribute object. The state
    // starts at -1, so the 1 read back must come from there.
    EXPECT_EQ(attr_get(born_detached, &copy), 0);
    EXPECT_EQ(attr_get_detachstate(&copy, &state), 0);
    EXPECT_EQ(state, 1);
    attr_destroy(&attr);
    attr_destroy(&copy);

    // The adopted caller is host-owned: it cannot be joined, not even by itself.
    EXPECT_EQ(thread_join(thread_self(), nullptr), kSrch);
    EXPECT_EQ(posix_join(thread_self(), nullptr), 3);
    // A valid address that is no thread. The calls must look it up on the thread list before
    // treating it as a record.
    SelfView foreign{};
    EXPECT_EQ(thread_join(&foreign, nullptr), kSrch) << "not on the thread list";
    EXPECT_EQ(thread_detach(&foreign), kSrch);
    go = 1;
    // Nothing of the detached threads is left running into the next test.
    for (int i = 0; i < 5000 && flag_waiters_done < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Detached threads cannot be joined, so the counter stands in for a join. The wait above is
    // bounded, and a waiter that hangs fails here instead of blocking the run.
    EXPECT_EQ(flag_waiters_done.load(), 2);
}

// Goes through uint32_t so that the negative code is not sign-extended: 0x8002000B is returned as
// just that, and the test narrows it back to int32_t.
uint64_t JoinSelf(uint64_t) { return static_cast<uint64_t>(static_cast<uint32_t>(thread_join(thread_self(), nullptr))); }

// The refused join must leave the thread joinable, because the outer Join still expects success.
TEST_F(ThreadFixture, JoiningOneselfIsADeadlock) {
    EXPECT_EQ(static_cast<int32_t>(Join(Create(JoinSelf, 0))), kDeadlk);
}

TEST_F(ThreadFixture, CreationRefusesBadArguments) {
    ThreadHandle handle = nullptr;
    // Holds a non-null address that never went through attr_init, so it has to be refused as an
    // unknown attribute object.
    AttrVariable not_listed = &handle;
    EXPECT_EQ(posix_create(&handle, nullptr, nullptr, 0), 22);
    EXPECT_EQ(thread_create(nullptr, nullptr, ReturnArgument, 0, "x"), kInval);
    EXPECT_EQ(thread_create(&handle, &not_listed, ReturnArgument, 0, "x"), kInval);
    // The refused calls above must leave the output handle as it was.
    EXPECT_EQ(handle, nullptr);
}

// Both buffers are larger than the 40-character names used here, so a name that was not cut would
// show up whole and fail the comparison.
struct NameView {
    char record[64];
    char host[64];
};

uint64_t RenameSelf(uint64_t argument) {
    auto* view = FromGuest<NameView>(argument);
    thread_rename(thread_self(), "0123456789abcdefghijklmnopqrstuvwxyzABCD");  // 40 characters
    std::strcpy(view->record, runtime_thread_name());
    // Linux allows 16 bytes for a thread name with its terminator, hence the cut to 15 characters.
    // Reading it here shows that a rename also reaches the host thread.
    pthread_getname_np(pthread_self(), view->host, sizeof view->host);
    return 0;
}

uint64_t ReportName(uint64_t argument) {
    auto* view = FromGuest<NameView>(argument);
    std::strcpy(view->record, runtime_thread_name());
    pthread_getname_np(pthread_self(), view->host, sizeof view->host);
    return 0;
}

TEST_F(ThreadFixture, NamesAreCutTo31AndHostNamesTo15Characters) {
    NameView renamed{}, named{}, unnamed{}, posix{};
    Join(Create(RenameSelf, ToGuest(&renamed)));
    // The ten digits and the letters a to u make 31 characters; the host name stops at e, after
    // 15.
    EXPECT_STREQ(renamed.record, "0123456789abcdefghijklmnopqrstu");
    EXPECT_STREQ(renamed.host, "0123456789abcde");

    Join(Create(ReportName, ToGuest(&named), nullptr, "a-rather-long-thread-name-of-forty-chars"));
    EXPECT_STREQ(named.record, "a-rather-long-thread-name-of-fo");
    EXPECT_STREQ(named.host, "a-rather-long-t");

    Join(Create(ReportName, ToGuest(&unnamed), nullptr, nullptr));
    // A null name is accepted at creation and replaced by a default, while a rename to null is
    // refused below.
    EXPECT_STREQ(unnamed.record, "guest");

    ThreadHandle handle = nullptr;
    ASSERT_EQ(posix_create(&handle, nullptr, ReportName, ToGuest(&posix)), 0);
    Join(handle);
    // posix_create takes no name, so the thread gets this fixed one.
    EXPECT_STREQ(posix.record, "posix");

    EXPECT_EQ(thread_rename(handle, nullptr), kInval);
    NameView foreign{};
    EXPECT_EQ(thread_rename(&foreign, "x"), kSrch);
}

TEST_F(ThreadFixture, PriorityAndAffinityAreRecordedNeverApplied) {
    std::atomic<int> go{0};
    ThreadHandle t = Create(WaitForFlag, ToGuest(&go));
    // The handle is the address of the thread's record, which lets the test watch its fields
    // directly.
    const auto* record = static_cast<ThreadRecord*>(t);
    while (!record->tcb.load()) thread_yield();  // started

    uint64_t host_before = 0, host_after = 0;
    ASSERT_TRUE(ks::platform::GetThreadAffinity(0, &host_before));
    int32_t prio = 0;
    uint64_t mask = 0;
    EXPECT_EQ(thread_get_priority(t, &prio), 0);
    // The priority of a thread created without attributes.
    EXPECT_EQ(prio, 700);
    EXPECT_EQ(thread_set_priority(t, 256), 0);
    EXPECT_EQ(thread_get_priority(t, &prio), 0);
    EXPECT_EQ(prio, 256);
    EXPECT_EQ(thread_set_affinity(thread_self(), 0x1), 0);
    EXPECT_EQ(thread_get_affinity(thread_self(), &mask), 0);
    EXPECT_EQ(mask, 0x1u);
    ASSERT_TRUE(ks::platform::GetThreadAffinity(0, &host_after));
    EXPECT_EQ(host_after, host_before) << "the host affinity is left alone";

    EXPECT_EQ(thread_get_priority(t, nullptr), kInval);
    EXPECT_EQ(thread_get_affinity(t, nullptr), kInval);
    NameView foreign{};
    EXPECT_EQ(thread_set_priority(&foreign, 1), kSrch);
    EXPECT_EQ(thread_get_affinity(&foreign, &mask), kSrch);
    go.store(1);
    Join(t);

    EXPECT_EQ(thread_equal(t, t), 1);
    EXPECT_EQ(thread_equal(t, thread_self()), 0);
    EXPECT_EQ(thread_yield(), 0);
}

struct Counts {
    unsigned long long created = 0, exited = 0, joined = 0;
};
// Captures the printed line and parses it back. sscanf returns the number of values it converted,
// so any other wording gives fewer than 3 and the line is shown in the failure.
Counts ReadReport() {
    testing::internal::CaptureStdout();
    runtime_thread_report();
    const std::string line = testing::internal::GetCapturedStdout();
    Counts c;
    EXPECT_EQ(std::sscanf(line.c_str(), "Runtime: guest threads created=%llu, exited=%llu, joined=%llu\n",
                          &c.created, &c.exited, &c.joined),
              3)
        << line;
    return c;
}

TEST_F(ThreadFixture, ReportCountsCreatedExitedAndJoinedButNotAdopted) {
    thread_self();  // adopted: not counted
    // The counters run for the whole process and include earlier tests, so only differences
    // between two reports are compared. The adoption above comes first so that it cannot fall
    // between them.
    const Counts before = ReadReport();
    Join(Create(ReturnArgument, 1));
    Join(Create(ReturnArgument, 2));
    // Left unjoined until after the second report, so the exited and joined counts must differ:
    // three threads end but only two are joined.
    ThreadHandle unjoined = Create(ReturnArgument, 3);
    while (!static_cast<ThreadRecord*>(unjoined)->exited.load()) thread_yield();
    const Counts after = ReadReport();
    EXPECT_EQ(after.created - before.created, 3u);
    // A lower bound, since a detached thread of an earlier test may also finish between the two
    // reports.
    EXPECT_GE(after.exited - before.exited, 3u);
    EXPECT_EQ(after.joined - before.joined, 2u);
    Join(unjoined);
}

// Exiting from a thread the emulation did not create stops the process.
TEST(ThreadExitDeathTest, HostOwnedThreadCannotExit) {
    // Runs in a child process, where the calling thread was not made by thread_create. The child
    // must end with code 21 and print the message to stderr.
    EXPECT_EXIT(thread_exit(1), testing::ExitedWithCode(21),
                "STOP: pthread_exit on host-owned/main thread");
}

}  // namespace
}  // namespace dovo4::runtime
