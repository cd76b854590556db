#pragma once

// Draws with a vertex and a fragment module into an off-screen image of a
// four-byte format (RGBA8 unless the job says otherwise) and reads the
// pixels back.
//
// The modules' contract: entry points "main"; at most one descriptor (a
// storage buffer of the vertex stage, `vertex_storage`); vertex data,
// when given, at binding 0 (else positions come from the vertex index); the fragment shader writes
// location 0. The image is cleared to clear_color first. With a control and
// an evaluation module the vertices are drawn as patches of
// patch_control_points; a geometry module runs before the fragment shader.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "gpu_device.h"

namespace ks::test {

/// One vertex attribute read from the job's vertex buffer (binding 0).
struct VertexAttributeDesc {
    std::uint32_t location = 0;
    vk::Format format = vk::Format::eR32G32B32A32Sfloat;
    std::uint32_t offset = 0;
};

struct DrawJob {
    std::span<const std::uint32_t> vertex_spirv;
    std::span<const std::uint32_t> fragment_spirv;
    std::uint32_t width = 16;
    std::uint32_t height = 16;
    std::uint32_t vertex_count = 3;
    std::array<float, 4> clear_color{0.0f, 0.0f, 0.0f, 0.0f};
    /// A colour format of four bytes per pixel.
    vk::Format target_format = vk::Format::eR8G8B8A8Unorm;
    /// Tessellation stages (both or neither).
    std::span<const std::uint32_t> tess_control_spirv{};
    std::span<const std::uint32_t> tess_eval_spirv{};
    std::uint32_t patch_control_points = 0;
    /// A geometry stage between the vertex (or evaluation) and fragment stages.
    std::span<const std::uint32_t> geometry_spirv{};
    /// Every fragment that survives writes zero whatever the shader outputs
    /// (for fragment shaders without a colour output).
    bool write_zero = false;
    /// Per-vertex data at binding 0 (none when empty) and its attributes.
    std::span<const std::byte> vertices{};
    std::uint32_t vertex_stride = 0;
    std::span<const VertexAttributeDesc> attributes{};
    /// A storage buffer the vertex stage reads, at this binding of set 0
    /// (none when empty).
    std::span<const std::byte> vertex_storage{};
    std::uint32_t vertex_storage_binding = 0;
    /// Push constants of every stage from offset 0 (none when empty).
    std::span<const std::byte> push_constants{};
    /// The viewport's extent from the target's corner (the target's size when 0).
    float viewport_width = 0.0f;
    float viewport_height = 0.0f;
};

struct Pixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> rgba8; ///< one word per pixel (RGBA8: red in the low byte)

    std::uint32_t At(std::uint32_t x, std::uint32_t y) const {
        return rgba8[std::size_t{y} * width + x];
    }
};

/// Throws on an invalid module or a Vulkan failure.
Pixels DrawOffscreen(GpuDevice& gpu, const DrawJob& job);

} // namespace ks::test
