/*
 * Drives frame captures through RenderDoc's function table and counts pending screenshot requests.
 * LoadRenderDoc fills the table pointer, and while it is null the capture and path calls return
 * early. capture_state hands a request from one thread to the other by compare-exchange, so a
 * trigger takes effect only from Idle. The screenshot counters do not depend on RenderDoc.
 */
#include "gpu/video_core/renderdoc/renderdoc.h"

#include <atomic>
#include <dlfcn.h>

#include <renderdoc_app.h>

#include "gpu/common/settings.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"

namespace VideoCore {
namespace {

constexpr const char* kLibraryName = "librenderdoc.so";

enum CaptureState : s32 {
    Idle = 0,
    Triggered = 1,
    Capturing = 2,
};

// Written once by LoadRenderDoc, before any other thread uses it.
RENDERDOC_API_1_6_0* rdoc_api = nullptr;
// Triggered from the window thread, started and ended on the command processor.
std::atomic<s32> capture_state{Idle};
std::atomic<u32> screenshot_game_only_count{0};
std::atomic<u32> screenshot_with_overlays_count{0};

void* FindModule() {
    // Already in the process (preloaded or injected by RenderDoc's launcher).
    if (void* module = dlopen(kLibraryName, RTLD_NOW | RTLD_NOLOAD)) {
        return module;
    }
    if (!EmulatorSettingsImpl::GetInstance().IsRenderdocEnabled()) {
        return nullptr;
    }
    // A failed load gives null, and LoadRenderDoc then leaves the interface unbound.
    return dlopen(kLibraryName, RTLD_NOW);
}

} // namespace

void LoadRenderDoc() {
    void* module = FindModule();
    if (module == nullptr) {
        return;
    }
    const auto get_api = reinterpret_cast<pRENDERDOC_GetAPI>(dlsym(module, "RENDERDOC_GetAPI"));
    if (get_api == nullptr) {
        return; // not RenderDoc's library: leave the interface unbound
    }
    void* api = nullptr;
    const int bound = get_api(eRENDERDOC_API_Version_1_6_0, &api);
    // RENDERDOC_GetAPI returns 1 on success and 0 when it cannot provide the requested version.
    ASSERT(bound == 1);
    rdoc_api = static_cast<RENDERDOC_API_1_6_0*>(api);
    if (rdoc_api != nullptr) {
        rdoc_api->SetCaptureKeys(nullptr, 0);
        rdoc_api->UnloadCrashHandler();
    }
}

void SetOutputDir(const std::filesystem::path& folder, const std::string& name) {
    if (rdoc_api == nullptr) {
        return;
    }
    const std::filesystem::path path_template = folder / name;
    LOG_WARNING(Common, "RenderDoc capture path: {}", path_template.string());
    // The template is passed as UTF-8, and the cast below is needed because u8string holds
    // char8_t.
    const std::u8string text = path_template.generic_u8string();
    rdoc_api->SetCaptureFilePathTemplate(reinterpret_cast<const char*>(text.c_str()));
}

void TriggerCapture() {
    s32 expected = Idle;
    capture_state.compare_exchange_strong(expected, Triggered, std::memory_order_acq_rel);
}

void StartCapture() {
    if (rdoc_api == nullptr) {
        return;
    }
    s32 expected = Triggered;
    // Succeeds once per trigger; with no trigger pending the work simply runs uncaptured.
    if (capture_state.compare_exchange_strong(expected, Capturing, std::memory_order_acq_rel)) {
        rdoc_api->StartFrameCapture(nullptr, nullptr);
    }
}

void EndCapture() {
    if (rdoc_api == nullptr || capture_state.load(std::memory_order_acquire) != Capturing) {
        return;
    }
    rdoc_api->EndFrameCapture(nullptr, nullptr);
    // Idle is stored only after the capture has ended, so a press during EndFrameCapture is still
    // ignored. A plain store is enough because TriggerCapture cannot change the state while it is
    // Capturing.
    capture_state.store(Idle, std::memory_order_release);
}

bool IsRenderDocLoaded() {
    return rdoc_api != nullptr;
}

void RequestScreenshot(ScreenshotRequest kind) {
    switch (kind) {
    case ScreenshotRequest::GameOnly:
        screenshot_game_only_count.fetch_add(1, std::memory_order_relaxed);
        break;
    case ScreenshotRequest::WithOverlays:
        screenshot_with_overlays_count.fetch_add(1, std::memory_order_relaxed);
        break;
    }
}

u32 ConsumeGameOnlyScreenshotRequests() {
    // Reading and clearing in one step means a request arriving meanwhile is either in this count
    // or kept for the next.
    return screenshot_game_only_count.exchange(0, std::memory_order_relaxed);
}

u32 ConsumeWithOverlaysScreenshotRequests() {
    return screenshot_with_overlays_count.exchange(0, std::memory_order_relaxed);
}

std::pair<u32, u32> ConsumeScreenshotRequests() {
    // The two counters are emptied one after the other, not as a joint snapshot.
    const u32 game_only = ConsumeGameOnlyScreenshotRequests();
    return {game_only, ConsumeWithOverlaysScreenshotRequests()};
}

} // namespace VideoCore
