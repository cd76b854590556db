// GPU memory coherence end to end: whatever writes guest memory is seen by
// whatever reads it next. Real guest memory with its page protection (a
// store to a watched page traps into the page manager), the command
// processor running PM4 streams, the rasterizer over its real buffer and
// texture caches, and the test device. Every cell of writer x reader runs in
// every mode (skip caches 0/1/2 x readbacks 1/2) and must read the last write:
// the command processor's every store (fences, semaphores, the compute ring's
// read pointer), writes that straddle a page or a fault window, and tiled
// colour targets (thin and depth micro tiles, sizes the CPU and the GPU
// detile) as writer and reader, and targets at a level and layer of a
// texture read through the texture, at slices of a volume, and read in
// another tile mode or another format of their element size; and pixel
// programs rewritten in guest memory (by the game, a dispatch or a GPU DMA
// copy) are the ones the next draw runs.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gcn_asm/gcn_assembler.h"
#include "gpu/core/memory/memory_manager.h"
#include "gpu/video_core/amdgpu/liverpool.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/host_profile.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline_cache_source.h"
#include "gpu/video_core/renderer_vulkan/programs/runtime_info_builder.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/memory_front_reader.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer_registers.h"
#include "gpu/video_core/renderer_vulkan/vk_platform.h"
#include "gpu/video_core/texture_cache/image_layout.h"
#include "gpu/video_core/texture_cache/tile_manager.h"
#include "gcn_tiling/gcn_tiling.h"
#include "gpu_fault_chain/gpu_fault_chain.h"
#include "command_processor_parts.h"
#include "guest_rasterizer_fixture.h"
#include "pm4/pm4_builder.h"
#include "rasterizer_modes.h"
#include "runtime/memory/kernel_memory.h"
#include "shader_records/descriptors.h"
#include "shader_records/program_words.h"
#include "stage_registers/stage_registers.h"
#include "vk_recorder/vk_recorder.h"

