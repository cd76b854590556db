/*
 * Builds the presenter's rasterizer in one of two shapes, chosen by whether the caller passes
 * guest memory of its own. The full shape gathers the pipeline inputs first, with registers from
 * the command processor or from a register file the slot owns, and hands them to the rasterizer as
 * parts. The display shape chains a stream buffer, a tile manager, a texture host and a texture
 * cache, each built on the one before. Both depend on the order of their members, since later ones
 * are constructed from earlier ones.
 */
#include "gpu/video_core/renderer_vulkan/presenter/rasterizer_slot.h"

#include "gpu/common/path_util.h"
#include "gpu/core/memory/memory_manager.h"
#include "gpu/elf_info.h"
#include "gpu/video_core/amdgpu/liverpool.h"
#include "gpu/video_core/amdgpu/registers.h"
#include "gpu/video_core/buffer_cache/buffer_cache.h"
#include "gpu/video_core/buffer_cache/stream_buffer.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/host_profile.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline_cache_source.h"
#include "gpu/video_core/renderer_vulkan/programs/shader_compile.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/texture_cache/texture_cache.h"
#include "gpu/video_core/texture_cache/tile_manager.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/memory_front_reader.h"

namespace Vulkan {

namespace {

// Eight shifted left by 20 is 8,388,608 bytes (8 MiB), the size of the display caches' stream
// buffer.
constexpr u64 kStreamBytes = 8ull << 20;

/// Pipelines over the real program and pipeline caches. With a game
/// running, the user folder's cache and shader folders and the game's
/// serial; without one (tools, tests), no files at all.
std::unique_ptr<PipelineSource> MakePipelines(const Instance& instance, Scheduler& scheduler,
                                              AmdGpu::Liverpool* liverpool,
                                              const AmdGpu::Regs& regs,
                                              const Shader::GuestMemoryReader& memory) {
    PipelineSourceInputs inputs;
    // The inputs carry the addresses of the registers and the memory reader, not copies, so both
    // objects must stay in place while anything reads through them.
    inputs.regs = &regs;
    inputs.memory = &memory;
    if (liverpool != nullptr) {
        inputs.stamp = &liverpool->state_stamp;
        // The queue is asked for at each call, so the answer follows the command processor. A
        // negative queue number is raised to 0 before the cast; -1 cast directly would become
        // index 4294967295.
        inputs.compute = [liverpool]() -> const AmdGpu::ComputeProgram* {
            return &liverpool->ComputeRegs(static_cast<u32>(std::max(liverpool->CurrentQueue(), 0)));
        };
    }
    const Common::ElfInfo& game = Common::ElfInfo::Instance();
    if (game.IsInitialized()) {
        inputs.shader_dir = Common::FS::GetUserPath(Common::FS::PathType::ShaderDir);
        inputs.dump_shaders = ShaderCompiler::DumpSettingOn();
        inputs.cache.cache_folder = Common::FS::GetUserPath(Common::FS::PathType::CacheDir);
        inputs.cache.serial = game.GameSerial();
    }
    // The store setting and the host profile are filled in with or without a game; only the
    // folders, the serial and the dump switch depend on one.
    inputs.cache.store_enabled = PipelineStoreSetting();
    inputs.cache.profile =
        HostProfile(instance, VideoCore::BufferCacheOptions::FromSettings().dma_block_bits);
    return std::make_unique<PipelineCacheSource>(instance, scheduler, std::move(inputs));
}

/// The real caches and pipelines, on the given register file.
RasterizerParts PartsWith(AmdGpu::Regs* regs, std::unique_ptr<PipelineSource> pipelines) {
    // A null register file is normal here: it means the registers belong to the command processor.
    RasterizerParts parts;
    parts.regs = regs;
    parts.pipelines = std::move(pipelines);
    return parts;
}

/// The Vulkan rasterizer with its own caches over the memory front.
class VulkanRasterizerSlot final : public RasterizerSlot {
public:
    VulkanRasterizerSlot(const Instance& instance, Scheduler& scheduler, Runtime& runtime,
                         AmdGpu::Liverpool* liverpool)
        : registers{liverpool == nullptr ? std::make_unique<AmdGpu::Regs>() : nullptr},
          rasterizer{std::make_unique<Rasterizer>(
              instance, scheduler, runtime, liverpool,
              PartsWith(registers.get(),
                        MakePipelines(instance, scheduler, liverpool,
                                      registers ? *registers : liverpool->regs, memory)))} {}

