// The record behind an overlay texture handle, shared by the handles, the
// worker's job and the upload request (texture manager only).
#pragma once

#include <atomic>

#include "gpu/imgui/renderer/imgui_impl_vulkan.h"
#include "gpu/imgui/renderer/texture_manager.h"

namespace ImGui::Core::TextureManager {

/// The shared record behind a handle.
struct Inner {
    /// One per handle and one per queued job or request that refers to it.
    std::atomic<int> count{0};
    /// What Dear ImGui draws with; null until the upload has been submitted.
    std::atomic<ImGui::Texture*> texture_id{nullptr};
    u32 width = 0;
    u32 height = 0;
    ImGui::Vulkan::UploadTextureData upload_data;
};

} // namespace ImGui::Core::TextureManager
