// Resource binding on the test device over real guest memory, with the
// caches' double and pipelines over glslc-compiled shaders with hand-filled
// shader records: the descriptors and push data pushed (seen through the
// command recorder), a dispatch reading and writing through them, the bind
// plan's states, S# adjustments and rejection, and the binding-skip probe.
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/binding_checks.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/renderer_vulkan/vk_descriptor_heap.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/skipcache/framework.h"
#include "gpu_fakes/fake_gpu_caches.h"
#include "gpu_fakes/fake_pipeline.h"
#include "gpu/video_core/amdgpu/registers.h"
#include "guest_rasterizer_fixture.h"
#include "vk_recorder/vk_recorder.h"

namespace {

using namespace dovo4::runtime::memory::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Vulkan::BindPlan;

// Binds hand-made shader records through the rasterizer and checks the descriptors, push constants
// and cache calls that come out. A test fills the user data words of a stage with descriptors,
// wraps the stage in a pipeline, then calls BindAndPush, which resolves the resources and records
// the commands. The stage records read the fixture's user data in place, so a word changed between
// two binds is seen by the next one. The cache double logs buffer lookups and sampler requests;
// one test uses the rasterizer's own caches so that a texture and a colour target can meet in the
// same image.
const std::vector<u32> kCopyComp{
#include "shaders/copy.comp.inc"
};
const std::vector<u32> kBindVert{
#include "shaders/bind.vert.inc"
};
const std::vector<u32> kBindFrag{
#include "shaders/bind.frag.inc"
};

constexpr u32 kVteCntl = 0xA206;
constexpr u32 kVportXscale = 0xA10F;

/// A V# of `records` dwords at `address`.
AmdGpu::Buffer Vsharp(u64 address, u32 records) {
    AmdGpu::Buffer sharp{};
    sharp.SetBaseAddress(address);
    // With a stride of 4 the size is four bytes a record: 5 records are 20 bytes, the 0x14 seen in
    // the log.
    sharp.SetStride(4);
    sharp.words[2] = records;
    return sharp;
}

// The index counts dwords of the stage's user data, and a buffer descriptor takes four of them, so
// descriptors side by side use indices 0, 4 and 8. The written flag decides whether the caches are
// asked with BindWritten or Bind.
Shader::BufferResource GuestBuffer(u16 user_data, bool written = false) {
    Shader::BufferResource resource{};
    resource.sharp.kind = Shader::SharpFetchKind::Direct;
    resource.sharp.indices[0] = user_data;
    resource.direct = true;
    resource.is_written = written;
    return resource;
}

// No descriptor location is set here: for such a buffer the binder picks the source from the type
// alone.
Shader::BufferResource SpecialBuffer(Shader::BufferType type) {
    Shader::BufferResource resource{};
    resource.buffer_type = type;
    return resource;
}

/// A sampled 2D T# of 64×64 RGBA8 at `address` with levels base..last.
AmdGpu::Image Tsharp(u64 address, u32 base_level = 0, u32 last_level = 0) {
    AmdGpu::Image image = AmdGpu::Image::Null(false);
    // The address is stored in units of 256 bytes, so the low 8 bits of an unaligned address would
    // be lost. Its bits from 40 up go into the low byte of the next word.
    image.words[0] = static_cast<u32>(address >> 8);
    image.words[1] = (image.words[1] & ~0xFFu) | static_cast<u32>(address >> 40);
    // Width and height are stored minus one: 63 stands for 64.
    image.words[2] = 63 | (63u << 14);
    image.words[3] = (image.words[3] & ~0xFF000u) | (base_level << 12) | (last_level << 16);
    return image;
}

// Owns what the pipelines under test refer to: the layout cache, the descriptor heap, the stage
// records and the user data words behind them. Tests first add a stage, then put descriptors into
// its words, then make a pipeline from it. Objects handed out by reference stay alive until the
// fixture is torn down.
class ResourceBindingTest : public ks::test::GuestRasterizerTest {
protected:
    void SetUp() override {
        SetUpDevice(16);
        // A skip or fatal failure inside SetUpDevice only returns from that call, so it has to be
        // tested here before the device is used.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        Build(0);
        layouts = std::make_unique<Vulkan::PipelineLayoutCache>(*vk);
        heap = std::make_unique<Vulkan::DescriptorHeap>(*vk, scheduler->MasterSemaphore(),
                                                        Vulkan::DescriptorHeapSizes);
        // Expected offsets in some tests hold for a 16-byte alignment only; those tests compare
        // this value and skip on other devices.
        alignment = vk->GetPhysicalDevice().getProperties().limits.minStorageBufferOffsetAlignment;
    }
    void TearDown() override {
        if (scheduler) {
            // Recorded commands may still use the pipelines and descriptors, so the GPU is
            // finished before they are destroyed. The scheduler is null when the set-up ended
            // early.
            EXPECT_TRUE(scheduler->Finish());
        }
        // The pipelines were built over the heap and the layout cache, so they go first, and the
        // base class tears down the device objects last.
        pipelines.clear();
        heap.reset();
        layouts.reset();
        GuestRasterizerTest::TearDown();
    }
    /// `real_caches`: the rasterizer's own caches (textures found for real).
    void Build(s32 skip_caches, bool real_caches = false) {
        // The old rasterizer goes first and takes the old double with it, so the raw pointer is
        // cleared next. With real caches that pointer stays null, and a test that asked for them
        // must not use it.
        rasterizer.reset();
        Vulkan::RasterizerParts parts;
        caches = nullptr;
        if (!real_caches) {
            auto fake = std::make_unique<ks::test::FakeGpuCaches>(vk, base, 16 * P);
            caches = fake.get();
            parts.caches = std::move(fake);
        }
        Vulkan::RasterizerSettings settings{};
        settings.skip_caches = skip_caches;
        MakeRasterizer(std::move(parts), settings);
        if (caches != nullptr) {
            // Drops what building the rasterizer logged, so that tests see just the calls of their
            // own binds.
            caches->TakeLog();
        }
    }
    /// A stage record reading the fixture's user data of that stage.
    Shader::Info& Stage(Shader::SwStage stage, u64 hash) {
        const Shader::HwStage hw = stage == Shader::SwStage::Compute    ? Shader::HwStage::Compute
                                   : stage == Shader::SwStage::Fragment ? Shader::HwStage::Fragment
                                                                        : Shader::HwStage::Vertex;
        // One row of 16 words for each stage, indexed by the stage's number. Tests that write
        // user_data[5] directly rely on compute being row 5.
        auto& words = user_data[static_cast<u32>(stage)];
        // Held by pointer, so the reference returned stays valid when the vector grows.
        infos.push_back(std::make_unique<Shader::Info>(hw, stage, hash, 0, words));
        infos.back()->RefreshFlatBuf();
        return *infos.back();
    }
    // Copies the whole descriptor, four words for a buffer or sampler and eight for an image,
    // starting at the given dword. Nothing checks the end: the index plus the size must stay
    // within 16, so an image fits at 8 at the latest.
    template <typename T>
    void Put(Shader::SwStage stage, u32 index, const T& sharp) {
        std::memcpy(&user_data[static_cast<u32>(stage)][index], sharp.words.data(),
                    sizeof(sharp.words));
    }
    Vulkan::Pipeline& Make(std::initializer_list<ks::test::FakeStage> stages) {
        pipelines.push_back(
            std::make_unique<ks::test::FakePipeline>(*vk, *scheduler, *heap, *layouts, stages));
        return *pipelines.back();
    }
    /// The descriptors and push constants one bind records, as the recorder prints them.
    std::vector<std::string> BindAndPush(const Vulkan::Pipeline& pipeline, bool* bound = nullptr) {
        // The recorder has to exist before the bind, since it captures just the two named commands
        // and only while it is alive.
        ks::test::VkRecorder recorder{{"vkCmdPushDescriptorSetKHR", "vkCmdPushConstants"}};
        const bool result = rasterizer->BindResources(pipeline);
        if (bound != nullptr) {
            *bound = result;
        }
        rasterizer->PushResources(pipeline);
        return recorder.Take();
    }

