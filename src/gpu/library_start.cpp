// Start of the GPU library: the kernel services (also without the GPU), then
// the window, the graphics libraries and the game image range.
#include <cstdlib>
#include <string>

#include "gpu/core/memory/memory_manager.h"
#include "gpu/elf_info.h"
#include "gpu/gpu_library.h"
#include "gpu/guest_image.h"
#include "gpu/hle_symbols.h"
#include "gpu/registered_libraries.h"
#include "gpu/start_record.h"
#include "gpu/shim/kernel/kernel_functions.h"
#include "gpu/shim/kernel/kernel_service.h"
#include "gpu/video_core/renderdoc/renderdoc.h"
#include "gpu/window_thread.h"

extern "C" void ksgpu_register_kernel() {
    // The service is started before the functions are entered in the symbol table, the same table
    // ksgpu_init later adds the graphics libraries to.
    Libraries::Kernel::StartKernelService();
    Gpu::RegisterKernelLibraries(&Core::Loader::HleSymbols());
}
KS_GPU_DH_ALIAS(register_kernel);

extern "C" int ksgpu_init(const KsGpuConfig* config) {
    const Gpu::StartSettings settings = Gpu::ReadStartRecord(config);
    Libraries::Kernel::SetCompiledSdkVersion(settings.sdk_version);
    if (settings.user_dir) {
        // The final 1 overwrites a value already in the environment; without a user directory the
        // variable is left as it was.
        setenv("KS_GPU_USER_DIR", settings.user_dir->c_str(), 1);
    }
    // RenderDoc hooks the graphics API, so it has to be loaded before the Vulkan presenter is
    // made.
    VideoCore::LoadRenderDoc();
    VideoCore::SetOutputDir(settings.capture_dir, "capture");
    Core::Emulator::FillElfInfo(settings);
    Core::MemoryManager::Instance();
    // Must precede the graphics registration: the presenter factory asks for the runtime window
    // and returns null without one.
    Gpu::StartWindowThread(settings.width, settings.height, settings.title);
    Gpu::RegisterGraphicsLibraries(&Core::Loader::HleSymbols());
    return 0;
}
KS_GPU_DH_ALIAS(init);

extern "C" void ksgpu_patch_image(std::uint64_t image_base, std::uint64_t image_size) {
    // Only records the image's range; no byte of the image is changed here.
    VideoCore::g_guest_image_base.store(image_base, std::memory_order_relaxed);
    VideoCore::g_guest_image_size.store(image_size, std::memory_order_relaxed);
}
KS_GPU_DH_ALIAS(patch_image);