    VideoCore::TextureCache& GetTextureCache() override {
        return *rasterizer->GetTextureCache();
    }
    bool WatchesGuestPages() const override {
        return true;
    }
    void UnbindCommandProcessor() override {
        rasterizer->UnbindCommandProcessor();
    }

private:
    /// The register file when there is no command processor.
    std::unique_ptr<AmdGpu::Regs> registers;
    // Must stay between the two neighbours: the pipelines are given its address while the
    // rasterizer is being constructed, and reverse destruction takes the rasterizer down before
    // the reader and the registers.
    MemoryFrontReader memory;
    std::unique_ptr<Rasterizer> rasterizer;
};

/// The texture cache of display buffers alone.
class DisplayCaches final : public RasterizerSlot {
public:
    DisplayCaches(const Instance& instance, Scheduler& scheduler, Runtime& runtime,
                  VideoCore::GuestMemoryAccess memory)
        : scheduler{scheduler},
          stream{instance, scheduler, VideoCore::MemoryType::Stream, kStreamBytes},
          tiles{instance, scheduler, runtime, stream},
          host{instance, scheduler, runtime, tiles, std::move(memory)},
          cache{std::make_unique<VideoCore::TextureCache>(host, nullptr, &instance)} {
        // Barriers the transfer runtime batched go out with every draw submission.
        scheduler.SetSubmitInfoHook([&runtime](SubmitInfo&) { runtime.FlushOnSubmit(); });
    }

    // The second drain runs whatever work destroying the cache has queued, while the host, tile
    // manager and stream buffer it may need still exist.
    ~DisplayCaches() override {
        // Images go after the GPU is done with them, through deferred work.
        (void)scheduler.Finish();
        // The hook holds a reference to the runtime, so it is taken off before this object goes.
        // It stays on through Finish, so a submission made there still flushes the batched
        // barriers.
        scheduler.SetSubmitInfoHook({});
        scheduler.DrainPendingOperations();
        cache.reset();
        scheduler.DrainPendingOperations();
    }

    VideoCore::TextureCache& GetTextureCache() override {
        return *cache;
    }
    bool WatchesGuestPages() const override {
        return false;
    }

private:
    Scheduler& scheduler;
    // Declaration order is construction order: the tile manager takes the stream, the host takes
    // the tile manager and the cache takes the host. Reordering these members would pass objects
    // that are not yet constructed.
    VideoCore::StreamBuffer stream;
    VideoCore::TileManager tiles;
    VideoCore::VulkanTextureHost host;
    std::unique_ptr<VideoCore::TextureCache> cache;
};

} // namespace

std::unique_ptr<RasterizerSlot> CreateRasterizer(
    const Instance& instance, Scheduler& draw_scheduler, Runtime& runtime,
    AmdGpu::Liverpool* liverpool, std::optional<VideoCore::GuestMemoryAccess> memory) {
    // With the caller's own memory the command processor is ignored. Without it, a null command
    // processor is still accepted, and the slot then supplies its own registers.
    if (memory) {
        return std::make_unique<DisplayCaches>(instance, draw_scheduler, runtime,
                                               std::move(*memory));
    }
    return std::make_unique<VulkanRasterizerSlot>(instance, draw_scheduler, runtime, liverpool);
}

} // namespace Vulkan
