// Guest stacks from low guest memory (below 64 GiB), zero-filled.
#include <gtest/gtest.h>

#include "runtime/kernel/guest_threads.h"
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

}  // namespace
}  // namespace dovo4::runtime
