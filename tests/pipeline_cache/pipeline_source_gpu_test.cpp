// The rasterizer's pipeline source over the real caches on the test device:
// GCN programs assembled into guest memory become pipelines through
// translation, compilation and the pipeline cache; a second run reads them
// back from the store, installs their stages in the program cache and
// compiles nothing.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <cstddef>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gcn_asm/gcn_assembler.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/cache_statistics.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/host_profile.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/key_from_registers.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline_cache_source.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline_records.h"
#include "gpu/video_core/renderer_vulkan/programs/program.h"
#include "gpu/video_core/renderer_vulkan/programs/program_cache.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "shader_records/guest_memory.h"
#include "shader_records/program_words.h"
#include "stage_registers/stage_registers.h"
#include "temp_dir/temp_dir.h"
#include "pipeline_device_test.h"

namespace {

namespace fs = std::filesystem;
using Shader::HwStage;
using Shader::SwStage;
using Shader::Gcn::Testing::Assemble;

// Takes PipelineCacheSource from guest programs and register values to finished pipelines, and
// tells from its counters which work was done and which was saved. GameState holds the fake memory
// and registers the source reads, and the fixture's Source() builds a source over them, with or
// without a cache folder. Tests of the store run one source, let it go, and start another on the
// same folder. The expected numbers follow from one draw and one dispatch: three shaders (vertex,
// pixel, compute) and two pipelines.
constexpr u64 kVertexAt = 0x10000;
constexpr u64 kPixelAt = 0x20000;
constexpr u64 kComputeAt = 0x30000;
// These hashes are written into the programs' binary info and also name their files in the store,
// which is how the damage test finds the file of one shader.
constexpr u64 kVertexHash = 0x7E51;
constexpr u64 kPixelHash = 0x9F31;
constexpr u64 kComputeHash = 0xC0C0;

/// Vertices placed by their index, a constant colour into target 0 and a
/// compute program that does nothing: the game's registers for them.
class GameState {
public:
    GameState() {
        // Vertex index 2 comes out at position (2.0, 1.0, 0, 1.0), and param0 is 1.0 in all four
        // components. The program reads no buffer, which is why the first test expects no vertex
        // fetch.
        memory.Map(kVertexAt, ks::test::WithBinaryInfo(
                                  Assemble("v_cvt_f32_u32 v1, v0\n"
                                           "v_mov_b32 v2, 0\n"
                                           "v_mov_b32 v3, 1.0\n"
                                           "exp pos0 v1, v3, v2, v3 done\n"
                                           "exp param0 v3, v3, v3, v3\n"
                                           "s_endpgm\n"),
                                  kVertexHash));
        memory.Map(kPixelAt, ks::test::WithBinaryInfo(Assemble("v_mov_b32 v2, 1.0\n"
                                                               "exp mrt0 v2, v2, v2, v2 done vm\n"
                                                               "s_endpgm\n"),
                                                      kPixelHash));
        memory.Map(kComputeAt, ks::test::WithBinaryInfo(Assemble("s_endpgm\n"), kComputeHash));
        // The addresses have to be the ones mapped above, since the source finds the code through
        // these registers.
        file.SetProgram(HwStage::Vertex, kVertexAt, 0x0F, 0);
        file.SetProgram(HwStage::Fragment, kPixelAt, 0x0F, 0);
        file.SetProgram(HwStage::Compute, kComputeAt, 0x0F, 0);
        file.SetThreads(64, 1, 1);
        file.Set(Vulkan::StageReg::PsInputEna, 2);
        file.Set(Vulkan::StageReg::PsInputAddr, 2);
        file.Set(0xA1C5, 9); // SPI_SHADER_COL_FORMAT: target 0 takes 32-bit ABGR
        // 0xCC lands in bits 16 to 23, which makes the word 0xCC0010.
        file.Set(Vulkan::KeyReg::CbColorControl, (1u << 4) | (0xCCu << 16));
        file.Set(Vulkan::KeyReg::CbColor0Base, 0x100);
        // The format field starts at bit 2, so data format 10 is stored as 40.
        file.Set(Vulkan::KeyReg::CbColor0Base + 4, 10u << 2);
        // Four bits per target: 0xF opens the four channels of target 0 and leaves the other
        // targets closed. The first test sees this as a target mask of 1 and a write mask of 0xF.
        file.Set(Vulkan::KeyReg::CbTargetMask, 0xF);
        file.Set(Vulkan::KeyReg::CbShaderMask, 0xF);
        file.Set(Vulkan::KeyReg::VgtPrimitiveType, 4);
    }

