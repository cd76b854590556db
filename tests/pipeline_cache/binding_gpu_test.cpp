// Compute pipelines on the test device and how their resources are bound:
// push descriptors up to the device's limit, a heap set beyond it, the
// descriptor delta skipping or cutting down pushes (walked and flat forms),
// its timing, and the info-record push commands of VK_KHR_maintenance6. The
// recorder logs the pushes and binds that reach the command buffer.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/shader_recompiler/info.h"
#include "gpu/shim/front/perf_stats.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/compute_pipeline.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/descriptor_delta.h"
#include "gpu/video_core/renderer_vulkan/vk_descriptor_heap.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/renderer_vulkan/vk_shader_util.h"
#include "gpu/video_core/skipcache/framework.h"
#include "vk_recorder/vk_recorder.h"
#include "empty_compute.h"
#include "pipeline_device_test.h"

namespace {

using Vulkan::DeltaStat;
using Vulkan::DescriptorDelta;
using VideoCore::Skipcache::CacheId;
using VideoCore::Skipcache::CacheState;
using VideoCore::Skipcache::Clock;
using VideoCore::Skipcache::Framework;
using VideoCore::Skipcache::Mode;

constexpr const char* kPushPrefix = "vkCmdPushDescriptorSetKHR(1, 0";
constexpr const char* kHeapPrefix = "vkCmdBindDescriptorSets(";

/// A compute pipeline told that the device has VK_KHR_maintenance6 (the
/// test device has not; the recorder drops the commands it lacks).
class Maintenance6Pipeline : public Vulkan::ComputePipeline {
public:
    Maintenance6Pipeline(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                         Vulkan::DescriptorHeap& heap, Vulkan::PipelineLayoutCache& layouts,
                         Vulkan::ComputePipelineKey key, const Shader::Info& info,
                         vk::ShaderModule module)
        : ComputePipeline{instance, scheduler, heap, layouts, key} {
        std::string error;
        EXPECT_TRUE(Build(vk::PipelineCache{}, info, module, &error)) << error;
    }
    void Claim() {
        uses_maintenance6 = true;
    }
};

/// A clock advancing `step` ticks (1 GHz: ns) at every reading.
struct SteppingClock {
    u64 now = 0;
    u64 step = 100;
};
SteppingClock g_clock;

u64 ReadSteppingClock(void*) {
    return g_clock.now += g_clock.step;
}

class BindingTest : public ks::test::PipelineDeviceTest {
protected:
    void SetUp() override {
        PipelineDeviceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        module = Vulkan::CompileSPV(kEmptyCompute, Vk().GetDevice());
        MakeBuffer();
        DescriptorDelta::Instance().Invalidate();
        recorder = std::make_unique<ks::test::VkRecorder>(std::initializer_list<const char*>{
            "vkCmdPushDescriptorSetKHR", "vkCmdBindDescriptorSets", "vkCmdPushConstants",
            "vkCmdPushConstants2", "vkCmdPushDescriptorSet2"});
        recorder->Drop("vkCmdPushConstants2");
        recorder->Drop("vkCmdPushDescriptorSet2");
    }
    void TearDown() override {
        if (scheduler) {
            recorder.reset();
            EXPECT_TRUE(scheduler->Finish());
            Framework& framework = Framework::Instance();
            framework.Init(Mode::Forced); // timing off
            framework.SetMode(Mode::Off);
            pipelines.clear();
            infos.clear();
            const vk::Device device = Vk().GetDevice();
            device.destroyShaderModule(module);
            device.destroySampler(sampler);
            device.destroySampler(other_sampler);
            device.destroyBuffer(buffer);
            device.freeMemory(memory);
        }
        PipelineDeviceTest::TearDown();
    }

    void MakeBuffer() {
        const vk::Device device = Vk().GetDevice();
        buffer = device.createBuffer({.size = 4096, .usage = vk::BufferUsageFlagBits::eStorageBuffer});
        const auto needs = device.getBufferMemoryRequirements(buffer);
        memory = device.allocateMemory(
            {.allocationSize = needs.size,
             .memoryTypeIndex = static_cast<u32>(std::countr_zero(needs.memoryTypeBits))});
        device.bindBufferMemory(buffer, memory, 0);
    }

