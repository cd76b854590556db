// The Ajm library's table, report and place in the resolver chain.
#include <cstdio>

#include "runtime/ajm/ajm.h"
#include "runtime/ajm/ajm_state.h"
#include "runtime/registry/export_table.h"
#include "runtime/registry/registry.h"

namespace dovo4::runtime {
namespace {

// Expands the export list into rows, looks keys up in them, and registers that lookup and a
// counter report with the runtime as the Ajm library.
const ExportRow kAjmTable[] = {
#define KS_EXPORT KS_EXPORT_ROW
#include "runtime/ajm/ajm_exports.def"
#undef KS_EXPORT
};

} // namespace

void* runtime_ajm_resolve(const char* key) {
    // Built on the first lookup and kept for later ones.
    static const ExportTable table(kAjmTable);
    return table.find(key);
}

void runtime_ajm_report() {
    ajm::AjmState& state = ajm::ajm_state();
    // Held so the three counters are read as one consistent set.
    std::lock_guard guard(state.lock);
    std::printf("Runtime: Ajm batches=%zu, jobs=%zu, ATRAC9 frames decoded=%zu\n", state.batches_run,
                state.jobs_run, state.frames_decoded);
}

void runtime_ajm_install() { runtime_install_library(RuntimeLibrary::ajm, runtime_ajm_resolve, runtime_ajm_report); }

} // namespace dovo4::runtime
