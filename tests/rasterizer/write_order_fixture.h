// The harness of the order-of-writes tables: PM4 streams through the command
// processor into the rasterizer over its real caches on the test device, game
// stores trapping on watched pages, and a model of a cell's guest bytes that
// every texel read and every guest byte is checked against (by the GCN
// address reference). Each table's fixture names the mode it runs in.
#pragma once

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_processor_parts.h"
#include "gcn_asm/gcn_assembler.h"
#include "gcn_tiling/gcn_tiling.h"
#include "gpu/core/memory/memory_manager.h"
#include "gpu/video_core/amdgpu/liverpool.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/memory_front_reader.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer_registers.h"
#include "gpu/video_core/texture_cache/image_layout.h"
#include "gpu_fault_chain/gpu_fault_chain.h"
#include "guest_rasterizer_fixture.h"
#include "pm4/pm4_builder.h"
#include "rasterizer_modes.h"
#include "shader_records/descriptors.h"
#include "shader_records/program_words.h"
#include "stage_registers/stage_registers.h"
#include "stage_registers/target_draws.h"

namespace ks::test::write_order {

using ks::test::Pm4Builder;
using Shader::HwStage;
using Shader::Gcn::Testing::Assemble;
namespace gcn = ks::test::gcn;

constexpr u32 kThreads = 64;
// Offsets in the mapped window.
constexpr u64 kVertexProgram = 0x0;
constexpr u64 kPixelProgram = 0x1000;
constexpr u64 kFillProgram = 0x2000;
constexpr u64 kReadProgram = 0x3000;
constexpr u64 kVertices = 0x4000;
constexpr u64 kFence = 0x5000;
constexpr u64 kStoreProgram = 0x6000;
constexpr u64 kScratchTarget = 0x10000; // the colour target of stencil draws
constexpr u64 kOutput = 0x100000;       // texels read, one dword each
constexpr u64 kOutputBytes = 0x100000;
constexpr u64 kCells = kOutput + kOutputBytes; // a region of its own per cell
constexpr u64 kCellBytes = 0x40000;
constexpr u32 kMaxCells = 128;
constexpr u64 kWindowBytes = kCells + kMaxCells * kCellBytes;

using Mode = ks::test::RasterizerMode;

/// What writes the target's bytes besides its own draws.
enum class Writer { GameStore, DmaCopy, DmaCopyOfGpuBytes, DmaFill, BufferStore, WriteData };
inline constexpr const char* WriterName(Writer w) {
    constexpr const char* names[] = {"a game store", "a DMA copy", "a DMA copy of GPU-written bytes",
                                     "a DMA fill", "a dispatch's buffer store",
                                     "WRITE_DATA"};
    return names[static_cast<u32>(w)];
}

/// A surface of the cell: its description as the registers and the
/// descriptor give it, and its layout.
struct Surface {
    u32 tile_mode = 8;
    u32 width = 0;
    u32 height = 0;
    u32 pitch = 0;
    u32 bytes_per_element = 4;
    VideoCore::ImageLayout layout{};
    /// Where in the cell its first byte lies.
    u64 at = 0;
    /// A texture of it reads signed integers (else unsigned).
    bool signed_ints = false;