    Vulkan::PipelineSourceInputs Inputs(const Vulkan::Instance& instance,
                                        const fs::path& cache_folder) const {
        Vulkan::PipelineSourceInputs inputs;
        inputs.regs = file.Inputs().regs;
        // Compute state is fetched through a call, so a SetThreads made after the source was built
        // is seen by the next dispatch. The lambda holds this object and the line below its
        // memory, so the GameState has to outlive the source.
        inputs.compute = [this] { return file.Inputs().compute; };
        inputs.memory = &memory;
        inputs.cache.cache_folder = cache_folder;
        // The serial names the subfolder of the cache folder in which the tests look for the
        // store's files.
        inputs.cache.serial = "CUSA00001";
        inputs.cache.profile = Vulkan::HostProfile(instance, 16);
        return inputs;
    }

    Shader::Testing::FakeGuestMemory memory;
    ks::test::StageRegisterFile file;
};

class PipelineSourceTest : public ks::test::PipelineDeviceTest {
protected:
    void TearDown() override {
        // The scheduler is null when the test was skipped. Sources are locals of the test bodies,
        // so they are already gone here, while the scheduler they refer to still exists.
        if (scheduler) {
            EXPECT_TRUE(scheduler->Finish());
        }
        PipelineDeviceTest::TearDown();
    }

    // Each source counts from zero, so a second one shows only the work of its own run.
    std::unique_ptr<Vulkan::PipelineCacheSource> Source(const fs::path& cache_folder = {}) {
        return std::make_unique<Vulkan::PipelineCacheSource>(Vk(), *scheduler,
                                                             game.Inputs(Vk(), cache_folder));
    }

    GameState game;
    ks::testing::TempDir temp{"pipeline_source"};
};

TEST_F(PipelineSourceTest, GcnProgramsBecomeDrawAndDispatchPipelines) {
    auto source = Source();
    const Vulkan::GraphicsPipelineView* view = source->GetGraphicsPipeline({});
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->handle);
    ASSERT_NE(view->pipeline, nullptr);
    EXPECT_EQ(view->color_target_mask, 1u);
    EXPECT_EQ(view->color_write_masks[0], vk::ColorComponentFlags{0xF});
    EXPECT_FALSE(view->has_vertex_fetch);
    Vulkan::ProgramCache& programs = source->Programs();
    // The pipeline's stages are the programs' Infos, which each draw binds.
    EXPECT_EQ(view->pipeline->Stages()[static_cast<u32>(SwStage::Vertex)],
              programs.StageInfo(SwStage::Vertex));
    EXPECT_EQ(view->pipeline->Stages()[static_cast<u32>(SwStage::Fragment)],
              programs.StageInfo(SwStage::Fragment));
    // One compile each for the vertex and the pixel program; the dispatch further down adds the
    // third.
    EXPECT_EQ(programs.counters().compiles, 2u);

    // Copied out because view is assigned again at the end of the test, where the new handle is
    // compared with this one.
    const vk::Pipeline handle = view->handle;
    // Unchanged registers have to lead back to the same pipeline: two more requests, and the
    // created count stays at 1.
    ASSERT_NE(source->GetGraphicsPipeline({}), nullptr);
    EXPECT_EQ(source->GetGraphicsPipeline({})->handle, handle);
    EXPECT_EQ(source->Pipelines().Counters().graphics_created, 1u);

    const Vulkan::ComputePipelineView* compute = source->GetComputePipeline();
    ASSERT_NE(compute, nullptr);
    EXPECT_TRUE(compute->handle);
    EXPECT_EQ(programs.counters().compiles, 3u);
    EXPECT_EQ(source->CreatedSinceSave(), 2u);

    // One telemetry window's lines in their order (no heap set was committed).
    std::vector<std::string> names;
    for (const std::string& line : Vulkan::SkipCacheLines(source->Pipelines(), programs, 0)) {
        // The name starts at column 12 and runs to the next space: with a space at column 19 it is
        // 7 characters long. Without a space the length is huge and substr stops at the end of the
        // line.
        names.push_back(line.substr(12, line.find(' ', 12) - 12));
    }
    const bool reuse = Vk().IsVertexInputDynamicState();
    std::vector<std::string> expected{"CWMASK", "KEYREUSE", "PGMID",  "SPECFP",   "GIMEMO",
                                      "SHARPREAD", "RIMEMO", "LAYOUTS", "HEAPPIPES"};
    if (!reuse) {
        // KEYREUSE is the second entry; its line is expected only where vertex input is dynamic
        // state.
        expected.erase(expected.begin() + 1);
    }
    EXPECT_EQ(names, expected);

