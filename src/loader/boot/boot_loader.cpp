// Start-up's hand-over to the loader: the boot file is loaded, bound and
// entered in the order start-up fixes.
#include "loader/boot_loader.h"

#include <cstdio>

#include "loader/boot/boot_memory.h"
#include "loader/boot/boot_sequence.h"
#include "loader/boot/gpu_start.h"
#include "loader/boot/guest_copy_lock.h"
#include "loader/boot/patch_steps.h"
#include "loader/occlusion/occlusion_install.h"
#include "loader/red_zone/red_zone_step.h"
#include "loader/sse4a/sse4a_step.h"
#include "loader/vulkan_check/dispatch_refill.h"
#include "loader/vulkan_check/vulkan_smoke.h"
#include "platform/memory.h"
#include "loader/startup/startup_error.h"
#include "runtime/memory/memory_layout.h"
#include "runtime/imports/loader_hookup.h"
#include "runtime/memory/runtime_memory.h"
#include "runtime/registry/registry.h"
#include "runtime/ajm/ajm.h"
#include "runtime/audio_out/audio_out.h"
#include "runtime/pad/pad.h"
#include "runtime/clock/clock_install.h"
#include "runtime/files/runtime_files.h"
#include "runtime/kernel/library_install.h"
#include "runtime/memory/memory_install.h"
#include "runtime/savedata/savedata.h"
#include "runtime/sync/sync_install.h"
#include "runtime/content/app_content.h"
#include "runtime/content/content_install.h"
#include "runtime/services/network_module.h"
#include "runtime/services/services.h"

namespace ks {
namespace {

void* low_read_write(uint64_t size) {
    using namespace dovo4::runtime::memory;
    return runtime_low_map(size, kProtCpuRead | kProtCpuWrite);
}

// A protection change of the loader's, recorded by the memory emulation as
// the game's own protection of that memory.
bool low_protect(void* address, uint64_t size, unsigned access) {
    using namespace dovo4::runtime::memory;
    std::int32_t prot = 0;
    if (access & platform::kAccessRead) prot |= kProtCpuRead;
    if (access & platform::kAccessWrite) prot |= kProtCpuRead | kProtCpuWrite;
    if (access & platform::kAccessExecute) prot |= kProtCpuRead | kProtCpuExec;
    return runtime_low_protect(address, size, prot) != 0;
}

// The emulated libraries join the registry's chain before the boot file is
// read; `runtime_start` then switches resolution on or leaves it off by the
// boot file's capabilities. Each library takes its fixed place in the chain
// and in the report whatever the order of these calls.
void install_emulated_libraries() {
    runtime_kernel_install(); // mutex, thread
    runtime_clock_install();  // time, kernel, real-time clock
    runtime_sync_install();   // semaphore, read-write lock
    runtime_memory_install(); // memory
    dovo4::runtime::runtime_audio_install(); // audio output
    dovo4::runtime::runtime_pad_install();   // pad input
    dovo4::runtime::runtime_ajm_install();   // Ajm decoding
    runtime_file_install();                  // files
    runtime_savedata_install();              // save data
    runtime_content_install();  // modules, AppContent, PlayGo queries
    runtime_services_install(); // services table, offline stubs, NP toolkit trophies
}

// With a game folder: its mounts, the user folder's, and the save-data title.
void configure_game_files(const StartupState& state) {
    const StartupOptions& o = state.options;
    if (!o.app0) return;
    runtime_file_configure(o.app0->c_str(), o.UserDir().c_str());
    if (state.game && state.game->save_dir_name)
        runtime_savedata_configure(state.game->save_dir_name->c_str());
}

// The content profile and the game's identity go to the content and network
// emulations before anything of the game runs.
void hand_over_game_description(const StartupState& state) {
    if (state.content_profile && !runtime_content_configure(state.content_profile->raw.data()))
        fail("invalid or late content profile");
    if (state.game && state.options.app0)
        runtime_net_configure(state.options.app0->c_str(), state.game->title_id.c_str(),
                              state.game->title.c_str(), state.game->app_ver.c_str());
}

// SSE4a emulation over the bound image, into the SSE4a area.
void patch_sse4a(const StartupState& state, loader::BootSession& session) {
    const loader::CodeArea area = session.sse4a_area();
    const loader::InsertqPatchResult result = loader::run_sse4a_step(
        state.switches.sse4a, state.host_has_sse4a, session.image().image,
        session.image().image_size, session.segments(), static_cast<uint8_t*>(area.address),
        area.size);
    if (result.failure) fail(result.failure);
}

// Red-zone protection of the executable segments, into the red-zone area.
void protect_red_zone(const StartupState& state, loader::BootSession& session) {
    const loader::CodeArea area = session.red_zone_area();
    loader::run_red_zone_step(state.switches.red_zone, session.image().image,
                              session.image().image_size, session.segments(),
                              static_cast<uint8_t*>(area.address), area.size);
}

// The served game's occlusion buffer hook, into the occlusion hook page.
void install_occlusion_hook(const StartupState& state, loader::BootSession& session) {
    const loader::CodeArea page = session.occlusion_area();
    loader::occlusion::runtime_occlusion_static_install(
        session.image().image, session.image().image_size, static_cast<uint8_t*>(page.address),
        page.size, state.switches.occlusion_isolation_off);
}

} // namespace

int LoadAndEnterGame(const StartupState& state) {
    // The console range is taken before anything else can map into it.
    runtime_memory_reserve();
    // The GPU side's guest copies hold off mapping changes from here on.
    InstallGuestCopyLock();
    // The image, its trap stubs and the guest stack come from low guest memory.
    loader::boot_set_low_memory(low_read_write, low_protect);
    install_emulated_libraries();
    configure_game_files(state);
    hand_over_game_description(state);
    loader::hand_gpu_entries_to_runtime();
    // The kernel services start also without the GPU (event-queue timers).
    dhgpu_register_kernel();
    loader::BootSequence sequence;
    sequence.path = state.options.boot_path;
    sequence.strict_imports = state.options.strict_imports;
    sequence.entered = &entered_game;
    sequence.fail = [](const char* message) { fail(message); };
    sequence.patch_steps = [&state](loader::BootSession& session) {
        apply_patches(state, session);
        patch_sse4a(state, session);
        protect_red_zone(state, session);
        install_occlusion_hook(state, session);
    };
    if (!state.options.cpu_only) {
        sequence.before_binding = [&state](loader::BootSession& session) {
            const KsGpuConfig config =
                loader::make_gpu_config(state.gpu, loader::compiled_sdk_version(session.image()));
            if (!loader::start_gpu_library(config)) fail("GPU initialization failed");
            // Right after the GPU library's start: the dispatcher's extension entries.
            loader::dovo4_refill_dispatch();
        };
    }
    dovo4::runtime::use_import_resolution(sequence, &entered_game);
    loader::boot_and_enter(sequence);
}

int RunVulkanSmokeTest() { return loader::vulkan_smoke(); }

} // namespace ks
