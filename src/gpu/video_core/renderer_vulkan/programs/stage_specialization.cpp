/*
 * Records what a shader module depends on beyond its code: runtime values, start bindings, and the
 * formats and kinds of the resources bound to it. Rebuild fills the record from the current
 * descriptors, ComputeSig condenses it into two 64-bit hashes, and Matches decides whether two
 * records can share a module. The presence bits tie these together: buffers, images and fmasks are
 * numbered in one sequence, and a skipped resource still uses up its number. Rebuild must run
 * first, since the other two read only what it stored.
 */
#include "gpu/video_core/renderer_vulkan/programs/stage_specialization.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <xxhash.h>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/video_core/renderer_vulkan/programs/runtime_info_compare.h"

namespace Shader {

namespace {

// The conversion table's mark for a format pair it has no conversion for. Rebuild fails on it for
// formatted buffers, while attributes and images just record it.
constexpr u8 kNoConversion = 255;

std::array<u8, 4> Selects(const AmdGpu::CompMapping& m) {
    return {static_cast<u8>(m.r), static_cast<u8>(m.g), static_cast<u8>(m.b), static_cast<u8>(m.a)};
}

/// Selects of a buffer's fourth word adjusted for the data format's storage order.
std::array<u8, 4> BufferSelects(u32 word3, u32 data_format) {
    std::array<u8, 4> s{static_cast<u8>(word3 & 7), static_cast<u8>((word3 >> 3) & 7),
                        static_cast<u8>((word3 >> 6) & 7), static_cast<u8>((word3 >> 9) & 7)};
    // Word 3 ending in 0xFAC holds the selects 4, 5, 6, 7. Formats 1, 2 and 4 turn this into 4, 5,
    // 6, 4; format 7 gives 6, 5, 4, 7; format 8 gives 7, 6, 5, 4.
    if (data_format == 1 || data_format == 2 || data_format == 4) {
        for (u8& c : s) {
            c = c == 7 ? 4 : c;
        }
    } else if (data_format == 7) {
        std::swap(s[0], s[2]);
    } else if (data_format == 8) {
        std::swap(s[0], s[3]);
        std::swap(s[1], s[2]);
    }
    return s;
}

// The table has one run of data formats per number format. The masks keep the guest's values
// within 0 to 15 and 0 to 63 before they are used as an index.
u8 Conversion(u32 num_fmt, u32 data_fmt) {
    return AmdGpu::detail::kMapNumberConversionLut[(num_fmt & 15) * AmdGpu::NUM_DATA_FORMATS +
                                                    (data_fmt & 63)];
}

u8 Remapped(u32 num_fmt, u32 data_fmt) {
    return AmdGpu::detail::kRemapNumberFormatLut[(num_fmt & 15) * AmdGpu::NUM_DATA_FORMATS +
                                                 (data_fmt & 63)] &
           15;
}

void SetError(std::string* error, std::string message) {
    if (error) {
        *error = std::move(message);
    }
}

/// Step rate of an attribute: 0 per vertex, else the record's rate for
/// instance inputs 1 and 2, 1 for any other.
s32 StepRate(u8 instance_data, const VertexRuntimeInfo& vs) {
    switch (instance_data) {
    case 0:
        return 0;
    case 1:
        return static_cast<s32>(vs.step_rate_0);
    case 2:
        return static_cast<s32>(vs.step_rate_1);
    default:
        return 1;
    }
}

template <typename T>
u64 HashElements(const T& elements) {
    return XXH3_64bits(elements.data(), elements.size() * sizeof(elements[0]));
}

// Two hashes run side by side over the same values, each with its own start and mixing step. Both
// depend on the order of the Add calls, so reordering them changes the signature.
struct SigChains {
    u64 mul = 0x14650FB0739D0383ull;
    u64 mix = 0x84222325CBF29CE4ull;

