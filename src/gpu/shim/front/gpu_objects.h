// The process-wide command processor and presenter, created by the Gnm
// driver's registration and null until then. At process exit the command
// processor goes first, then the presenter.
#pragma once

#include <memory>

#include "gpu/shim/front/liverpool_interface.h"
#include "gpu/shim/front/presenter_interface.h"

namespace Libraries::GnmDriver {

extern std::unique_ptr<Vulkan::PresenterInterface> presenter;
extern std::unique_ptr<AmdGpu::LiverpoolInterface> liverpool;

} // namespace Libraries::GnmDriver
