/*
 * Turns each row of equeue_exports.def into a symbol, a library and a function address in one
 * static table, so the returned span stays valid for good.
 */
#include "gpu/shim/equeue/equeue_exports.h"

#include "gpu/shim/equeue/equeue_functions.h"

namespace Libraries::Kernel {

std::span<const EqueueExport> EventQueueExports() {
    static const EqueueExport rows[] = {
#define KS_EQUEUE_EXPORT(symbol, library, function)                                                \
    {symbol, library, reinterpret_cast<const void*>(&function)},
#include "gpu/shim/equeue/equeue_exports.def"
#undef KS_EQUEUE_EXPORT
    };
    return rows;
}

} // namespace Libraries::Kernel
