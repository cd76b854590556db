// Start-up with a filled shader store against one with an empty store, for
// the same N compute pipelines on the test device:
//   BM_ColdStart       pipeline cache construction on an empty store folder,
//                      then per pipeline translate, emit, make the module and
//                      the pipeline, and record them in the store;
//   BM_WarmStart       pipeline cache construction on the filled store until
//                      every stored pipeline is ready (read, checked, module,
//                      pipeline);
//   BM_DriverCreation  only the driver's part of both: module and pipeline
//                      from finished SPIR-V (lavapipe caches none of it).
// Both starts build the same cache object (heap, layouts, driver cache, store
// folder and its writer), so what the store saves is (cold - driver) against
// (warm - driver). All three run as the runtime does: without the validation
// layer and without validating each module (the test device's instance has
// both, and their cost would swamp what is measured).
#include <array>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "gcn_asm/gcn_assembler.h"
#include "gpu_bench/gpu_test.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline_cache.h"
#include "gpu/video_core/renderer_vulkan/programs/program.h"
#include "gpu/video_core/renderer_vulkan/programs/shader_compile.h"
#include "gpu/video_core/renderer_vulkan/vk_descriptor_heap.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/renderer_vulkan/vk_shader_util.h"
#include "shader_records/runtime_records.h"
#include "temp_dir/temp_dir.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

using Shader::HwStage;
using Shader::SwStage;

// Also the number BM_WarmStart expects the store to give back; Record and BM_ColdStart must both
// register exactly this many.
constexpr u32 kPipelines = 16;
constexpr u32 kSteps = 200;

// Each step reads the v1 the step before wrote, so the shader is one long chain of dependent work.
// Step 0 gives 0.5 + v0 and step 1 doubles that and adds v0: 1 + 3 * v0. Each further pair adds 3
// * v0, so v1 ends at 1 + 300 * v0 and the factors cancel out instead of running to zero or
// infinity.
std::string GcnSource() {
    std::string source = "v_mov_b32 v1, 1.0\n";
    for (u32 step = 0; step < kSteps; ++step) {
        source += step % 2 ? "v_mad_f32 v1, v1, 2.0, v0\n" : "v_mad_f32 v1, v1, 0.5, v0\n";
    }
    return source + "s_endpgm\n";
}

/// No live programs: the warm start must answer from the store alone.
class NoPrograms : public Vulkan::StageSource {
public:
    // Answers every request with nothing, as do the two methods below. A pipeline counted as
    // preloaded can therefore not have come from a program supplied here.
    std::optional<u64> Resolve(HwStage, SwStage, Shader::Backend::Bindings&, std::string*) override {
        return std::nullopt;
    }
    const Shader::Info* StageInfo(SwStage) const override {
        return nullptr;
    }
    VkShaderModule StageModule(SwStage) const override {
        return VK_NULL_HANDLE;
    }
};

// What the three benchmarks share, built once. Members are destroyed in reverse order, so the
// layouts, heap and scheduler go before the instance they were made from.
struct Bench {
    std::unique_ptr<Vulkan::Instance> own_instance;
    Vulkan::Instance* instance = nullptr;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::DescriptorHeap> heap;
    std::unique_ptr<Vulkan::PipelineLayoutCache> layouts;
    std::vector<u32> code;
    Shader::RuntimeInfo runtime;
    Shader::Profile profile;
    ks::testing::TempDir folder{"warm_start_bench"};
    ks::testing::TempDir cold_root{"cold_start_bench"};
    std::vector<std::vector<u32>> spirv;
    // Empty when setup succeeded or no device gave a reason; Ready also looks at `instance` for
    // that second case.
    std::string error;

