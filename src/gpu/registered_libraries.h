// The emulated libraries whose functions the GPU library answers, registered
// into the HLE symbol table in a fixed order.
#pragma once

#include "gpu/hle_symbols.h"

namespace Gpu {

/// Kernel functions answered even without the GPU (the event queues).
void RegisterKernelLibraries(Core::Loader::SymbolsResolver* sym);
/// The Gnm driver (which creates the command processor and the presenter),
/// then video out.
void RegisterGraphicsLibraries(Core::Loader::SymbolsResolver* sym);

} // namespace Gpu
