#pragma once
// Dear ImGui's build configuration for every user of it in this tree: its
// assertions stay on in every build type and go to one handler
// (imgui_errors.h), which the launcher, its tests and the overlay choose.

namespace ks {
void ReportImGuiAssertion(const char* expression, const char* file, int line);
}  // namespace ks

#define IM_ASSERT(_EXPR) ((_EXPR) ? (void)0 : ::ks::ReportImGuiAssertion(#_EXPR, __FILE__, __LINE__))
