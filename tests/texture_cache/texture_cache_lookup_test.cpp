#include "texture_cache_fixture.h"

#include <optional>

#include "gpu/core/libraries/videoout/video_out_records.h"
#include "gpu/video_core/texture_cache/format_compatibility.h"

namespace ks::test {
namespace {

using VideoCore::TextureCache;

TEST(FormatCompatibility, FamiliesOnly) {
    struct Case {
        vk::Format a;
        vk::Format b;
        bool compatible;
    };
    const Case cases[] = {
        {vk::Format::eR8G8B8A8Unorm, vk::Format::eR8G8B8A8Srgb, true},
        {vk::Format::eR8G8B8A8Unorm, vk::Format::eB8G8R8A8Unorm, false},
        {vk::Format::eR32Sfloat, vk::Format::eR8G8B8A8Unorm, false},
        {vk::Format::eR32Sfloat, vk::Format::eR32Uint, true},
        {vk::Format::eD32Sfloat, vk::Format::eD32Sfloat, true},
        {vk::Format::eD32Sfloat, vk::Format::eR32Sfloat, false},
        {vk::Format::eA4B4G4R4UnormPack16, vk::Format::eR4G4B4A4UnormPack16, true},
        {vk::Format::eBc1RgbaUnormBlock, vk::Format::eBc1RgbSrgbBlock, true},
        {vk::Format::eR16G16Sfloat, vk::Format::eR8G8B8A8Unorm, false},
        {vk::Format::eG8B8G8R8422Unorm, vk::Format::eB8G8R8G8422Unorm, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VideoCore::IsVulkanFormatCompatible(c.a, c.b), c.compatible)
            << static_cast<u32>(c.a) << " " << static_cast<u32>(c.b);
        EXPECT_EQ(VideoCore::IsVulkanFormatCompatible(c.b, c.a), c.compatible);
    }
}

// An image deleted while recorded commands may still use it is destroyed
// once the GPU is done, or with the cache when the cache goes first (its
// owner finished the GPU's work): once either way, and the deferred
// destruction the scheduler runs after the cache is gone does nothing.
TEST_F(TextureCacheTest, DeletedImagesAreDestroyedOnceWhoeverGoesFirst) {
    for (const bool gpu_first : {true, false}) {
        SCOPED_TRACE(gpu_first ? "the GPU done before the cache goes"
                               : "the cache gone before the GPU is done");
        host.GpuDone();
        host.deleted.clear();
        std::optional<VideoCore::TextureCache> own{std::in_place, host, nullptr, nullptr, 16};
        std::vector<u64> uids;
        for (u32 i = 0; i < 2; ++i) {
            auto request = Request({.address = kGuestBase + i * 0x10000, .data_format = 4,
                                    .width = 64, .height = 64, .tile_mode = 8},
                                   Binding::Texture);
            const Common::SlotId id = own->FindImage(request);
            ASSERT_TRUE(id);
            uids.push_back(own->GetImage(id).uid);
        }
        // The first is deleted; the second lives until the cache goes.
        own->UnmapMemory(kGuestBase, 0x10000);
        EXPECT_TRUE(host.deleted.empty()) << "destroyed before the GPU is done";
        if (gpu_first) {
            host.GpuDone();
            EXPECT_EQ(host.deleted, std::vector<u64>{uids[0]});
        }
        own.reset();
        EXPECT_EQ(host.deleted, std::vector<u64>{uids[0]});
        host.GpuDone();
        EXPECT_EQ(host.deleted, std::vector<u64>{uids[0]}) << "destroyed twice";
    }
}

TEST_F(TextureCacheTest, ExactAgainstOverlapLookups) {
    const TsharpFields six{.width = 256, .height = 256, .last_level = 5};
    const Common::SlotId chain = Find(six);
    ASSERT_TRUE(chain);
    EXPECT_EQ(Get(chain).info.mip_count, 6);

    // The same request again is an exact hit through the filters.
    EXPECT_EQ(Find(six), chain);
    EXPECT_EQ(cache.stats.exact_hits, 1u);

    // Five levels of the same chain: not exact (another guest size), but the
    // overlap resolves to the cached image, which has more levels.
    TsharpFields five = six;
    five.last_level = 4;
    EXPECT_EQ(Find(five), chain);
    EXPECT_EQ(cache.LiveImages(), 1u);

    // A sampled request for more levels than the cached image has gives up
    // on it and gets its own image; the cached one stays (it is not old).
    TsharpFields seven = six;
    seven.last_level = 6;
    const Common::SlotId larger = Find(seven);
    EXPECT_NE(larger, chain);
    EXPECT_EQ(Get(larger).info.mip_count, 7);
    EXPECT_TRUE(Get(chain).flags & VideoCore::Registered);
    EXPECT_EQ(cache.LiveImages(), 2u);
}

TEST_F(TextureCacheTest, VideoOutBuffersAreRegisteredOnce) {
    const u64 address = kGuestBase + 0x100000;
    struct Case {
        const char* name;
        Libraries::VideoOut::BufferAttribute attrib;
        bool valid;
    } cases[] = {
        {"linear 64x64", {.pixel_format = static_cast<s32>(0x80000000u), .tiling_mode = 1,
                          .width = 64, .height = 64}, true},
        {"tiled 256x128", {.pixel_format = static_cast<s32>(0x80000000u), .tiling_mode = 0,
                           .width = 256, .height = 128}, true},
        {"unknown pixel format", {.pixel_format = 0x12345678, .width = 64, .height = 64}, false},
        {"no width", {.pixel_format = static_cast<s32>(0x80000000u), .width = 0, .height = 64},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const u32 before = cache.LiveImages();
        const Common::SlotId id = cache.RegisterVideoOutBuffer(c.attrib, address);
        ASSERT_EQ(static_cast<bool>(id), c.valid);
        if (!c.valid) {
            EXPECT_EQ(cache.LiveImages(), before);
            continue;
        }
        EXPECT_TRUE(Get(id).target_flags & 0x10);
        EXPECT_EQ(cache.RegisterVideoOutBuffer(c.attrib, address), id) << "found again";
        EXPECT_EQ(cache.LiveImages(), before + 1);
        auto desc = TextureCache::VideoOutRequest(c.attrib, address);
        ASSERT_TRUE(desc);
        EXPECT_EQ(cache.FindImage(*desc), id) << "the flip's lookup";
        cache.FreeImage(id);
        host.GpuDone();
    }
}

TEST_F(TextureCacheTest, LastMatchingBucketEntryWins) {
    const TsharpFields f{.width = 32, .height = 32};
    auto desc = Request(f, Binding::Texture);
    const Common::SlotId first = cache.CreateImage(desc.info);
    const Common::SlotId second = cache.CreateImage(desc.info);
    EXPECT_EQ(cache.BucketSlots(f.address), (std::vector<u32>{first.index, second.index}));
    EXPECT_EQ(Find(f), second);
}

TEST_F(TextureCacheTest, UnitRequestMatchesAnyImageType) {
    TsharpFields one{.width = 1, .height = 1, .type = 8};
    const Common::SlotId id = Find(one);
    one.type = 9;
    EXPECT_EQ(Find(one), id);
}

TEST_F(TextureCacheTest, RenderTargetAtLevelTwoOfCachedChain) {
    const TsharpFields chain_fields{.width = 256, .height = 256, .last_level = 5};
    const Common::SlotId chain = Find(chain_fields, Binding::Storage);
    const auto& level2 = Get(chain).info.mip_layout[2];
    const TsharpFields level_fields{.address = kGuestBase + level2.offset,
                                    .width = 64,
                                    .height = 64,
                                    .pitch = level2.pitch};

    auto target = Request(level_fields, Binding::RenderTarget);
    target.view_ready = true;
    EXPECT_EQ(cache.FindImage(target), chain);
    EXPECT_EQ(target.view_info.range.base_level, 2);
    EXPECT_EQ(target.view_info.range.base_layer, 0);

    // A sampled request of the same level gives up on the chain.
    auto texture = Request(level_fields, Binding::Texture);
    texture.view_ready = true;
    const Common::SlotId own = cache.FindImage(texture);
    EXPECT_NE(own, chain);
    EXPECT_EQ(texture.view_info.range.base_level, 0);

    // Once the GPU wrote the chain, its texels are not in guest memory: the
    // sampled level is that level of the chain.
    cache.FreeImage(own);
    Get(chain).flags = VideoCore::Registered | VideoCore::GpuModified;
    auto drawn = Request(level_fields, Binding::Texture);
    drawn.view_ready = true;
    EXPECT_EQ(cache.FindImage(drawn), chain);
    EXPECT_EQ(drawn.view_info.range.base_level, 2);
}

// A level the GPU wrote as an image of its own (a target drawn before its
// chain was sampled) is taken into the image of a request that holds it as
// a level: the whole chain sampled, or a view from that level. Only texels
// the GPU wrote and guest memory lacks are copied; otherwise the request
// reads guest memory as before.
TEST_F(TextureCacheTest, ALevelTheGpuWroteIsTakenIntoTheRequestThatHoldsIt) {
    struct Case {
        const char* name;
        u32 cached_flags;
        u32 base_level;
        bool taken;
        u32 level = 1;
    };
    const Case cases[] = {
        {"chain over a drawn level", VideoCore::GpuModified, 0, true},
        {"view from a drawn level", VideoCore::GpuModified, 1, true},
        {"chain over a drawn level the CPU wrote since", VideoCore::GpuModified |
                                                             VideoCore::CpuDirty, 0, false},
        {"chain over a level never drawn", 0, 0, false},
        {"chain over its drawn first level", VideoCore::GpuModified, 0, true, 0},
        {"chain over its drawn last level", VideoCore::GpuModified, 0, true, 3},
    };
    u64 address = kGuestBase;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TsharpFields chain_fields{.address = address, .width = 128, .height = 128,
                                        .last_level = 3, .base_level = c.base_level};
        const auto chain_info = VideoCore::ImageInfoFromTexture(Tsharp(chain_fields), false);
        ASSERT_TRUE(chain_info);
        const auto& drawn_level = chain_info->mip_layout[c.level];
        const TsharpFields level_fields{.address = address + drawn_level.offset,
                                        .width = 128u >> c.level,
                                        .height = 128u >> c.level,
                                        .pitch = drawn_level.pitch};
        const Common::SlotId cached = Find(level_fields, Binding::RenderTarget);
        ASSERT_TRUE(cached);
        Get(cached).flags = VideoCore::Registered | c.cached_flags;
        host.copies.clear();

        const Common::SlotId chain = Find(chain_fields, Binding::Texture);
        ASSERT_TRUE(chain);
        ASSERT_NE(chain, cached);
        EXPECT_EQ(Get(chain).info.mip_count, 4);
        EXPECT_EQ((Get(cached).flags & VideoCore::Registered) == 0, c.taken)
            << "the level's own image goes when it is taken";
        EXPECT_EQ((Get(chain).flags & VideoCore::GpuModified) != 0, c.taken);
        if (c.taken) {
            ASSERT_EQ(host.copies.size(), 1u);
            EXPECT_EQ(host.copies[0].kind, std::string{"mip"});
            EXPECT_EQ(host.copies[0].dst, &Get(chain));
            EXPECT_EQ(host.copies[0].mip, c.level);
            EXPECT_EQ(host.copies[0].layer, 0u);
            // The level drawn again is that level of the chain.
            auto target = Request(level_fields, Binding::RenderTarget);
            target.view_ready = true;
            EXPECT_EQ(cache.FindImage(target), chain);
            EXPECT_EQ(target.view_info.range.base_level, c.level);
        } else {
            EXPECT_TRUE(host.copies.empty());
        }
        address += 0x100000;
    }
}

// A texture descriptor whose base level is above 0 keeps its chain from that
// level: it is the same chain as one kept from an earlier level. A view
// from a later level of a chain the GPU wrote is served by that chain (the
// level a draw wrote is sampled by the next pass of a downsample); a chain
// kept from a later level that holds texels the GPU wrote gives them to the
// whole chain sampled after it. A chain laid out otherwise is not the same.
TEST_F(TextureCacheTest, AChainKeptFromALaterLevelIsThatChain) {
    struct Case {
        const char* name;
        u32 cached_base;
        u32 request_base;
        u32 cached_flags;
        /// The request's last level and tile mode.
        u32 request_last = 3;
        u32 request_tile_mode = 13;
        /// The cached image serves the request.
        bool served = false;
        /// The cached image's levels are copied into the request's, from this level.
        s32 taken_from = -1;
    };
    const Case cases[] = {
        {"view from level 2 of a drawn chain", 0, 2, VideoCore::GpuModified, 3, 13, true},
        {"view from level 2 of a chain never drawn", 0, 2, 0, 3, 13, true},
        {"view of level 2 alone of a drawn chain", 0, 2, VideoCore::GpuModified, 2, 13, true},
        {"view of level 2 alone of a chain never drawn", 0, 2, 0, 2, 13, false},
        {"view from level 2 of a drawn chain kept from level 1", 1, 2, VideoCore::GpuModified, 3,
         13, true},
        {"whole chain over a drawn chain kept from level 2", 2, 0, VideoCore::GpuModified, 3, 13,
         false, 2},
        {"whole chain over a chain kept from level 2 the CPU wrote since", 2, 0,
         VideoCore::GpuModified | VideoCore::CpuDirty},
        {"whole chain over a drawn chain kept from level 2 in another tile mode", 2, 0,
         VideoCore::GpuModified, 3, 8},
    };
    u64 address = kGuestBase;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TsharpFields cached_fields{.address = address, .width = 128, .height = 128,
                                         .tile_mode = 13, .last_level = 3,
                                         .base_level = c.cached_base};
        TsharpFields request_fields = cached_fields;
        request_fields.base_level = c.request_base;
        request_fields.last_level = c.request_last;
        request_fields.tile_mode = c.request_tile_mode;
        const Common::SlotId cached = Find(cached_fields, Binding::Texture);
        ASSERT_TRUE(cached);
        Get(cached).flags = VideoCore::Registered | c.cached_flags;
        host.copies.clear();

        auto request = Request(request_fields, Binding::Texture);
        const Common::SlotId found = cache.FindImage(request);
        ASSERT_TRUE(found);
        EXPECT_EQ(found == cached, c.served);
        EXPECT_EQ(request.view_info.range.base_level, c.request_base);
        if (c.taken_from >= 0) {
            ASSERT_EQ(host.copies.size(), 1u);
            EXPECT_EQ(host.copies[0].kind, std::string{"image"});
            EXPECT_EQ(host.copies[0].dst, &Get(found));
            EXPECT_EQ(host.copies[0].mip, static_cast<u32>(c.taken_from));
            EXPECT_FALSE(Get(cached).flags & VideoCore::Registered) << "taken in and gone";
            EXPECT_TRUE(Get(found).flags & VideoCore::GpuModified);
        } else {
            EXPECT_TRUE(host.copies.empty());
        }
        address += 0x100000;
    }
}

// One address, extent and format in two tilings are two images: the bytes
// one reads are not the texels the other holds. A cached image in another
// tile mode is never the request's, nor grown or expanded into it, however
// its size compares (a 128 x 128 R32 image is 64 KiB in every mode here, so
// the exact scan by address, size, extent and format finds it); texels the
// GPU wrote there reach the request as their guest bytes, read in its own
// tiling, and the cached image goes: through guest memory where they can be
// written back (or memory holds them already), else converted by the host.
// Linear general and linear aligned rows lie alike.
TEST_F(TextureCacheTest, TheSameBytesInAnotherTilingAreAnotherImage) {
    struct Case {
        const char* name;
        u32 cached_mode;
        u32 request_mode;
        u32 cached_flags;
        Binding binding = Binding::Texture;
        /// Levels of the cached image and the request.
        u32 cached_last = 0;
        u32 request_last = 0;
        /// What the host's conversion answers.
        bool converts = true;
        /// The cached image serves the request.
        bool served = false;
        /// The request's image takes the cached texels through their
        /// guest bytes, and the cached image goes.
        bool converted = false;
        /// The drawn texels reach memory: written back (true) or already
        /// there (`in_memory`); else only the host's conversion carries
        /// them.
        bool lands = false;
        bool in_memory = false;
    };
    const Case cases[] = {
        {"thin 2D over thin 2D", 14, 14, 0, Binding::Texture, 0, 0, true, true},
        {"thin 2D drawn, thin 2D", 14, 14, VideoCore::GpuModified, Binding::Texture, 0, 0, true,
         true},
        {"thin 2D, thin 1D", 14, 13, 0},
        {"thin 2D, linear", 14, 8, 0},
        {"linear, display 2D", 8, 10, 0},
        {"depth 2D, thin 1D", 2, 13, 0},
        {"a 7-level thin 2D chain, its first level alone in thin 1D", 14, 13, 0,
         Binding::Texture, 6, 0},
        {"thin 2D drawn, thin 1D", 14, 13, VideoCore::GpuModified, Binding::Texture, 0, 0, true,
         false, true},
        {"linear drawn, thin 2D", 8, 14, VideoCore::GpuModified, Binding::Texture, 0, 0, true,
         false, true},
        {"thin 2D drawn, a linear target", 14, 8, VideoCore::GpuModified,
         Binding::RenderTarget, 0, 0, true, false, true},
        {"thin 2D drawn, a thin 1D storage image", 14, 13, VideoCore::GpuModified,
         Binding::Storage, 0, 0, true, false, true},
        {"thin 2D drawn, written by the CPU since, thin 1D", 14, 13,
         VideoCore::GpuModified | VideoCore::CpuDirty},
        {"thin 2D drawn, thin 1D, the host cannot convert", 14, 13, VideoCore::GpuModified,
         Binding::Texture, 0, 0, false},
        {"thin 2D drawn and written back, thin 1D", 14, 13, VideoCore::GpuModified,
         Binding::Texture, 0, 0, true, false, true, true},
        {"linear drawn and written back, thin 2D", 8, 14, VideoCore::GpuModified,
         Binding::Texture, 0, 0, true, false, true, true},
        {"thin 2D drawn, its texels in memory already, thin 1D", 14, 13,
         VideoCore::GpuModified, Binding::Texture, 0, 0, false, false, true, false, true},
        {"thin 2D drawn, its texels in memory already, a linear target", 14, 8,
         VideoCore::GpuModified, Binding::RenderTarget, 0, 0, false, false, true, false, true},
        {"thin 2D drawn, its texels in memory already, a thin 1D storage image", 14, 13,
         VideoCore::GpuModified, Binding::Storage, 0, 0, false, false, true, false, true},
    };
    u64 address = kGuestBase;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TsharpFields cached_fields{.address = address, .data_format = 4, .width = 128,
                                         .height = 128, .tile_mode = c.cached_mode,
                                         .last_level = c.cached_last};
        TsharpFields request_fields = cached_fields;
        request_fields.tile_mode = c.request_mode;
        request_fields.last_level = c.request_last;
        const Common::SlotId cached = Find(cached_fields);
        ASSERT_TRUE(cached);
        if (c.cached_last == c.request_last) {
            ASSERT_EQ(Get(cached).info.guest_size,
                      Request(request_fields, c.binding).info.guest_size);
        }
        if (c.cached_flags == VideoCore::GpuModified && !c.in_memory) {
            // Drawn: it holds its bytes newer than memory.
            cache.NoteGpuWrite(cached);
        }
        Get(cached).flags = VideoCore::Registered | c.cached_flags;
        host.copies.clear();
        host.write_backs.clear();
        host.uploads.clear();
        host.guest_layout_copies = c.converts;
        host.write_back_answer = c.lands;
        const u64 exact_hits = cache.stats.exact_hits;

        auto request = Request(request_fields, c.binding);
        const Common::SlotId found = cache.FindImage(request);
        ASSERT_TRUE(found);
        EXPECT_EQ(found == cached, c.served);
        EXPECT_EQ(cache.stats.exact_hits - exact_hits, c.served && c.cached_last == 0 ? 1u : 0u);
        EXPECT_EQ(Get(found).info.tile_mode, c.served ? c.cached_mode : c.request_mode);
        const bool asked =
            !c.served && c.cached_flags == VideoCore::GpuModified && !c.lands && !c.in_memory;
        ASSERT_EQ(host.copies.size(), asked ? 1u : 0u);
        // (The recorder lands nothing: an answered write-back may be asked
        // for again.)
        EXPECT_EQ(!host.write_backs.empty(),
                  !c.served && c.cached_flags == VideoCore::GpuModified && !c.in_memory)
            << "only an image holding bytes newer than memory is written back";
        if (c.lands || c.in_memory) {
            EXPECT_NE(std::find(host.uploads.begin(), host.uploads.end(), &Get(found)),
                      host.uploads.end())
                << "the request's image reads the drawn texels from memory";
        }
        if (asked) {
            EXPECT_EQ(host.copies[0].kind, std::string{"guest-layout"});
            EXPECT_EQ(host.copies[0].dst, &Get(found));
            EXPECT_EQ(host.copies[0].src, &Get(cached));
        }
        EXPECT_EQ(static_cast<bool>(Get(cached).flags & VideoCore::Registered), !c.converted)
            << "the cached image goes only when its texels were taken in";
        if (!c.served) {
            EXPECT_EQ(static_cast<bool>(Get(found).flags & VideoCore::GpuModified), c.converted);
        }
        address += 0x100000;
    }
    host.guest_layout_copies = true;
    host.write_back_answer = true;
}