    Bench() {
        // The last argument decides who wins: 0 keeps a log level the caller has set, while 1 on
        // the next line overrides the caller. Both are set before the first device is made.
        setenv("KS_GPU_LOG", "error", 0);
        setenv("KS_VALIDATE_SPIRV", "0", 1);
        // Picks the driver (lavapipe unless the caller chose one).
        if (ks::test::SharedGpuDevice(&error) == nullptr) {
            // Leaves `instance` null, which makes Ready skip every benchmark.
            return;
        }
        // The shared device is used only to choose the driver; all timed work runs on this
        // instance.
        own_instance = std::make_unique<Vulkan::Instance>(
            Frontend::WindowSystemInfo{.type = Frontend::WindowSystemType::X11}, -1, false, false);
        instance = own_instance.get();
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance);
        // Takes the scheduler's semaphore, so the scheduler has to exist first.
        heap = std::make_unique<Vulkan::DescriptorHeap>(*instance, scheduler->MasterSemaphore(),
                                                        Vulkan::DescriptorHeapSizes);
        layouts = std::make_unique<Vulkan::PipelineLayoutCache>(*instance);
        // Assembled once and used for all pipelines, which differ only in their hash. Assembling
        // is thus in no timing.
        code = Shader::Gcn::Testing::Assemble(GcnSource());
        runtime = Shader::Testing::ComputeRuntime({.program = {.pgm_rsrc1 = 0x0F, .pgm_rsrc2 = 16u << 1}});
        profile = Shader::Testing::LavapipeProfile();
        // Last, because it uses the instance, scheduler, code, runtime and profile set above.
        Record();
    }

    // Record and BM_WarmStart both take these as they are and so open the same folder;
    // BM_ColdStart replaces only the folder.
    Vulkan::PipelineCacheOptions Options() const {
        return {.cache_folder = folder.path(), .serial = "CUSA00001", .store_enabled = true,
                .profile = profile};
    }

    /// One cold start with the store on: what the warm start reads.
    void Record() {
        NoPrograms none;
        // A local, so the cache that writes the store is destroyed on return, before a benchmark
        // opens the folder.
        Vulkan::PipelineCache cache{*instance, *scheduler, none, Options()};
        Vulkan::ShaderStore& store = cache.Store();
        Vulkan::ShaderCompiler compiler{
            {.profile = profile,
             .shader_dir = {},
             .dump = false,
             .make_module = [](std::span<const u32>, std::string*) {
                 // A made-up non-null handle: Record creates no pipeline, so it never reaches the
                 // driver.
                 return reinterpret_cast<VkShaderModule>(uintptr_t{1});
             },
             .on_spirv = [&](std::span<const u32> words, u64 hash, u32 permutation) {
                 // The words go to the store and, as a copy, to `spirv`, from which
                 // BM_DriverCreation builds its modules. A span owns nothing, so keeping the span
                 // itself would not do.
                 store.RegisterShaderBinary(words, hash, permutation);
                 spirv.emplace_back(words.begin(), words.end());
             }}};
        const std::array<u32, 16> user_data{};
        for (u32 i = 0; i < kPipelines; ++i) {
            // 0x1000 to 0x100F: distinct hashes make the same code count as 16 separate shaders.
            const u64 hash = 0x1000 + i;
            Shader::Info info{HwStage::Compute, SwStage::Compute, hash, 0x10000, user_data};
            Shader::Backend::Bindings bindings{};
            // A failure here leaves the store incomplete; the error text makes Ready skip all
            // three benchmarks.
            if (!compiler.Compile(info, runtime, code, 0, bindings).error.empty()) {
                error = "compilation failed";
                return;
            }
            Shader::StageSpecialization spec;
            spec.Rebuild(info, runtime, {});
            // The same stage hash goes into the shader's record and the pipeline's, which is how
            // the one refers to the other. The permutation is 0 throughout, since each shader is
            // compiled for one specialization.
            const u64 stage_hash = Vulkan::StageHash(hash, 0);
            store.RegisterShaderMeta(info, spec, stage_hash, 0);
            store.RegisterComputePipeline({stage_hash});
        }
    }
};

// Built on the first call, which comes from Ready and so lies outside every timing loop.
Bench& TheBench() {
    static Bench bench;
    return bench;
}

// Every benchmark calls this first and returns on false, before it uses any pointer of Bench.
bool Ready(benchmark::State& state) {
    Bench& b = TheBench();
    if (!b.instance || !b.error.empty()) {
        state.SkipWithError(b.error.empty() ? "no device" : b.error.c_str());
        return false;
    }
    return true;
}

