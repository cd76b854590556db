// The overlay core's own state, without a context: the layer queue, the
// gamepad capture count and the arithmetic of fonts, atlas and gamepads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_keycode.h>

#include "gpu/imgui/renderer/imgui_core.h"
#include "gpu/imgui/renderer/imgui_impl_sdl3_keys.h"
#include "gpu/imgui/renderer/layer_queue.h"
#include "gpu/imgui/renderer/overlay_rules.h"

namespace {

using ImGui::Overlay::LayerQueue;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

/// Records its draws; may change the queue from inside Draw.
class TestLayer : public ImGui::Layer {
public:
    // The log is held by reference and shared between layers, so it records the draw order across
    // all of them and must outlive each layer.
    TestLayer(std::vector<std::string>& log, std::string name, bool keep = false)
        : log(log), name(std::move(name)), keep(keep) {}
    void Draw() override {
        // The name is logged before the callback runs, so a layer that removes itself still shows
        // up in the frame it was drawn in.
        log.push_back(name);
        if (on_draw)
            on_draw();
    }
    bool ShouldKeepDrawing() override {
        return keep;
    }
    std::function<void()> on_draw;

private:
    std::vector<std::string>& log;
    std::string name;
    bool keep;
};

// One whole frame: the log is cleared, queued changes take effect, then the listed layers draw.
// The log is returned by value, so a later frame does not alter the result.
std::vector<std::string> DrawFrame(LayerQueue& queue, std::vector<std::string>& log) {
    log.clear();
    queue.ApplyPendingChanges();
    queue.DrawAll();
    return log;
}

TEST(OverlayLayers, ChangesApplyAtTheNextFrameInOrder) {
    std::vector<std::string> log;
    TestLayer a{log, "a"}, b{log, "b"};
    // In changes, true adds the layer and false removes it, replayed in the order given. For add
    // a, add b, add a, remove a, the one removal takes out both entries of a and leaves b.
    struct Case {
        const char* what;
        std::vector<std::pair<bool, TestLayer*>> changes;
        std::vector<std::string> drawn;
    };
    const std::vector<Case> cases{
        {"add then remove before the frame", {{true, &a}, {false, &a}}, {}},
        {"remove then add", {{false, &a}, {true, &a}}, {"a"}},
        {"added twice is drawn twice", {{true, &a}, {true, &b}, {true, &a}}, {"a", "b", "a"}},
        {"one remove drops both entries", {{true, &a}, {true, &b}, {true, &a}, {false, &a}}, {"b"}},
        {"removing an unlisted layer", {{false, &b}}, {}},
        {"order kept", {{true, &b}, {true, &a}}, {"b", "a"}},
    };
    for (const Case& c : cases) {
        // A new queue for each case keeps entries from carrying over, while the two layers and the
        // log are shared.
        LayerQueue queue;
        for (auto [add, layer] : c.changes) {
            add ? queue.Add(layer) : queue.Remove(layer);
        }
        log.clear();
        // Drawing without ApplyPendingChanges must show nothing, since Add and Remove only queue a
        // change.
        queue.DrawAll();
        EXPECT_TRUE(log.empty()) << c.what << ": nothing before the next frame";
        EXPECT_EQ(DrawFrame(queue, log), c.drawn) << c.what;
    }
}

TEST(OverlayLayers, RemovalInsideDrawTakesEffectNextFrame) {
    std::vector<std::string> log;
    LayerQueue queue;
    TestLayer a{log, "a"}, b{log, "b"};
    // The callback changes the queue while DrawAll is walking it. The change has to wait, or the
    // walk would run over a list that is being altered.
    a.on_draw = [&] {
        queue.Remove(&a);
        queue.Add(&b);
    };
    queue.Add(&a);
    EXPECT_THAT(DrawFrame(queue, log), ElementsAre("a"));
    EXPECT_THAT(DrawFrame(queue, log), ElementsAre("b"));
    // The third frame shows that b was added just once: a is gone after the first frame, so its
    // callback does not run again.
    EXPECT_THAT(DrawFrame(queue, log), ElementsAre("b"));
}

TEST(OverlayLayers, MustKeepDrawing) {
    std::vector<std::string> log;
    TestLayer quiet{log, "quiet", false}, busy{log, "busy", true};
    LayerQueue queue;
    // The answer is true while any change is pending, whatever the layer says, and otherwise
    // depends on the layers that are listed.
    EXPECT_FALSE(queue.MustKeepDrawing()) << "no layer, no change";
    queue.Add(&quiet);
    EXPECT_TRUE(queue.MustKeepDrawing()) << "one pending change (a pop-up while the game does not flip)";
    // Add and remove cancel out, but both still count as pending until they are applied.
    queue.Remove(&quiet);
    EXPECT_TRUE(queue.MustKeepDrawing()) << "two pending changes";
    queue.ApplyPendingChanges();
    queue.Add(&quiet);
    queue.ApplyPendingChanges();
    EXPECT_FALSE(queue.MustKeepDrawing()) << "a layer that does not keep drawing";
    // The quiet layer is still listed, so a single keeping layer is enough.
    queue.Add(&busy);
    queue.ApplyPendingChanges();
    EXPECT_TRUE(queue.MustKeepDrawing()) << "a keeping layer";
}

TEST(OverlayCore, GamepadCaptureCountNeverGoesBelowZero) {
    // The capture count is global, so the test needs it to be zero at the start and leaves it at
    // zero.
    ASSERT_FALSE(ImGui::Core::IsGamepadInputCaptured());
    ::testing::internal::CaptureStderr();
    // Two releases at zero must not be remembered. If the count fell to -2, the two acquires below
    // would only bring it back to 0 and the input would not count as captured.
    ImGui::Core::ReleaseGamepadInputCapture();
    ImGui::Core::ReleaseGamepadInputCapture();
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ImGui::Core::IsGamepadInputCaptured());
    const std::string line = "ReleaseGamepadInputCapture called with no active capture";
    EXPECT_THAT(warnings, HasSubstr(line));
    // The second search starts one character after the first match, so it succeeds only if the
    // warning was printed twice.
    EXPECT_NE(warnings.find(line, warnings.find(line) + 1), std::string::npos) << "once per call";

