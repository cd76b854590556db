// A colour target drawn every frame and read by a texture in the same frame:
// through the target's own description (one image: nothing leaves the GPU)
// against a sub-rectangle of it (another image over its bytes: each frame
// the target's newest bytes are written back to guest memory, waited for,
// before the texture is filled from there). PM4 through the command
// processor into the rasterizer over its real caches on the device; a frame
// is one submission (the draw, a 64-texel read of the texture, a fence) and
// the wait for the GPU. Real time per frame; the difference of the two rows
// at one size is what the read through memory costs. Thin 2D tiled R32
// targets of 256 and 1024 squared. A 1280x720 Z16 depth target drawn and read
// by an R16 sub-rectangle each frame, with a stencil plane (the device may
// hold the depth in a wider stand-in format, converted on the CPU on its way
// to memory) and without. Report medians and floors over
// --benchmark_repetitions.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command_processor_parts.h"
#include "gcn_asm/gcn_assembler.h"
#include "gpu/core/memory/memory_manager.h"
#include "gpu/video_core/amdgpu/liverpool.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/memory_front_reader.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer_registers.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/texture_cache/image_layout.h"
#include "gpu_fault_chain/gpu_fault_chain.h"
#include "pm4/pm4_builder.h"
#include "runtime/memory/kernel_memory.h"
#include "runtime/memory/memory_layout.h"
#include "runtime/memory/memory_reset.h"
#include "runtime/memory/runtime_memory.h"
#include "shader_records/descriptors.h"
#include "shader_records/program_words.h"
#include "stage_registers/stage_registers.h"
#include "stage_registers/target_draws.h"
#include "support/bench_device.h"

namespace {

using ks::test::Pm4Builder;
using Shader::HwStage;

constexpr u64 kVertexProgram = 0x0;
constexpr u64 kPixelProgram = 0x1000;
constexpr u64 kReadProgram = 0x2000;
constexpr u64 kVertices = 0x3000;
constexpr u64 kFence = 0x4000;
constexpr u64 kOutput = 0x10000;
constexpr u64 kTarget = 0x100000;
constexpr u64 kWindowBytes = kTarget + (8ull << 20);
constexpr u32 kTileMode = 14; // thin 2D
constexpr u32 kDepthTileMode = 2;
constexpr u64 kStencil = kTarget + 0x200000;
constexpr u64 kScratch = kTarget + 0x300000; // the colour target of depth draws

/// Guest memory for the programs, the output and the target, mapped once.
u64 Window() {
    static const u64 base = [] {
        namespace mem = dovo4::runtime::memory;
        runtime_memory_reserve();
        mem::reset_memory_state();
        ks::test::InstallGpuFaultChain();
        u64 address = 0;
        const s32 prot = mem::kProtCpuRead | mem::kProtCpuWrite | mem::kProtGpuRead |
                         mem::kProtGpuWrite;
        if (mem::map_flexible(&address, kWindowBytes, prot, 0) != mem::kOk) {
            std::abort();
        }
        return address;
    }();
    return base;
}

std::vector<u32> Words(const AmdGpu::Buffer& sharp) {
    return {sharp.words.begin(), sharp.words.end()};
}

/// The command processor and the rasterizer over the window, the programs
/// placed, drawing and reading one target.
class Frames {
public:
    /// `depth`: 0 a colour target, 1 a Z16 target, 2 a Z16 target with a
    /// stencil plane, `side` by `height` (0: square).
    Frames(Vulkan::Instance& vk, u32 side, bool sub_rectangle, u32 depth = 0, u32 height = 0)
        : base{Window()}, scheduler{vk}, runtime{vk, scheduler}, side{side},
          height{height == 0 ? side : height}, sub_rectangle{sub_rectangle}, depth{depth} {
        Core::MemoryManager::gpu_thread_token_ = Core::MemoryManager::CurrentThreadToken();
        PlacePrograms();
        Vulkan::RasterizerSettings settings{};
        settings.skip_caches = 2;
        cp = std::make_unique<ks::test::CommandProcessorRasterizer>(vk, scheduler, runtime, reader,
                                                                    settings);
        VideoCore::ImageLayoutParams params{};
        params.pitch = side;
        params.height = this->height;
        params.tile_mode = static_cast<AmdGpu::TileMode>(depth != 0 ? kDepthTileMode : kTileMode);
        if (depth != 0) {
            params.element_bits = 16;
        }
        const VideoCore::ImageLayout layout = VideoCore::ComputeImageSize(params);
        pitch = layout.mips[0].pitch;
        rows = layout.mips[0].height;
    }
    ~Frames() {
        cp->gpu->WaitGpuIdle();
        Core::MemoryManager::gpu_thread_token_ = Core::MemoryManager::CurrentThreadToken();
        (void)scheduler.Finish();
        cp.reset();
        Core::MemoryManager::gpu_thread_token_ = pthread_t{};
    }

