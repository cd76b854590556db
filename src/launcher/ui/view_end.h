#pragma once
// A scrolled view that stood at its end stays there when its size changes:
// a view made smaller would otherwise keep its top and show rows above its
// end. A view scrolled up keeps its top, as every view does; one whose
// whole content fitted is not "at its end" (it keeps showing its top).

namespace ks {

struct ViewEnd {
    float width = 0.0f, height = 0.0f;  // the view's size in the frame before
    float scroll_max = -1.0f;           // and its scroll limit
    int still_frames = 0;               // frames in a row its scroll limit held
    bool at_end = false;
    int request_frame = -1;  // a scroll to the end is asked for since this frame; -1: none
    bool Settling() const { return request_frame >= 0; }
};

// Called inside the view (between its Begin and End), after its contents,
// every frame it is drawn.
void KeepViewEnd(ViewEnd& view);

}  // namespace ks
