#include "gpu/registered_libraries.h"

namespace Gpu {

// Each library's RegisterLib is called here, in this order, as it joins.

void RegisterKernelLibraries(Core::Loader::SymbolsResolver* /*sym*/) {}

void RegisterGraphicsLibraries(Core::Loader::SymbolsResolver* /*sym*/) {}

} // namespace Gpu
