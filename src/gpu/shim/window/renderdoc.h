// RenderDoc's in-application capture interface. Not available in this build:
// both calls do nothing.
#pragma once

#include <string>

namespace VideoCore {

/// Loads the capture interface when available.
void LoadRenderDoc();
/// Sets the capture file path template to folder/prefix when loaded.
void SetOutputDir(const std::string& folder, const std::string& prefix);

} // namespace VideoCore