namespace {

using ks::test::Pm4Builder;
using Op = AmdGpu::PM4ItOpcode;
using Shader::HwStage;
using Shader::Gcn::Testing::Assemble;

constexpr u32 kThreads = 64;
constexpr u64 kSlotBytes = 32 * 1024; // an arena-sized V# (past the 16 KiB stream threshold)
// Offsets in the mapped window.
constexpr u64 kCopyProgram = 0x0;
constexpr u64 kTextureProgram = 0x1000;
constexpr u64 kStoreProgram = 0x2000;
constexpr u64 kFence = 0x3000;
constexpr u64 kSources = 0x4000;  // DMA copy sources, 64 bytes per cell
constexpr u64 kVertexProgram = 0x5000;
constexpr u64 kPixelProgram = 0x6000;
constexpr u64 kVertices = 0x7000;
constexpr u64 kRing = 0x8000;     // a compute ring of kRingDwords
constexpr u32 kRingDwords = 0x400;
constexpr u64 kMipProgram = 0x9000;
constexpr u64 kLayerMipProgram = 0xA000;
constexpr u64 kFormattedCopyProgram = 0xB000;
constexpr u64 kVolumeProgram = 0xC000;
constexpr u64 kOutputs = 0x10000; // reader outputs, 2 x 256 bytes per cell
constexpr u64 kSlots = 0x40000;   // one slot per cell
constexpr u32 kCells = 48;
// Straddling cells: a fault window (256 KiB, the buffer cache's default) per
// pair, one cell's bytes across a page boundary, the other's across the window's.
constexpr u64 kFaultWindow = 256 * 1024;
constexpr u64 kStraddles = kSlots + kCells * kSlotBytes;
constexpr u32 kStraddleWindows = 15;
// Tiled targets: a small one the CPU detiles and one past the CPU's limit.
constexpr u64 kTiledSmall = kStraddles + (kStraddleWindows + 1) * kFaultWindow;
constexpr u64 kTiledSmallBytes = 0x10000;
constexpr u64 kTiledLarge = kTiledSmall + 5 * kTiledSmallBytes;
constexpr u64 kTiledLargeBytes = 0x500000;
// One dispatch's input and output, an arena-sized V# over a page it writes.
constexpr u64 kSharedSlot = kTiledLarge + kTiledLargeBytes;
// The level and layer table: its cells' reader outputs, then a texture per
// cell, each on 64 KiB of its own.
constexpr u64 kLevelTable = kSharedSlot + kSlotBytes;
constexpr u32 kLevelCells = 2048;
constexpr u64 kLevelTableBytes = u64{192} << 20;
constexpr u64 kWindowBytes = kLevelTable + kLevelTableBytes;

enum class Writer {
    GameStore,
    WriteData,
    DmaFill,
    DmaCopy,
    ConstDump,
    EopValue,
    EosValue,
    ReleaseMemValue,
    DispatchStore,
    ColourTarget,
    Semaphore,
    RingReadPointer,
};
enum class Reader { SmallDispatch, ArenaDispatch, Texture, CpuAfterFence };

constexpr Writer kWriters[] = {Writer::GameStore,       Writer::WriteData,  Writer::DmaFill,
                               Writer::DmaCopy,         Writer::ConstDump,  Writer::EopValue,
                               Writer::EosValue,        Writer::ReleaseMemValue,
                               Writer::DispatchStore,   Writer::ColourTarget,
                               Writer::Semaphore,       Writer::RingReadPointer};
constexpr Reader kReaders[] = {Reader::SmallDispatch, Reader::ArenaDispatch, Reader::Texture,
                               Reader::CpuAfterFence};

const char* Name(Writer w) {
    constexpr const char* names[] = {"game store", "WRITE_DATA",  "DMA fill",
                                     "DMA copy",   "CE dump",     "EOP value",
                                     "EOS value",  "RELEASE_MEM value", "dispatch store",
                                     "colour target", "MEM_SEMAPHORE", "ring read pointer"};
    return names[static_cast<u32>(w)];
}
const char* Name(Reader r) {
    constexpr const char* names[] = {"small dispatch", "arena dispatch", "sampled texture",
                                     "CPU read after the fence"};
    return names[static_cast<u32>(r)];
}

using Mode = ks::test::RasterizerMode;

/// Draw-engine and constant-engine streams of one submission.
struct Streams {
    Pm4Builder dcb;
    Pm4Builder ccb;
};

class CoherenceTest : public ks::test::GuestRasterizerTest,
                      public ::testing::WithParamInterface<Mode> {
protected:
    void SetUp() override {
        ks::test::InstallGpuFaultChain();
        SetUpDevice(kWindowBytes / dovo4::runtime::memory::testing::P);
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        Vulkan::RasterizerParts parts;
        gpu = ks::test::StartCommandProcessor(*vk, *scheduler, reader, parts);
        Vulkan::RasterizerSettings rasterizer_settings{};
        rasterizer_settings.skip_caches = GetParam().skip_caches;
        rasterizer_settings.readbacks = GetParam().readbacks;
        parts.settings = rasterizer_settings;
        rasterizer = std::make_unique<Vulkan::Rasterizer>(*vk, *scheduler, *runtime, gpu.get(),
                                                          std::move(parts));
        // From here on this thread is a game thread: the command processor's
        // thread alone owns the caches.
        gpu->SendCommand<true>([] {
            Core::MemoryManager::gpu_thread_token_ = Core::MemoryManager::CurrentThreadToken();
        });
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

    /// A game thread's store (it traps when the page is watched).
    void Store(u64 address, std::span<const u32> words) {
        std::memcpy(reinterpret_cast<void*>(address), words.data(), words.size_bytes());
    }
    void Store(u64 address, u32 value, u32 count) {
        Store(address, std::vector<u32>(count, value));
    }
    /// A game thread's load (it traps when the page is read-watched).
    static u32 Load(u64 address) {
        u32 value = 0;
        std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof(value));
        return value;
    }

    void PlacePrograms() {
        Store(base + kCopyProgram,
              ks::test::WithBinaryInfo(Assemble("buffer_load_dword v1, v0, s[0:3], 0 idxen\n"
                                                "s_waitcnt vmcnt(0)\n"
                                                "buffer_store_dword v1, v0, s[4:7], 0 idxen\n"
                                                "s_endpgm\n"),
                                       0xC0E1));
        Store(base + kTextureProgram,
              ks::test::WithBinaryInfo(Assemble("v_mov_b32 v1, 0\n"
                                                "image_load v2, v[0:1], s[4:11] dmask:0x1 unorm\n"
                                                "s_waitcnt vmcnt(0)\n"
                                                "buffer_store_dword v2, v0, s[0:3], 0 idxen\n"
                                                "s_endpgm\n"),
                                       0xC0E2));
        Store(base + kStoreProgram,
              ks::test::WithBinaryInfo(Assemble("v_mov_b32 v1, s4\n"
                                                "buffer_store_dword v1, v0, s[0:3], 0 idxen\n"
                                                "s_endpgm\n"),
                                       0xC0E3));
        // A triangle covering the target, its vertices from the V# in user
        // data 0-3; the pixels take the word in the pixel stage's user data 0.
        Store(base + kVertexProgram,
              ks::test::WithBinaryInfo(Assemble("buffer_load_format_xyzw v[4:7], v0, s[0:3], 0 idxen\n"
                                                "s_waitcnt vmcnt(0)\n"
                                                "exp pos0 v4, v5, v6, v7 done\n"
                                                "exp param0 v4, v5, v6, v7\n"
                                                "s_endpgm\n"),
                                       0xC0E4));
        Store(base + kPixelProgram,
              ks::test::WithBinaryInfo(Assemble("v_mov_b32 v2, s0\n"
                                                "exp mrt0 v2, v2, v2, v2 done vm\n"
                                                "s_endpgm\n"),
                                       0xC0E5));
        // One row of a level: the level's number in user data 12.
        Store(base + kMipProgram,
              ks::test::WithBinaryInfo(Assemble("v_mov_b32 v1, 0\n"
                                                "v_mov_b32 v2, s12\n"
                                                "image_load_mip v3, v[0:2], s[4:11] dmask:0x1 "
                                                "unorm\n"
                                                "s_waitcnt vmcnt(0)\n"
                                                "buffer_store_dword v3, v0, s[0:3], 0 idxen\n"
                                                "s_endpgm\n"),
                                       0xC0E6));
        // One row of a layer and level of an array or a cube: the layer in
        // user data 12, the level in 13.
        Store(base + kLayerMipProgram,
              ks::test::WithBinaryInfo(Assemble("v_mov_b32 v1, 0\n"
                                                "v_mov_b32 v2, s12\n"
                                                "v_mov_b32 v3, s13\n"
                                                "image_load_mip v4, v[0:3], s[4:11] dmask:0x1 "
                                                "unorm da\n"
                                                "s_waitcnt vmcnt(0)\n"
                                                "buffer_store_dword v4, v0, s[0:3], 0 idxen\n"
                                                "s_endpgm\n"),
                                       0xC0E7));
        // A copy of guest memory through two formatted V#s of 32-bit
        // elements (user data 0-3 read, 4-7 written), one element a thread
        // over 64-thread groups (the group number in s8): a game's memcpy.
        Store(base + kFormattedCopyProgram,
              ks::test::WithBinaryInfo(Assemble("s_lshl_b32 s9, s8, 6\n"
                                                "v_add_i32 v0, vcc, s9, v0\n"
                                                "buffer_load_format_x v1, v0, s[0:3], 0 idxen\n"
                                                "s_waitcnt vmcnt(0)\n"
                                                "buffer_store_format_x v1, v0, s[4:7], 0 idxen\n"
                                                "s_endpgm\n"),
                                       0xC0E8));
        // One row of a slice of a volume: the slice in user data 12.
        Store(base + kVolumeProgram,
              ks::test::WithBinaryInfo(Assemble("v_mov_b32 v1, 0\n"
                                                "v_mov_b32 v2, s12\n"
                                                "v_mov_b32 v3, 0\n"
                                                "image_load_mip v4, v[0:3], s[4:11] dmask:0x1 "
                                                "unorm\n"
                                                "s_waitcnt vmcnt(0)\n"
                                                "buffer_store_dword v4, v0, s[0:3], 0 idxen\n"
                                                "s_endpgm\n"),
                                       0xC0E9));
        const float vertices[3][4] = {{-1, -1, 0, 1}, {3, -1, 0, 1}, {-1, 3, 0, 1}};
        std::memcpy(reinterpret_cast<void*>(base + kVertices), vertices, sizeof(vertices));
    }

    static std::vector<u32> Words(const AmdGpu::Buffer& sharp) {
        return {sharp.words.begin(), sharp.words.end()};
    }
    static AmdGpu::Buffer Dwords(u64 address, u32 count) {
        return Shader::Testing::PackBuffer({.base = address, .stride = 4, .num_records = count,
                                            .nfmt = AmdGpu::NumberFormat::Uint,
                                            .dfmt = AmdGpu::DataFormat::Format32});
    }

    /// One 64-thread workgroup of `program` with `user_data` in s0 on.
    /// `groups` workgroups of 64 threads; the group's number follows the
    /// user data (TGID_X_EN).
    static void Dispatch(Pm4Builder& b, u64 program, const std::vector<u32>& user_data,
                         u32 groups = 1) {
        ks::test::StageRegisterFile file;
        file.SetProgram(HwStage::Compute, program, 0x0F,
                        (static_cast<u32>(user_data.size()) << 1) | (1u << 7));
        file.SetThreads(kThreads, 1, 1);
        file.SetUserData(HwStage::Compute, 0, user_data);
        const AmdGpu::ComputeProgram& cs = *file.Inputs().compute;
        // Words 0-3 are the dispatch's own (initiator and group counts).
        b.SetShReg(AmdGpu::kComputeShOffset + 4,
                   std::vector<u32>(cs.words.begin() + 4, cs.words.end()));
        b.DispatchDirect(groups, 1, 1);
    }
    /// A dispatch storing `value` into the 64 dwords at address.
    void StoreDispatch(Pm4Builder& b, u64 address, u32 value) const {
        std::vector<u32> user_data = Words(Dwords(address, kThreads));
        user_data.push_back(value);
        Dispatch(b, base + kStoreProgram, user_data);
    }
    /// The reader's dispatch: the 64 dwords at `slot` into `out`.
    void ReadDispatch(Pm4Builder& b, Reader reader, u64 slot, u64 out) const {
        if (reader == Reader::Texture) {
            // One row of 64 R32 texels, linear.
            AmdGpu::Image tsharp = Shader::Testing::PackImage(
                {.base = slot, .dfmt = AmdGpu::DataFormat::Format32,
                 .nfmt = AmdGpu::NumberFormat::Uint, .width = kThreads, .height = 1,
                 .pitch = kThreads});
            tsharp.words[3] |= 8u << 20; // tile mode index 8: linear aligned
            std::vector<u32> user_data = Words(Dwords(out, kThreads));
            user_data.insert(user_data.end(), tsharp.words.begin(), tsharp.words.end());
            Dispatch(b, base + kTextureProgram, user_data);
            return;
        }
        const u32 records = reader == Reader::ArenaDispatch ? kSlotBytes / 4 : kThreads;
        std::vector<u32> user_data = Words(Dwords(slot, records));
        const std::vector<u32> output = Words(Dwords(out, kThreads));
        user_data.insert(user_data.end(), output.begin(), output.end());
        Dispatch(b, base + kCopyProgram, user_data);
    }
    /// A draw filling the colour target at `target` with `value`: 64 x 1
    /// R32 texels, linear aligned (the texture reader's image).
    void TargetDraw(Pm4Builder& b, u64 target, u32 value) const {
        TargetDraw(b, {target, 8, kThreads, 1, kThreads, 1}, value, kThreads);
    }
    /// An R32 image: its texels, and the pitch and rows its tiling pads
    /// them to (the target's registers name those, a size hint the texels).
    struct Target {
        u64 address;
        u32 tile_mode;
        u32 width;
        u32 height;
        u32 pitch;
        u32 rows;
        /// The registers carry the texels' size even where the pitch and
        /// rows are the texels' (a linear target's rows come from it).
        bool size_hint = false;
        /// CB_COLOR_VIEW: the slices the target's view selects from its base.
        u32 slice_start = 0;
        u32 slice_max = 0;
    };
    /// A draw of `value` into the R32 colour target, over its columns left
    /// of `covered` (the scissor).
    void TargetDraw(Pm4Builder& b, const Target& target, u32 value, u32 covered) const {
        TargetDraw(b, target, {base + kPixelProgram, {value}}, covered);
    }
    /// The pixel program of a draw and its user data.
    struct PixelStage {
        u64 program;
        std::vector<u32> user_data;
    };
    void TargetDraw(Pm4Builder& b, const Target& target, const PixelStage& pixel,
                    u32 covered) const {
        using namespace Vulkan::RasterizerRegs;
        ks::test::StageRegisterFile file;
        file.SetProgram(HwStage::Vertex, base + kVertexProgram, 0x0F, 4u << 1);
        file.SetProgram(HwStage::Fragment, pixel.program, 0x0F,
                        static_cast<u32>(pixel.user_data.size()) << 1);
        const AmdGpu::Buffer vsharp = Shader::Testing::PackBuffer(
            {.base = base + kVertices, .stride = 16, .num_records = 3,
             .nfmt = AmdGpu::NumberFormat::Float, .dfmt = AmdGpu::DataFormat::Format32_32_32_32});
        file.SetUserData(HwStage::Vertex, 0, Words(vsharp));
        file.SetUserData(HwStage::Fragment, 0, pixel.user_data);
        file.Set(Vulkan::StageReg::PsInputEna, 2);
        file.Set(Vulkan::StageReg::PsInputAddr, 2);
        file.Set(0xA1C5, 9); // SPI_SHADER_COL_FORMAT: target 0 takes 32-bit ABGR
        const u32 cb = AmdGpu::Reg::CbColor0Base;
        file.Set(cb + AmdGpu::ColorBuffer::Base, static_cast<u32>(target.address >> 8));
        file.Set(cb + AmdGpu::ColorBuffer::Pitch, target.pitch / 8 - 1);
        // Linear targets are sized by the slice too.
        const u32 slice = std::max(target.pitch * target.rows / 64, 1u) - 1;
        file.Set(cb + AmdGpu::ColorBuffer::Slice, slice);
        const u32 view = target.slice_start | (target.slice_max << 13);
        file.Set(cb + AmdGpu::ColorBuffer::View, view);
        file.Set(cb + AmdGpu::ColorBuffer::Info, (4u << 2) | (4u << 8)); // 32, uint
        file.Set(cb + AmdGpu::ColorBuffer::Attrib, target.tile_mode);
        ks::test::SetPlainDrawState(file);
        const float viewport[] = {target.width / 2.0f,  target.width / 2.0f, target.height / 2.0f,
                                  target.height / 2.0f, 1.0f,                0.0f};
        for (u32 i = 0; i < 6; ++i) {
            file.Set(PaClVportXscale + i, std::bit_cast<u32>(viewport[i]));
        }
        file.Set(PaScScreenScissorBr, (target.height << 16) | covered);
        file.Set(PaScWindowScissorBr, 0x40004000);
        file.Set(PaScGenericScissorBr, 0x40004000);
        b.SetRegisters(*file.Inputs().regs);
        // A zero slice is not in the register list: written always, so that
        // a larger target's slice does not stay and describe a taller image.
        b.SetContextReg(cb + AmdGpu::ColorBuffer::Slice - AmdGpu::Reg::ContextBase, {slice});
        b.SetContextReg(cb + AmdGpu::ColorBuffer::View - AmdGpu::Reg::ContextBase, {view});
        if (target.pitch != target.width || target.rows != target.height || target.size_hint) {
            // The target's set-up again, with the size hint behind it.
            const AmdGpu::Regs& regs = *file.Inputs().regs;
            std::vector<u32> words(14);
            for (u32 i = 0; i < words.size(); ++i) {
                words[i] = regs[cb + i];
            }
            b.SetContextReg(cb - 0xA000, words).SizeHint((target.height << 16) | target.width);
        }
        b.DrawIndexAuto(3);
    }
    /// The first row's 64 texels of the R32 image `target` into `out`.
    void TiledRead(Pm4Builder& b, const Target& target, u64 out) const {
        AmdGpu::Image tsharp = Shader::Testing::PackImage(
            {.base = target.address, .dfmt = AmdGpu::DataFormat::Format32,
             .nfmt = AmdGpu::NumberFormat::Uint, .width = target.width,
             .height = target.height, .pitch = target.pitch});
        tsharp.words[3] |= target.tile_mode << 20;
        std::vector<u32> user_data = Words(Dwords(out, kThreads));
        user_data.insert(user_data.end(), tsharp.words.begin(), tsharp.words.end());
        Dispatch(b, base + kTextureProgram, user_data);
    }
    void Fence(Pm4Builder& b) const {
        b.EventWriteEop(base + kFence, 1, 0, ++fence_value);
    }
    /// What `record` puts in a draw stream, fenced, in a submission of its own.
    template <typename Record>
    void RunAlone(const Record& record) {
        Streams alone;
        record(alone.dcb);
        Fence(alone.dcb);
        Run(alone);
    }
    /// TiledRead in a fenced submission of its own; the first word it read.
    u32 TiledReadAlone(const Target& target, u64 out) {
        RunAlone([&](Pm4Builder& b) { TiledRead(b, target, out); });
        return Load(out);
    }

    void Run(const Streams& s) {
        gpu->SubmitGfx(s.dcb.Span(), s.ccb.Words().empty() ? AmdGpu::CommandSpan{} : s.ccb.Span());
        gpu->WaitGpuIdle();
    }
    void Run(const Pm4Builder& dcb) {
        gpu->SubmitGfx(dcb.Span(), AmdGpu::CommandSpan{});
        gpu->WaitGpuIdle();
    }

    /// Makes the writer write `value` into the first 16 bytes at `slot`: a
    /// game store at once, packets appended to `s`, or a compute submission
    /// of its own. The memory semaphore and the ring's read pointer write
    /// what they count from the word there; the first word written is returned.
    u32 Write(Writer writer, Streams& s, u64 slot, u64 source, u32 value) {
        const std::vector<u32> words(4, value);
        switch (writer) {
        case Writer::GameStore:
            Store(slot, words);
            break;
        case Writer::WriteData:
            s.dcb.WriteData(slot, words);
            break;
        case Writer::DmaFill:
            s.dcb.DmaData(2, 0, value, slot, 16);
            break;
        case Writer::DmaCopy:
            Store(source, words);
            s.dcb.DmaData(0, 0, source, slot, 16);
            break;
        case Writer::ConstDump:
            s.ccb.WriteConstRam(0x100, words)
                .DumpConstRam(0x100, 4, slot)
                .Packet(Op::IncrementCeCounter, {0});
            s.dcb.Packet(Op::IncrementDeCounter, {0}).Packet(Op::WaitOnCeCounter, {0});
            break;
        case Writer::EopValue:
            s.dcb.EventWriteEop(slot, 1, 0, value);
            break;
        case Writer::EosValue:
            s.dcb.EventWriteEos(slot, 2, value);
            break;
        case Writer::ReleaseMemValue: {
            // The compute ring runs first; the streams after it.
            Pm4Builder acb;
            acb.ReleaseMem(slot, 1, 0, value);
            gpu->SubmitAsc(1, acb.Span());
            gpu->WaitGpuIdle();
            break;
        }
        case Writer::DispatchStore:
            StoreDispatch(s.dcb, slot, value);
            break;
        case Writer::ColourTarget:
            TargetDraw(s.dcb, slot, value);
            break;
        case Writer::Semaphore:
            // A signal adds one to the 64-bit count.
            s.dcb.MemSemaphoreSignal(slot);
            return Load(slot) + 1;
        case Writer::RingReadPointer: {
            // A ring whose read pointer is the slot's first word; the
            // processor moves it past the four words it ran.
            constexpr u32 kRun = 4;
            const u32 expected = (Load(slot) + kRun) % kRingDwords;
            Pm4Builder ring;
            ring.Nop(kRun - 2);
            Store(base + kRing, ring.Words());
            const u32 vqid = gpu->MapComputeRing({base + kRing, slot, kRingDwords, 0});
            EXPECT_NE(vqid, 0u);
            gpu->SubmitAsc(vqid, {base + kRing, kRun});
            gpu->WaitGpuIdle();
            EXPECT_TRUE(gpu->UnmapComputeRing(vqid));
            return expected;
        }
        }
        return value;
    }

    /// One cell: the reader caches (or the GPU writes) the slot's old bytes,
    /// the writer writes, the reader must see the new value. `at` moves the
    /// cell's bytes elsewhere (0: the cell's slot).
    void RunCell(u32 cell, Writer writer, Reader reader, u64 at = 0) {
        SCOPED_TRACE(std::string{Name(writer)} + " -> " + Name(reader));
        const u64 slot = at != 0 ? at : base + kSlots + cell * kSlotBytes;
        const u64 source = at != 0 ? at + 0x800 : base + kSources + cell * 64;
        const u64 primed = base + kOutputs + cell * 512;
        const u64 out = primed + 256;
        const u32 old_value = 0x01D00000 | cell;
        const u32 new_value = 0x5E000000 | cell;
        Store(slot, old_value, kThreads);
        Store(primed, 0xEEEEEEEE, kThreads);
        Store(out, 0xEEEEEEEE, kThreads);

        if (reader == Reader::CpuAfterFence) {
            // The GPU holds newer bytes of the slot than guest memory when the
            // writer writes; the fence after brings GPU bytes back.
            // Writers outside the draw engine's stream (the constant engine
            // runs ahead of it) write after a submission of their own. The
            // counting writers count from guest memory, which the GPU's
            // store has not reached: they write over the old bytes.
            const bool counts = writer == Writer::Semaphore || writer == Writer::RingReadPointer;
            const bool apart = writer == Writer::GameStore || writer == Writer::ReleaseMemValue ||
                               writer == Writer::ConstDump;
            Streams first;
            if (!counts) {
                StoreDispatch(first.dcb, slot, old_value ^ 0xFF);
            }
            Streams second;
            u32 written = 0;
            if (apart) {
                Run(first);
                written = Write(writer, second, slot, source, new_value);
                Fence(second.dcb);
                Run(second);
            } else {
                written = Write(writer, first, slot, source, new_value);
                Fence(first.dcb);
                Run(first);
            }
            EXPECT_EQ(Load(slot), written);
            return;
        }

        Streams prime;
        ReadDispatch(prime.dcb, reader, slot, primed);
        Fence(prime.dcb);
        Run(prime);
        ASSERT_EQ(Load(primed), old_value) << "the reader did not read the old bytes";

        Streams s;
        const u32 written = Write(writer, s, slot, source, new_value);
        ReadDispatch(s.dcb, reader, slot, out);
        Fence(s.dcb);
        Run(s);
        EXPECT_EQ(Load(out), written);
    }

    // Writes across a page boundary and across a fault window's boundary: each
    // side lands, and is seen, with the other.
    void WritesAcrossPagesAndWindows() {
        constexpr Writer kStraddleWriters[] = {Writer::GameStore, Writer::WriteData,
                                               Writer::DmaFill, Writer::DmaCopy,
                                               Writer::DispatchStore};
        constexpr Reader kStraddleReaders[] = {Reader::SmallDispatch, Reader::ArenaDispatch,
                                               Reader::CpuAfterFence};
        const u64 first_window = (base + kStraddles + kFaultWindow - 1) & ~(kFaultWindow - 1);
        u32 window = 0;
        u32 cell = kCells;
        for (const Writer writer : kStraddleWriters) {
            for (const Reader reader : kStraddleReaders) {
                ASSERT_LT(window, kStraddleWindows);
                const u64 boundary = first_window + (window++ + 1) * kFaultWindow;
                {
                    SCOPED_TRACE("across a page");
                    RunCell(cell++, writer, reader, boundary - kFaultWindow / 2 + 0x1000 - 8);
                }
                {
                    SCOPED_TRACE("across a fault window");
                    RunCell(cell++, writer, reader, boundary - 8);
                }
            }
        }
    }

    // Tiled colour targets as writer and reader: what a draw did not cover
    // keeps the guest's bytes, a store after a draw (a game's, WRITE_DATA) is
    // what is sampled next, and a draw after such a store keeps it where it
    // does not cover.
    void TiledTargets() {
        struct TiledCase {
            const char* name;
            u32 tile_mode;
            u32 width;
            u32 height;
            u64 offset;
        };
        // Small targets take the CPU's detiling, the large one the GPU's; the
        // small ones have fewer texels than a macro tile.
        const TiledCase cases[] = {
            {"thin, CPU-sized", 14, 64, 8, kTiledSmall},
            {"thin, CPU-sized, under a macro tile", 14, 16, 16, kTiledSmall + kTiledSmallBytes},
            {"depth micro tiles, CPU-sized", 2, 64, 8, kTiledSmall + 2 * kTiledSmallBytes},
            {"depth micro tiles, CPU-sized, under a macro tile", 2, 8, 8,
             kTiledSmall + 3 * kTiledSmallBytes},
            {"thin, 8 wide (written back)", 14, 8, 8, kTiledSmall + 4 * kTiledSmallBytes},
            {"thin, GPU-sized", 14, 1024, 1280, kTiledLarge},
        };
        enum class Step {
            UncoveredHalf,
            SampledThenHalfDrawn,
            GameStoreAfterDraw,
            BufferThenGameStoreAfterDraw,
            WriteDataAfterDraw,
            NoDraw,
            StoreBetweenDraws,
            WriteDataBetweenDraws,
        };
        const std::pair<Step, const char*> steps[] = {
            {Step::UncoveredHalf, "half covered by a draw"},
            {Step::SampledThenHalfDrawn, "sampled, then half covered by a draw"},
            {Step::GameStoreAfterDraw, "game store after a draw"},
            {Step::BufferThenGameStoreAfterDraw, "cached as a buffer, game store after a draw"},
            {Step::WriteDataAfterDraw, "WRITE_DATA after a draw"},
            {Step::NoDraw, "game store, no draw"},
            {Step::StoreBetweenDraws, "game store between two draws"},
            {Step::WriteDataBetweenDraws, "WRITE_DATA between two draws"},
        };
        u32 cell = kCells + 2 * kStraddleWindows;
        for (const TiledCase& c : cases) {
            VideoCore::ImageLayoutParams params{};
            params.pitch = c.width;
            params.height = c.height;
            params.tile_mode = static_cast<AmdGpu::TileMode>(c.tile_mode);
            const VideoCore::ImageLayout layout = VideoCore::ComputeImageSize(params);
            ASSERT_TRUE(layout.valid);
            const Target target{base + c.offset, c.tile_mode, c.width, c.height,
                                layout.mips[0].pitch, layout.mips[0].height};
            const u64 bytes = layout.size_bytes;
            ASSERT_LE(bytes, c.offset == kTiledLarge ? kTiledLargeBytes : kTiledSmallBytes);
            ASSERT_EQ(c.width * c.height * 4 > VideoCore::TileManager::kCpuTilingMaxBytes,
                      c.offset == kTiledLarge);
            for (const auto& [step, step_name] : steps) {
                SCOPED_TRACE(std::string{c.name} + ": " + step_name);
                const u64 out = base + kOutputs + cell * 512;
                const u32 old_value = 0x01D00000 | cell;
                const u32 drawn = 0x7A000000 | cell;
                const u32 new_value = 0x5E000000 | cell;
                ++cell;
                Store(target.address, old_value, static_cast<u32>(bytes / 4));
                Store(out, 0xEEEEEEEE, kThreads);
                Streams s;
                u32 first = old_value;
                u32 last = old_value;
                u32 either = old_value; // what the last texel may show besides `last`
                switch (step) {
                case Step::StoreBetweenDraws:
                case Step::WriteDataBetweenDraws: {
                    Streams draw;
                    TargetDraw(draw.dcb, target, old_value ^ 0xFF, c.width);
                    Fence(draw.dcb);
                    Run(draw);
                    if (step == Step::StoreBetweenDraws) {
                        Store(target.address, new_value, static_cast<u32>(bytes / 4));
                    } else {
                        // The whole target, or as much as a packet holds (the
                        // large one's first row lies in its first 64000 bytes).
                        const u32 words = static_cast<u32>(std::min<u64>(bytes / 4, 16000));
                        s.dcb.WriteData(target.address, std::vector<u32>(words, new_value));
                    }
                    TargetDraw(s.dcb, target, drawn, 1);
                    first = drawn;
                    last = new_value;
                    break;
                }
                case Step::UncoveredHalf:
                    TargetDraw(s.dcb, target, drawn, std::min(kThreads, c.width) / 2);
                    first = drawn;
                    break;
                case Step::SampledThenHalfDrawn: {
                    ASSERT_EQ(TiledReadAlone(target, out), old_value)
                        << "the reader did not read the old bytes";
                    TargetDraw(s.dcb, target, drawn, std::min(kThreads, c.width) / 2);
                    first = drawn;
                    break;
                }
                case Step::GameStoreAfterDraw:
                case Step::BufferThenGameStoreAfterDraw: {
                    if (step == Step::BufferThenGameStoreAfterDraw) {
                        Streams prime;
                        ReadDispatch(prime.dcb, Reader::ArenaDispatch, target.address, out);
                        Fence(prime.dcb);
                        Run(prime);
                    }
                    Streams draw;
                    TargetDraw(draw.dcb, target, drawn, c.width);
                    Fence(draw.dcb);
                    Run(draw);
                    Store(target.address, new_value, static_cast<u32>(bytes / 4));
                    first = last = new_value;
                    break;
                }
                case Step::WriteDataAfterDraw:
                    // The first 16 bytes are texel (0, 0) and three of its micro
                    // tile. The draw's other texels reach guest memory before
                    // the write lands over its first bytes: the target reads
                    // the write there and the draw elsewhere.
                    TargetDraw(s.dcb, target, drawn, c.width);
                    s.dcb.WriteData(target.address, std::vector<u32>(4, new_value));
                    first = new_value;
                    last = either = drawn;
                    break;
                case Step::NoDraw: {
                    ASSERT_EQ(TiledReadAlone(target, out), old_value)
                        << "the reader did not read the old bytes";
                    Store(target.address, new_value, static_cast<u32>(bytes / 4));
                    first = last = new_value;
                    break;
                }
                }
                TiledRead(s.dcb, target, out);
                Fence(s.dcb);
                Run(s);
                EXPECT_EQ(Load(out), first);
                const u32 last_texel = Load(out + 4 * (std::min(kThreads, c.width) - 1));
                EXPECT_TRUE(last_texel == last || last_texel == either)
                    << std::hex << last_texel << " is neither " << last << " nor " << either;
                if (step == Step::UncoveredHalf && c.width <= 8) {
                    // Targets this narrow are written back: the fence finds the
                    // drawn texels in guest memory and the rest as it was.
                    const u32 covered = c.width / 2 * c.height;
                    u32 drawn_words = 0;
                    u32 other_words = 0;
                    for (u64 at = 0; at < bytes; at += 4) {
                        const u32 word = Load(target.address + at);
                        drawn_words += word == drawn;
                        other_words += word != drawn && word != old_value;
                    }
                    EXPECT_EQ(drawn_words, covered);
                    EXPECT_EQ(other_words, 0u) << "bytes neither drawn nor the guest's";
                }
            }
        }
    }

    // A mapping the game gave the GPU read access alone keeps its bytes whatever
    // the GPU side writes there.
    void GpuWritesIntoGpuReadOnlyMemory() {
        constexpr Writer kGpuWriters[] = {Writer::WriteData,     Writer::DmaFill,
                                          Writer::EopValue,      Writer::Semaphore,
                                          Writer::DispatchStore, Writer::ColourTarget};
        // The table's last slots, CPU-writable and GPU read-only from here on.
        const u64 first = base + kSlots + (kCells - std::size(kGpuWriters)) * kSlotBytes;
        const u64 length = std::size(kGpuWriters) * kSlotBytes;
        ASSERT_EQ(dovo4::runtime::memory::kernel_mprotect(
                      first, length,
                      dovo4::runtime::memory::testing::kRW | dovo4::runtime::memory::kProtGpuRead),
                  0);
        u64 slot = first;
        for (const Writer writer : kGpuWriters) {
            SCOPED_TRACE(Name(writer));
            const u32 old_value = 0x01D00000 | static_cast<u32>(slot >> 12);
            Store(slot, old_value, kThreads);
            Streams s;
            Write(writer, s, slot, 0, 0x5E000000);
            Fence(s.dcb);
            Run(s);
            EXPECT_EQ(Load(slot), old_value);
            slot += kSlotBytes;
        }
    }

    /// Bytes the recorded buffer copies moved (lines as the recorder prints them).
    static u64 CopiedBytes(const std::vector<std::string>& lines) {
        u64 bytes = 0;
        for (const std::string& line : lines) {
            for (size_t at = line.find(':'); at != std::string::npos; at = line.find(':', at + 1)) {
                bytes += std::stoull(line.substr(at + 1));
            }
        }
        return bytes;
    }

    // Frames of a dispatch that reads an arena-sized range and writes into its
    // first page, which the game stores to before each frame: every frame sees
    // the game's store, and each page is copied from guest memory once per
    // frame, not once per binding (the first frame's bytes: the read range and
    // what the fence takes back).
    void ReadAndWrittenOnOnePage() {
        const u64 in = base + kSharedSlot;
        const u64 out = in + 0x800;
        std::vector<u64> copied;
        for (u32 frame = 0; frame < 3; ++frame) {
            SCOPED_TRACE(frame);
            const u32 value = 0x7A000000 | frame;
            Store(in, value, kThreads);
            ks::test::VkRecorder recorder{{"vkCmdCopyBuffer"}};
            Streams s;
            ReadDispatch(s.dcb, Reader::ArenaDispatch, in, out);
            Fence(s.dcb);
            Run(s);
            copied.push_back(CopiedBytes(recorder.Take()));
            EXPECT_EQ(Load(out), value);
        }
        EXPECT_EQ(copied, std::vector<u64>(3, copied[0]));
    }

    /// How a pixel program's words reach its place in guest memory.
    enum class CodeWriter { GameStore, Dispatch, DmaCopy };
    static const char* CodeWriterName(CodeWriter w) {
        constexpr const char* names[] = {"game store", "dispatch", "DMA copy of GPU-written bytes"};
        return names[static_cast<u32>(w)];
    }
    /// Appends to `b` what puts `words` (at most 64) at `code` by `writer`;
    /// `staging` is 16 KiB of the cell's own for the writers that need it.
    /// A game store happens at once.
    void WriteCode(Pm4Builder& b, CodeWriter writer, u64 code, u64 staging,
                   std::vector<u32> words) {
        words.resize(kThreads, 0);
        switch (writer) {
        case CodeWriter::GameStore:
            Store(code, words);
            break;
        case CodeWriter::Dispatch:
            // A compute copy (the game's memcpy on the GPU) writes the program.
            Store(staging, words);
            ReadDispatch(b, Reader::SmallDispatch, staging, code);
            break;
        case CodeWriter::DmaCopy:
            // The source is GPU-written too: the copy runs on the GPU.
            Store(staging, words);
            ReadDispatch(b, Reader::SmallDispatch, staging, staging + 0x2000);
            b.DmaData(0, 0, staging + 0x2000, code, kThreads * 4);
            break;
        }
    }

    Vulkan::MemoryFrontReader reader;
    std::unique_ptr<AmdGpu::Liverpool> gpu;
    mutable u32 fence_value = 0;
};

// One program per mode: the rasterizer is built once for all of its tables.
TEST_P(CoherenceTest, EveryReaderSeesTheLastWrite) {
    u32 cell = 0;
    for (const Writer writer : kWriters) {
        for (const Reader reader : kReaders) {
            ASSERT_LT(cell, kCells);
            RunCell(cell++, writer, reader);
        }
    }
    {
        SCOPED_TRACE("straddling writes");
        WritesAcrossPagesAndWindows();
    }
    {
        SCOPED_TRACE("tiled targets");
        TiledTargets();
    }
    {
        SCOPED_TRACE("one page read and written");
        ReadAndWrittenOnOnePage();
    }
    {
        // Last: it takes GPU write access from slots of the table above.
        SCOPED_TRACE("GPU read-only memory");
        GpuWritesIntoGpuReadOnlyMemory();
    }
}

// A pixel program replaced in guest memory is the one the next draw runs,
// whoever wrote its words (GPU-written ones come back before the program is
// read, in every readbacks mode and in the same submission as the write),
// whoever placed the old one, and whether or not the old one was drawn.
TEST_P(CoherenceTest, ADrawRunsThePixelProgramLastWrittenAtItsAddress) {
    using W = CodeWriter;
    constexpr W kCodeWriters[] = {W::GameStore, W::Dispatch, W::DmaCopy};
    u32 cell = 0;
    for (const W placed_by : {W::GameStore, W::Dispatch}) {
        for (const W rewritten_by : kCodeWriters) {
            for (const bool drawn_before : {false, true}) {
                SCOPED_TRACE(fmt::format("old program placed by {}, {}drawn, new one by {}",
                                         CodeWriterName(placed_by),
                                         drawn_before ? "" : "not ",
                                         CodeWriterName(rewritten_by)));
                const u64 code = base + kSlots + cell * kSlotBytes;
                const u64 staging = code + 0x4000;
                const u64 drawn_old = base + kOutputs + cell * 512;
                const u64 drawn_new = drawn_old + 256;
                // The old program draws user data 0, the new one user data 1;
                // their hashes differ, as two programs' do.
                const u32 old_value = 0x01D00000 | cell;
                const u32 new_value = 0x5E000000 | cell;
                const PixelStage pixel{code, {old_value, new_value}};
                const auto program = [&](const char* source, u64 hash) {
                    return ks::test::WithBinaryInfo(Assemble(source), hash);
                };
                const std::vector<u32> old_program =
                    program("v_mov_b32 v2, s0\nexp mrt0 v2, v2, v2, v2 done vm\ns_endpgm\n",
                            0xA0D00000ull | cell);
                const std::vector<u32> new_program =
                    program("v_mov_b32 v2, s1\nexp mrt0 v2, v2, v2, v2 done vm\ns_endpgm\n",
                            0xB0E00000ull | cell);
                Store(drawn_old, 0xEEEEEEEE, kThreads);
                Store(drawn_new, 0xEEEEEEEE, kThreads);
                const Target old_target{drawn_old, 8, kThreads, 1, kThreads, 1};
                const Target new_target{drawn_new, 8, kThreads, 1, kThreads, 1};

                Streams first;
                WriteCode(first.dcb, placed_by, code, staging, old_program);
                if (drawn_before) {
                    TargetDraw(first.dcb, old_target, pixel, kThreads);
                }
                Fence(first.dcb);
                Run(first);
                if (drawn_before) {
                    EXPECT_EQ(Load(drawn_old), old_value) << "the old program's draw";
                }

                Streams s;
                WriteCode(s.dcb, rewritten_by, code, staging + 0x1000, new_program);
                TargetDraw(s.dcb, new_target, pixel, kThreads);
                Fence(s.dcb);
                Run(s);
                EXPECT_EQ(Load(drawn_new), new_value) << "the draw after the rewrite";
                EXPECT_EQ(Load(drawn_new + 4 * (kThreads - 1)), new_value);
                ++cell;
            }
        }
    }
}

// The limit does not depend on the mode: one mode checks it.
class DispatchLimitTest : public CoherenceTest {};

// Lavapipe's limit is 65535 groups along each axis.
TEST_P(DispatchLimitTest, ADispatchPastTheDeviceLimitsIsSkipped) {
    const u64 slot = base + kSlots;
    Store(slot, 7u, kThreads);
    Pm4Builder b;
    std::vector<u32> user_data = Words(Dwords(slot, kThreads));
    user_data.push_back(9);
    ks::test::StageRegisterFile file;
    file.SetProgram(HwStage::Compute, base + kStoreProgram, 0x0F, 5u << 1);
    file.SetThreads(kThreads, 1, 1);
    file.SetUserData(HwStage::Compute, 0, user_data);
    const AmdGpu::ComputeProgram& cs = *file.Inputs().compute;
    b.SetShReg(AmdGpu::kComputeShOffset + 4,
               std::vector<u32>(cs.words.begin() + 4, cs.words.end()));
    b.DispatchDirect(70000, 1, 1);
    Fence(b);
    Run(b);
    EXPECT_EQ(Load(slot), 7u);
}

// The order of one dispatch's buffer bindings; one mode, as the arenas and
// the images do not depend on it.
class BindingOrderTest : public CoherenceTest {};

// A dispatch whose read V# reaches into a 64 MiB arena page nobody used yet
// while its written V# lies in the page before: the read binding joins the
// two pages into one new arena. The written binding, made first, is looked
// up again there; left on the replaced arena, the dispatch's stores would
// never reach guest memory.
TEST_P(BindingOrderTest, AWrittenBindingFollowsTheArenaAReadBindingJoins) {
    constexpr u64 kArenaPage = u64{64} << 20;
    const u64 boundary = (base + kWindowBytes + kArenaPage - 1) / kArenaPage * kArenaPage +
                         kArenaPage;
    const u64 window = map_flex(0x20000, dovo4::runtime::memory::testing::kGpuRW,
                                boundary - 0x10000,
                                dovo4::runtime::memory::kMapFixed |
                                    dovo4::runtime::memory::kMapNoOverwrite);
    ASSERT_EQ(window, boundary - 0x10000) << "error " << last_error;
    const u64 in = boundary - kSlotBytes / 2; // the read V# straddles the boundary
    const u64 out = boundary - 0x8000;
    Store(in, 0x5EED0001u, kSlotBytes / 4);
    Store(out, 0u, kThreads);
    Pm4Builder b;
    ReadDispatch(b, Reader::ArenaDispatch, in, out);
    Fence(b);
    Run(b);
    EXPECT_EQ(Load(out), 0x5EED0001u);
    EXPECT_EQ(Load(out + 4 * (kThreads - 1)), 0x5EED0001u);
}

// Two dispatches right after a draw into a colour target: one copies the
// target's memory onto itself, the next copies it elsewhere. The first one's
// read binding takes the drawn texels, which guest memory does not hold yet,
// only before its written binding marks the image as overwritten; bound
// after it, both dispatches read the guest's old bytes.
TEST_P(BindingOrderTest, AnInPlaceDispatchOverADrawnTargetReadsItsTexels) {
    const u64 target = base + kSharedSlot;
    const u64 copy = target + 0x1000;
    constexpr u32 kDrawn = 0x7E570001;
    Store(target, 0x0BAD0BADu, kThreads);
    Pm4Builder b;
    TargetDraw(b, target, kDrawn);
    ReadDispatch(b, Reader::SmallDispatch, target, target);
    ReadDispatch(b, Reader::SmallDispatch, target, copy);
    Fence(b);
    Run(b);
    EXPECT_EQ(Load(target), kDrawn);
    EXPECT_EQ(Load(copy), kDrawn);
    EXPECT_EQ(Load(copy + 4 * (kThreads - 1)), kDrawn);
}

/// A texture of the level and layer tables: R32 texels, square.
struct TextureShape {
    const char* name;
    u32 size;
    u32 tile_mode;
    u32 levels;
    u32 layers;
    bool cube;
    /// Only the whole texture is sampled (the table stays affordable).
    bool whole_only = false;
    /// The descriptor gives the pitch padded, and the levels lie as that
    /// pitch lays them out (each level's from the padded pitch shifted).
    bool padded_layout = false;
};

// A 64-wide thin 2D level 0 is padded to a 128 x 64 macro tile; its
// levels 1 to 6 are smaller than one and lie in micro tiles.
constexpr TextureShape kTextureShapes[] = {
    {"linear 32x32 chain", 32, 8, 6, 1, false},
    {"linear 8x8 chain", 8, 8, 4, 1, false},
    {"thin 1D 32x32 chain", 32, 13, 6, 1, false},
    {"thin 1D 8x8 chain", 8, 13, 4, 1, false},
    {"thin 2D 64x64 chain", 64, 14, 7, 1, false},
    {"linear 16x16x4 array", 16, 8, 1, 4, false},
    {"thin 1D 16x16x4 array", 16, 13, 1, 4, false},
    {"thin 2D 16x16x4 array", 16, 14, 1, 4, false},
    {"linear 16x16 cube", 16, 8, 1, 6, true},
    {"thin 1D 16x16 cube", 16, 13, 1, 6, true},
    {"thin 2D 16x16 cube", 16, 14, 1, 6, true},
    {"thin 2D 32x32x2 array chain", 32, 14, 6, 2, false, true},
    {"thin 2D 64x64 chain, levels from the padded pitch", 64, 14, 7, 1, false, false, true},
    {"thin 2D 32x32x2 array chain, levels from the padded pitch", 32, 14, 6, 2, false, true,
     true},
};

// Colour targets at a level and a layer of a texture: a chain's levels
// (bloom, downsampling), an array's layers and a cube's faces (shadow
// cascades, probes). A target whose memory is a level and layer of a texture
// is that level and layer, whether the texture was sampled before the draw
// (whole, or the way the cell reads it) or only after it: sampling the whole
// texture there, a view of it based at the level, or a texture of that level
// and layer alone reads the drawn texels, and so does the whole texture read
// after it, while the levels above and below and the layers beside keep
// their own; a
// linear texture, or one 8 wide or less, also holds them in guest memory
// after the fence. The table's rows are what a game can describe: the
// texture's tile mode (linear, thin 1D micro tiles, thin 2D macro tiles whose
// levels smaller than a macro tile are laid out in 1D micro tiles), every
// level, every layer or face, the target in the texture's tile mode or in the
// one its level is laid out in, naming the layer by its base or by its view's
// slices from the level's first layer, drawn whole or its left half, and the
// texture descriptor's pitch given as its width or as its layout pads it
// (where both describe the same bytes, or a chain whose levels lie as its
// padded pitch lays them out).
class MipLevelTargetTest : public CoherenceTest {
protected:
    /// The whole texture with a mip load, a view of it based at the level,
    /// or a texture of the level and layer alone (its own address, one level).
    enum class Sampling { Whole, LevelView, LevelTexture };
    /// The texture descriptor's pitch: the width, or the layout's padded pitch.
    enum class Pitch { Width, Padded };
    /// What was sampled before the draw: nothing, the whole texture, or the
    /// level the way the cell reads it afterwards.
    enum class Prime { None, Whole, Same };

