// The content library's imports: module and AppContent calls by whole key,
// PlayGo queries through the adapting route.
#include "runtime/content/content_install.h"

#include "runtime/content/app_content.h"
#include "runtime/content/playgo_queries.h"
#include "runtime/imports/host_functions.h"
#include "runtime/registry/export_table.h"
#include "runtime/registry/registry.h"

namespace {

using namespace dovo4::runtime;

template <typename F>
void* address(F* function) {
    return reinterpret_cast<void*>(function);
}

const ExportRow kContentRows[] = {
    {"sceSysmoduleLoadModule", "#M#N", address(&content::module_load)},
    {"sceSysmoduleIsLoaded", "#M#N", address(&content::module_loaded)},
    {"sceSysmoduleUnloadModule", "#M#N", address(&content::module_unload)},
    {"sceAppContentInitialize", "#c#d", address(&content::content_init)},
    {"sceAppContentAppParamGetInt", "#c#d", address(&content::param_int)},
    {"sceAppContentGetAddcontInfoList", "#c#d", address(&content::addon_list)},
};

}  // namespace

void* runtime_content_resolve(const char* key) {
    static const ExportTable table(kContentRows);
    return table.find(key);
}

void runtime_content_install() {
    runtime_install_library(RuntimeLibrary::content, runtime_content_resolve,
                            runtime_content_report);
    imports_provide_host(HostFunction::playgo_close, address(&playgo::playgo_close));
    imports_provide_host(HostFunction::playgo_get_eta, address(&playgo::playgo_get_eta));
    imports_provide_host(HostFunction::playgo_get_progress, address(&playgo::playgo_get_progress));
    imports_provide_host(HostFunction::playgo_prefetch, address(&playgo::playgo_prefetch));
    imports_provide_host(HostFunction::playgo_terminate, address(&playgo::playgo_terminate));
}