// One address and layout read in a format of another family and the
// element's size (R32 bits read as R16G16): the texels the GPU wrote in the
// cached image reach the request as they are (copied into its own image,
// and the cached image goes); a clean cached image is another image for a
// texture, and goes before a target or storage image that writes the bytes.
TEST_F(TextureCacheTest, TheSameBytesInAFormatOfAnotherFamily) {
    struct Case {
        const char* name;
        u32 cached_format;
        u32 cached_flags;
        u32 request_format;
        Binding binding;
        bool copied;
        bool cached_stays;
    };
    constexpr u32 k32 = 4, k16_16 = 5, k8_8_8_8 = 10;
    const Case cases[] = {
        {"R32 drawn, read as R16G16", k32, VideoCore::GpuModified, k16_16, Binding::Texture,
         true, false},
        {"R32 drawn, read as R8G8B8A8", k32, VideoCore::GpuModified, k8_8_8_8,
         Binding::Texture, true, false},
        {"R32 sampled, read as R16G16", k32, 0, k16_16, Binding::Texture, false, true},
        {"R16G16 sampled, then an R32 target", k16_16, 0, k32, Binding::RenderTarget, false,
         false},
        {"R16G16 sampled, then an R32 storage image", k16_16, 0, k32, Binding::Storage, false,
         false},
        {"R32 drawn, a target of it in R16G16", k32, VideoCore::GpuModified, k16_16,
         Binding::RenderTarget, true, false},
    };
    u64 address = kGuestBase;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TsharpFields cached_fields{.address = address, .data_format = c.cached_format,
                                         .number_format = 4, .tile_mode = 13};
        TsharpFields request_fields = cached_fields;
        request_fields.data_format = c.request_format;
        const Common::SlotId cached = Find(cached_fields);
        ASSERT_TRUE(cached);
        Get(cached).flags = VideoCore::Registered | c.cached_flags;
        host.copies.clear();
        auto request = Request(request_fields, c.binding);
        const Common::SlotId found = cache.FindImage(request);
        ASSERT_TRUE(found);
        EXPECT_NE(found, cached);
        ASSERT_EQ(host.copies.size(), c.copied ? 1u : 0u);
        if (c.copied) {
            EXPECT_STREQ(host.copies[0].kind, "image");
            EXPECT_EQ(host.copies[0].dst, &Get(found));
            EXPECT_TRUE(Get(found).flags & VideoCore::GpuModified);
        }
        EXPECT_EQ(static_cast<bool>(Get(cached).flags & VideoCore::Registered), c.cached_stays);
        address += 0x100000;
    }
}