    ks::test::FakeGpuCaches* caches = nullptr;
    std::unique_ptr<Vulkan::PipelineLayoutCache> layouts;
    std::unique_ptr<Vulkan::DescriptorHeap> heap;
    // Value-initialised to zero, so a descriptor slot no test has filled reads as a null
    // descriptor.
    std::array<std::array<u32, 16>, Shader::NUM_SW_STAGES> user_data{};
    std::vector<std::unique_ptr<Shader::Info>> infos;
    std::vector<std::unique_ptr<ks::test::FakePipeline>> pipelines;
    u64 alignment = 0;
};

TEST_F(ResourceBindingTest, DispatchReadsAndWritesThroughTheBoundBuffers) {
    if (alignment != 16) {
        GTEST_SKIP() << "expects a 16-byte storage alignment, the device has " << alignment;
    }
    Shader::Info& cs = Stage(Shader::SwStage::Compute, 0xC0);
    ASSERT_TRUE(cs.buffers.push_back(GuestBuffer(0)));
    ASSERT_TRUE(cs.buffers.push_back(GuestBuffer(4, true)));
    // Storage offsets must be multiples of 16, so 0x104 is bound from 0x100 with 4 bytes more: 256
    // + 20. Likewise 0x208 is bound from 0x200 with 8 more: 512 + 28. The shader gets the 4 and 8
    // through push constants and adds them back.
    const u64 src = base + 0x104; // 4 past an aligned start
    const u64 dst = base + 0x208; // 8 past
    Put(Shader::SwStage::Compute, 0, Vsharp(src, 4));
    // One record more than the source: four for the copied words, and a fifth in which the offsets
    // the shader received come back.
    Put(Shader::SwStage::Compute, 4, Vsharp(dst, 5));
    const std::array<u32, 4> words{0x11, 0x22, 0x33, 0x44};
    std::memcpy(caches->Mirror(src), words.data(), sizeof(words));
    Vulkan::Pipeline& pipeline = Make({{Shader::SwStage::Compute, kCopyComp, &cs}});

    // In the recorded text 32 is Vulkan's compute stage bit, 72 the size of the push constants in
    // bytes and 7 the storage buffer type. The offsets are packed a byte to a slot, so 4 in slot 0
    // and 8 in slot 1 make 0x804.
    const auto lines = BindAndPush(pipeline);
    // Each descriptor starts at the aligned offset, 4 and 8 bytes longer; the
    // offsets go to slots 0 and 1 of the compute stage.
    EXPECT_THAT(lines, ElementsAre(HasSubstr("vkCmdPushConstants(32, 0, 72, 0x0, 0x0, "
                                             "0x3f800000, 0x3f800000, 0x804, 0x0"),
                                   "vkCmdPushDescriptorSetKHR(1, 0, 0:7:256+20 512+28)"))
        << lines.size();
    const vk::CommandBuffer cmd = scheduler->CommandBuffer();
    // The descriptors were pushed before the pipeline is bound, which Vulkan allows because they
    // were pushed with the pipeline's own layout.
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline.Handle());
    cmd.dispatch(1, 1, 1);
    ASSERT_TRUE(scheduler->Finish());
    std::array<u32, 5> out{};
    std::memcpy(out.data(), caches->Mirror(dst), sizeof(out));
    // The fifth word proves that the packed offsets reached the shader itself, not just the
    // command buffer.
    EXPECT_THAT(out, ElementsAre(0x11, 0x22, 0x33, 0x44, 0x804));
    // The written binding first (a page both read and written is then
    // copied once, by the written binding), then the read one.
    EXPECT_THAT(caches->TakeLog(),
                ElementsAre(fmt::format("BindWritten {:#x} 0x14", dst),
                            fmt::format("Bind {:#x} 0x10", src)));
}

