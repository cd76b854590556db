// Records several game threads reach at once: thread attribute objects
// written while another thread destroys them, a thread renamed by itself and
// by others, and the once-measured time-stamp frequency and neo mode. Meant
// for the ThreadSanitizer build (and AddressSanitizer for the destroyed
// attribute objects).
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "runtime/clock/kernel_small_calls.h"
#include "runtime/kernel/guest_threads.h"
#include "runtime/sync/sched_records.h"

namespace dovo4::runtime {
namespace {

// Lets threads collide on shared state and checks that the calls still succeed or agree. In the
// first two tests one thread works through a fixed number of rounds and then sets a flag, and the
// others repeat their calls until they see it. The last test has no such flag: each thread asks
// once, and the answers are compared after the joins.
constexpr int kRecordRounds = 3000;

TEST(SharedRecordsStress, PriorityWritesRaceAttributeDestroys) {
    std::atomic<uint64_t> published{0};
    std::atomic<bool> done{false};
    std::thread owner([&] {
        for (int i = 0; i < kRecordRounds; ++i) {
            AttrVariable attr = nullptr;
            ASSERT_EQ(attr_init(&attr), 0);
            // The address stays published after the destroy until the next round replaces it, so
            // writers meet live and dead objects alike.
            published.store(reinterpret_cast<uint64_t>(attr));
            std::this_thread::yield();
            ASSERT_EQ(attr_destroy(&attr), 0);
        }
        done.store(true);
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t)
        writers.emplace_back([&] {
            while (!done.load()) {
                // Each writer passes its own local variable, so the threads contend for the object
                // behind the address and not for the owner's attr. Null, before the first
                // publication, must also give 0.
                void* stale = reinterpret_cast<void*>(published.load());
                EXPECT_EQ(attr_setschedparam_mirrored(&stale, 300), 0);
            }
        });
    owner.join();
    for (auto& writer : writers) writer.join();
}

TEST(SharedRecordsStress, RenamesFromSeveralThreads) {
    std::atomic<ThreadHandle> target{nullptr};
    std::atomic<bool> done{false};
    std::thread self_renaming([&] {
        target.store(thread_self());
        for (int i = 0; i < kRecordRounds; ++i)
            ASSERT_EQ(thread_rename(target.load(), i % 2 ? "self-odd" : "self-even-name"), 0);
        done.store(true);
    });
    while (!target.load()) std::this_thread::yield();
    std::vector<std::thread> others;
    for (int t = 0; t < 2; ++t)
        others.emplace_back([&] {
            while (!done.load()) ASSERT_EQ(thread_rename(target.load(), "renamed-by-another"), 0);
        });
    self_renaming.join();
    for (auto& other : others) other.join();
}

TEST(SharedRecordsStress, OnceMeasuredValuesAgreeAcrossThreads) {
    constexpr int kThreads = 6;
    // Sized before the threads start and indexed by t, so each thread writes its own element and
    // nothing is reallocated under it.
    std::vector<uint64_t> frequencies(kThreads);
    std::vector<int> neo(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            frequencies[t] = tsc_frequency();
            neo[t] = dovo4_is_neo_mode();
        });
    for (auto& thread : threads) thread.join();
    // A set of size 1 means that all six answers are equal, so the nonzero check on the first
    // holds for the rest.
    EXPECT_EQ(std::set<uint64_t>(frequencies.begin(), frequencies.end()).size(), 1u);
    EXPECT_NE(frequencies[0], 0u);
    EXPECT_EQ(std::set<int>(neo.begin(), neo.end()).size(), 1u);
}

}  // namespace
}  // namespace dovo4::runtime
