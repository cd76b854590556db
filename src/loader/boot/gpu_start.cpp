/*
 * Connects the loader to the GPU library. The SDK version read from the image goes into the start
 * record, which start_gpu_library then passes to the library; the other functions give the runtime
 * the library's entries and the library the image's range.
 */
#include "loader/boot/gpu_start.h"

#include <cstdio>
#include <cstring>

#include "runtime/crash/crash_report.h"
#include "runtime/memory/runtime_memory.h"
#include "runtime/registry/gpu_entries.h"

namespace ks::loader {

uint32_t compiled_sdk_version(const BootImage& boot) {
    if (boot.procparam == 0 || boot.image == nullptr) return 0;
    uint32_t version = 0;
    std::memcpy(&version, boot.image + boot.procparam + 16, sizeof version);
    return version;
}

KsGpuConfig make_gpu_config(const GpuStartInfo& info, uint32_t sdk_version) {
    // Value-initialised, so fields not assigned below are zero.
    KsGpuConfig config{};
    config.title = info.title.c_str();
    config.title_id = info.title_id.c_str();
    config.user_dir = info.user_dir.c_str();
    config.sdk_version = sdk_version;
    config.attribute = info.attribute;
    config.width = 1920;
    config.height = 1080;
    return config;
}

void hand_gpu_entries_to_runtime() {
    dovo4::runtime::GpuEntries entries;
// Each listed name becomes one assignment from the dhgpu_ function of that name, so the table
// follows the list.
#define KS_GPU_ENTRY_TAKE(result, name, parameters) entries.name = dhgpu_##name;
    KS_GPU_ENTRY_POINTS(KS_GPU_ENTRY_TAKE)
#undef KS_GPU_ENTRY_TAKE
    dovo4::runtime::install_gpu_entries(entries);
}

bool start_gpu_library(const KsGpuConfig& config) {
    // Both hooks are installed before dhgpu_init, so they are already in place while the library
    // starts.
    dovo4::runtime::crash::enable_gpu_fault_handling(dhgpu_handle_fault, dhgpu_dump_guest_writes);
    runtime_memory_set_gpu_quiesce(ksgpu_wait_idle, ksgpu_drain_stream_copies);
    if (dhgpu_init(&config) != 0) return false;
    std::printf("GPU: window and Vulkan presenter ready; SDK 0x%08x, %u HLE symbols\n",
                config.sdk_version, dhgpu_symbol_count());
    std::fflush(stdout);
    return true;
}

void hand_image_to_gpu(const BootImage& boot) {
    dhgpu_patch_image(reinterpret_cast<uint64_t>(boot.image), boot.image_size);
}

} // namespace ks::loader