void BM_ColdStart(benchmark::State& state) {
    if (!Ready(state)) {
        return;
    }
    Bench& b = TheBench();
    const vk::Device device = b.instance->GetDevice();
    const std::array<u32, 16> user_data{};
    NoPrograms none;
    // Starts at 0 again whenever the library calls this function anew. The names 0, 1, 2 then come
    // back, but each folder was removed at the end of its iteration.
    u32 run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A store folder nobody wrote: the cold start finds nothing.
        Vulkan::PipelineCacheOptions options = b.Options();
        options.cache_folder = b.cold_root.path() / std::to_string(run++);
        state.ResumeTiming();
        // Timed, as in BM_WarmStart: the constructor's cost is in both figures.
        auto cache = std::make_unique<Vulkan::PipelineCache>(*b.instance, *b.scheduler, none, options);
        Vulkan::ShaderStore& store = cache->Store();
        Vulkan::ShaderCompiler compiler{
            {.profile = b.profile,
             .shader_dir = {},
             .dump = false,
             .make_module = [device](std::span<const u32> words, std::string*) {
                 return static_cast<VkShaderModule>(Vulkan::CompileSPV(words, device));
             },
             .on_spirv = [&store](std::span<const u32> words, u64 hash, u32 permutation) {
                 store.RegisterShaderBinary(words, hash, permutation);
             }}};
        // Holds the infos by pointer, so their addresses stay put as the vector grows, and is
        // declared before `pipelines` so that they outlive the pipelines made from them.
        std::vector<std::unique_ptr<Shader::Info>> infos;
        std::vector<std::unique_ptr<Vulkan::ComputePipeline>> pipelines;
        std::vector<vk::ShaderModule> modules;
        for (u32 i = 0; i < kPipelines; ++i) {
            const u64 hash = 0x1000 + i;
            auto info = std::make_unique<Shader::Info>(HwStage::Compute, SwStage::Compute, hash,
                                                       0x10000, user_data);
            Shader::Backend::Bindings bindings{};
            const auto result = compiler.Compile(*info, b.runtime, b.code, 0, bindings);
            modules.push_back(result.module);
            // The null pipeline cache keeps Vulkan from reusing work between pipelines through
            // such an object; BM_DriverCreation passes the same, so the two stay comparable.
            pipelines.push_back(Vulkan::ComputePipeline::Create(
                *b.instance, *b.scheduler, *b.heap, *b.layouts, vk::PipelineCache{},
                Vulkan::ComputePipelineKey{hash}, *info, modules.back(), nullptr));
            Shader::StageSpecialization spec;
            spec.Rebuild(*info, b.runtime, {});
            const u64 stage_hash = Vulkan::StageHash(hash, 0);
            // The same records as in Record, so a cold start also pays for handing its results to
            // the store.
            store.RegisterShaderMeta(*info, spec, stage_hash, 0);
            store.RegisterComputePipeline({stage_hash});
            infos.push_back(std::move(info));
        }
        // Teardown is untimed. Pipelines go before their modules, and the cache goes before its
        // folder is removed. The error code keeps a failed removal from throwing.
        state.PauseTiming();
        pipelines.clear();
        for (vk::ShaderModule module : modules) {
            device.destroyShaderModule(module);
        }
        cache.reset();
        std::error_code ec;
        std::filesystem::remove_all(options.cache_folder, ec);
        state.ResumeTiming();
    }
}
// Real time also counts work done on threads other than this one.
BENCHMARK(BM_ColdStart)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WarmStart(benchmark::State& state) {
    if (!Ready(state)) {
        return;
    }
    Bench& b = TheBench();
    NoPrograms none;
    for (auto _ : state) {
        // Only the constructor is called: the count is read right after it, so the stored
        // pipelines have to be ready when it returns.
        auto cache = std::make_unique<Vulkan::PipelineCache>(*b.instance, *b.scheduler, none,
                                                             b.Options());
        // A partial preload would do less work and look faster than it is, so it ends the
        // benchmark with an error instead of giving a figure.
        if (cache->Preloaded().loaded != kPipelines) {
            state.SkipWithError("not every pipeline was preloaded");
            break;
        }
        state.PauseTiming();
        cache.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WarmStart)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DriverCreation(benchmark::State& state) {
    if (!Ready(state)) {
        return;
    }
    Bench& b = TheBench();
    const vk::Device device = b.instance->GetDevice();
    // One info serves every pipeline here, as does the key 1 below: nothing is looked up by hash,
    // only created.
    Shader::Info info{HwStage::Compute, SwStage::Compute, 0x1000, 0x10000, {}};
    for (auto _ : state) {
        std::vector<std::unique_ptr<Vulkan::ComputePipeline>> pipelines;
        std::vector<vk::ShaderModule> modules;
        // Record left one entry per pipeline, so this makes as many modules and pipelines as a
        // cold start, without translating or storing anything.
        for (const auto& words : b.spirv) {
            modules.push_back(Vulkan::CompileSPV(words, device));
            pipelines.push_back(Vulkan::ComputePipeline::Create(
                *b.instance, *b.scheduler, *b.heap, *b.layouts, vk::PipelineCache{},
                Vulkan::ComputePipelineKey{1}, info, modules.back(), nullptr));
        }
        // Destruction stays out of the timing, as in BM_ColdStart, so that the figure can be
        // subtracted from both starts.
        state.PauseTiming();
        pipelines.clear();
        for (vk::ShaderModule module : modules) {
            device.destroyShaderModule(module);
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DriverCreation)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