TEST_F(TextureCacheTest, ExpansionKeepsCleanGpuContentsOnly) {
    struct Case {
        u32 cached_flags;
        bool copied;
    };
    const Case cases[] = {{VideoCore::GpuModified, true},
                          {VideoCore::GpuModified | VideoCore::CpuDirty, false},
                          {0, false}};
    u64 address = kGuestBase;
    for (const Case& c : cases) {
        const TsharpFields one{.address = address, .width = 256, .height = 256};
        const Common::SlotId cached = Find(one, Binding::Storage);
        Get(cached).flags = VideoCore::Registered | c.cached_flags;
        host.copies.clear();
        host.uploads.clear();

        TsharpFields three = one;
        three.last_level = 2;
        const Common::SlotId expanded = Find(three, Binding::Storage);
        ASSERT_NE(expanded, cached);
        EXPECT_EQ(Get(expanded).info.mip_count, 3);
        EXPECT_EQ(host.uploads.size(), 1u) << "refreshed from guest memory";
        EXPECT_EQ(!host.copies.empty(), c.copied);
        EXPECT_EQ((Get(expanded).flags & VideoCore::GpuModified) != 0, c.copied);
        EXPECT_FALSE(Get(cached).flags & VideoCore::Registered) << "cached image freed";
        address += 0x100000;
    }
    EXPECT_EQ(host.deferred.size(), 3u);
    host.GpuDone();
    EXPECT_EQ(cache.LiveImages(), 3u);
}

