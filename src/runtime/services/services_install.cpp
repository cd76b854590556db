// Joins the services table to the registry's chain and provides the offline
// stubs and the NP toolkit's trophy functions to the import routes.
#include "runtime/files/quit_hooks.h"
#include "runtime/imports/host_functions.h"
#include "runtime/registry/registry.h"
#include "runtime/services/offline_stubs.h"
#include "runtime/services/quit_protocol.h"
#include "runtime/services/services.h"
#include "runtime/trophy/toolkit_trophies.h"

namespace {

using namespace dovo4::runtime;

// F is deduced from the function passed in, so callers need no cast of their own; the signature is
// lost in the void*, and the compiler can no longer check it after this point.
template <typename F>
void provide(HostFunction function, F* address) {
    imports_provide_host(function, reinterpret_cast<void*>(address));
}

}  // namespace

void runtime_services_install() {
    runtime_install_library(RuntimeLibrary::services, runtime_services_resolve, nullptr);
    runtime_set_quit_hooks(&services::quit_on_open, &services::quit_on_save_done);
// Each row of offline_stubs.def becomes one provide() call. Only the row's name is used here, and
// it must exist both as a HostFunction enumerator and as a function in services; type, result and
// guest_errno play no part in this expansion.
#define KS_OFFLINE_STUB(name, type, result, guest_errno) \
    provide(HostFunction::name, &services::name);
#include "runtime/services/offline_stubs.def"
#undef KS_OFFLINE_STUB
    provide(HostFunction::stub_void, &services::stub_void);
    provide(HostFunction::stub_free, &services::stub_free);
    provide(HostFunction::savedlg_getresult, &services::savedlg_getresult);
    provide(HostFunction::dovo4_toolkit_parameters_ctor, &dovo4_toolkit_parameters_ctor);
    provide(HostFunction::dovo4_toolkit_init, &dovo4_toolkit_init);
    provide(HostFunction::dovo4_toolkit_trophy_register_set, &dovo4_toolkit_trophy_register_set);
    provide(HostFunction::dovo4_toolkit_trophy_unlock, &dovo4_toolkit_trophy_unlock);
}