    gcn::Surface Reference() const {
        return {.tile_mode = static_cast<AmdGpu::TileMode>(tile_mode),
                .bpp = bytes_per_element * 8,
                .pitch = layout.mips[0].pitch,
                .height = layout.mips[0].height,
                .micro_fallback = (layout.micro_tiled_mips & 1) != 0};
    }
    u64 Bytes() const {
        return layout.size_bytes;
    }
    /// The byte of texel (x, y) in the cell.
    u64 ByteOf(u32 x, u32 y, u32 byte) const {
        return at + gcn::SurfaceAddress(Reference(), x, y, 0, byte);
    }
    /// The surface with its first byte at `offset` in the cell.
    Surface At(u64 offset) const {
        Surface moved = *this;
        moved.at = offset;
        return moved;
    }
};

inline Surface MakeSurface(u32 tile_mode, u32 width, u32 height, u32 pitch, u32 bytes_per_element) {
    VideoCore::ImageLayoutParams params{};
    params.pitch = pitch;
    params.height = height;
    params.element_bits = bytes_per_element * 8;
    params.tile_mode = static_cast<AmdGpu::TileMode>(tile_mode);
    return {tile_mode, width, height, pitch, bytes_per_element, VideoCore::ComputeImageSize(params)};
}

/// Guest bytes of a cell as its writers leave them. `newest`: every
/// writer's bytes, what a texture of them reads. `kept`: for each byte, the
/// values guest memory may hold, in write order: the newest write outside
/// the images, then each later draw's that can be written back (a
/// multisampled target's cannot); the last of them is what memory holds once those were
/// written back. Memory never goes back to an earlier one.
class Bytes {
public:
    explicit Bytes(std::vector<u8> initial)
        : newest{initial}, kept(initial.size()), seen(initial.size(), 0) {
        for (size_t i = 0; i < initial.size(); ++i) {
            kept[i] = {initial[i]};
        }
    }
    void MemoryWrite(u64 offset, std::span<const u8> bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            newest[offset + i] = bytes[i];
            kept[offset + i] = {bytes[i]};
            seen[offset + i] = 0;
        }
    }
    /// A draw of `value` into the texels left of `covered` of a surface.
    void Draw(const Surface& s, u32 value, u32 covered, bool written_back) {
        for (u32 y = 0; y < s.height; ++y) {
            for (u32 x = 0; x < covered; ++x) {
                DrawTexel(s, x, y, value, written_back);
            }
        }
    }
    /// A draw of `value` into texel (x, y) of a surface.
    void DrawTexel(const Surface& s, u32 x, u32 y, u32 value, bool written_back) {
        for (u32 b = 0; b < s.bytes_per_element; ++b) {
            const u64 at = s.ByteOf(x, y, b);
            const u8 byte = static_cast<u8>(value >> (8 * b));
            newest[at] = byte;
            if (written_back) {
                kept[at].push_back(byte);
            }
        }
    }
    /// A draw of `value` into the texels left of `covered` whose channel 0
    /// (the newest bytes) equals `test`: a stencil test of EQUAL.
    void DrawWhereEqual(const Surface& s, u32 value, u32 covered, u32 test, bool written_back) {
        for (u32 y = 0; y < s.height; ++y) {
            for (u32 x = 0; x < covered; ++x) {
                if (Texel(s, x, y, false) == test) {
                    DrawTexel(s, x, y, value, written_back);
                }
            }
        }
    }
    /// Channel 0 of texel (x, y) of a surface laid over the bytes, from
    /// every writer's bytes or from those memory holds.
    u32 Texel(const Surface& s, u32 x, u32 y, bool memory) const {
        u32 value = 0;
        for (u32 b = 0; b < std::min(s.bytes_per_element, 4u); ++b) {
            const u64 at = s.ByteOf(x, y, b);
            value |= u32{memory ? kept[at].back() : newest[at]} << (8 * b);
        }
        return value;
    }
    /// Bytes of guest memory older than the newest write outside the images
    /// or than what they held at the last check, and, with `exact`, bytes
    /// that are not the newest memory may hold.
    u64 WrongBytes(const u8* memory, bool exact, u64* first) {
        return WrongBytes(memory, exact ? 0 : newest.size(), exact ? newest.size() : 0, first);
    }
    /// The same, exact within [exact_begin, exact_end).
    u64 WrongBytes(const u8* memory, u64 exact_begin, u64 exact_end, u64* first) {
        u64 wrong = 0;
        for (size_t i = 0; i < newest.size(); ++i) {
            const bool exact = i >= exact_begin && i < exact_end;
            const std::vector<u8>& allowed = kept[i];
            const auto at = std::find(allowed.rbegin(), allowed.rend(), memory[i]);
            const size_t index = at == allowed.rend() ? 0 : allowed.rend() - at - 1;
            const bool ok = at != allowed.rend() && index >= seen[i] &&
                            (!exact || index + 1 == allowed.size());
            if (ok) {
                seen[i] = static_cast<u32>(index);
            } else if (wrong++ == 0) {
                *first = i;
            }
        }
        return wrong;
    }
    size_t Size() const {
        return newest.size();
    }
    u8 Kept(u64 at) const {
        return kept[at].back();
    }
    /// The newest writer's byte.
    u8 Newest(u64 at) const {
        return newest[at];
    }

private:
    std::vector<u8> newest;
    std::vector<std::vector<u8>> kept;
    /// Index into `kept` of the value memory held at the last check.
    std::vector<u32> seen;
};