    void Frame(u32 value) {
        Pm4Builder b;
        Draw(b, value);
        Read(b);
        b.EventWriteEop(base + kFence, 1, 0, ++fence_value);
        cp->Run(b);
    }
    u32 FirstTexel() const {
        u32 value = 0;
        std::memcpy(&value, reinterpret_cast<const void*>(base + kOutput), sizeof(value));
        return value;
    }

private:
    void Place(u64 offset, const char* text, u32 hash) {
        const std::vector<u32> words =
            ks::test::WithBinaryInfo(Shader::Gcn::Testing::Assemble(text), hash);
        std::memcpy(reinterpret_cast<void*>(base + offset), words.data(), words.size() * 4);
    }
    void PlacePrograms() {
        Place(kVertexProgram,
              "buffer_load_format_xyzw v[4:7], v0, s[0:3], 0 idxen\n"
              "s_waitcnt vmcnt(0)\n"
              "exp pos0 v4, v5, v6, v7 done\n"
              "exp param0 v4, v5, v6, v7\n"
              "s_endpgm\n",
              0xBE01);
        Place(kPixelProgram,
              "v_mov_b32 v2, s0\n"
              "exp mrt0 v2, v2, v2, v2 done vm\n"
              "s_endpgm\n",
              0xBE02);
        // Texel (thread, 0) of the T# in user data 4-11 into dword thread of
        // the V# in 0-3.
        Place(kReadProgram,
              "v_mov_b32 v1, 0\n"
              "image_load v2, v[0:1], s[4:11] dmask:0x1 unorm\n"
              "s_waitcnt vmcnt(0)\n"
              "buffer_store_dword v2, v0, s[0:3], 0 idxen\n"
              "s_endpgm\n",
              0xBE03);
        const float vertices[3][4] = {{-1, -1, 0, 1}, {3, -1, 0, 1}, {-1, 3, 0, 1}};
        std::memcpy(reinterpret_cast<void*>(base + kVertices), vertices, sizeof(vertices));
    }
    void Draw(Pm4Builder& b, u32 value) const {
        if (depth != 0) {
            DepthDraw(b, value);
            return;
        }
        ks::test::AppendR32TargetDraw(b, {.vertex_program = base + kVertexProgram,
                                          .pixel_program = base + kPixelProgram,
                                          .vertices = base + kVertices,
                                          .address = base + kTarget,
                                          .tile_mode = kTileMode,
                                          .width = side,
                                          .height = side,
                                          .pitch = pitch,
                                          .rows = rows,
                                          .value = value,
                                          .covered = side});
    }
    /// A draw of depth `value` / 65535 over the whole depth target (stencil
    /// `value` too with a plane), the test always passing.
    void DepthDraw(Pm4Builder& b, u32 value) const {
        using namespace Vulkan::RasterizerRegs;
        const auto set = [&](u32 reg, u32 word) {
            b.SetContextReg(reg - AmdGpu::Reg::ContextBase, {word});
        };
        const float z = static_cast<float>(value & 0xFFFF) / 65535.0f;
        const float vertices[3][4] = {{-1, -1, z, 1}, {3, -1, z, 1}, {-1, 3, z, 1}};
        std::memcpy(reinterpret_cast<void*>(base + kVertices + 0x100), vertices,
                    sizeof(vertices));
        const bool stencil = depth == 2;
        const u32 ref_mask = (value & 0xFF) | (0xFFu << 8) | (0xFFu << 16) |
                             ((value & 0xFF) << 24);
        set(DbRenderControl, 0);
        set(DbDepthControl, (stencil ? 0x1u | (7u << 8) : 0u) | 0x2u | 0x4u | (7u << 4));
        set(DbStencilControl, stencil ? 4u << 4 : 0u);
        set(DbStencilRefMask, ref_mask);
        set(DbStencilRefMaskBf, ref_mask);
        set(DbDepthView, 0);
        set(DbHtileDataBase, 0);
        const u32 z_base = static_cast<u32>((base + kTarget) >> 8);
        const u32 s_base = stencil ? static_cast<u32>((base + kStencil) >> 8) : 0u;
        b.SetContextReg(DbZInfo - AmdGpu::Reg::ContextBase,
                        {1u | (kDepthTileMode << 20), (stencil ? 1u : 0u) | (kDepthTileMode << 20),
                         z_base, s_base, z_base, s_base,
                         (pitch / 8 - 1) | ((rows / 8 - 1) << 11)});
        b.SetContextReg(DbZInfo + 7 - AmdGpu::Reg::ContextBase, {pitch * rows / 64 - 1});
        ks::test::AppendR32TargetDraw(b, {.vertex_program = base + kVertexProgram,
                                          .pixel_program = base + kPixelProgram,
                                          .vertices = base + kVertices + 0x100,
                                          .address = base + kScratch,
                                          .tile_mode = 8,
                                          .width = side,
                                          .height = height,
                                          .pitch = side,
                                          .rows = height,
                                          .value = value,
                                          .covered = side});
    }
    void Read(Pm4Builder& b) const {
        AmdGpu::Image tsharp = Shader::Testing::PackImage(
            {.base = base + kTarget,
             .dfmt = depth != 0 ? AmdGpu::DataFormat::Format16 : AmdGpu::DataFormat::Format32,
             .nfmt = AmdGpu::NumberFormat::Uint,
             .width = sub_rectangle ? side * 3 / 4 : side,
             .height = sub_rectangle ? height / 2 : height,
             .pitch = side});
        tsharp.words[3] |= (depth != 0 ? kDepthTileMode : kTileMode) << 20;
        ks::test::StageRegisterFile file;
        std::vector<u32> user_data = Words(Shader::Testing::PackBuffer(
            {.base = base + kOutput, .stride = 4, .num_records = 64,
             .nfmt = AmdGpu::NumberFormat::Uint, .dfmt = AmdGpu::DataFormat::Format32}));
        user_data.insert(user_data.end(), tsharp.words.begin(), tsharp.words.end());
        file.SetProgram(HwStage::Compute, base + kReadProgram, 0x0F,
                        static_cast<u32>(user_data.size()) << 1);
        file.SetThreads(64, 1, 1);
        file.SetUserData(HwStage::Compute, 0, user_data);
        const AmdGpu::ComputeProgram& cs = *file.Inputs().compute;
        b.SetShReg(AmdGpu::kComputeShOffset + 4,
                   std::vector<u32>(cs.words.begin() + 4, cs.words.end()));
        b.DispatchDirect(1, 1, 1);
    }

