#include "gpu/registered_libraries.h"

#include "gpu/core/libraries/gnmdriver/gnmdriver.h"
#include "gpu/shim/equeue/equeue_exports.h"

namespace Gpu {

// Each library's RegisterLib is called here, in this order, as it joins.

void RegisterKernelLibraries(Core::Loader::SymbolsResolver* sym) {
    for (const Libraries::Kernel::EqueueExport& row : Libraries::Kernel::EventQueueExports()) {
        sym->AddFunction(row.symbol, row.library, "libkernel", row.function);
    }
}

void RegisterGraphicsLibraries(Core::Loader::SymbolsResolver* sym) {
    Libraries::GnmDriver::RegisterLib(sym);
}

} // namespace Gpu