class WriteOrderFixture : public ks::test::GuestRasterizerTest {
protected:
    /// The skip-cache and read-back mode the case runs in.
    virtual Mode RunMode() const = 0;

    void SetUp() override {
        ks::test::InstallGpuFaultChain();
        SetUpDevice(kWindowBytes / dovo4::runtime::memory::testing::P);
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        Vulkan::RasterizerSettings settings{};
        settings.skip_caches = RunMode().skip_caches;
        settings.readbacks = RunMode().readbacks;
        cp = std::make_unique<ks::test::CommandProcessorRasterizer>(*vk, *scheduler, *runtime,
                                                                    reader, settings);
        PlacePrograms();
    }
    void TearDown() override {
        if (cp) {
            cp->gpu->WaitGpuIdle();
        }
        Core::MemoryManager::gpu_thread_token_ = Core::MemoryManager::CurrentThreadToken();
        if (scheduler) {
            EXPECT_TRUE(scheduler->Finish());
        }
        cp.reset();
        GuestRasterizerTest::TearDown();
    }

    /// A game thread's store (it traps when the page is watched).
    static void Store(u64 address, std::span<const u8> bytes) {
        std::memcpy(reinterpret_cast<void*>(address), bytes.data(), bytes.size());
    }
    static std::vector<u32> Words(const AmdGpu::Buffer& sharp) {
        return {sharp.words.begin(), sharp.words.end()};
    }
    static AmdGpu::Buffer Dwords(u64 address, u32 count) {
        return Shader::Testing::PackBuffer({.base = address, .stride = 4, .num_records = count,
                                            .nfmt = AmdGpu::NumberFormat::Uint,
                                            .dfmt = AmdGpu::DataFormat::Format32});
    }

