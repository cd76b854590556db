// The Vulkan presenter behind the front's presenter surface, for callers that
// should not see the Vulkan back end's headers.
#pragma once

#include <memory>

#include "gpu/shim/front/presenter_interface.h"

namespace AmdGpu {
class Liverpool;
}

namespace Frontend {
class WindowSDL;
}

namespace Vulkan {

std::unique_ptr<PresenterInterface> MakePresenter(Frontend::WindowSDL& window,
                                                  AmdGpu::Liverpool* liverpool);

} // namespace Vulkan
