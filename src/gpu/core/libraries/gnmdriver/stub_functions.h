// The fixed-answer functions of stub_functions.def, declared.
#pragma once

#include "gpu/shim/types.h"

namespace Libraries::GnmDriver {

// The result is dropped here, since only the definitions return it. Silent rows declare void
// functions, the other two kinds s32.
#define KS_GNM_FIXED(library, function, result) s32 function();
#define KS_GNM_SILENT(library, function) void function();
#define KS_GNM_LOGGED(library, function) s32 function();
#include "gpu/core/libraries/gnmdriver/stub_functions.def"
#undef KS_GNM_FIXED
#undef KS_GNM_SILENT
#undef KS_GNM_LOGGED

} // namespace Libraries::GnmDriver
