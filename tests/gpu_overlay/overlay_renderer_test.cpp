// The overlay's Vulkan renderer on the test device (lavapipe), drawing into an
// off-screen colour image in place of a swapchain image; the pixels are read
// back. The first group drives the renderer on its own context; the second
// drives the whole overlay core over an SDL window of the off-screen driver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <SDL3/SDL.h>
#include <imgui.h>

#include "common/fonts/embedded_fonts.h"
#include "gpu/imgui/renderer/imgui_core.h"
#include "gpu/imgui/renderer/imgui_impl_vulkan.h"
#include "gpu/imgui/renderer/imgui_layer.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "overlay_target/overlay_target.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

using Pixel = std::array<std::uint8_t, 4>;
constexpr u32 kWidth = 320;
constexpr u32 kHeight = 200;
// Handed to the renderer as its image count. The expected slot order and the age at which a
// texture may be destroyed both follow from this number: frame indexes run 0 to 2, and a full
// round is three frames.
constexpr u32 kSlots = 3;
constexpr u64 kMiB = 1024 * 1024;

::testing::AssertionResult Near(Pixel actual, Pixel expected, int tolerance = 2) {
    // Compares channel by channel. The bytes are promoted to int before the subtraction, so 0
    // against 2 gives -2 and does not wrap. The tolerance leaves room for rounding in blending,
    // where half of 255 may come out as 127 or 128.
    for (int i = 0; i < 4; ++i) {
        if (std::abs(actual[i] - expected[i]) > tolerance) {
            return ::testing::AssertionFailure()
                   << "pixel (" << int{actual[0]} << ", " << int{actual[1]} << ", "
                   << int{actual[2]} << ", " << int{actual[3]} << "), expected ("
                   << int{expected[0]} << ", " << int{expected[1]} << ", " << int{expected[2]}
                   << ", " << int{expected[3]} << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

/// A window of one colour without decorations at a known place.
/// A press (or release) of the A key on the window with this id.
SDL_Event KeyA(SDL_EventType type, SDL_WindowID window_id) {
    // Zeroing the event first leaves the modifiers and every other field that is not set below at
    // 0.
    SDL_Event key{};
    key.type = type;
    key.key.windowID = window_id;
    key.key.key = SDLK_A;
    key.key.scancode = SDL_SCANCODE_A;
    return key;
}

// Must be called between NewFrame and Render. Rounding and border are set to zero so that even the
// corner pixels carry the plain fill colour, which lets tests check the exact window edges. The
// styles are pushed before Begin because Begin is what draws the background, and NoInputs keeps
// the window from taking mouse or navigation focus.
void ColourWindow(const char* name, ImVec2 pos, ImVec2 size, ImVec4 colour) {
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, colour);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs);
    ImGui::End();
    // The counts must match the pushes above, two variables and one colour, or the style stacks
    // stay unbalanced for later windows.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
}

// Drives the renderer functions directly, without the overlay core: the fixture owns the Dear
// ImGui context, the scheduler and the target, and Frame() or Record() plays the part of the core
// for one frame.
class OverlayRenderer : public ks::test::VulkanInstanceTest {
protected:
    void SetUp() override {
        VulkanInstanceTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be checked here.
        // The members then stay null, which is what TearDown tests before it releases anything.
        if (IsSkipped())
            return;
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // No platform backend runs in this fixture, so the display size has to be set by hand
        // before the first NewFrame.
        io.DisplaySize = {static_cast<float>(kWidth), static_cast<float>(kHeight)};
        // Without an ini file no window positions are saved or loaded, so one run cannot influence
        // the next.
        io.IniFilename = nullptr;
        scheduler = std::make_unique<Vulkan::Scheduler>(Vk());
        target = std::make_unique<ks::test::OverlayTarget>(Vk(), kWidth, kHeight);
        ASSERT_TRUE(ImGui::Vulkan::Init(Info()));
    }
    void TearDown() override {
        if (context != nullptr) {
            // The order matters: GPU work is finished before the renderer's objects go, and the
            // renderer shuts down while the context it registered itself with still exists. The
            // target and scheduler follow, before the base class takes down the device they were
            // built on.
            ASSERT_TRUE(scheduler->Finish());
            ImGui::Vulkan::Shutdown();
            ImGui::DestroyContext(context);
            target.reset();
            scheduler.reset();
        }
        VulkanInstanceTest::TearDown();
    }
    // The colour format must be that of the target's image, since the pipeline built from this is
    // used to render into it.
    ImGui::Vulkan::InitInfo Info() {
        return {.instance = Vk().GetInstance(),
                .physical_device = Vk().GetPhysicalDevice(),
                .device = Vk().GetDevice(),
                .queue_family = Vk().GetGraphicsQueueFamilyIndex(),
                .queue = Vk().GetGraphicsQueue(),
                .image_count = kSlots,
                .color_format = ks::test::OverlayTarget::kFormat,
                .check_vk_result_fn = &ImGui::Core::CheckVkResult};
    }

    /// Records draw data as the core does, over a red image, and reads back.
    void Record(ImDrawData* draw_data) {
        const vk::CommandBuffer cmd = scheduler->CommandBuffer();
        target->RecordClear(cmd, {1, 0, 0, 1});
        // BeginFrame and UpdateTextures come before beginRendering because Vulkan does not allow
        // copies into textures inside a rendering instance.
        ImGui::Vulkan::BeginFrame(scheduler.get());
        ImGui::Vulkan::UpdateTextures(draw_data, cmd);
        // Loading the attachment keeps the red clear, which stands for the game image. With a
        // clear or don't-care load, the checks for red outside the windows would mean nothing.
        const vk::RenderingAttachmentInfo attachment{.imageView = target->View(),
                                                     .imageLayout =
                                                         vk::ImageLayout::eColorAttachmentOptimal,
                                                     .loadOp = vk::AttachmentLoadOp::eLoad,
                                                     .storeOp = vk::AttachmentStoreOp::eStore};
        const vk::RenderingInfo rendering{.renderArea = {.extent = target->Extent()},
                                          .layerCount = 1,
                                          .colorAttachmentCount = 1,
                                          .pColorAttachments = &attachment};
        cmd.beginRendering(&rendering, Vulkan::Dispatcher());
        ImGui::Vulkan::RenderDrawData(draw_data, cmd);
        cmd.endRendering(Vulkan::Dispatcher());
        // The copy out of the image must also stand outside the rendering instance, hence after
        // endRendering.
        target->RecordReadback(cmd);
        // Tests read pixels as soon as Record returns, so the submitted work has to be complete
        // here.
        ASSERT_TRUE(scheduler->Finish());
    }
    /// One Dear ImGui frame; `inspect` sees the draw data before it is recorded.
    void Frame(const std::function<void()>& draw,
               const std::function<void(ImDrawData*)>& inspect = {}) {
        // A fixed step makes frames independent of the wall clock. Dear ImGui requires a positive
        // step after the first frame.
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        draw();
        ImGui::Render();
        // This is the moment when texture requests can be seen: Render has produced the draw data,
        // while Record, through UpdateTextures, will answer the requests and change their status.
        // An empty function is skipped.
        if (inspect)
            inspect(ImGui::GetDrawData());
        Record(ImGui::GetDrawData());
    }
    // Gives a usable id only once a frame has been recorded, because the renderer assigns it while
    // creating the atlas. Callers therefore run an empty Frame() first.
    ImTextureID FontTexture() {
        return ImGui::GetIO().Fonts->TexRef.GetTexID();
    }

    /// A draw list of `vertices` vertices and one command of `indices`
    /// indices clipped to `clip`, drawn with the font texture.
    struct Geometry {
        // The draw data keeps a pointer to this list, so a Geometry must stay where it was built
        // and outlive the Record() call that uses it.
        ImDrawList list{ImGui::GetDrawListSharedData()};
        ImDrawData data;
        Geometry(int vertices, int indices, ImVec4 clip, ImTextureID texture) {
            list.VtxBuffer.resize(vertices);
            // All vertices lie at the origin and all indices are 0, so the triangles cover no
            // area. These lists serve to test counts and buffer sizes, not pixels.
            for (ImDrawVert& v : list.VtxBuffer)
                v = {{0, 0}, {0, 0}, 0};
            list.IdxBuffer.resize(indices);
            for (ImDrawIdx& i : list.IdxBuffer)
                i = 0;
            // Leaves exactly one command in the list, so recording it can raise the draw count by
            // one at most.
            list.CmdBuffer.resize(0);
            ImDrawCmd command;
            command.ClipRect = clip;
            command.TexRef = ImTextureRef(texture);
            command.ElemCount = static_cast<unsigned>(indices);
            list.CmdBuffer.push_back(command);
            data.Valid = true;
            data.DisplaySize = {static_cast<float>(kWidth), static_cast<float>(kHeight)};
            data.FramebufferScale = {1, 1};
            // AddDrawList also adds the list's sizes to the vertex and index totals of the draw
            // data. With no vertices, the draw data stays without a list.
            if (vertices > 0)
                data.AddDrawList(&list);
        }
    };

    ImGuiContext* context = nullptr;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<ks::test::OverlayTarget> target;
};

TEST_F(OverlayRenderer, WindowOfKnownColourOverTheLoadedImage) {
    EXPECT_STREQ(ImGui::GetIO().BackendRendererName, "imgui_impl_vulkan_mirrowen");
    Frame([] {
        ColourWindow("green", {20, 30}, {100, 60}, {0, 1, 0, 1});
        // Covers x 200 to 249 and y 100 to 149, so the pixel checked at (225, 125) is near its
        // middle. Over red, the red channel becomes 0 * 0.5 + 255 * 0.5, about 128, blue becomes
        // 255 * 0.5, and alpha 0.5 + 1 * 0.5 = 1.
        ColourWindow("half blue", {200, 100}, {50, 50}, {0, 0, 1, 0.5f});
    });
    EXPECT_TRUE(Near(target->Pixel(70, 60), {0, 255, 0, 255}));
    // The green window starts at (20, 30) and is 100 by 60, so its last column is 119 and its last
    // row 89. Columns 19 and 120 are the first ones outside, which makes a shift of a single pixel
    // show.
    EXPECT_TRUE(Near(target->Pixel(20, 30), {0, 255, 0, 255})) << "top-left corner";
    EXPECT_TRUE(Near(target->Pixel(119, 89), {0, 255, 0, 255})) << "bottom-right corner";
    EXPECT_TRUE(Near(target->Pixel(19, 60), {255, 0, 0, 255})) << "left of the window";
    EXPECT_TRUE(Near(target->Pixel(120, 60), {255, 0, 0, 255})) << "right of the window";
    EXPECT_TRUE(Near(target->Pixel(5, 5), {255, 0, 0, 255})) << "the game image stays";
    // Colour = src * a + dst * (1 - a); alpha = a + dst.a * (1 - a).
    EXPECT_TRUE(Near(target->Pixel(225, 125), {128, 0, 128, 255})) << "half-transparent window";
}

// Follows one atlas texture through two frames: WantCreate before the first is recorded and OK
// after it, then WantUpdates when text first needs glyphs, and OK again with the same id.
TEST_F(OverlayRenderer, AtlasMadeOnRequestAndUpdatedForNewGlyphs) {
    // An outline font, so that glyph edges are blended.
    const auto ttf = ks::RobotoMediumTtf();
    ImFontConfig config;
    // The font bytes belong to the program. Were the atlas to own them, it would try to free them
    // when it is destroyed.
    config.FontDataOwnedByAtlas = false;
    ImGui::GetIO().Fonts->AddFontFromMemoryTTF(const_cast<std::byte*>(ttf.data()),
                                               static_cast<int>(ttf.size()), 28.0f, &config);
    ImTextureData* atlas = nullptr; // made by the first frame
    Frame(
        [] {
            ColourWindow("black", {0, 0}, {kWidth, kHeight}, {0, 0, 0, 1});
        },
        [&](ImDrawData*) {
            // The pointer is used for the second frame too. The later checks rely on the new
            // glyphs fitting into this texture, since a grown atlas would move to another one.
            atlas = ImGui::GetIO().Fonts->TexData;
            ASSERT_NE(atlas, nullptr);
            EXPECT_EQ(atlas->Status, ImTextureStatus_WantCreate);
        });
    // The assertion inside the lambda leaves only the lambda, so the test body has to stop by
    // itself before it dereferences the pointer.
    ASSERT_NE(atlas, nullptr);
    EXPECT_EQ(atlas->Status, ImTextureStatus_OK);
    EXPECT_NE(atlas->TexID, ImTextureID_Invalid);
    const ImTextureID first_id = atlas->TexID;

    const auto text = [] {
        ColourWindow("black", {0, 0}, {kWidth, kHeight}, {0, 0, 0, 1});
        ImGui::SetNextWindowPos({10, 10});
        ImGui::SetNextWindowSize({280, 150}); // an auto-sized window skips its first frame
        ImGui::Begin("text", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        // No earlier frame drew any text, so these glyphs must be rasterised now, at the scaled
        // size. That is what raises the update request checked below.
        ImGui::SetWindowFontScale(2.0f);
        ImGui::TextUnformatted("WMW");
        ImGui::End();
    };
    Frame(text, [&](ImDrawData*) {
        EXPECT_EQ(atlas->Status, ImTextureStatus_WantUpdates) << "glyphs rasterised on demand";
    });
    EXPECT_EQ(atlas->Status, ImTextureStatus_OK);
    EXPECT_EQ(atlas->TexID, first_id) << "an update keeps the texture";

    // The glyphs show: white cores with blended, grey edges over black.
    int white = 0, grey = 0;
    // The scanned block of 190 by 70 pixels lies wholly inside the text window, which spans x 10
    // to 289 and y 10 to 159.
    for (u32 y = 10; y < 80; ++y) {
        for (u32 x = 10; x < 200; ++x) {
            const Pixel p = target->Pixel(x, y);
            // White text over black must blend equally in all three colour channels, so a
            // difference would point to swapped channels or a wrong blend. Values above 230 count
            // as white, 21 to 230 as grey, and the rest as background.
            EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << x << "," << y << " is not grey";
            if (p[0] > 230)
                ++white;
            else if (p[0] > 20)
                ++grey;
        }
    }
    EXPECT_GT(white, 50);
    EXPECT_GT(grey, 20);
}

// Each slot keeps vertex buffers of its own. The slot goes round 1, 2, 0 from the first frame on,
// and a growth in slots 2 and 0 must leave slot 1 at its earlier size, which the last case checks.
TEST_F(OverlayRenderer, BufferSizesAndSlotOrder) {
    Frame([] {}); // the atlas exists from here on
    const ImTextureID font = FontTexture();
    ImGui::Vulkan::RendererStats stats = ImGui::Vulkan::GetStats();
    EXPECT_EQ(stats.frame_index, 1u) << "advanced before use";
    EXPECT_EQ(stats.vertex_buffer_size, 0u) << "no vertices, no buffers";
    EXPECT_EQ(stats.buffer_memory_alignment, 256u);

    struct Case {
        int vertices;
        u32 slot;
        u64 vertex_bytes;
    };
    // A vertex takes 20 bytes, so 10 of them need 200 bytes and get the 1 MiB minimum. 52,429
    // vertices need 1,048,580 bytes, 4 more than 1 MiB, and the next multiple of 256 is 4,097 *
    // 256 = 1,048,832.
    const std::vector<Case> cases{
        {10, 2, kMiB},       {10, 0, kMiB},
        {10, 1, kMiB},       {52429, 2, 1048832}, // 1,048,580 bytes rounded up to 256
        {52429, 0, 1048832}, {10, 1, kMiB},
    };
    for (const Case& c : cases) {
        Geometry geometry{c.vertices, 3, {0, 0, kWidth, kHeight}, font};
        Record(&geometry.data);
        stats = ImGui::Vulkan::GetStats();
        EXPECT_EQ(stats.frame_index, c.slot);
        EXPECT_EQ(stats.vertex_buffer_size, c.vertex_bytes) << c.vertices;
        // Three indices fit into the minimum size in every case, so the index buffer must not grow
        // along with the vertex buffer.
        EXPECT_EQ(stats.index_buffer_size, kMiB);
    }
}

TEST_F(OverlayRenderer, ClippedCommandsDrawNothing) {
    Frame([] {});
    const ImTextureID font = FontTexture();
    struct Case {
        const char* what;
        ImVec4 clip;
        u32 draws;
    };
    // A clip rectangle is left, top, right, bottom, and a draw is expected only where it overlaps
    // the 320 by 200 framebuffer. {-100, -100, 50, 50} still overlaps in the square from 0 to 50,
    // whereas a right edge of -1 or a top edge of 201 leaves nothing.
    const std::vector<Case> cases{
        {"inside", {10, 10, 50, 50}, 1},
        {"partly outside", {-100, -100, 50, 50}, 1},
        {"left of the framebuffer", {-100, 0, -1, kHeight}, 0},
        {"below", {0, kHeight + 1, kWidth, kHeight + 50}, 0},
        {"zero width", {40, 0, 40, kHeight}, 0},
        {"inverted", {50, 50, 10, 10}, 0},
    };
    for (const Case& c : cases) {
        Geometry geometry{3, 3, c.clip, font};
        // The counter runs on over the renderer's life, so each case compares against its value
        // just before recording.
        const u32 before = ImGui::Vulkan::GetStats().draws_recorded;
        Record(&geometry.data);
        EXPECT_EQ(ImGui::Vulkan::GetStats().draws_recorded - before, c.draws) << c.what;
    }
    Geometry empty_framebuffer{3, 3, {0, 0, kWidth, kHeight}, font};
    // A horizontal scale of 0 makes the framebuffer 0 pixels wide although the display size is
    // valid. The renderer must then return before it advances to the next slot.
    empty_framebuffer.data.FramebufferScale = {0.0f, 1.0f};
    // Taken as a copy, so it still holds the old values after the next Record().
    const auto before = ImGui::Vulkan::GetStats();
    Record(&empty_framebuffer.data);
    EXPECT_EQ(ImGui::Vulkan::GetStats().frame_index, before.frame_index) << "nothing recorded";
    EXPECT_EQ(ImGui::Vulkan::GetStats().draws_recorded, before.draws_recorded);
}

TEST_F(OverlayRenderer, TextureDestroyedOnlyAfterAFullRoundUnused) {
    Frame([] {});
    struct Case {
        bool keep_pixels;
        ImTextureStatus after;
    };
    // The two cases differ in whether the texture is really given up or only its GPU side is
    // released and wanted again later.
    for (const Case& c :
         {Case{false, ImTextureStatus_Destroyed}, Case{true, ImTextureStatus_WantCreate}}) {
        ImTextureData tex;
        tex.Create(ImTextureFormat_RGBA32, 8, 8);
        ImVector<ImTextureData*> textures;
        textures.push_back(&tex);
        ImDrawData data;
        // The draw data has no draw lists, only this texture list, so each Record() below does
        // nothing but answer the texture's request.
        data.Textures = &textures;
        data.DisplaySize = {kWidth, kHeight};
        data.FramebufferScale = {1, 1};
        Record(&data);
        ASSERT_EQ(tex.Status, ImTextureStatus_OK);
        ASSERT_NE(tex.TexID, ImTextureID_Invalid);

        // Dear ImGui's SetStatus turns Destroyed into WantCreate for a texture that is not marked
        // for destruction. The case that keeps its pixels therefore ends by asking for a new GPU
        // texture.
        tex.WantDestroyNextFrame = !c.keep_pixels;
        tex.SetStatus(ImTextureStatus_WantDestroy);
        // With three slots, a texture unused for 2 frames may still be referenced by the oldest
        // frame in flight, so the request must wait. At 3 every slot has come round since its last
        // use.
        tex.UnusedFrames = kSlots - 1;
        Record(&data);
        EXPECT_EQ(tex.Status, ImTextureStatus_WantDestroy)
            << "used " << kSlots - 1 << " frames ago";
        EXPECT_NE(tex.TexID, ImTextureID_Invalid);
        tex.UnusedFrames = kSlots;
        Record(&data);
        EXPECT_EQ(tex.Status, c.after);
        EXPECT_EQ(tex.TexID, ImTextureID_Invalid);
        EXPECT_EQ(tex.BackendUserData, nullptr);
        // One case leaves the texture asking for creation with its pixels still held. It is
        // brought to the destroyed state here before it goes out of scope.
        tex.DestroyPixels();
        tex.Status = ImTextureStatus_Destroyed;
    }
}

// Counts builds relative to the one value taken at the start, since Init may already have built a
// pipeline.
TEST_F(OverlayRenderer, SameFormatKeepsThePipeline) {
    const u32 builds = ImGui::Vulkan::GetStats().pipeline_builds;
    ImGui::Vulkan::OnSurfaceFormatChange(ks::test::OverlayTarget::kFormat);
    EXPECT_EQ(ImGui::Vulkan::GetStats().pipeline_builds, builds);
    ImGui::Vulkan::OnSurfaceFormatChange(vk::Format::eA2B10G10R10UnormPack32);
    EXPECT_EQ(ImGui::Vulkan::GetStats().pipeline_builds, builds + 1);
    // Going back to the first format builds again: the pipeline for a format left behind is not
    // kept for reuse.
    ImGui::Vulkan::OnSurfaceFormatChange(ks::test::OverlayTarget::kFormat);
    EXPECT_EQ(ImGui::Vulkan::GetStats().pipeline_builds, builds + 2);
}

TEST_F(OverlayRenderer, UploadedTextureIsDrawn) {
    Frame([] {});
    // Stored little-endian, each value lies in memory as FF FF 00 FF, which R8G8B8A8 reads as red
    // 255, green 255, blue 0, alpha 255. The 16 pixels make an upload of 64 bytes.
    std::vector<std::uint32_t> pixels(4 * 4, 0xFF00FFFFu); // yellow, opaque
    ImGui::Vulkan::UploadTextureData upload = ImGui::Vulkan::UploadTexture(
        pixels.data(), vk::Format::eR8G8B8A8Unorm, 4, 4, pixels.size() * 4);
    ASSERT_NE(upload.im_texture, nullptr);
    {
        // Upload() uses the queue that the scheduler also submits to, hence the shared mutex. The
        // scope releases it before Frame(), which submits through the scheduler itself.
        std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
        upload.Upload();
    }
    // The objects needed only for the transfer must be gone once Upload() returns, while the image
    // stays for drawing.
    EXPECT_FALSE(upload.command_buffer);
    EXPECT_FALSE(upload.upload_buffer);
    Frame([&] {
        ImGui::SetNextWindowPos({40, 40});
        ImGui::SetNextWindowSize({100, 100});
        ImGui::Begin("image", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        ImGui::Image(ImTextureRef(reinterpret_cast<ImTextureID>(upload.im_texture)), {64, 64});
        ImGui::End();
    });
    // With the default padding of 8 the image spans 48 to 111 in both directions, so this pixel
    // lies in its middle.
    EXPECT_TRUE(Near(target->Pixel(80, 80), {255, 255, 0, 255}));
    // Frame() has finished its GPU work by now, so nothing samples the image any more when it is
    // destroyed.
    upload.Destroy();
    EXPECT_EQ(upload.im_texture, nullptr);
    EXPECT_FALSE(upload.image);
}

/// Draws one window and can type into a text field.
class TestLayer : public ImGui::Layer {
public:
    // The count tells how many frames the core asked this layer to draw. The window covers x 40 to
    // 119 and y 40 to 89, so the tests probe (80, 60) inside it and (10, 10) outside.
    void Draw() override {
        ColourWindow("overlay test layer", {40, 40}, {80, 50}, {0, 0, 1, 1});
        ++draws;
    }
    int draws = 0;
};

// The SDL window is shared by the whole suite, while the scheduler and target are made anew for
// each test. Each test calls Initialize itself, and TearDown shuts the core down, also where the
// test has already done so.
class OverlayCoreFrames : public ks::test::VulkanInstanceTest {
protected:
    static void SetUpTestSuite() {
        // SDL picks its video driver during SDL_Init, so the hint has to be set first.
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        window = SDL_CreateWindow("overlay core", kWidth, kHeight, 0);
        ASSERT_NE(window, nullptr);
    }
    static void TearDownTestSuite() {
        SDL_DestroyWindow(window);
        SDL_Quit();
    }
    void SetUp() override {
        VulkanInstanceTest::SetUp();
        if (IsSkipped())
            return;
        scheduler = std::make_unique<Vulkan::Scheduler>(Vk());
        target = std::make_unique<ks::test::OverlayTarget>(Vk(), kWidth, kHeight);
    }
    void TearDown() override {
        if (scheduler) {
            // The core goes before the scheduler and target it recorded with. A null scheduler
            // means that SetUp was skipped and there is nothing to release.
            ImGui::Core::Shutdown(Vk().GetDevice());
            target.reset();
            scheduler.reset();
        }
        VulkanInstanceTest::TearDown();
    }
    // Works without an initialised core too, in which case the red clear alone is read back. Any
    // pixel the overlay leaves untouched stays red.
    void PresentOnce() {
        const vk::CommandBuffer cmd = scheduler->CommandBuffer();
        target->RecordClear(cmd, {1, 0, 0, 1});
        ImGui::Core::NewFrame(false);
        ImGui::Core::Render(cmd, target->View(), target->Extent(), scheduler.get());
        target->RecordReadback(cmd);
        ASSERT_TRUE(scheduler->Finish());
    }
    /// As the presenter does: the frame over `image`, told its extent.
    void PresentOver(const ks::test::OverlayTarget& image) {
        const vk::CommandBuffer cmd = scheduler->CommandBuffer();
        image.RecordClear(cmd, {1, 0, 0, 1});
        // Passing the extent lets the layers lay themselves out for the image at hand instead of
        // the size given to Initialize.
        ImGui::Core::NewFrame(false, image.Extent());
        ImGui::Core::Render(cmd, image.View(), image.Extent(), scheduler.get());
        image.RecordReadback(cmd);
        ASSERT_TRUE(scheduler->Finish());
    }

    static inline SDL_Window* window = nullptr;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<ks::test::OverlayTarget> target;
};

TEST_F(OverlayCoreFrames, LayerWindowDrawnOverTheImageAndShutdownTwice) {
    ImGui::Core::Initialize(Vk(), {window, kWidth, kHeight}, kSlots,
                            ks::test::OverlayTarget::kFormat);
    ASSERT_TRUE(ImGui::Core::IsInitialized());
    EXPECT_FLOAT_EQ(ImGui::GetStyle().FontScaleMain, 0.5f) << "display scale 1";
    TestLayer layer;
    ImGui::Layer::AddLayer(&layer);
    for (int frame = 0; frame < 4; ++frame) {
        PresentOnce();
    }
    EXPECT_EQ(layer.draws, 4);
    EXPECT_TRUE(Near(target->Pixel(80, 60), {0, 0, 255, 255}));
    EXPECT_TRUE(Near(target->Pixel(10, 10), {255, 0, 0, 255}));
    // The layer is a local registered by its address, so it must be removed before the test ends.
    ImGui::Layer::RemoveLayer(&layer);
    PresentOnce();
    EXPECT_EQ(layer.draws, 4);
    EXPECT_TRUE(Near(target->Pixel(80, 60), {255, 0, 0, 255}));

    ImGui::Core::Shutdown(Vk().GetDevice());
    EXPECT_FALSE(ImGui::Core::IsInitialized());
    ImGui::Core::Shutdown(Vk().GetDevice());
    // Layers may be registered while the core is down. The layer must not be drawn then, so its
    // count stays at 4.
    ImGui::Layer::AddLayer(&layer);
    PresentOnce(); // the game image alone
    EXPECT_TRUE(Near(target->Pixel(80, 60), {255, 0, 0, 255}));
    SDL_Event key = KeyA(SDL_EVENT_KEY_DOWN, SDL_GetWindowID(window));
    EXPECT_FALSE(ImGui::Core::ProcessEvent(&key));
    EXPECT_EQ(layer.draws, 4);
    ImGui::Layer::RemoveLayer(&layer);
}

/// A window 30 pixels square, 10 pixels in from the display's right edge,
/// as the trophy pop-up stands.
class RightEdgeLayer : public ImGui::Layer {
public:
    // Places the window from the display width read in this very frame: x 280 to 309 at a width of
    // 320, and 600 to 629 at 640. The probes 25 pixels in from the right edge, 295 and 615, fall
    // inside it.
    void Draw() override {
        const float width = ImGui::GetIO().DisplaySize.x;
        ColourWindow("right edge layer", {width - 40.0f, 10.0f}, {30, 30}, {0, 0, 1, 1});
    }
};

TEST_F(OverlayCoreFrames, LayersFollowTheSwapchainExtentAfterAResize) {
    ImGui::Core::Initialize(Vk(), {window, kWidth, kHeight}, kSlots,
                            ks::test::OverlayTarget::kFormat);
    RightEdgeLayer layer;
    ImGui::Layer::AddLayer(&layer);
    PresentOver(*target);
    EXPECT_TRUE(Near(target->Pixel(kWidth - 25, 25), {0, 0, 255, 255}));
    // The window grew: its swapchain images are twice as wide and high.
    const ks::test::OverlayTarget larger(Vk(), 2 * kWidth, 2 * kHeight);
    PresentOver(larger);
    EXPECT_TRUE(Near(larger.Pixel(2 * kWidth - 25, 25), {0, 0, 255, 255})) << "at the new right edge";
    // Pixel 295 lay in the window at the old width. Red here shows that the window moved with the
    // edge and was not left at its old place.
    EXPECT_TRUE(Near(larger.Pixel(kWidth - 25, 25), {255, 0, 0, 255})) << "not over the game image";
    ImGui::Layer::RemoveLayer(&layer);
    PresentOver(*target);
}

TEST_F(OverlayCoreFrames, AtRestNoFrameRunsUntilInputOrALayerComes) {
    ImGui::Core::Initialize(Vk(), {window, kWidth, kHeight}, kSlots,
                            ks::test::OverlayTarget::kFormat);
    for (int i = 0; i < 4; ++i)
        PresentOnce();
    // Dear ImGui raises this count in NewFrame, so an unchanged value proves that no frame ran
    // during the presents in between.
    const int settled = ImGui::GetFrameCount();
    const double clock = ImGui::GetTime();
    for (int i = 0; i < 8; ++i)
        PresentOnce();
    EXPECT_EQ(ImGui::GetFrameCount(), settled) << "nothing shown and nothing came in";
    EXPECT_GT(ImGui::GetTime(), clock) << "the clock keeps the presents' pace";
    EXPECT_TRUE(Near(target->Pixel(80, 60), {255, 0, 0, 255}));

    // Every input event is taken by a frame, in order, and the overlay rests
    // again once they are in.
    const SDL_WindowID id = SDL_GetWindowID(window);
    SDL_Event key = KeyA(SDL_EVENT_KEY_DOWN, id);
    SDL_Event up = KeyA(SDL_EVENT_KEY_UP, id);
    SDL_Event motion{};
    motion.type = SDL_EVENT_MOUSE_MOTION;
    motion.motion.windowID = id;
    motion.motion.x = 100;
    motion.motion.y = 70;
    // The return value only says whether the overlay claims the event. An unclaimed key is still
    // passed on, as the key state after the next present shows.
    EXPECT_FALSE(ImGui::Core::ProcessEvent(&key));
    PresentOnce();
    EXPECT_EQ(ImGui::GetFrameCount(), settled + 1);
    EXPECT_TRUE(ImGui::IsKeyDown(ImGuiKey_A));
    EXPECT_FALSE(ImGui::Core::ProcessEvent(&up));
    EXPECT_FALSE(ImGui::Core::ProcessEvent(&motion));
    for (int i = 0; i < 8; ++i)
        PresentOnce();
    EXPECT_FALSE(ImGui::IsKeyDown(ImGuiKey_A)) << "the release was taken";
    const int after_input = ImGui::GetFrameCount();
    // Only a lower bound, because Dear ImGui may spread queued events over several frames. The
    // eight presents leave room for that.
    EXPECT_GT(after_input, settled + 1);
    for (int i = 0; i < 8; ++i)
        PresentOnce();
    EXPECT_EQ(ImGui::GetFrameCount(), after_input) << "at rest again";

    // A layer shows at the first present after it is added, every present
    // while listed, and its window goes at the first present after removal.
    TestLayer layer;
    ImGui::Layer::AddLayer(&layer);
    PresentOnce();
    EXPECT_EQ(layer.draws, 1);
    EXPECT_TRUE(Near(target->Pixel(80, 60), {0, 0, 255, 255}));
    for (int i = 0; i < 3; ++i)
        PresentOnce();
    EXPECT_EQ(layer.draws, 4);
    ImGui::Layer::RemoveLayer(&layer);
    PresentOnce();
    EXPECT_EQ(layer.draws, 4);
    EXPECT_TRUE(Near(target->Pixel(80, 60), {255, 0, 0, 255}));
    // Gives the overlay a few presents to settle after the removal before the count is taken.
    for (int i = 0; i < 4; ++i)
        PresentOnce();
    const int after_layer = ImGui::GetFrameCount();
    for (int i = 0; i < 8; ++i)
        PresentOnce();
    EXPECT_EQ(ImGui::GetFrameCount(), after_layer) << "at rest once the layer is gone";
}

/// A window whose text field holds the keyboard focus.
class FieldLayer : public ImGui::Layer {
public:
    void Draw() override {
        ImGui::SetNextWindowPos({20, 20});
        ImGui::SetNextWindowSize({200, 80});
        ImGui::Begin("overlay field");
        // The request applies to the next item and takes effect in a later frame, so it is
        // repeated until the field reports itself active.
        if (!active)
            ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##field", buffer, sizeof(buffer));
        // Refers to the last submitted item, so it must directly follow the text field.
        active = ImGui::IsItemActive();
        ImGui::End();
    }
    bool active = false;

private:
    char buffer[16] = {};
};

TEST_F(OverlayCoreFrames, ClaimsKeysOnlyForAFocusedOverlayWindowWithoutCapture) {
    ImGui::Core::Initialize(Vk(), {window, kWidth, kHeight}, kSlots,
                            ks::test::OverlayTarget::kFormat);
    const SDL_WindowID id = SDL_GetWindowID(window);
    SDL_Event key = KeyA(SDL_EVENT_KEY_DOWN, id);
    SDL_Event up = KeyA(SDL_EVENT_KEY_UP, id);
    SDL_Event pad{};
    pad.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
    SDL_Event quit{};
    quit.type = SDL_EVENT_QUIT;

    PresentOnce();
    EXPECT_FALSE(ImGui::Core::ProcessEvent(&key)) << "no overlay window";

    FieldLayer layer;
    ImGui::Layer::AddLayer(&layer);
    // Activation takes more than one frame, so presents are repeated, four at most, until the
    // field has the focus.
    for (int frame = 0; frame < 4 && !layer.active; ++frame)
        PresentOnce();
    ASSERT_TRUE(layer.active);
    // Dear ImGui works out its keyboard capture flags in NewFrame, so a field that became active
    // in one frame shows in them only from the next.
    PresentOnce();
    EXPECT_TRUE(ImGui::Core::ProcessEvent(&key)) << "a text field has the keyboard";
    EXPECT_FALSE(ImGui::Core::ProcessEvent(&up)) << "key releases are never claimed";
    EXPECT_FALSE(ImGui::Core::ProcessEvent(&quit));
    ImGui::Core::AcquireGamepadInputCapture();
    EXPECT_FALSE(ImGui::Core::ProcessEvent(&key)) << "a gamepad capture leaves keys to the game";
    EXPECT_FALSE(ImGui::Core::ProcessEvent(&pad));
    // Ends the capture taken above. The key is claimed again at once, with no present in between.
    ImGui::Core::ReleaseGamepadInputCapture();
    EXPECT_TRUE(ImGui::Core::ProcessEvent(&key));

    ImGui::Layer::RemoveLayer(&layer);
    PresentOnce();
    PresentOnce();
}

} // namespace