TEST_F(TextureCacheTest, GrownGuestSizeIsListedWatchedAndInvalidated) {
    const TsharpFields f{.width = 256, .height = 256};
    const Common::SlotId id = Find(f);
    cache.UpdateImage(id, VideoCore::RefreshSite::Texture);
    const u64 old_size = Get(id).info.guest_size; // 256 KiB: one bucket page
    ASSERT_EQ(old_size, 0x40000u);
    pages.TakeCalls();

    // Same layout, larger guest size (as a target with a larger slice).
    auto grown = Request(f, Binding::RenderTarget);
    grown.info.guest_size = old_size + 0x10000;
    EXPECT_EQ(cache.FindImage(grown), id);
    EXPECT_EQ(Get(id).info.guest_size, old_size + 0x10000);
    EXPECT_EQ(cache.FilterOf(id).size_bytes, old_size + 0x10000);
    EXPECT_EQ(cache.BucketSlots(f.address + old_size), std::vector<u32>{id.index});
    EXPECT_TRUE(cache.IsPageMarked(f.address + old_size));
    EXPECT_EQ(Get(id).tracked_end, f.address + old_size + 0x10000);
    EXPECT_FALSE(pages.TakeCalls().empty()) << "the tail is write-protected";

    cache.InvalidateMemory(f.address + old_size + 0x100, 4);
    EXPECT_TRUE(Get(id).flags & VideoCore::CpuDirty);
}

