// Video out joins the HLE symbol table after the Gnm driver, whose
// registration creates the command processor and the presenter it needs.
#pragma once

#include "gpu/hle_symbols.h"

namespace Libraries::VideoOut {

/// Builds the driver (settings read once; any previous driver goes first)
/// over the process-wide command processor and presenter and adds the 30
/// rows. Without both objects it logs and adds nothing.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::VideoOut
