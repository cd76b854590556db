// Contexts, registration, instances and batch ids: the library's error codes.
#include <gtest/gtest.h>

#include "ajm_test_kit.h"
#include "child_process/child_process.h"
#include "common/nid.h"

namespace dovo4::runtime::ajm_test {
namespace {

// SetUp already holds context 1, so the loop below can open just seven more, 2 to 8, before the
// library reports that contexts have run out.
TEST_F(AjmTest, ContextCalls) {
    uint32_t out = 0;
    EXPECT_EQ(ajm_initialize(1, &out), kAjmErrParameter);
    EXPECT_EQ(ajm_initialize(0, nullptr), kAjmErrParameter);
    for (uint32_t expected = 2; expected <= 8; ++expected) {
        ASSERT_EQ(ajm_initialize(0, &out), 0);
        EXPECT_EQ(out, expected);
    }
    EXPECT_EQ(ajm_initialize(0, &out), kAjmErrResources);
    // With 1 to 8 all taken, finalizing 3 leaves a single free context, so the next initialize has
    // to answer 3.
    EXPECT_EQ(ajm_finalize(3), 0);
    EXPECT_EQ(ajm_initialize(0, &out), 0);
    EXPECT_EQ(out, 3u) << "lowest free context";

    // The calls run while this array is being built, from the first row to the last, and the loop
    // below merely compares the stored results. A row that changes the library's state therefore
    // affects the rows after it. "register twice" gets its error because SetUp registered codec 1
    // already.
    const struct {
        const char* name;
        int32_t result;
        int32_t expected;
    } cases[] = {
        {"finalize 0", ajm_finalize(0), kAjmErrContext},
        {"finalize 9", ajm_finalize(9), kAjmErrContext},
        {"register reserved", ajm_module_register(context, 1, 5), kAjmErrParameter},
        {"register codec 24", ajm_module_register(context, 24, 0), kAjmErrParameter},
        {"register bad context", ajm_module_register(42, 1, 0), kAjmErrContext},
        {"register twice", ajm_module_register(context, 1, 0), kAjmErrRegistered},
        {"unregister bad context", ajm_module_unregister(0, 1), kAjmErrContext},
        {"unregister codec 24", ajm_module_unregister(context, 24), kAjmErrParameter},
        {"unregister unknown", ajm_module_unregister(context, 7), kAjmErrNotRegistered},
        {"memory register", ajm_memory_register(context), 0},
        {"memory register bad", ajm_memory_register(11), kAjmErrContext},
        {"error dump", ajm_error_dump(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
}

// Covers refused arguments first, then how slots are chosen, then ids that name no instance. The
// steps share one context, so the slot numbers expected later depend on each create and destroy
// before them.
TEST_F(AjmTest, InstanceCreation) {
    uint32_t out = 0;
    // Unlike the table in ContextCalls, the rows hold arguments and the calls happen in the loop.
    // Flags 0x78 leave the low three bits clear, while the accepted default in create is 1. In the
    // last row the shift binds first, so the flags are 1 | 0x180 = 0x181.
    const struct {
        const char* name;
        uint32_t context;
        uint32_t codec;
        uint64_t flags;
        uint32_t* out;
        int32_t expected;
    } cases[] = {
        {"null output", context, 1, 1, nullptr, kAjmErrParameter},
        {"codec 24", context, 24, 1, &out, kAjmErrParameter},
        {"no channel flags", context, 1, 0x78, &out, kAjmErrFlags},
        {"bad context", 5, 1, 1, &out, kAjmErrContext},
        {"format 3", context, 1, 1 | 3 << 7, &out, kAjmErrParameter},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ajm_instance_create(c.context, c.codec, c.flags, c.out), c.expected) << c.name;

    // The hint moved past the refused slot 1.
    EXPECT_EQ(create(), 0x4002u);
    // An id holds the codec above a 14-bit slot number: codec 1 with slot 3 is (1 << 14) | 3 =
    // 0x4003.
    EXPECT_EQ(create(), 0x4003u);
    EXPECT_EQ(ajm_instance_destroy(context, 0x4002), 0);
    EXPECT_EQ(create(), 0x4002u) << "a destroyed slot is the next hint";
    // Slot 3 is still in use, so the search that goes on from slot 2 passes over it and takes 4.
    EXPECT_EQ(create(), 0x4004u);
    EXPECT_EQ(ajm_instance_codec(0x4004), 1);
    // The codec comes from the id's bits alone: no such instance exists, yet 0x7C001 >> 14 gives
    // 0x1F.
    EXPECT_EQ(ajm_instance_codec(0x7C001), 0x1F);

    EXPECT_EQ(ajm_instance_destroy(context, 0x4000), kAjmErrInstance) << "slot 0";
    EXPECT_EQ(ajm_instance_destroy(context, 0x4100), kAjmErrInstance) << "free slot";
    EXPECT_EQ(ajm_instance_destroy(99, 0x4002), kAjmErrContext);

    // Unregistering succeeds although instances 2, 3 and 4 are still alive. It has to stay last,
    // because every create above needs codec 1 registered.
    ASSERT_EQ(ajm_module_unregister(context, 1), 0);
    EXPECT_EQ(ajm_instance_create(context, 1, 1, &out), kAjmErrNotRegistered);
}

// Slot 0 is not handed out, so the 14-bit slot field leaves 16383 instances, 1 to 16383. The
// assertion ends the test at the first wrong id instead of reporting thousands.
TEST_F(AjmTest, InstanceSlotsRunOutAndWrap) {
    for (uint32_t slot = 1; slot < 16384; ++slot) ASSERT_EQ(create(), slot | 0x4000);
    uint32_t out = 0;
    EXPECT_EQ(ajm_instance_create(context, 1, 1, &out), kAjmErrResources);
    // The order of these two destroys matters. The hint follows the latest one, so it ends at 5;
    // the next create takes 5, and the one after it searches up through used slots until it
    // reaches 77.
    ASSERT_EQ(ajm_instance_destroy(context, 0x4000 | 77), 0);
    ASSERT_EQ(ajm_instance_destroy(context, 0x4000 | 5), 0);
    EXPECT_EQ(create(), 0x4000u | 5) << "from the hint";
    EXPECT_EQ(create(), 0x4000u | 77) << "searching upwards";
}

TEST_F(AjmTest, BatchIds) {
    // One word gives data() a real address to pass, even for the batches whose size is 0.
    std::vector<uint64_t> empty(1);
    uint32_t id = 0;
    ASSERT_EQ(ajm_batch_start(context, empty.data(), 0, 0, nullptr, &id), 0);
    EXPECT_EQ(id, 1u);
    // Cancelling does not free the id: the wait further down still finds the batch and returns 0,
    // and after that both wait and cancel refuse it.
    EXPECT_EQ(ajm_batch_cancel(context, id), 0);
    EXPECT_EQ(ajm_batch_wait(99, id, 0, nullptr), kAjmErrContext);
    EXPECT_EQ(ajm_batch_wait(context, 0, 0, nullptr), kAjmErrBatch);
    // 257 is one past the highest id, as 256 batches can be open at once. Id 2 on the next line is
    // in range but was not started.
    EXPECT_EQ(ajm_batch_wait(context, 257, 0, nullptr), kAjmErrBatch);
    EXPECT_EQ(ajm_batch_wait(context, 2, 0, nullptr), kAjmErrBatch);
    EXPECT_EQ(ajm_batch_wait(context, id, 0, nullptr), 0);
    EXPECT_EQ(ajm_batch_wait(context, id, 0, nullptr), kAjmErrBatch) << "freed by the wait";
    EXPECT_EQ(ajm_batch_cancel(context, id), kAjmErrBatch);
    EXPECT_EQ(ajm_batch_start(context, empty.data(), 4, 0, nullptr, &id), kAjmErrMalformedBatch);
    EXPECT_EQ(ajm_batch_start(77, empty.data(), 0, 0, nullptr, &id), kAjmErrContext);
    // None of these batches is waited on, so each keeps its id. That all 256 starts succeed also
    // shows that the id freed above came back and that the two refused starts kept none.
    for (uint32_t i = 1; i <= 256; ++i) ASSERT_EQ(ajm_batch_start(context, empty.data(), 0, 0, nullptr, &id), 0);
    EXPECT_EQ(ajm_batch_start(context, empty.data(), 0, 0, nullptr, &id), kAjmErrResources);
}

// The test runs its own program again as a child, because the expected outcome is the end of the
// process. In the child, the three calls should stop it with code 21; if they all return, exit(0)
// makes the parent's check fail.
TEST(AjmStop, OtherCodecEndsTheProcess) {
    if (ks::test::IsChild()) {
        uint32_t context = 0, instance = 0;
        ajm_initialize(0, &context);
        ajm_module_register(context, 2, 0);
        ajm_instance_create(context, 2, 1, &instance);
        std::exit(0);
    }
    // This string has to match the suite and test name above, or the child would not reach the
    // branch for IsChild.
    const auto child = ks::test::RunSelf("AjmStop.OtherCodecEndsTheProcess");
    EXPECT_EQ(child.exit_code, 21);
    EXPECT_NE(child.err.find("STOP: Ajm codec 2 (0=MP3, 2=AAC) is not implemented"), std::string::npos) << child.err;
}

} // namespace
} // namespace dovo4::runtime::ajm_test


namespace dovo4::runtime::ajm_test {
namespace {

// The resolver is asked with the identifier computed from the name plus a suffix, not with the
// plain name. The row with nullptr checks that a function outside the table resolves to null
// instead of to some other entry.
TEST(AjmTable, ResolvesTheGameImportsByIdentifier) {
    const struct {
        const char* name;
        void* function;
    } rows[] = {
        {"sceAjmInitialize", reinterpret_cast<void*>(&ajm_initialize)},
        {"sceAjmBatchJobRunSplitBufferRa", reinterpret_cast<void*>(&job_run_split)},
        {"sceAjmBatchStartBuffer", reinterpret_cast<void*>(&ajm_batch_start)},
        {"sceAjmDecodeSingle", nullptr},
    };
    for (const auto& row : rows)
        EXPECT_EQ(runtime_ajm_resolve((ks::compute_nid(row.name) + "#r#m").c_str()), row.function) << row.name;
}

} // namespace
} // namespace dovo4::runtime::ajm_test
