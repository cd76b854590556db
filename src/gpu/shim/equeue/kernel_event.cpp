/*
 * Answers questions about filter values through switches generated from KS_EVENT_FILTERS, so a new
 * row there reaches both functions and a repeated value fails to compile.
 */
#include "gpu/shim/equeue/kernel_event.h"

namespace Libraries::Kernel {

bool IsSupportedFilter(s16 filter) {
    switch (filter) {
#define KS_FILTER_SUPPORTED(name, value, supported)                                                \
    case value:                                                                                    \
        return supported;
        // The User row becomes case -11 returning true, and Read becomes case -1 returning false.
        KS_EVENT_FILTERS(KS_FILTER_SUPPORTED)
#undef KS_FILTER_SUPPORTED
    default:
        return false;
    }
}

std::string_view FilterName(s16 filter) {
    switch (filter) {
#define KS_FILTER_NAME(name, value, supported)                                                     \
    case value:                                                                                    \
        return #name;
        // The names are string literals, so the returned view never dangles: -7 gives "Timer".
        KS_EVENT_FILTERS(KS_FILTER_NAME)
#undef KS_FILTER_NAME
    default:
        return "Unknown";
    }
}

} // namespace Libraries::Kernel
