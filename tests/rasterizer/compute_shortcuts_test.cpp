// Compute shortcuts and the copy-list replacement on the test device over
// real guest memory. Shortcuts run over the real caches: the zero fills
// clear exactly the image they cover, the pattern fill clears with its
// value in memory order, the metadata clear marks every slice once; every
// read of guest memory declines when the bytes are unmapped or GPU-written.
// The copy list runs over the cache doubles (a host-visible mirror): one
// batch for neighbouring entries, two for entries 80 MiB apart, and every
// entry outside its buffers hands the dispatch back to the real shader.
// Dispatches: counts from the registers, or read by the GPU from the cache
// buffer over GPU-mapped arguments.
#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu/core/memory/memory_manager.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/video_core/buffer_cache/buffer.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/compute_shortcut_ports.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/compute_shortcuts.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/copy_shader_hle.h"
#include "gpu/video_core/skipcache/framework.h"
#include "gpu/video_core/texture_cache/texture_cache.h"
#include "gpu_fakes/fake_gpu_caches.h"
#include "guest_rasterizer_fixture.h"
#include "shader_records/descriptors.h"
#include "vk_recorder/vk_recorder.h"

namespace {

using Shader::BufferType;
using Shader::Testing::PackBuffer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

/// An address no test maps.
constexpr u64 kUnmapped = 0x7F'0000'0000ull;

/// One buffer resource of a test shader; its V# lies in user data.
struct BufferSpec {
    AmdGpu::Buffer sharp;
    BufferType type = BufferType::Guest;
    bool written = false;
    bool formatted = false;
};

/// A compute stage whose buffer i reads its V# directly from user-data
/// words 4i..4i+3.
struct ComputeStage {
    // Works in two passes, because the info is constructed from the user data: the first pass
    // copies the descriptors in, the second declares the resources that point at them. User data
    // holds 16 words, so a stage can take at most four buffers; a fifth would be copied past the
    // end of the array.
    ComputeStage(u64 hash, std::initializer_list<BufferSpec> buffers) {
        u32 slot = 0;
        for (const BufferSpec& spec : buffers) {
            std::copy(spec.sharp.words.begin(), spec.sharp.words.end(),
                      user_data.begin() + 4 * slot++);
        }
        info = std::make_unique<Shader::Info>(Shader::HwStage::Compute, Shader::SwStage::Compute,
                                              hash, 0, user_data);
        // The second pass restarts at zero and walks the list in the same order, so each
        // resource's index meets the words copied for it above.
        slot = 0;
        for (const BufferSpec& spec : buffers) {
            Shader::BufferResource resource{};
            resource.direct = true;
            resource.sharp.kind = Shader::SharpFetchKind::Direct;
            // The index counts 32-bit words, not buffers: the third buffer of a stage gets 8.
            resource.sharp.indices[0] = static_cast<u16>(4 * slot++);
            resource.buffer_type = spec.type;
            resource.is_written = spec.written;
            resource.is_formatted = spec.formatted;
            // The result is checked so that a resource the list refuses fails the test, instead of
            // leaving a stage with fewer buffers than the case describes.
            EXPECT_TRUE(info->buffers.push_back(resource));
        }
    }
    std::array<u32, 16> user_data{};
    std::unique_ptr<Shader::Info> info;
};

// Sets only the words a test varies: the workgroup counts in words 1 to 3 and the threads per
// group along x in word 7. All others stay zero.
AmdGpu::ComputeProgram Program(u32 x, u32 y = 1, u32 z = 1, u32 threads_x = 64) {
    AmdGpu::ComputeProgram cs{};
    cs.words[1] = x;
    cs.words[2] = y;
    cs.words[3] = z;
    cs.words[7] = threads_x;
    return cs;
}

// With a stride of 0 the record count is a byte count, so Bytes(target, 4096) covers 4096 bytes.
AmdGpu::Buffer Bytes(u64 base, u32 bytes, AmdGpu::DataFormat dfmt = {}) {
    return PackBuffer({.base = base, .stride = 0, .num_records = bytes, .dfmt = dfmt});
}

class ShortcutsTest : public ks::test::GuestRasterizerTest {
protected:
    void SetUp() override {
        SetUpDevice(64);
        // A skip or a fatal failure inside the helper returns only from the helper, so it has to
        // be tested here before anything uses the device.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        MakeRasterizer({}, QuietSettings());
        // Borrowed from the rasterizer, and therefore valid only while that rasterizer lives.
        textures = rasterizer->GetTextureCache();
    }

