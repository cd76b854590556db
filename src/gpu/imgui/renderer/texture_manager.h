// The overlay's texture worker: decodes and uploads images the overlay shows
// (trophy icons) off the present thread and submits the uploads with the
// scheduler's next submission. Until images are shown, the worker has
// nothing to do and these calls are empty.
#pragma once

namespace ImGui::Core::TextureManager {

void StartWorker();
void StopWorker();
/// Submits the pending uploads; called under the submit mutex right before a
/// scheduler's own queue submission.
void Submit();

} // namespace ImGui::Core::TextureManager
