// The pipeline cache object across two runs in a temporary user folder: the
// first builds a compute pipeline and records it, the second preloads it and
// builds nothing; the driver's cache file is written only with more than its
// header (never on lavapipe).
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "empty_compute.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/key_from_registers.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline_cache.h"
#include "gpu/video_core/renderer_vulkan/programs/program.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/renderer_vulkan/vk_shader_util.h"
#include "temp_dir/temp_dir.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

namespace fs = std::filesystem;
// Shows up in the stored binary's file name as 16 hex digits followed by the permutation:
// 0x000000000000c0de_0.spv.
constexpr u64 kHash = 0xC0DE;
/// Permutation 0 of the program: what the keys carry.
constexpr u64 kStage = Vulkan::StageHash(kHash, 0);

const std::vector<u32> kVertexWords{
#include "shaders/rect.vert.inc"
};
const std::vector<u32> kFragmentWords{
#include "shaders/solid.frag.inc"
};

/// The program cache's part for a draw: a vertex and a fragment program.
class DrawPrograms : public Vulkan::StageSource {
public:
    // Compiles both modules at once and owns them until destruction. The tests declare it before
    // the cache, so the cache is destroyed first.
    explicit DrawPrograms(vk::Device device_) : device{device_} {
        fragment.mrt_mask = 1;
        vertex_module = Vulkan::CompileSPV(kVertexWords, device);
        fragment_module = Vulkan::CompileSPV(kFragmentWords, device);
    }
    ~DrawPrograms() override {
        device.destroyShaderModule(vertex_module);
        device.destroyShaderModule(fragment_module);
    }
    // Every stage but the fragment one gets the vertex program. The hash combines program and
    // permutation 0, matching what Record stores.
    std::optional<u64> Resolve(Shader::HwStage hw, Shader::SwStage, Shader::Backend::Bindings&,
                               std::string*) override {
        return Vulkan::StageHash(hw == Shader::HwStage::Fragment ? fragment.pgm_hash : vertex.pgm_hash,
                                 0);
    }
    const Shader::Info* StageInfo(Shader::SwStage sw) const override {
        return sw == Shader::SwStage::Fragment ? &fragment : &vertex;
    }
    VkShaderModule StageModule(Shader::SwStage sw) const override {
        return sw == Shader::SwStage::Fragment ? fragment_module : vertex_module;
    }
    /// What the program cache records for both programs.
    void Record(Vulkan::ShaderStore& store) const {
        for (const auto* info : {&vertex, &fragment}) {
            Shader::StageSpecialization spec;
            // RuntimeInfo takes the software stage first, the reverse of the order in which
            // Shader::Info is constructed.
            spec.runtime_info = Shader::RuntimeInfo{info->l_stage, info->stage};
            // Metadata is filed under the stage hash, which includes the permutation, while the
            // binary goes by program hash and permutation number. Both have to agree with the
            // hashes in the pipeline key for a later run to match them up.
            store.RegisterShaderMeta(*info, spec, Vulkan::StageHash(info->pgm_hash, 0), 0);
            store.RegisterShaderBinary(info == &vertex ? kVertexWords : kFragmentWords,
                                       info->pgm_hash, 0);
        }
    }

    vk::Device device;
    Shader::Info vertex{Shader::HwStage::Vertex, Shader::SwStage::Vertex, 0x70, 0, {}};
    Shader::Info fragment{Shader::HwStage::Fragment, Shader::SwStage::Fragment, 0xF0, 0, {}};
    vk::ShaderModule vertex_module;
    vk::ShaderModule fragment_module;
};

/// A rect list into one 8_8_8_8 target, both programs present.
AmdGpu::Regs RectListRegisters() {
    AmdGpu::Regs regs{};
    regs[0x2C08] = 0x10;
    regs[0x2C48] = 0x20;
    regs[Vulkan::KeyReg::CbColorControl] = (1u << 4) | (0xCCu << 16);
    regs[Vulkan::KeyReg::CbColor0Base] = 0x100;
    regs[Vulkan::KeyReg::CbColor0Base + 4] = 10u << 2;
    regs[Vulkan::KeyReg::CbTargetMask] = 0xF;
    regs[Vulkan::KeyReg::CbShaderMask] = 0xF;
    // The rect list is what makes the pipeline carry generated stages, which the preload test
    // counts.
    regs[Vulkan::KeyReg::VgtPrimitiveType] = 17;
    return regs;
}