    // The shortcut calls receive the ports as a named object, so each case stores the result in a
    // local before its call.
    Vulkan::ComputeShortcutPorts Ports() {
        return {rasterizer->Caches(), *runtime, *Core::MemoryManager::Instance()};
    }

    /// A linear single-level image of 32-bit texels at the address; `tile_mode`
    /// and the raw pitch as a descriptor may give them (the layout's padded
    /// pitch is `padded_pitch`, or the width).
    Common::SlotId MakeImage(u64 address, u32 width, u32 height,
                             vk::Format format = vk::Format::eR8G8B8A8Unorm, u32 tile_mode = 8,
                             u32 raw_pitch = 0, u32 padded_pitch = 0) {
        VideoCore::ImageInfo info{};
        info.format = format;
        info.width = width;
        info.height = height;
        info.tile_mode = tile_mode;
        // The raw pitch only fills the descriptor's field. The size and the mip layout below
        // follow the padded pitch, so the two can disagree on purpose: raw 8 with padded 16
        // describes rows of 16 texels.
        info.pitch = raw_pitch != 0 ? raw_pitch : width;
        const u32 pitch = padded_pitch != 0 ? padded_pitch : width;
        info.guest_address = address;
        // The size is in bytes of padded rows: 8 x 8 texels give 256, and the same image padded to
        // 16 gives 512. The shortcuts are tested against this size, so changing the formula
        // changes which cases match.
        info.guest_size = u64{pitch} * height * 4;
        info.element_bits = 32;
        info.mip_layout[0] = {static_cast<u32>(info.guest_size), static_cast<u16>(pitch),
                              static_cast<u16>(height), 0};
        return textures->CreateImage(info);
    }

    /// The image's first texel, read back from the GPU.
    u32 FirstTexel(Common::SlotId id) {
        // The buffer is local, so the copy into it has to be complete before the function returns
        // as well as before the texel is read.
        VideoCore::Buffer out{*vk, 0, 256, VideoCore::MemoryType::HostCached, "texel readback"};
        const vk::BufferImageCopy region{
            .imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
            .imageExtent = {1, 1, 1}};
        runtime->DownloadImage(&textures->GetImage(id), &out, {&region, 1});
        EXPECT_TRUE(scheduler->Finish());
        // The memory is host-cached, so the range is invalidated after the GPU has finished and
        // before the read; otherwise the CPU could see stale bytes.
        out.Invalidate(0, 4);
        u32 texel = 0;
        std::memcpy(&texel, out.Mapped().data(), 4);
        return texel;
    }

    template <typename T>
    void Poke(u64 address, T value) {
        // The guest address is used directly as a host pointer, so it must lie in memory the
        // fixture has mapped; kUnmapped must never be passed here.
        std::memcpy(reinterpret_cast<void*>(address), &value, sizeof(T));
    }

