#pragma once

// Guest descriptors packed from named fields, so tests say what a descriptor
// means instead of spelling its words:
//
//   const AmdGpu::Buffer v = PackBuffer({.base = 0x1000, .stride = 16, .num_records = 4});
//   const AmdGpu::Image t = PackImage({.dfmt = DataFormat::Format32, .type = 9});

#include "gpu/video_core/amdgpu/resource.h"

namespace Shader::Testing {

struct BufferFields {
    u64 base = 0;
    u32 stride = 0;
    bool swizzle_enable = false;
    u32 num_records = 0;
    AmdGpu::CompMapping dst_sel{AmdGpu::CompSwizzle::Red, AmdGpu::CompSwizzle::Green,
                                AmdGpu::CompSwizzle::Blue, AmdGpu::CompSwizzle::Alpha};
    AmdGpu::NumberFormat nfmt = AmdGpu::NumberFormat::Unorm;
    AmdGpu::DataFormat dfmt = AmdGpu::DataFormat::FormatInvalid;
    u32 element_size = 0;
    u32 index_stride = 0;
    bool add_tid = false;
    u32 type = 0;
};

struct ImageFields {
    u64 base = 0;
    AmdGpu::DataFormat dfmt = AmdGpu::DataFormat::Format8_8_8_8;
    AmdGpu::NumberFormat nfmt = AmdGpu::NumberFormat::Unorm;
    u32 width = 1;
    u32 height = 1;
    AmdGpu::CompMapping dst_sel{AmdGpu::CompSwizzle::Red, AmdGpu::CompSwizzle::Green,
                                AmdGpu::CompSwizzle::Blue, AmdGpu::CompSwizzle::Alpha};
    u32 base_level = 0;
    u32 last_level = 0;
    u32 type = 9;
    u32 depth = 1;
    u32 pitch = 1;
};

struct SamplerFields {
    u32 clamp_x = 0;
    u32 clamp_y = 0;
    u32 clamp_z = 0;
    u32 max_aniso_ratio = 0;
    bool force_unnormalized = false;
    u32 aniso_threshold = 0;
    bool force_degamma = false;
    /// Dwords 1-3, which the system does not interpret.
    std::array<u32, 3> other_words{};
};

AmdGpu::Buffer PackBuffer(const BufferFields& fields);
AmdGpu::Image PackImage(const ImageFields& fields);
AmdGpu::Sampler PackSampler(const SamplerFields& fields);

} // namespace Shader::Testing
