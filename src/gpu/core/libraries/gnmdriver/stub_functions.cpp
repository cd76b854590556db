// The fixed-answer functions: the game's imports of debugger, capture,
// validation, resource-registration, DMA-engine and counter families bind to
// these and get the answer of a retail console without those services.
#include "gpu/core/libraries/gnmdriver/stub_functions.h"

#include "gpu/shim/log.h"

namespace Libraries::GnmDriver {

#define KS_GNM_FIXED(library, function, result)                                                    \
    s32 function() {                                                                               \
        return static_cast<s32>(result);                                                           \
    }
#define KS_GNM_SILENT(library, function)                                                           \
    void function() {}
#define KS_GNM_LOGGED(library, function)                                                           \
    s32 function() {                                                                               \
        LOG_ERROR(Lib_GnmDriver, "(STUBBED) called");                                              \
        return 0;                                                                                  \
    }
#include "gpu/core/libraries/gnmdriver/stub_functions.def"
#undef KS_GNM_FIXED
#undef KS_GNM_SILENT
#undef KS_GNM_LOGGED

} // namespace Libraries::GnmDriver