    VideoCore::TextureCache* textures = nullptr;
};

TEST_F(ShortcutsTest, ZeroFillsClearExactlyTheImageTheyCover) {
    struct Case {
        const char* name;
        u64 hash;
        u32 dim_x;
        // A row is 8 texels of 4 bytes, 32 bytes, so 8 rows make 256 bytes and 64 rows make 2048.
        u32 image_height; // 8 texels wide
        bool cleared;
    };
    // The counted fill: count 100, one workgroup of 64 threads, a 4096-byte
    // target: 64 dwords. The block fill: two workgroups of 1024 bytes over a
    // 4096-byte buffer.
    const Case cases[] = {
        {"counted fill, 256-byte image", Vulkan::kCountedZeroFillHash, 1, 8, true},
        {"counted fill, 512-byte image", Vulkan::kCountedZeroFillHash, 1, 16, false},
        {"block fill, 2048-byte image", Vulkan::kBlockZeroFillHash, 2, 64, true},
        {"block fill, 4096-byte image", Vulkan::kBlockZeroFillHash, 2, 128, false},
    };
    const u64 count = base + 0x100;
    const u64 value = base + 0x200;
    // The count is larger than the 64 threads that run, so the dispatch is what limits the fill:
    // 64 dwords, 256 bytes, exactly the 8 x 8 image. The 512-byte image would be only half
    // covered, and clearing it would wipe texels the shader leaves alone.
    Poke<u64>(count, 100);
    Poke<u32>(value, 0);
    u64 target = base + 0x10000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own 64 KiB, so an image left in the cache by an earlier case cannot
        // overlap the one under test.
        target += 0x10000;
        MakeImage(target, 8, c.image_height);
        const AmdGpu::Buffer target_sharp = Bytes(target, 4096);
        // The counted fill is given a flattened buffer ahead of its target here and none in the
        // next test, and is expected to be taken in both, so matching must not depend on that
        // buffer. The block fill has only its target; its last case has an image as large as the
        // whole 4096-byte buffer, yet two workgroups write only 2048 bytes of it.
        const ComputeStage stage =
            c.hash == Vulkan::kCountedZeroFillHash
                ? ComputeStage{c.hash,
                               {{Bytes(0x1000, 64), BufferType::Flatbuf},
                                {target_sharp, BufferType::Guest, true},
                                {Bytes(count, 8)},
                                {Bytes(value, 4)}}}
                : ComputeStage{c.hash, {{target_sharp, BufferType::Guest, true}}};
        // Created after the image, so the recorder sees only commands issued from here on, not
        // those of the setup.
        ks::test::VkRecorder recorder{"vkCmdClearColorImage"};
        auto ports = Ports();
        EXPECT_EQ(Vulkan::TakeComputeShortcut(*stage.info, Program(c.dim_x), ports), c.cleared);
        // A declined shortcut must also leave no clear behind, since the real shader is then
        // expected to do the work.
        EXPECT_EQ(recorder.Take().size(), c.cleared ? 1u : 0u);
    }
}

TEST_F(ShortcutsTest, CountedFillReadsItsCountOnlyWhereGuestMemoryIsCurrent) {
    struct Case {
        const char* name;
        u64 count_at;
        u64 count;
        u32 value;
        bool gpu_written;
        bool cleared;
    };
    const u64 count = base + 0x100;
    const u64 value = base + 0x200;
    // Each row after the first changes one condition of a fill that is otherwise taken. The count
    // above 32 bits keeps 64 in its low half, so a reader that truncated it would see a valid
    // count and wrongly clear.
    const Case cases[] = {
        {"current", count, 64, 0, false, true},
        {"count unmapped", kUnmapped, 64, 0, false, false},
        {"fill value not zero", count, 64, 7, false, false},
        {"count above 32 bits", count, (u64{1} << 32) | 64, 0, false, false},
        {"count written by the GPU", count, 64, 0, true, false},
    };
    u64 target = base + 0x10000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        target += 0x10000;
        MakeImage(target, 8, 8);
        Poke<u64>(count, c.count);
        Poke<u32>(value, c.value);
        // The mark comes after the store, so the bytes hold a good count of 64 and only the mark
        // can cause the refusal. Nothing in the loop takes the mark back explicitly, so keep this
        // row last.
        if (c.gpu_written) {
            rasterizer->Caches().MarkRegionAsGpuModified(count, 8);
        }
        // Every size agrees here: 64 dwords by count, 64 threads in one workgroup, a 256-byte
        // buffer and an 8 x 8 image. The rows therefore test only how the count and the value are
        // read.
        const ComputeStage stage{Vulkan::kCountedZeroFillHash,
                                 {{Bytes(target, 256), BufferType::Guest, true},
                                  {Bytes(c.count_at, 8)},
                                  {Bytes(value, 4)}}};
        auto ports = Ports();
        EXPECT_EQ(Vulkan::IsComputeImageClear(*stage.info, Program(1), ports), c.cleared);
    }
}

