// Dear ImGui frames without a window or a renderer, for testing what pages
// draw and how they answer the mouse and the keyboard.
//
//   ks::test::ImGuiFrameDriver frames({1280, 800});
//   frames.Frame([&] { ui.Render(); });
//   frames.Click({110, 131}, [&] { ui.Render(); });   // one left click
//   frames.Type("-5", draw);                          // characters, one frame each
//
// The driver owns a fresh context (made current) for its lifetime. Inputs go
// in through the IO event queue, one event per frame, so each frame sees
// exactly one change, as with a real back end. Font textures are accepted
// as if a renderer had uploaded them. Any Dear ImGui assertion or
// recoverable error (a push without its pop ...) fails the running test.
#pragma once

#include <functional>
#include <string_view>

#include <imgui.h>

namespace ks::test {

// Makes every Dear ImGui assertion and recoverable error, in any context of
// this process, a failure of the running test (the driver does it itself).
void FailTestsOnImGuiErrors();

class ImGuiFrameDriver {
public:
    using Draw = std::function<void()>;

    explicit ImGuiFrameDriver(ImVec2 display_size = {1280.0f, 800.0f});
    ~ImGuiFrameDriver();
    ImGuiFrameDriver(const ImGuiFrameDriver&) = delete;
    ImGuiFrameDriver& operator=(const ImGuiFrameDriver&) = delete;

    ImGuiIO& io() { return ImGui::GetIO(); }
    ImGuiContext* context() const { return context_; }

    // One whole frame: NewFrame, `draw`, Render. Adds Dear ImGui's own font
    // when the atlas is still empty.
    void Frame(const Draw& draw);
    // `count` frames without input.
    void Frames(int count, const Draw& draw);

    // Pointer and buttons (0 left, 1 right, 2 middle).
    void MoveMouse(ImVec2 at, const Draw& draw);
    void MouseButton(int button, bool down, const Draw& draw);
    // Move, press and release: three frames.
    void Click(ImVec2 at, const Draw& draw);
    // The same with Ctrl held (a slider then takes typed text), and one frame
    // more after Ctrl is let go.
    void CtrlClick(ImVec2 at, const Draw& draw);
    // A key with optional modifier keys held (ImGuiMod_Ctrl ...): two frames.
    void PressKey(ImGuiKey key, const Draw& draw, ImGuiKeyChord mods = ImGuiMod_None);
    // Text input, one UTF-8 character per frame.
    void Type(std::string_view utf8, const Draw& draw);

    // The draw data of the last frame (valid until the next frame).
    ImDrawData* LastDrawData() const;

private:
    void AcceptTextures();

    ImGuiContext* context_ = nullptr;
    ImGuiContext* previous_ = nullptr;
};

}  // namespace ks::test
