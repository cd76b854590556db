#include "gpu/registered_libraries.h"

#include "gpu/core/libraries/gnmdriver/gnmdriver.h"
#include "gpu/shim/front/gpu_objects.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/presenter/make_presenter.h"
#include "gpu/window_thread.h"
#include "gpu/shim/equeue/equeue_exports.h"
#include "gpu/video_out_registration.h"

namespace Gpu {

// Each library's RegisterLib is called here, in this order, as it joins.

void RegisterKernelLibraries(Core::Loader::SymbolsResolver* sym) {
    for (const Libraries::Kernel::EqueueExport& row : Libraries::Kernel::EventQueueExports()) {
        sym->AddFunction(row.symbol, row.library, "libkernel", row.function);
    }
}

void RegisterGraphicsLibraries(Core::Loader::SymbolsResolver* sym) {
    // The Gnm driver builds the Vulkan presenter over the runtime window.
    Libraries::GnmDriver::SetPresenterFactory(
        [](AmdGpu::Liverpool* liverpool) -> std::unique_ptr<Vulkan::PresenterInterface> {
            Frontend::WindowSDL* window = RuntimeWindow();
            if (window == nullptr) {
                LOG_CRITICAL(Lib_GnmDriver, "The presenter needs the runtime window");
                return nullptr;
            }
            return Vulkan::MakePresenter(*window, liverpool);
        });
    Libraries::GnmDriver::RegisterLib(sym);
    // Video out builds its driver over the command processor and presenter
    // the Gnm driver has just created.
    Libraries::VideoOut::RegisterLib(sym);
}

} // namespace Gpu
