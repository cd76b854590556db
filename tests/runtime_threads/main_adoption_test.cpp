// The first record of a process is the adopted main thread: id 2, named
// "main", host-owned, with its guest_tcb in the thread-pointer slot. Runs in
// a fresh child process so that no other record came first.
#include <gtest/gtest.h>

#include "child_process/child_process.h"
#include "runtime/kernel/guest_threads.h"
#include "runtime/kernel/thread_record.h"
#include "thread_test_support.h"

namespace dovo4::runtime {
namespace {

uint64_t ReportId(uint64_t) { return static_cast<ThreadRecord*>(thread_self())->tid; }

TEST(MainAdoptionChild, FirstRecordIsTheMainThread) {
    if (!ks::test::IsChild()) GTEST_SKIP() << "runs in a child process";
    EXPECT_EQ(runtime_thread_tcb(), nullptr);
    EXPECT_STREQ(runtime_thread_name(), "host");
    runtime_thread_attach_main();
    auto* main = static_cast<ThreadRecord*>(runtime_thread_current());
    EXPECT_EQ(main->tid, 2u);
    EXPECT_STREQ(runtime_thread_name(), "main");
    EXPECT_EQ(main->host_owned.load(), 1u);
    EXPECT_EQ(ks::test::GuestThreadPointer(), reinterpret_cast<uint64_t>(runtime_thread_tcb()));
    EXPECT_EQ(thread_self(), main) << "adopted once";
    uint64_t base = 0, size = 0;
    EXPECT_FALSE(runtime_thread_guest_stack(&base, &size)) << "on its host stack so far";
    runtime_thread_set_guest_stack(0x400000, 0x800000);  // the loader's main stack
    ASSERT_TRUE(runtime_thread_guest_stack(&base, &size));
    EXPECT_EQ(base, 0x400000u);
    EXPECT_EQ(size, 0x800000u);

    runtime_thread_set_stack_source(ks::test::HostMemoryStack);
    ThreadHandle t = nullptr;
    ASSERT_EQ(thread_create(&t, nullptr, ReportId, 0, "second"), 0);
    uint64_t id = 0;
    ASSERT_EQ(thread_join(t, &id), 0);
    EXPECT_EQ(id, 3u);
    EXPECT_EQ(thread_join(main, nullptr), static_cast<int32_t>(0x80020003u)) << "main is not joinable";
}

TEST(MainAdoption, FirstRecordIsTheMainThread) {
    const ks::test::ChildResult child = ks::test::RunSelf("MainAdoptionChild.FirstRecordIsTheMainThread");
    EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

}  // namespace
}  // namespace dovo4::runtime
