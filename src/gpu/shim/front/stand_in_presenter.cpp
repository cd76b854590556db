/*
 * Satisfies the presenter interface without drawing: both prepare calls that need a new frame take
 * the next slot of a small ring, and Present merely remembers the pointer for PrepareLastFrame.
 * One mutex guards the ring position and that pointer.
 */
#include "gpu/shim/front/stand_in_presenter.h"

namespace Vulkan {

Frame* StandInPresenter::NextFrame() {
    std::scoped_lock lock{mutex};
    // The address only identifies a frame; no Frame object exists there, so it must not be
    // dereferenced.
    Frame* frame = reinterpret_cast<Frame*>(&records[next]);
    // With 8 records, index 7 wraps to 0 and the ninth call returns the first address again.
    next = (next + 1) % records.size();
    return frame;
}

Frame* StandInPresenter::PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup&, u64) {
    return NextFrame();
}

Frame* StandInPresenter::PrepareBlankFrame(bool) {
    return NextFrame();
}

Frame* StandInPresenter::PrepareLastFrame() {
    std::scoped_lock lock{mutex};
    return last_presented;
}

void StandInPresenter::Present(Frame* frame, bool, bool) {
    std::scoped_lock lock{mutex};
    last_presented = frame;
}

void StandInPresenter::RegisterVideoOutSurface(const Libraries::VideoOut::BufferAttributeGroup&,
                                               u64) {}

bool StandInPresenter::IsHdrSupported() const {
    return false;
}

void StandInPresenter::SetHdr(bool enable) {
    hdr.store(enable, std::memory_order_relaxed);
}

void StandInPresenter::SetGamma(f32 value) {
    gamma.store(value, std::memory_order_relaxed);
}

bool StandInPresenter::MustKeepDrawing() const {
    return false;
}

} // namespace Vulkan