    struct Texture {
        u64 address;
        u32 size;
        u32 tile_mode;
        u32 levels;
        u32 layers;
        bool cube;
        VideoCore::ImageLayout layout;
        /// Every descriptor of it gives the padded pitch (its levels lie so).
        bool padded = false;

        u32 Side(u32 level) const {
            return std::max(size >> level, 1u);
        }
        u32 LayerBytes(u32 level) const {
            return layout.mips[level].size / layers;
        }
        u64 LevelAddress(u32 level, u32 layer) const {
            return address + layout.mips[level].offset + u64{layer} * LayerBytes(level);
        }
        bool MicroTiled(u32 level) const {
            return ((layout.micro_tiled_mips >> level) & 1) != 0;
        }
        /// The tile mode a level is laid out in: the thin 2D texture's levels
        /// smaller than a macro tile lie in thin 1D micro tiles.
        u32 LevelTileMode(u32 level) const {
            return MicroTiled(level) ? 13 : tile_mode;
        }
    };

    static VideoCore::ImageLayout LayoutOf(u32 pitch, u32 size, u32 levels, u32 layers,
                                           u32 tile_mode) {
        VideoCore::ImageLayoutParams params{};
        params.pitch = pitch;
        params.height = size;
        params.mip_count = levels;
        params.layer_count = layers;
        params.tile_mode = static_cast<AmdGpu::TileMode>(tile_mode);
        return VideoCore::ComputeImageSize(params);
    }
    static bool SameLevels(const VideoCore::ImageLayout& a, const VideoCore::ImageLayout& b,
                           u32 levels) {
        return a.valid && b.valid && a.size_bytes == b.size_bytes &&
               std::equal(a.mips.begin(), a.mips.begin() + levels, b.mips.begin());
    }
    /// Whether the descriptor a sampling uses describes the same bytes with
    /// the padded pitch as with the width, and names another pitch.
    static bool PaddedPitchAgrees(const Texture& t, Sampling sampling, u32 level) {
        if (sampling == Sampling::LevelTexture) {
            const u32 side = t.Side(level);
            const u32 padded = t.layout.mips[level].pitch;
            const u32 mode = t.LevelTileMode(level);
            return padded != side &&
                   SameLevels(LayoutOf(padded, side, 1, 1, mode), LayoutOf(side, side, 1, 1, mode),
                              1);
        }
        const u32 padded = t.layout.mips[0].pitch;
        return padded != t.size &&
               SameLevels(LayoutOf(padded, t.size, t.levels, t.layers, t.tile_mode), t.layout,
                          t.levels);
    }