    void Add(u64 v) {
        mul = (mul ^ v) * 0x100000001B3ull;
        mix ^= v + 0x9E3779B97F4A7C15ull + (mix << 6) + (mix >> 2);
    }
    template <typename T>
    void AddList(const T& elements) {
        // The size goes in ahead of the contents so that the boundary between neighbouring lists
        // counts. An empty list adds just its size of 0.
        Add(elements.size());
        if (!elements.empty()) {
            Add(HashElements(elements));
        }
    }
};

} // namespace

// The numbering is the reverse of `is_integer` in Rebuild, where format 4 gives 1 and format 5
// gives 2; the two values are not interchangeable.
u8 NumberClass(AmdGpu::NumberFormat remapped) {
    switch (static_cast<u32>(remapped)) {
    case 5:
        return 1;
    case 4:
        return 2;
    default:
        return 0;
    }
}

// A data format of 0 in the fetch instruction leaves the descriptor's own format in force.
// Otherwise bits 12 to 18 are replaced: data format 10 with number format 7 gives 0x57000 there,
// and the selects in the low 12 bits stay as they were.
u32 AttributeFormatWord(u32 word3, const Gcn::VertexAttribute& attribute) {
    if (attribute.data_format == 0) {
        return word3;
    }
    return (word3 & ~(0x7Fu << 12)) | (u32{attribute.data_format} << 15) |
           ((u32{attribute.num_format} & 7) << 12);
}

bool ReadTessConstants(const Info& info, TessellationDataConstantBuffer& out, std::string* error) {
    if (info.tess_consts_dword_offset < 0) {
        SetError(error, "Tessellation constants buffer offset is negative");
        return false;
    }
    // The null test must come first, because the read dereferences the pointer.
    if (info.guest_memory == nullptr || !info.ReadTessConstantBuffer(*info.guest_memory, out)) {
        SetError(error, fmt::format("Tessellation constants cannot be read (descriptor at "
                                    "register {}, dword {})",
                                    info.tess_consts_ptr_base, info.tess_consts_dword_offset));
        return false;
    }
    return true;
}

// Clears the previous contents first, so one object can be refilled for draw after draw. `info` is
// kept as a pointer and must outlive its later use, while the runtime info is copied because the
// tessellation step changes it. After a false return the record is only partly filled and must not
// be used for a lookup.
bool StageSpecialization::Rebuild(const Info& info_, const RuntimeInfo& runtime_info_,
                                  Backend::Bindings bindings, std::string* error) {
    info = &info_;
    runtime_info = runtime_info_;
    start = bindings;
    presence.reset();
    has_fetch = false;
    fetch = {};
    vs_attribs.clear();
    buffers.clear();
    images.clear();
    fmasks.clear();
    samplers.clear();
    signature = {};

    if (info_.l_stage == SwStage::Vertex && info_.has_fetch_shader) {
        try {
            has_fetch = Gcn::ParseFetchShader(info_, fetch);
        } catch (const Gcn::ShaderCodeError& e) {
            SetError(error, e.what());
            return false;
        }
        for (const Gcn::VertexAttribute& attribute : fetch.attributes) {
            // The entry is added before the descriptor is read, so that the list stays parallel to
            // `fetch.attributes`. An unreadable or empty descriptor leaves the default entry.
            VsAttribSpecialization& spec = vs_attribs.emplace_back();
            AmdGpu::Buffer sharp{};
            if (!info_.ReadDescriptorWords(attribute.sgpr_base, attribute.dword_offset,
                                           info_.guest_memory, sharp.words) ||
                sharp.NumRecords() == 0) {
                continue;
            }
            // The override must come before the formats are taken out, since the class, selects
            // and conversion below all derive from them.
            sharp.words[3] = AttributeFormatWord(sharp.words[3], attribute);
            const u32 data_fmt = static_cast<u32>(sharp.GetDataFmt());
            const u32 num_fmt = static_cast<u32>(sharp.GetNumberFmt());
            spec.step_rate = StepRate(attribute.instance_data, runtime_info.vs_info);
            spec.num_class =
                NumberClass(static_cast<AmdGpu::NumberFormat>(Remapped(num_fmt, data_fmt)));
            spec.dst_select = BufferSelects(sharp.words[3], data_fmt);
            spec.num_conversion = Conversion(num_fmt, data_fmt);
        }
    }

    // Runs on through buffers, images and fmasks. With 3 buffers and 2 images, the second image
    // has presence bit 4 and the first fmask bit 5; Matches relies on this numbering. Samplers
    // have no bit.
    u32 n = 0;
    for (const BufferResource& resource : info_.buffers) {
        BufferSpecialization& spec = buffers.emplace_back();
        const AmdGpu::Buffer sharp = resource.GetSharp(info_);
        const u32 index = n++;
        // A skipped buffer has already taken its index and keeps a default entry, so the resources
        // after it do not shift.
        if (sharp.words[3] > 0x3FFFFFFFu || sharp.NumRecords() == 0 || index >= presence.size()) {
            continue;
        }
        presence.set(index);
        spec.bits = sharp.Stride() | (sharp.SwizzleEnable() ? BufferSpecialization::kSwizzle : 0);
        if (resource.is_formatted) {
            u32 data_fmt = static_cast<u32>(sharp.GetDataFmt());
            // Formats 7 and 8 are folded into 6 and 9 before the lookups, so BufferSelects does
            // not swap selects for buffers; its swaps apply to vertex attributes.
            data_fmt = data_fmt == 7 ? 6 : data_fmt == 8 ? 9 : data_fmt;
            const u32 num_fmt = static_cast<u32>(sharp.GetNumberFmt());
            // The data format starts at bit 16 and the remapped number format at bit 22: 10 and 7
            // together give 0x01CA0000. Matches compares both with one mask.
            spec.bits |= BufferSpecialization::kFormatted | (data_fmt << 16) |
                         (u32{Remapped(num_fmt, data_fmt)} << 22);
            spec.dst_select = BufferSelects(sharp.words[3], data_fmt);
            spec.num_conversion = Conversion(num_fmt, data_fmt);
            if (spec.num_conversion == kNoConversion) {
                if (error) {
                    *error = fmt::format("num_fmt = {}, data_fmt = {}", num_fmt, data_fmt);
                }
                return false;
            }
        }
        // The index stride goes to bits 26 and 27 and the element size to bits 28 and 29. They are
        // stored only for swizzled buffers, which is also when Matches looks at them.
        if (sharp.SwizzleEnable()) {
            spec.bits |= (sharp.IndexStride() << 26) | (sharp.ElementSize() << 28);
        }
    }
    for (const ImageResource& resource : info_.images) {
        ImageSpecialization& spec = images.emplace_back();
        const AmdGpu::Image sharp = resource.GetSharp(info_);
        const u32 index = n++;
        // The base address is word 0 plus the low 6 bits of word 1 on top. Zero counts as not
        // bound and leaves the presence bit clear.
        const u64 base = u64{sharp.words[0]} | (u64{sharp.words[1] & 0x3F} << 32);
        if (base == 0 || index >= presence.size()) {
            continue;
        }
        presence.set(index);
        u32 type = sharp.RawType();
        // For a resource not marked as an array, types 12, 13 and 15 are stored as 8, 9 and 14.
        // Descriptors of type 13 and type 9 then give the same record and can share a module.
        if (!resource.is_array) {
            type = type == 12 ? 8 : type == 13 ? 9 : type == 15 ? 14 : type;
        }
        spec.type = type;
        const u32 data_fmt = static_cast<u32>(sharp.GetDataFmt());
        const u32 num_fmt = static_cast<u32>(sharp.GetNumberFmt());
        const u8 remapped = Remapped(num_fmt, data_fmt);
        // Unsigned and signed texels are images of other sampled types.
        spec.is_integer = remapped == 4 ? 1 : remapped == 5 ? 2 : 0;
        spec.is_storage = resource.is_storage;
        if (resource.is_storage) {
            spec.dst_select = Selects(sharp.DstSelect());
        } else {
            spec.is_srgb = remapped == 9;
        }
        spec.num_conversion = Conversion(num_fmt, data_fmt);
        // Base level 2 and last level 5 give 4 levels. If the last level is below the base the
        // count falls back to 1, so the subtraction cannot go below zero.
        const bool uses_levels = resource.storage_mip_kind != StorageMipKind::None;
        spec.mip_count = uses_levels && sharp.LastLevel() >= sharp.BaseLevel()
                             ? sharp.LastLevel() - sharp.BaseLevel() + 1
                             : 1;
    }
    for (const u16 location : info_.sharp_locations) {
        FMaskSpecialization& spec = fmasks.emplace_back();
        const u32 index = n++;
        const std::span<const u32> words = info_.flattened_ud_data;
        // Three words are read from `location` on, so all three must lie inside the flattened
        // data.
        if (u64{location} + 3 > words.size() || index >= presence.size()) {
            continue;
        }
        const u64 base = u64{words[location]} | (u64{words[location + 1] & 0x3F} << 32);
        if (base == 0) {
            continue;
        }
        presence.set(index);
        spec.width = words[location + 2] & 0x3FFF;
        spec.height = (words[location + 2] >> 14) & 0x3FFF;
    }
    for (const SamplerResource& resource : info_.samplers) {
        const AmdGpu::Sampler sharp = resource.GetSharp(info_);
        SamplerSpecialization& spec = samplers.emplace_back();
        // Bits 15 and 20 of the first word become bits 0 and 1, so 0x108000 gives 3. An all-zero
        // sampler keeps the default entry.
        if (sharp.words != std::array<u32, 4>{}) {
            spec.bits = static_cast<u8>(((sharp.words[0] >> 15) & 1) |
                                        (((sharp.words[0] >> 20) & 1) << 1));
        }
    }
    // These strides come from guest memory, not from the caller's runtime info. They are written
    // into the copy so that they count in ComputeSig's hash; an unreadable buffer fails the whole
    // rebuild.
    if (info_.l_stage == SwStage::TessellationControl ||
        info_.l_stage == SwStage::TessellationEval) {
        TessellationDataConstantBuffer constants{};
        if (!ReadTessConstants(info_, constants, error)) {
            return false;
        }
        if (info_.l_stage == SwStage::TessellationControl) {
            runtime_info.hs_info.output_cp_stride = constants.hs_cp_stride;
            runtime_info.hs_info.input_cp_stride = constants.ls_stride;
            runtime_info.hs_info.hs_output_base = constants.hs_output_base;
        } else {
            runtime_info.ds_info.output_cp_stride = constants.hs_cp_stride;
        }
    }
    return true;
}

// Stores both hashes in `signature` and returns the second. The start bindings take part only when
// the stage has resources, in line with Matches, which ignores them otherwise.
u64 StageSpecialization::ComputeSig() {
    SigChains chains;
    chains.Add(info ? info->pgm_hash : 0);
    chains.Add(info ? static_cast<u64>(info->stage) : 0);
    chains.Add(info ? static_cast<u64>(info->l_stage) : 0);
    chains.Add(XXH3_64bits(&runtime_info, sizeof(runtime_info)));
    chains.Add(HasResources() ? (u64{start.unified} << 32) + start.user_data : 0);
    // to_ullong throws if a bit above 63 is set, so the 128 presence bits are added as two halves.
    const std::bitset<128> low_mask{~0ull};
    chains.Add((presence & low_mask).to_ullong());
    chains.Add((presence >> 64).to_ullong());
    chains.Add(has_fetch ? 1 : 0);
    if (has_fetch) {
        chains.Add(fetch.attributes.size() | (u64{fetch.vertex_offset_sgpr} << 16) |
                   (u64{fetch.instance_offset_sgpr} << 24));
        for (const Gcn::VertexAttribute& a : fetch.attributes) {
            // Packs the attribute's fields into one word at separate shifts. The top byte is taken
            // by the data format, so the number format is added as a value of its own.
            chains.Add((u64{a.sgpr_base} << 40) | (u64{a.dest_vgpr} << 8) |
                       (u64{a.instance_data} << 48) | u64{a.num_elements} |
                       (u64{a.dword_offset} << 16) | (u64{a.inst_offset} << 24) |
                       (u64{a.data_format} << 56));
            chains.Add(a.num_format);
        }
    }
    chains.AddList(vs_attribs);
    chains.AddList(buffers);
    chains.AddList(images);
    chains.AddList(fmasks);
    chains.AddList(samplers);
    signature = {chains.mul, chains.mix};
    return chains.mix;
}

// Compares field by field, leaving out values that have no effect on the module, such as format
// bits of an unformatted buffer. A record that was never rebuilt has no `info` and matches
// nothing.
bool StageSpecialization::Matches(const StageSpecialization& other) const {
    if (!info) {
        return false;
    }
    if (HasResources() && start != other.start) {
        return false;
    }
    const RuntimeInfo& a = runtime_info;
    const RuntimeInfo& b = other.runtime_info;
    if (a.stage != b.stage || a.hw_stage != b.hw_stage ||
        a.program_word.raw != b.program_word.raw || !Vulkan::SameSwInfo(a, b) ||
        !Vulkan::SameHwInfo(a, b)) {
        return false;
    }
    // The sizes are compared first so that memcmp stays within both lists.
    if (vs_attribs.size() != other.vs_attribs.size() ||
        std::memcmp(vs_attribs.data(), other.vs_attribs.data(),
                    vs_attribs.size() * sizeof(vs_attribs[0])) != 0) {
        return false;
    }
    if (has_fetch != other.has_fetch ||
        !std::equal(fetch.attributes.begin(), fetch.attributes.end(),
                    other.fetch.attributes.begin(), other.fetch.attributes.end()) ||
        fetch.vertex_offset_sgpr != other.fetch.vertex_offset_sgpr ||
        fetch.instance_offset_sgpr != other.fetch.instance_offset_sgpr) {
        return false;
    }
    if (fmasks.size() != other.fmasks.size() ||
        std::memcmp(fmasks.data(), other.fmasks.data(), fmasks.size() * sizeof(fmasks[0])) != 0) {
        return false;
    }
    // A resource present on one side only needs a different module.
    if (presence != other.presence) {
        return false;
    }
    // Runtime info, fetch data, fmasks and presence are already known to agree here, so two stages
    // without resources need no further comparison.
    if (!HasResources() && !other.HasResources()) {
        return true;
    }
    if (buffers.size() != other.buffers.size() ||
        images.size() != other.images.size() || samplers.size() != other.samplers.size()) {
        return false;
    }
    for (size_t i = 0; i < buffers.size(); ++i) {
        // Presence is equal on both sides by now, so testing one side is enough to skip resources
        // that neither has.
        if (!other.presence.test(i)) {
            continue;
        }
        const BufferSpecialization& x = buffers[i];
        const BufferSpecialization& y = other.buffers[i];
        // The stride and the two flags must agree for each buffer present. Once they do, testing
        // the flag on one side is enough to decide whether the format or swizzle bits count.
        constexpr u32 kBase = 0x3FFF | BufferSpecialization::kFormatted | BufferSpecialization::kSwizzle;
        if ((x.bits & kBase) != (y.bits & kBase)) {
            return false;
        }
        if ((x.bits & BufferSpecialization::kFormatted) &&
            (((x.bits ^ y.bits) & 0x03FF0000u) != 0 || x.dst_select != y.dst_select ||
             x.num_conversion != y.num_conversion)) {
            return false;
        }
        if ((x.bits & BufferSpecialization::kSwizzle) && ((x.bits ^ y.bits) & 0x3C000000u) != 0) {
            return false;
        }
    }
    for (size_t j = 0; j < images.size(); ++j) {
        if (!other.presence.test(buffers.size() + j)) {
            continue;
        }
        // Bytes 8 to 16 are compared as raw memory, with the type and mip count compared by name.
        // Moving or adding fields in ImageSpecialization means adjusting this offset and length.
        const auto* x = reinterpret_cast<const u8*>(&images[j]);
        const auto* y = reinterpret_cast<const u8*>(&other.images[j]);
        if (images[j].type != other.images[j].type || std::memcmp(x + 8, y + 8, 9) != 0 ||
            images[j].mip_count != other.images[j].mip_count) {
            return false;
        }
    }
    for (size_t k = 0; k < samplers.size(); ++k) {
        // Samplers have no presence bit, so each pair is compared, on the two bits that Rebuild
        // stores.
        if ((samplers[k].bits & 3) != (other.samplers[k].bits & 3)) {
            return false;
        }
    }
    return true;
}

} // namespace Shader
