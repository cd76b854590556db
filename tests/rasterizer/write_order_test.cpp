// The order of writes over guest memory, end to end: PM4 streams through the
// command processor into the rasterizer over its real caches on the test
// device, game stores trapping on watched pages. Each row writes a colour
// target's bytes with a draw and then with another writer (a game store, a
// DMA copy from bytes the CPU or a dispatch wrote, a DMA fill, a dispatch's
// buffer store, a draw into another target describing the bytes otherwise),
// in an order of events, and reads them through a texture of another or the
// same description. Every texel read holds the bytes of the newest writer
// of where the texture's layout puts it (by the GCN address reference), and
// guest memory after each read holds, byte by byte, no byte older than the
// newest write outside the images and, once a texture of another
// description was filled over them, the newest bytes themselves. A stencil
// plane a stencil-only target drew lives on the GPU alone: a texture that
// lays it out otherwise reads the guest's bytes, which stay as they were.
// Every row runs in each skip-cache and read-back mode; each (mode, order of
// events) is a case of its own, so that ctest can run them apart.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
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

namespace {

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
constexpr u64 kScratchTarget = 0x10000; // the colour target of stencil draws
constexpr u64 kOutput = 0x100000;       // texels read, one dword each
constexpr u64 kOutputBytes = 0x100000;
constexpr u64 kCells = kOutput + kOutputBytes; // a region of its own per cell
constexpr u64 kCellBytes = 0x40000;
constexpr u32 kMaxCells = 128;
constexpr u64 kWindowBytes = kCells + kMaxCells * kCellBytes;

using Mode = ks::test::RasterizerMode;

/// What writes the target's bytes besides its own draws.
enum class Writer { GameStore, DmaCopy, DmaCopyOfGpuBytes, DmaFill, BufferStore };
constexpr const char* WriterName(Writer w) {
    constexpr const char* names[] = {"a game store", "a DMA copy", "a DMA copy of GPU-written bytes",
                                     "a DMA fill", "a dispatch's buffer store"};
    return names[static_cast<u32>(w)];
}

/// How the texture read afterwards describes the target's bytes.
enum class Relation { Same, SubRectangle, R8, OtherPitch };
constexpr const char* RelationName(Relation r) {
    constexpr const char* names[] = {"the target's own description", "a 48x40 sub-rectangle",
                                     "R8 over the bytes", "another pitch (twice as wide)"};
    return names[static_cast<u32>(r)];
}

/// The orders of events.
enum class Order {
    /// Draw; the writer writes a part that does not start at the target's
    /// first byte (from byte 256 to the end, or a middle range); read.
    PartWrittenAfterADraw,
    /// Three frames of: draw; (the first frame only) the writer rewrites the
    /// whole target; read; draw again; read.
    DrawRewriteReadDrawAgain,
    /// Two targets of other descriptions over the same bytes drawn A, B, A
    /// or B, A, B; a third description read.
    TwoTargetsInTurn,
    /// A stencil-only target drawn, its plane read by one-byte textures.
    StencilOnlyPlane,
};

struct Row {
    Order order;
    Writer writer;
    Relation relation;
    /// The target's tile mode (linear, thin 1D, thin 2D; depth 2D or 1D for
    /// the stencil plane).
    u32 tile_mode;
    /// PartWrittenAfterADraw: from byte 256 to the end, else a middle range.
    /// TwoTargetsInTurn: A, B, A, else B, A, B. StencilOnlyPlane: unused.
    bool first_variant = true;
    /// TwoTargetsInTurn: B in another tile mode rather than another pitch.
    /// StencilOnlyPlane: the width of the texture.
    u32 variant = 0;
};

/// The table: writer x relation x tile mode x order of events.
std::vector<Row> Table() {
    std::vector<Row> rows;
    constexpr u32 kModes[] = {8, 13, 14};
    for (const u32 mode : kModes) {
        for (const Writer writer : {Writer::GameStore, Writer::DmaCopy, Writer::DmaCopyOfGpuBytes,
                                    Writer::DmaFill, Writer::BufferStore}) {
            for (const Relation relation : {Relation::Same, Relation::SubRectangle, Relation::R8,
                                            Relation::OtherPitch}) {
                for (const bool from_256 : {true, false}) {
                    rows.push_back({Order::PartWrittenAfterADraw, writer, relation, mode, from_256});
                }
            }
            if (writer != Writer::DmaCopyOfGpuBytes) {
                for (const Relation relation : {Relation::SubRectangle, Relation::R8}) {
                    rows.push_back({Order::DrawRewriteReadDrawAgain, writer, relation, mode});
                }
            }
        }
        for (const bool aba : {true, false}) {
            for (const u32 other_tiling : {0u, 1u}) {
                rows.push_back({Order::TwoTargetsInTurn, Writer::GameStore, Relation::R8, mode, aba,
                                other_tiling});
            }
        }
    }
    for (const u32 depth_mode : {2u, 5u}) {
        for (const u32 width : {32u, 64u, 128u}) {
            rows.push_back(
                {Order::StencilOnlyPlane, Writer::GameStore, Relation::R8, depth_mode, true, width});
        }
    }
    return rows;
}

struct Param {
    Mode mode;
    Order order;
};

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
    constexpr const char* orders[] = {"PartWrittenAfterADraw", "DrawRewriteReadDrawAgain",
                                      "TwoTargetsInTurn", "StencilOnlyPlane"};
    return std::string{orders[static_cast<u32>(info.param.order)]} + "_" + info.param.mode.name;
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
};