    void PlacePrograms() {
        const auto place = [&](u64 offset, const char* text, u32 hash) {
            const std::vector<u32> words = ks::test::WithBinaryInfo(Assemble(text), hash);
            Store(base + offset, {reinterpret_cast<const u8*>(words.data()), words.size() * 4});
        };
        // A triangle covering the target, vertices from the V# in user data 0-3.
        place(kVertexProgram,
              "buffer_load_format_xyzw v[4:7], v0, s[0:3], 0 idxen\n"
              "s_waitcnt vmcnt(0)\n"
              "exp pos0 v4, v5, v6, v7 done\n"
              "exp param0 v4, v5, v6, v7\n"
              "s_endpgm\n",
              0x0D01);
        // Every pixel takes the word in user data 0.
        place(kPixelProgram,
              "v_mov_b32 v2, s0\n"
              "exp mrt0 v2, v2, v2, v2 done vm\n"
              "s_endpgm\n",
              0x0D02);
        // Dword (group x 64 + thread) of the V# in user data 0-3 takes the
        // word in user data 4; the group follows in s5.
        place(kFillProgram,
              "s_lshl_b32 s6, s5, 6\n"
              "v_add_i32 v0, vcc, s6, v0\n"
              "v_mov_b32 v1, s4\n"
              "buffer_store_dword v1, v0, s[0:3], 0 idxen\n"
              "s_endpgm\n",
              0x0D03);
        // Texel (group x x 64 + thread, group y) of the T# in user data 4-11
        // into dword y x stride + x of the V# in 0-3, the stride in 12.
        place(kReadProgram,
              "s_lshl_b32 s15, s13, 6\n"
              "v_add_i32 v1, vcc, s15, v0\n"
              "v_mov_b32 v2, s14\n"
              "image_load v3, v[1:2], s[4:11] dmask:0x1 unorm\n"
              "s_mul_i32 s16, s14, s12\n"
              "v_add_i32 v4, vcc, s16, v1\n"
              "s_waitcnt vmcnt(0)\n"
              "buffer_store_dword v3, v4, s[0:3], 0 idxen\n"
              "s_endpgm\n",
              0x0D04);
        // Texel (group x x 64 + thread, group y) of the T# in user data 0-7
        // takes the word in user data 8.
        place(kStoreProgram,
              "s_lshl_b32 s11, s9, 6\n"
              "v_add_i32 v1, vcc, s11, v0\n"
              "v_mov_b32 v2, s10\n"
              "v_mov_b32 v3, s8\n"
              "image_store v3, v[1:2], s[0:7] dmask:0x1 unorm\n"
              "s_endpgm\n",
              0x0D05);
        const float vertices[3][4] = {{-1, -1, 0, 1}, {3, -1, 0, 1}, {-1, 3, 0, 1}};
        Store(base + kVertices, {reinterpret_cast<const u8*>(vertices), sizeof(vertices)});
    }

