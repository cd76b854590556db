// The pad library's table and place in the resolver chain.
#include "runtime/pad/pad.h"
#include "runtime/registry/export_table.h"
#include "runtime/registry/registry.h"

namespace dovo4::runtime {
namespace {

const ExportRow kPadTable[] = {
#define KS_EXPORT KS_EXPORT_ROW
#include "runtime/pad/pad_exports.def"
#undef KS_EXPORT
};

} // namespace

void* runtime_pad_resolve(const char* key) {
    static const ExportTable table(kPadTable);
    return table.find(key);
}

void runtime_pad_install() {
    runtime_install_library(RuntimeLibrary::pad, runtime_pad_resolve, runtime_pad_report);
}

} // namespace dovo4::runtime
