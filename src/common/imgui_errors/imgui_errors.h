#pragma once
// Where Dear ImGui's failed assertions and recoverable errors (a missing
// PopFont, an End too many) go. Without a handler they are ignored, as a
// release build of Dear ImGui would; the launcher logs them and its tests
// fail on them.
//
//   ks::SetImGuiErrorHandler(&MyHandler);
//   ks::RouteImGuiErrors(ImGui::GetIO());   // per context, after creating it

struct ImGuiIO;

namespace ks {

// `message` names the failed check; recoverable errors carry Dear ImGui's
// own text in it ("Missing PopFont()" ...).
using ImGuiErrorHandler = void (*)(const char* message, const char* file, int line);

// The handler for every context in the process; nullptr ignores errors.
void SetImGuiErrorHandler(ImGuiErrorHandler handler);
ImGuiErrorHandler GetImGuiErrorHandler();

// Sends a context's recoverable errors to the handler only: no tooltip
// over the window and no debug log lines, the recovery itself stays on.
void RouteImGuiErrors(ImGuiIO& io);

}  // namespace ks
