// The descriptor heap's recycling by tick and the shared layouts, on the
// test device.
#include <map>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/vk_descriptor_heap.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_master_semaphore.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

using Vulkan::DescriptorHeap;

// Drives the descriptor heap and the pipeline layout cache on the test device while the host plays
// the GPU's progress. A committed set may be handed out again only once the semaphore has passed
// its tick, which the tests bring about by signalling from the host. A guard swaps the allocation
// entry point for a counting one to make a pool run out. The last test looks at the cache alone.
const vk::DescriptorSetLayoutBinding kBufferAndImage[] = {
    {0, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
    {1, vk::DescriptorType::eStorageImage, 1, vk::ShaderStageFlagBits::eCompute},
};
const vk::DescriptorSetLayoutBinding kImageAndBuffer[] = {
    {1, vk::DescriptorType::eStorageImage, 1, vk::ShaderStageFlagBits::eCompute},
    {0, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
};
const vk::PushConstantRange kPush{vk::ShaderStageFlagBits::eCompute, 0, 16};

class DescriptorHeapTest : public ks::test::VulkanInstanceTest {
protected:
    void SetUp() override {
        VulkanInstanceTest::SetUp();
        // A skip in the base SetUp returns only from that function, so this one must leave too;
        // TearDown still runs and then finds a null semaphore.
        if (IsSkipped()) {
            return;
        }
        semaphore = std::make_unique<Vulkan::Semaphore>(Vk());
        layouts = std::make_unique<Vulkan::PipelineLayoutCache>(Vk());
        layout = layouts->Acquire(kBufferAndImage, {}, kPush, "heap test").set_layout;
    }
    void TearDown() override {
        // Every tick handed out is reached, so no heap waits at its end.
        if (semaphore) {
            semaphore->SignalFromHost(semaphore->CurrentTick());
        }
        // The heap holds a raw pointer to the semaphore and waits on it when destroyed, so it goes
        // first.
        heap.reset();
        layouts.reset();
        semaphore.reset();
        VulkanInstanceTest::TearDown();
    }

    /// The GPU finishes the work recorded so far.
    void GpuCatchesUp() {
        // No work is submitted; signalling the tick from the host is enough to free the sets
        // committed before.
        const u64 tick = semaphore->NextTick();
        semaphore->SignalFromHost(tick);
    }

    /// The heap under test; it waits for its last tick when destroyed.
    DescriptorHeap& MakeHeap(u32 sets_per_pool = 1024) {
        heap = std::make_unique<DescriptorHeap>(Vk(), semaphore.get(), Vulkan::DescriptorHeapSizes,
                                                sets_per_pool);
        return *heap;
    }

    std::unique_ptr<Vulkan::Semaphore> semaphore;
    std::unique_ptr<Vulkan::PipelineLayoutCache> layouts;
    std::unique_ptr<DescriptorHeap> heap;
    vk::DescriptorSetLayout layout;
};

// DrainStats restarts the commits, fresh and reused counts, while live and pools report what
// stands: after the second batch fresh reads 32 but live reads 64.
TEST_F(DescriptorHeapTest, SetsAllocateByBatchAndReturnOnceTheGpuPassedThem) {
    DescriptorHeap& heap = MakeHeap();
    std::set<VkDescriptorSet> handed_out;
    const vk::DescriptorSet first = heap.Commit(layout);
    handed_out.insert(first);
    DescriptorHeap::Stats stats = heap.DrainStats();
    EXPECT_EQ(stats.fresh, 32u);
    EXPECT_EQ(stats.live, 32u);

    for (int i = 0; i < 31; ++i) {
        handed_out.insert(heap.Commit(layout));
    }
    stats = heap.DrainStats();
    EXPECT_EQ(stats.commits, 31u);
    EXPECT_EQ(stats.fresh, 0u);
    EXPECT_EQ(handed_out.size(), 32u);

    // All 32 are in flight: the 33rd commit allocates.
    EXPECT_EQ(handed_out.count(heap.Commit(layout)), 0u);
    stats = heap.DrainStats();
    EXPECT_EQ(stats.fresh, 32u);
    EXPECT_EQ(stats.live, 64u);

    // Once the GPU passed them, the oldest sets come back first.
    GpuCatchesUp();
    heap.DrainStats();
    const vk::DescriptorSet reused = heap.Commit(layout);
    EXPECT_EQ(handed_out.count(reused), 0u) << "the 31 fresh sets of the second batch come first";
    for (int i = 0; i < 30; ++i) {
        heap.Commit(layout);
    }
    // The 1 + 30 commits above used up the rest of the second batch, so the turn comes to the
    // first set of all.
    EXPECT_EQ(heap.Commit(layout), first);
    stats = heap.DrainStats();
    EXPECT_EQ(stats.commits, 32u);
    EXPECT_EQ(stats.reused, 32u);
    EXPECT_EQ(stats.fresh, 0u);
    EXPECT_EQ(stats.pools, 1u);

    heap.Forget(layout);
    heap.Forget(vk::DescriptorSetLayout{}); // never committed: nothing
    // This count is separate from the one DrainStats restarts, so it covers the whole test: 1 + 31
    // + 1 + 32 = 65.
    EXPECT_EQ(heap.DrainPerfStats().commits, 65u);
}

/// Makes vkAllocateDescriptorSets hold every pool to its set limit, as a
/// driver may (the test device hands out sets past it).
class StrictPools {
public:
    explicit StrictPools(u32 max_sets) {
        limit = max_sets;
        // A driver may give a new pool the handle value of a destroyed one, so counts from an
        // earlier guard must not remain.
        counts.clear();
        original = std::exchange(Vulkan::Dispatcher().vkAllocateDescriptorSets, &Allocate);
    }
    ~StrictPools() {
        Vulkan::Dispatcher().vkAllocateDescriptorSets = original;
    }

private:
    static VKAPI_ATTR VkResult VKAPI_CALL Allocate(VkDevice device,
                                                   const VkDescriptorSetAllocateInfo* info,
                                                   VkDescriptorSet* sets) {
        u32& used = counts[info->descriptorPool];
        // With a limit of 48, a pool that has given 32 sets refuses 32 more (64 > 48) but would
        // still give 16. A refusal leaves the count as it was.
        if (used + info->descriptorSetCount > limit) {
            return VK_ERROR_OUT_OF_POOL_MEMORY;
        }
        used += info->descriptorSetCount;
        return original(device, info, sets);
    }

    // Static because a plain Vulkan function pointer carries no object; two guards alive at once
    // would share and overwrite this state.
    static inline PFN_vkAllocateDescriptorSets original = nullptr;
    static inline u32 limit = 0;
    static inline std::map<VkDescriptorPool, u32> counts;
};

TEST_F(DescriptorHeapTest, ExhaustedPoolIsRetiredMidBatch) {
    // Room for one batch and a half: the second batch does not fit.
    StrictPools strict{48};
    DescriptorHeap& heap = MakeHeap(48);
    for (int i = 0; i < 33; ++i) {
        heap.Commit(layout);
    }
    const DescriptorHeap::Stats stats = heap.DrainStats();
    // 33 commits need two batches, 64 sets in all, which is more than one pool of 48 holds.
    EXPECT_EQ(stats.fresh, 64u);
    EXPECT_EQ(stats.live, 64u);
    EXPECT_EQ(stats.pools, 2u);
}

TEST_F(DescriptorHeapTest, LiveSetWarningIsGivenOnce) {
    const vk::DescriptorSetLayout empty = layouts->Acquire({}, {}, kPush, "empty").set_layout;
    DescriptorHeap& heap = MakeHeap();
    ::testing::internal::CaptureStderr();
    // No tick passes in the loop, so no set is reused and the live count grows by whole batches;
    // 16416 is 513 batches of 32. The loop runs past the threshold so that a repeated warning
    // would show.
    for (u64 i = 0; i < DescriptorHeap::kLiveSetWarning + 2 * DescriptorHeap::kBatchSize; ++i) {
        heap.Commit(empty);
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, ::testing::HasSubstr("descriptor heap ring holds 16416 live sets"));
    // Equal first and last positions mean a single match; the check above rules out that both are
    // npos.
    EXPECT_EQ(log.find("live sets"), log.rfind("live sets")) << log;
}

TEST_F(DescriptorHeapTest, LayoutsAreSharedByShape) {
    const auto first = layouts->Acquire(kBufferAndImage, {}, kPush, "heap test");
    const auto renamed = layouts->Acquire(kBufferAndImage, {}, kPush, "another name");
    EXPECT_EQ(first.set_layout, renamed.set_layout);
    EXPECT_EQ(first.pipeline_layout, renamed.pipeline_layout);
    EXPECT_EQ(layouts->Size(), 1u);

    const auto reordered = layouts->Acquire(kImageAndBuffer, {}, kPush, "heap test");
    EXPECT_NE(first.set_layout, reordered.set_layout);
    const vk::PushConstantRange wider{vk::ShaderStageFlagBits::eCompute, 0, 32};
    const auto other_push = layouts->Acquire(kBufferAndImage, {}, wider, "heap test");
    EXPECT_NE(first.pipeline_layout, other_push.pipeline_layout);
    // The name is no part of the key, but binding order and push constant size are: the first
    // shape, the reordered one and the wider push range make three entries.
    EXPECT_EQ(layouts->Size(), 3u);
}

} // namespace
