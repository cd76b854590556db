/*
 * Translates a guest sampler descriptor into Vulkan state and owns the resulting sampler.
 * SamplerCreateInfo works from the descriptor words and the device limits alone, so it needs
 * neither a device nor guest memory. The constructor runs it first, then settles a custom border
 * colour, which does need both, and only then creates the sampler. The destructor gives the handle
 * back to the same device.
 */
#include "gpu/video_core/amdgpu/resource.h"
#include "gpu/video_core/texture_cache/sampler.h"

#include <algorithm>
#include <cstring>

#include "gpu/core/memory/memory_manager.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/amdgpu/render_enums.h"
#include "gpu/video_core/renderer_vulkan/liverpool_to_vk.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"

namespace VideoCore {
namespace {

namespace LiverpoolToVK = Vulkan::LiverpoolToVK;

using AmdGpu::detail::Bits;

/// Anisotropy by ratio field 0..4.
constexpr std::array<float, 5> kAnisotropy{1.0f, 2.0f, 4.0f, 8.0f, 16.0f};

} // namespace

SamplerLimits SamplerLimits::Of(const Vulkan::Instance& instance) {
    return {
        .anisotropy = instance.IsAnisotropicFilteringSupported(),
        .max_anisotropy = instance.properties.limits.maxSamplerAnisotropy,
        .max_lod_bias = instance.properties.limits.maxSamplerLodBias,
    };
}

vk::SamplerCreateInfo SamplerCreateInfo(const AmdGpu::Sampler& sampler, bool compare_enable,
                                        const SamplerLimits& limits) {
    const auto& w = sampler.words;
    const u32 mag = Bits(w[2], 20, 2);
    const u32 min = Bits(w[2], 22, 2);
    u32 mip = Bits(w[2], 26, 2);
    // Replaced before the cast below, so the mip filter conversion sees only 0 to 2.
    if (mip > 2) {
        LOG_WARNING(Render_Vulkan, "Sampler mip filter {} names no filter; linear used", mip);
        mip = 2;
    }
    // Sign-extended 14-bit bias in 1/256 units.
    const s32 bias_field = static_cast<s32>(Bits(w[2], 0, 14) << 18) >> 18;
    // A field of 0x3F00 sign-extends to -256 and gives a bias of -1.0. Vulkan forbids a bias whose
    // magnitude exceeds the device limit, hence the clamp on both sides.
    const float bias = std::clamp(static_cast<float>(bias_field) / 256.0f, -limits.max_lod_bias,
                                  limits.max_lod_bias);
    u32 ratio = sampler.MaxAnisoRatio();
    // Keeps the later index into kAnisotropy in range.
    if (ratio >= kAnisotropy.size()) {
        LOG_WARNING(Render_Vulkan, "Sampler anisotropy ratio {} past 16x; 16x used", ratio);
        ratio = static_cast<u32>(kAnisotropy.size() - 1);
    }
    // Bit 1 of either XY filter marks an anisotropic filter.
    const bool anisotropic = limits.anisotropy && ((mag | min) & 2) != 0;
    // A ratio of 3 asks for 8x and is then cut to the device maximum; without anisotropy the value
    // is 1.0. The LOD bounds are 4.8 fixed point, so 0x180 gives 1.5. Whether comparison is on
    // comes from the caller, while the compare operation is filled in from the descriptor either
    // way.
    return vk::SamplerCreateInfo{
        .magFilter = LiverpoolToVK::Filter(static_cast<AmdGpu::Filter>(mag)),
        .minFilter = LiverpoolToVK::Filter(static_cast<AmdGpu::Filter>(min)),
        .mipmapMode = LiverpoolToVK::MipFilter(static_cast<AmdGpu::MipFilter>(mip)),
        .addressModeU = LiverpoolToVK::ClampMode(static_cast<AmdGpu::ClampMode>(sampler.ClampX())),
        .addressModeV = LiverpoolToVK::ClampMode(static_cast<AmdGpu::ClampMode>(sampler.ClampY())),
        .addressModeW = LiverpoolToVK::ClampMode(static_cast<AmdGpu::ClampMode>(sampler.ClampZ())),
        .mipLodBias = bias,
        .anisotropyEnable = anisotropic,
        .maxAnisotropy = anisotropic ? std::min(limits.max_anisotropy, kAnisotropy[ratio]) : 1.0f,
        .compareEnable = compare_enable,
        .compareOp = LiverpoolToVK::DepthCompare(
            static_cast<AmdGpu::DepthCompare>(Bits(w[0], 12, 3))),
        .minLod = static_cast<float>(Bits(w[1], 0, 12)) / 256.0f,
        .maxLod = static_cast<float>(Bits(w[1], 12, 12)) / 256.0f,
        .borderColor =
            LiverpoolToVK::BorderColor(static_cast<AmdGpu::BorderColor>(Bits(w[3], 30, 2))),
        .unnormalizedCoordinates = false,
    };
}

// A table base of 0x10 and index 3 read the 16 bytes at 0x1030.
std::array<float, 4> ReadBorderColor(Core::MemoryManager& memory, u64 table_base, u32 index) {
    std::array<float, 4> color{};
    memory.CopyNewestMemory(BorderColorAddress(table_base, index), color.data(), sizeof(color));
    return color;
}

Sampler::Sampler(const Vulkan::Instance& instance, Core::MemoryManager& memory,
                 const AmdGpu::Sampler& sampler, u64 border_table_base, bool compare_enable)
    : device{instance.GetDevice()} {
    vk::SamplerCreateInfo info =
        SamplerCreateInfo(sampler, compare_enable, SamplerLimits::Of(instance));
    // Declared outside the branch because info.pNext may point at it until createSampler has
    // returned.
    vk::SamplerCustomBorderColorCreateInfoEXT custom{.format = vk::Format::eR32G32B32A32Sfloat};
    if (info.borderColor == vk::BorderColor::eFloatCustomEXT) {
        // The custom colour value is valid only with the matching device feature, so without it
        // the sampler gets a standard colour and no pNext chain.
        if (instance.IsCustomBorderColorSupported()) {
            // The low 12 bits of the fourth word pick the table entry, 0 to 4095.
            const std::array<float, 4> color =
                ReadBorderColor(memory, border_table_base, Bits(sampler.words[3], 0, 12));
            std::memcpy(custom.customBorderColor.float32.data(), color.data(), sizeof(color));
            info.pNext = &custom;
        } else {
            LOG_WARNING(Render_Vulkan, "Custom border color is not supported, falling back to black");
            info.borderColor = vk::BorderColor::eFloatOpaqueBlack;
        }
    }
    const vk::Result result = device.createSampler(&info, nullptr, &handle, Vulkan::Dispatcher());
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create sampler: {}",
               Vulkan::ResultName(result));
}

// Vulkan requires that no submitted command still uses the sampler at this point, which the owner
// has to ensure.
Sampler::~Sampler() {
    if (handle) {
        device.destroySampler(handle, nullptr, Vulkan::Dispatcher());
    }
}

} // namespace VideoCore