// A depth image and the layers of an array of its texels: a depth target at
// a layer of a cached depth array is that layer; a texture of one layer, or
// of the whole array, reads what a depth target drew there (a texture over a
// depth layer image the GPU wrote becomes a depth image that takes it in); a
// clean colour image of the texels a depth target draws goes, so that its
// layer is looked up through the depth image from then on.
TEST_F(TextureCacheTest, LayersOfADepthImageAndItsColourTexels) {
    enum class Expect { Served, TakenIn, Released };
    struct Case {
        const char* name;
        /// Cached first: the whole 4-layer array, or layer 2 alone.
        bool cached_whole;
        bool cached_depth;
        u32 cached_flags;
        /// Asked next: the whole array or layer 2 alone, depth target or texture.
        bool request_whole;
        Binding binding;
        Expect expect;
    };
    const Case cases[] = {
        {"a depth target at layer 2 of a depth array", true, true, 0, false,
         Binding::DepthTarget, Expect::Served},
        {"a texture of layer 2 of a drawn depth array", true, true, VideoCore::GpuModified,
         false, Binding::Texture, Expect::Served},
        {"the whole array sampled over a drawn depth layer 2", false, true,
         VideoCore::GpuModified, true, Binding::Texture, Expect::TakenIn},
        {"a depth target over the whole array, over a drawn depth layer 2", false, true,
         VideoCore::GpuModified, true, Binding::DepthTarget, Expect::TakenIn},
        {"a depth target at layer 2 of a sampled colour array", true, false, 0, false,
         Binding::DepthTarget, Expect::Released},
        {"a depth target over the whole array, over a sampled colour layer 2", false, false, 0,
         true, Binding::DepthTarget, Expect::Released},
    };
    u64 address = kGuestBase;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TsharpFields whole{.address = address, .data_format = 4, .number_format = 7,
                                 .width = 64, .height = 64, .type = 13, .depth_field = 3};
        const u64 layer_bytes = Request(whole, Binding::Texture).info.guest_size / 4;
        TsharpFields layer = whole;
        layer.address = address + 2 * layer_bytes;
        layer.depth_field = 0;
        auto cached_desc = Request(c.cached_whole ? whole : layer,
                                   c.cached_depth ? Binding::DepthTarget : Binding::Texture,
                                   c.cached_depth);
        cached_desc.view_ready = true;
        const Common::SlotId cached = cache.FindImage(cached_desc);
        ASSERT_TRUE(cached);
        ASSERT_EQ(Get(cached).info.is_depth, c.cached_depth);
        Get(cached).flags = VideoCore::Registered | c.cached_flags;
        host.copies.clear();

        const bool depth_request = c.binding == Binding::DepthTarget;
        auto request = Request(c.request_whole ? whole : layer, c.binding, depth_request);
        request.view_ready = true;
        const Common::SlotId found = cache.FindImage(request);
        ASSERT_TRUE(found);
        EXPECT_EQ(found == cached, c.expect == Expect::Served);
        if (c.expect == Expect::Served) {
            EXPECT_EQ(request.view_info.range.base_layer, 2u);
        }
        EXPECT_EQ(static_cast<bool>(Get(cached).flags & VideoCore::Registered),
                  c.expect == Expect::Served);
        if (c.expect == Expect::TakenIn) {
            EXPECT_TRUE(Get(found).info.is_depth) << "the request's image is the depth twin";
            ASSERT_EQ(host.copies.size(), 1u);
            EXPECT_STREQ(host.copies[0].kind, "mip");
            EXPECT_EQ(host.copies[0].layer, 2u);
            EXPECT_TRUE(Get(found).flags & VideoCore::GpuModified);
        } else {
            EXPECT_TRUE(host.copies.empty());
        }
        address += 0x100000;
    }
}

