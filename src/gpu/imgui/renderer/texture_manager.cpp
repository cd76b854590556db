#include "gpu/imgui/renderer/texture_manager.h"

namespace ImGui::Core::TextureManager {

void StartWorker() {}

void StopWorker() {}

void Submit() {}

} // namespace ImGui::Core::TextureManager
