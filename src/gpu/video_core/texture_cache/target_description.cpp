#include <algorithm>

#include "gpu/shim/log.h"
#include "gpu/video_core/amdgpu/resource.h"
#include "gpu/video_core/amdgpu/tiling.h"
#include "gpu/video_core/renderer_vulkan/liverpool_formats.h"
#include "gpu/video_core/texture_cache/image_description.h"
#include "gpu/video_core/texture_cache/image_layout.h"

namespace VideoCore {
namespace {

using AmdGpu::detail::Bits;

constexpr u64 kMaxGuestSize = 0xFFFFFFFFull;

} // namespace

std::optional<ImageInfo> ImageInfoFromColorBuffer(const AmdGpu::ColorBuffer& buffer,
                                                  CbDbExtent extent, bool neo_mode) {
    using W = AmdGpu::ColorBuffer::Word;
    const u32 info_word = buffer.words[W::Info];
    const u32 attrib = buffer.words[W::Attrib];
    const bool linear_general = Bits(info_word, 7, 1) != 0;
    const u32 tile_mode = linear_general ? 31 : Bits(attrib, 0, 5);
    if (!IsKnownTileMode(tile_mode)) {
        LOG_WARNING_ONCE(Render_Vulkan, "Colour target with unknown tile mode {} refused", tile_mode);
        return std::nullopt;
    }
    ImageInfo info{};
    info.tile_mode = tile_mode;
    info.format = GuestSurfaceFormat(buffer.GetDataFmt(), buffer.GetNumberFmt());
    info.element_bits = AmdGpu::BitsPerBlock(RemapDataFormat(buffer.GetDataFmt()));
    if (info.element_bits == 0 || info.element_bits > 128) {
        LOG_WARNING_ONCE(Render_Vulkan, "Colour target of data format {} refused",
                    static_cast<u32>(buffer.GetDataFmt()));
        return std::nullopt;
    }
    const u32 samples_log2 = Bits(attrib, 15, 2);
    info.sample_count = 1u << samples_log2;
    info.type = vk::ImageType::e2D;

    const u32 pitch = (Bits(buffer.words[W::Pitch], 0, 11) + 1) * 8;
    const u64 slice_tiles = u64{Bits(buffer.words[W::Slice], 0, 22)} + 1;
    const u64 tiled_height = slice_tiles * 64 / pitch;
    info.alt_tile = neo_mode && Bits(info_word, 31, 1) != 0;
    // A macro-tiled mode over fewer columns or rows than one macro tile lays
    // its texels in 1D micro tiles of the same order, as a chain's levels
    // that small are laid out (a target at such a level of a 2D-tiled
    // texture): the target is described, tiled and written back so.
    const MacroTileExtent macro = GetMacroTileExtents(static_cast<AmdGpu::TileMode>(tile_mode),
                                                      info.element_bits, info.sample_count,
                                                      info.alt_tile);
    if (macro.width != 0 && (pitch < macro.width || tiled_height < macro.height)) {
        info.tile_mode =
            static_cast<u32>(MicroTiledFallback(static_cast<AmdGpu::TileMode>(tile_mode)));
    }
    info.pitch = pitch;
    info.width = extent.IsSet() ? extent.width : pitch;
    info.height = extent.IsSet() ? extent.height : static_cast<u32>(tiled_height);
    info.layer_count = static_cast<u16>(Bits(buffer.words[W::View], 13, 11) + 1);

    info.cmask_address =
        Bits(info_word, 13, 1) != 0 ? u64{buffer.words[W::Cmask]} << 8 : u64{0};
    info.fmask_address =
        Bits(info_word, 14, 1) != 0 ? u64{buffer.words[W::Fmask]} << 8 : u64{0};
    info.guest_address = (u64{buffer.words[W::Base]} << 8) +
                         (linear_general ? Bits(buffer.words[W::View], 0, 8) : 0);

    const bool tiled = tile_mode != 8 && tile_mode != 31;
    u64 layer_size = 0;
    if (!tiled) {
        const u64 bytes = (info.element_bits + 7) / 8;
        const u64 row_alignment = std::max<u64>(64 / bytes, 8);
        const u64 multiple = std::max<u64>(64, 256 / bytes);
        const u64 rows = u64{info.height} << samples_log2;
        u64 padded = (u64{pitch} + row_alignment - 1) / row_alignment * row_alignment;
        while ((padded * rows) % multiple != 0) {
            padded += row_alignment;
        }
        layer_size = (padded * rows * info.element_bits + 7) / 8;
    } else {
        layer_size = ((u64{info.element_bits} * 8) / 64 * 64 * slice_tiles) << samples_log2;
    }
    const u64 size = layer_size * info.layer_count;
    if (size > kMaxGuestSize) {
        LOG_WARNING_ONCE(Render_Vulkan, "Colour target at {:#x} of {} bytes refused",
                    info.guest_address, size);
        return std::nullopt;
    }
    info.guest_size = size;
    const u64 level_height = tiled ? tiled_height : info.height;
    info.mip_layout[0] = {static_cast<u32>(size), static_cast<u16>(pitch),
                          static_cast<u16>(std::min<u64>(level_height, 0xFFFF)), 0};
    return info;
}

vk::Format DepthTargetFormat(const AmdGpu::DepthBuffer& buffer, bool write_buffer) {
    using ZFormat = AmdGpu::DepthBuffer::ZFormat;
    using StencilFormat = AmdGpu::DepthBuffer::StencilFormat;
    const bool stencil = buffer.HasStencil(write_buffer);
    const StencilFormat stencil_format = stencil ? StencilFormat::Stencil8 : StencilFormat::Invalid;
    if (stencil && !buffer.HasDepth(write_buffer)) {
        return Vulkan::LiverpoolToVK::DepthFormat(ZFormat::Invalid, stencil_format);
    }
    const ZFormat z_format = buffer.GetZFormat();
    if (z_format != ZFormat::Z16 && z_format != ZFormat::Z32Float) {
        return vk::Format::eUndefined;
    }
    return Vulkan::LiverpoolToVK::DepthFormat(z_format, stencil_format);
}

std::optional<ImageInfo> ImageInfoFromDepthBuffer(const AmdGpu::DepthBuffer& buffer,
                                                  u32 num_slices, u64 htile_address,
                                                  CbDbExtent extent, bool write_buffer) {
    using W = AmdGpu::DepthBuffer::Word;
    using ZFormat = AmdGpu::DepthBuffer::ZFormat;
    const u32 z_info = buffer.words[W::ZInfo];
    const ZFormat z_format = buffer.GetZFormat();
    // The planes a draw renders, by the rule the pipeline key and the
    // attachments follow: a target without a depth plane but with a stencil
    // plane is the stencil plane alone.
    const bool stencil = buffer.HasStencil(write_buffer);
    const bool stencil_only = stencil && !buffer.HasDepth(write_buffer);
    const vk::Format format = DepthTargetFormat(buffer, write_buffer);
    if (format == vk::Format::eUndefined) {
        LOG_WARNING_ONCE(Render_Vulkan, "Depth target of Z format {} refused",
                    static_cast<u32>(z_format));
        return std::nullopt;
    }
    if (num_slices == 0 || num_slices > 0xFFFF) {
        LOG_WARNING_ONCE(Render_Vulkan, "Depth target with {} slices refused", num_slices);
        return std::nullopt;
    }
    ImageInfo info{};
    info.type = vk::ImageType::e2D;
    info.is_depth = true;
    info.has_stencil = stencil;
    info.stencil_only = stencil_only;
    const u32 samples_log2 = Bits(z_info, 2, 2);
    info.sample_count = 1u << samples_log2;
    info.format = format;
    if (stencil_only) {
        // The stencil plane, one byte per element, in its own tile mode.
        info.tile_mode = Bits(buffer.words[W::StencilInfo], 20, 3);
        info.element_bits = 8;
    } else {
        info.tile_mode = Bits(z_info, 20, 3);
        info.element_bits = z_format == ZFormat::Z32Float ? 32 : 16;
    }

    const u32 size_word = buffer.words[W::DepthSize];
    const u32 pitch = (Bits(size_word, 0, 11) + 1) * 8;
    const u32 padded_height = (Bits(size_word, 11, 11) + 1) * 8;
    info.pitch = pitch;
    info.width = extent.IsSet() ? extent.width : pitch;
    info.height = extent.IsSet() ? extent.height : padded_height;
    info.layer_count = static_cast<u16>(num_slices);
    info.htile_address = Bits(z_info, 29, 1) != 0 ? htile_address : 0;
    const u64 stencil_base =
        u64{buffer.words[write_buffer ? W::StencilWriteBase : W::StencilReadBase]} << 8;
    if (stencil_only) {
        info.guest_address = stencil_base;
    } else {
        info.guest_address = u64{buffer.words[write_buffer ? W::ZWriteBase : W::ZReadBase]} << 8;
        info.stencil_address = stencil_base;
    }

    const u64 slice_size = ((u64{Bits(buffer.words[W::DepthSlice], 0, 22)} + 1) * 64 *
                            (info.element_bits / 8))
                           << samples_log2;
    const u64 size = slice_size * num_slices;
    if (size > kMaxGuestSize) {
        LOG_WARNING_ONCE(Render_Vulkan, "Depth target at {:#x} of {} bytes refused",
                    info.guest_address, size);
        return std::nullopt;
    }
    // Rows as the layout pads them, as a texture descriptor of these bytes
    // is laid out: a DB pitch under the macro-tile width names rows of the
    // padded pitch, and rows short of a whole row of macro tiles are padded
    // to one (one rule for both descriptions of the memory, which then meet
    // as one image), over the bytes that layout spans: the texels of the
    // last row of macro tiles lie all over its bytes, past the registers'
    // share. Where the layout pads neither, the description is as the
    // registers give it.
    ImageLayoutParams params{};
    params.pitch = pitch;
    params.height = padded_height;
    params.layer_count = num_slices;
    params.element_bits = info.element_bits;
    params.sample_count = info.sample_count;
    params.tile_mode = static_cast<AmdGpu::TileMode>(info.tile_mode);
    // One rule for the level of either plane: its bytes (at least the
    // registers' share), and the layout's pitch and rows where it pads
    // either past the registers'.
    const auto level_of = [&](u32 element_bits, u64 registers_size) {
        ImageLayoutParams plane_params = params;
        plane_params.element_bits = element_bits;
        const ImageLayout layout = ComputeImageSize(plane_params);
        MipInfo level{static_cast<u32>(registers_size), static_cast<u16>(pitch),
                      static_cast<u16>(padded_height), 0};
        if (layout.valid && layout.mips[0].pitch >= pitch &&
            layout.mips[0].height >= padded_height &&
            (layout.mips[0].pitch > pitch || layout.mips[0].height > padded_height) &&
            layout.size_bytes <= kMaxGuestSize) {
            level.size = static_cast<u32>(std::max<u64>(registers_size, layout.size_bytes));
            level.pitch = layout.mips[0].pitch;
            level.height = layout.mips[0].height;
        }
        return level;
    };
    info.mip_layout[0] = level_of(info.element_bits, size);
    info.guest_size = info.mip_layout[0].size;
    if (!stencil_only) {
        // The plane holds a byte per texel laid out as a one-byte surface of
        // the same pitch, height and tile mode: its own padding, which in a
        // macro-tiled mode can span more than the depth plane's share.
        u64 plane_size = size / (info.element_bits / 8);
        ImageLayoutParams plane_params = params;
        plane_params.element_bits = 8;
        const ImageLayout plane_layout = ComputeImageSize(plane_params);
        if (plane_layout.valid && plane_layout.size_bytes <= kMaxGuestSize) {
            plane_size = std::max<u64>(plane_size, plane_layout.size_bytes);
        }
        info.stencil_layout = level_of(8, plane_size);
        info.stencil_size = static_cast<u32>(plane_size);
    }
    return info;
}

} // namespace VideoCore
