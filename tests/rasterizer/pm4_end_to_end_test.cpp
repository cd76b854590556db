// Draws and dispatches end to end on the test device: a PM4 stream into the
// command processor, the rasterizer over the real caches and the real
// pipeline source, GCN programs assembled into guest memory, and the colour
// target or the written guest buffer read back.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gcn_asm/gcn_assembler.h"
#include "gpu/core/memory/memory_manager.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/amdgpu/liverpool.h"
#include "gpu/video_core/amdgpu/pm4_header.h"
#include "gpu/video_core/buffer_cache/buffer.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/host_profile.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/key_from_registers.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline_cache_source.h"
#include "gpu/video_core/renderer_vulkan/programs/runtime_info_builder.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/memory_front_reader.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer_registers.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/target_descriptions.h"
#include "gpu/video_core/renderer_vulkan/vk_platform.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/texture_cache/image_layout.h"
#include "gpu/video_core/texture_cache/texture_cache.h"
#include "command_processor_parts.h"
#include "guest_rasterizer_fixture.h"
#include "pm4/pm4_builder.h"
#include "rasterizer_modes.h"
#include "shader_records/descriptors.h"
#include "shader_records/program_words.h"
#include "stage_registers/stage_registers.h"

namespace {

using namespace dovo4::runtime::memory::testing;
using namespace Vulkan::RasterizerRegs;
using ks::test::Pm4Builder;
using Op = AmdGpu::PM4ItOpcode;
using Shader::HwStage;
using Shader::Gcn::Testing::Assemble;

constexpr u32 kE2ePages = 80;
// Offsets in the mapped window.
constexpr u64 kTarget = 0x0;
constexpr u64 kVertexProgram = 0x10000;
constexpr u64 kPixelProgram = 0x11000;
constexpr u64 kComputeProgram = 0x12000;
constexpr u64 kDepthPixelProgram = 0x13000;
constexpr u64 kLayerReadProgram = 0x14000;
constexpr u64 kVertices = 0x20000;
constexpr u64 kIndices = 0x21000;
constexpr u64 kArguments = 0x22000;
constexpr u64 kOutput = 0x30000;
constexpr u32 kThreads = 64;

u32 FloatBits(float value) {
    return std::bit_cast<u32>(value);
}

class Pm4EndToEndTest : public ks::test::GuestRasterizerTest {
protected:
    void SetUp() override {
        SetUpDevice(Pages());
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        Vulkan::RasterizerParts parts;
        gpu = ks::test::StartCommandProcessor(*vk, *scheduler, reader, parts);
        parts.settings = Settings();
        rasterizer = std::make_unique<Vulkan::Rasterizer>(*vk, *scheduler, *runtime, gpu.get(),
                                                          std::move(parts));
        PlacePrograms();
    }
    void TearDown() override {
        if (gpu) {
            gpu->WaitGpuIdle();
        }
        Core::MemoryManager::gpu_thread_token_ = Core::MemoryManager::CurrentThreadToken();
        if (scheduler) {
            EXPECT_TRUE(scheduler->Finish());
        }
        rasterizer.reset();
        gpu.reset();
        GuestRasterizerTest::TearDown();
    }

    /// Guest pages the tests map.
    virtual u64 Pages() const {
        return kE2ePages;
    }

    /// A value the GPU wrote to guest memory: the test thread holds the
    /// caches between runs, so it reads back what the GPU wrote before it
    /// loads (a load that raised the read-back itself could not wait for it).
    template <typename T>
    T LoadReadBack(u64 address) {
        EXPECT_TRUE(rasterizer->ReadMemory(address, sizeof(T), true));
        T value{};
        std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof(value));
        return value;
    }
    /// The rasterizer's settings: the quiet ones, without linear write-backs.
    virtual Vulkan::RasterizerSettings Settings() const {
        Vulkan::RasterizerSettings settings = QuietSettings();
        settings.readback_linear = false;
        return settings;
    }

    void Put(u64 offset, std::span<const u32> words) {
        std::memcpy(reinterpret_cast<void*>(base + offset), words.data(), words.size_bytes());
    }

    /// Vertices by index from the V# in user data 0-3, one colour into target 0;
    /// a compute program storing each thread's id as a float at its index.
    void PlacePrograms() {
        Put(kVertexProgram, ks::test::WithBinaryInfo(
                                Assemble("buffer_load_format_xyzw v[4:7], v0, s[0:3], 0 idxen\n"
                                         "s_waitcnt vmcnt(0)\n"
                                         "exp pos0 v4, v5, v6, v7 done\n"
                                         "exp param0 v4, v5, v6, v7\n"
                                         "s_endpgm\n"),
                                0xE2E1));
        Put(kPixelProgram, ks::test::WithBinaryInfo(Assemble("v_mov_b32 v2, 1.0\n"
                                                             "exp mrt0 v2, v2, v2, v2 done vm\n"
                                                             "s_endpgm\n"),
                                                    0xE2E2));
        // 0.5 + z / 2 of attribute 0 into every channel: the colour tells
        // which triangle's depth won.
        Put(kDepthPixelProgram,
            ks::test::WithBinaryInfo(Assemble("v_interp_p1_f32 v2, v0, attr0.z\n"
                                              "v_interp_p2_f32 v2, v1, attr0.z\n"
                                              "v_mad_f32 v2, v2, 0.5, 0.5\n"
                                              "exp mrt0 v2, v2, v2, v2 done vm\n"
                                              "s_endpgm\n"),
                                     0xE2E4));
        // One row of a layer of an array or cube texture: the layer in user
        // data 12, its texels to the V# in user data 0-3.
        Put(kLayerReadProgram,
            ks::test::WithBinaryInfo(Assemble("v_mov_b32 v1, 0\n"
                                              "v_mov_b32 v2, s12\n"
                                              "v_mov_b32 v3, 0\n"
                                              "image_load_mip v4, v[0:3], s[4:11] dmask:0x1 "
                                              "unorm da\n"
                                              "s_waitcnt vmcnt(0)\n"
                                              "buffer_store_dword v4, v0, s[0:3], 0 idxen\n"
                                              "s_endpgm\n"),
                                     0xE2E5));
        Put(kComputeProgram,
            ks::test::WithBinaryInfo(Assemble("v_cvt_f32_u32 v1, v0\n"
                                              "buffer_store_dword v1, v0, s[0:3], 0 idxen\n"
                                              "s_endpgm\n"),
                                     0xE2E3));
        // A full-viewport triangle at vertices 0-2, a degenerate one at 3-5.
        const float vertices[6][4] = {{-1, -1, 0, 1}, {3, -1, 0, 1}, {-1, 3, 0, 1},
                                      {0, 0, 0, 1},   {0, 0, 0, 1},  {0, 0, 0, 1}};
        std::memcpy(reinterpret_cast<void*>(base + kVertices), vertices, sizeof(vertices));
    }

