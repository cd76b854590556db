#include "launcher/ui/view_end.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace ks {
namespace {

constexpr float kToTheEnd = 1.0e9f;  // clamped to the view's end when applied
constexpr int kStillFrames = 3;

}  // namespace

void KeepViewEnd(ViewEnd& view) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const int frame = ImGui::GetFrameCount();
    const bool resized = view.width > 0.0f && (window->Size.x != view.width || window->Size.y != view.height);
    if (resized && view.at_end) view.request_frame = frame;
    view.still_frames = window->ScrollMax.y == view.scroll_max ? view.still_frames + 1 : 0;
    if (view.request_frame >= 0) {
        // The scroll limit is the one of the frame before, and a page's
        // content takes its new height over a few frames (rows wrapped
        // anew, panels that fit their contents): the request is settled
        // only by a later frame that shows the end of a content whose
        // height has held still for a few frames.
        if (frame > view.request_frame && window->Scroll.y >= window->ScrollMax.y &&
            view.still_frames >= kStillFrames)
            view.request_frame = -1;
        else
            ImGui::SetScrollY(window, kToTheEnd);
    }
    view.width = window->Size.x;
    view.height = window->Size.y;
    view.scroll_max = window->ScrollMax.y;
    view.at_end = view.request_frame >= 0 || (window->ScrollMax.y > 0.0f && window->Scroll.y >= window->ScrollMax.y);
}

}  // namespace ks
