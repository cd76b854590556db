// A presenter stand-in: hands out frame tokens, logs every call with its
// steady-clock time, keeps the HDR and gamma settings and a switch for
// MustKeepDrawing.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "gpu/shim/front/presenter_interface.h"

namespace ks::test {

struct PresenterCall {
    std::string name; // "PrepareFrame", "PrepareBlankFrame", "PrepareLastFrame", "Present", ...
    u64 frame = 0;    // token of the frame handed out or presented (0: none)
    u64 address = 0;  // display buffer address, where the call has one
    bool flag_a = false; // PrepareBlankFrame: on present thread; Present: reusing
    bool flag_b = false; // Present: counted
    std::chrono::steady_clock::time_point time{}; // set when recorded
};

class FakePresenter final : public Vulkan::PresenterInterface {
public:
    Vulkan::Frame* PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup& attribute,
                                u64 address) override;
    Vulkan::Frame* PrepareBlankFrame(bool on_present_thread) override;
    Vulkan::Frame* PrepareLastFrame() override;
    void Present(Vulkan::Frame* frame, bool reusing, bool counted) override;
    void RegisterVideoOutSurface(const Libraries::VideoOut::BufferAttributeGroup& attribute,
                                 u64 address) override;
    bool IsHdrSupported() const override;
    void SetHdr(bool enable) override;
    void SetGamma(f32 gamma) override;
    bool MustKeepDrawing() const override;

    /// The token a frame pointer stands for (tokens count from 1).
    static u64 TokenOf(const Vulkan::Frame* frame);

    void SetHdrSupported(bool supported);
    void SetMustKeepDrawing(bool keep);
    std::vector<PresenterCall> Calls() const;
    bool HdrEnabled() const;
    f32 Gamma() const;
    u32 PresentedCount() const;

private:
    Vulkan::Frame* NewFrame();
    void Record(PresenterCall call);

    mutable std::mutex mutex;
    std::vector<PresenterCall> calls;
    u64 next_token = 1;
    u64 last_presented = 0;
    u32 presented = 0;
    bool hdr_supported = false;
    bool hdr = false;
    f32 gamma = 1.0f;
    bool keep_drawing = false;
};

} // namespace ks::test
