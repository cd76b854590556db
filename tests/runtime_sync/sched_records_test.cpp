// Condition attributes and recorded scheduling parameters.
#include "runtime/sync/sched_records.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/kernel/guest_threads.h"

namespace dovo4::runtime {
namespace {

// Checks which scheduling values are kept and which are merely accepted, by setting them and
// reading them back. Thread priorities go into a record keyed by handle, while attribute
// priorities go into the attribute object itself. Several setters return 0 even when they store
// nothing, so the tests look at the values read afterwards and not just at the return code.
constexpr int32_t kInval = 22;

TEST(SyncSchedRecords, PrioritiesAreRecordedForSixtyFourThreads) {
    // Handles far from anything another test records.
    constexpr uint64_t kBase = 0x7000'0000'0000;
    for (uint64_t i = 0; i < 64; ++i) EXPECT_EQ(thread_setprio(kBase + i, 100 + static_cast<int32_t>(i)), 0);
    // The sixty-fifth handle finds no room: its 300 is dropped, and the read below gives policy 1
    // and priority 700.
    EXPECT_EQ(thread_setschedparam(kBase + 64, 2, 300), 0) << "accepted although not recorded";
    EXPECT_EQ(thread_setprio(0, 5), 0);

    int32_t policy = 0, priority = 0;
    ASSERT_EQ(thread_getschedparam(kBase + 3, &policy, &priority), 0);
    EXPECT_EQ(policy, 1);
    EXPECT_EQ(priority, 103);
    ASSERT_EQ(thread_getschedparam(kBase + 64, &policy, &priority), 0);
    EXPECT_EQ(priority, 700);
    // Works with all 64 entries in use. The priority becomes 250, but the policy 3 passed here is
    // not reported back: the read still gives 1.
    EXPECT_EQ(thread_setschedparam(kBase + 3, 3, 250), 0) << "an existing entry is updated";
    ASSERT_EQ(thread_getschedparam(kBase + 3, &policy, &priority), 0);
    EXPECT_EQ(policy, 1);
    EXPECT_EQ(priority, 250);
    EXPECT_EQ(thread_getschedparam(kBase, nullptr, &priority), kInval);
    EXPECT_EQ(thread_getschedparam(kBase, &policy, nullptr), kInval);
}

TEST(SyncSchedRecords, AttributeSchedParamsAreMirroredButReportDefaults) {
    AttrVariable attr = nullptr;
    ASSERT_EQ(attr_init(&attr), 0);
    EXPECT_EQ(attr_setschedparam_mirrored(&attr, 123), 0);
    int32_t recorded = 0;
    ASSERT_EQ(attr_get_schedparam(&attr, &recorded), 0);
    EXPECT_EQ(recorded, 123) << "the thread attribute object carries the priority";
    int32_t policy = 0, priority = 0;
    // The 123 just read through attr_get_schedparam does not show here; this getter answers 1 and
    // 700.
    EXPECT_EQ(attr_getschedparam_mirrored(&attr, &policy, &priority), 0);
    EXPECT_EQ(policy, 1);
    EXPECT_EQ(priority, 700);
    EXPECT_EQ(attr_getschedparam_mirrored(&attr, nullptr, &priority), kInval);
    EXPECT_EQ(attr_getschedparam_mirrored(&attr, &policy, nullptr), kInval);
    EXPECT_EQ(attr_setinheritsched(&attr, 4), 0);
    ASSERT_EQ(attr_destroy(&attr), 0);

    // Anything that is not a live attribute object is left alone.
    uint32_t look_alike[4] = {0x41545452, 0, 1, 700};
    void* not_attr = look_alike;
    EXPECT_EQ(attr_setschedparam_mirrored(&not_attr, 5), 0);
    // The setter returned 0, so only the unchanged word shows that the 5 was not written.
    EXPECT_EQ(look_alike[3], 700u);
    EXPECT_EQ(attr_setschedparam_mirrored(nullptr, 5), 0);
    void* empty = nullptr;
    EXPECT_EQ(attr_setschedparam_mirrored(&empty, 5), 0);
}

TEST(SyncSchedRecords, ConditionAttributeObjects) {
    void* attr = nullptr;
    EXPECT_EQ(condattr_create(nullptr), kInval);
    ASSERT_EQ(condattr_create(&attr), 0);
    EXPECT_NE(attr, nullptr);
    EXPECT_EQ(condattr_destroy(&attr), 0);
    EXPECT_EQ(attr, nullptr);
    // The first destroy cleared the variable, so a repeated one meets null and is refused.
    EXPECT_EQ(condattr_destroy(&attr), kInval);
    EXPECT_EQ(condattr_destroy(nullptr), kInval);
}

} // namespace
} // namespace dovo4::runtime