    Maintenance6Pipeline& Make(u32 buffers, u64 hash, u32 samplers = 0) {
        auto info = std::make_unique<Shader::Info>(Shader::HwStage::Compute,
                                                   Shader::SwStage::Compute, hash, 0,
                                                   std::span<const u32>{});
        for (u32 i = 0; i < buffers; ++i) {
            EXPECT_TRUE(info->buffers.push_back({}));
        }
        for (u32 i = 0; i < samplers; ++i) {
            EXPECT_TRUE(info->samplers.push_back({}));
        }
        pipelines.push_back(std::make_unique<Maintenance6Pipeline>(
            Vk(), *scheduler, *heap, *layouts, Vulkan::ComputePipelineKey{hash}, *info, module));
        infos.push_back(std::move(info));
        return *pipelines.back();
    }

    /// One write of `per_binding` buffers per binding, each 64 bytes at 0.
    std::vector<vk::WriteDescriptorSet> Writes(u32 bindings, u32 per_binding) {
        buffer_infos.assign(bindings * per_binding,
                            vk::DescriptorBufferInfo{.buffer = buffer, .offset = 0, .range = 64});
        std::vector<vk::WriteDescriptorSet> writes(bindings);
        for (u32 b = 0; b < bindings; ++b) {
            writes[b].dstBinding = b;
            writes[b].descriptorCount = per_binding;
            writes[b].descriptorType = vk::DescriptorType::eStorageBuffer;
            writes[b].pBufferInfo = buffer_infos.data() + b * per_binding;
        }
        return writes;
    }

    /// `buffers` single-buffer writes, then `samplers` single-sampler writes,
    /// as the pipeline's flat bind plan.
    void FlatPlan(Vulkan::Pipeline& pipeline, u32 buffers, u32 samplers) {
        if (!sampler) {
            sampler = Vk().GetDevice().createSampler({});
            other_sampler = Vk().GetDevice().createSampler({.magFilter = vk::Filter::eLinear});
        }
        std::vector<vk::WriteDescriptorSet> writes = Writes(buffers, 1);
        image_infos.assign(samplers, vk::DescriptorImageInfo{.sampler = sampler});
        for (u32 s = 0; s < samplers; ++s) {
            vk::WriteDescriptorSet write{};
            write.dstBinding = buffers + s;
            write.descriptorCount = 1;
            write.descriptorType = vk::DescriptorType::eSampler;
            write.pImageInfo = image_infos.data() + s;
            writes.push_back(write);
        }
        Vulkan::BindPlan& plan = pipeline.bind_plan;
        plan.writes = writes;
        plan.state = Vulkan::BindPlan::State::Built;
        plan.flat = true;
        plan.flat_buffer_count = buffers;
        plan.flat_image_count = samplers;
        plan.flat_buffer_infos = buffer_infos.data();
        plan.flat_image_infos = image_infos.data();
        for (u32 w = 0; w < writes.size(); ++w) {
            plan.flat_index[w] = static_cast<u8>(w);
        }
    }

    void BindPlan(Vulkan::Pipeline& pipeline) {
        const Vulkan::BindPlan& plan = pipeline.bind_plan;
        pipeline.BindResources(
            std::span<vk::WriteDescriptorSet>{pipeline.bind_plan.writes}, push,
            plan.flat_buffer_count, plan.flat_image_count);
    }

    /// The logged lines that begin with `prefix`.
    std::vector<std::string> Logged(std::string_view prefix) {
        std::vector<std::string> lines;
        for (std::string& line : recorder->Take()) {
            if (line.starts_with(prefix)) {
                lines.push_back(std::move(line));
            }
        }
        return lines;
    }

    /// The logged pushes of descriptors, as their write lists.
    std::vector<std::string> Pushes() {
        std::vector<std::string> lists;
        for (const std::string& line : Logged(kPushPrefix)) {
            const size_t at = std::string_view{kPushPrefix}.size();
            lists.push_back(line.substr(at + 2, line.size() - at - 3));
        }
        return lists;
    }