    /// Guest address of texel (x, y) of a level and layer.
    static u64 TexelAddress(const Texture& t, u32 level, u32 layer, u32 x, u32 y) {
        const VideoCore::MipInfo& mip = t.layout.mips[level];
        const ks::test::gcn::Surface surface{
            .tile_mode = static_cast<AmdGpu::TileMode>(t.tile_mode),
            .bpp = 32,
            .pitch = mip.pitch,
            .height = mip.height,
            .micro_fallback = t.MicroTiled(level)};
        return t.LevelAddress(level, layer) + ks::test::gcn::SurfaceAddress(surface, x, y, 0);
    }
    static AmdGpu::Image WholeTsharp(const Texture& t, u32 base_level, Pitch pitch) {
        AmdGpu::Image tsharp = Shader::Testing::PackImage(
            {.base = t.address, .dfmt = AmdGpu::DataFormat::Format32,
             .nfmt = AmdGpu::NumberFormat::Uint, .width = t.size, .height = t.size,
             .base_level = base_level, .last_level = t.levels - 1,
             .type = t.cube ? 11u : t.layers > 1 ? 13u : 9u,
             .depth = t.cube ? t.layers / 6 : t.layers,
             .pitch = pitch == Pitch::Width ? t.size : t.layout.mips[0].pitch});
        tsharp.words[3] |= t.tile_mode << 20;
        tsharp.words[5] = (t.layers - 1) << 13; // LAST_ARRAY: every layer (face)
        return tsharp;
    }
    /// A texture of one level and layer alone, in the mode the level is laid out in.
    static AmdGpu::Image LevelTsharp(const Texture& t, u32 level, u32 layer, Pitch pitch) {
        const u32 side = t.Side(level);
        AmdGpu::Image tsharp = Shader::Testing::PackImage(
            {.base = t.LevelAddress(level, layer), .dfmt = AmdGpu::DataFormat::Format32,
             .nfmt = AmdGpu::NumberFormat::Uint, .width = side, .height = side,
             .pitch = pitch == Pitch::Width ? side : t.layout.mips[level].pitch});
        tsharp.words[3] |= t.LevelTileMode(level) << 20;
        return tsharp;
    }
    /// Row 0 of a level and layer into `out`.
    void ReadLevel(Pm4Builder& b, const Texture& t, u32 level, u32 layer, Sampling sampling,
                   Pitch pitch, u64 out) const {
        if (t.padded) {
            pitch = Pitch::Padded;
        }
        const bool layered = t.layers > 1;
        std::vector<u32> user_data = Words(Dwords(out, kThreads));
        AmdGpu::Image tsharp{};
        std::vector<u32> coordinates;
        u64 program = kTextureProgram;
        switch (sampling) {
        case Sampling::Whole:
            tsharp = WholeTsharp(t, 0, pitch);
            program = layered ? kLayerMipProgram : kMipProgram;
            coordinates = layered ? std::vector<u32>{layer, level} : std::vector<u32>{level};
            break;
        case Sampling::LevelView:
            tsharp = WholeTsharp(t, level, pitch);
            if (layered) {
                program = kLayerMipProgram;
                coordinates = {layer, 0};
            }
            break;
        case Sampling::LevelTexture:
            tsharp = LevelTsharp(t, level, layer, pitch);
            break;
        }
        user_data.insert(user_data.end(), tsharp.words.begin(), tsharp.words.end());
        user_data.insert(user_data.end(), coordinates.begin(), coordinates.end());
        Dispatch(b, base + program, user_data);
    }
    /// How a target names a layer of a level: its base at the layer, or at
    /// the level's first layer with the view selecting the layer (slice start
    /// and maximum the layer, or the start the layer and the maximum the last).
    enum class Addressing { BaseAtLayer, SliceSelected, SlicesToTheLast };
    static Target LevelTarget(const Texture& t, u32 level, u32 layer, u32 tile_mode,
                              Addressing addressing = Addressing::BaseAtLayer) {
        const VideoCore::MipInfo& mip = t.layout.mips[level];
        Target target{t.LevelAddress(level, layer), tile_mode, t.Side(level), t.Side(level),
                      mip.pitch, mip.height, true};
        if (addressing != Addressing::BaseAtLayer) {
            target.address = t.LevelAddress(level, 0);
            target.slice_start = layer;
            target.slice_max = addressing == Addressing::SliceSelected ? layer : t.layers - 1;
        }
        return target;
    }
    using Shape = TextureShape;
    static Texture MakeTexture(u64 address, const Shape& shape) {
        const VideoCore::ImageLayout layout =
            LayoutOf(shape.size, shape.size, shape.levels, shape.layers, shape.tile_mode);
        if (!shape.padded_layout) {
            return {address, shape.size, shape.tile_mode, shape.levels, shape.layers, shape.cube,
                    layout};
        }
        return {address,      shape.size,   shape.tile_mode,
                shape.levels, shape.layers, shape.cube,
                LayoutOf(layout.mips[0].pitch, shape.size, shape.levels, shape.layers,
                         shape.tile_mode),
                true};
    }

