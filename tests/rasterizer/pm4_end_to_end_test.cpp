// Draws and dispatches end to end on the test device: a PM4 stream into the
// command processor, the rasterizer over the real caches and the real
// pipeline source, GCN programs assembled into guest memory, and the colour
// target or the written guest buffer read back.
#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <span>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gcn_asm/gcn_assembler.h"
#include "gpu/core/memory/memory_manager.h"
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
#include "gpu/video_core/texture_cache/texture_cache.h"
#include "command_processor_parts.h"
#include "guest_rasterizer_fixture.h"
#include "pm4/pm4_builder.h"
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
        SetUpDevice(kE2ePages);
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        Vulkan::RasterizerParts parts;
        gpu = ks::test::StartCommandProcessor(*vk, *scheduler, reader, parts);
        parts.settings = QuietSettings();
        parts.settings->readback_linear = false;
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

TEST_F(Pm4EndToEndTest, OverlappingTrianglesFollowEveryDepthCompareFunction) {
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

} // namespace