/// The program cache's part: one compute program, compiled on first use.
class OneProgram : public Vulkan::StageSource {
public:
    explicit OneProgram(vk::Device device_) : device{device_} {}
    ~OneProgram() override {
        // Vulkan ignores a null handle here, so a source that was never resolved can be destroyed
        // as well.
        device.destroyShaderModule(module);
    }
    std::optional<u64> Resolve(Shader::HwStage, Shader::SwStage, Shader::Backend::Bindings&,
                               std::string*) override {
        // A null handle means not compiled yet. Later calls reuse the module and return the same
        // stage hash.
        if (!module) {
            ++compiles;
            module = Vulkan::CompileSPV(kEmptyCompute, device);
        }
        return kStage;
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

// Gives each test an empty user folder and a scheduler. The options are shared by the caches a
// test opens one after the other, so the second finds what the first stored.
class PipelineCacheTest : public ks::test::VulkanInstanceTest {
protected:
    void SetUp() override {
        VulkanInstanceTest::SetUp();
        // A skip in the base SetUp merely returns from that function, so it has to be checked
        // before the device is used.
        if (IsSkipped()) {
            return;
        }
        scheduler = std::make_unique<Vulkan::Scheduler>(Vk());
        options.cache_folder = temp.path() / "cache";
        // Path parts in a serial must not lead out of the cache folder. The files land under the
        // fallback name CUSA55501, which the tests look for.
        options.serial = "../../x";   // not a title id: the fallback serial
        options.profile.subgroup_size = 64;
    }
    void TearDown() override {
        // Null when the test was skipped. Otherwise the device work is finished and the scheduler
        // released before the base class tears down, instead of later with the fixture's members.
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

// Each run has its own program source and cache, and nothing but the folder links them. The inner
// block closes the first cache before the files are checked and the second run begins.
TEST_F(PipelineCacheTest, SecondRunPreloadsAndBuildsNothing) {
    const fs::path store = temp.path() / "cache" / "CUSA55501";
    {
        OneProgram program{Vk().GetDevice()};
        Vulkan::PipelineCache cache{Vk(), *scheduler, program, options};
        EXPECT_EQ(cache.Preloaded().read, 0u);
        const Vulkan::ComputePipeline* pipeline = cache.GetComputePipeline();
        ASSERT_NE(pipeline, nullptr);
        // The repeated request returns the same pointer, so the created count stays at 1.
        EXPECT_EQ(cache.GetComputePipeline(), pipeline);
        EXPECT_EQ(cache.Counters().compute_created, 1u);
        // What the program cache records when it compiles the permutation.
        Shader::StageSpecialization spec;
        spec.runtime_info = Shader::RuntimeInfo{Shader::SwStage::Compute, Shader::HwStage::Compute};
        cache.Store().RegisterShaderMeta(program.info, spec, kStage, 0);
        cache.Store().RegisterShaderBinary(kEmptyCompute, kHash, 0);
        EXPECT_TRUE(scheduler->Finish());
    }
    // The records a preload draws on: the device profile, the stage's metadata, its binary and the
    // pipeline key.
    for (const std::string& name :
         {std::string{"profile.bin"}, Vulkan::MetaRecordName(kStage) + ".meta",
          std::string{"0x000000000000c0de_0.spv"}, Vulkan::ComputeRecordName(kStage) + ".key"}) {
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
    // The request was answered by the preloaded pipeline, so this run's created count is still
    // zero.
    EXPECT_EQ(cache.Counters().compute_created, 0u);
    EXPECT_TRUE(scheduler->Finish());
}

// Both runs draw with the same registers and stage hashes and therefore form the same key. The
// second must find the preloaded pipeline under it.
TEST_F(PipelineCacheTest, GraphicsPipelinesArePreloadedAndFoundByTheirKey) {
    const AmdGpu::Regs regs = RectListRegisters();
    {
        DrawPrograms programs{Vk().GetDevice()};
        Vulkan::PipelineCache cache{Vk(), *scheduler, programs, options};
        ASSERT_NE(cache.GetGraphicsPipeline({}, regs, 1), nullptr);
        EXPECT_EQ(cache.Counters().graphics_created, 1u);
        programs.Record(cache.Store());
        EXPECT_TRUE(scheduler->Finish());
    }
    DrawPrograms programs{Vk().GetDevice()};
    Vulkan::PipelineCache cache{Vk(), *scheduler, programs, options};
    EXPECT_EQ(cache.Preloaded().loaded, 1u);
    EXPECT_EQ(cache.Preloaded().stale, 0u);
    const Vulkan::GraphicsPipeline* pipeline = cache.GetGraphicsPipeline({}, regs, 1);
    ASSERT_NE(pipeline, nullptr);
    // The draw supplies a vertex and a fragment program. The two stages counted here are added for
    // the rect list, and a preloaded pipeline has to have them too.
    EXPECT_EQ(pipeline->GeneratedStageCount(), 2u);
    EXPECT_EQ(cache.Counters().graphics_created, 0u);
    EXPECT_TRUE(scheduler->Finish());
}

// The pipeline still has to be built and returned with the store off. The folder is checked after
// the cache is destroyed, so writes made on closing would be caught as well.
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