    // Without a pixel program nothing is drawn into target 0.
    game.file.SetProgram(HwStage::Fragment, 0, 0, 0);
    view = source->GetGraphicsPipeline({});
    ASSERT_NE(view, nullptr);
    EXPECT_NE(view->handle, handle);
    // The target mask register still holds 0xF, so the 0 comes from the missing pixel program
    // alone.
    EXPECT_EQ(view->color_target_mask, 0u);
}

TEST_F(PipelineSourceTest, SecondRunInstallsStoredProgramsAndCompilesNothing) {
    const fs::path cache = temp.path() / "cache";
    vk::Pipeline first_handle;
    {
        // The block ends the first run: its source is destroyed before the second one opens the
        // same folder.
        auto source = Source(cache);
        ASSERT_NE(source->GetGraphicsPipeline({}), nullptr);
        ASSERT_NE(source->GetComputePipeline(), nullptr);
        EXPECT_EQ(source->Programs().counters().compiles, 3u);
        EXPECT_TRUE(scheduler->Finish());
    }
    EXPECT_TRUE(fs::exists(cache / "CUSA00001" / "profile.bin"));

    auto source = Source(cache);
    // One graphics and one compute pipeline. The three installed stages below are the vertex,
    // pixel and compute programs.
    EXPECT_EQ(source->Pipelines().Preloaded().loaded, 2u);
    EXPECT_EQ(source->Pipelines().Preloaded().stale, 0u);
    EXPECT_EQ(source->InstalledStages(), 3u);
    const Vulkan::GraphicsPipelineView* view = source->GetGraphicsPipeline({});
    ASSERT_NE(view, nullptr);
    ASSERT_NE(source->GetComputePipeline(), nullptr);
    Vulkan::ProgramCache& programs = source->Programs();
    // Checked after both a draw and a dispatch, so a shader translated late would show up here.
    EXPECT_EQ(programs.counters().compiles, 0u);
    EXPECT_EQ(source->Pipelines().Counters().graphics_created, 0u);
    EXPECT_EQ(source->Pipelines().Counters().compute_created, 0u);
    // The preloaded pipeline reads the program the draw bound.
    EXPECT_EQ(view->pipeline->Stages()[static_cast<u32>(SwStage::Fragment)],
              programs.StageInfo(SwStage::Fragment));
}

TEST_F(PipelineSourceTest, StartDoesNotWaitForTheStoreAndItsPipelinesAreMadeOnce) {
    const fs::path cache = temp.path() / "cache";
    {
        auto source = Source(cache);
        ASSERT_NE(source->GetGraphicsPipeline({}), nullptr);
        ASSERT_NE(source->GetComputePipeline(), nullptr);
        EXPECT_TRUE(scheduler->Finish());
    }
    // The warm-up is held until the source is built: a start that read the
    // store and made its pipelines before going on would never return.
    std::mutex mutex;
    // These locals are captured by reference in the hook, so they are declared ahead of the source
    // and outlive it.
    std::condition_variable changed;
    bool built = false;
    bool held_while_built = false;
    Vulkan::PipelineSourceInputs inputs = game.Inputs(Vk(), cache);
    inputs.before_warm_up = [&] {
        std::unique_lock lock{mutex};
        // Returns the value of built: true once the test has set it, even if that happened before
        // the wait began, and false after 20 seconds. A constructor that ran the warm-up itself
        // would therefore come back with held_while_built false and fail below.
        held_while_built = changed.wait_for(lock, std::chrono::seconds{20}, [&] { return built; });
    };
    auto source = std::make_unique<Vulkan::PipelineCacheSource>(Vk(), *scheduler, std::move(inputs));
    {
        std::lock_guard lock{mutex};
        built = true;
    }
    changed.notify_all();
    // The frame ticks while the warm-up runs: nothing was made yet.
    EXPECT_EQ(source->CreatedSinceSave(), 0u);
    // The first draw and dispatch wait for it and find its pipelines: each
    // stored pipeline made once, by the warm-up, and no shader translated.
    ASSERT_NE(source->GetGraphicsPipeline({}), nullptr);
    ASSERT_NE(source->GetComputePipeline(), nullptr);
    // Written by the hook and read without the lock, which works because the draw above returns
    // only after the warm-up.
    EXPECT_TRUE(held_while_built);
    EXPECT_EQ(source->Pipelines().Preloaded().loaded, 2u);
    EXPECT_EQ(source->Pipelines().Counters().graphics_created, 0u);
    EXPECT_EQ(source->Pipelines().Counters().compute_created, 0u);
    EXPECT_EQ(source->Programs().counters().compiles, 0u);
    EXPECT_EQ(source->InstalledStages(), 3u);
    // Preloaded pipelines do not count as created, so there is nothing new to save.
    EXPECT_EQ(source->CreatedSinceSave(), 0u);
}