Surface MakeSurface(u32 tile_mode, u32 width, u32 height, u32 pitch, u32 bytes_per_element) {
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
/// the images, then each later draw's that can be written back (a stencil
/// plane cannot); the last of them is what memory holds once those were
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
                for (u32 b = 0; b < s.bytes_per_element; ++b) {
                    const u64 at = gcn::SurfaceAddress(s.Reference(), x, y, 0, b);
                    const u8 byte = static_cast<u8>(value >> (8 * b));
                    newest[at] = byte;
                    if (written_back) {
                        kept[at].push_back(byte);
                    }
                }
            }
        }
    }
    /// Channel 0 of texel (x, y) of a surface laid over the bytes, from
    /// every writer's bytes or from those memory holds.
    u32 Texel(const Surface& s, u32 x, u32 y, bool memory) const {
        u32 value = 0;
        for (u32 b = 0; b < std::min(s.bytes_per_element, 4u); ++b) {
            const u64 at = gcn::SurfaceAddress(s.Reference(), x, y, 0, b);
            value |= u32{memory ? kept[at].back() : newest[at]} << (8 * b);
        }
        return value;
    }
    /// Bytes of guest memory older than the newest write outside the images
    /// or than what they held at the last check, and, with `exact`, bytes
    /// that are not the newest memory may hold.
    u64 WrongBytes(const u8* memory, bool exact, u64* first) {
        u64 wrong = 0;
        for (size_t i = 0; i < newest.size(); ++i) {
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

private:
    std::vector<u8> newest;
    std::vector<std::vector<u8>> kept;
    /// Index into `kept` of the value memory held at the last check.
    std::vector<u32> seen;
};

class WriteOrderTest : public ks::test::GuestRasterizerTest,
                       public ::testing::WithParamInterface<Param> {
protected:
    void SetUp() override {
        ks::test::InstallGpuFaultChain();
        SetUpDevice(kWindowBytes / dovo4::runtime::memory::testing::P);
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        Vulkan::RasterizerSettings settings{};
        settings.skip_caches = GetParam().mode.skip_caches;
        settings.readbacks = GetParam().mode.readbacks;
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
    void Read(Pm4Builder& b, u64 address, const Surface& s) const {
        AmdGpu::Image tsharp = Shader::Testing::PackImage(
            {.base = address,
             .dfmt = s.bytes_per_element == 1 ? AmdGpu::DataFormat::Format8
                                              : AmdGpu::DataFormat::Format32,
             .nfmt = AmdGpu::NumberFormat::Uint,
             .width = s.width,
             .height = s.height,
             .pitch = s.pitch});
        tsharp.words[3] |= s.tile_mode << 20;
        std::vector<u32> user_data =
            Words(Dwords(base + kOutput, static_cast<u32>(kOutputBytes / 4)));
        user_data.insert(user_data.end(), tsharp.words.begin(), tsharp.words.end());
        user_data.push_back(Stride(s.width));
        Dispatch(b, base + kReadProgram, user_data, Stride(s.width) / kThreads, s.height);
    }
    /// A draw of `value` into the R32 colour target over its columns left of
    /// `covered`. The registers give the padded pitch and rows and the
    /// texels' extent.
    void Draw(Pm4Builder& b, u64 address, const Surface& s, u32 value, u32 covered) const {
        ks::test::AppendR32TargetDraw(b, {.vertex_program = base + kVertexProgram,
                                          .pixel_program = base + kPixelProgram,
                                          .vertices = base + kVertices,
                                          .address = address,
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
    void StencilDraw(Pm4Builder& b, u64 address, const Surface& plane, u32 value, u32 covered) {
        using namespace Vulkan::RasterizerRegs;
        const auto set = [&](u32 reg, u32 word) {
            b.SetContextReg(reg - AmdGpu::Reg::ContextBase, {word});
        };
        const u32 ref_mask = value | (0xFFu << 8) | (0xFFu << 16) | (value << 24);
        set(DbRenderControl, 0);
        set(DbDepthControl, 0x1 | (7u << 8)); // stencil on, always passing
        set(DbStencilControl, 4u << 4);      // REPLACE with the op value
        set(DbStencilRefMask, ref_mask);
        set(DbStencilRefMaskBf, ref_mask);
        set(DbDepthView, 0);
        set(DbHtileDataBase, 0);
        const u32 s_base = static_cast<u32>(address >> 8);
        // DB_Z_INFO (Z_INVALID) to DB_DEPTH_SIZE, then DB_DEPTH_SLICE (no
        // size hint: the pitch and slice give the extent); then the draw.
        b.SetContextReg(DbZInfo - AmdGpu::Reg::ContextBase,
                        {plane.tile_mode << 20, 1u | (plane.tile_mode << 20), 0, s_base, 0, s_base,
                         (plane.width / 8 - 1) | ((plane.height / 8 - 1) << 11)});
        b.SetContextReg(DbZInfo + 7 - AmdGpu::Reg::ContextBase,
                        {plane.width * plane.height / 64 - 1});
        const Surface colour = MakeSurface(8, plane.width, plane.height, plane.width, 4);
        Draw(b, base + kScratchTarget, colour, 0x5C5C5C5C, covered);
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
        SCOPED_TRACE(what);
        Pm4Builder b;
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
        const std::vector<u32> words(size / 4, value);
        const std::span<const u8> as_bytes{reinterpret_cast<const u8*>(words.data()), size};
        Pm4Builder b;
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
        }
        if (writer != Writer::GameStore) {
            Run(b);
        }
        bytes.MemoryWrite(offset, as_bytes);
    }

    Vulkan::MemoryFrontReader reader;
    std::unique_ptr<ks::test::CommandProcessorRasterizer> cp;
    u32 fence_value = 0;
};

/// The view a relation reads of the target's bytes.
Surface ViewOf(Relation relation, const Surface& target) {
    switch (relation) {
    case Relation::Same:
        return target;
    case Relation::SubRectangle:
        return MakeSurface(target.tile_mode, 48, 40, target.pitch, 4);
    case Relation::R8:
        return MakeSurface(target.tile_mode, target.pitch * 4, target.height, target.pitch * 4, 1);
    case Relation::OtherPitch:
        return MakeSurface(target.tile_mode, target.pitch * 2, target.height / 2,
                           target.pitch * 2, 4);
    }
    return target;
}

/// The R32 target of a tile mode: 64 x 64, or one macro tile where that is larger.
Surface TargetOf(u32 tile_mode) {
    const VideoCore::MacroTileExtent macro =
        VideoCore::GetMacroTileExtents(static_cast<AmdGpu::TileMode>(tile_mode), 32, 1, false);
    const u32 side = std::max({64u, macro.width, macro.height});
    return MakeSurface(tile_mode, side, side, side, 4);
}

TEST_P(WriteOrderTest, EveryTexelAndGuestByteHoldsTheNewestWriters) {
    const Order order = GetParam().order;
    u32 cell = 0;
    for (const Row& row : Table()) {
        if (row.order != order) {
            continue;
        }
        ASSERT_LT(cell, kMaxCells);
        const u64 address = base + kCells + cell * kCellBytes;
        const u64 source = address + kCellBytes / 2; // DMA sources
        u32 event = 0;
        if (order == Order::StencilOnlyPlane) {
            SCOPED_TRACE(fmt::format("a stencil-only target in depth tile mode {}, its plane read "
                                     "by a {}-wide R8 texture",
                                     row.tile_mode, row.variant));
            const Surface plane = MakeSurface(row.tile_mode, 64, 64, 64, 1);
            const Surface texture =
                MakeSurface(row.tile_mode, row.variant, 64, row.variant, 1);
            // A width its layout pads to the plane's pitch reads the plane
            // texel for texel; any other layout reads the guest's bytes.
            const bool plane_layout =
                texture.layout.mips[0].pitch == plane.layout.mips[0].pitch &&
                texture.layout.mips[0].height == plane.layout.mips[0].height;
            const u64 size = std::max(plane.Bytes(), texture.Bytes());
            ASSERT_LE(size, kCellBytes / 2);
            // The guest's stencil bytes: 3 everywhere.
            const std::vector<u8> threes(size, 3);
            Store(address, threes);
            Bytes bytes{threes};
            constexpr u32 kCovered = 16;
            for (const u32 drawn : {5u, 9u}) {
                Pm4Builder b;
                StencilDraw(b, address, plane, drawn, kCovered);
                Run(b);
                bytes.Draw(plane, drawn, kCovered, false);
                // The stencil the draw did not cover is the GPU's alone: only
                // drawn texels are asked of the plane.
                ReadAndCheck(fmt::format("after drawing {}", drawn), address, bytes, texture, true,
                             !plane_layout, plane_layout ? kCovered : ~0u);
            }
            ++cell;
            continue;
        }
        const Surface target = TargetOf(row.tile_mode);
        const Surface view = ViewOf(row.relation, target);
        const u64 size = std::max(target.Bytes(), view.Bytes());
        ASSERT_LE(2 * size, kCellBytes);
        const bool own = row.relation == Relation::Same;
        const u32 covered = target.width / 2;
        switch (order) {
        case Order::PartWrittenAfterADraw: {
            // From byte 256 to the end, or a middle range (a quarter in, half
            // the target's bytes).
            const u64 offset = row.first_variant ? 256 : target.Bytes() / 4 + 256;
            const u64 length =
                row.first_variant ? target.Bytes() - 256 : target.Bytes() / 2 - 512;
            SCOPED_TRACE(fmt::format(
                "tile mode {}: draw, then {} over bytes {}..{} of {}, then read as {}",
                row.tile_mode, WriterName(row.writer), offset, offset + length, target.Bytes(),
                RelationName(row.relation)));
            Bytes bytes{Initial(address, size, cell)};
            const u32 drawn = Value(cell, event++);
            Pm4Builder draw;
            Draw(draw, address, target, drawn, covered);
            Run(draw);
            bytes.Draw(target, drawn, covered, true);
            Write(row.writer, address, offset, length, Value(cell, event++), bytes, source);
            // Every writer here leaves the draw's other bytes in memory (written
            // back before it, or when the texture is filled): exact.
            ReadAndCheck("read after the write", address, bytes, view, true);
            break;
        }
        case Order::DrawRewriteReadDrawAgain: {
            SCOPED_TRACE(fmt::format("tile mode {}: draw, {} over every byte, read as {}, draw "
                                     "again, read; three frames",
                                     row.tile_mode, WriterName(row.writer),
                                     RelationName(row.relation)));
            Bytes bytes{Initial(address, size, cell)};
            for (u32 frame = 0; frame < 3; ++frame) {
                SCOPED_TRACE(fmt::format("frame {}", frame));
                const u32 first = Value(cell, event++);
                Pm4Builder draw;
                Draw(draw, address, target, first, covered);
                Run(draw);
                bytes.Draw(target, first, covered, true);
                if (frame == 0) {
                    Write(row.writer, address, 0, target.Bytes(), Value(cell, event++), bytes,
                          source);
                }
                ReadAndCheck("read after the first draw", address, bytes, view, !own);
                const u32 again = Value(cell, event++);
                Pm4Builder redraw;
                Draw(redraw, address, target, again, covered);
                Run(redraw);
                bytes.Draw(target, again, covered, true);
                ReadAndCheck("read after the second draw", address, bytes, view, !own);
            }
            break;
        }
        case Order::TwoTargetsInTurn: {
            // B: another pitch, or another tile mode, over the same bytes.
            // (Under one macro tile a thin 2D target lies in thin 1D tiles:
            // thin 2D is only another mode at the macro tile's size.)
            const u32 other_mode = row.tile_mode == 8 ? 13 : row.tile_mode == 13 ? 8 : 13;
            const Surface b_target =
                row.variant == 0
                    ? MakeSurface(row.tile_mode, target.pitch * 2, target.height / 2,
                                  target.pitch * 2, 4)
                    : MakeSurface(other_mode, target.width, target.height, target.pitch, 4);
            const u64 both = std::max({size, b_target.Bytes()});
            ASSERT_LE(both, kCellBytes);
            SCOPED_TRACE(fmt::format("tile mode {}: targets A and B ({}) drawn {}, read as {}",
                                     row.tile_mode,
                                     row.variant == 0 ? "another pitch"
                                                      : fmt::format("tile mode {}", other_mode),
                                     row.first_variant ? "A, B, A" : "B, A, B",
                                     RelationName(row.relation)));
            Bytes bytes{Initial(address, both, cell)};
            for (u32 turn = 0; turn < 3; ++turn) {
                const bool a = (turn % 2 == 0) == row.first_variant;
                const Surface& s = a ? target : b_target;
                const u32 value = Value(cell, event++);
                Pm4Builder draw;
                Draw(draw, address, s, value, s.width / 2);
                Run(draw);
                bytes.Draw(s, value, s.width / 2, true);
            }
            // A texture over a target of another tiling takes its texels in
            // on the GPU (they reach guest memory when something fills from
            // it): memory then holds no byte older than it did.
            ReadAndCheck("read after the third draw", address, bytes, view, row.variant == 0);
            break;
        }
        case Order::StencilOnlyPlane:
            break;
        }
        ++cell;
    }
    RecordProperty("cells", static_cast<int>(cell));
}

std::vector<Param> Params() {
    std::vector<Param> params;
    for (const Order order : {Order::PartWrittenAfterADraw, Order::DrawRewriteReadDrawAgain,
                              Order::TwoTargetsInTurn, Order::StencilOnlyPlane}) {
        for (const Mode& mode : ks::test::kRasterizerModes) {
            params.push_back({mode, order});
        }
    }
    return params;
}

INSTANTIATE_TEST_SUITE_P(Modes, WriteOrderTest, ::testing::ValuesIn(Params()), ParamName);

} // namespace