TEST_F(ShortcutsTest, PatternFillClearsWithItsValueOnlyWhenTheValueIsCurrent) {
    struct Case {
        const char* name;
        u32 dim_x;
        u64 value_at;
        bool gpu_written;
        bool cleared;
    };
    const u64 value = base + 0x300;
    // 32-bit texels, 16 workgroups of 128 elements: an 8192-byte image.
    const Case cases[] = {
        {"current", 16, value, false, true},
        {"eight workgroups: another size", 8, value, false, false},
        {"value unmapped", 16, kUnmapped, false, false},
        {"value written by the GPU", 16, value, true, false},
    };
    // Four different words make the order visible: the single-component texel must read
    // 0x11223344. Taking the words from the other end would give 0xDDEEFF00, and swapping the
    // bytes 0x44332211.
    const std::array<u32, 4> words{0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};
    std::memcpy(reinterpret_cast<void*>(value), words.data(), sizeof(words));
    u64 target = base + 0x10000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        target += 0x10000;
        const Common::SlotId id = MakeImage(target, 32, 64, vk::Format::eR32Uint);
        if (c.gpu_written) {
            rasterizer->Caches().MarkRegionAsGpuModified(value, 16);
        }
        // The buffer shrinks with the dispatch, so it always matches what the shader writes. With
        // eight workgroups that is 8 x 128 x 4 = 4096 bytes against an image of 8192, and only the
        // image's size is wrong.
        const u32 image_bytes = c.dim_x * 128 * 4;
        const ComputeStage stage{
            0x1234,
            {{Bytes(c.value_at, 16)},
             {Bytes(target, image_bytes, AmdGpu::DataFormat::Format32), BufferType::Guest, true,
              true},
             {Bytes(0x1000, 64), BufferType::Flatbuf}}};
        auto ports = Ports();
        EXPECT_EQ(Vulkan::TakeComputeShortcut(*stage.info, Program(c.dim_x), ports), c.cleared);
        // Only a cleared image has contents the test can predict, so the others are not read back.
        if (c.cleared) {
            EXPECT_EQ(FirstTexel(id), words[0]);
        }
    }
}

// The copy of the bytes stands for a copy of the texels only where both
// images lay them out alike: the padded pitch whatever raw pitch each
// descriptor gives, one tiling; otherwise the shader moves the bytes.
TEST_F(ShortcutsTest, ImageCopyNeedsExactlyOneWrittenBufferOverTwoMatchingImages) {
    // A zero pitch means the width, as MakeImage resolves it, so a default layout is an 8 x 8
    // image with tight rows, 256 bytes.
    struct Layout {
        u32 width = 8;
        u32 height = 8;
        u32 tile_mode = 8;
        u32 raw_pitch = 0;
        u32 padded_pitch = 0;
    };
    struct Case {
        const char* name;
        bool first_written;
        bool second_written;
        u32 threads_x;
        bool copied;
        // The second layout stands before the first so that rows which vary only the second image
        // can leave the other at its default.
        Layout second{};
        Layout first{};
    };
    // Several refused rows have the same byte size as the first image, so comparing sizes is not
    // enough: 4 wide padded to 8 over 8 rows, and 16 x 4, are both 256 bytes. The padded row that
    // is copied has 16 x 8 x 4 = 512 bytes on both sides, though the raw pitches are 16 and 8.
    const Case cases[] = {
        {"first read, second written", false, true, 64, true},
        {"first written, second read", true, false, 64, true},
        {"both written", true, true, 64, false},
        {"neither written", false, false, 64, false},
        {"128 threads", false, true, 128, false},
        {"the second in thin 1D", false, true, 64, false, {.tile_mode = 13}},
        {"the second in depth 1D", false, true, 64, false, {.tile_mode = 5}},
        {"rows padded to 16, the second's descriptor giving the width as the pitch", false,
         true, 64, true, {.raw_pitch = 8, .padded_pitch = 16},
         {.raw_pitch = 16, .padded_pitch = 16}},
        {"the second 4 wide, its rows padded to 8: other texels", false, true, 64, false,
         {.width = 4, .padded_pitch = 8}},
        {"the second 6 wide over the same pitch of 8: other texels", false, true, 64, false,
         {.width = 6, .raw_pitch = 8, .padded_pitch = 8}},
        {"the second 16 x 4: another pitch over as many bytes", false, true, 64, false,
         {.width = 16, .height = 4}},
    };
    u64 at = base + 0x10000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The address advances before each use, so the two images of a case, and those of all
        // cases, lie 64 KiB apart.
        const u64 first = at += 0x10000;
        const u64 second = at += 0x10000;
        // The first buffer's image must hold the GPU's newest contents.
        const Layout& f = c.first;
        const Layout& s = c.second;
        // The assignment replaces whatever flags the new image had, rather than adding to them.
        textures->GetImage(MakeImage(first, f.width, f.height, vk::Format::eR8G8B8A8Unorm,
                                     f.tile_mode, f.raw_pitch, f.padded_pitch))
            .flags = VideoCore::GpuModified;
        MakeImage(second, s.width, s.height, vk::Format::eR8G8B8A8Unorm, s.tile_mode,
                  s.raw_pitch, s.padded_pitch);
        // The copy moves the first image's bytes, 256 a workgroup.
        const u32 bytes = (f.padded_pitch != 0 ? f.padded_pitch : f.width) * f.height * 4;
        // Both buffers take their size from the first image, even where the second is laid out
        // differently, so a refusal comes from the images and not from unequal buffers.
        const ComputeStage stage{
            0x5678,
            {{Bytes(first, bytes, AmdGpu::DataFormat::Format32), BufferType::Guest,
              c.first_written, true},
             {Bytes(second, bytes, AmdGpu::DataFormat::Format32), BufferType::Guest,
              c.second_written, true}}};
        ks::test::VkRecorder recorder{"vkCmdCopyImage"};
        auto ports = Ports();
        // 64 threads moving one 4-byte texel each make 256 bytes a workgroup: one group for the 8
        // x 8 image, two for the rows padded to 16. With 128 threads the same group count no
        // longer matches the bytes.
        EXPECT_EQ(Vulkan::IsComputeImageCopy(*stage.info, Program(bytes / 256, 1, 1, c.threads_x),
                                             ports),
                  c.copied);
        EXPECT_EQ(recorder.Take().size(), c.copied ? 1u : 0u);
    }
}

