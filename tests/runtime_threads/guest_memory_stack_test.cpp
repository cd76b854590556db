// Guest stacks from low guest memory (below 64 GiB), zero-filled.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <cstdio>
#include <thread>
#include <unistd.h>

#include "runtime/kernel/guest_threads.h"
#include "runtime/kernel/thread_record.h"
#include "thread_test_support.h"

namespace dovo4::runtime {
namespace {

struct StackView {
    uint64_t base, size, sp, first_words_zero;
};

uint64_t Inspect(uint64_t argument) {
    auto* v = reinterpret_cast<StackView*>(argument);
    runtime_thread_guest_stack(&v->base, &v->size);
    v->sp = ks::test::StackPointer();
    const auto* words = reinterpret_cast<const uint64_t*>(v->base);
    v->first_words_zero = words[0] == 0 && words[1] == 0;
    return 0;
}

TEST(GuestMemoryStack, ComesFromLowMemory) {
    StackView view{};
    ThreadHandle t = nullptr;
    ASSERT_EQ(thread_create(&t, nullptr, Inspect, reinterpret_cast<uint64_t>(&view), "low"), 0);
    ASSERT_EQ(thread_join(t, nullptr), 0);
    ASSERT_NE(view.base, 0u);
    EXPECT_LT(view.base + view.size, 0x1000000000ull);
    EXPECT_EQ(view.size, 0x140000u);
    EXPECT_GT(view.sp, view.base);
    EXPECT_LT(view.sp, view.base + view.size);
    EXPECT_TRUE(view.first_words_zero);
}

size_t ResidentBytes() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The thread dirties its stack (a page in 16, as deep calls would) after checking
// that it starts zeroed, and returns its argument.
uint64_t DirtyTheStack(uint64_t argument) {
    uint64_t base = 0, size = 0;
    if (!runtime_thread_guest_stack(&base, &size)) return ~argument;
    auto* words = reinterpret_cast<volatile uint64_t*>(base);
    if (words[0] != 0 || words[512] != 0) return ~argument;
    for (uint64_t at = 0; at < (size - 4096) / 8; at += 8192) words[at] = 0xDEAD;  // a page in 16
    return argument;
}

bool WaitExited(ThreadHandle t) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!static_cast<ThreadRecord*>(t)->exited.load())
        if (std::chrono::steady_clock::now() > deadline) return false;
        else std::this_thread::yield();
    return true;
}

// Guest stacks come back once their threads end: 10,000 created and joined
// threads leave resident memory flat, each starting on a zeroed stack and
// joined with its own value; threads detached before or after they end give
// theirs back too. Printed: the growth over the cycles. What does grow is the
// thread records (a handle stays valid for good) and their TLS blocks, under
// a kilobyte a thread; a stack kept would be 1.3 MB.
TEST(GuestMemoryStack, StacksOfEndedThreadsAreReused) {
    constexpr int kJoined = 10000, kDetached = 500;
    constexpr size_t kAllowed = 12u << 20;
    ::testing::internal::CaptureStdout();  // a line per created thread
    ThreadHandle t = nullptr;
    for (int i = 0; i < 20; ++i) {  // the host's own caches settle first
        ASSERT_EQ(thread_create(&t, nullptr, DirtyTheStack, 1, "warm"), 0);
        ASSERT_EQ(thread_join(t, nullptr), 0);
    }
    const size_t before = ResidentBytes();
    size_t growth = 0;
    for (int i = 0; i < kJoined && growth <= kAllowed; ++i) {
        ASSERT_EQ(thread_create(&t, nullptr, DirtyTheStack, static_cast<uint64_t>(i), "cycle"), 0);
        uint64_t value = 0;
        ASSERT_EQ(thread_join(t, &value), 0);
        ASSERT_EQ(value, static_cast<uint64_t>(i)) << "cycle " << i;
        if (i % 256 == 255) growth = ResidentBytes() - std::min(before, ResidentBytes());
    }
    const size_t joined_growth = ResidentBytes() - std::min(before, ResidentBytes());

    AttrVariable attr = nullptr;
    ASSERT_EQ(attr_init(&attr), 0);
    ASSERT_EQ(attr_set_detachstate(&attr, 1), 0);
    for (int i = 0; i < kDetached && growth <= kAllowed; ++i) {
        // Detached at creation; then detached once it has ended.
        ASSERT_EQ(thread_create(&t, &attr, DirtyTheStack, 1, "detached"), 0);
        ASSERT_TRUE(WaitExited(t));
        ASSERT_EQ(thread_create(&t, nullptr, DirtyTheStack, 1, "late"), 0);
        ASSERT_TRUE(WaitExited(t));
        ASSERT_EQ(thread_detach(t), 0);
        if (i % 64 == 63) growth = ResidentBytes() - std::min(before, ResidentBytes());
    }
    ASSERT_EQ(attr_destroy(&attr), 0);
    ::testing::internal::GetCapturedStdout();
    growth = ResidentBytes() - std::min(before, ResidentBytes());
    std::printf("resident memory: %.1f MiB after %d create/join cycles, %.1f MiB after %d detached ones more\n",
                joined_growth / 1048576.0, kJoined, growth / 1048576.0, 2 * kDetached);
    EXPECT_LE(growth, kAllowed) << "each thread kept its stack";
}