TEST_F(ResourceBindingTest, StagesNumberOnAndBadDescriptorsBindNull) {
    if (alignment != 16) {
        GTEST_SKIP() << "expects a 16-byte storage alignment, the device has " << alignment;
    }
    // Fragment (numbered first): a guest buffer 4 past an aligned start, a
    // zero V#, a V# over unmapped memory, a texture at address 0, a sampler
    // with filter mode 3. Vertex: the flattened user data and the GDS.
    Shader::Info& fs = Stage(Shader::SwStage::Fragment, 0xF5);
    ASSERT_TRUE(fs.buffers.push_back(GuestBuffer(0)));
    // The same eight words serve as image and buffer descriptors. Read as a buffer their base
    // address is 0, so this slot binds null.
    ASSERT_TRUE(fs.buffers.push_back(GuestBuffer(8))); // the T#'s first words: base 0
    ASSERT_TRUE(fs.buffers.push_back(GuestBuffer(4)));
    Shader::ImageResource texture{};
    texture.sharp.kind = Shader::SharpFetchKind::Direct;
    texture.sharp.indices[0] = 8; // words 8..15: the T# (address 0)
    texture.direct = true;
    ASSERT_TRUE(fs.images.push_back(texture));
    Shader::SamplerResource sampler{};
    sampler.sharp.kind = Shader::SharpFetchKind::Direct;
    sampler.sharp.indices[0] = 12; // over the T#'s unused last words
    sampler.direct = true;
    ASSERT_TRUE(fs.samplers.push_back(sampler));
    Put(Shader::SwStage::Fragment, 0, Vsharp(base + 0x304, 8));
    // The address is outside the guest memory the fixture maps, so the descriptor is well formed
    // but must still bind null.
    Put(Shader::SwStage::Fragment, 4, Vsharp(0x7F00'0000'0000ull, 8));
    // Fills words 8 to 15, so it has to come before the sampler, which then overwrites words 12 to
    // 15.
    Put(Shader::SwStage::Fragment, 8, Tsharp(0));
    AmdGpu::Sampler rejected{};
    rejected.words[0] = 3u << 29;
    Put(Shader::SwStage::Fragment, 12, rejected);
    Shader::Info& vs = Stage(Shader::SwStage::Vertex, 0x75);
    ASSERT_TRUE(vs.buffers.push_back(SpecialBuffer(Shader::BufferType::Flatbuf)));
    ASSERT_TRUE(vs.buffers.push_back(SpecialBuffer(Shader::BufferType::GdsBuffer)));
    (*regs)[kVteCntl] = 0x3F;
    (*regs)[kVportXscale] = std::bit_cast<u32>(2.0f);
    (*regs)[kVportXscale + 1] = std::bit_cast<u32>(3.0f);
    Vulkan::Pipeline& pipeline = Make({{Shader::SwStage::Fragment, kBindFrag, &fs},
                                       {Shader::SwStage::Vertex, kBindVert, &vs}});

    for (int bind = 0; bind < 2; ++bind) {
        // Fragment takes bindings 0 to 4: three buffers, the image and the sampler. Vertex goes on
        // at 5 with the flattened user data, 16 words or 64 bytes. That data is copied into the
        // stream anew at each bind, so its offset moves from 0 to 64. The push constants begin
        // with the viewport offset 3.0 and scale 2.0, and the 0x4 is the first buffer's
        // misalignment.
        const auto lines = BindAndPush(pipeline);
        EXPECT_THAT(lines,
                    ElementsAre("vkCmdPushConstants(31, 0, 72, 0x40400000, 0x0, 0x40000000, 0x0, "
                                "0x4, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, "
                                "0x0)",
                                fmt::format("vkCmdPushDescriptorSetKHR(0, 0, 0:7:768+36 null null, "
                                            "3:2:null, 4:0:s, 5:7:{}+64 0+65536)",
                                            bind * 64)))
            << "bind " << bind;
        // The texture missed, so no plan is kept from either bind.
        EXPECT_EQ(pipeline.bind_plan.state, BindPlan::State::NotBuilt);
    }
    // One deferral for each of the two binds: a missed texture may be found next time, so the plan
    // is put off and not refused for good.
    EXPECT_EQ(rasterizer->BindingStats().plan_defer, 2u);
    EXPECT_EQ(caches->samplers_asked.size(), 2u);
    // The invalid sampler was replaced by an all-zero one before the cache was asked for it.
    EXPECT_EQ(caches->samplers_asked[0], AmdGpu::Sampler{});
    EXPECT_EQ(caches->dma_syncs, 0u);
}