    /// `groups_x` x `groups_y` groups of 64 threads of `program`, its user
    /// data, the group's numbers after it.
    static void Dispatch(Pm4Builder& b, u64 program, const std::vector<u32>& user_data,
                         u32 groups_x, u32 groups_y = 1) {
        ks::test::StageRegisterFile file;
        file.SetProgram(HwStage::Compute, program, 0x0F,
                        (static_cast<u32>(user_data.size()) << 1) | (1u << 7) | (1u << 8));
        file.SetThreads(kThreads, 1, 1);
        file.SetUserData(HwStage::Compute, 0, user_data);
        const AmdGpu::ComputeProgram& cs = *file.Inputs().compute;
        // Words 0-3 are the dispatch's own (initiator and group counts).
        b.SetShReg(AmdGpu::kComputeShOffset + 4,
                   std::vector<u32>(cs.words.begin() + 4, cs.words.end()));
        b.DispatchDirect(groups_x, groups_y, 1);
    }
    /// The same dispatch, its group counts read by the processor from the
    /// three dwords at `arguments` (DISPATCH_INDIRECT).
    static void DispatchIndirect(Pm4Builder& b, u64 program, const std::vector<u32>& user_data,
                                 u64 arguments) {
        ks::test::StageRegisterFile file;
        file.SetProgram(HwStage::Compute, program, 0x0F,
                        (static_cast<u32>(user_data.size()) << 1) | (1u << 7) | (1u << 8));
        file.SetThreads(kThreads, 1, 1);
        file.SetUserData(HwStage::Compute, 0, user_data);
        const AmdGpu::ComputeProgram& cs = *file.Inputs().compute;
        b.SetShReg(AmdGpu::kComputeShOffset + 4,
                   std::vector<u32>(cs.words.begin() + 4, cs.words.end()));
        b.Packet(AmdGpu::PM4ItOpcode::SetBase,
                 {1, static_cast<u32>(arguments), static_cast<u32>(arguments >> 32), 0});
        b.Packet(AmdGpu::PM4ItOpcode::DispatchIndirect, {0, 1});
    }
    /// A dispatch storing `value` into every dword of [address, address + bytes).
    void FillDispatch(Pm4Builder& b, u64 address, u64 bytes, u32 value) const {
        ASSERT_EQ(bytes % (4 * kThreads), 0u);
        std::vector<u32> user_data = Words(Dwords(address, static_cast<u32>(bytes / 4)));
        user_data.push_back(value);
        Dispatch(b, base + kFillProgram, user_data, static_cast<u32>(bytes / 4 / kThreads));
    }
    /// Every texel of the texture into the output, row y at y x Stride(width).
    static u32 Stride(u32 width) {
        return (width + kThreads - 1) / kThreads * kThreads;
    }
    /// The T# of the surface. `address` is the cell's; the image starts
    /// where the surface lies in it.
    static AmdGpu::Image Tsharp(u64 address, const Surface& s) {
        AmdGpu::Image tsharp = Shader::Testing::PackImage(
            {.base = address + s.at,
             .dfmt = s.bytes_per_element == 1   ? AmdGpu::DataFormat::Format8
                     : s.bytes_per_element == 2 ? AmdGpu::DataFormat::Format16
                                                : AmdGpu::DataFormat::Format32,
             .nfmt = s.signed_ints ? AmdGpu::NumberFormat::Sint : AmdGpu::NumberFormat::Uint,
             .width = s.width,
             .height = s.height,
             .pitch = s.pitch});
        tsharp.words[3] |= s.tile_mode << 20;
        return tsharp;
    }
    void Read(Pm4Builder& b, u64 address, const Surface& s) const {
        ReadImage(b, Tsharp(address, s), s.width, s.height);
    }
    /// The same of any T# (channel 0 of each texel, as the image load
    /// returns it: a float of a unorm or sRGB format).
    void ReadImage(Pm4Builder& b, const AmdGpu::Image& tsharp, u32 width, u32 height) const {
        std::vector<u32> user_data =
            Words(Dwords(base + kOutput, static_cast<u32>(kOutputBytes / 4)));
        user_data.insert(user_data.end(), tsharp.words.begin(), tsharp.words.end());
        user_data.push_back(Stride(width));
        Dispatch(b, base + kReadProgram, user_data, Stride(width) / kThreads, height);
    }
    /// A dispatch storing `value` into the texels of the storage image left
    /// of `covered` (a multiple of 64).
    void StoreImage(Pm4Builder& b, u64 address, const Surface& s, u32 value, u32 covered) const {
        ASSERT_EQ(covered % kThreads, 0u);
        const AmdGpu::Image tsharp = Tsharp(address, s);
        std::vector<u32> user_data{tsharp.words.begin(), tsharp.words.end()};
        user_data.push_back(value);
        Dispatch(b, base + kStoreProgram, user_data, covered / kThreads, s.height);
    }
    /// A draw of `value` into the R32 colour target over its columns left of
    /// `covered`. The registers give the padded pitch and rows and the
    /// texels' extent. `address` is the cell's; the target starts where the
    /// surface lies in it.
    void Draw(Pm4Builder& b, u64 address, const Surface& s, u32 value, u32 covered) const {
        ks::test::AppendR32TargetDraw(b, {.vertex_program = base + kVertexProgram,
                                          .pixel_program = base + kPixelProgram,
                                          .vertices = base + kVertices,
                                          .address = address + s.at,
                                          .tile_mode = s.tile_mode,
                                          .width = s.width,
                                          .height = s.height,
                                          .pitch = s.layout.mips[0].pitch,
                                          .rows = s.layout.mips[0].height,
                                          .value = value,
                                          .covered = covered});
    }
    /// A draw of stencil `value` (REPLACE, the test always passing) into the
    /// stencil-only target whose plane `plane` lays out at `address`, over
    /// its columns left of `covered`; the colour goes to a scratch target.
    /// With `equal_to`, the stencil test passes only where the plane holds
    /// that value and inverts those texels (`value` unused: the host has one
    /// reference for the test and the replacement). With `depth_address`, the target is Z32_FLOAT
    /// (Z16 with `depth_bytes` 2) with its depth plane there (in the plane's
    /// tile mode), the depth test always passing and the depth written
    /// (`depth_vertices`: the triangle's).
    void StencilDraw(Pm4Builder& b, u64 address, const Surface& plane, u32 value, u32 covered,
                     std::optional<u32> equal_to = std::nullopt, u64 depth_address = 0,
                     u64 depth_vertices = 0, u32 depth_bytes = 4) {
        using namespace Vulkan::RasterizerRegs;
        const auto set = [&](u32 reg, u32 word) {
            b.SetContextReg(reg - AmdGpu::Reg::ContextBase, {word});
        };
        const u32 test = equal_to.value_or(value);
        const u32 ref_mask = test | (0xFFu << 8) | (0xFFu << 16) | (value << 24);
        const u32 function = equal_to ? 2u : 7u; // EQUAL, or ALWAYS
        const u32 depth = depth_address != 0 ? 0x2u | 0x4u | (7u << 4) : 0u;
        set(DbRenderControl, 0);
        set(DbDepthControl, 0x1 | depth | (function << 8)); // stencil on
        // REPLACE with the op value, or INVERT.
        set(DbStencilControl, (equal_to ? 7u : 4u) << 4);
        set(DbStencilRefMask, ref_mask);
        set(DbStencilRefMaskBf, ref_mask);
        set(DbDepthView, 0);
        set(DbHtileDataBase, 0);
        const u32 s_base = static_cast<u32>(address >> 8);
        const u32 z_base = static_cast<u32>(depth_address >> 8);
        const u32 z_format = depth_address == 0 ? 0u : depth_bytes == 2 ? 1u : 3u;
        // DB_Z_INFO (Z_INVALID, or Z32_FLOAT) to DB_DEPTH_SIZE, then
        // DB_DEPTH_SLICE (no size hint: the pitch and slice give the
        // extent); then the draw.
        b.SetContextReg(DbZInfo - AmdGpu::Reg::ContextBase,
                        {z_format | (plane.tile_mode << 20), 1u | (plane.tile_mode << 20), z_base,
                         s_base, z_base, s_base,
                         (plane.width / 8 - 1) | ((plane.height / 8 - 1) << 11)});
        b.SetContextReg(DbZInfo + 7 - AmdGpu::Reg::ContextBase,
                        {plane.width * plane.height / 64 - 1});
        const Surface colour = MakeSurface(8, plane.width, plane.height, plane.width, 4);
        ks::test::AppendR32TargetDraw(
            b, {.vertex_program = base + kVertexProgram,
                .pixel_program = base + kPixelProgram,
                .vertices = depth_vertices != 0 ? depth_vertices : base + kVertices,
                .address = base + kScratchTarget,
                .tile_mode = 8,
                .width = colour.width,
                .height = colour.height,
                .pitch = colour.layout.mips[0].pitch,
                .rows = colour.layout.mips[0].height,
                .value = 0x5C5C5C5C,
                .covered = covered});
    }
    /// The vertices of a triangle over the whole target at depth `z`, where
    /// a draw of depth finds them (written before each such draw).
    u64 DepthVertices(float z) {
        const float vertices[3][4] = {{-1, -1, z, 1}, {3, -1, z, 1}, {-1, 3, z, 1}};
        const u64 at = base + kVertices + 0x100;
        std::memcpy(reinterpret_cast<void*>(at), vertices, sizeof(vertices));
        return at;
    }
    /// A draw of depth `z` (Z32_FLOAT, or Z16 when the surface's elements
    /// are 2 bytes or `z_format` is 1; no stencil plane, the test always
    /// passing) into the depth target `depth` at `address`, over its columns
    /// left of `covered`; the colour goes to the scratch target.
    void DepthDraw(Pm4Builder& b, u64 address, const Surface& depth, float z, u32 covered,
                   u32 z_format = 0) {
        using namespace Vulkan::RasterizerRegs;
        const auto set = [&](u32 reg, u32 word) {
            b.SetContextReg(reg - AmdGpu::Reg::ContextBase, {word});
        };
        const u64 at = DepthVertices(z);
        if (z_format == 0) z_format = depth.bytes_per_element == 2 ? 1u : 3u;
        set(DbRenderControl, 0);
        set(DbDepthControl, 0x2u | 0x4u | (7u << 4));
        set(DbStencilControl, 0);
        set(DbDepthView, 0);
        set(DbHtileDataBase, 0);
        const u32 z_base = static_cast<u32>(address >> 8);
        b.SetContextReg(DbZInfo - AmdGpu::Reg::ContextBase,
                        {z_format | (depth.tile_mode << 20), depth.tile_mode << 20, z_base, 0,
                         z_base, 0,
                         (depth.width / 8 - 1) | ((depth.height / 8 - 1) << 11)});
        b.SetContextReg(DbZInfo + 7 - AmdGpu::Reg::ContextBase,
                        {depth.width * depth.height / 64 - 1});
        const Surface colour = MakeSurface(8, depth.width, depth.height, depth.width, 4);
        ks::test::AppendR32TargetDraw(b, {.vertex_program = base + kVertexProgram,
                                          .pixel_program = base + kPixelProgram,
                                          .vertices = at,
                                          .address = base + kScratchTarget,
                                          .tile_mode = 8,
                                          .width = colour.width,
                                          .height = colour.height,
                                          .pitch = colour.layout.mips[0].pitch,
                                          .rows = colour.layout.mips[0].height,
                                          .value = 0x5C5C5C5C,
                                          .covered = covered});
    }
    /// No depth or stencil target for the draws that follow (Z_INVALID and
    /// STENCIL_INVALID, the tests off), or with `read_only` the depth target
    /// StencilDraw or DepthDraw bound stays bound, its test always passing
    /// and nothing written: those leave their target bound, writing.
    static void NoDepthWrites(Pm4Builder& b, bool read_only = false) {
        using namespace Vulkan::RasterizerRegs;
        b.SetContextReg(DbDepthControl - AmdGpu::Reg::ContextBase,
                        {read_only ? 0x2u | (7u << 4) : 0u});
        if (!read_only) {
            b.SetContextReg(DbZInfo - AmdGpu::Reg::ContextBase, {0, 0});
        }
    }
    void Fence(Pm4Builder& b) {
        b.EventWriteEop(base + kFence, 1, 0, ++fence_value);
    }
    void Run(Pm4Builder& b) {
        Fence(b);
        cp->Run(b);
    }