    ImGui::Core::AcquireGamepadInputCapture();
    ImGui::Core::AcquireGamepadInputCapture();
    EXPECT_TRUE(ImGui::Core::IsGamepadInputCaptured());
    // Captures nest: after two acquires, one release still leaves the input captured.
    ImGui::Core::ReleaseGamepadInputCapture();
    EXPECT_TRUE(ImGui::Core::IsGamepadInputCaptured());
    ImGui::Core::ReleaseGamepadInputCapture();
    EXPECT_FALSE(ImGui::Core::IsGamepadInputCaptured());
}

// Each entry point must return without touching a context, and none of them may create one, which
// the last check confirms. The Vulkan handles passed are empty.
TEST(OverlayCore, CallsWithoutAContextDoNothing) {
    SDL_Event event{};
    event.type = SDL_EVENT_KEY_DOWN;
    EXPECT_FALSE(ImGui::Core::IsInitialized());
    EXPECT_FALSE(ImGui::Core::ProcessEvent(&event));
    ImGui::Core::NewFrame(false);
    ImGui::Core::Render({}, {}, {});
    ImGui::Core::OnResize();
    ImGui::Core::OnSurfaceFormatChange(vk::Format::eB8G8R8A8Unorm);
    ImGui::Core::Shutdown({});
    EXPECT_FALSE(ImGui::Core::IsInitialized());
}

TEST(OverlayRules, FontScaleAndAtlasLimit) {
    using ImGui::Overlay::AtlasTextureLimit;
    using ImGui::Overlay::FontScale;
    // The font scale is half the display scale, as in 1.5 to 0.75. Zero, negative and NaN scales
    // count as 1.0 and give 0.5.
    const std::vector<std::pair<float, float>> scales{{1.5f, 0.75f}, {1.0f, 0.5f},  {2.0f, 1.0f},
                                                      {0.0f, 0.5f},  {-1.0f, 0.5f}, {NAN, 0.5f}};
    for (auto [display, font] : scales) {
        EXPECT_FLOAT_EQ(FontScale(display), font) << display;
    }
    // The limit is rounded down to a power of two and is at least 512, so 10000 gives 8192 and 256
    // gives 512. For 0xFFFFFFFF the next lower power, 2^31, does not fit an int, so the result
    // stops at 2^30.
    const std::vector<std::pair<u32, int>> limits{
        {16384, 16384}, {10000, 8192}, {256, 512}, {0, 512}, {512, 512}, {0xFFFFFFFF, 1 << 30}};
    for (auto [device, atlas] : limits) {
        EXPECT_EQ(AtlasTextureLimit(device), atlas) << device;
    }
}

