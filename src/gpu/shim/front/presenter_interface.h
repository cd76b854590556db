// What video out, the present thread and the Gnm driver ask of the presenter.
// Frames are the presenter's own records; callers only pass them back.
#pragma once

#include "gpu/shim/types.h"

namespace Libraries::VideoOut {
struct BufferAttributeGroup;
}

namespace Vulkan {

struct Frame;

class PresenterInterface {
public:
    virtual ~PresenterInterface() = default;

    /// A frame from a registered display buffer; on the command processor's thread.
    virtual Frame* PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup& attribute,
                                u64 address) = 0;
    /// A free frame, cleared; recorded on the present thread when on_present_thread.
    virtual Frame* PrepareBlankFrame(bool on_present_thread) = 0;
    /// The last presented frame once its fence passed, or null before any present.
    virtual Frame* PrepareLastFrame() = 0;
    /// Shows the frame; reusing false returns it to the free frames; counted advances the count.
    virtual void Present(Frame* frame, bool reusing, bool counted) = 0;
    /// Makes the texture cache know the buffer as a video-out image.
    virtual void RegisterVideoOutSurface(const Libraries::VideoOut::BufferAttributeGroup& attribute,
                                         u64 address) = 0;

    /// The swapchain's HDR support.
    virtual bool IsHdrSupported() const = 0;
    /// The presenter's HDR setting (video out writes it on every flip while supported).
    virtual void SetHdr(bool enable) = 0;
    /// The post-processing gamma.
    virtual void SetGamma(f32 gamma) = 0;
    /// True while the overlay needs frames without game flips.
    virtual bool MustKeepDrawing() const = 0;
    /// Acquires the next swapchain image after a flip, so that the next
    /// present does not wait for one; on the present thread.
    virtual void AcquireNextImageAhead() {}
    /// Stops reaching the command processor, which is destroyed first at exit.
    virtual void UnbindCommandProcessor() {}
};

} // namespace Vulkan
