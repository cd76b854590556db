#include "gpu/shim/window/renderdoc.h"

namespace VideoCore {

void LoadRenderDoc() {}

void SetOutputDir(const std::string& /*folder*/, const std::string& /*prefix*/) {}

} // namespace VideoCore