    u64 base;
    Vulkan::Scheduler scheduler;
    Vulkan::Runtime runtime;
    Vulkan::MemoryFrontReader reader;
    std::unique_ptr<ks::test::CommandProcessorRasterizer> cp;
    u32 side;
    u32 height;
    bool sub_rectangle;
    u32 depth;
    u32 pitch = 0;
    u32 rows = 0;
    u64 fence_value = 0;
};

void BM_TargetDrawnAndReadEachFrame(benchmark::State& state) {
    Vulkan::Instance* vk = ks::bench::BenchDevice(state);
    if (vk == nullptr) {
        return;
    }
    const u32 side = static_cast<u32>(state.range(0));
    const bool sub_rectangle = state.range(1) != 0;
    Frames frames{*vk, side, sub_rectangle};
    u32 value = 0x7A000000;
    frames.Frame(value); // pipelines made, images created
    for (auto _ : state) {
        frames.Frame(++value);
    }
    if (frames.FirstTexel() != value) {
        state.SkipWithError("the texture did not read the frame's draw");
    }
}
BENCHMARK(BM_TargetDrawnAndReadEachFrame)
    ->ArgNames({"side", "sub_rectangle"})
    ->ArgsProduct({{256, 1024}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_Z16TargetDrawnAndReadEachFrame(benchmark::State& state) {
    Vulkan::Instance* vk = ks::bench::BenchDevice(state);
    if (vk == nullptr) {
        return;
    }
    const bool stencil = state.range(0) != 0;
    Frames frames{*vk, 1280, true, stencil ? 2u : 1u, 720};
    u32 value = 0x1000;
    frames.Frame(value); // pipelines made, images created
    for (auto _ : state) {
        value = value == 0xF000 ? 0x1000 : value + 0x100;
        frames.Frame(value);
    }
    if (frames.FirstTexel() != value) {
        const std::string error = "the texture did not read the frame's depth: " +
                                  std::to_string(frames.FirstTexel()) + " for " +
                                  std::to_string(value);
        state.SkipWithError(error.c_str());
    }
}
BENCHMARK(BM_Z16TargetDrawnAndReadEachFrame)
    ->ArgNames({"stencil"})
    ->DenseRange(0, 1)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