// Binds each pipeline twice. Whatever state the plan ends in, the second bind must push exactly
// what the first did; only a built plan may count a hit. A miss leaves the plan open for a later
// try, while a per-level storage array rules it out permanently.
TEST_F(ResourceBindingTest, PlansAreBuiltOnceDeferredOrRefused) {
    struct Case {
        const char* name;
        bool texture;       ///< a texture at a real address (the double has no images: a miss)
        bool level_array;   ///< a storage image with one descriptor per level 2..5
        BindPlan::State state;
        bool flat;
    } cases[] = {
        {"buffers and samplers", false, false, BindPlan::State::Built, true},
        {"a texture that misses", true, false, BindPlan::State::NotBuilt, false},
        {"per-level storage array", false, true, BindPlan::State::Never, false},
    };
    for (const Case& c : cases) {
        Shader::Info& cs = Stage(Shader::SwStage::Compute, 0x100);
        ASSERT_TRUE(cs.buffers.push_back(GuestBuffer(0, true)));
        ASSERT_TRUE(cs.buffers.push_back(SpecialBuffer(Shader::BufferType::GdsBuffer)));
        if (c.texture || c.level_array) {
            Shader::ImageResource image{};
            image.sharp.kind = Shader::SharpFetchKind::Direct;
            image.sharp.indices[0] = 4;
            image.direct = true;
            image.is_storage = c.level_array;
            image.storage_mip_kind =
                c.level_array ? Shader::StorageMipKind::Dynamic : Shader::StorageMipKind::None;
            ASSERT_TRUE(cs.images.push_back(image));
            Put(Shader::SwStage::Compute, 4, Tsharp(base + 0x4000, 2, c.level_array ? 5 : 2));
        }
        Shader::SamplerResource sampler{};
        sampler.sharp.kind = Shader::SharpFetchKind::Direct;
        sampler.sharp.indices[0] = 12;
        sampler.direct = true;
        ASSERT_TRUE(cs.samplers.push_back(sampler));
        Put(Shader::SwStage::Compute, 0, Vsharp(base + 0x100, 4));
        // No shader code is given: the test stops at the recorded descriptors and never
        // dispatches.
        Vulkan::Pipeline& pipeline = Make({{Shader::SwStage::Compute, {}, &cs}});

        const auto first = BindAndPush(pipeline);
        EXPECT_EQ(pipeline.bind_plan.state, c.state) << c.name;
        EXPECT_EQ(pipeline.bind_plan.flat, c.flat) << c.name;
        // The statistics run on across the cases, so the hit is measured as a difference.
        const auto hits = rasterizer->BindingStats().plan_hits;
        const auto second = BindAndPush(pipeline);
        EXPECT_EQ(second, first) << c.name;
        EXPECT_EQ(rasterizer->BindingStats().plan_hits - hits,
                  c.state == BindPlan::State::Built ? 1u : 0u)
            << c.name;
        if (c.level_array) {
            // Levels 2 to 5 make four descriptors, and the array uses up four binding numbers: it
            // starts at 2, so the sampler after it lands on 6.
            EXPECT_THAT(first.back(), HasSubstr(", 2:3:null null null null, 6:0:s)")) << c.name;
        }
    }
}

