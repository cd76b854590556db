// The overlay's textures from PNG data: a layer asks for a texture from a PNG
// file or PNG bytes and gets a shared handle at once. The texture worker
// ("Mirrowen:ImGuiTextureManager") decodes the image and records its upload;
// the upload is submitted by the next queue submission (Submit, under the
// scheduler's submit mutex). A texture nobody holds any more is destroyed by
// the third Submit that takes its destroy request.
//
//   ImGui::RefCountedTexture icon = ImGui::RefCountedTexture::DecodePngFile(path);
//   if (icon) draw(icon.GetTexture());   // drawable once uploaded
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "gpu/imgui/renderer/png_decode.h"
#include "gpu/shim/types.h"

namespace ImGui {

struct Texture;

} // namespace ImGui

namespace ImGui::Core::TextureManager {

/// The shared record behind a handle (texture_record.h).
struct Inner;

void DecodePngFile(std::filesystem::path path, Inner* inner, const ImageLimits& limits = {});
void DecodePngTexture(std::vector<u8> data, Inner* inner, const ImageLimits& limits = {});

/// The device's largest 2D image side; images above it (or above
/// kMaxImageSide) are refused before the upload.
void SetImageLimit(u32 max_side);
void StartWorker();
/// Stops the worker (it is not waited for) and discards every request still
/// queued: the renderer is going away, no later Submit may reach it.
void StopWorker();
/// Carries out one queued upload or destruction; called under the submit
/// mutex right before a scheduler's own queue submission.
void Submit();

/// Drops one reference; the last one queues the texture's destruction.
void Release(Inner* inner);

/// What a test or bench may read: requests waiting for Submit, decode jobs
/// waiting for the worker or being processed.
std::size_t PendingUploads();
std::size_t PendingJobs();

} // namespace ImGui::Core::TextureManager

namespace ImGui {

/// A shared handle to an overlay texture; empty or holding one record.
class RefCountedTexture {
public:
    struct Image {
        ImGui::Texture* im_id = nullptr; ///< Dear ImGui's texture ID once cast
        u32 width = 0;
        u32 height = 0;
    };

    static RefCountedTexture DecodePngFile(std::filesystem::path path,
                                           const Core::TextureManager::ImageLimits& limits = {});
    static RefCountedTexture DecodePngTexture(std::vector<u8> data,
                                              const Core::TextureManager::ImageLimits& limits = {});

    RefCountedTexture() = default;
    explicit RefCountedTexture(Core::TextureManager::Inner* inner);
    RefCountedTexture(const RefCountedTexture& other);
    RefCountedTexture(RefCountedTexture&& other) noexcept;
    RefCountedTexture& operator=(const RefCountedTexture& other);
    RefCountedTexture& operator=(RefCountedTexture&& other) noexcept;
    virtual ~RefCountedTexture();

    /// The texture with its size; a null ID and zero size while not drawable.
    [[nodiscard]] Image GetTexture() const;
    /// True once the texture has been uploaded and can be drawn.
    explicit operator bool() const;

private:
    Core::TextureManager::Inner* inner = nullptr;
};

} // namespace ImGui