TEST_F(ShortcutsTest, MetaClearMarksEverySliceOnceUnlessTheShaderComputesTiledAddresses) {
    const u64 cmask = base + 0x8000;
    const u64 other = base + 0x9000;
    const Common::SlotId owner = MakeImage(base + 0x10000, 8, 8);
    // The metadata is registered under its own address, apart from the image's texels, and names
    // the owner by slot and uid.
    textures->RegisterMeta(cmask, {.type = VideoCore::TextureCache::MetaType::CMask,
                                   .image_id = owner,
                                   .owner_uid = textures->GetImage(owner).uid});
    u32* pending = rasterizer->Caches().PendingClears(cmask);
    // Fatal, because the loop dereferences the pointer.
    ASSERT_NE(pending, nullptr);
    auto& framework = VideoCore::Skipcache::Framework::Instance();
    struct Case {
        const char* name;
        bool xor_flag;
        bool reads_meta;
        bool taken;
        u64 meta_changes;
    };
    // The rows share one metadata range and depend on their order: the first sets the pending
    // bits, the second finds them set and must still be taken without counting a change. The last
    // two are refused and must leave the bits as they are.
    const Case cases[] = {
        {"first clear", false, false, true, 1},
        {"already cleared: no change", false, false, true, 0},
        {"with a 32-bit XOR", true, false, false, 0},
        {"reading metadata too", false, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComputeStage stage{0x4321,
                           {{Bytes(c.reads_meta ? cmask : other, 64)},
                            {Bytes(cmask, 64), BufferType::Guest, true}}};
        // Set after construction, which is why this stage is not const.
        stage.info->has_bitwise_xor = c.xor_flag;
        // The counter belongs to a shared instance and keeps its value between cases, so only the
        // difference is compared.
        const u64 before = framework.metadata_change_counter.load();
        auto ports = Ports();
        EXPECT_EQ(Vulkan::IsComputeMetaClear(*stage.info, ports), c.taken);
        EXPECT_EQ(framework.metadata_change_counter.load() - before, c.meta_changes);
        // All 32 bits set means every slice is waiting for its clear.
        EXPECT_EQ(*pending, ~0u);
    }
}

/// The copy list and dispatches over the cache doubles: the list in guest
/// memory, the buffers in a 96 MiB host-visible mirror.
class CopyListTest : public ks::test::GuestRasterizerTest {
protected:
    static constexpr u64 kMirror = 0x40'0000'0000ull;
    static constexpr u64 kMirrorSize = 0x600'0000;
    static constexpr u64 kSrc = kMirror;
    // The destination starts 88 MiB into the mirror, which leaves room below it for a source entry
    // at 80 MiB and 8 MiB above it for the copies.
    static constexpr u64 kDst = kMirror + 0x580'0000;
    static constexpr u32 kStride = 16;

    void SetUp() override {
        SetUpDevice(16);
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        auto fake = std::make_unique<ks::test::FakeGpuCaches>(vk, kMirror, kMirrorSize);
        // The raw pointers are taken before ownership moves into the parts, and are how the tests
        // reach the doubles afterwards.
        caches = fake.get();
        auto source = std::make_unique<ks::test::FakePipelineSource>();
        pipelines = source.get();
        Vulkan::RasterizerParts parts;
        parts.caches = std::move(fake);
        parts.pipelines = std::move(source);
        // The rasterizer is given the address of the fixture's own registers, so a test changes
        // the next direct dispatch by assigning to cs.
        parts.compute = &cs;
        MakeRasterizer(std::move(parts), QuietSettings());
        // The bytes run 1, 2, 3 and so on, so a destination that was never written cannot pass for
        // a copy of the first 32.
        for (u32 i = 0; i < 0x100; ++i) {
            caches->Mirror(kSrc)[i] = static_cast<u8>(i + 1);
        }
        // The statistics are shared by all tests, so they are reset for the exact totals checked
        // below.
        Vulkan::CopyShaderHleStats() = {};
    }

    /// Writes the entries {destination, source, count − 1} as the list.
    void List(std::initializer_list<std::array<u32, 3>> entries) {
        u64 at = base;
        // Entries are packed 12 bytes apart, the stride Run gives the list. The first two words
        // count elements of 16 bytes, and a third word of 0 means one element.
        for (const auto& entry : entries) {
            std::memcpy(reinterpret_cast<void*>(at), entry.data(), 12);
            at += 12;
        }
    }

    /// The copy-list shader over the list at `list` with `records` entries
    /// and source and destination buffers of the given element counts.
    bool Run(u32 n, u32 src_records = 0x54'0000, u32 dst_records = 0x1000, u64 list = 0,
             u32 list_records = 64, u32 dst_stride = kStride) {
        // A list address of 0 stands for the list at the start of guest memory. The default source
        // size, 0x540000 records of 16 bytes, is 84 MiB: enough for the entry at 80 MiB and still
        // below the destination.
        const ComputeStage stage{
            Vulkan::kCopyListShaderHash,
            {{PackBuffer({.base = list != 0 ? list : base, .stride = 12,
                          .num_records = list_records})},
             {PackBuffer({.base = kSrc, .stride = kStride, .num_records = src_records})},
             {PackBuffer({.base = kDst, .stride = dst_stride, .num_records = dst_records}),
              BufferType::Guest, true}}};
        Vulkan::ComputeShortcutPorts ports{*caches, *runtime, *Core::MemoryManager::Instance()};
        // Drops what earlier calls logged, so the next TakeLog shows this run alone.
        caches->TakeLog();
        return Vulkan::ExecuteShaderHLE(*stage.info, Program(n), ports);
    }

    ks::test::FakeGpuCaches* caches = nullptr;
    ks::test::FakePipelineSource* pipelines = nullptr;
    AmdGpu::ComputeProgram cs = Program(1);
};

TEST_F(CopyListTest, NeighbouringEntriesShareOneBatchAndDistantOnesDoNot) {
    ks::test::VkRecorder recorder{"vkCmdCopyBuffer"};
    // No entries: nothing read, copied or marked, and the dispatch is done.
    EXPECT_TRUE(Run(0));
    EXPECT_THAT(caches->TakeLog(), IsEmpty());
    EXPECT_THAT(recorder.Take(), IsEmpty());

    List({{0, 0, 0}, {1, 1, 0}});
    EXPECT_TRUE(Run(2));
    // Two neighbouring 16-byte entries are obtained as one 32-byte range on each side, but each
    // destination is marked by itself.
    EXPECT_THAT(caches->TakeLog(),
                ElementsAre(fmt::format("ObtainFlags0 {:#x} 0x20", kSrc),
                            fmt::format("ObtainFlags4 {:#x} 0x20", kDst),
                            fmt::format("MarkGpuModified {:#x} 0x10", kDst),
                            fmt::format("MarkGpuModified {:#x} 0x10", kDst + 16)));
    EXPECT_EQ(recorder.Take().size(), 1u);
    // The copy runs on the GPU, so the mirror can be compared only after the work has finished.
    ASSERT_TRUE(scheduler->Finish());
    EXPECT_EQ(std::memcmp(caches->Mirror(kDst), caches->Mirror(kSrc), 32), 0);

    // Sources 80 MiB apart: two batches, two commands.
    const u32 far = (80u << 20) / kStride;
    List({{0, 0, 0}, {1, far, 0}});
    EXPECT_TRUE(Run(2));
    const auto log = caches->TakeLog();
    // Two obtains for each of the two batches and one mark for each entry make six. The second
    // batch's source comes third, so the first batch's mark must not be made between the two.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[2], fmt::format("ObtainFlags0 {:#x} 0x10", kSrc + u64{far} * kStride));
    EXPECT_EQ(recorder.Take().size(), 2u);
    // Totals over both runs: four entries of 16 bytes, 64 bytes in all. Only the two distant
    // entries count as isolated, and the empty run adds nothing.
    EXPECT_EQ(Vulkan::CopyShaderHleStats().count, 4u);
    EXPECT_EQ(Vulkan::CopyShaderHleStats().isolated, 2u);
    EXPECT_EQ(Vulkan::CopyShaderHleStats().bytes, 64u);
}

TEST_F(CopyListTest, AnythingOutsideTheDescriptorsRunsTheRealShader) {
    struct Case {
        const char* name;
        std::array<u32, 3> entry;
        u32 src_records;
        u32 dst_records;
        u64 list;
        u32 list_records;
        u32 dst_stride;
        bool gpu_written_list;
    };
    // The bounds are missed by one element: {0, 3, 1} reads source elements 3 and 4 of 4, and {15,
    // 0, 1} writes 15 and 16 of 16. A third word of 0xFFFFFFFF means 2^32 elements; adding the one
    // in 32 bits would wrap to an empty copy and let the entry through.
    const Case cases[] = {
        {"past the source records", {0, 3, 1}, 4, 16, 0, 64, kStride, false},
        {"past the destination records", {15, 0, 1}, 16, 16, 0, 64, kStride, false},
        {"count × stride past 32 bits", {0, 0, 0xFFFFFFFF}, 16, 16, 0, 64, kStride, false},
        {"more entries than the list holds", {0, 0, 0}, 16, 16, 0, 1, kStride, false},
        {"list unmapped", {0, 0, 0}, 16, 16, kUnmapped, 64, kStride, false},
        {"list written by the GPU", {0, 0, 0}, 16, 16, 0, 64, kStride, true},
        {"strides differ", {0, 0, 0}, 16, 16, 0, 64, 8, false},
    };
    ks::test::VkRecorder recorder{"vkCmdCopyBuffer"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The double keeps its modified ranges between runs, so each row starts without those of
        // the previous one.
        caches->gpu_modified.clear();
        if (c.gpu_written_list) {
            // 24 bytes are exactly the two entries of the list.
            caches->gpu_modified.emplace_back(base, 24);
        }
        // The first entry is always valid, so the empty log below shows that a bad second entry
        // stops the whole list before any part of it is obtained or copied.
        List({{0, 0, 0}, c.entry});
        EXPECT_FALSE(Run(2, c.src_records, c.dst_records, c.list, c.list_records, c.dst_stride));
        EXPECT_THAT(caches->TakeLog(), IsEmpty());
        EXPECT_THAT(recorder.Take(), IsEmpty());
    }
    // Each row must be counted as declined exactly once; the count starts from the reset in SetUp.
    EXPECT_EQ(Vulkan::CopyShaderHleStats().declined, std::size(cases));
}

/// An empty compute shader (local size 1).
constexpr u32 kEmptyComp[] = {
    0x07230203, 0x00010600, 0x00070000, 0x00000005, 0x00000000, 0x00020011, 0x00000001,
    0x0003000e, 0x00000000, 0x00000001, 0x0005000f, 0x00000005, 0x00000001, 0x6e69616d,
    0x00000000, 0x00060010, 0x00000001, 0x00000011, 0x00000001, 0x00000001, 0x00000001,
    0x00020013, 0x00000002, 0x00030021, 0x00000003, 0x00000002, 0x00050036, 0x00000002,
    0x00000001, 0x00000000, 0x00000003, 0x000200f8, 0x00000004, 0x000100fd, 0x00010038};

TEST_F(CopyListTest, DispatchesReadTheirCountsFromRegistersOrTheCacheBuffer) {
    const vk::Device device = vk->GetDevice();
    const vk::ShaderModuleCreateInfo module_info{.codeSize = sizeof(kEmptyComp),
                                                 .pCode = kEmptyComp};
    const vk::ShaderModule module = device.createShaderModule(module_info, nullptr,
                                                              Vulkan::Dispatcher());
    // The layout is empty because the shader uses no descriptors or push constants.
    const vk::PipelineLayout layout = device.createPipelineLayout({}, nullptr,
                                                                  Vulkan::Dispatcher());
    const vk::ComputePipelineCreateInfo info{
        .stage = {.stage = vk::ShaderStageFlagBits::eCompute, .module = module, .pName = "main"},
        .layout = layout};
    vk::Pipeline pipeline{};
    ASSERT_EQ(device.createComputePipelines({}, 1, &info, nullptr, &pipeline,
                                            Vulkan::Dispatcher()),
              vk::Result::eSuccess);
    // The double receives only the handle; the test still owns the pipeline and destroys it at the
    // end.
    pipelines->compute.handle = pipeline;
    pipelines->has_compute = true;
    // Indirect arguments are accepted only from GPU-mapped memory, so the range that holds them is
    // mapped first.
    rasterizer->MapMemory(kMirror, 0x10000);
    const std::array<u32, 3> counts{2, 1, 1};
    std::memcpy(caches->Mirror(kMirror + 0x40), counts.data(), sizeof(counts));

    ks::test::VkRecorder recorder{{"vkCmdDispatch", "vkCmdDispatchIndirect"}};
    cs = Program(3, 2, 1);
    rasterizer->DispatchDirect();
    // Discards the direct dispatch's entries, so the next check sees only the indirect one.
    caches->TakeLog();
    // Twelve bytes are the three 32-bit group counts. The CPU need not read them: the range is
    // obtained from the cache and the GPU takes the counts from there.
    rasterizer->DispatchIndirect(kMirror, 0x40, 12);
    EXPECT_THAT(caches->TakeLog(),
                ElementsAre(fmt::format("ObtainFlags0 {:#x} 0xc", kMirror + 0x40)));
    // Arguments outside GPU-mapped memory: skipped, nothing obtained.
    rasterizer->DispatchIndirect(kUnmapped, 0, 12);
    EXPECT_THAT(caches->TakeLog(), IsEmpty());
    // The offset 64 is the 0x40 passed above, relative to a cache buffer that begins at kMirror.
    // Exactly two commands also shows that the skipped dispatch recorded nothing.
    EXPECT_THAT(recorder.Take(),
                ElementsAre("vkCmdDispatch(3, 2, 1)",
                            testing::MatchesRegex("vkCmdDispatchIndirect\\(0x[0-9a-f]+, 64\\)")));
    // The recorded dispatches use the pipeline, so they must finish before it is destroyed.
    EXPECT_TRUE(scheduler->Finish());
    device.destroyPipeline(pipeline, nullptr, Vulkan::Dispatcher());
    device.destroyPipelineLayout(layout, nullptr, Vulkan::Dispatcher());
    device.destroyShaderModule(module, nullptr, Vulkan::Dispatcher());
}

} // namespace
