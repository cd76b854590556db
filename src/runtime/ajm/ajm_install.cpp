// The Ajm library's table, report and place in the resolver chain.
#include <cstdio>

#include "runtime/ajm/ajm.h"
#include "runtime/ajm/ajm_state.h"
#include "runtime/registry/registry.h"

namespace dovo4::runtime {
namespace {

const runtime_entry kAjmTable[] = {
#define KS_AJM_EXPORT(name, function) {#name, reinterpret_cast<void*>(&function)},
#include "runtime/ajm/ajm_exports.def"
#undef KS_AJM_EXPORT
};

} // namespace

void* runtime_ajm_resolve(const char* key) {
    return runtime_lookup(kAjmTable, sizeof kAjmTable / sizeof kAjmTable[0], key);
}

void runtime_ajm_report() {
    ajm::AjmState& state = ajm::ajm_state();
    std::lock_guard guard(state.lock);
    std::printf("Runtime: Ajm batches=%zu, jobs=%zu, ATRAC9 frames decoded=%zu\n", state.batches_run,
                state.jobs_run, state.frames_decoded);
}

void runtime_ajm_install() { runtime_install_library(RuntimeLibrary::ajm, runtime_ajm_resolve, runtime_ajm_report); }

} // namespace dovo4::runtime
