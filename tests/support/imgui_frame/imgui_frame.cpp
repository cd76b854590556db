/*
 * Runs Dear ImGui frames in a private context, with neither window nor renderer. The input helpers
 * queue IO events and then call Frame, which makes the context current, ensures a font, draws,
 * renders and answers the texture requests. Dear ImGui errors are routed to the running test as
 * non-fatal failures.
 */
#include "imgui_frame/imgui_frame.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>  // ImTextCharFromUtf8

#include "common/imgui_errors/imgui_errors.h"

namespace ks::test {
namespace {

void FailTheTest(const char* message, const char* file, int line) {
    ADD_FAILURE_AT(file, line) << "Dear ImGui error: " << message;
}

}  // namespace

void FailTestsOnImGuiErrors() { SetImGuiErrorHandler(&FailTheTest); }

ImGuiFrameDriver::ImGuiFrameDriver(ImVec2 display_size) {
    // Kept for the destructor. CreateContext leaves an already current context in place, so the
    // explicit switch below is needed.
    previous_ = ImGui::GetCurrentContext();
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    // Null names stop Dear ImGui from reading or writing its settings and log files, so no window
    // layout carries over between runs.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = display_size;
    // A fixed step makes time depend on the frame count alone: 30 frames are half a second.
    io.DeltaTime = 1.0f / 60.0f;
    // With RendererHasTextures, Dear ImGui posts its texture requests in the platform IO list, and
    // AcceptTextures has to answer them.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures | ImGuiBackendFlags_RendererHasVtxOffset;
    FailTestsOnImGuiErrors();
    RouteImGuiErrors(io);
}

ImGuiFrameDriver::~ImGuiFrameDriver() {
    ImGui::DestroyContext(context_);
    // The earlier context must still be alive, so nested drivers have to be destroyed in reverse
    // order.
    ImGui::SetCurrentContext(previous_);
}

void ImGuiFrameDriver::Frame(const Draw& draw) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    // A test can add its own font before the first frame, and the default is then left out.
    if (io.Fonts->Fonts.empty()) io.Fonts->AddFontDefault();
    ImGui::NewFrame();
    if (draw) draw();
    ImGui::Render();
    AcceptTextures();
}

void ImGuiFrameDriver::Frames(int count, const Draw& draw) {
    for (int i = 0; i < count; ++i) Frame(draw);
}

void ImGuiFrameDriver::AcceptTextures() {
    // What a renderer back end does with the atlas pages: create, update and
    // destroy them. Here every request simply succeeds.
    for (ImTextureData* tex : ImGui::GetPlatformIO().Textures) {
        switch (tex->Status) {
        case ImTextureStatus_WantCreate:
            // No upload takes place; the texture's own number serves as its handle.
            tex->SetTexID(static_cast<ImTextureID>(tex->UniqueID));
            tex->SetStatus(ImTextureStatus_OK);
            break;
        case ImTextureStatus_WantUpdates:
            tex->SetStatus(ImTextureStatus_OK);
            break;
        case ImTextureStatus_WantDestroy:
            // The frame just rendered may still refer to the texture, so it stays in WantDestroy
            // until it has gone unused for a frame.
            if (tex->UnusedFrames > 0) {
                tex->SetTexID(ImTextureID_Invalid);
                tex->SetStatus(ImTextureStatus_Destroyed);
            }
            break;
        default:
            break;
        }
    }
}

void ImGuiFrameDriver::MoveMouse(ImVec2 at, const Draw& draw) {
    // The event goes to the current context, before Frame switches to the driver's own, so that
    // one must already be current.
    io().AddMousePosEvent(at.x, at.y);
    Frame(draw);
}

void ImGuiFrameDriver::MouseButton(int button, bool down, const Draw& draw) {
    io().AddMouseButtonEvent(button, down);
    Frame(draw);
}

void ImGuiFrameDriver::Click(ImVec2 at, const Draw& draw) {
    MoveMouse(at, draw);
    MouseButton(0, true, draw);
    MouseButton(0, false, draw);
}

void ImGuiFrameDriver::CtrlClick(ImVec2 at, const Draw& draw) {
    MoveMouse(at, draw);
    // Queued ahead of the press, so Ctrl already counts as held when the click arrives.
    io().AddKeyEvent(ImGuiMod_Ctrl, true);
    MouseButton(0, true, draw);
    MouseButton(0, false, draw);
    io().AddKeyEvent(ImGuiMod_Ctrl, false);
    Frame(draw);
}

void ImGuiFrameDriver::PressKey(ImGuiKey key, const Draw& draw, ImGuiKeyChord mods) {
    // Each modifier is sent both as its flag and as its left-hand key, as a back end does. A
    // modifier outside this table, such as ImGuiMod_Super, is ignored.
    const ImGuiKey modifier_keys[][2] = {{ImGuiMod_Ctrl, ImGuiKey_LeftCtrl},
                                         {ImGuiMod_Shift, ImGuiKey_LeftShift},
                                         {ImGuiMod_Alt, ImGuiKey_LeftAlt}};
    auto set_mods = [&](bool down) {
        for (const auto& m : modifier_keys)
            if (mods & m[0]) {
                io().AddKeyEvent(m[0], down);
                io().AddKeyEvent(m[1], down);
            }
    };
    set_mods(true);
    io().AddKeyEvent(key, true);
    Frame(draw);
    io().AddKeyEvent(key, false);
    set_mods(false);
    Frame(draw);
}

void ImGuiFrameDriver::Type(std::string_view utf8, const Draw& draw) {
    const char* p = utf8.data();
    const char* end = p + utf8.size();
    while (p < end) {
        unsigned int c = 0;
        const int used = ImTextCharFromUtf8(&c, p, end);
        // Without this stop, a decode that consumed nothing would loop forever. A two-byte
        // character moves p by 2 and still takes one frame.
        if (used <= 0) break;
        io().AddInputCharacter(c);
        Frame(draw);
        p += used;
    }
}

ImDrawData* ImGuiFrameDriver::LastDrawData() const { return ImGui::GetDrawData(); }

}  // namespace ks::test
