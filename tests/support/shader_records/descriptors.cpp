/*
 * Packs named buffer, image and sampler fields into descriptor words for tests. Each Pack function
 * starts from a zeroed descriptor and ORs shifted fields into its words, so bits without a named
 * field stay zero. Field does the masking and shifting, and Selects builds the twelve-bit channel
 * mapping that buffers and images share.
 */
#include "shader_records/descriptors.h"

namespace Shader::Testing {

namespace {
// Bits of the value above count are dropped silently. A count of 32 is handled apart because
// shifting a u32 by 32 is undefined; 0 - 1 then gives a full mask. Field(16, 16, 14) yields
// 0x100000.
u32 Field(u32 value, u32 first, u32 count) {
    return (value & ((count == 32 ? 0u : 1u << count) - 1u)) << first;
}
u32 Selects(const AmdGpu::CompMapping& m) {
    return Field(static_cast<u32>(m.r), 0, 3) | Field(static_cast<u32>(m.g), 3, 3) |
           Field(static_cast<u32>(m.b), 6, 3) | Field(static_cast<u32>(m.a), 9, 3);
}
} // namespace

AmdGpu::Buffer PackBuffer(const BufferFields& f) {
    AmdGpu::Buffer buffer{};
    buffer.words[0] = static_cast<u32>(f.base);
    buffer.words[1] = Field(static_cast<u32>(f.base >> 32), 0, 8) | Field(f.stride, 16, 14) |
                      Field(f.swizzle_enable, 31, 1);
    buffer.words[2] = f.num_records;
    buffer.words[3] = Selects(f.dst_sel) | Field(static_cast<u32>(f.nfmt), 12, 3) |
                      Field(static_cast<u32>(f.dfmt), 15, 4) | Field(f.element_size, 19, 2) |
                      Field(f.index_stride, 21, 2) | Field(f.add_tid, 23, 1) |
                      Field(f.type, 30, 2);
    return buffer;
}

AmdGpu::Image PackImage(const ImageFields& f) {
    AmdGpu::Image image{};
    // The base is stored in 256-byte units, so its low eight bits are lost.
    image.words[0] = static_cast<u32>(f.base >> 8);
    image.words[1] = Field(static_cast<u32>(f.base >> 40), 0, 8) |
                     Field(static_cast<u32>(f.dfmt), 20, 6) |
                     Field(static_cast<u32>(f.nfmt), 26, 4);
    // Sizes are stored minus one: width 1 packs as 0, and width 0 wraps to 0x3FFF, which means
    // 16384.
    image.words[2] = Field(f.width - 1, 0, 14) | Field(f.height - 1, 14, 14);
    image.words[3] = Selects(f.dst_sel) | Field(f.base_level, 12, 4) | Field(f.last_level, 16, 4) |
                     Field(f.type, 28, 4);
    image.words[4] = Field(f.depth - 1, 0, 13) | Field(f.pitch - 1, 13, 14);
    return image;
}

AmdGpu::Sampler PackSampler(const SamplerFields& f) {
    AmdGpu::Sampler sampler{};
    sampler.words[0] = Field(f.clamp_x, 0, 3) | Field(f.clamp_y, 3, 3) | Field(f.clamp_z, 6, 3) |
                       Field(f.max_aniso_ratio, 9, 3) | Field(f.force_unnormalized, 15, 1) |
                       Field(f.aniso_threshold, 16, 3) | Field(f.force_degamma, 20, 1);
    sampler.words[1] = f.other_words[0];
    sampler.words[2] = f.other_words[1];
    sampler.words[3] = f.other_words[2];
    return sampler;
}

} // namespace Shader::Testing
