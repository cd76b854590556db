// Thread-specific keys: the key range, the table limit and the destructor
// passes at thread end.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "runtime/kernel/guest_threads.h"
#include "thread_test_support.h"

namespace dovo4::runtime {
namespace {

constexpr int32_t kInval = static_cast<int32_t>(0x80020016u);
constexpr int32_t kAgain = static_cast<int32_t>(0x80020023u);

TEST(ThreadKeys, KeysOutsideOneTo255AreInvalidForEveryCall) {
    int marker = 0;
    for (uint32_t key : {0u, 256u, 0xFFFFFFFFu}) {
        EXPECT_EQ(key_delete(key), kInval) << key;
        EXPECT_EQ(key_set_specific(key, &marker), kInval) << key;
        EXPECT_EQ(key_get_specific(key), nullptr) << key;
        EXPECT_EQ(posix_key_delete(key), 22) << key;
        EXPECT_EQ(posix_key_set_specific(key, &marker), 22) << key;
    }
    EXPECT_EQ(key_create(nullptr, nullptr), kInval);
    EXPECT_EQ(posix_key_create(nullptr, nullptr), 22);
}

TEST(ThreadKeys, LowestFreeKeyIsTakenUntilAll255AreInUse) {
    std::vector<uint32_t> taken;
    uint32_t key = 0;
    while (key_create(&key, nullptr) == 0) taken.push_back(key);
    EXPECT_EQ(key_create(&key, nullptr), kAgain);
    EXPECT_EQ(posix_key_create(&key, nullptr), 35);
    for (uint32_t k : taken) {
        EXPECT_GE(k, 1u);
        EXPECT_LE(k, 255u);
    }
    // Freeing one makes it the next one handed out.
    const uint32_t freed = taken[taken.size() / 2];
    ASSERT_EQ(key_delete(freed), 0);
    EXPECT_EQ(key_delete(freed), kInval) << "not in use any more";
    int marker = 0;
    EXPECT_EQ(key_set_specific(freed, &marker), kInval) << "set needs a key in use";
    ASSERT_EQ(key_create(&key, nullptr), 0);
    EXPECT_EQ(key, freed);
    for (uint32_t k : taken) key_delete(k);
}

// Destructor calls in the order they happened: {key, value}.
struct Call {
    uint32_t key;
    void* value;
    bool operator==(const Call&) const = default;
};
std::mutex calls_lock;
std::vector<Call> calls;
uint32_t key_a, key_b, key_again;
int value_a, value_b, value_again;

void record(uint32_t key, void* value) {
    std::lock_guard lock(calls_lock);
    calls.push_back({key, value});
}
void destroy_a(void* v) { record(key_a, v); }
void destroy_b(void* v) { record(key_b, v); }
// Stores a value again every time: one more pass each time, 4 passes at most.
void destroy_again(void* v) {
    record(key_again, v);
    key_set_specific(key_again, &value_again);
}

uint64_t SetValues(uint64_t) {
    // Set in reverse order: destructors still run in key order.
    key_set_specific(key_again, &value_again);
    key_set_specific(key_b, &value_b);
    key_set_specific(key_a, &value_a);
    return 0;
}

uint64_t ExitWithValues(uint64_t) {
    key_set_specific(key_a, &value_a);
    thread_exit(0);
}

TEST(ThreadKeys, DestructorsRunInKeyOrderAtMostFourPasses) {
    runtime_thread_set_stack_source(ks::test::HostMemoryStack);
    calls.clear();
    ASSERT_EQ(key_create(&key_a, destroy_a), 0);
    ASSERT_EQ(key_create(&key_b, destroy_b), 0);
    ASSERT_EQ(key_create(&key_again, destroy_again), 0);
    ASSERT_LT(key_a, key_b);
    ASSERT_LT(key_b, key_again);

    ThreadHandle t = nullptr;
    ASSERT_EQ(thread_create(&t, nullptr, SetValues, 0, "keys"), 0);
    ASSERT_EQ(thread_join(t, nullptr), 0);
    const std::vector<Call> expected = {
        {key_a, &value_a},         {key_b, &value_b},         {key_again, &value_again},
        {key_again, &value_again}, {key_again, &value_again}, {key_again, &value_again},
    };
    EXPECT_EQ(calls, expected);

    // The same at an exit through the exit call.
    calls.clear();
    ASSERT_EQ(thread_create(&t, nullptr, ExitWithValues, 0, "keys"), 0);
    ASSERT_EQ(thread_join(t, nullptr), 0);
    EXPECT_EQ(calls, (std::vector<Call>{{key_a, &value_a}}));

    // Values are per thread: this thread's are untouched and its own.
    int mine = 0;
    ASSERT_EQ(key_set_specific(key_a, &mine), 0);
    EXPECT_EQ(key_get_specific(key_a), &mine);
    key_set_specific(key_a, nullptr);
    key_delete(key_a);
    key_delete(key_b);
    key_delete(key_again);
    runtime_thread_set_stack_source(nullptr);
}

}  // namespace
}  // namespace dovo4::runtime
