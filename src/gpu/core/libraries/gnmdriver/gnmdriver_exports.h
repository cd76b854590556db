// The Gnm driver's table as data: one row per {library, function}, added to
// the HLE symbol table under module "libSceGnmDriver" by RegisterLib.
#pragma once

#include <span>

#include "gpu/hle_symbols.h"

namespace Libraries::GnmDriver {

struct GnmExport {
    const char* library;
    const char* symbol; // the function's name, whose NID keys the row
    const void* function;
};

/// The rows of gnmdriver_exports.def then stub_functions.def, in registration order.
std::span<const GnmExport> GnmDriverExports();
/// Adds every row to the symbol table under module "libSceGnmDriver".
void AddDriverSymbols(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::GnmDriver
