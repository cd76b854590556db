/*
 * Holds one process-wide handler pointer and passes it each failed Dear ImGui check; the pointer
 * is atomic, so it can be swapped while another thread reports.
 */
#include "common/imgui_errors/imgui_errors.h"

#include <atomic>

#include <imgui.h>

namespace ks {
namespace {

std::atomic<ImGuiErrorHandler> g_handler{nullptr};

}  // namespace

void SetImGuiErrorHandler(ImGuiErrorHandler handler) { g_handler.store(handler); }

ImGuiErrorHandler GetImGuiErrorHandler() { return g_handler.load(); }

void ReportImGuiAssertion(const char* expression, const char* file, int line) {
    // A single load serves both the test and the call, so a handler cleared in between cannot lead
    // to a null call.
    if (const ImGuiErrorHandler handler = g_handler.load()) handler(expression, file, line);
}

void RouteImGuiErrors(ImGuiIO& io) {
    io.ConfigErrorRecovery = true;
    io.ConfigErrorRecoveryEnableAssert = true;  // through IM_ASSERT to the handler
    io.ConfigErrorRecoveryEnableDebugLog = false;
    io.ConfigErrorRecoveryEnableTooltip = false;
}

}  // namespace ks