    /// The game's state for one triangle into the 8 x 8 RGBA8 target, as
    /// packets; `more` adds registers of its own.
    Pm4Builder& GraphicsState(Pm4Builder& b, u64 target, u64 pixel_program = kPixelProgram,
                              const std::function<void(ks::test::StageRegisterFile&)>& more = {}) {
        ks::test::StageRegisterFile file;
        file.SetProgram(HwStage::Vertex, base + kVertexProgram, 0x0F, 4u << 1);
        file.SetProgram(HwStage::Fragment, base + pixel_program, 0x0F, 0);
        const AmdGpu::Buffer vsharp = Shader::Testing::PackBuffer(
            {.base = base + kVertices, .stride = 16, .num_records = 6,
             .nfmt = AmdGpu::NumberFormat::Float, .dfmt = AmdGpu::DataFormat::Format32_32_32_32});
        u32 words[4];
        std::memcpy(words, &vsharp, sizeof(words));
        file.SetUserData(HwStage::Vertex, 0, words);
        file.Set(Vulkan::StageReg::PsInputEna, 2);
        file.Set(Vulkan::StageReg::PsInputAddr, 2);
        file.Set(0xA1C5, 9); // SPI_SHADER_COL_FORMAT: target 0 takes 32-bit ABGR
        const u32 cb = AmdGpu::Reg::CbColor0Base;
        file.Set(cb + AmdGpu::ColorBuffer::Base, static_cast<u32>((base + target) >> 8));
        file.Set(cb + AmdGpu::ColorBuffer::Info, (10u << 2) | (1u << 7));
        ks::test::SetPlainDrawState(file);
        const float viewport[] = {4.0f, 4.0f, 4.0f, 4.0f, 1.0f, 0.0f};
        for (u32 i = 0; i < 6; ++i) {
            file.Set(PaClVportXscale + i, FloatBits(viewport[i]));
        }
        file.Set(PaScScreenScissorBr, 0x00080008);
        file.Set(PaScWindowScissorBr, 0x40004000);
        file.Set(PaScGenericScissorBr, 0x40004000);
        if (more) {
            more(file);
        }
        return b.SetRegisters(*file.Inputs().regs);
    }
    /// The depth pixel program's state (one attribute, from parameter 0);
    /// the caller writes the depth registers.
    Pm4Builder& DepthProgramState(Pm4Builder& b, u64 target) {
        return GraphicsState(b, target, kDepthPixelProgram, [](ks::test::StageRegisterFile& file) {
            file.Set(Vulkan::StageReg::PsInControl, 1);
        });
    }

    /// Points the vertex stage's V# (user data 0-3) at `count` vertices of
    /// four floats at `address`.
    static Pm4Builder& VertexBuffer(Pm4Builder& b, u64 address, u32 count) {
        const AmdGpu::Buffer vsharp = Shader::Testing::PackBuffer(
            {.base = address, .stride = 16, .num_records = count,
             .nfmt = AmdGpu::NumberFormat::Float, .dfmt = AmdGpu::DataFormat::Format32_32_32_32});
        u32 words[4];
        std::memcpy(words, &vsharp, sizeof(words));
        return b.SetShReg(Vulkan::ProgramRegisterBase(HwStage::Vertex) + 4 - AmdGpu::Reg::ShBase,
                          std::vector<u32>(std::begin(words), std::end(words)));
    }

    /// The compute program writing `kThreads` floats at kOutput, as packets.
    Pm4Builder& ComputeState(Pm4Builder& b) {
        ks::test::StageRegisterFile file;
        file.SetProgram(HwStage::Compute, base + kComputeProgram, 0x0F, 4u << 1);
        file.SetThreads(kThreads, 1, 1);
        const AmdGpu::Buffer vsharp = Shader::Testing::PackBuffer(
            {.base = base + kOutput, .stride = 4, .num_records = kThreads,
             .nfmt = AmdGpu::NumberFormat::Float, .dfmt = AmdGpu::DataFormat::Format32});
        u32 words[4];
        std::memcpy(words, &vsharp, sizeof(words));
        file.SetUserData(HwStage::Compute, 0, words);
        const AmdGpu::ComputeProgram& cs = *file.Inputs().compute;
        // Words 0-3 are the dispatch's own (initiator and group counts).
        return b.SetShReg(AmdGpu::kComputeShOffset + 4,
                          std::vector<u32>(cs.words.begin() + 4, cs.words.end()));
    }

    void Run(const Pm4Builder& b) {
        if (cp_token != pthread_t{}) {
            Core::MemoryManager::gpu_thread_token_ = cp_token;
        }
        gpu->SubmitGfx(b.Span(), AmdGpu::CommandSpan{});
        gpu->WaitGpuIdle();
        // The processor is idle: this thread takes the caches over until the next run.
        cp_token = Core::MemoryManager::gpu_thread_token_.load();
        Core::MemoryManager::gpu_thread_token_ = Core::MemoryManager::CurrentThreadToken();
        ASSERT_TRUE(scheduler->Finish());
    }

    std::vector<u8> Pixels() {
        return TargetPixels(gpu->regs);
    }

    Vulkan::MemoryFrontReader reader;
    pthread_t cp_token{};
    std::unique_ptr<AmdGpu::Liverpool> gpu;
};

/// One draw packet after the game's state; every pixel of the target is lit.
struct DrawCase {
    const char* name;
    std::function<void(Pm4Builder&)> draw;
};

class Pm4DrawTest : public Pm4EndToEndTest {
protected:
    u64 Indices() const {
        return base + kIndices;
    }
    u64 Arguments() const {
        return base + kArguments;
    }
    Pm4Builder& SetArgumentBase(Pm4Builder& b) const {
        const u64 args = Arguments();
        return b.Packet(Op::SetBase, {1, static_cast<u32>(args), static_cast<u32>(args >> 32), 0});
    }
    Pm4Builder& SetIndexBase(Pm4Builder& b, u64 address) const {
        return b.Packet(Op::IndexBase, {static_cast<u32>(address), static_cast<u32>(address >> 32)});
    }

    void RunCases(std::span<const DrawCase> cases) {
        // Indices 5 5 5 (a degenerate triangle) then 0 1 2, as 16-bit words at
        // Indices() and 32-bit words 0x100 further.
        const u16 indices16[] = {5, 5, 5, 0, 1, 2};
        const u32 indices32[] = {5, 5, 5, 0, 1, 2};
        std::memcpy(reinterpret_cast<void*>(Indices()), indices16, sizeof(indices16));
        std::memcpy(reinterpret_cast<void*>(Indices() + 0x100), indices32, sizeof(indices32));
        const u32 plain[] = {3, 1, 0, 0};      // vertices 0-2
        const u32 indexed[] = {3, 1, 3, 0, 0}; // indices 3-5
        const u32 count[] = {1};
        Put(kArguments, plain);
        Put(kArguments + 0x40, indexed);
        Put(kArguments + 0x100, count);
        u64 target = kTarget;
        for (const DrawCase& c : cases) {
            // Each case draws into a target of its own.
            target += 0x1000;
            Pm4Builder b;
            GraphicsState(b, target);
            c.draw(b);
            Run(b);
            const std::vector<u8> pixels = Pixels();
            ASSERT_EQ(pixels.size(), 256u) << c.name;
            EXPECT_EQ(std::count(pixels.begin(), pixels.end(), u8{0xFF}), 256) << c.name;
        }
    }
};

