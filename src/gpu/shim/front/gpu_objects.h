// The process-wide command processor and presenter, created by the Gnm
// driver's registration and null until then.
//
// At process exit the present thread is stopped first (through the call
// video out installs), then the command processor goes, and only then the
// presenter, so that neither thread uses what the presenter frees.
#pragma once

#include <memory>

#include "gpu/shim/front/liverpool_interface.h"
#include "gpu/shim/front/presenter_interface.h"

namespace AmdGpu {
class Liverpool;
}

namespace Libraries::GnmDriver {

extern std::unique_ptr<Vulkan::PresenterInterface> presenter;
extern std::unique_ptr<AmdGpu::LiverpoolInterface> liverpool;

/// What builds the presenter at registration (the GPU library installs the
/// Vulkan presenter over its window); null until installed.
using PresenterFactory = std::unique_ptr<Vulkan::PresenterInterface> (*)(AmdGpu::Liverpool*);
void SetPresenterFactory(PresenterFactory factory);
PresenterFactory GetPresenterFactory();

/// The call that stops the present thread at exit (null: none).
void SetPresentThreadStop(void (*stop)());

} // namespace Libraries::GnmDriver