// Each case passes raw sampler words through one adjustment and compares the words the cache is
// finally asked for. Words that are invalid come out as all zeros, so a rejected sampler still
// binds something defined.
TEST_F(ResourceBindingTest, SamplersAreAdjustedByKindAndRejectedWhenInvalid) {
    struct Case {
        const char* name;
        Shader::SamplerFixup fixup;
        std::array<u32, 4> words;
        u32 image_word; ///< the associated T# dword 3 (kind 5)
        u64 border_base;
        std::array<u32, 4> bound;
    } cases[] = {
        {"kind 5, image with one level", Shader::SamplerFixup::AnisoFromUserData,
         {3u << 9, 0, 0, 0}, 0, 0, {0, 0, 0, 0}},
        {"kind 5, image with levels", Shader::SamplerFixup::AnisoFromUserData,
         {3u << 9, 0, 0, 0}, 3u << 16, 0, {3u << 9, 0, 0, 0}},
        {"kind 6 wraps", Shader::SamplerFixup::ClearClamp, {0x1FF, 0, 0, 0}, 0, 0, {0, 0, 0, 0}},
        {"kind 7 clamps X and Y", Shader::SamplerFixup::ClampLastTexelXY, {0x1FF, 0, 0, 0}, 0, 0,
         {0x12, 0, 0, 0}},
        {"kind 8 drops anisotropy", Shader::SamplerFixup::ClearAniso,
         {(4u << 9) | (7u << 16) | 1, 0, 0, 0}, 0, 0, {1, 0, 0, 0}},
        {"anisotropy 16", Shader::SamplerFixup::None, {5u << 9, 0, 0, 0}, 0, 0, {0, 0, 0, 0}},
        {"mip filter 3", Shader::SamplerFixup::None, {1, 0, 3u << 26, 0}, 0, 0, {0, 0, 0, 0}},
        {"custom border without a table", Shader::SamplerFixup::None, {1, 0, 0, 3u << 30}, 0, 0,
         {0, 0, 0, 0}},
        {"custom border with a table", Shader::SamplerFixup::None, {1, 0, 0, 3u << 30}, 0, 0x40,
         {1, 0, 0, 3u << 30}},
    };
    for (const Case& c : cases) {
        Shader::Info& cs = Stage(Shader::SwStage::Compute, 0x200);
        Shader::SamplerResource sampler{};
        sampler.sharp.kind = Shader::SharpFetchKind::Direct;
        sampler.sharp.indices[0] = 0;
        sampler.fixup = c.fixup;
        sampler.fixup_ud_index = 4;
        ASSERT_TRUE(cs.samplers.push_back(sampler));
        std::memcpy(user_data[5].data(), c.words.data(), sizeof(c.words));
        // The adjustment for kind 5 reads this word as the image's dword 3. With 3 << 16 the last
        // level is 3 and the base 0, so there are several levels and the anisotropy stays; with 0
        // there is a single level and it is cleared.
        user_data[5][4] = c.image_word;
        (*regs)[0xA020] = static_cast<u32>(c.border_base);
        Vulkan::Pipeline& pipeline = Make({{Shader::SwStage::Compute, {}, &cs}});
        // The list grows across the cases, and the checks below expect this bind's request alone.
        caches->samplers_asked.clear();
        BindAndPush(pipeline);
        ASSERT_EQ(caches->samplers_asked.size(), 1u) << c.name;
        // 0x1FF holds three 3-bit wrap modes, each 7. Kind 6 clears them; kind 7 sets the first
        // two to 2, which is 2 + (2 << 3) = 0x12, and the third to 0.
        EXPECT_EQ(caches->samplers_asked[0].words, c.bound) << c.name;
    }
}