    std::vector<std::unique_ptr<Shader::Info>> infos;
    std::vector<std::unique_ptr<Maintenance6Pipeline>> pipelines;
    std::vector<vk::DescriptorBufferInfo> buffer_infos;
    std::vector<vk::DescriptorImageInfo> image_infos;
    std::unique_ptr<ks::test::VkRecorder> recorder;
    vk::ShaderModule module;
    vk::Buffer buffer;
    vk::DeviceMemory memory;
    vk::Sampler sampler;
    vk::Sampler other_sampler;
    Shader::PushData push{};
};

u64 Stat(DeltaStat stat) {
    return DescriptorDelta::Stat(true, stat);
}

DeltaStat Bucket(u32 index) {
    return static_cast<DeltaStat>(static_cast<u32>(DeltaStat::HeapSizeBucket) + index);
}

TEST_F(BindingTest, PushLimitDecidesBetweenPushAndHeap) {
    // Storage buffers and one sampler: the buffers alone may not pass the
    // device's per-stage buffer limit.
    const u32 limit = Vk().GetMaxPushDescriptors();
    ASSERT_GE(limit, 2u);
    auto& pushing = Make(limit - 1, 0x100, 1);
    auto& heaped = Make(limit, 0x101, 1);
    auto& empty = Make(0, 0x102);
    EXPECT_TRUE(pushing.UsesPushDescriptors());
    EXPECT_FALSE(heaped.UsesPushDescriptors());
    EXPECT_TRUE(empty.UsesPushDescriptors());
    EXPECT_EQ(heaped.DescriptorCount(), limit + 1);
    EXPECT_FALSE(pushing.UsesMaintenance6()); // the test device lacks it

    FlatPlan(pushing, 0, 0); // creates the samplers
    pushing.bind_plan = {};
    auto with_sampler = [&](u32 buffers) {
        auto writes = Writes(buffers, 1);
        image_infos.assign(1, vk::DescriptorImageInfo{.sampler = sampler});
        vk::WriteDescriptorSet write{};
        write.dstBinding = buffers;
        write.descriptorCount = 1;
        write.descriptorType = vk::DescriptorType::eSampler;
        write.pImageInfo = image_infos.data();
        writes.push_back(write);
        return writes;
    };
    const u64 commits = Stat(DeltaStat::HeapCommits);
    const u64 descriptors = Stat(DeltaStat::HeapDescriptors);
    const u64 samplers = Stat(DeltaStat::HeapSamplers);
    const u32 bucket = limit + 1 < 41 ? 1 : limit + 1 < 49 ? 2 : limit + 1 < 65 ? 3 : 4;
    const u64 in_bucket = Stat(Bucket(bucket));

    auto writes = with_sampler(limit - 1);
    pushing.BindResources(writes, push, limit - 1, 1);
    auto more = with_sampler(limit);
    heaped.BindResources(more, push, limit, 1);
    EXPECT_TRUE(more[0].dstSet);
    // No writes: push constants only.
    empty.BindResources({}, push, 0, 0);

    const std::vector<std::string> lines = recorder->Take();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(lines[1].starts_with(kPushPrefix)) << lines[1];
    EXPECT_TRUE(lines[3].starts_with(kHeapPrefix)) << lines[3];
    for (u32 i : {0u, 2u, 4u}) {
        EXPECT_TRUE(lines[i].starts_with("vkCmdPushConstants(32, 0, 72")) << lines[i];
    }
    EXPECT_EQ(Stat(DeltaStat::HeapCommits), commits + 1);
    EXPECT_EQ(Stat(DeltaStat::HeapDescriptors), descriptors + limit + 1);
    EXPECT_EQ(Stat(DeltaStat::HeapSamplers), samplers + 1);
    EXPECT_EQ(Stat(Bucket(bucket)), in_bucket + 1);
}

TEST_F(BindingTest, WalkedDeltaSkipsRepeatsAndPushesOnlyChanges) {
    Framework::Instance().SetMode(Mode::Forced); // DESCDELTA enabled, no verification
    auto& pipeline = Make(8, 0x200);
    auto writes = Writes(8, 1);
    const u64 skips = VideoCore::g_perf_stats.descriptor_skips.load();
    pipeline.BindResources(writes, push, 8, 0);
    pipeline.BindResources(writes, push, 8, 0);
    EXPECT_EQ(Logged("vkCmdPush").size(), 2u); // constants and descriptors once
    EXPECT_EQ(VideoCore::g_perf_stats.descriptor_skips.load(), skips + 1);

    // One buffer among eight changes: one write of it.
    buffer_infos[6].offset = 256;
    pipeline.BindResources(writes, push, 8, 0);
    EXPECT_EQ(Pushes(), std::vector<std::string>{"6:7:256+64"});

    // Another write list (one binding fewer) forbids compaction: a full push.
    auto fewer = Writes(7, 1);
    pipeline.BindResources(fewer, push, 7, 0);
    ASSERT_EQ(Pushes().size(), 1u);
    pipeline.BindResources(fewer, push, 7, 0);
    EXPECT_TRUE(Pushes().empty());

    // The framework's invalidation (a submission) makes the next one a miss,
    // as does a host pass binding its own set on the compute bind point.
    Framework::Instance().RunInvalidationHooks();
    pipeline.BindResources(fewer, push, 7, 0);
    EXPECT_EQ(Pushes().size(), 1u);
    Framework::Instance().NoteForeignBind(VideoCore::Skipcache::BindPoint::Compute);
    pipeline.BindResources(fewer, push, 7, 0);
    EXPECT_EQ(Pushes().size(), 1u);
}

TEST_F(BindingTest, ShadowModeComparesButAlwaysPushes) {
    Framework::Instance().SetMode(Mode::ValidateOnly); // DESCDELTA shadowing
    auto& pipeline = Make(4, 0x300);
    auto writes = Writes(4, 1);
    const u64 clean_before =
        Framework::Instance().Cache(CacheId::DescriptorDelta).counters.verify_clean;
    const u64 hits_before = Stat(DeltaStat::Hits);
    pipeline.BindResources(writes, push, 4, 0);
    pipeline.BindResources(writes, push, 4, 0);
    EXPECT_EQ(Pushes().size(), 2u);
    EXPECT_EQ(Stat(DeltaStat::Hits), hits_before + 1);
    EXPECT_GT(Framework::Instance().Cache(CacheId::DescriptorDelta).counters.verify_clean,
              clean_before);
}

TEST_F(BindingTest, FlatPlanPushesOnlyTheChangedDescriptors) {
    // Four buffers (bindings 0-3) and two samplers (4-5); each case starts
    // from a stored push of the plan, changes the infos, binds again.
    struct Case {
        const char* name;
        std::vector<u32> changed_buffers;
        std::vector<u32> changed_samplers;
        std::vector<std::string> pushed; // write lists of the pushes
        u64 compacted;                   // writes added to the statistic
    };
    const std::vector<Case> cases = {
        {"nothing changed: skipped", {}, {}, {}, 0},
        {"one buffer", {2}, {}, {"2:7:256+64"}, 1},
        {"one sampler", {}, {1}, {"5:0:s"}, 1},
        {"four of six", {0, 3}, {0, 1}, {"0:7:256+64, 3:7:256+64, 4:0:s, 5:0:s"}, 4},
        {"five of six: whole", {0, 1, 2, 3}, {0},
         {"0:7:256+64, 1:7:256+64, 2:7:256+64, 3:7:256+64, 4:0:s, 5:0:s"}, 0},
    };
    Framework::Instance().SetMode(Mode::Forced);
    auto& pipeline = Make(4, 0x400, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DescriptorDelta::Instance().Invalidate();
        FlatPlan(pipeline, 4, 2);
        BindPlan(pipeline);
        ASSERT_EQ(Pushes().size(), 1u);
        const u64 flat = Stat(DeltaStat::FlatComparisons);
        const u64 compacted = Stat(DeltaStat::CompactedWrites);
        for (u32 b : c.changed_buffers) {
            buffer_infos[b].offset = 256;
        }
        for (u32 s : c.changed_samplers) {
            image_infos[s].sampler = other_sampler;
        }
        BindPlan(pipeline);
        EXPECT_EQ(Pushes(), c.pushed);
        EXPECT_EQ(Stat(DeltaStat::FlatComparisons), flat + 1);
        EXPECT_EQ(Stat(DeltaStat::CompactedWrites), compacted + c.compacted);
    }

    // Info counts that are not the plan's: the walked form, whose header
    // differs from the flat one stored; a full push, after which the slot
    // holds the walked form (a repeat is skipped) and the flat form misses.
    FlatPlan(pipeline, 4, 2);
    BindPlan(pipeline);
    ASSERT_EQ(Pushes().size(), 1u);
    const u64 flat = Stat(DeltaStat::FlatComparisons);
    std::span<vk::WriteDescriptorSet> writes{pipeline.bind_plan.writes};
    pipeline.BindResources(writes, push, 4, 3);
    EXPECT_EQ(Pushes().size(), 1u);
    pipeline.BindResources(writes, push, 4, 3);
    EXPECT_TRUE(Pushes().empty());
    BindPlan(pipeline);
    EXPECT_EQ(Pushes().size(), 1u);
    EXPECT_EQ(Stat(DeltaStat::FlatComparisons), flat + 1);
}

TEST_F(BindingTest, FlatCompactionSplitsRunsUpToItsBound) {
    // One write of eight buffers over bindings 0-7: changed elements become
    // one write per run, at the run's first binding, while the runs stay
    // within 1 + unchanged / 2, else the whole write. (The pushes are only
    // logged, not recorded.)
    struct Case {
        const char* name;
        std::vector<u32> changed;
        std::vector<std::string> pushed;
        std::vector<u32> bindings; // first binding of each compacted write
        u64 rejected;
    };
    const std::string whole = "0:7:" + [] {
        std::string infos;
        for (u32 i = 0; i < 8; ++i) {
            infos += i != 0 ? " " : "";
            infos += i % 2 == 0 ? "256+64" : "0+64";
        }
        return infos;
    }();
    const std::vector<Case> cases = {
        {"one run", {3, 4}, {"3:7:256+64 256+64"}, {3}, 0},
        {"three runs", {0, 2, 4}, {"0:7:256+64, 2:7:256+64, 4:7:256+64"}, {0, 2, 4}, 0},
        {"four runs: rejected", {0, 2, 4, 6}, {whole}, {}, 1},
    };
    recorder->Drop("vkCmdPushDescriptorSetKHR");
    Framework::Instance().SetMode(Mode::Forced);
    auto& pipeline = Make(8, 0x500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DescriptorDelta::Instance().Invalidate();
        Vulkan::BindPlan& plan = pipeline.bind_plan;
        plan = {};
        plan.writes = Writes(1, 8);
        plan.state = Vulkan::BindPlan::State::Built;
        plan.flat = true;
        plan.flat_buffer_count = 8;
        plan.flat_buffer_infos = buffer_infos.data();
        BindPlan(pipeline);
        ASSERT_EQ(Pushes().size(), 1u);
        const u64 rejected = Stat(DeltaStat::CompactionsRejected);
        for (u32 i : c.changed) {
            buffer_infos[i].offset = 256;
        }
        BindPlan(pipeline);
        EXPECT_EQ(Pushes(), c.pushed);
        EXPECT_EQ(Stat(DeltaStat::CompactionsRejected), rejected + c.rejected);
        if (c.rejected == 0) {
            std::vector<u32> bindings;
            for (const vk::WriteDescriptorSet& write : DescriptorDelta::Instance().Compacted()) {
                bindings.push_back(write.dstBinding);
                EXPECT_EQ(write.dstArrayElement, 0u);
            }
            EXPECT_EQ(bindings, c.bindings);
        }
    }
}

TEST_F(BindingTest, TimedCallsAddComparisonAndPushTimes) {
    // Calibration sees 100 ns per pair of readings; the calls then read the
    // clock `step` ns apart. The comparison's time less 100 (never below 0)
    // goes to the probe time, the push's to the full-path time.
    struct Case {
        const char* name;
        CacheState state;
        u32 counter; // the call counter before the call
        u64 step;
        u64 probe_ns;
        u64 samples;
        u64 push_ns;
    };
    const std::vector<Case> cases = {
        {"enabled, the phase's call", CacheState::Enabled, 0x1F, 300, 200, 1, 300},
        {"enabled, another call", CacheState::Enabled, 0x0F, 300, 0, 0, 0},
        {"shorter than the overhead", CacheState::Shadow, 0x1F, 50, 0, 1, 50},
        {"learning: one in 16", CacheState::Learning, 0x0F, 300, 200, 1, 300},
    };
    Framework& framework = Framework::Instance();
    g_clock = {};
    framework.SetClock(Clock{&ReadSteppingClock, nullptr, 1'000'000'000});
    framework.Init(Mode::Adaptive);
    ASSERT_TRUE(framework.TimingOn());
    ASSERT_EQ(framework.TimingOverheadNs(), 100u);
    auto& cache = framework.Cache(CacheId::DescriptorDelta);
    auto& pipeline = Make(2, 0x600);
    auto writes = Writes(2, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cache.state.store(c.state);
        // Until a call runs the delta (learning: inside a burst of its duty
        // cycle), each from a cold slot: a full push.
        VideoCore::Skipcache::CacheCounters before;
        for (u32 i = 0; i < 600; ++i) {
            DescriptorDelta::Instance().Invalidate();
            cache.timing_phase = 0x20;
            cache.timing_counter = c.counter;
            before = cache.counters;
            const u64 attempts = Stat(DeltaStat::Attempts);
            g_clock.step = c.step;
            pipeline.BindResources(writes, push, 2, 0);
            g_clock.step = 100;
            if (Stat(DeltaStat::Attempts) != attempts) {
                break;
            }
        }
        EXPECT_EQ(cache.counters.probe_ns - before.probe_ns, c.probe_ns);
        EXPECT_EQ(cache.counters.probe_samples - before.probe_samples, c.samples);
        EXPECT_EQ(cache.counters.miss_ns - before.miss_ns, c.push_ns);
        EXPECT_EQ(cache.counters.miss_samples - before.miss_samples, c.samples);
    }
    recorder->Take();
}

TEST_F(BindingTest, Maintenance6PushesThroughInfoRecords) {
    // The same binds with and without the extension: the commands differ,
    // their contents do not; compacted writes take the same path.
    struct Case {
        const char* name;
        bool maintenance6;
        std::vector<std::string> lines;
    };
    const std::string constants = [] {
        std::string words = "32, 0, 72";
        for (u32 i = 0; i < 18; ++i) {
            words += i == 4 ? ", 0x1" : ", 0x0"; // the first buffer offset
        }
        return words;
    }();
    const std::vector<Case> cases = {
        {"core commands",
         false,
         {"vkCmdPushConstants(" + constants + ")",
          "vkCmdPushDescriptorSetKHR(1, 0, 0:7:0+64, 1:7:0+64, 2:7:0+64)",
          "vkCmdPushDescriptorSetKHR(1, 0, 1:7:256+64)"}},
        {"info records",
         true,
         {"vkCmdPushConstants2(" + constants + ")",
          "vkCmdPushDescriptorSet2(32, 0, 0:7:0+64, 1:7:0+64, 2:7:0+64)",
          "vkCmdPushDescriptorSet2(32, 0, 1:7:256+64)"}},
    };
    Framework::Instance().SetMode(Mode::Forced);
    push.buf_offsets[0] = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DescriptorDelta::Instance().Invalidate();
        auto& pipeline = Make(3, 0x700 + c.maintenance6);
        if (c.maintenance6) {
            pipeline.Claim();
        }
        auto writes = Writes(3, 1);
        pipeline.BindResources(writes, push, 3, 0);
        buffer_infos[1].offset = 256;
        pipeline.BindResources(writes, push, 3, 0);
        EXPECT_EQ(recorder->Take(), c.lines);
    }
}

} // namespace
