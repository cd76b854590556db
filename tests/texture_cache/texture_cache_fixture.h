// A texture cache over records without Vulkan images, a host that records
// its transfers and keeps deferred deletions until the test lets the GPU
// "pass", guest bytes in a host array, and a page manager that records
// protections.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/video_core/texture_cache/image_description.h"
#include "gpu/video_core/texture_cache/texture_cache.h"
#include "page_watch/recording_page_manager.h"

namespace ks::test {

/// Guest bytes [kGuestBase, kGuestBase + kGuestSize) live in `memory`.
inline constexpr u64 kGuestBase = 0x1000000;
inline constexpr u64 kGuestSize = 0x1000000;

class RecordingTextureHost : public VideoCore::TextureCacheHost {
public:
    struct Copy {
        const VideoCore::Image* dst;
        const VideoCore::Image* src;
        const char* kind;
        u32 mip = 0;
        u32 layer = 0;
    };

    RecordingTextureHost() : memory(kGuestSize, 0) {}

    u64 CurrentTick() const override {
        return tick;
    }
    void DeferUntilGpuDone(std::function<void()> operation) override {
        deferred.push_back(std::move(operation));
    }
    u64 HashGuestMemory(u64 address, u64 size) override {
        ++hashes;
        if (address < kGuestBase || address + size > kGuestBase + kGuestSize) {
            return 0;
        }
        const std::string_view bytes{reinterpret_cast<const char*>(&memory[address - kGuestBase]),
                                     size};
        return std::hash<std::string_view>{}(bytes) | 1;
    }
    bool UploadImage(VideoCore::Image& image, VideoCore::RefreshSite) override {
        uploads.push_back(&image);
        return upload_from_arena;
    }
    void CopyImage(VideoCore::Image& dst, VideoCore::Image& src, u32 first_level) override {
        copies.push_back({&dst, &src, "image", first_level});
    }
    void CopyMip(VideoCore::Image& dst, VideoCore::Image& src, u32 mip, u32 layer) override {
        copies.push_back({&dst, &src, "mip", mip, layer});
    }
    void CopyColorAndDepth(VideoCore::Image& dst, VideoCore::Image& src) override {
        copies.push_back({&dst, &src, "color-depth"});
    }
    bool CopyThroughGuestLayout(VideoCore::Image& dst, VideoCore::Image& src) override {
        copies.push_back({&dst, &src, "guest-layout"});
        return guest_layout_copies;
    }
    bool WriteBackImage(VideoCore::Image& image, bool async) override {
        write_backs.push_back({&image, async});
        return write_back_answer;
    }
    bool WriteBackStencilPlane(VideoCore::Image& image) override {
        plane_write_backs.push_back(&image);
        return write_back_answer;
    }
    bool UploadStencilPlane(VideoCore::Image& image, const VideoCore::ImageInfo&,
                            std::span<const VideoCore::ByteRange> ranges) override {
        plane_uploads.push_back({&image, {ranges.begin(), ranges.end()}});
        return true;
    }

    void ImageDeleted(VideoCore::Image& image) override {
        deleted.push_back(image.uid);
    }

    /// The GPU passed every recorded tick: run the deferred operations.
    void GpuDone() {
        auto operations = std::exchange(deferred, {});
        for (auto& operation : operations) {
            operation();
        }
    }
    void Write(u64 address, u32 value) {
        std::memcpy(&memory[address - kGuestBase], &value, sizeof(value));
    }

    u64 tick = 1;
    u64 hashes = 0;
    bool upload_from_arena = false;
    /// What CopyThroughGuestLayout answers (the tiling shaders cover both).
    bool guest_layout_copies = true;
    std::vector<u8> memory;
    std::vector<std::function<void()>> deferred;
    /// The uids of the images destroyed, in order.
    std::vector<u64> deleted;
    std::vector<const VideoCore::Image*> uploads;
    std::vector<Copy> copies;
    /// Write-backs asked for (image, asynchronously), and what they answer.
    std::vector<std::pair<const VideoCore::Image*, bool>> write_backs;
    bool write_back_answer = true;
    /// Stencil planes written back, and taken in over the byte ranges.
    std::vector<const VideoCore::Image*> plane_write_backs;
    std::vector<std::pair<const VideoCore::Image*, std::vector<VideoCore::ByteRange>>>
        plane_uploads;
};

/// A T# of the fields tests vary; linear aligned unless `tile_mode` says.
struct TsharpFields {
    u64 address = kGuestBase;
    u32 data_format = 10; // 8_8_8_8
    u32 number_format = 0;
    u32 width = 64;
    u32 height = 64;
    u32 type = 9; // 2D
    u32 tile_mode = 8;
    u32 last_level = 0;
    u32 base_level = 0;
    u32 depth_field = 0;
    u32 pitch = 0; // 0: the width
};

inline AmdGpu::Image Tsharp(const TsharpFields& f) {
    AmdGpu::Image image{};
    image.words[0] = static_cast<u32>(f.address >> 8);
    image.words[1] = static_cast<u32>((f.address >> 40) & 0x3F) | (f.data_format << 20) |
                     (f.number_format << 26);
    image.words[2] = (f.width - 1) | ((f.height - 1) << 14);
    image.words[3] = 0xFAC | (f.base_level << 12) | (f.last_level << 16) | (f.tile_mode << 20) |
                     (f.type << 28);
    image.words[4] = f.depth_field | (((f.pitch != 0 ? f.pitch : f.width) - 1) << 13);
    return image;
}

using Binding = VideoCore::TextureCache::BindingType;

/// A request with both descriptions built from the T# (as targets arrive).
inline VideoCore::TextureCache::ImageDesc Request(const TsharpFields& f, Binding binding,
                                                  bool depth = false) {
    VideoCore::TextureCache::ImageDesc desc{};
    desc.tsharp = Tsharp(f);
    desc.binding = binding;
    desc.is_depth = depth;
    const auto info = VideoCore::ImageInfoFromTexture(desc.tsharp, depth);
    EXPECT_TRUE(info.has_value());
    if (info) {
        desc.info = *info;
        desc.info_ready = true;
    }
    return desc;
}

class TextureCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        pages.manager->OnGpuMap(kGuestBase, kGuestSize);
        pages.TakeCalls();
    }

    RecordingTextureHost host;
    RecordingPageManager pages;
    VideoCore::TextureCache cache{host, pages.manager.get(), nullptr, 1024};

    VideoCore::Image& Get(Common::SlotId id) {
        return cache.GetImage(id);
    }
    Common::SlotId Find(const TsharpFields& f, Binding binding = Binding::Texture) {
        auto desc = Request(f, binding);
        return cache.FindImage(desc);
    }
};

} // namespace ks::test