    /// Reads the texture of the cell's bytes and checks every texel (left of
    /// `checked_width`) against the model, from every writer's bytes or with
    /// `reads_memory` those memory holds; then guest memory byte by byte:
    /// with `exact` the newest bytes memory may hold (a texture filled from
    /// memory had every image holding newer bytes write them back first),
    /// else no byte older than the model allows or than at the last check.
    void ReadAndCheck(const std::string& what, u64 address, Bytes& bytes, const Surface& s,
                      bool exact, bool reads_memory = false, u32 checked_width = ~0u) {
        Pm4Builder b;
        ReadAndCheckAfter(b, what, address, bytes, s, exact, reads_memory, checked_width);
    }
    /// The same, the read appended to the writes already in `b` (one
    /// submission).
    void ReadAndCheckAfter(Pm4Builder& b, const std::string& what, u64 address, Bytes& bytes,
                           const Surface& s, bool exact, bool reads_memory = false,
                           u32 checked_width = ~0u) {
        SCOPED_TRACE(what);
        Read(b, address, s);
        Run(b);
        std::vector<u32> texels(Stride(s.width) * s.height);
        std::memcpy(texels.data(), reinterpret_cast<const void*>(base + kOutput),
                    texels.size() * 4);
        u32 wrong = 0;
        std::string first;
        for (u32 y = 0; y < s.height; ++y) {
            for (u32 x = 0; x < std::min(s.width, checked_width); ++x) {
                const u32 expected = bytes.Texel(s, x, y, reads_memory);
                const u32 read = texels[y * Stride(s.width) + x];
                if (read != expected && wrong++ == 0) {
                    first = fmt::format("texel ({}, {}) reads {:#x}, expected {:#x}", x, y, read,
                                        expected);
                }
            }
        }
        EXPECT_EQ(wrong, 0u) << "texels of " << std::min(s.width, checked_width) * s.height
                             << " wrong; " << first;
        std::vector<u8> memory(bytes.Size());
        std::memcpy(memory.data(), reinterpret_cast<const void*>(address), memory.size());
        u64 at = 0;
        const u64 stale = bytes.WrongBytes(memory.data(), exact, &at);
        EXPECT_EQ(stale, 0u) << "bytes of guest memory of " << bytes.Size() << " wrong; byte "
                             << at << " holds " << u32{memory[at]} << ", the newest "
                             << u32{bytes.Kept(at)};
    }