// Standard output captured for the scope (a line per created thread), also
// when a failed assertion leaves the test early.
class CapturedStdout {
public:
    CapturedStdout() { ::testing::internal::CaptureStdout(); }
    ~CapturedStdout() {
        if (!taken_) ::testing::internal::GetCapturedStdout();
    }
    std::string Take() {
        taken_ = true;
        return ::testing::internal::GetCapturedStdout();
    }

private:
    bool taken_ = false;
};

// Threads that ask for stack sizes of every kind: sizes that are no multiple
// of a page, and sizes that vary from thread to thread. Rows of one loop of
// create/join cycles; each thread dirties its stack, and resident memory must
// stay flat whatever the mix.
TEST(GuestMemoryStack, StacksOfOddAndMixedSizesAreGivenBack) {
    struct Row {
        const char* what;
        uint64_t sizes[4];
    };
    const Row rows[] = {
        {"a size that is no multiple of a page", {0x5F123, 0x5F123, 0x5F123, 0x5F123}},
        {"odd sizes among the default", {0x100000, 0x60001, 0x4000, 0x123457}},
        {"growing and shrinking sizes", {0x4000, 0x400000, 0x80000, 0x1FFFFF}},
    };
    constexpr int kCycles = 2000;
    constexpr size_t kAllowed = 12u << 20;
    std::string figures;
    CapturedStdout output;
    AttrVariable attr = nullptr;
    ASSERT_EQ(attr_init(&attr), 0);
    ThreadHandle t = nullptr;
    for (const Row& row : rows) {
        for (int i = 0; i < 8; ++i) {  // every size once before counting
            ASSERT_EQ(attr_set_stacksize(&attr, row.sizes[i % 4]), 0);
            ASSERT_EQ(thread_create(&t, &attr, DirtyTheStack, 1, "warm"), 0);
            ASSERT_EQ(thread_join(t, nullptr), 0);
        }
        const size_t before = ResidentBytes();
        size_t growth = 0;
        for (int i = 0; i < kCycles && growth <= kAllowed; ++i) {
            ASSERT_EQ(attr_set_stacksize(&attr, row.sizes[i % 4]), 0);
            ASSERT_EQ(thread_create(&t, &attr, DirtyTheStack, static_cast<uint64_t>(i), "mixed"), 0);
            uint64_t value = 0;
            ASSERT_EQ(thread_join(t, &value), 0);
            ASSERT_EQ(value, static_cast<uint64_t>(i)) << row.what << ", cycle " << i;
            if (i % 128 == 127) growth = ResidentBytes() - std::min(before, ResidentBytes());
        }
        figures += std::string(row.what) + ": resident memory " +
                   std::to_string(growth >> 10) + " KiB more after the cycles\n";
        EXPECT_LE(growth, kAllowed) << row.what << ": stacks were kept";
    }
    ASSERT_EQ(attr_destroy(&attr), 0);
    output.Take();
    std::printf("%s", figures.c_str());
}

