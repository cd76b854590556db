// RenderDoc's entry point and the five table entries the runtime calls, each
// recording one line; every other table entry stays null.
#include <renderdoc_app.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

std::mutex g_mutex;
std::string g_calls;
RENDERDOC_API_1_6_0 g_table{};

// With KS_FAKE_RENDERDOC_ECHO set, each call is also printed on standard
// error ("fake renderdoc: <line>"), for a runtime started as a child.
void Record(const std::string& line) {
    std::scoped_lock lock{g_mutex};
    g_calls += line;
    g_calls += '\n';
    if (std::getenv("KS_FAKE_RENDERDOC_ECHO") != nullptr) std::fprintf(stderr, "fake renderdoc: %s\n", line.c_str());
}

void RENDERDOC_CC SetCaptureKeys(RENDERDOC_InputButton* keys, int count) {
    Record("SetCaptureKeys " + std::string(keys == nullptr ? "null " : "keys ") +
           std::to_string(count));
}

void RENDERDOC_CC UnloadCrashHandler() {
    Record("UnloadCrashHandler");
}

void RENDERDOC_CC SetCaptureFilePathTemplate(const char* path_template) {
    Record(std::string("SetCaptureFilePathTemplate ") + path_template);
}

void RENDERDOC_CC StartFrameCapture(RENDERDOC_DevicePointer device, RENDERDOC_WindowHandle window) {
    Record(device == nullptr && window == nullptr ? "StartFrameCapture all" : "StartFrameCapture one");
}

uint32_t RENDERDOC_CC EndFrameCapture(RENDERDOC_DevicePointer device, RENDERDOC_WindowHandle window) {
    Record(device == nullptr && window == nullptr ? "EndFrameCapture all" : "EndFrameCapture one");
    return 1;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int RENDERDOC_CC RENDERDOC_GetAPI(RENDERDOC_Version version,
                                                           void** api) {
    Record("GetAPI " + std::to_string(static_cast<int>(version)));
    if (version != eRENDERDOC_API_Version_1_6_0 || api == nullptr) {
        return 0;
    }
    g_table.SetCaptureKeys = SetCaptureKeys;
    g_table.UnloadCrashHandler = UnloadCrashHandler;
    g_table.SetCaptureFilePathTemplate = SetCaptureFilePathTemplate;
    g_table.StartFrameCapture = StartFrameCapture;
    g_table.EndFrameCapture = EndFrameCapture;
    *api = &g_table;
    return 1;
}

extern "C" __attribute__((visibility("default"))) const char* ks_fake_renderdoc_calls() {
    std::scoped_lock lock{g_mutex};
    static std::string copy;
    copy = g_calls;
    return copy.c_str();
}
