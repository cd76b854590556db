/*
 * Hands out numbered tokens in place of frames and appends a timestamped record for frame, surface
 * and HDR calls, so a test can compare order and arguments afterwards. One mutex guards the shared
 * state; the public members take it, except TokenOf, while NewFrame and Record rely on the caller
 * holding it. The frame given to Present is the one that PrepareLastFrame returns later. Gamma
 * changes and the queries leave no record.
 */
#include "gpu_front/fake_presenter.h"

namespace ks::test {
namespace {

// Frames are opaque to callers: a token is carried in the pointer value and
// never dereferenced.
Vulkan::Frame* FrameFromToken(u64 token) {
    return reinterpret_cast<Vulkan::Frame*>(static_cast<std::uintptr_t>(token));
}

} // namespace

u64 FakePresenter::TokenOf(const Vulkan::Frame* frame) {
    return static_cast<u64>(reinterpret_cast<std::uintptr_t>(frame));
}

// Tokens start at 1, so a frame made here is never a null pointer. The increment is unguarded, so
// the caller must hold the mutex.
Vulkan::Frame* FakePresenter::NewFrame() {
    return FrameFromToken(next_token++);
}

// Takes no lock itself, because std::mutex is not recursive and the callers already hold it.
// Stamping under that lock keeps list order and time order in agreement.
void FakePresenter::Record(PresenterCall call) {
    call.time = std::chrono::steady_clock::now();
    calls.push_back(std::move(call));
}

Vulkan::Frame* FakePresenter::PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup&,
                                           u64 address) {
    std::scoped_lock lock{mutex};
    Vulkan::Frame* frame = NewFrame();
    Record({"PrepareFrame", TokenOf(frame), address});
    return frame;
}

Vulkan::Frame* FakePresenter::PrepareBlankFrame(bool on_present_thread) {
    std::scoped_lock lock{mutex};
    Vulkan::Frame* frame = NewFrame();
    // The 0 fills the address slot, so that the bool lands in flag_a.
    Record({"PrepareBlankFrame", TokenOf(frame), 0, on_present_thread});
    return frame;
}

Vulkan::Frame* FakePresenter::PrepareLastFrame() {
    std::scoped_lock lock{mutex};
    // Makes no new token: before the first Present it records 0 and returns null.
    Record({"PrepareLastFrame", last_presented});
    return last_presented != 0 ? FrameFromToken(last_presented) : nullptr;
}

void FakePresenter::Present(Vulkan::Frame* frame, bool reusing, bool counted) {
    std::scoped_lock lock{mutex};
    last_presented = TokenOf(frame);
    if (counted) {
        ++presented;
    }
    Record({"Present", last_presented, 0, reusing, counted});
}

void FakePresenter::RegisterVideoOutSurface(const Libraries::VideoOut::BufferAttributeGroup&,
                                            u64 address) {
    std::scoped_lock lock{mutex};
    Record({"RegisterVideoOutSurface", 0, address});
}

bool FakePresenter::IsHdrSupported() const {
    std::scoped_lock lock{mutex};
    return hdr_supported;
}

void FakePresenter::SetHdr(bool enable) {
    std::scoped_lock lock{mutex};
    hdr = enable;
    Record({"SetHdr", 0, 0, enable});
}

void FakePresenter::SetGamma(f32 value) {
    std::scoped_lock lock{mutex};
    gamma = value;
}

bool FakePresenter::MustKeepDrawing() const {
    std::scoped_lock lock{mutex};
    return keep_drawing;
}

void FakePresenter::SetHdrSupported(bool supported) {
    std::scoped_lock lock{mutex};
    hdr_supported = supported;
}

void FakePresenter::SetMustKeepDrawing(bool keep) {
    std::scoped_lock lock{mutex};
    keep_drawing = keep;
}

std::vector<PresenterCall> FakePresenter::Calls() const {
    std::scoped_lock lock{mutex};
    return calls;
}

bool FakePresenter::HdrEnabled() const {
    std::scoped_lock lock{mutex};
    return hdr;
}

f32 FakePresenter::Gamma() const {
    std::scoped_lock lock{mutex};
    return gamma;
}

u32 FakePresenter::PresentedCount() const {
    std::scoped_lock lock{mutex};
    return presented;
}

} // namespace ks::test