// The thread's guest stack holds the size it asked for (its argument);
// ~argument otherwise, and on its host stack.
uint64_t HasAGuestStackOf(uint64_t argument) {
    uint64_t base = 0, size = 0;
    if (!runtime_thread_guest_stack(&base, &size) || size < argument) return ~argument;
    const uint64_t sp = ks::test::StackPointer();
    return sp > base && sp < base + size ? argument : ~argument;
}

// Every thread asks for a larger stack than any ended thread had, so no spare
// ever fits: the low map area (32 GiB) holds about 120 of these at a time.
// The spares' address space must go back for later threads to have stacks.
TEST(GuestMemoryStack, StacksOfEndedThreadsLeaveRoomForLargerOnes) {
    constexpr uint64_t kFirst = 256ull << 20, kStep = 64ull << 10;
    constexpr int kThreads = 200;  // 50 GiB of stacks in all
    CapturedStdout output;
    AttrVariable attr = nullptr;
    ASSERT_EQ(attr_init(&attr), 0);
    for (int i = 0; i < kThreads; ++i) {
        const uint64_t asked = kFirst + kStep * static_cast<uint64_t>(i);
        ASSERT_EQ(attr_set_stacksize(&attr, asked), 0);
        ThreadHandle t = nullptr;
        ASSERT_EQ(thread_create(&t, &attr, HasAGuestStackOf, asked, "larger"), 0);
        uint64_t value = 0;
        ASSERT_EQ(thread_join(t, &value), 0);
        ASSERT_EQ(value, asked) << "thread " << i << " had no guest stack of its size";
    }
    ASSERT_EQ(attr_destroy(&attr), 0);
    const std::string out = output.Take();
    EXPECT_EQ(out.find("no guest stack"), std::string::npos) << out.substr(0, 2000);
}

// A thread that gets no guest stack is said once, whatever the number.
TEST(GuestMemoryStack, ThreadsWithoutAGuestStackAreSaidOnce) {
    runtime_thread_set_stack_source([](uint64_t) -> void* { return nullptr; });
    CapturedStdout output;
    for (int i = 0; i < 3; ++i) {
        ThreadHandle t = nullptr;
        ASSERT_EQ(thread_create(&t, nullptr, HasAGuestStackOf, 1, "hostonly"), 0);
        uint64_t value = 0;
        ASSERT_EQ(thread_join(t, &value), 0);
        EXPECT_EQ(value, ~uint64_t{1}) << "on its host stack";
    }
    const std::string out = output.Take();
    runtime_thread_set_stack_source(nullptr);
    size_t count = 0;
    for (size_t at = out.find("Runtime: no guest stack of "); at != std::string::npos;
         at = out.find("Runtime: no guest stack of ", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << out;
}

// The size of the thread's guest stack, 0 when it runs on its host stack.
uint64_t GuestStackSize(uint64_t) {
    uint64_t base = 0, size = 0;
    return runtime_thread_guest_stack(&base, &size) ? size : 0;
}

// Sizes no address space holds, up to the largest a 64-bit size can say: the
// thread runs on its host stack, never on a guest stack smaller than asked
// (the size with the stack's extra room must not wrap around).
TEST(GuestMemoryStack, SizesBeyondTheAddressSpaceGetNoSmallerStack) {
    const uint64_t kSizes[] = {
        ~uint64_t{0},                  // the extra room wraps the sum
        ~uint64_t{0} - 0x40000 - 0x8000,  // the sum is rounded up past the top
        uint64_t{1} << 62,
    };
    uint64_t sizes[3] = {};
    {
        CapturedStdout output;  // taken before any failure is reported
        AttrVariable attr = nullptr;
        ASSERT_EQ(attr_init(&attr), 0);
        for (size_t i = 0; i < 3; ++i) {
            ASSERT_EQ(attr_set_stacksize(&attr, kSizes[i]), 0);
            ThreadHandle t = nullptr;
            ASSERT_EQ(thread_create(&t, &attr, GuestStackSize, 0, "huge"), 0);
            ASSERT_EQ(thread_join(t, &sizes[i]), 0);
        }
        ASSERT_EQ(attr_destroy(&attr), 0);
    }
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(sizes[i], 0u) << "asked for 0x" << std::hex << kSizes[i]
                                << ", ran on a guest stack of 0x" << sizes[i] << " bytes";
}

}  // namespace
}  // namespace dovo4::runtime