TEST_F(ResourceBindingTest, ATextureThatIsAColourTargetOfTheDrawIsBoundInAFeedbackLayout) {
    // The double has no images, so the rasterizer's own caches are needed to find one image for
    // both uses.
    Build(0, true);
    // Colour target 0: 8 x 8 RGBA8, linear aligned, at `base`.
    const u32 cb = AmdGpu::Reg::CbColor0Base;
    using W = AmdGpu::ColorBuffer;
    (*regs)[cb + W::Base] = static_cast<u32>(base >> 8);
    (*regs)[cb + W::Info] = 10u << 2;
    (*regs)[cb + W::Attrib] = 8;
    (*regs)[0xA202] = 1u << 4; // CB_COLOR_CONTROL: normal mode
    (*regs)[0xA08E] = 0xF;     // CB_TARGET_MASK
    Vulkan::GraphicsPipelineView view{};
    view.color_target_mask = 1;
    // The extension is optional, so the expected layout follows the device; without it the image
    // is bound in the general layout.
    const bool feedback = vk->IsAttachmentFeedbackLoopLayoutSupported();
    const int target_layout = static_cast<int>(
        feedback ? vk::ImageLayout::eAttachmentFeedbackLoopOptimalEXT : vk::ImageLayout::eGeneral);
    struct Case {
        const char* name;
        u64 address;
        bool target;
        int layout;
    } cases[] = {
        {"the colour target", base, true, target_layout},
        {"another image", base + 0x1000, false,
         static_cast<int>(vk::ImageLayout::eShaderReadOnlyOptimal)},
    };
    for (const Case& c : cases) {
        Shader::Info& fs = Stage(Shader::SwStage::Fragment, 0x400);
        Shader::ImageResource texture{};
        texture.sharp.kind = Shader::SharpFetchKind::Direct;
        texture.sharp.indices[0] = 0;
        texture.direct = true;
        ASSERT_TRUE(fs.images.push_back(texture));
        AmdGpu::Image tsharp = Tsharp(c.address);
        // Size, tiling and pitch repeat those of the colour target. Were they to differ, the
        // texture might resolve to a separate image and the overlap would not be seen. Sizes and
        // pitch are stored minus one.
        tsharp.words[2] = 7 | (7u << 14);                              // 8 x 8
        tsharp.words[3] = (tsharp.words[3] & ~(0x1Fu << 20)) | (8u << 20); // linear aligned
        tsharp.words[4] = 7u << 13;                                     // pitch 8
        Put(Shader::SwStage::Fragment, 0, tsharp);
        Vulkan::Pipeline& pipeline = Make({{Shader::SwStage::Fragment, {}, &fs}});
        // Has to run before the bind: the binder can recognise a target only once the draw's
        // targets are known.
        rasterizer->PrepareRenderState(view);
        ASSERT_GE(rasterizer->ColorTargets()[0].image, 0) << c.name;
        const auto lines = BindAndPush(pipeline);
        ASSERT_EQ(lines.size(), 2u) << c.name;
        // The first line recorded is the push constants and the second the descriptors, where type
        // 2 is a sampled image followed by its layout.
        EXPECT_THAT(lines[1], HasSubstr(fmt::format("0:2:v{})", c.layout))) << c.name;
        EXPECT_EQ(rasterizer->TargetSampled(), c.target) << c.name;
    }
}