TEST_F(TextureCacheTest, ColorRequestOverDepthImage) {
    const TsharpFields f{.data_format = 4, .number_format = 7, .width = 64, .height = 64};
    auto depth = Request(f, Binding::DepthTarget, true);
    depth.view_ready = true;
    const Common::SlotId depth_id = cache.FindImage(depth);
    ASSERT_TRUE(Get(depth_id).info.is_depth);

    // A sampled colour reading of the same memory uses the depth image.
    auto colour = Request(f, Binding::Texture);
    colour.view_ready = true;
    EXPECT_EQ(cache.FindImage(colour), depth_id);
    EXPECT_TRUE(host.copies.empty());

    // A storage use needs a colour image: the depth contents are converted.
    auto storage = Request(f, Binding::Storage);
    storage.view_ready = true;
    const Common::SlotId colour_id = cache.FindImage(storage);
    EXPECT_NE(colour_id, depth_id);
    ASSERT_EQ(host.copies.size(), 1u);
    EXPECT_STREQ(host.copies[0].kind, "color-depth");
    EXPECT_EQ(host.copies[0].src, &Get(depth_id));
    EXPECT_FALSE(Get(depth_id).flags & VideoCore::Registered);
}

TEST_F(TextureCacheTest, RefusedRequests) {
    auto zero = Request({.address = 0x100}, Binding::Texture);
    zero.info.guest_address = 0;
    zero.view_ready = true;
    EXPECT_FALSE(cache.FindImage(zero));

    auto high = Request({}, Binding::Texture);
    high.info.guest_address = (u64{1} << 40) - 0x100;
    high.view_ready = true;
    EXPECT_FALSE(cache.FindImage(high));
    EXPECT_EQ(cache.LiveImages(), 0u);

    // Made directly (not through a lookup), such an image is not listed.
    const Common::SlotId unlisted = cache.CreateImage(high.info);
    EXPECT_TRUE(cache.BucketSlots(high.info.guest_address).empty());
    cache.FreeImage(unlisted);

    // Data format 0 (silently), a number format past the table and an
    // address at 1 TiB are gated off.
    EXPECT_FALSE(cache.GateTsharp(Tsharp({.data_format = 0})));
    EXPECT_FALSE(cache.GateTsharp(Tsharp({.number_format = 14})));
    EXPECT_FALSE(cache.GateTsharp(Tsharp({.address = u64{1} << 40})));
    EXPECT_TRUE(cache.GateTsharp(Tsharp({})));
    EXPECT_EQ(cache.stats.gate_rejects, 2u);
}

