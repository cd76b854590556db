// The pipeline cache object across two runs in a temporary user folder: the
// first builds a compute pipeline and records it, the second preloads it and
// builds nothing; the driver's cache file is written only with more than its
// header (never on lavapipe).
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "empty_compute.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline_cache.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/renderer_vulkan/vk_shader_util.h"
#include "temp_dir/temp_dir.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

namespace fs = std::filesystem;
constexpr u64 kHash = 0xC0DE;

/// The program cache's part: one compute program, compiled on first use.
class OneProgram : public Vulkan::StageSource {
public:
    explicit OneProgram(vk::Device device_) : device{device_} {}
    ~OneProgram() override {
        device.destroyShaderModule(module);
    }
    std::optional<u64> Resolve(Shader::HwStage, Shader::SwStage, Shader::Backend::Bindings&,
                               std::string*) override {
        if (!module) {
            ++compiles;
            module = Vulkan::CompileSPV(kEmptyCompute, device);
        }
        return kHash;
    }
    const Shader::Info* StageInfo(Shader::SwStage) const override {
        return &info;
    }
    VkShaderModule StageModule(Shader::SwStage) const override {
        return module;
    }

    vk::Device device;
    Shader::Info info{Shader::HwStage::Compute, Shader::SwStage::Compute, kHash, 0, {}};
    vk::ShaderModule module;
    u32 compiles = 0;
};

class PipelineCacheTest : public ks::test::VulkanInstanceTest {
protected:
    void SetUp() override {
        VulkanInstanceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        scheduler = std::make_unique<Vulkan::Scheduler>(Vk());
        options.cache_folder = temp.path() / "cache";
        options.serial = "../../x";   // not a title id: the fallback serial
        options.profile.subgroup_size = 64;
    }
    void TearDown() override {
        if (scheduler) {
            EXPECT_TRUE(scheduler->Finish());
            scheduler.reset();
        }
        VulkanInstanceTest::TearDown();
    }

    ks::testing::TempDir temp{"pipeline_cache"};
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    Vulkan::PipelineCacheOptions options;
};

TEST_F(PipelineCacheTest, SecondRunPreloadsAndBuildsNothing) {
    const fs::path store = temp.path() / "cache" / "CUSA55501";
    {
        OneProgram program{Vk().GetDevice()};
        Vulkan::PipelineCache cache{Vk(), *scheduler, program, options};
        EXPECT_EQ(cache.Preloaded().read, 0u);
        const Vulkan::ComputePipeline* pipeline = cache.GetComputePipeline();
        ASSERT_NE(pipeline, nullptr);
        EXPECT_EQ(cache.GetComputePipeline(), pipeline);
        EXPECT_EQ(cache.Counters().compute_created, 1u);
        // What the program cache records when it compiles the permutation.
        Shader::StageSpecialization spec;
        spec.runtime_info = Shader::RuntimeInfo{Shader::SwStage::Compute, Shader::HwStage::Compute};
        cache.Store().RegisterShaderMeta(program.info, spec, kHash, 0);
        cache.Store().RegisterShaderBinary(kEmptyCompute, kHash, 0);
        EXPECT_TRUE(scheduler->Finish());
    }
    for (const char* name : {"profile.bin", "0x000000000000c0de.meta", "0x000000000000c0de_0.spv",
                             "c_0x000000000000c0de.key"}) {
        EXPECT_TRUE(fs::exists(store / name)) << name;
    }
    // Lavapipe's cache data is its header alone: never written.
    EXPECT_FALSE(fs::exists(temp.path() / "cache" / "CUSA55501_vk_pipeline.bin"));

    OneProgram program{Vk().GetDevice()};
    Vulkan::PipelineCache cache{Vk(), *scheduler, program, options};
    EXPECT_EQ(cache.Preloaded().loaded, 1u);
    EXPECT_EQ(cache.Preloaded().stale, 0u);
    EXPECT_EQ(cache.ComputePipelineCount(), 1u);
    ASSERT_NE(cache.GetComputePipeline(), nullptr);
    EXPECT_EQ(cache.Counters().compute_created, 0u);
    EXPECT_TRUE(scheduler->Finish());
}

TEST_F(PipelineCacheTest, StoreSettingOffWritesNothing) {
    options.store_enabled = false;
    OneProgram program{Vk().GetDevice()};
    {
        Vulkan::PipelineCache cache{Vk(), *scheduler, program, options};
        ASSERT_NE(cache.GetComputePipeline(), nullptr);
        EXPECT_TRUE(scheduler->Finish());
    }
    EXPECT_FALSE(fs::exists(temp.path() / "cache" / "CUSA55501"));
}

} // namespace