TEST_F(ResourceBindingTest, SkipProbeCountsWhatCouldHaveBeenSkipped) {
    Build(1);
    using VideoCore::Skipcache::CacheId;
    // The record belongs to the process-wide framework, so its counters may already hold values
    // from earlier binds.
    auto& record = VideoCore::Skipcache::Framework::Instance().Cache(CacheId::BindSkipProbe);
    record.state.store(VideoCore::Skipcache::CacheState::Enabled); // every call probes
    auto& counters = record.counters;
    Shader::Info& cs = Stage(Shader::SwStage::Compute, 0x300);
    ASSERT_TRUE(cs.buffers.push_back(GuestBuffer(0)));
    Put(Shader::SwStage::Compute, 0, Vsharp(base + 0x100, 4));
    Vulkan::Pipeline& pipeline = Make({{Shader::SwStage::Compute, {}, &cs}});
    Shader::Info& other_cs = Stage(Shader::SwStage::Compute, 0x301);
    Vulkan::Pipeline& other = Make({{Shader::SwStage::Compute, {}, &other_cs}});
    // Cleared after both pipelines are made, so the sums below cover just the six binds that
    // follow.
    counters = {};
    const auto bind = [&](const Vulkan::Pipeline& p) {
        EXPECT_TRUE(rasterizer->BindResources(p));
        rasterizer->PushResources(p);
    };
    bind(pipeline);                  // cold
    bind(pipeline);                  // hit
    // Flips one bit in the second word of the buffer descriptor. The pipeline and the tick are the
    // same, so the user data is the one thing left to veto the skip.
    user_data[5][1] ^= 1;            // user data moved
    bind(pipeline);                  // veto 4
    bind(other);                     // veto 0
    bind(other);                     // hit
    scheduler->Flush(Vulkan::Scheduler::FlushReason::SubmitDone); // the tick moves
    bind(other);                     // veto 1
    // Six binds in all: one cold, two hits and three vetoes, for a changed pipeline (0), a moved
    // tick (1) and changed user data (4).
    EXPECT_EQ(counters.eligible, 6u);
    EXPECT_EQ(counters.cold, 1u);
    EXPECT_EQ(counters.hits, 2u);
    EXPECT_EQ(counters.veto[0], 1u);
    EXPECT_EQ(counters.veto[1], 1u);
    EXPECT_EQ(counters.veto[4], 1u);
}

// Needs no device, as both functions work on register words alone. The sizes are picked so that
// 32-bit arithmetic would give a small, wrong answer.
TEST(BindingChecks, SizesAreComputedInSixtyFourBits) {
    AmdGpu::ComputeProgram program{};
    program.words[1] = program.words[2] = program.words[3] = 0x1000;
    program.words[19] = 127u << 15;
    // 0x1000 cubed is 2^36 groups, each with 127 blocks of 512 bytes, or 65024 bytes. The product
    // still fits in 64 bits, while the group count alone would be 0 in 32 bits.
    EXPECT_EQ(Vulkan::SharedMemoryBytes(program), (u64{1} << 36) * 512 * 127);
    AmdGpu::Buffer sharp = Vsharp(0x1000, 0xFFFFFFFF);
    sharp.SetStride(0x3FFF);
    EXPECT_EQ(Vulkan::GuestBufferBytes(sharp), u64{0x3FFF} * 0xFFFFFFFF);
    sharp.SetStride(0);
    // With a stride of 0 the record count is itself the size in bytes.
    EXPECT_EQ(Vulkan::GuestBufferBytes(sharp), 0xFFFFFFFFu);
    // Past 64 bits: saturated, so that no cap is passed by a wrapped size.
    program.words[1] = program.words[2] = program.words[3] = 0xFFFFFFFF;
    // Three counts near 2^32 multiply to about 2^96, so the result is held at the largest 64-bit
    // value.
    EXPECT_EQ(Vulkan::SharedMemoryBytes(program), ~u64{0});
}

} // namespace