TEST_F(TextureCacheTest, BucketsAndBitmap) {
    // 256x512 RGBA8 = 512 KiB starting 128 KiB into a bucket page: three pages.
    const u64 start = kGuestBase + 0x20000;
    const Common::SlotId big = Find({.address = start, .width = 256, .height = 512});
    for (u64 page = 0; page < 3; ++page) {
        EXPECT_EQ(cache.BucketSlots(start + page * 0x40000), std::vector<u32>{big.index});
    }
    // An overlapping range finds it once.
    TsharpFields other{.address = start + 0x40000, .width = 16, .height = 16};
    host.copies.clear();
    const Common::SlotId small = Find(other, Binding::Texture);
    EXPECT_NE(small, big);
    EXPECT_EQ(cache.FindImageFromRange(start, 0x80000, false), big);
    EXPECT_FALSE(cache.FindImageFromRange(start, 0x80000, true));

    // Unregistering the large image keeps the bit of the 64 KiB page the
    // small one still covers and clears the others.
    cache.FreeImage(big);
    EXPECT_TRUE(cache.IsPageMarked(start + 0x40000));
    EXPECT_FALSE(cache.IsPageMarked(start + 0x50000));
    EXPECT_FALSE(cache.IsPageMarked(start));
    EXPECT_EQ(cache.BucketSlots(start), std::vector<u32>{});
    EXPECT_EQ(cache.BucketSlots(start + 0x40000), std::vector<u32>{small.index});
    EXPECT_TRUE(cache.IsImageLive(big)) << "deleted only after the GPU is done";
    host.GpuDone();
    EXPECT_FALSE(cache.IsImageLive(big));
}

TEST_F(TextureCacheTest, EpochsGrowWithRegistrations) {
    const u32 page = cache.PageEpoch(kGuestBase);
    const u32 region = cache.RegionEpoch(kGuestBase);
    Find({});
    EXPECT_GT(cache.PageEpoch(kGuestBase), page);
    EXPECT_GT(cache.RegionEpoch(kGuestBase), region);
}

} // namespace
} // namespace ks::test

