/*
 * Builds the table of driver functions the game can import and sets up the global objects they
 * work on. RegisterLib creates the command processor, then the presenter from a pointer to it,
 * then resets the driver state with the SDK version, and adds the symbols last. The table comes
 * from two .def lists, one of implemented functions and one of stubs, and AddDriverSymbols feeds
 * its rows to the resolver.
 */
#include <new>

#include "gpu/core/libraries/gnmdriver/gnmdriver.h"
#include "gpu/core/libraries/gnmdriver/gnmdriver_exports.h"
#include "gpu/core/libraries/gnmdriver/stub_functions.h"
#include "gpu/common/settings.h"
#include "gpu/shim/front/gpu_objects.h"
#include "gpu/shim/kernel/kernel_functions.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/amdgpu/liverpool.h"

namespace Libraries::GnmDriver {

std::span<const GnmExport> GnmDriverExports() {
    // Static because the returned span only points at the rows. The three stub kinds share one row
    // form: a fixed result plays no part here.
    static const GnmExport rows[] = {
#define KS_GNM_EXPORT(library, function)                                                           \
    {library, #function, reinterpret_cast<const void*>(&function)},
#include "gpu/core/libraries/gnmdriver/gnmdriver_exports.def"
#undef KS_GNM_EXPORT
#define KS_GNM_STUB_ROW(library, function)                                                         \
    {library, #function, reinterpret_cast<const void*>(&function)},
#define KS_GNM_FIXED(library, function, result) KS_GNM_STUB_ROW(library, function)
#define KS_GNM_SILENT(library, function) KS_GNM_STUB_ROW(library, function)
#define KS_GNM_LOGGED(library, function) KS_GNM_STUB_ROW(library, function)
#include "gpu/core/libraries/gnmdriver/stub_functions.def"
#undef KS_GNM_FIXED
#undef KS_GNM_SILENT
#undef KS_GNM_LOGGED
#undef KS_GNM_STUB_ROW
    };
    return rows;
}

void AddDriverSymbols(Core::Loader::SymbolsResolver* sym) {
    for (const GnmExport& row : GnmDriverExports()) {
        sym->AddFunction(row.symbol, row.library, "libSceGnmDriver", row.function);
    }
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    LOG_INFO(Lib_GnmDriver, "Initializing presenter");
    // Destroys any earlier instance first; assignment alone would build the new one while the old
    // still lived.
    liverpool.reset();
    liverpool = std::make_unique<AmdGpu::Liverpool>();
    presenter.reset();
    if (const PresenterFactory make_presenter = GetPresenterFactory()) {
        presenter = make_presenter(static_cast<AmdGpu::Liverpool*>(liverpool.get()));
    } else {
        LOG_CRITICAL(Lib_GnmDriver, "No presenter can be built: none was installed");
    }
    u32 sdk_version = 0;
    // A failed query counts as version 0, whatever it stored.
    if (Kernel::sceKernelGetCompiledSdkVersion(&sdk_version) != 0) sdk_version = 0;
    if (EmulatorSettingsImpl::GetInstance().IsCopyGpuBuffers()) liverpool->ReserveCopyBufferSpace();
    InitDriverState(sdk_version);
    AddDriverSymbols(sym);
}

} // namespace Libraries::GnmDriver