    /// Initial guest bytes of a cell: a pattern no writer writes.
    std::vector<u8> Initial(u64 address, u64 size, u32 cell) {
        std::vector<u8> bytes(size);
        for (u64 i = 0; i < size; ++i) {
            bytes[i] = static_cast<u8>((i * 37 + cell * 11 + (i >> 8)) | 0x80);
        }
        Store(address, bytes);
        return bytes;
    }
    /// The value of a cell's write `event`: every byte names the event.
    static u32 Value(u32 cell, u32 event) {
        const u32 e = event * 7 + 1;
        return (e & 0x3F) | ((e & 0x3F) << 8) | (((cell & 0x3F) | 0x40) << 16) | ((e & 0x3F) << 24);
    }
    /// The writer writes `value` over [offset, offset + size) of the cell.
    void Write(Writer writer, u64 address, u64 offset, u64 size, u32 value, Bytes& bytes,
               u64 source) {
        Pm4Builder b;
        if (AppendWrite(b, writer, address, offset, size, value, bytes, source)) {
            Run(b);
        }
    }
    /// The same into `b`; a game store stores now. True when `b` took the
    /// write.
    bool AppendWrite(Pm4Builder& b, Writer writer, u64 address, u64 offset, u64 size, u32 value,
                     Bytes& bytes, u64 source) {
        const std::vector<u32> words(size / 4, value);
        const std::span<const u8> as_bytes{reinterpret_cast<const u8*>(words.data()), size};
        switch (writer) {
        case Writer::GameStore:
            Store(address + offset, as_bytes);
            break;
        case Writer::DmaCopy:
            Store(source, as_bytes);
            b.DmaData(0, 0, source, address + offset, static_cast<u32>(size));
            break;
        case Writer::DmaCopyOfGpuBytes:
            // The source is GPU-written: the copy runs on the GPU.
            FillDispatch(b, source, size, value);
            b.DmaData(0, 0, source, address + offset, static_cast<u32>(size));
            break;
        case Writer::DmaFill:
            b.DmaData(2, 0, value, address + offset, static_cast<u32>(size));
            break;
        case Writer::BufferStore:
            FillDispatch(b, address + offset, size, value);
            break;
        case Writer::WriteData:
            // A packet's dwords stay well under its count field's limit.
            for (u64 done = 0; done < size; done += 1024) {
                const u64 part = std::min<u64>(1024, size - done);
                b.WriteData(address + offset + done, std::vector<u32>(part / 4, value));
            }
            break;
        }
        bytes.MemoryWrite(offset, as_bytes);
        return writer != Writer::GameStore;
    }

    Vulkan::MemoryFrontReader reader;
    std::unique_ptr<ks::test::CommandProcessorRasterizer> cp;
    u32 fence_value = 0;
};

/// The R32 target of a tile mode: 64 x 64, or one macro tile where that is larger.
inline Surface TargetOf(u32 tile_mode) {
    const VideoCore::MacroTileExtent macro =
        VideoCore::GetMacroTileExtents(static_cast<AmdGpu::TileMode>(tile_mode), 32, 1, false);
    const u32 side = std::max({64u, macro.width, macro.height});
    return MakeSurface(tile_mode, side, side, side, 4);
}

} // namespace ks::test::write_order
