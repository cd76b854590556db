// The save-data library's table, set-up, start and end calls and report.
#include <cstdio>

#include "loader/startup/folder_name.h"
#include "runtime/registry/export_table.h"
#include "runtime/registry/registry.h"
#include "runtime/savedata/save_state.h"
#include "runtime/savedata/savedata.h"

namespace dovo4::runtime::savedata {

// Both arguments are ignored, and a repeated call succeeds as well.
int32_t save_initialize(const void*, void*) {
    save_state().initialized = true;
    return 0;
}

// The exchange reads and clears the flag in one step, so of two calls at the same time one gets 0
// and the other kSaveNotInitialized. Mount slots are left as they are.
int32_t save_terminate() {
    return save_state().initialized.exchange(false) ? 0 : kSaveNotInitialized;
}

} // namespace dovo4::runtime::savedata

namespace {

using namespace dovo4::runtime::savedata;

// KS_EXPORT is defined around the include so that the .def list expands to table rows here.
const dovo4::runtime::ExportRow kExports[] = {
#define KS_EXPORT KS_EXPORT_ROW
#include "runtime/savedata/savedata_exports.def"
#undef KS_EXPORT
};

} // namespace

// A null or unsafe id keeps the title set before, at first "UNKNOWN".
void runtime_savedata_configure(const char* title_id) {
    if (!title_id || !ks::IsSafeFolderName(title_id)) return;
    SaveState& s = save_state();
    std::lock_guard hold(s.lock);
    s.title_id = title_id;
}

// Counts under the lock, so callers must not hold it already: std::mutex is not recursive.
size_t runtime_savedata_mounted() {
    SaveState& s = save_state();
    std::lock_guard hold(s.lock);
    size_t n = 0;
    for (const MountSlot& slot : s.slots) n += slot.in_use ? 1 : 0;
    return n;
}

void runtime_savedata_report() {
    SaveState& s = save_state();
    std::printf("Runtime: save data mounts=%zu, memory writes=%zu\n",
                static_cast<size_t>(s.mounts_done.load()), static_cast<size_t>(s.memory_writes.load()));
}

void* runtime_savedata_resolve(const char* key) {
    // Built on the first lookup and kept; C++ makes this initialization happen once even with
    // several threads.
    static const dovo4::runtime::ExportTable table(kExports);
    return table.find(key);
}

void runtime_savedata_install() {
    runtime_install_library(RuntimeLibrary::savedata, runtime_savedata_resolve, runtime_savedata_report);
}
