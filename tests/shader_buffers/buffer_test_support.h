#pragma once

// Shared pieces of the buffer shader tests: descriptors as user-data words,
// float bit patterns, and the GPU fixture with a guest arena.

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>

#include "gpu_bench/gpu_test.h"
#include "shader_records/descriptors.h"
#include "shader_run/shader_run.h"

namespace ks::test {

using Shader::Testing::BufferFields;
using Shader::Testing::PackBuffer;

/// Threads of the test dispatches (one subgroup on lavapipe) and output
/// dwords per thread.
inline constexpr std::uint32_t kThreads = 8;
inline constexpr std::uint32_t kSlots = 16;

inline std::uint32_t Bits(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

/// The 16 user-data registers with descriptors at s[0:3], s[4:7], ...
inline std::array<std::uint32_t, 16> UserData(std::span<const BufferFields> descriptors) {
    std::array<std::uint32_t, 16> words{};
    for (std::size_t i = 0; i < descriptors.size() && i < 4; ++i) {
        const AmdGpu::Buffer buffer = PackBuffer(descriptors[i]);
        for (std::size_t k = 0; k < 4; ++k) {
            words[i * 4 + k] = buffer.words[k];
        }
    }
    return words;
}

/// A raw (stride 0) descriptor over `bytes` bytes at `base`.
inline BufferFields Raw(std::uint64_t base, std::uint32_t bytes) {
    return {.base = base, .num_records = bytes, .nfmt = AmdGpu::NumberFormat::Uint,
            .dfmt = AmdGpu::DataFormat::Format32};
}

class ShaderBufferGpuTest : public GpuTest {
protected:
    GuestArena memory;
};

} // namespace ks::test