    /// One cell: every level and layer holds its own old value; the target at
    /// `level` and `layer` in `target_mode`, named by `addressing`, is drawn
    /// over its columns left of `covered`; the level and layer read the
    /// drawn value there and the old one right of it (the cell's way and the
    /// whole texture's), and its neighbours their old ones.
    void RunLevelCell(u32 cell, const Texture& t, u32 level, u32 layer, u32 target_mode,
                      Addressing addressing, u32 covered, Sampling sampling, Pitch pitch,
                      Prime prime_with, u64 outputs) {
        for (u32 l = 0; l < t.levels; ++l) {
            for (u32 j = 0; j < t.layers; ++j) {
                Store(t.LevelAddress(l, j), OldValue(cell, l, j), t.LayerBytes(l) / 4);
            }
        }
        struct Place {
            u32 level;
            u32 layer;
        };
        std::vector<Place> neighbours;
        if (level > 0) {
            neighbours.push_back({level - 1, layer});
        }
        if (level + 1 < t.levels) {
            neighbours.push_back({level + 1, layer});
        }
        if (layer > 0) {
            neighbours.push_back({level, layer - 1});
        }
        if (layer + 1 < t.layers) {
            neighbours.push_back({level, layer + 1});
        }
        // Outputs: the level the cell's way, each neighbour, the level read
        // from the whole texture.
        const u64 whole_out = outputs + (neighbours.size() + 1) * 256;
        for (u64 out = outputs; out <= whole_out; out += 256) {
            Store(out, 0xEEEEEEEE, kThreads);
        }
        if (prime_with != Prime::None) {
            Streams prime;
            if (prime_with == Prime::Whole) {
                ReadLevel(prime.dcb, t, level, layer, Sampling::Whole, Pitch::Width, outputs);
            } else {
                ReadLevel(prime.dcb, t, level, layer, sampling, pitch, outputs);
            }
            Fence(prime.dcb);
            Run(prime);
            ASSERT_EQ(Load(outputs), OldValue(cell, level, layer))
                << "the reader did not read the old texels";
        }
        const u32 drawn = 0x7A000000 | cell;
        const u32 side = t.Side(level);
        Streams s;
        TargetDraw(s.dcb, LevelTarget(t, level, layer, target_mode, addressing), drawn, covered);
        ReadLevel(s.dcb, t, level, layer, sampling, pitch, outputs);
        for (u32 i = 0; i < neighbours.size(); ++i) {
            ReadLevel(s.dcb, t, neighbours[i].level, neighbours[i].layer, Sampling::Whole,
                      Pitch::Width, outputs + (i + 1) * 256);
        }
        ReadLevel(s.dcb, t, level, layer, Sampling::Whole, Pitch::Width, whole_out);
        Fence(s.dcb);
        Run(s);
        const u32 level_old = OldValue(cell, level, layer);
        for (const u64 out : {outputs, whole_out}) {
            u32 wrong = 0;
            for (u32 x = 0; x < side; ++x) {
                wrong += Load(out + 4 * x) != (x < covered ? drawn : level_old);
            }
            EXPECT_EQ(wrong, 0u) << "texels of the drawn level and layer read otherwise"
                                 << (out == whole_out ? " from the whole texture" : "")
                                 << "; texel 0 " << std::hex << Load(out) << ", drawn " << drawn
                                 << "; texel " << side - 1 << " " << Load(out + 4 * (side - 1))
                                 << ", was " << level_old;
        }
        for (u32 i = 0; i < neighbours.size(); ++i) {
            const Place& n = neighbours[i];
            const u32 old_value = OldValue(cell, n.level, n.layer);
            const u64 out = outputs + (i + 1) * 256;
            u32 changed = 0;
            for (u32 x = 0; x < t.Side(n.level); ++x) {
                changed += Load(out + 4 * x) != old_value;
            }
            EXPECT_EQ(changed, 0u) << "texels of level " << n.level << ", layer " << n.layer
                                   << " lost their value; texel 0 " << std::hex << Load(out)
                                   << ", was " << old_value;
        }
        // Guest memory after the fence: the drawn level and layer, and its
        // neighbours as they were. A tiled image's texels stay on the GPU
        // unless it is narrow enough to be written back.
        if (t.tile_mode == 8 || t.size <= 8) {
            u32 not_drawn = 0;
            for (u32 y = 0; y < side; ++y) {
                for (u32 x = 0; x < side; ++x) {
                    not_drawn += Load(TexelAddress(t, level, layer, x, y)) !=
                                 (x < covered ? drawn : level_old);
                }
            }
            EXPECT_EQ(not_drawn, 0u) << "texels of the level in guest memory not drawn";
            for (const Place& n : neighbours) {
                EXPECT_EQ(Load(TexelAddress(t, n.level, n.layer, 0, 0)),
                          OldValue(cell, n.level, n.layer))
                    << "level " << n.level << ", layer " << n.layer << " in guest memory";
            }
        }
    }
    static u32 OldValue(u32 cell, u32 level, u32 layer) {
        return 0x01000000 | (cell << 8) | (level << 4) | layer;
    }
};

TEST_P(MipLevelTargetTest, ADrawIntoALevelAndLayerIsWhatThatLevelAndLayerSample) {
    constexpr u64 kOutputBytes = 0x800; // up to six reads of 256 bytes
    const u64 outputs = base + kLevelTable;
    u64 next_texture = outputs + kLevelCells * kOutputBytes;
    u32 cell = 0;
    for (const Shape& shape : kTextureShapes) {
        for (u32 level = 0; level < shape.levels; ++level) {
            for (u32 layer = 0; layer < shape.layers; ++layer) {
                // The target in the texture's tile mode, and in its level's
                // own where that differs.
                const Texture probe = MakeTexture(0, shape);
                std::vector<u32> target_modes{shape.tile_mode};
                if (probe.LevelTileMode(level) != shape.tile_mode) {
                    target_modes.push_back(probe.LevelTileMode(level));
                }
                // A layer named by the target's base, or by its view's
                // slices from the level's first layer.
                std::vector<Addressing> addressings{Addressing::BaseAtLayer};
                if (shape.layers > 1) {
                    addressings.push_back(Addressing::SliceSelected);
                    if (layer + 1 < shape.layers) {
                        addressings.push_back(Addressing::SlicesToTheLast);
                    }
                }
                const u32 side = probe.Side(level);
                for (const u32 target_mode : target_modes) {
                  for (const Addressing addressing : addressings) {
                    for (const u32 covered : {side, side / 2}) {
                      if (covered == 0 || (covered < side && addressing != Addressing::BaseAtLayer)) {
                          continue;
                      }
                      for (const Sampling sampling :
                           {Sampling::Whole, Sampling::LevelView, Sampling::LevelTexture}) {
                        if ((sampling == Sampling::LevelView && shape.levels == 1) ||
                            (sampling != Sampling::Whole && shape.whole_only)) {
                            continue;
                        }
                        for (const Pitch pitch : {Pitch::Width, Pitch::Padded}) {
                            // A texture whose levels lie as the padded pitch
                            // lays them out is described with that pitch only.
                            if (probe.padded ? pitch == Pitch::Width
                                             : pitch == Pitch::Padded &&
                                                   !PaddedPitchAgrees(probe, sampling, level)) {
                                continue;
                            }
                            for (const Prime prime_with :
                                 {Prime::Same, Prime::Whole, Prime::None}) {
                                if (prime_with == Prime::Whole && sampling == Sampling::Whole) {
                                    continue;
                                }
                                // Part of a level drawn: one way to sample
                                // it before, and the whole texture after.
                                if (covered < side &&
                                    (prime_with == Prime::Whole || sampling == Sampling::LevelView ||
                                     (pitch == Pitch::Padded && !probe.padded))) {
                                    continue;
                                }
                                SCOPED_TRACE(fmt::format(
                                    "{}, level {}, {} {}, target in tile mode {}{}{}, {}, pitch "
                                    "{}, {}",
                                    shape.name, level, shape.cube ? "face" : "layer", layer,
                                    target_mode,
                                    addressing == Addressing::BaseAtLayer ? ""
                                    : addressing == Addressing::SliceSelected
                                        ? " selecting the slice"
                                        : " selecting the slices from it to the last",
                                    covered < side ? ", its left half drawn" : "",
                                    sampling == Sampling::Whole       ? "whole texture"
                                    : sampling == Sampling::LevelView ? "view from the level"
                                                                      : "texture of the level",
                                    pitch == Pitch::Width ? "the width" : "padded",
                                    prime_with == Prime::Same ? "sampled so before the draw"
                                    : prime_with == Prime::Whole
                                        ? "sampled whole before the draw"
                                        : "sampled after the draw only"));
                                ASSERT_LT(cell, kLevelCells);
                                const Texture t = MakeTexture(next_texture, shape);
                                ASSERT_TRUE(t.layout.valid);
                                next_texture += (t.layout.size_bytes + 0xFFFF) & ~u64{0xFFFF};
                                ASSERT_LE(next_texture, base + kLevelTable + kLevelTableBytes);
                                RunLevelCell(cell, t, level, layer, target_mode, addressing,
                                             covered, sampling, pitch, prime_with,
                                             outputs + cell * kOutputBytes);
                                ++cell;
                            }
                        }
                      }
                    }
                  }
                }
            }
        }
    }
    RecordProperty("cells", static_cast<int>(cell));
}

// A chain drawn level by level, each pass sampling the level above through a
// view based at it (a downsample, bloom): every pass reads what the pass
// before it drew, and afterwards the whole chain and a view from each level
// read each level's drawn texels (level 0 its own). All passes in one
// submission; the chain sampled whole before them or not; the targets in the
// chain's tile mode or in the one each level is laid out in.
TEST_P(MipLevelTargetTest, ADownsampleReadsWhatEachPassDrew) {
    const u64 outputs = base + kLevelTable;
    u64 next_texture = outputs + 0x10000;
    u32 cell = 0;
    for (const Shape& shape : kTextureShapes) {
        if (shape.levels == 1) {
            continue;
        }
        for (const bool own_modes : {false, true}) {
            if (own_modes && shape.tile_mode != 14) {
                continue;
            }
            for (const bool sampled_first : {true, false}) {
                SCOPED_TRACE(fmt::format("{}, targets in {}, {}", shape.name,
                                         own_modes ? "their levels' tile modes"
                                                   : "the chain's tile mode",
                                         sampled_first ? "sampled whole first"
                                                       : "sampled by the passes first"));
                const Texture t = MakeTexture(next_texture, shape);
                ASSERT_TRUE(t.layout.valid);
                next_texture += (t.layout.size_bytes + 0xFFFF) & ~u64{0xFFFF};
                ASSERT_LE(next_texture, base + kLevelTable + kLevelTableBytes);
                for (u32 l = 0; l < t.levels; ++l) {
                    for (u32 j = 0; j < t.layers; ++j) {
                        Store(t.LevelAddress(l, j), OldValue(cell, l, j), t.LayerBytes(l) / 4);
                    }
                }
                // Outputs: pass L's read of level L - 1 at L, then each
                // level read whole and from a view.
                const auto pass_out = [&](u32 level) { return outputs + level * 256; };
                const auto whole_out = [&](u32 level) {
                    return outputs + (t.levels + level) * 256;
                };
                const auto view_out = [&](u32 level) {
                    return outputs + (2 * t.levels + level) * 256;
                };
                for (u64 out = outputs; out < view_out(t.levels); out += 256) {
                    Store(out, 0xEEEEEEEE, kThreads);
                }
                if (sampled_first) {
                    Streams prime;
                    ReadLevel(prime.dcb, t, 0, 0, Sampling::Whole, Pitch::Width, whole_out(0));
                    Fence(prime.dcb);
                    Run(prime);
                    ASSERT_EQ(Load(whole_out(0)), OldValue(cell, 0, 0));
                }
                const auto drawn = [&](u32 level) { return 0x7A000000 | (cell << 4) | level; };
                Streams s;
                for (u32 level = 1; level < t.levels; ++level) {
                    ReadLevel(s.dcb, t, level - 1, 0, Sampling::LevelView, Pitch::Width,
                              pass_out(level));
                    const u32 mode = own_modes ? t.LevelTileMode(level) : t.tile_mode;
                    TargetDraw(s.dcb, LevelTarget(t, level, 0, mode), drawn(level),
                               t.Side(level));
                }
                for (u32 level = 0; level < t.levels; ++level) {
                    ReadLevel(s.dcb, t, level, 0, Sampling::Whole, Pitch::Width,
                              whole_out(level));
                    ReadLevel(s.dcb, t, level, 0, Sampling::LevelView, Pitch::Width,
                              view_out(level));
                }
                Fence(s.dcb);
                Run(s);
                const auto expect_row = [&](u64 out, u32 side, u32 value, const char* what,
                                            u32 level) {
                    u32 wrong = 0;
                    for (u32 x = 0; x < side; ++x) {
                        wrong += Load(out + 4 * x) != value;
                    }
                    EXPECT_EQ(wrong, 0u) << what << " level " << level << ": texel 0 " << std::hex
                                         << Load(out) << ", expected " << value;
                };
                for (u32 level = 1; level < t.levels; ++level) {
                    const u32 above = level - 1;
                    expect_row(pass_out(level), t.Side(above),
                               above == 0 ? OldValue(cell, 0, 0) : drawn(above),
                               "the pass drawing the next level read", above);
                }
                for (u32 level = 0; level < t.levels; ++level) {
                    const u32 value = level == 0 ? OldValue(cell, 0, 0) : drawn(level);
                    expect_row(whole_out(level), t.Side(level), value, "the whole chain read",
                               level);
                    expect_row(view_out(level), t.Side(level), value, "a view from the level read",
                               level);
                }
                ++cell;
            }
        }
    }
}

// A linear texture whose descriptor gives its width as the pitch while its
// rows lie further apart (the layout pads 32-bit rows to 16 texels and more,
// until a level is a multiple of 256 bytes), drawn through a target that
// names the padded pitch: the fence finds the drawn rows where the texture's
// rows lie, and the padding between them as it was; so too when the target
// was drawn before the texture was sampled.
TEST_P(MipLevelTargetTest, ALinearTextureDrawnLandsOnItsPaddedRows) {
    u64 address = base + kLevelTable;
    u32 cell = 0;
    for (const u32 side : {1u, 2u, 4u, 8u}) {
      for (const bool sampled_first : {true, false}) {
        SCOPED_TRACE(fmt::format("{0}x{0}, {1}", side,
                                 sampled_first ? "sampled first" : "drawn first"));
        const TextureShape shape{"linear", side, 8, 1, 1, false};
        const Texture t = MakeTexture(address, shape);
        ASSERT_TRUE(t.layout.valid);
        const u32 pitch = t.layout.mips[0].pitch;
        ASSERT_GT(pitch, side);
        address += 0x10000;
        const u32 old_value = OldValue(cell, 0, 0);
        Store(t.address, old_value, t.layout.size_bytes / 4);
        if (sampled_first) {
            const u64 out = base + kLevelTable + kLevelTableBytes - 0x1000;
            ASSERT_EQ(TiledReadAlone({t.address, 8, side, side, side, side}, out), old_value);
        }
        const u32 drawn = 0x7A000000 | cell;
        Streams s;
        TargetDraw(s.dcb, LevelTarget(t, 0, 0, 8), drawn, side);
        Fence(s.dcb);
        Run(s);
        u32 not_drawn = 0;
        u32 padding_changed = 0;
        for (u32 y = 0; y < side; ++y) {
            for (u32 x = 0; x < pitch; ++x) {
                const u32 word = Load(t.address + (y * pitch + x) * 4);
                if (x < side) {
                    not_drawn += word != drawn;
                } else {
                    padding_changed += word != old_value;
                }
            }
        }
        EXPECT_EQ(not_drawn, 0u) << "drawn texels not where the rows lie";
        EXPECT_EQ(padding_changed, 0u) << "row padding changed";
        ++cell;
      }
    }
}

// Memory a texture in one tile mode held, read as a texture of the same
// extent and format in another tile mode (a pool slot reused, a transient
// target's memory sampled as something else, a raw copy of a target's
// bytes): the second texture reads the bytes as its own tile mode places
// them. The first texture was sampled, or partly drawn, before the game
// wrote the bytes anew for the second; or it was partly drawn and its bytes
// are read as they are, where they lie or after a dispatch copied them
// elsewhere as plain 32-bit elements (over a texture sampled there before,
// in the same tile mode or another): each texel of the second reads the
// drawn value or the first texture's texel whose bytes lie where the second
// mode places it. Every pair of the 2D modes an R32 texture can carry (depth
// 2D and 1D, linear, display 1D and 2D, thin 1D and 2D), both ways; their
// layouts have one size, so the first image is an exact match by address,
// extent and format.
TEST_P(MipLevelTargetTest, MemoryOfOneTileModeIsReadInAnotherAsThatModePlacesIt) {
    enum class First { Sampled, Drawn, DrawnAndReadAsItIs, DrawnAndCopied };
    constexpr u32 kModesTried[] = {2, 5, 8, 9, 10, 13, 14};
    constexpr u32 kSide = 128;
    constexpr u32 kDrawnColumns = kSide / 4;
    const u64 out = base + kLevelTable;
    u64 address = out + 0x10000;
    u32 cell = 0;
    for (const u32 first_mode : kModesTried) {
        for (const u32 second_mode : kModesTried) {
            for (const First first : {First::Sampled, First::Drawn, First::DrawnAndReadAsItIs,
                                      First::DrawnAndCopied}) {
                // Colour targets take the colour modes; one tile mode is
                // another texture only where a copy moves its bytes.
                if ((first != First::Sampled && first_mode < 8) ||
                    (first_mode == second_mode && first != First::DrawnAndCopied)) {
                    continue;
                }
                const u64 bytes = MakeTexture(0, {"", kSide, first_mode, 1, 1, false})
                                      .layout.size_bytes;
                const u64 stride = (bytes + 0xFFFF) & ~u64{0xFFFF};
                const bool copied = first == First::DrawnAndCopied;
                const Texture a = MakeTexture(address, {"first", kSide, first_mode, 1, 1, false});
                const Texture b = MakeTexture(copied ? address + stride : address,
                                              {"second", kSide, second_mode, 1, 1, false});
                ASSERT_TRUE(a.layout.valid && b.layout.valid);
                ASSERT_EQ(a.layout.size_bytes, b.layout.size_bytes);
                SCOPED_TRACE(fmt::format("tile mode {} {}, then tile mode {}", first_mode,
                                         first == First::Sampled ? "sampled"
                                         : first == First::Drawn ? "drawn, written anew"
                                         : copied              ? "drawn, copied by a dispatch"
                                                               : "drawn",
                                         second_mode));
                address += (copied ? 2 : 1) * stride;
                ASSERT_LE(address, base + kLevelTable + kLevelTableBytes);
                const auto value = [&](u32 tag, u32 x, u32 y) {
                    return (tag << 24) | (cell << 16) | (y << 8) | x;
                };
                // Each texel its own value, placed by a texture's tile mode.
                const auto fill = [&](const Texture& t, u32 tag) {
                    std::vector<u32> words(bytes / 4, 0xEEEEEEEE);
                    for (u32 y = 0; y < kSide; ++y) {
                        for (u32 x = 0; x < kSide; ++x) {
                            words[(TexelAddress(t, 0, 0, x, y) - t.address) / 4] = value(tag, x, y);
                        }
                    }
                    Store(t.address, words);
                };
                const auto wrong_in_row = [&](const Texture& t, const auto& expected) {
                    Store(out, 0xEEEEEEEE, kThreads);
                    Streams s;
                    ReadLevel(s.dcb, t, 0, 0, Sampling::Whole, Pitch::Width, out);
                    Fence(s.dcb);
                    Run(s);
                    u32 wrong = 0;
                    for (u32 x = 0; x < kThreads; ++x) {
                        wrong += Load(out + 4 * x) != expected(x);
                    }
                    return wrong;
                };
                const u32 drawn = 0x7A000000 | cell;
                fill(a, 0x0A);
                if (first == First::Sampled) {
                    ASSERT_EQ(wrong_in_row(a, [&](u32 x) { return value(0x0A, x, 0); }), 0u)
                        << "the first texture did not read its texels";
                } else {
                    if (copied) {
                        fill(b, 0x0B);
                        ASSERT_EQ(wrong_in_row(b, [&](u32 x) { return value(0x0B, x, 0); }), 0u)
                            << "the second texture did not read its texels";
                    }
                    // The left quarter drawn; the rest keeps its texels.
                    Streams s;
                    TargetDraw(s.dcb, LevelTarget(a, 0, 0, first_mode), drawn, kDrawnColumns);
                    if (copied) {
                        std::vector<u32> user_data = Words(Dwords(a.address, bytes / 4));
                        const std::vector<u32> written = Words(Dwords(b.address, bytes / 4));
                        user_data.insert(user_data.end(), written.begin(), written.end());
                        Dispatch(s.dcb, base + kFormattedCopyProgram, user_data,
                                 static_cast<u32>(bytes / 256));
                    }
                    Fence(s.dcb);
                    Run(s);
                }
                u32 wrong = 0;
                if (first == First::DrawnAndReadAsItIs || copied) {
                    // Texel x of the second texture's row 0 is the bytes of
                    // whichever texel of the first lies there.
                    std::vector<u32> first_texel(bytes / 4, ~0u);
                    for (u32 y = 0; y < kSide; ++y) {
                        for (u32 x = 0; x < kSide; ++x) {
                            first_texel[(TexelAddress(a, 0, 0, x, y) - a.address) / 4] =
                                (y << 16) | x;
                        }
                    }
                    wrong = wrong_in_row(b, [&](u32 x) {
                        const u32 at = first_texel[(TexelAddress(b, 0, 0, x, 0) - b.address) / 4];
                        const u32 ax = at & 0xFFFF;
                        const u32 ay = at >> 16;
                        return ax < kDrawnColumns ? drawn : value(0x0A, ax, ay);
                    });
                } else {
                    fill(b, 0x0B);
                    wrong = wrong_in_row(b, [&](u32 x) { return value(0x0B, x, 0); });
                }
                EXPECT_EQ(wrong, 0u) << "texels of row 0 not read as the second tile mode "
                                        "places them; texel 1 "
                                     << std::hex << Load(out + 4);
                ++cell;
            }
        }
    }
    RecordProperty("cells", static_cast<int>(cell));
}

// A target read back in another format of its element size (a 32-bit
// target's bits read as two 16-bit or four 8-bit channels: packed data, a
// bit cast): each texel reads the bytes the draw wrote, the texture sampled
// before the draw or not. Rows: the tile modes (linear, thin 1D, thin 2D)
// and the formats another family gives 32-bit texels.
TEST_P(MipLevelTargetTest, ATargetReadInAnotherFormatOfItsSizeReadsItsBytes) {
    struct Format {
        const char* name;
        AmdGpu::DataFormat data;
        /// The first channel of a texel holding `value`.
        u32 mask;
    };
    const Format formats[] = {{"R16G16 uint", AmdGpu::DataFormat::Format16_16, 0xFFFF},
                              {"R8G8B8A8 uint", AmdGpu::DataFormat::Format8_8_8_8, 0xFF}};
    constexpr u32 kSide = 64;
    const u64 out = base + kLevelTable;
    u64 address = out + 0x10000;
    u32 cell = 0;
    for (const u32 mode : {8u, 13u, 14u}) {
        for (const Format& format : formats) {
            for (const bool sampled_first : {true, false}) {
                SCOPED_TRACE(fmt::format("tile mode {}, read as {}{}", mode, format.name,
                                         sampled_first ? ", sampled before the draw" : ""));
                const Texture t = MakeTexture(address, {"", kSide, mode, 1, 1, false});
                ASSERT_TRUE(t.layout.valid);
                address += (t.layout.size_bytes + 0xFFFF) & ~u64{0xFFFF};
                ASSERT_LE(address, base + kLevelTable + kLevelTableBytes);
                const u32 old_value = 0x01020304 + (cell << 8);
                Store(t.address, old_value, t.layout.size_bytes / 4);
                AmdGpu::Image tsharp = Shader::Testing::PackImage(
                    {.base = t.address, .dfmt = format.data, .nfmt = AmdGpu::NumberFormat::Uint,
                     .width = kSide, .height = kSide, .pitch = kSide});
                tsharp.words[3] |= mode << 20;
                const auto read = [&](Pm4Builder& b) {
                    std::vector<u32> user_data = Words(Dwords(out, kThreads));
                    user_data.insert(user_data.end(), tsharp.words.begin(), tsharp.words.end());
                    Dispatch(b, base + kTextureProgram, user_data);
                };
                Store(out, 0xEEEEEEEE, kThreads);
                if (sampled_first) {
                    RunAlone(read);
                    ASSERT_EQ(Load(out), old_value & format.mask);
                }
                const u32 drawn = 0x7A000000 | (cell << 8) | 0x5C;
                Streams s;
                TargetDraw(s.dcb, LevelTarget(t, 0, 0, mode), drawn, kSide);
                read(s.dcb);
                Fence(s.dcb);
                Run(s);
                u32 wrong = 0;
                for (u32 x = 0; x < kThreads; ++x) {
                    wrong += Load(out + 4 * x) != (drawn & format.mask);
                }
                EXPECT_EQ(wrong, 0u) << "texel 0 reads " << std::hex << Load(out) << ", drawn "
                                     << drawn;
                ++cell;
            }
        }
    }
}

// A texture that describes a drawn target's memory otherwise than the target
// does reads what the draw wrote, byte for byte where its own layout places
// them (a dynamic-resolution pass reads a sub-rectangle; packed data is read
// in another element size; a copy pass reads rows of another pitch or
// another tiling; a texture is larger than the small target drawn in it).
// Rows: the texture's relation to the target x the target's tile mode
// (linear, thin 1D, thin 2D at the side of one macro tile or more) x whether
// the texture was sampled before the first draw. Each cell draws twice (the
// second draw over the texture read after the first, which must see it
// too) over the left half of the target; every texel of the texture's row
// 0 reads the bytes the guest layout holds there after the draw.
TEST_P(MipLevelTargetTest, ATextureDescribingADrawnTargetOtherwiseReadsWhatTheDrawWrote) {
    enum class Relation {
        Same,
        SubRectangle,
        ElementBytes1,
        ElementBytes2,
        ElementBytes8,
        ElementBytes16,
        OtherPitch,
        OtherTileMode,
        LargerOverSmallTarget,
    };
    struct Row {
        const char* name;
        Relation relation;
    };
    const Row rows[] = {
        {"the same description", Relation::Same},
        {"a sub-rectangle", Relation::SubRectangle},
        {"R8 over the bytes", Relation::ElementBytes1},
        {"R16 over the bytes", Relation::ElementBytes2},
        {"R32G32 over the bytes", Relation::ElementBytes8},
        {"R32G32B32A32 over the bytes", Relation::ElementBytes16},
        {"another pitch (twice as wide, half as high)", Relation::OtherPitch},
        {"another tile mode", Relation::OtherTileMode},
        {"a larger texture over a small target", Relation::LargerOverSmallTarget},
    };
    struct Kind {
        const char* name;
        u32 tile_mode;
        u32 other_mode;
    };
    const Kind kinds[] = {{"linear", 8, 13}, {"thin 1D", 13, 14}, {"thin 2D", 14, 13}};
    struct ElementFormat {
        AmdGpu::DataFormat data;
        u32 bytes;
    };
    const auto element_format = [](Relation relation) -> ElementFormat {
        switch (relation) {
        case Relation::ElementBytes1:
            return {AmdGpu::DataFormat::Format8, 1};
        case Relation::ElementBytes2:
            return {AmdGpu::DataFormat::Format16, 2};
        case Relation::ElementBytes8:
            return {AmdGpu::DataFormat::Format32_32, 8};
        case Relation::ElementBytes16:
            return {AmdGpu::DataFormat::Format32_32_32_32, 16};
        default:
            return {AmdGpu::DataFormat::Format32, 4};
        }
    };
    const auto layout_of = [](u32 pitch, u32 height, u32 bits, u32 mode) {
        VideoCore::ImageLayoutParams params{};
        params.pitch = pitch;
        params.height = height;
        params.element_bits = bits;
        params.tile_mode = static_cast<AmdGpu::TileMode>(mode);
        return VideoCore::ComputeImageSize(params);
    };
    const u64 out = base + kLevelTable;
    u64 address = out + 0x10000;
    u32 cell = 0;
    for (const Row& row : rows) {
        for (const Kind& kind : kinds) {
            for (const bool sampled_first : {true, false}) {
                SCOPED_TRACE(fmt::format("{} target, the texture {}{}", kind.name, row.name,
                                         sampled_first ? ", sampled before the draw" : ""));
                const VideoCore::MacroTileExtent macro = VideoCore::GetMacroTileExtents(
                    static_cast<AmdGpu::TileMode>(kind.tile_mode), 32, 1, false);
                const bool small = row.relation == Relation::LargerOverSmallTarget;
                const u32 side = std::max({64u, macro.width, macro.height});
                const u32 target_side = small ? 16 : side;
                // The target's layout: a macro-tiled mode over fewer texels
                // than one macro tile lies in 1D micro tiles.
                const bool fallback = macro.width != 0 &&
                                      (target_side < macro.width || target_side < macro.height);
                const u32 target_mode = fallback ? 13 : kind.tile_mode;
                const VideoCore::ImageLayout target_layout =
                    layout_of(target_side, target_side, 32, target_mode);
                ASSERT_TRUE(target_layout.valid);
                ASSERT_EQ(target_layout.mips[0].pitch, target_side);
                const ks::test::gcn::Surface target_surface{
                    .tile_mode = static_cast<AmdGpu::TileMode>(target_mode),
                    .bpp = 32,
                    .pitch = target_layout.mips[0].pitch,
                    .height = target_layout.mips[0].height};
                // The texture's descriptor.
                const ElementFormat format = element_format(row.relation);
                u32 width = side;
                u32 height = side;
                u32 pitch = side;
                u32 mode = kind.tile_mode;
                switch (row.relation) {
                case Relation::SubRectangle:
                    width = side * 3 / 4 + 4;
                    height = side / 2 + 4;
                    break;
                case Relation::ElementBytes1:
                case Relation::ElementBytes2:
                case Relation::ElementBytes8:
                case Relation::ElementBytes16:
                    width = pitch = side * 4 / format.bytes;
                    break;
                case Relation::OtherPitch:
                    width = pitch = side * 2;
                    height = side / 2;
                    break;
                case Relation::OtherTileMode:
                    mode = kind.other_mode;
                    break;
                default:
                    break;
                }
                const VideoCore::ImageLayout texture_layout =
                    layout_of(pitch, height, format.bytes * 8, mode);
                ASSERT_TRUE(texture_layout.valid);
                const ks::test::gcn::Surface texture_surface{
                    .tile_mode = static_cast<AmdGpu::TileMode>(mode),
                    .bpp = format.bytes * 8,
                    .pitch = texture_layout.mips[0].pitch,
                    .height = texture_layout.mips[0].height};
                const u64 bytes = std::max<u64>(target_layout.size_bytes,
                                                texture_layout.size_bytes);
                const u64 at = address;
                address += (bytes + 0xFFFF) & ~u64{0xFFFF};
                ASSERT_LE(address, base + kLevelTable + kLevelTableBytes);

                // Guest memory as the draws leave it, byte by byte.
                std::vector<u32> words(bytes / 4);
                for (u32 i = 0; i < words.size(); ++i) {
                    words[i] = 0x10000000 | (cell << 18) | i;
                }
                Store(at, words);
                std::vector<u8> memory(bytes);
                std::memcpy(memory.data(), words.data(), bytes);
                const u32 covered = target_side / 2;
                const auto draw_into_memory = [&](u32 value) {
                    for (u32 y = 0; y < target_side; ++y) {
                        for (u32 x = 0; x < covered; ++x) {
                            for (u32 b = 0; b < 4; ++b) {
                                memory[ks::test::gcn::SurfaceAddress(target_surface, x, y, 0, b)] =
                                    static_cast<u8>(value >> (8 * b));
                            }
                        }
                    }
                };
                // Channel 0 of texel (x, 0): up to four bytes.
                const u32 channel_bytes = std::min(format.bytes, 4u);
                const auto expected = [&](u32 x) {
                    u32 value = 0;
                    for (u32 b = 0; b < channel_bytes; ++b) {
                        value |= u32{memory[ks::test::gcn::SurfaceAddress(texture_surface, x, 0,
                                                                          0, b)]}
                                 << (8 * b);
                    }
                    return value;
                };
                AmdGpu::Image tsharp = Shader::Testing::PackImage(
                    {.base = at, .dfmt = format.data, .nfmt = AmdGpu::NumberFormat::Uint,
                     .width = width, .height = height, .pitch = pitch});
                tsharp.words[3] |= mode << 20;
                const u32 read_texels = std::min(width, kThreads);
                const auto read = [&](Pm4Builder& b) {
                    std::vector<u32> user_data = Words(Dwords(out, kThreads));
                    user_data.insert(user_data.end(), tsharp.words.begin(), tsharp.words.end());
                    Dispatch(b, base + kTextureProgram, user_data);
                };
                const auto wrong_texels = [&] {
                    u32 wrong = 0;
                    for (u32 x = 0; x < read_texels; ++x) {
                        wrong += Load(out + 4 * x) != expected(x);
                    }
                    return wrong;
                };
                Store(out, 0xEEEEEEEE, kThreads);
                if (sampled_first) {
                    RunAlone(read);
                    ASSERT_EQ(wrong_texels(), 0u) << "the texture did not read its old bytes";
                }
                const Target target{at, kind.tile_mode, target_side, target_side, target_side,
                                    target_side};
                for (u32 round = 0; round < 2; ++round) {
                    const u32 drawn = 0x7A000000 | (round << 20) | (cell << 8) | 0x5C;
                    draw_into_memory(drawn);
                    Store(out, 0xEEEEEEEE, kThreads);
                    Streams s;
                    TargetDraw(s.dcb, target, drawn, covered);
                    read(s.dcb);
                    Fence(s.dcb);
                    Run(s);
                    EXPECT_EQ(wrong_texels(), 0u)
                        << "after draw " << round + 1 << ": texel 0 reads " << std::hex
                        << Load(out) << ", expected " << expected(0) << "; texel "
                        << read_texels - 1 << " reads " << Load(out + 4 * (read_texels - 1))
                        << ", expected " << expected(read_texels - 1);
                }
                ++cell;
            }
        }
    }
    RecordProperty("cells", static_cast<int>(cell));
}

// A draw into one slice of a volume texture (a colour-grading table drawn
// slice by slice, a froxel pass): the colour target names the slice by its
// view's slices from the volume's base (the slice alone, or the slice to the
// last) or, where the tile mode keeps each slice's texels together, by its
// base at the slice. The volume sampled afterwards reads the drawn value in
// that slice and the old ones in the slices beside it; it was sampled
// before the draw or not. Rows: the volume's tile mode (linear, thin 1D and
// 2D, thick 1D and 2D, which interleave four slices in each tile), every
// slice.
TEST_P(MipLevelTargetTest, ADrawIntoASliceOfAVolumeIsWhatThatSliceSamples) {
    // A slice named as a layer is: by the target's base (at the slice) or
    // by its view's slices from the volume's base.
    constexpr u32 kModesTried[] = {8, 13, 14, 19, 20};
    constexpr u32 kSide = 16;
    constexpr u32 kSlices = 4;
    const u64 outputs = base + kLevelTable;
    u64 next = outputs + 0x10000;
    u32 cell = 0;
    for (const u32 mode : kModesTried) {
        VideoCore::ImageLayoutParams params{};
        params.pitch = kSide;
        params.height = kSide;
        params.depth = kSlices;
        params.tile_mode = static_cast<AmdGpu::TileMode>(mode);
        const VideoCore::ImageLayout layout = VideoCore::ComputeImageSize(params);
        ASSERT_TRUE(layout.valid);
        const VideoCore::MipInfo& level = layout.mips[0];
        const bool thick = AmdGpu::GetMicroTileThickness(AmdGpu::GetArrayMode(
                               static_cast<AmdGpu::TileMode>(mode))) > 1;
        const u32 slice_bytes = level.size / kSlices;
        const ks::test::gcn::Surface surface{.tile_mode = static_cast<AmdGpu::TileMode>(mode),
                                             .bpp = 32,
                                             .pitch = level.pitch,
                                             .height = level.height};
        for (u32 slice = 0; slice < kSlices; ++slice) {
            for (const Addressing addressing :
                 {Addressing::BaseAtLayer, Addressing::SliceSelected,
                  Addressing::SlicesToTheLast}) {
                if (addressing == Addressing::BaseAtLayer && thick) {
                    continue;
                }
                for (const bool sampled_first : {true, false}) {
                    SCOPED_TRACE(fmt::format(
                        "tile mode {}, slice {}, the target {}{}", mode, slice,
                        addressing == Addressing::BaseAtLayer     ? "based at the slice"
                        : addressing == Addressing::SliceSelected ? "selecting the slice"
                                                                  : "selecting the slices from "
                                                                    "it to the last",
                        sampled_first ? ", the volume sampled before the draw" : ""));
                    const u64 address = next;
                    next += (level.size + 0xFFFF) & ~u64{0xFFFF};
                    ASSERT_LE(next, base + kLevelTable + kLevelTableBytes);
                    const auto old_value = [&](u32 z) { return 0x01000000 | (cell << 8) | z; };
                    std::vector<u32> words(level.size / 4, 0xEEEEEEEE);
                    for (u32 z = 0; z < kSlices; ++z) {
                        for (u32 y = 0; y < kSide; ++y) {
                            for (u32 x = 0; x < kSide; ++x) {
                                words[ks::test::gcn::SurfaceAddress(surface, x, y, z) / 4] =
                                    old_value(z);
                            }
                        }
                    }
                    Store(address, words);
                    AmdGpu::Image tsharp = Shader::Testing::PackImage(
                        {.base = address, .dfmt = AmdGpu::DataFormat::Format32,
                         .nfmt = AmdGpu::NumberFormat::Uint, .width = kSide, .height = kSide,
                         .type = 10, .depth = kSlices, .pitch = kSide});
                    tsharp.words[3] |= mode << 20;
                    const auto read = [&](Pm4Builder& b, u32 z, u64 out) {
                        std::vector<u32> user_data = Words(Dwords(out, kThreads));
                        user_data.insert(user_data.end(), tsharp.words.begin(),
                                         tsharp.words.end());
                        user_data.push_back(z);
                        Dispatch(b, base + kVolumeProgram, user_data);
                    };
                    const u64 out = outputs + (cell % 64) * 0x400;
                    Store(out, 0xEEEEEEEE, 4 * kThreads);
                    if (sampled_first) {
                        Streams prime;
                        read(prime.dcb, slice, out);
                        Fence(prime.dcb);
                        Run(prime);
                        ASSERT_EQ(Load(out), old_value(slice)) << "the slice did not read its texels";
                    }
                    Target target{address, mode, kSide, kSide, level.pitch, level.height, true};
                    if (addressing == Addressing::BaseAtLayer) {
                        target.address = address + u64{slice} * slice_bytes;
                    } else {
                        target.slice_start = slice;
                        target.slice_max =
                            addressing == Addressing::SliceSelected ? slice : kSlices - 1;
                    }
                    const u32 drawn = 0x7A000000 | cell;
                    Streams s;
                    TargetDraw(s.dcb, target, drawn, kSide);
                    read(s.dcb, slice, out);
                    u32 beside = 0;
                    for (const u32 z : {slice - 1, slice + 1}) {
                        if (z < kSlices) {
                            read(s.dcb, z, out + (++beside) * 0x100);
                        }
                    }
                    Fence(s.dcb);
                    Run(s);
                    u32 wrong = 0;
                    for (u32 x = 0; x < kSide; ++x) {
                        wrong += Load(out + 4 * x) != drawn;
                    }
                    EXPECT_EQ(wrong, 0u) << "texel 0 of the slice reads " << std::hex
                                         << Load(out) << ", drawn " << drawn;
                    beside = 0;
                    for (const u32 z : {slice - 1, slice + 1}) {
                        if (z < kSlices) {
                            EXPECT_EQ(Load(out + (++beside) * 0x100), old_value(z))
                                << "slice " << z << " lost its texels";
                        }
                    }
                    ++cell;
                }
            }
        }
    }
    RecordProperty("cells", static_cast<int>(cell));
}

constexpr auto& kModes = ks::test::kRasterizerModes;
constexpr auto ModeName = ks::test::RasterizerModeName;

INSTANTIATE_TEST_SUITE_P(Modes, CoherenceTest, ::testing::ValuesIn(kModes), ModeName);
INSTANTIATE_TEST_SUITE_P(Modes, MipLevelTargetTest, ::testing::ValuesIn(kModes), ModeName);
INSTANTIATE_TEST_SUITE_P(Modes, DispatchLimitTest, ::testing::Values(kModes[0]), ModeName);
INSTANTIATE_TEST_SUITE_P(Modes, BindingOrderTest, ::testing::Values(kModes[0]), ModeName);

} // namespace
