#pragma once

// Runs a compute module over a storage buffer in and a storage buffer out.
//
// The module's contract: entry point "main" (or the given name), descriptor
// set 0 with binding 0 the input storage buffer and binding 1 the output
// storage buffer, then one binding per image of the job and one per sampler;
// push constants, when given, from offset 0. The output starts zero-filled.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
};

/// The output buffer's bytes after the dispatch. Throws on an invalid module
/// or a Vulkan failure.
std::vector<std::byte> RunCompute(GpuDevice& gpu, const ComputeJob& job);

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