TEST(OverlayRules, StickTriggerAndWheelValues) {
    using namespace ImGui::Overlay;
    struct Case {
        int raw;
        float negative, positive, trigger;
    };
    // Stick values start after a dead zone of 8000 and are rescaled to reach 1: 20384 gives (20384
    // - 8000) / (32767 - 8000) = 12384 / 24767. Triggers have no dead zone and divide by 32767.
    // The extra step of -32768 must still come out as exactly 1.
    const std::vector<Case> cases{
        {0, 0, 0, 0},      {8000, 0, 0, 8000 / 32767.0f},
        {-8000, 0, 0, 0},  {32767, 0, 1, 1},
        {-32768, 1, 0, 0}, {20384, 0, 12384 / 24767.0f, 20384 / 32767.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(StickNegative(c.raw), c.negative) << c.raw;
        EXPECT_FLOAT_EQ(StickPositive(c.raw), c.positive) << c.raw;
        EXPECT_FLOAT_EQ(TriggerValue(c.raw), c.trigger) << c.raw;
    }
    // 3277 / 32767 is just above 0.1 and 3276 / 32767 just below, so these two raw values pin the
    // press threshold from both sides.
    EXPECT_TRUE(AnalogPressed(TriggerValue(3277)));
    EXPECT_FALSE(AnalogPressed(TriggerValue(3276)));
    // NaN has no direction and becomes 0, infinities and huge values stop at the limit, and
    // ordinary values pass unchanged.
    EXPECT_EQ(ClampWheel(NAN), 0.0f);
    EXPECT_EQ(ClampWheel(INFINITY), kMaxWheel);
    EXPECT_EQ(ClampWheel(-1e30f), -kMaxWheel);
    EXPECT_EQ(ClampWheel(-2.5f), -2.5f);
}

TEST(OverlayRules, FrameStepIsCappedSoAPauseDoesNotPassInOneStep) {
    using namespace ImGui::Overlay;
    // 1,000,000 ticks at 60 MHz are 1/60 s. Six seconds are cut to the cap, and a frequency of
    // zero gives the cap instead of a division by zero.
    struct Case {
        u64 ticks, frequency;
        float step;
    } const cases[] = {
        {1'000'000, 60'000'000, 1.0f / 60.0f},
        {6'000'000'000, 1'000'000'000, kMaxFrameStep}, // six seconds without a presented frame
        {1, 0, kMaxFrameStep},                          // no counter frequency
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(FrameStep(c.ticks, c.frequency), c.step) << c.ticks;
}

TEST(OverlayRules, BufferSizes) {
    using namespace ImGui::Overlay;
    constexpr u64 kMiB = 1024 * 1024;
    // Ten vertices need far less than the minimum, so the minimum size is returned.
    EXPECT_EQ(RenderBufferSize(10 * kVertexBytes, kMiB, 256), kMiB);
    // This many vertices need slightly more than 1 MiB, and the size goes up to the next multiple
    // of 256: 1048576 + 256 = 1048832.
    EXPECT_EQ(RenderBufferSize(52429 * kVertexBytes, kMiB, 256), 1048832u);
    // An alignment of 0 leaves the value as it is.
    EXPECT_EQ(AlignUp(1, 0), 1u);
    EXPECT_EQ(NextSlot(0, 3), 1u);
    EXPECT_EQ(NextSlot(2, 3), 0u);
    // A slot count of 0 gives slot 0 rather than a modulo by zero.
    EXPECT_EQ(NextSlot(5, 0), 0u);
}

TEST(OverlayKeys, KeypadByScancodeOthersByKeycode) {
    using ImGui::Sdl::KeyFromSdl;
    struct Case {
        SDL_Keycode key;
        SDL_Scancode scancode;
        ImGuiKey expected;
    };
    // The two SDLK_HOME rows differ only in scancode, which is what tells the keypad from the
    // navigation key. The last row has a key code and a scancode with no counterpart and must give
    // None.
    const std::vector<Case> cases{
        // Num Lock off: the keypad's 7 reports Home as its keycode.
        {SDLK_HOME, SDL_SCANCODE_KP_7, ImGuiKey_Keypad7},
        {SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, ImGuiKey_KeypadEnter},
        {SDLK_KP_PERIOD, SDL_SCANCODE_KP_PERIOD, ImGuiKey_KeypadDecimal},
        {SDLK_HOME, SDL_SCANCODE_HOME, ImGuiKey_Home},
        // AZERTY: the key at Q's place types a.
        {SDLK_A, SDL_SCANCODE_Q, ImGuiKey_A},
        {SDLK_0, SDL_SCANCODE_0, ImGuiKey_0},
        {SDLK_9, SDL_SCANCODE_9, ImGuiKey_9},
        {SDLK_Z, SDL_SCANCODE_Z, ImGuiKey_Z},
        {SDLK_F1, SDL_SCANCODE_F1, ImGuiKey_F1},
        {SDLK_F12, SDL_SCANCODE_F12, ImGuiKey_F12},
        {SDLK_F13, SDL_SCANCODE_F13, ImGuiKey_F13},
        {SDLK_F24, SDL_SCANCODE_F24, ImGuiKey_F24},
        {SDLK_RETURN, SDL_SCANCODE_RETURN, ImGuiKey_Enter},
        {SDLK_APPLICATION, SDL_SCANCODE_APPLICATION, ImGuiKey_Menu},
        {SDLK_AC_BACK, SDL_SCANCODE_AC_BACK, ImGuiKey_AppBack},
        {SDLK_RGUI, SDL_SCANCODE_RGUI, ImGuiKey_RightSuper},
        {SDLK_GRAVE, SDL_SCANCODE_GRAVE, ImGuiKey_GraveAccent},
        {SDLK_VOLUMEUP, SDL_SCANCODE_VOLUMEUP, ImGuiKey_None},
        {SDLK_UNKNOWN, SDL_SCANCODE_UNKNOWN, ImGuiKey_None},
        {0x7FFFFFFF, static_cast<SDL_Scancode>(511), ImGuiKey_None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeyFromSdl(c.key, c.scancode), c.expected) << std::hex << c.key;
    }
}

} // namespace
