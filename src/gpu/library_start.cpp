// Start of the GPU library: the kernel services (also without the GPU), then
// the window, the graphics libraries and the game image range.
#include <cstdlib>
#include <string>

#include "gpu/elf_info.h"
#include "gpu/gpu_library.h"
#include "gpu/guest_image.h"
#include "gpu/hle_symbols.h"
#include "gpu/library_defaults.h"
#include "gpu/registered_libraries.h"
#include "gpu/shim/kernel/kernel_functions.h"
#include "gpu/shim/kernel/kernel_service.h"
#include "gpu/shim/window/renderdoc.h"
#include "gpu/window_thread.h"

extern "C" void ksgpu_register_kernel() {
    Libraries::Kernel::StartKernelService();
    Gpu::RegisterKernelLibraries(&Core::Loader::HleSymbols());
}
KS_GPU_DH_ALIAS(register_kernel);

extern "C" int ksgpu_init(const KsGpuConfig* config) {
    const KsGpuConfig empty{};
    const KsGpuConfig& record = config ? *config : empty;
    Libraries::Kernel::SetCompiledSdkVersion(record.sdk_version);
    if (record.user_dir != nullptr) {
        setenv("KS_GPU_USER_DIR", record.user_dir, 1);
    }
    VideoCore::LoadRenderDoc();
    VideoCore::SetOutputDir(record.user_dir ? record.user_dir : "user/captures", "capture");
    Core::Emulator::FillElfInfo(record);
    Gpu::StartWindowThread(record.width ? record.width : Gpu::kDefaultWidth,
                           record.height ? record.height : Gpu::kDefaultHeight,
                           record.title ? record.title : Gpu::kDefaultTitle);
    Gpu::RegisterGraphicsLibraries(&Core::Loader::HleSymbols());
    return 0;
}
KS_GPU_DH_ALIAS(init);

extern "C" void ksgpu_patch_image(std::uint64_t image_base, std::uint64_t image_size) {
    VideoCore::g_guest_image_base.store(image_base, std::memory_order_relaxed);
    VideoCore::g_guest_image_size.store(image_size, std::memory_order_relaxed);
}
KS_GPU_DH_ALIAS(patch_image);