/// The store's files of one shader permutation and of the pipelines.
struct StoreFiles {
    explicit StoreFiles(fs::path folder_) : folder{std::move(folder_)} {}
    fs::path Spirv(u64 program_hash) const {
        return folder / (Vulkan::SpirvRecordName(program_hash, 0) + ".spv");
    }
    fs::path Meta(u64 program_hash) const {
        // Descriptions are named by the stage hash derived from the program hash, SPIR-V files by
        // the program hash itself.
        return folder / (Vulkan::MetaRecordName(Vulkan::StageHash(program_hash, 0)) + ".meta");
    }
    std::vector<char> Read(const fs::path& path) const {
        // A file that cannot be opened reads as empty, so FlipByte on a wrong path throws from
        // at() instead of passing unnoticed.
        std::ifstream in{path, std::ios::binary};
        return {std::istreambuf_iterator<char>{in}, {}};
    }
    void Write(const fs::path& path, const std::vector<char>& bytes) const {
        std::ofstream out{path, std::ios::binary | std::ios::trunc};
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    void FlipByte(const fs::path& path, size_t at) const {
        std::vector<char> bytes = Read(path);
        // XOR with a nonzero value changes the byte whatever it was (0x00 becomes 0x5A) and keeps
        // the file's size.
        bytes.at(at) = static_cast<char>(bytes.at(at) ^ 0x5A);
        Write(path, bytes);
    }
    fs::path folder;
};

/// What a start must do however the store was left: draw and dispatch.
struct StartResult {
    Vulkan::WarmUpResult preloaded;
    u32 installed = 0;
    u64 compiles = 0;
};

TEST_F(PipelineSourceTest, DamagedStoreIsDroppedRebuiltAndCleanAtTheNextStart) {
    const fs::path cache = temp.path() / "cache";
    const fs::path pristine = temp.path() / "pristine";
    // One complete run. What was preloaded and installed is read before the first draw, the
    // compiles after draw and dispatch. It uses EXPECT because gtest's ASSERT macros need a
    // function returning void.
    const auto start = [&] {
        StartResult result;
        auto source = Source(cache);
        result.preloaded = source->Pipelines().Preloaded();
        result.installed = source->InstalledStages();
        EXPECT_NE(source->GetGraphicsPipeline({}), nullptr);
        EXPECT_NE(source->GetComputePipeline(), nullptr);
        result.compiles = source->Programs().counters().compiles;
        EXPECT_TRUE(scheduler->Finish());
        return result;
    };
    EXPECT_EQ(start().compiles, 3u);
    // Copied after the first run has filled the store, so each damage starts from the same good
    // files.
    fs::copy(cache, pristine, fs::copy_options::recursive);
    const StoreFiles files{cache / "CUSA00001"};

    struct Damage {
        const char* what;
        std::function<void()> apply;
        /// Stages the damaged start installs and shaders it translates again.
        u32 installed;
        // In each row installed and compiles add up to 3: a stage is either taken from the store
        // or translated again.
        u64 compiles;
        /// The store is left alone for that run and recorded at the next.
        bool left_alone = false;
    };
    // Damage to the compute shader costs only that stage, so 2 are installed and 1 is compiled.
    // Damage to either graphics stage costs both, because their pipeline is dropped as a whole:
    // editing the pixel description alone gives 1 and 2. A wrong stamp or profile costs all three.
    const Damage damages[] = {
        {"truncated SPIR-V",
         [&] { fs::resize_file(files.Spirv(kComputeHash), fs::file_size(files.Spirv(kComputeHash)) / 2); },
         2, 1},
        {"a changed constant in a SPIR-V file",
         [&] { files.FlipByte(files.Spirv(kComputeHash), fs::file_size(files.Spirv(kComputeHash)) - 12); },
         2, 1},
        {"two SPIR-V files swapped",
         [&] {
             // Held in memory because the next line overwrites the file. Both files stay intact in
             // themselves; only their names no longer fit their contents.
             const auto vertex = files.Read(files.Spirv(kVertexHash));
             files.Write(files.Spirv(kVertexHash), files.Read(files.Spirv(kPixelHash)));
             files.Write(files.Spirv(kPixelHash), vertex);
         },
         1, 2},
        {"a flag of a description edited",
         [&] { files.FlipByte(files.Meta(kPixelHash), 64); },
         1, 2},
        // The driver cannot build it (a rect list without its generated
        // stages): its stages are not installed but translated again.
        {"a pipeline record the device cannot build",
         [&] {
             for (const auto& entry : fs::directory_iterator{files.folder}) {
                 if (entry.path().filename().string().starts_with("g_")) {
                     std::vector<char> record = files.Read(entry.path());
                     // The last eight bytes are the seal. Sealing the edited record again makes it
                     // pass as intact, so it gets as far as being built.
                     record.resize(record.size() - sizeof(u64)); // sealed again below
                     char& primitive =
                         record.at(8 + offsetof(Vulkan::GraphicsPipelineKey, raster_state));
                     // The key starts 8 bytes into the record, and the low byte of its raster
                     // state has the primitive type in five bits. Only those are replaced, so a
                     // byte of 0x44 becomes 0x51.
                     primitive = static_cast<char>((primitive & ~0x1F) | 17);
                     const std::vector<u8> sealed =
                         Vulkan::SealPipelineRecord({record.begin(), record.end()});
                     files.Write(entry.path(), {sealed.begin(), sealed.end()});
                 }
             }
         },
         1, 2},
        {"another build's stamp",
         [&] {
             std::vector<char> stamp = files.Read(files.folder / "stamp.bin");
             stamp.at(24) = static_cast<char>(stamp.at(24) + 1); // the emitter's version
             files.Write(files.folder / "stamp.bin", stamp);
         },
         0, 3},
        {"another device's profile",
         [&] { files.FlipByte(files.folder / "profile.bin", 0); },
         0, 3, true},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        // The old folder has to go first: copying without an overwrite option fails on files that
        // exist, and leftovers of the previous row would mix with this one.
        fs::remove_all(cache);
        fs::copy(pristine, cache, fs::copy_options::recursive);
        damage.apply();
        const StartResult damaged = start();
        EXPECT_EQ(damaged.installed, damage.installed);
        EXPECT_EQ(damaged.compiles, damage.compiles);
        // Each record read ends up either loaded or stale, so none is dropped without being
        // counted.
        EXPECT_EQ(damaged.preloaded.loaded + damaged.preloaded.stale, damaged.preloaded.read);
        // Another device's store is left alone for that run, so the start
        // after it records afresh.
        if (damage.left_alone) {
            // The damaged run recorded nothing, so this start translates all three shaders again
            // and fills the store for the one below.
            EXPECT_EQ(start().compiles, 3u);
        }
        const StartResult next = start();
        // The run before has repaired the store, so this start has nothing left to translate.
        EXPECT_EQ(next.compiles, 0u);
        EXPECT_EQ(next.preloaded.loaded, 2u);
        EXPECT_EQ(next.preloaded.stale, 0u);
    }
}

TEST_F(PipelineSourceTest, WorkgroupBeyondTheDeviceSkipsTheDispatchOnly) {
    auto source = Source();
    const u32 max_x = Vk().properties.limits.maxComputeWorkGroupSize[0];
    // One more than the device allows in x. The source already exists at this point and reads the
    // new value at the next dispatch.
    game.file.SetThreads(max_x + 1, 1, 1);
    EXPECT_EQ(source->GetComputePipeline(), nullptr);
    EXPECT_NE(source->GetGraphicsPipeline({}), nullptr);
    // Vulkan guarantees at least 128 in x, so 64 fits on any device. The refusal must not stick:
    // the same source has to return a pipeline now.
    game.file.SetThreads(64, 1, 1);
    EXPECT_NE(source->GetComputePipeline(), nullptr);
}

} // namespace
