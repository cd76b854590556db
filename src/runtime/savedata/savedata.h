#pragma once
// Save data: saves as host folders below <user>/savedata/<user id>/<title>,
// mounted at "/savedataN" through the file system emulation; parameters,
// icons and the save-data memory area replaced through temporary files.

#include <cstddef>
#include <cstdint>

// The title folder used when the game passes none (at most 15 characters,
// letters, digits, '_' and '-'; anything else is ignored).
void runtime_savedata_configure(const char* title_id);
size_t runtime_savedata_mounted();
void runtime_savedata_report();
void* runtime_savedata_resolve(const char* key);
// Joins the save-data library to the resolver chain.
void runtime_savedata_install();

// The console's save-data functions (System V convention).
namespace dovo4::runtime::savedata {
int32_t save_initialize(const void*, void*);
int32_t save_terminate();
int32_t save_mount(const void* request, void* result);
int32_t save_mount2(const void* request, void* result);
int32_t save_umount(const char* mount_point);
int32_t save_set_param(const char* mount_point, uint32_t type, const void* buffer, size_t size);
int32_t save_icon(const char* mount_point, const void* icon);
int32_t save_delete(const void* request);
int32_t save_search(const void* condition, void* result);
int32_t memory_setup(int32_t user_id, size_t size, const void* param);
int32_t memory_get(int32_t user_id, void* buffer, size_t size, int64_t offset);
int32_t memory_set(int32_t user_id, const void* buffer, size_t size, int64_t offset);

// Tests: called when a new save's folders exist and its param.bin is not yet
// written (a kill there leaves the save half created).
void save_set_creation_hook(void (*hook)());
// Tests: called at each step of a deletion, with the step that is done.
enum DeleteStep : int {
    kDeleteHidden = 1,        // the save folder is out of sight
    kDeleteSystemHidden = 2,  // its system folder too
    kDeleteSaveRemoved = 3,   // the save folder is removed
};
void save_set_delete_hook(void (*hook)(int step));
} // namespace dovo4::runtime::savedata