TEST_F(Pm4DrawTest, DirectAndPlainIndirectDrawsFillTheTarget) {
    const DrawCase cases[] = {
        {"auto, vertices from the V#", [](Pm4Builder& b) { b.DrawIndexAuto(3); }},
        {"index 2, 16-bit",
         [&](Pm4Builder& b) {
             b.Packet(Op::IndexType, {0});
             b.DrawIndex2(6, Indices() + 6, 3);
         }},
        {"index 2, 32-bit",
         [&](Pm4Builder& b) {
             b.Packet(Op::IndexType, {1});
             b.DrawIndex2(6, Indices() + 0x100 + 12, 3);
         }},
        {"index offset 2, 16-bit, offset 3",
         [&](Pm4Builder& b) {
             b.Packet(Op::IndexType, {0});
             SetIndexBase(b, Indices());
             b.DrawIndexOffset2(6, 3, 3);
         }},
        {"index offset 2, 32-bit, offset 3",
         [&](Pm4Builder& b) {
             b.Packet(Op::IndexType, {1});
             SetIndexBase(b, Indices() + 0x100);
             b.DrawIndexOffset2(6, 3, 3);
         }},
        {"draw indirect",
         [&](Pm4Builder& b) { SetArgumentBase(b).Packet(Op::DrawIndirect, {0, 0, 0}); }},
    };
    RunCases(cases);
}

TEST_F(Pm4DrawTest, IndexedIndirectDrawsFillTheTarget) {
    // Two records: the degenerate triangle (indices 0-2), then indices 3-5.
    const u32 two[] = {3, 1, 0, 0, 0, 3, 1, 3, 0, 0};
    Put(kArguments + 0x80, two);
    const DrawCase cases[] = {
        {"draw index indirect, 32-bit",
         [&](Pm4Builder& b) {
             b.Packet(Op::IndexType, {1});
             SetIndexBase(b, Indices() + 0x100);
             b.Packet(Op::IndexBufferSize, {6});
             SetArgumentBase(b).Packet(Op::DrawIndexIndirect, {0x40, 0, 0});
         }},
        {"draw index indirect multi, two records, 16-bit",
         [&](Pm4Builder& b) {
             b.Packet(Op::IndexType, {0});
             SetIndexBase(b, Indices());
             b.Packet(Op::IndexBufferSize, {6});
             SetArgumentBase(b).Packet(Op::DrawIndexIndirectMulti, {0x80, 0, 0, 2, 20, 0});
         }},
        {"draw index indirect, counted, 16-bit",
         [&](Pm4Builder& b) {
             b.Packet(Op::IndexType, {0});
             SetIndexBase(b, Indices());
             b.Packet(Op::IndexBufferSize, {6});
             const u64 count = Arguments() + 0x100;
             // Max count 4, of which the count word asks for 1; bit 30: the count is read.
             SetArgumentBase(b).Packet(Op::DrawIndexIndirectCountMulti,
                                       {0x40, 0, 0, 1u << 30, 4, static_cast<u32>(count),
                                        static_cast<u32>(count >> 32), 20, 0});
         }},
    };
    RunCases(cases);
}

TEST_F(Pm4DrawTest, ADrawReadingADispatchsOutputStaysInTheRenderPassItJoins) {
    // A dispatch writes its floats; a draw fills the target; a second draw
    // into the same target takes its vertices from the dispatch's output.
    // The buffer barrier the second draw needs went out before the pass
    // began, so the pass is not ended and begun again for it.
    Pm4Builder b;
    ComputeState(b);
    b.DispatchDirect(1, 1, 1);
    GraphicsState(b, kTarget + 0x1000);
    b.DrawIndexAuto(3);
    const AmdGpu::Buffer output = Shader::Testing::PackBuffer(
        {.base = base + kOutput, .stride = 16, .num_records = kThreads / 4,
         .nfmt = AmdGpu::NumberFormat::Float, .dfmt = AmdGpu::DataFormat::Format32_32_32_32});
    u32 words[4];
    std::memcpy(words, &output, sizeof(words));
    b.SetShReg(Vulkan::ProgramRegisterBase(HwStage::Vertex) + 4 - AmdGpu::Reg::ShBase,
               std::vector<u32>(std::begin(words), std::end(words)));
    b.DrawIndexAuto(3);
    Vulkan::Scheduler::RenderPassStats& passes = scheduler->GetRenderPassStats();
    const u64 restarts = passes.restarts;
    Run(b);
    EXPECT_EQ(passes.restarts - restarts, 1u);
    const std::vector<u8> pixels = Pixels();
    ASSERT_EQ(pixels.size(), 256u);
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), u8{0xFF}), 256);
}

TEST_F(Pm4EndToEndTest, DispatchesWriteAGuestBufferReadBackAfterTheFence) {
    // Readbacks mode 1: CPU reads are not watched, so the fence itself brings
    // the dispatch's bytes back.
    const u64 args = base + kArguments;
    const u64 fence = base + kArguments + 0x200;
    const u64 output = base + kOutput;
    // CPU stores, as the memory emulation reports them: GPU bytes of the
    // range are read back before the store lands.
    const auto cpu_store = [&](u64 address, const void* data, u32 bytes) {
        rasterizer->InvalidateMemory(address, bytes, true);
        std::memcpy(reinterpret_cast<void*>(address), data, bytes);
    };
    // The indirect dispatch first: its packet's initiator enables it.
    for (const bool indirect : {true, false}) {
        const std::vector<u8> stale(kThreads * 4, 0xEE);
        cpu_store(output, stale.data(), kThreads * 4);
        const u32 groups[] = {1, 1, 1};
        cpu_store(args, groups, sizeof(groups));
        const u32 no_fence = 0;
        cpu_store(fence, &no_fence, sizeof(no_fence));
        Pm4Builder b;
        ComputeState(b);
        if (indirect) {
            b.Packet(Op::SetBase, {1, static_cast<u32>(args), static_cast<u32>(args >> 32), 0});
            b.Packet(Op::DispatchIndirect, {0, 1});
        } else {
            b.DispatchDirect(1, 1, 1);
        }
        // End-of-pipe fence: 32-bit data 7.
        b.EventWriteEop(fence, 1, 0, 7);
        Run(b);
        EXPECT_EQ(*reinterpret_cast<const u32*>(fence), 7u) << indirect;
        std::vector<float> out(kThreads);
        std::memcpy(out.data(), reinterpret_cast<const void*>(output), kThreads * 4);
        for (u32 i = 0; i < kThreads; ++i) {
            EXPECT_EQ(out[i], static_cast<float>(i)) << "indirect " << indirect << " thread " << i;
        }
        EXPECT_FALSE(rasterizer->Caches().IsRegionGpuModified(output, kThreads * 4)) << indirect;
    }
}

