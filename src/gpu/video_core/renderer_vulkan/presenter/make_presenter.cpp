/*
 * Creates the concrete Presenter and returns it as its interface, which keeps presenter.h out of
 * the callers' includes.
 */
#include "gpu/video_core/renderer_vulkan/presenter/make_presenter.h"

#include "gpu/video_core/renderer_vulkan/presenter/presenter.h"

namespace Vulkan {

std::unique_ptr<PresenterInterface> MakePresenter(Frontend::WindowSDL& window,
                                                  AmdGpu::Liverpool* liverpool) {
    return std::make_unique<Presenter>(window, liverpool);
}

} // namespace Vulkan
