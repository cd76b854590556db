#include "gpu/registered_libraries.h"

#include "gpu/core/libraries/gnmdriver/gnmdriver.h"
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
    Libraries::GnmDriver::RegisterLib(sym);
    // Video out builds its driver over the command processor and presenter
    // the Gnm driver has just created.
    Libraries::VideoOut::RegisterLib(sym);
}

} // namespace Gpu