/// How the depth test of Vulkan compares an incoming depth with the stored
/// one, function by function in the DB_DEPTH_CONTROL ZFUNC order.
bool DepthPasses(u32 function, float incoming, float stored) {
    switch (function) {
    case 0: return false;
    case 1: return incoming < stored;
    case 2: return incoming == stored;
    case 3: return incoming <= stored;
    case 4: return incoming > stored;
    case 5: return incoming != stored;
    case 6: return incoming >= stored;
    default: return true;
    }
}

u8 Unorm8(float value) {
    return static_cast<u8>(value * 255.0f + 0.5f);
}

// The depth tables run in every skip-cache and read-back mode.
class Pm4DepthTest : public Pm4EndToEndTest,
                     public ::testing::WithParamInterface<ks::test::RasterizerMode> {
protected:
    u64 Pages() const override {
        return kDepthTablePages;
    }
    Vulkan::RasterizerSettings Settings() const override {
        Vulkan::RasterizerSettings settings = Pm4EndToEndTest::Settings();
        settings.skip_caches = GetParam().skip_caches;
        settings.readbacks = GetParam().readbacks;
        return settings;
    }

    /// Row 0 (up to 64 texels) of a layer of the R32 float texture into `out`.
    void ReadLayer(Pm4Builder& b, const AmdGpu::Image& tsharp, u32 layer, u64 out) const {
        ks::test::StageRegisterFile file;
        file.SetProgram(HwStage::Compute, base + kLayerReadProgram, 0x0F, 13u << 1);
        file.SetThreads(kThreads, 1, 1);
        const AmdGpu::Buffer vsharp = Shader::Testing::PackBuffer(
            {.base = out, .stride = 4, .num_records = kThreads,
             .nfmt = AmdGpu::NumberFormat::Float, .dfmt = AmdGpu::DataFormat::Format32});
        std::vector<u32> user_data(vsharp.words.begin(), vsharp.words.end());
        user_data.insert(user_data.end(), tsharp.words.begin(), tsharp.words.end());
        user_data.push_back(layer);
        file.SetUserData(HwStage::Compute, 0, user_data);
        const AmdGpu::ComputeProgram& cs = *file.Inputs().compute;
        b.SetShReg(AmdGpu::kComputeShOffset + 4,
                   std::vector<u32>(cs.words.begin() + 4, cs.words.end()));
        b.DispatchDirect(1, 1, 1);
    }

    static constexpr u64 kDepthTablePages = 8192;
};

