// The presenter the Gnm driver creates until the Vulkan presenter joins:
// it hands out frame records without images, keeps the HDR and gamma
// settings and presents nothing.
#pragma once

#include <array>
#include <atomic>
#include <mutex>

#include "gpu/shim/front/presenter_interface.h"

namespace Vulkan {

class StandInPresenter final : public PresenterInterface {
public:
    Frame* PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup& attribute,
                        u64 address) override;
    Frame* PrepareBlankFrame(bool on_present_thread) override;
    Frame* PrepareLastFrame() override;
    void Present(Frame* frame, bool reusing, bool counted) override;
    void RegisterVideoOutSurface(const Libraries::VideoOut::BufferAttributeGroup& attribute,
                                 u64 address) override;
    bool IsHdrSupported() const override;
    void SetHdr(bool enable) override;
    void SetGamma(f32 gamma) override;
    bool MustKeepDrawing() const override;

private:
    Frame* NextFrame();

    // Opaque records handed out in turn; nobody reads them.
    std::array<u64, 8> records{};
    std::mutex mutex;
    u32 next = 0;
    Frame* last_presented = nullptr;
    std::atomic<bool> hdr{false};
    std::atomic<f32> gamma{1.0f};
};

} // namespace Vulkan