namespace ks::test {
namespace {

TEST(ImageBudget, FromDeviceMemory) {
    constexpr u64 GiB = 1ull << 30;
    struct Case {
        u64 memory;
        bool query;
        u64 start;
        u64 trigger;
        u64 critical;
    };
    const Case cases[] = {
        {8 * GiB, true, 0, 3435973837, 6871947674},
        {12 * GiB, true, 2 * GiB, 7730941133, 11166914970},
        {0, false, 0, 3 * GiB / 2, 3 * GiB},
    };
    for (const Case& c : cases) {
        const auto budget = VideoCore::TextureCache::ImageBudget(c.memory, c.query);
        EXPECT_EQ(budget.start, c.start);
        EXPECT_EQ(budget.trigger, c.trigger);
        EXPECT_EQ(budget.critical, c.critical);
    }
}

// Every 64th collector tick the device's own usage replaces the images'
// count, where the device can tell it; the ticks between keep the count.
TEST_F(TextureCacheTest, CollectorTakesTheDevicesUsageEvery64thTick) {
    constexpr u64 kDeviceBytes = 5ull << 30;
    struct Case {
        u64 tick;
        bool device_tells;
        u64 expected;
    };
    const Case cases[] = {{128, true, kDeviceBytes}, {129, true, 1}, {191, true, 1},
                          {192, true, kDeviceBytes}, {256, false, 1}};
    for (const Case& c : cases) {
        RecordingTextureHost local_host;
        VideoCore::TextureCache local{local_host, nullptr, nullptr, 16};
        local.budget = {.start = 1ull << 40, .trigger = 1ull << 41, .critical = 1ull << 42};
        if (c.device_tells) {
            local.device_usage = [] { return kDeviceBytes; };
        }
        local.collector_tick = c.tick;
        local.memory_usage = 1;
        local.RunGarbageCollector();
        EXPECT_EQ(local.memory_usage, c.expected) << "tick " << c.tick;
    }
}

TEST_F(TextureCacheTest, CollectorPassesAtUsageLevels) {
    constexpr u64 GiB = 1ull << 30;
    struct Case {
        const char* name;
        u64 usage;
        u32 freed;
    };
    // 70 images unused for 200 ticks, and one used just now.
    const Case cases[] = {{"below start", 0, 0},
                          {"calm", 1 * GiB, 10},
                          {"pressured", 2 * GiB, 20},
                          {"critical", 4 * GiB, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTextureHost local_host;
        VideoCore::TextureCache local{local_host, nullptr, nullptr, 128};
        local.budget = {.start = GiB / 2, .trigger = 3 * GiB / 2, .critical = 3 * GiB};
        std::vector<Common::SlotId> ids;
        for (u32 i = 0; i < 70; ++i) {
            auto desc = Request({.address = kGuestBase + i * 0x10000, .width = 16, .height = 16},
                                Binding::Texture);
            ids.push_back(local.CreateImage(desc.info));
        }
        local.collector_tick = 200;
        local.TouchImage(local.GetImage(ids[0]));
        local.memory_usage = c.usage;
        local.RunGarbageCollector();
        EXPECT_EQ(local.collector_stats.freed, c.freed);
        EXPECT_TRUE(local.GetImage(ids[0]).flags & VideoCore::Registered) << "used: kept";
        if (c.freed > 0) {
            EXPECT_EQ(local.collector_stats.relinks, 1u);
        }
        local_host.GpuDone();
        EXPECT_EQ(local.LiveImages(), 70u - c.freed);
    }
}

} // namespace
} // namespace ks::test

namespace ks::test {
namespace {

using MetaType = VideoCore::TextureCache::MetaType;

TEST_F(TextureCacheTest, MetadataOwnership) {
    const u64 cmask_a = kGuestBase + 0x800000;
    const u64 cmask_b = kGuestBase + 0x900000;
    EXPECT_FALSE(cache.IsMeta(cmask_a));

    auto first = Request({.address = kGuestBase}, Binding::RenderTarget);
    first.info.cmask_address = cmask_a;
    const Common::SlotId one = cache.FindImage(first);
    cache.FindRenderTarget(one, first);
    EXPECT_EQ(cache.IsMeta(cmask_a), MetaType::CMask);
    EXPECT_TRUE(Get(one).flags & VideoCore::GpuModified);
    EXPECT_EQ(cache.PendingDownloads(), 1u) << "a linear target is written back";

    // Another target takes the same CMASK address over.
    auto second = Request({.address = kGuestBase + 0x100000}, Binding::RenderTarget);
    second.info.cmask_address = cmask_a;
    const Common::SlotId two = cache.FindImage(second);
    cache.FindRenderTarget(two, second);
    EXPECT_EQ(cache.MetaAt(cmask_a)->owner_uid, Get(two).uid);

    // The first target moves to another address: the entry it no longer
    // owns stays.
    first.info.cmask_address = cmask_b;
    cache.FindRenderTarget(one, first);
    EXPECT_EQ(cache.IsMeta(cmask_b), MetaType::CMask);
    EXPECT_EQ(cache.MetaAt(cmask_a)->owner_uid, Get(two).uid);

    // Deleting an image drops what it owns.
    cache.FreeImage(two);
    EXPECT_FALSE(cache.IsMeta(cmask_a));
    EXPECT_EQ(cache.IsMeta(cmask_b), MetaType::CMask);

    // A shader reading metadata as a texture is told about (and allowed).
    EXPECT_TRUE(cache.GateTsharp(Tsharp({.address = cmask_b})));
}

TEST_F(TextureCacheTest, DepthTargetStencilPlane) {
    auto depth = Request({.data_format = 4, .number_format = 7}, Binding::DepthTarget, true);
    depth.info.stencil_address = kGuestBase + 0x200000;
    depth.info.stencil_size = 64 * 64;
    depth.info.htile_address = kGuestBase + 0x300000;
    const Common::SlotId id = cache.FindImage(depth);
    cache.FindDepthTarget(id, depth);
    EXPECT_EQ(cache.IsMeta(kGuestBase + 0x300000), MetaType::HTile);
    const Common::SlotId stencil = cache.FindImageFromRange(kGuestBase + 0x200000, 64 * 64, false);
    ASSERT_TRUE(stencil);
    EXPECT_EQ(Get(stencil).info.format, vk::Format::eUndefined);
    EXPECT_EQ(Get(stencil).stencil_of, id);
    const u32 live = cache.LiveImages();
    cache.FindDepthTarget(id, depth);
    EXPECT_EQ(cache.LiveImages(), live) << "found again, not made again";
}

TEST_F(TextureCacheTest, StorageImagesBecomeGpuWritten) {
    const Common::SlotId id = Find({}, Binding::Storage);
    cache.FindTextureStorage(id);
    EXPECT_EQ(host.uploads.size(), 1u) << "guest bytes first";
    EXPECT_EQ(Get(id).flags & 0xF, VideoCore::GpuModified);
    EXPECT_EQ(cache.FindImageFromRange(kGuestBase, 64 * 64 * 4, true), id);
}

} // namespace
} // namespace ks::test