TEST_P(Pm4DepthTest, OverlappingTrianglesFollowEveryDepthCompareFunction) {
    // A depth target cleared to `clear`; triangle A covers columns 0-5 at
    // depth a and always passes, writing its depth; triangle B covers
    // columns 2-7 at depth b and is tested with the function of the row.
    // Each colour is 0.5 + z / 2 of its triangle, so the pixels say which
    // one won. With a in front of b and b on the clear depth, the overlap
    // compares "greater" and B's own columns "equal"; the other way round,
    // "less" and "equal". Depths 0 and 1 are exact in every depth format.
    struct Depths {
        float a, b, clear;
    };
    const Depths orders[] = {{0.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 0.0f}};
    const char* names[] = {"NEVER", "LESS", "EQUAL", "LEQUAL", "GREATER", "NOTEQUAL", "GEQUAL",
                           "ALWAYS"};
    struct DepthTarget {
        const char* name;
        u32 z_format;
        bool stencil;
    };
    const DepthTarget targets[] = {
        {"Z32_FLOAT", 3, false}, {"Z16", 1, false}, {"Z32_FLOAT, S8", 3, true}, {"Z16, S8", 1, true}};
    constexpr u64 kTargets = 0x40000;
    constexpr u64 kDepths = 0x80000;
    constexpr u64 kStencils = 0xC0000;
    constexpr u64 kTriangles = 0x100000;
    // Right edge of A at x = 0.5 (pixel 6), left edge of B at x = -0.5
    // (pixel 2); the slanted edges lie outside the viewport, so the pixel
    // centres are far from every edge.
    auto triangles = [](const Depths& d) {
        return std::vector<float>{0.5f,  -1, d.a, 1, 0.5f,  3, d.a, 1, -3.5f, -1, d.a, 1,
                                  -0.5f, -1, d.b, 1, 3.5f, -1, d.b, 1, -0.5f, 3,  d.b, 1,
                                  0,     0,  d.b, 1, 0,    0,  d.b, 1, 0,     0,  d.b, 1};
    };
    for (u32 order = 0; order < 2; ++order) {
        const std::vector<float> vertices = triangles(orders[order]);
        std::memcpy(reinterpret_cast<void*>(base + kTriangles + order * 0x1000), vertices.data(),
                    vertices.size() * sizeof(float));
    }
    auto colour = [](float z) { return Unorm8(0.5f + z * 0.5f); };
    const u64 errors = Vulkan::DebugValidationMessageCount();
    u32 slot = 0;
    for (const DepthTarget& t : targets) {
        for (u32 function = 0; function < 8; ++function) {
            for (u32 order = 0; order < 2; ++order, ++slot) {
                SCOPED_TRACE(::testing::Message()
                             << t.name << ", " << names[function]
                             << (order ? ", A behind B" : ", A in front of B"));
                const Depths& d = orders[order];
                const u64 target = kTargets + slot * 0x1000;
                const u64 depth = base + kDepths + slot * 0x1000;
                const u64 stencil = base + kStencils + slot * 0x1000;
                const u64 vertices = base + kTriangles + order * 0x1000;
                Pm4Builder b;
                GraphicsState(b, target, kDepthPixelProgram, [&](ks::test::StageRegisterFile& file) {
                    file.Set(Vulkan::StageReg::PsInControl, 1); // one attribute, from parameter 0
                    file.Set(DbZInfo, t.z_format);              // 8 x 8
                    file.Set(DbZReadBase, static_cast<u32>(depth >> 8));
                    file.Set(DbZWriteBase, static_cast<u32>(depth >> 8));
                    if (t.stencil) {
                        file.Set(DbStencilInfo, 1);
                        file.Set(DbStencilReadBase, static_cast<u32>(stencil >> 8));
                        file.Set(DbStencilWriteBase, static_cast<u32>(stencil >> 8));
                    }
                    file.Set(DbRenderControl, 1); // DEPTH_CLEAR_ENABLE
                    file.Set(DbDepthControl, 0x2 | 0x4 | (7u << 4));
                });
                // Zeros are written here: the register file keeps the last case's values.
                b.SetContextReg(DbDepthClear - AmdGpu::Reg::ContextBase,
                                {std::bit_cast<u32>(d.clear)});
                if (!t.stencil) {
                    for (const u32 reg : {DbStencilInfo, DbStencilReadBase, DbStencilWriteBase}) {
                        b.SetContextReg(reg - AmdGpu::Reg::ContextBase, {0});
                    }
                }
                // The clearing pass draws an empty triangle.
                VertexBuffer(b, vertices + 6 * 16, 3).DrawIndexAuto(3);
                b.SetContextReg(DbRenderControl - AmdGpu::Reg::ContextBase, {0});
                VertexBuffer(b, vertices, 3).DrawIndexAuto(3);
                b.SetContextReg(DbDepthControl - AmdGpu::Reg::ContextBase,
                                {0x2 | 0x4 | (function << 4)});
                VertexBuffer(b, vertices + 3 * 16, 3).DrawIndexAuto(3);
                Run(b);
                const std::vector<u8> pixels = Pixels();
                ASSERT_EQ(pixels.size(), 256u);
                for (u32 x = 0; x < 8; ++x) {
                    const bool in_a = x < 6;
                    const bool in_b = x >= 2;
                    const float stored = in_a ? d.a : d.clear;
                    u8 expected = in_a ? colour(d.a) : 0;
                    if (in_b && DepthPasses(function, d.b, stored)) {
                        expected = colour(d.b);
                    }
                    for (u32 y = 0; y < 8; ++y) {
                        for (u32 c = 0; c < 4; ++c) {
                            const int got = pixels[(y * 8 + x) * 4 + c];
                            EXPECT_NEAR(got, expected, 1) << "pixel " << x << "," << y;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(Vulkan::DebugValidationMessageCount(), errors) << "validation messages were logged";
}

// Depth targets past the compare functions, each a row of what the
// registers can say: the stencil test after a REPLACE with a depth plane in
// either format, and on a stencil-only target (Z format invalid, with or
// without a Z base, or a Z format without a Z base); a stencil format whose
// base is zero, which is no stencil plane (no stencil test, and the image,
// its view and the pipeline agree on the depth format alone); the depth
// bounds test; a depth target whose test is off. Triangle A covers columns
// 0-5 at depth 0, B columns 2-7 at depth 1, and each pixel's colour says
// which one drew it last (A 128, B 255, neither 0).
TEST_P(Pm4DepthTest, DepthTargetRowsKeepTheTestsTheyAskFor) {
    enum class Test { StencilEqualAfterReplace, NoStencilPlane, DepthBounds, DepthTestOff };
    struct Row {
        const char* name;
        u32 z_format;
        bool z_base;
        bool stencil_format;
        bool stencil_base;
        Test test;
    };
    const Row rows[] = {
        {"Z32_FLOAT, S8: stencil EQUAL after REPLACE", 3, true, true, true,
         Test::StencilEqualAfterReplace},
        {"Z16, S8: stencil EQUAL after REPLACE", 1, true, true, true,
         Test::StencilEqualAfterReplace},
        {"stencil only (Z_INVALID): stencil EQUAL after REPLACE", 0, true, true, true,
         Test::StencilEqualAfterReplace},
        {"stencil only (Z_INVALID, no Z base): stencil EQUAL after REPLACE", 0, false, true, true,
         Test::StencilEqualAfterReplace},
        {"stencil only (Z16 without a Z base): stencil EQUAL after REPLACE", 1, false, true, true,
         Test::StencilEqualAfterReplace},
        {"Z32_FLOAT, a stencil format with a zero base", 3, true, true, false,
         Test::NoStencilPlane},
        {"Z16, a stencil format with a zero base", 1, true, true, false, Test::NoStencilPlane},
        {"Z32_FLOAT: depth bounds", 3, true, false, false, Test::DepthBounds},
        {"Z32_FLOAT, S8: depth bounds", 3, true, true, true, Test::DepthBounds},
        {"Z32_FLOAT: depth test off", 3, true, false, false, Test::DepthTestOff},
    };
    constexpr u64 kTargets = 0x40000;
    constexpr u64 kDepths = 0x80000;
    constexpr u64 kStencils = 0xC0000;
    constexpr u64 kTriangles = 0x100000;
    // A at depth 0 (columns 0-5), B at depth 1 (columns 2-7), an empty one.
    const float vertices[] = {0.5f,  -1, 0, 1, 0.5f, 3,  0, 1, -3.5f, -1, 0, 1,
                              -0.5f, -1, 1, 1, 3.5f, -1, 1, 1, -0.5f, 3,  1, 1,
                              0,     0,  1, 1, 0,    0,  1, 1, 0,     0,  1, 1};
    std::memcpy(reinterpret_cast<void*>(base + kTriangles), vertices, sizeof(vertices));
    constexpr u8 kA = 128; // 0.5 + 0 / 2
    constexpr u8 kB = 255; // 0.5 + 1 / 2
    constexpr u32 kZEnable = 0x2, kZWrite = 0x4, kBoundsEnable = 0x8, kStencilEnable = 0x1;
    constexpr u32 kAlways = 7, kEqual = 2;
    // Test value 5, compare and write masks all ones, op value 5.
    constexpr u32 kRefMask = 5u | (0xFFu << 8) | (0xFFu << 16) | (5u << 24);
    const bool bounds_supported = vk->IsDepthBoundsSupported();
    Common::Log::ForgetSaidOnce();
    u32 bounds_warnings = 0;
    u32 slot = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const u64 target = kTargets + slot * 0x1000;
        const u64 depth = base + kDepths + slot * 0x1000;
        const u64 stencil = base + kStencils + slot * 0x1000;
        ++slot;
        const bool stencil_test =
            row.test == Test::StencilEqualAfterReplace || row.test == Test::NoStencilPlane;
        const u32 depth_a =
            row.test == Test::DepthTestOff ? 0 : kZEnable | kZWrite | (kAlways << 4);
        const u32 depth_b = row.test == Test::DepthTestOff ? 0
                            : row.test == Test::DepthBounds ? kZEnable | kBoundsEnable | (kAlways << 4)
                                                            : kZEnable | (kAlways << 4);
        const u32 stencil_a = stencil_test ? kStencilEnable | (kAlways << 8) : 0;
        const u32 stencil_b = stencil_test ? kStencilEnable | (kEqual << 8) : 0;
        Pm4Builder b;
        DepthProgramState(b, target);
        // Every depth register written (the register file keeps the last
        // row's values); DB_DEPTH_SIZE and DB_DEPTH_SLICE 0: 8 x 8.
        const auto set = [&](u32 reg, u32 value) {
            b.SetContextReg(reg - AmdGpu::Reg::ContextBase, {value});
        };
        const u32 z_base = row.z_base ? static_cast<u32>(depth >> 8) : 0;
        const u32 s_base = row.stencil_base ? static_cast<u32>(stencil >> 8) : 0;
        set(DbZInfo, row.z_format);
        set(DbZReadBase, z_base);
        set(DbZWriteBase, z_base);
        set(DbStencilInfo, row.stencil_format ? 1 : 0);
        set(DbStencilReadBase, s_base);
        set(DbStencilWriteBase, s_base);
        set(DbDepthClear, std::bit_cast<u32>(1.0f));
        set(DbStencilClear, 0);
        set(DbDepthBoundsMin, std::bit_cast<u32>(0.5f));
        set(DbDepthBoundsMax, std::bit_cast<u32>(1.0f));
        set(DbStencilRefMask, kRefMask);
        set(DbStencilRefMaskBf, kRefMask);
        // The clearing pass (depth 1, stencil 0) draws an empty triangle.
        set(DbRenderControl, 0x1 | 0x2);
        set(DbDepthControl, kZEnable | kZWrite | (kAlways << 4) | stencil_a);
        set(DbStencilControl, 0);
        VertexBuffer(b, base + kTriangles + 6 * 16, 3).DrawIndexAuto(3);
        set(DbRenderControl, 0);
        // A writes its depth and, where a stencil test runs, stencil 5
        // (REPLACE with the op value where the depth test passes).
        set(DbDepthControl, depth_a | stencil_a);
        set(DbStencilControl, 4u << 4);
        VertexBuffer(b, base + kTriangles, 3).DrawIndexAuto(3);
        // B passes where the stencil equals 5, and where the stored depth is
        // within [0.5, 1] when bounds are tested.
        set(DbDepthControl, depth_b | stencil_b);
        set(DbStencilControl, 0);
        VertexBuffer(b, base + kTriangles + 3 * 16, 3).DrawIndexAuto(3);
        ::testing::internal::CaptureStderr();
        Run(b);
        const std::string log = ::testing::internal::GetCapturedStderr();
        for (size_t at = log.find("depthBounds"); at != std::string::npos;
             at = log.find("depthBounds", at + 1)) {
            ++bounds_warnings;
        }
        const std::vector<u8> pixels = Pixels();
        ASSERT_EQ(pixels.size(), 256u);
        for (u32 x = 0; x < 8; ++x) {
            u8 expected = x < 6 ? kA : 0;
            switch (row.test) {
            case Test::StencilEqualAfterReplace:
                // Only where A left stencil 5.
                expected = x >= 2 && x < 6 ? kB : expected;
                break;
            case Test::NoStencilPlane:
            case Test::DepthTestOff:
                expected = x >= 2 ? kB : expected;
                break;
            case Test::DepthBounds:
                // A left depth 0 (outside the bounds) where it drew, the
                // clear 1 (inside) elsewhere; a device without the test
                // draws B everywhere it covers.
                expected = x >= 2 && (x >= 6 || !bounds_supported) ? kB : expected;
                break;
            }
            u32 wrong = 0;
            for (u32 y = 0; y < 8; ++y) {
                for (u32 c = 0; c < 4; ++c) {
                    wrong += std::abs(pixels[(y * 8 + x) * 4 + c] - expected) > 1;
                }
            }
            EXPECT_EQ(wrong, 0u) << "column " << x << " should read " << u32{expected}
                                 << ", pixel (" << x << ", 0) reads " << u32{pixels[x * 4]};
        }
    }
    // A device without depth bounds says so once, when a draw first asks.
    if (Common::Log::ShouldLog(Common::Log::Class::Render_Vulkan, Common::Log::Level::Warning)) {
        EXPECT_EQ(bounds_warnings, bounds_supported ? 0u : 1u);
    }
}

// A depth target over a layer of an array or a face of a cube texture
// (shadow cascades, a point light's cube): the layer sampled as an R32 float
// texture afterwards reads the depth the draw wrote where it covered (an
// 8 x 8 corner) and the layer's own texels beyond, and the layers beside it
// keep theirs. Rows: the texture's depth tile mode (1D, and 2D at the side of
// one macro tile), every layer or face, the target naming the layer by its
// base or by DB_DEPTH_VIEW's slices from the array's base (the layer alone,
// or the layer to the last), the layer read through the whole texture or a
// texture of that layer alone, sampled so before the draw or not.
TEST_P(Pm4DepthTest, ADepthTargetAtALayerIsWhatThatLayerSamples) {
    enum class Addressing { BaseAtLayer, SliceSelected, SlicesToTheLast };
    struct Shape {
        const char* name;
        u32 tile_mode;
        u32 layers;
        bool cube;
    };
    const Shape shapes[] = {
        {"depth 1D array of 4", 5, 4, false},  {"depth 1D cube", 5, 6, true},
        {"depth 2D array of 4", 2, 4, false},  {"depth 2D cube", 2, 6, true},
    };
    constexpr u64 kTexturesAt = 0x100000;
    constexpr u64 kOutputs = 0x40000;
    constexpr float kDrawn = 0.25f;
    constexpr u32 kCovered = 8;
    // The draw: every pixel at depth kDrawn, the test always passing.
    const float vertices[] = {-1, -1, kDrawn, 1, 3, -1, kDrawn, 1, -1, 3, kDrawn, 1};
    const u64 triangle = base + kOutputs - 0x1000;
    std::memcpy(reinterpret_cast<void*>(triangle), vertices, sizeof(vertices));
    // The reads' fence brings the dispatches' stores back to guest memory.
    const u64 fence = triangle + 0x100;
    u32 fence_value = 0;
    const auto old_depth = [](u32 cell, u32 layer) {
        return 0.5f + static_cast<float>(cell % 64) / 256.0f + static_cast<float>(layer) / 512.0f;
    };
    const auto load = [&](u64 address) { return LoadReadBack<float>(address); };
    u64 next = base + kTexturesAt;
    u32 cell = 0;
    for (const Shape& shape : shapes) {
        const VideoCore::MacroTileExtent macro = VideoCore::GetMacroTileExtents(
            static_cast<AmdGpu::TileMode>(shape.tile_mode), 32, 1, false);
        const u32 side = std::max({32u, macro.width, macro.height});
        VideoCore::ImageLayoutParams params{};
        params.pitch = side;
        params.height = side;
        params.layer_count = shape.layers;
        params.tile_mode = static_cast<AmdGpu::TileMode>(shape.tile_mode);
        const VideoCore::ImageLayout layout = VideoCore::ComputeImageSize(params);
        ASSERT_TRUE(layout.valid);
        ASSERT_EQ(layout.mips[0].pitch, side);
        const u32 layer_bytes = layout.mips[0].size / shape.layers;
        for (u32 layer = 0; layer < shape.layers; ++layer) {
            for (const Addressing addressing :
                 {Addressing::BaseAtLayer, Addressing::SliceSelected, Addressing::SlicesToTheLast}) {
              for (const bool layer_alone : {false, true}) {
                for (const bool sampled_first : {true, false}) {
                    SCOPED_TRACE(::testing::Message()
                                 << shape.name << ", layer " << layer << ", the target "
                                 << (addressing == Addressing::BaseAtLayer ? "based at the layer"
                                     : addressing == Addressing::SliceSelected
                                         ? "selecting the slice"
                                         : "selecting the slices from it to the last")
                                 << (layer_alone ? ", a texture of the layer alone"
                                                 : ", the whole texture")
                                 << (sampled_first ? ", sampled so before the draw" : ""));
                    const u64 texture = next;
                    next += (layout.size_bytes + 0xFFFF) & ~u64{0xFFFF};
                    ASSERT_LE(next, base + kDepthTablePages * dovo4::runtime::memory::testing::P);
                    for (u32 j = 0; j < shape.layers; ++j) {
                        const std::vector<float> texels(layer_bytes / 4, old_depth(cell, j));
                        std::memcpy(reinterpret_cast<void*>(texture + j * layer_bytes),
                                    texels.data(), layer_bytes);
                    }
                    AmdGpu::Image tsharp = Shader::Testing::PackImage(
                        {.base = texture, .dfmt = AmdGpu::DataFormat::Format32,
                         .nfmt = AmdGpu::NumberFormat::Float, .width = side, .height = side,
                         .type = shape.cube ? 11u : 13u,
                         .depth = shape.cube ? shape.layers / 6 : shape.layers,
                         .pitch = side});
                    tsharp.words[3] |= shape.tile_mode << 20;
                    tsharp.words[5] = (shape.layers - 1) << 13;
                    // The layer alone: a one-layer array at its address.
                    AmdGpu::Image alone = Shader::Testing::PackImage(
                        {.base = texture + layer * layer_bytes,
                         .dfmt = AmdGpu::DataFormat::Format32,
                         .nfmt = AmdGpu::NumberFormat::Float, .width = side, .height = side,
                         .type = 13u, .depth = 1, .pitch = side});
                    alone.words[3] |= shape.tile_mode << 20;
                    const AmdGpu::Image& reader = layer_alone ? alone : tsharp;
                    const u32 read_layer = layer_alone ? 0 : layer;
                    const u64 out = base + kOutputs + (cell % 64) * 0x400;
                    if (sampled_first) {
                        Pm4Builder prime;
                        ReadLayer(prime, reader, read_layer, out);
                        prime.EventWriteEop(fence, 1, 0, ++fence_value);
                        Run(prime);
                        ASSERT_EQ(load(out), old_depth(cell, layer))
                            << "the layer did not read its texels";
                    }
                    const u64 z_base =
                        addressing == Addressing::BaseAtLayer ? texture + layer * layer_bytes
                                                              : texture;
                    const u32 slice_start = addressing == Addressing::BaseAtLayer ? 0 : layer;
                    const u32 slice_max = addressing == Addressing::BaseAtLayer ? 0
                                          : addressing == Addressing::SliceSelected
                                              ? layer
                                              : shape.layers - 1;
                    Pm4Builder b;
                    DepthProgramState(b, 0x1000 + (cell % 8) * 0x1000);
                    const auto set = [&](u32 reg, u32 value) {
                        b.SetContextReg(reg - AmdGpu::Reg::ContextBase, {value});
                    };
                    set(DbRenderControl, 0);
                    set(DbDepthControl, 0x2 | 0x4 | (7u << 4));
                    set(DbDepthView, slice_start | (slice_max << 13));
                    set(DbHtileDataBase, 0);
                    // DB_Z_INFO to DB_DEPTH_SLICE, then the texels' extent.
                    const u32 zbase = static_cast<u32>(z_base >> 8);
                    b.SetContextReg(DbZInfo - AmdGpu::Reg::ContextBase,
                                    {3u | (shape.tile_mode << 20), 0, zbase, 0, zbase, 0,
                                     (side / 8 - 1) | ((side / 8 - 1) << 11),
                                     side * side / 64 - 1})
                        .SizeHint((side << 16) | side);
                    VertexBuffer(b, triangle, 3).DrawIndexAuto(3);
                    Run(b);
                    Pm4Builder read;
                    ReadLayer(read, reader, read_layer, out);
                    u32 neighbours = 0;
                    for (const s32 beside : {static_cast<s32>(layer) - 1, static_cast<s32>(layer) + 1}) {
                        if (beside >= 0 && beside < static_cast<s32>(shape.layers)) {
                            ReadLayer(read, tsharp, static_cast<u32>(beside),
                                      out + (++neighbours) * 0x100);
                        }
                    }
                    read.EventWriteEop(fence, 1, 0, ++fence_value);
                    Run(read);
                    const auto texel = [&](u64 at, u32 x) { return load(at + 4 * x); };
                    u32 wrong = 0;
                    for (u32 x = 0; x < std::min(side, kThreads); ++x) {
                        wrong += texel(out, x) != (x < kCovered ? kDrawn : old_depth(cell, layer));
                    }
                    EXPECT_EQ(wrong, 0u) << "texel 0 reads " << texel(out, 0) << ", texel "
                                         << kCovered << " " << texel(out, kCovered);
                    u32 at = 0;
                    for (const s32 beside : {static_cast<s32>(layer) - 1, static_cast<s32>(layer) + 1}) {
                        if (beside >= 0 && beside < static_cast<s32>(shape.layers)) {
                            EXPECT_EQ(texel(out + (++at) * 0x100, 0),
                                      old_depth(cell, static_cast<u32>(beside)))
                                << "layer " << beside << " lost its texels";
                        }
                    }
                    ++cell;
                }
              }
            }
        }
    }
    RecordProperty("cells", static_cast<int>(cell));
}

// A depth target's planes read as textures of their own descriptors: the
// depth plane as an R32 float texture and the stencil plane of Z32_FLOAT
// with S8 as an R8 texture, each at its plane's address in the plane's tile
// mode, the descriptor's pitch the DB pitch. Each reads the value the draw
// wrote where it covered (an 8 x 8 corner); the depth plane keeps its old
// texels beyond it. Rows: Z32_FLOAT with and without S8 x the DB tile mode
// (depth 2D and 1D) x the DB pitch under the macro-tile width and at it x
// the plane x whether the texture was sampled before the draw. Each cell
// draws twice (another depth and stencil value the second time), the
// texture read after each draw.
TEST_P(Pm4DepthTest, ADepthTargetsPlanesReadAsTexturesReadWhatTheDrawWrote) {
    enum class Plane { Depth, Stencil };
    constexpr u64 kTexturesAt = 0x100000;
    constexpr u64 kOutputs = 0x40000;
    constexpr u32 kCovered = 8;
    constexpr float kOldDepth = 0.75f;
    constexpr u8 kOldStencil = 3;
    const u64 fence = base + kOutputs - 0x800;
    u32 fence_value = 0;
    const auto load = [&](u64 address) { return LoadReadBack<u32>(address); };
    u64 next = base + kTexturesAt;
    u32 cell = 0;
    for (const bool with_stencil : {false, true}) {
        for (const u32 tile_mode : {2u, 5u}) {
            const VideoCore::MacroTileExtent macro = VideoCore::GetMacroTileExtents(
                static_cast<AmdGpu::TileMode>(tile_mode), 32, 1, false);
            const u32 at_macro = std::max({32u, macro.width, macro.height});
            for (const u32 side : {64u, at_macro}) {
                for (const Plane plane : {Plane::Depth, Plane::Stencil}) {
                    if (plane == Plane::Stencil && !with_stencil) {
                        continue;
                    }
                    for (const bool sampled_first : {true, false}) {
                        SCOPED_TRACE(::testing::Message()
                                     << (with_stencil ? "Z32_FLOAT, S8" : "Z32_FLOAT")
                                     << ", DB tile mode " << tile_mode << ", DB pitch " << side
                                     << (side < macro.width ? " (under the macro-tile width)"
                                                            : "")
                                     << (plane == Plane::Depth ? ", the depth plane as R32 float"
                                                               : ", the stencil plane as R8")
                                     << (sampled_first ? ", sampled before the draw" : ""));
                        // Each plane on bytes of its own, as large as the
                        // texture's layout pads it.
                        VideoCore::ImageLayoutParams params{};
                        params.pitch = side;
                        params.height = side;
                        params.tile_mode = static_cast<AmdGpu::TileMode>(tile_mode);
                        const VideoCore::ImageLayout layout = VideoCore::ComputeImageSize(params);
                        ASSERT_TRUE(layout.valid);
                        const u64 plane_bytes = (layout.size_bytes + 0xFFFF) & ~u64{0xFFFF};
                        const u64 depth = next;
                        const u64 stencil = next + plane_bytes;
                        next += 2 * plane_bytes;
                        ASSERT_LE(next,
                                  base + kDepthTablePages * dovo4::runtime::memory::testing::P);
                        const std::vector<float> old_depths(plane_bytes / 4, kOldDepth);
                        std::memcpy(reinterpret_cast<void*>(depth), old_depths.data(),
                                    plane_bytes);
                        std::memset(reinterpret_cast<void*>(stencil), kOldStencil, plane_bytes);
                        AmdGpu::Image tsharp = Shader::Testing::PackImage(
                            {.base = plane == Plane::Depth ? depth : stencil,
                             .dfmt = plane == Plane::Depth ? AmdGpu::DataFormat::Format32
                                                           : AmdGpu::DataFormat::Format8,
                             .nfmt = plane == Plane::Depth ? AmdGpu::NumberFormat::Float
                                                           : AmdGpu::NumberFormat::Uint,
                             .width = side, .height = side, .type = 13u, .depth = 1,
                             .pitch = side});
                        tsharp.words[3] |= tile_mode << 20;
                        const u64 out = base + kOutputs + (cell % 32) * 0x400;
                        const auto old_texel = [&] {
                            return plane == Plane::Depth ? std::bit_cast<u32>(kOldDepth)
                                                         : u32{kOldStencil};
                        };
                        if (sampled_first) {
                            Pm4Builder prime;
                            ReadLayer(prime, tsharp, 0, out);
                            prime.EventWriteEop(fence, 1, 0, ++fence_value);
                            Run(prime);
                            ASSERT_EQ(load(out), old_texel()) << "the plane did not read its texels";
                        }
                        for (u32 round = 0; round < 2; ++round) {
                            const float drawn_depth = round == 0 ? 0.25f : 0.5f;
                            const u32 drawn_stencil = round == 0 ? 5 : 9;
                            const float vertices[] = {-1, -1, drawn_depth, 1, 3, -1, drawn_depth, 1,
                                                      -1, 3,  drawn_depth, 1};
                            const u64 triangle = base + kOutputs - 0x1000 + round * 0x100;
                            std::memcpy(reinterpret_cast<void*>(triangle), vertices,
                                        sizeof(vertices));
                            Pm4Builder b;
                            DepthProgramState(b, 0x1000 + (cell % 8) * 0x1000);
                            const auto set = [&](u32 reg, u32 value) {
                                b.SetContextReg(reg - AmdGpu::Reg::ContextBase, {value});
                            };
                            const u32 ref_mask = drawn_stencil | (0xFFu << 8) | (0xFFu << 16) |
                                                 (drawn_stencil << 24);
                            set(DbRenderControl, 0);
                            // Depth always passes and is written; the stencil
                            // test always passes and REPLACEs with the op value.
                            set(DbDepthControl, 0x2 | 0x4 | (7u << 4) |
                                                    (with_stencil ? 0x1 | (7u << 8) : 0));
                            set(DbStencilControl, with_stencil ? 4u << 4 : 0);
                            set(DbStencilRefMask, ref_mask);
                            set(DbStencilRefMaskBf, ref_mask);
                            set(DbDepthView, 0);
                            set(DbHtileDataBase, 0);
                            const u32 zbase = static_cast<u32>(depth >> 8);
                            const u32 sbase = with_stencil ? static_cast<u32>(stencil >> 8) : 0;
                            const u32 stencil_info = with_stencil ? 1u | (tile_mode << 20) : 0;
                            // DB_Z_INFO to DB_DEPTH_SLICE, then the texels' extent.
                            b.SetContextReg(DbZInfo - AmdGpu::Reg::ContextBase,
                                            {3u | (tile_mode << 20), stencil_info, zbase, sbase,
                                             zbase, sbase,
                                             (side / 8 - 1) | ((side / 8 - 1) << 11),
                                             side * side / 64 - 1})
                                .SizeHint((side << 16) | side);
                            VertexBuffer(b, triangle, 3).DrawIndexAuto(3);
                            Run(b);
                            Pm4Builder read;
                            ReadLayer(read, tsharp, 0, out);
                            read.EventWriteEop(fence, 1, 0, ++fence_value);
                            Run(read);
                            const u32 drawn = plane == Plane::Depth
                                                  ? std::bit_cast<u32>(drawn_depth)
                                                  : drawn_stencil;
                            // The stencil a draw did not cover lives on the GPU
                            // from the target's first use: only drawn texels
                            // are asked of the stencil plane.
                            const u32 checked = plane == Plane::Depth ? std::min(side, kThreads)
                                                                      : kCovered;
                            u32 wrong = 0;
                            for (u32 x = 0; x < checked; ++x) {
                                wrong += load(out + 4 * x) != (x < kCovered ? drawn : old_texel());
                            }
                            EXPECT_EQ(wrong, 0u)
                                << "after draw " << round + 1 << ": texel 0 reads " << std::hex
                                << load(out) << ", drawn " << drawn << "; texel " << kCovered
                                << " reads " << load(out + 4 * kCovered);
                        }
                        ++cell;
                    }
                }
            }
        }
    }
    RecordProperty("cells", static_cast<int>(cell));
}

INSTANTIATE_TEST_SUITE_P(Modes, Pm4DepthTest, ::testing::ValuesIn(ks::test::kRasterizerModes),
                         ks::test::RasterizerModeName);

} // namespace
