#pragma once

// Runs a compute module over a storage buffer in and a storage buffer out.
//
// The module's contract: entry point "main" (or the given name), descriptor
// set 0 with binding 0 the input storage buffer and binding 1 the output
// storage buffer, then one binding per further buffer of the job, per image
// and per sampler; push constants, when given, from offset 0. The output
// starts zero-filled.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "compute_image.h"
#include "gpu_device.h"

namespace ks::test {

struct ComputeJob {
    std::span<const std::uint32_t> spirv;
    std::span<const std::byte> input;
    std::size_t output_size = 0;
    std::array<std::uint32_t, 3> groups{1, 1, 1};
    std::string entry = "main";
    /// Push constants from offset 0 (none when empty).
    std::span<const std::byte> push_data{};
    /// Images bound after the two buffers, in order.
    std::span<const ImageDesc> images{};
    /// Nearest samplers bound after the images.
    std::uint32_t samplers = 0;
    /// Storage buffers bound after the output and before the images, each
    /// starting with its bytes; what they hold after the dispatch comes back
    /// from RunComputeBuffers.
    std::span<const std::vector<std::byte>> buffers{};
    /// A buffer the module reaches only by device address, starting with
    /// these bytes (none when empty).
    std::span<const std::byte> addressed{};
    /// Called before the dispatch with the addressed buffer's device address
    /// and the further buffers' bytes, to write addresses into them.
    std::function<void(vk::DeviceAddress, std::span<const std::span<std::byte>>)> prepare{};
};

struct ComputeResult {
    std::vector<std::byte> output;
    /// The further buffers of the job after the dispatch, in order.
    std::vector<std::vector<std::byte>> buffers;
};

/// The output buffer's bytes after the dispatch. Throws on an invalid module
/// or a Vulkan failure.
std::vector<std::byte> RunCompute(GpuDevice& gpu, const ComputeJob& job);
ComputeResult RunComputeBuffers(GpuDevice& gpu, const ComputeJob& job);

/// Typed form: input elements in, output_count elements of Out back.
template <typename Out, typename In>
    requires std::is_trivially_copyable_v<Out> && std::is_trivially_copyable_v<In>
std::vector<Out> RunComputeTable(GpuDevice& gpu, std::span<const std::uint32_t> spirv,
                                 std::span<const In> input, std::size_t output_count,
                                 std::array<std::uint32_t, 3> groups = {1, 1, 1}) {
    ComputeJob job{.spirv = spirv,
                   .input = std::as_bytes(input),
                   .output_size = output_count * sizeof(Out),
                   .groups = groups};
    const std::vector<std::byte> bytes = RunCompute(gpu, job);
    std::vector<Out> out(output_count);
    std::memcpy(out.data(), bytes.data(), output_count * sizeof(Out));
    return out;
}

} // namespace ks::test
