// Two guest threads hand 100,000 values through a one-slot buffer guarded by
// a guest mutex and two condition variables. Built for ThreadSanitizer too.
#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/kernel/guest_mutex.h"
#include "runtime/kernel/guest_threads.h"

namespace dovo4::runtime {
namespace {

// Passes a run of numbers from a producer thread to a consumer thread through a single slot, and
// checks that none is lost, repeated or reordered. The flag full, guarded by the mutex, says whose
// turn it is: the producer waits while it is set, the consumer while it is clear. Each side flips
// it and signals the other's condition variable before unlocking. The results are read only after
// both threads have been joined.
constexpr uint64_t kHandOffs = 100000;

// Zero-filled like the game's own static objects.
struct Channel {
    MutexVariable mutex = 0;
    CondVariable not_empty = 0;
    CondVariable not_full = 0;
    bool full = false;
    uint64_t slot = 0;
    uint64_t consumer_failures = 0;  // written once the consumer is done
};

uint64_t Produce(uint64_t argument) {
    auto* c = reinterpret_cast<Channel*>(argument);
    uint64_t failures = 0;
    for (uint64_t v = 1; v <= kHandOffs; ++v) {
        failures += mutex_lock(&c->mutex) != 0;
        while (c->full) failures += cond_wait(&c->not_full, &c->mutex) != 0;
        c->slot = v;
        c->full = true;
        // One signal is enough, since the consumer is the only thread that waits on this variable.
        failures += cond_signal(&c->not_empty) != 0;
        failures += mutex_unlock(&c->mutex) != 0;
    }
    return failures;
}

uint64_t Consume(uint64_t argument) {
    auto* c = reinterpret_cast<Channel*>(argument);
    uint64_t out_of_order = 0, sum = 0, failures = 0;
    for (uint64_t expected = 1; expected <= kHandOffs; ++expected) {
        mutex_lock(&c->mutex);
        // Timed waits on this side: a time-out only means another round.
        while (!c->full) {
            const int32_t r = cond_timedwait(&c->not_empty, &c->mutex, 100000);
            // Adds one only for a result that is neither success nor the time-out code; after
            // either of those the loop tests full again.
            failures += r != 0 && r != static_cast<int32_t>(0x8002003Cu);
        }
        out_of_order += c->slot != expected;
        sum += c->slot;
        c->full = false;
        // The consumer uses the posix_ calls on the same variables the producer uses through the
        // native ones, so both families must work on the same objects.
        posix_cond_signal(&c->not_full);
        posix_mutex_unlock(&c->mutex);
    }
    c->consumer_failures = failures;
    // Returns 0 for a wrong order, which cannot be confused with the true sum because the values
    // start at 1.
    return out_of_order == 0 ? sum : 0;
}

TEST(SyncStress, ProducerConsumerHandsOffEveryValueInOrder) {
    runtime_thread_set_stack_source([](uint64_t) -> void* { return nullptr; });
    Channel channel;
    ThreadHandle producer = nullptr, consumer = nullptr;
    ASSERT_EQ(thread_create(&consumer, nullptr, Consume, reinterpret_cast<uint64_t>(&channel), "consumer"), 0);
    ASSERT_EQ(thread_create(&producer, nullptr, Produce, reinterpret_cast<uint64_t>(&channel), "producer"), 0);
    // Starts at 1 so that a join which delivered no result would fail the check for zero failures.
    uint64_t sum = 0, producer_failures = 1;
    ASSERT_EQ(thread_join(producer, &producer_failures), 0);
    ASSERT_EQ(thread_join(consumer, &sum), 0);
    // For 100000 values this is 5000050000, which does not fit in 32 bits.
    EXPECT_EQ(sum, kHandOffs * (kHandOffs + 1) / 2);
    EXPECT_EQ(producer_failures, 0u);
    EXPECT_EQ(channel.consumer_failures, 0u);
    EXPECT_EQ(mutex_destroy(&channel.mutex), 0);
    EXPECT_EQ(cond_destroy(&channel.not_empty), 0);
    EXPECT_EQ(cond_destroy(&channel.not_full), 0);
    runtime_thread_set_stack_source(nullptr);
}

}  // namespace
}  // namespace dovo4::runtime
