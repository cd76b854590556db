/*
 * Decodes the eight-word guest texture descriptor into an ImageInfo with its guest memory layout.
 * ImageInfoFromTexture looks in a per-thread memo first; on a miss BuildFromTexture reads the
 * fields, refuses what it cannot represent, and finishes with UpdateSize, which derives level
 * offsets and total size from the fields set before it. DepthTwinOf instead starts from a finished
 * description and rereads it as depth.
 */
#include "gpu/video_core/texture_cache/image_description.h"

#include <bit>
#include <cstring>
#include <memory>

#include "gpu/shim/log.h"
#include "gpu/video_core/amdgpu/tiling.h"
#include "gpu/video_core/renderer_vulkan/liverpool_formats.h"

namespace VideoCore {
namespace {

using AmdGpu::DataFormat;
using AmdGpu::ImageType;

// Gates both paths to PromoteFormatToDepth, which is called only for these three formats.
bool HasDepthTwin(vk::Format format) {
    return format == vk::Format::eR16Unorm || format == vk::Format::eR32Uint ||
           format == vk::Format::eR32Sfloat;
}

// The two flags belong to the key because the same words decode differently under them. `valid`
// keeps a slot that was never filled from matching.
struct MemoEntry {
    std::array<u32, 8> words{};
    bool promote_depth = false;
    bool neo_mode = false;
    bool valid = false;
    ImageInfo info{};
};
// Must stay a power of two: MemoSlot masks with kMemoSlots - 1.
constexpr size_t kMemoSlots = 256;
using Memo = std::array<MemoEntry, kMemoSlots>;

Memo& ThreadMemo() {
    // One table per thread needs no lock. It sits on the heap, so thread-local storage holds just
    // a pointer, and a thread pays for the table on its first lookup.
    thread_local const std::unique_ptr<Memo> memo = std::make_unique<Memo>();
    return *memo;
}

// The hash only picks a slot; the caller compares the full words, so a collision costs a rebuild
// and not a wrong result. The two flags are not hashed, so both readings of one descriptor compete
// for the same slot.
size_t MemoSlot(const AmdGpu::Image& tsharp) {
    std::array<u64, 4> q{};
    std::memcpy(q.data(), tsharp.words.data(), sizeof(q));
    u64 h = q[0] ^ (q[1] * 0x9E3779B97F4A7C15ull) ^ (q[2] << 7) ^ (q[3] << 13);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    return static_cast<size_t>((h ^ (h >> 33)) & (kMemoSlots - 1));
}

std::optional<ImageInfo> BuildFromTexture(const AmdGpu::Image& tsharp, bool promote_depth,
                                          bool neo_mode) {
    const u32 tile_mode = tsharp.TilingIndex();
    if (!IsKnownTileMode(tile_mode)) {
        LOG_WARNING_ONCE(Render_Vulkan, "Texture with unknown tile mode {} refused", tile_mode);
        return std::nullopt;
    }
    const u32 raw_type = tsharp.RawType();
    if (raw_type < static_cast<u32>(ImageType::Color1D)) {
        LOG_WARNING_ONCE(Render_Vulkan, "Texture descriptor of type {} is not an image", raw_type);
        return std::nullopt;
    }
    const auto type = static_cast<ImageType>(raw_type);
    const bool multisample = type == ImageType::Color2DMsaa || type == ImageType::Color2DMsaaArray;

    ImageInfo info{};
    // The size comes from the remapped format, while GuestSurfaceFormat takes the raw one, because
    // its number format lookup is indexed before remapping.
    const DataFormat data = RemapDataFormat(tsharp.GetDataFmt());
    info.format = GuestSurfaceFormat(tsharp.GetDataFmt(), tsharp.GetNumberFmt());
    info.element_bits = AmdGpu::BitsPerBlock(data);
    if (promote_depth) {
        if (!HasDepthTwin(info.format)) {
            LOG_WARNING_ONCE(Render_Vulkan, "Texture format {} has no depth reading; refused",
                        Vulkan::FormatName(info.format));
            return std::nullopt;
        }
        // element_bits keeps the colour format's value, so promotion does not alter the guest
        // layout.
        info.format = Vulkan::LiverpoolToVK::PromoteFormatToDepth(info.format);
        info.is_depth = true;
    }

    switch (type) {
    case ImageType::Color1D:
    case ImageType::Color1DArray:
        info.type = vk::ImageType::e1D;
        break;
    case ImageType::Color3D:
        info.type = vk::ImageType::e3D;
        break;
    // Cubes, arrays and multisampled types are all 2D images; layer_count and sample_count tell
    // them apart.
    default:
        info.type = vk::ImageType::e2D;
        break;
    }
    info.tile_mode = tile_mode;
    info.pow2_padded = ((tsharp.words[3] >> 25) & 1) != 0;
    info.is_block_compressed = static_cast<u32>(data) >= static_cast<u32>(DataFormat::FormatBc1) &&
                               static_cast<u32>(data) <= static_cast<u32>(DataFormat::FormatBc7);
    info.width = tsharp.Width();
    info.height = tsharp.Height();
    info.depth = type == ImageType::Color3D ? tsharp.DepthField() + 1 : 1;
    info.pitch = tsharp.Pitch();

    // Multisampled descriptors keep the log2 of the sample count in the last-level field: a value
    // of 2 means 4 samples and one level there, but 3 levels in other types.
    const u32 samples = multisample ? 1u << tsharp.LastLevel() : 1u;
    if (samples > 8) {
        LOG_WARNING_ONCE(Render_Vulkan, "Texture with {} samples refused", samples);
        return std::nullopt;
    }
    info.sample_count = samples;
    info.mip_count = static_cast<u16>(multisample ? 1 : tsharp.LastLevel() + 1);

    // The field stores the count minus one, and for cubes it counts whole cubes: 1 gives 2 cubes,
    // 12 layers, and 16 once padded to a power of two. A 3D image has already used it as its
    // depth.
    u32 layers = tsharp.DepthField() + 1;
    if (type == ImageType::Color3D) {
        layers = 1;
    } else if (type == ImageType::Cube) {
        layers *= 6;
    }
    if (info.pow2_padded) {
        layers = std::bit_ceil(layers);
    }
    // Checked after padding and before the cast, since 65536 would become 0 in the u16.
    if (layers > 0xFFFF) {
        LOG_WARNING_ONCE(Render_Vulkan, "Texture with {} layers refused", layers);
        return std::nullopt;
    }
    info.layer_count = static_cast<u16>(layers);

    // The 38-bit base counts 256-byte units: a low word of 0x1000 with zero high bits is address
    // 0x100000.
    info.guest_address = (u64{tsharp.words[0]} | (u64{tsharp.words[1] & 0x3F} << 32)) << 8;
    // mip_count still counts from level 0, so the skipped levels stay in the layout. A base level
    // outside the chain leaves first_mip at 0.
    if (samples == 1 && tsharp.BaseLevel() > 0 && tsharp.BaseLevel() < info.mip_count) {
        info.first_mip = tsharp.BaseLevel();
    }
    if (tsharp.AltTileMode() && info.element_bits >= 8 && info.element_bits <= 128) {
        info.bank_swizzle = static_cast<u8>(tsharp.GetBankSwizzle());
        info.alt_tile = neo_mode;
    }
    // Has to come last, as the layout depends on the pitch, counts, tile mode and alt_tile set
    // above.
    if (!UpdateSize(info)) {
        LOG_WARNING_ONCE(Render_Vulkan,
                    "Texture at {:#x} ({}x{}x{}, {} levels, {} layers, tile mode {}, {} bits) has "
                    "no guest layout; refused",
                    info.guest_address, info.width, info.height, info.depth, info.mip_count,
                    info.layer_count, tile_mode, info.element_bits);
        return std::nullopt;
    }
    return info;
}

} // namespace

DataFormat RemapDataFormat(DataFormat format) {
    switch (format) {
    case DataFormat::Format11_11_10:
        return DataFormat::Format10_11_11;
    case DataFormat::Format5_5_5_1:
        return DataFormat::Format1_5_5_5;
    case DataFormat::Format10_10_10_2:
        return DataFormat::Format2_10_10_10;
    default:
        return format;
    }
}

vk::Format GuestSurfaceFormat(DataFormat data, AmdGpu::NumberFormat number) {
    // The modulos keep both indices inside the table, which has one row of NUM_DATA_FORMATS
    // entries per number format.
    const u32 data_index = static_cast<u32>(data) % AmdGpu::NUM_DATA_FORMATS;
    const u32 number_index = static_cast<u32>(number) % AmdGpu::NUM_NUMBER_FORMATS;
    const auto remapped = static_cast<AmdGpu::NumberFormat>(
        AmdGpu::detail::kRemapNumberFormatLut[number_index * AmdGpu::NUM_DATA_FORMATS +
                                              data_index]);
    return Vulkan::LiverpoolToVK::SurfaceFormat(RemapDataFormat(data), remapped);
}

// On failure `info` is left untouched. Call it again after changing any field copied into
// `params`, or the level offsets and guest_size go out of date.
bool UpdateSize(ImageInfo& info) {
    ImageLayoutParams params{};
    params.pitch = info.pitch != 0 ? info.pitch : info.width;
    params.height = info.height;
    params.depth = info.depth;
    params.mip_count = info.mip_count;
    params.layer_count = info.layer_count;
    params.element_bits = info.element_bits;
    params.sample_count = info.sample_count;
    params.block_compressed = info.is_block_compressed;
    params.pow2_padded = info.pow2_padded;
    params.alt_tile = info.alt_tile;
    params.tile_mode = static_cast<AmdGpu::TileMode>(info.tile_mode);
    const ImageLayout layout = ComputeImageSize(params);
    if (!layout.valid) {
        return false;
    }
    info.mip_layout = layout.mips;
    info.micro_tiled_mips = layout.micro_tiled_mips;
    info.guest_size = layout.size_bytes;
    info.first_mip_offset =
        info.first_mip != 0 && info.first_mip < info.mip_count ? layout.mips[info.first_mip].offset
                                                               : 0;
    return true;
}

std::optional<ImageInfo> DepthTwinOf(const ImageInfo& info) {
    if (info.is_depth) {
        return info;
    }
    if (!HasDepthTwin(info.format)) {
        return std::nullopt;
    }
    // The copied layout stays valid without UpdateSize, because only the format and is_depth
    // change.
    ImageInfo twin = info;
    twin.format = Vulkan::LiverpoolToVK::PromoteFormatToDepth(info.format);
    twin.is_depth = true;
    return twin;
}

std::optional<ImageInfo> ImageInfoFromTexture(const AmdGpu::Image& tsharp, bool promote_depth,
                                              bool neo_mode) {
    MemoEntry& entry = ThreadMemo()[MemoSlot(tsharp)];
    if (entry.valid && entry.words == tsharp.words && entry.promote_depth == promote_depth &&
        entry.neo_mode == neo_mode) {
        return entry.info;
    }
    // Refusals are not remembered: such a descriptor is decoded again on each call, and the slot
    // keeps its previous entry.
    std::optional<ImageInfo> info = BuildFromTexture(tsharp, promote_depth, neo_mode);
    if (info) {
        entry = MemoEntry{tsharp.words, promote_depth, neo_mode, true, *info};
    }
    return info;
}

} // namespace VideoCore
