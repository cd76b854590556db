/*
 * Turns raw guest descriptor and register words into the sizes, access masks and counts that
 * binding needs, and decides whether a T# or S# can be bound. The functions share no state: each
 * works from its arguments, and the checks report a refusal through a log line and their return
 * value. A T# passes through stages, first whether its format translates, then, on request, the
 * metadata warning and the field ranges. A refused S# is replaced instead of reported to the
 * caller.
 */
#include "gpu/video_core/renderer_vulkan/rasterizer/binding_checks.h"

#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/amdgpu/pixel_format.h"
#include "gpu/video_core/renderer_vulkan/liverpool_formats.h"

namespace Vulkan {
namespace {

// `count` must stay below 32, or the shift that builds the mask is undefined.
u32 ChecksBits(u32 word, u32 first, u32 count) {
    return (word >> first) & ((1u << count) - 1);
}

/// Whether the value names a data format at all.
bool IsNamedDataFormat(u32 format) {
    // The gaps are 15, 23 to 31, 42 and 43; there is no upper limit here.
    return format <= 14 || (format >= 16 && format <= 22) || (format >= 32 && format <= 41) ||
           format >= 44;
}

} // namespace

u64 GuestBufferBytes(const AmdGpu::Buffer& sharp) {
    // Widening comes before the multiplication: stride 16 with 0x10000000 records is 4 GiB, which
    // 32 bits would wrap to 0. Zero records give 0, which BindGuestBuffer leaves as a null
    // descriptor.
    return u64{std::max(sharp.Stride(), 1u)} * sharp.NumRecords();
}

u64 SharedMemoryBytes(const AmdGpu::ComputeProgram& program) {
    static_assert(AmdGpu::kComputeProgramDwords > 19);
    const u64 factors[] = {program.DimX(), program.DimY(), program.DimZ(), 512,
                           ChecksBits(program.words[19], 15, 9)};
    u64 bytes = 1;
    for (const u64 factor : factors) {
        // Groups of 4 × 2 × 1 with 3 units give 8 × 1536 = 12288 bytes. On overflow `bytes` holds
        // a wrapped product, so the loop must stop; the all-ones result exceeds the limit in
        // BindBuffers, which then refuses the dispatch.
        if (__builtin_mul_overflow(bytes, factor, &bytes)) {
            return ~u64{0};
        }
    }
    return bytes;
}

vk::AccessFlags2 HazardAccess(vk::AccessFlags2 access, bool is_compute) {
    if (is_compute) {
        return access;
    }
    // The wider mask serves only the hazard question; the buffer binder records the plain access
    // as pending.
    return access | vk::AccessFlagBits2::eIndirectCommandRead | vk::AccessFlagBits2::eIndexRead |
           vk::AccessFlagBits2::eVertexAttributeRead | vk::AccessFlagBits2::eUniformRead;
}

u32 ImageDescriptorCount(const Shader::ImageResource& resource, const AmdGpu::Image& tsharp) {
    // Levels 2 to 5 take 4 descriptors. A reversed range, such as base 3 and last 1, would wrap to
    // a huge count without this test.
    if (resource.storage_mip_kind != Shader::StorageMipKind::Dynamic ||
        tsharp.LastLevel() < tsharp.BaseLevel()) {
        return 1;
    }
    return tsharp.LastLevel() - tsharp.BaseLevel() + 1;
}

TsharpVerdict CheckTsharp(const AmdGpu::Image& tsharp, bool full, bool is_meta) {
    const u32 raw_data = static_cast<u32>(tsharp.GetDataFmt());
    // Formats stored in reverse component order are checked as their twins.
    u32 data = raw_data;
    if (data == 7) {
        data = 6;
    } else if (data == 8) {
        data = 9;
    } else if (data == 18) {
        data = 17;
    }
    const u32 raw_number = static_cast<u32>(tsharp.GetNumberFmt());
    // The remap is indexed by the raw data format, not its twin, with one row per number format;
    // the surface table below has one row per data format.
    const u32 number = AmdGpu::detail::kRemapNumberFormatLut[raw_number * AmdGpu::NUM_DATA_FORMATS +
                                                             raw_data];
    // The 38-bit field counts 256-byte units, hence the shift by 8.
    const u64 address = (u64{tsharp.words[0]} | (u64{tsharp.words[1] & 0x3F} << 32)) << 8;
    // The number bound is tested first because it guards the table index.
    const bool translatable =
        number < AmdGpu::NUM_NUMBER_FORMATS && address != 0 && data != 0 &&
        LiverpoolToVK::surface_format_table[data * AmdGpu::NUM_NUMBER_FORMATS + number] !=
            vk::Format::eUndefined;
    if (!translatable) {
        // A T# with no address or no data format is refused silently.
        if (address != 0 && data != 0) {
            LOG_WARNING(Render_Vulkan,
                        "Rejecting T# with invalid/unsupported format: address={:#x}, "
                        "data_fmt={}, num_fmt={}",
                        address, data, number);
        }
        return TsharpVerdict::BadFormat;
    }
    if (!full) {
        return TsharpVerdict::Usable;
    }
    if (is_meta) {
        WarnMetadataTextureRead();
    }
    // Addresses from 1 TiB (bit 40) up are refused.
    if ((address >> 40) != 0 || !IsNamedDataFormat(data) || number > 13 || number == 8) {
        WarnInvalidTsharp(tsharp, data, number);
        return TsharpVerdict::Invalid;
    }
    return TsharpVerdict::Usable;
}

AmdGpu::Sampler CheckSsharp(const AmdGpu::Sampler& sharp, u64 border_base) {
    const u32 max_aniso = sharp.MaxAnisoRatio();
    const u32 filter_mode = ChecksBits(sharp.words[0], 29, 2);
    const u32 mip_filter = ChecksBits(sharp.words[2], 26, 2);
    const u32 border_type = ChecksBits(sharp.words[3], 30, 2);
    // Border type 3 is refused only when the table base is zero.
    const bool rejected = max_aniso >= 5 || filter_mode == 3 || mip_filter == 3 ||
                          (border_type == 3 && border_base == 0);
    if (!rejected) {
        return sharp;
    }
    LOG_WARNING(Render_Vulkan,
                "Rejecting invalid S# max_aniso={}, filter_mode={}, mip_filter={}, "
                "border_color_type={}, border_color_base={:#x}",
                max_aniso, filter_mode, mip_filter, border_type, border_base);
    return AmdGpu::Sampler{};
}

void WarnUnalignedBufferBinding(u32 binding, u64 shader_hash) {
    LOG_WARNING(Render_Vulkan, "Buffer binding {} in shader {:#x} isn't dword aligned", binding,
                shader_hash);
}

void WarnMetadataTextureRead() {
    LOG_WARNING(Render_Vulkan, "Unexpected metadata read by a shader (texture)");
}

void WarnInvalidTsharp(const AmdGpu::Image& tsharp, u32 data_format, u32 number_format) {
    const u64 address = (u64{tsharp.words[0]} | (u64{tsharp.words[1] & 0x3F} << 32)) << 8;
    LOG_WARNING(Render_Vulkan,
                "Rejecting invalid T# address={:#x}, pitch={}, width={}, data_format={}, "
                "num_format={}",
                address, ChecksBits(tsharp.words[4], 13, 14), ChecksBits(tsharp.words[2], 0, 14),
                data_format, number_format);
}

void BindAssertFailed(std::string_view message) {
    LOG_CRITICAL(Debug, "Assertion Failed!\n{}", message);
    unreachable_impl();
}

} // namespace Vulkan
