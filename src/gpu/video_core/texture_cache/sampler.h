// VideoCore::Sampler: the Vulkan sampler of one guest sampler descriptor
// (S#). SamplerCreateInfo turns the descriptor into sampler state within the
// device's limits; a custom border colour is read from the guest's border
// colour table (16 bytes per entry) through the memory front.
#pragma once

#include <array>

#include "gpu/shim/types.h"
#include "gpu/video_core/amdgpu/resource.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Core {
class MemoryManager;
}

namespace Vulkan {
class Instance;
}

namespace VideoCore {

/// What the device allows a sampler.
struct SamplerLimits {
    bool anisotropy = false;
    float max_anisotropy = 1.0f;
    float max_lod_bias = 0.0f;

    static SamplerLimits Of(const Vulkan::Instance& instance);
};

/// The sampler state of an S# (no pNext chain; the border colour stays
/// FLOAT_CUSTOM_EXT for a custom colour). Guest values outside the fields'
/// meanings never stop: an anisotropy ratio above 4 counts as 4 (16x), the
/// unused mip filter value 3 as linear, and the LOD bias is clamped to the
/// device's bound on both sides.
vk::SamplerCreateInfo SamplerCreateInfo(const AmdGpu::Sampler& sampler, bool compare_enable,
                                        const SamplerLimits& limits);

/// Guest address of entry `index` of the border colour table whose base
/// register (in 256-byte units) is `table_base`.
constexpr u64 BorderColorAddress(u64 table_base, u32 index) {
    return (table_base << 8) + u64{index} * 16;
}

/// The four floats of a border colour entry; unbacked bytes read as zero.
std::array<float, 4> ReadBorderColor(Core::MemoryManager& memory, u64 table_base, u32 index);

class Sampler {
public:
    /// `border_table_base` is the border colour table register (256-byte units).
    Sampler(const Vulkan::Instance& instance, Core::MemoryManager& memory,
            const AmdGpu::Sampler& sampler, u64 border_table_base, bool compare_enable);
    ~Sampler();
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    /// Bookkeeping of the sampler cache.
    u64 last_use = 0;
    vk::Sampler handle;

private:
    vk::Device device;
};

} // namespace VideoCore
