// Resource patching, image half: image and sampler binding records for every
// image operation discovery listed, FMask descriptors answered by constants,
// and the raw address registers of the translation split into the typed
// operands of the final sample, gather, read or write, with the swizzles and
// number conversions the bound host image cannot do.

#include <array>

#include <fmt/format.h>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/ir/instruction_info.h"
#include "gpu/shader_recompiler/ir/number_conversion.h"
#include "gpu/shader_recompiler/ir/passes/resource_patching.h"
#include "gpu/shim/log.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;
using Gcn::ShaderCodeError;

// Descriptor image types.
constexpr u32 kType1D = 8, kType2D = 9, kType3D = 10, kTypeCube = 11, kType1DArray = 12,
              kType2DArray = 13, kType2DMsaa = 14, kType2DMsaaArray = 15;

// Compares how the descriptor is fetched, field by field, not what it holds. One descriptor
// reached by two different routes counts as two, which costs a second binding.
template <size_t N>
bool SameFetch(const SharpFetch<N>& a, const SharpFetch<N>& b) {
    return a.kind == b.kind && a.constants == b.constants && a.indices == b.indices &&
           a.mask == b.mask;
}

/// The descriptor's type, with the array types taken as their single-layer
/// forms when the instruction does not address layers.
u32 ViewType(const AmdGpu::Image& image, bool is_array) {
    const u32 type = image.RawType();
    if (!is_array) {
        switch (type) {
        case kType1DArray:
            return kType1D;
        case kType2DArray:
            return kType2D;
        case kType2DMsaaArray:
            return kType2DMsaa;
        default:
            break;
        }
    }
    return type;
}

bool IsFmask(const AmdGpu::Image& image) {
    const u32 format = static_cast<u32>(image.GetDataFmt());
    return format >= 44 && format <= 56;
}

// A plain image read does not count, so a read finds is_storage set on its record only when
// AddImage merged it with a write or atomic on the same image.
bool IsStorageOperation(const IR::Inst& inst) {
    return inst.GetOpcode() == Opcode::ImageWrite || IsImageAtomicInstruction(inst);
}

AmdGpu::NumberConversion CheckedConversion(const AmdGpu::Image& image) {
    const u32 num_format = static_cast<u32>(image.GetNumberFmt());
    const u32 data_format = static_cast<u32>(image.GetDataFmt());
    // The table holds one row of NUM_DATA_FORMATS entries per number format, and 0xFF marks a pair
    // without a conversion; such a pair is reported here rather than passed to
    // MapNumberConversion.
    if (AmdGpu::detail::kMapNumberConversionLut[num_format * AmdGpu::NUM_DATA_FORMATS +
                                                data_format] == 0xFF) {
        throw ShaderCodeError(fmt::format("num_fmt = {}, data_fmt = {}", num_format, data_format));
    }
    return AmdGpu::MapNumberConversion(image.GetNumberFmt(), image.GetDataFmt());
}

IR::IREmitter EmitterBefore(IR::Inst& inst) {
    return IR::IREmitter{*inst.GetParent(), IR::Block::InstructionList::s_iterator_to(inst)};
}

/// The four operands of a composite argument.
std::array<IR::Value, 4> Operands(const IR::Value& composite) {
    std::array<IR::Value, 4> operands{};
    const IR::Inst* inst = composite.TryInst();
    // An immediate stands as the first operand, with the rest left empty. An instruction is
    // assumed to be a composite: a plain scalar one would yield its own arguments, so callers must
    // pass vectors.
    if (inst == nullptr) {
        operands[0] = composite;
        return operands;
    }
    for (size_t i = 0; i < inst->NumArgs() && i < operands.size(); ++i) {
        operands[i] = inst->Arg(i);
    }
    return operands;
}

/// FMask operations read the identity sample map and the stored size fields.
void PatchFmask(const ResourceDiscovery& record, const AmdGpu::Image& image, Info& info) {
    IR::Inst& inst = *record.inst;
    IR::IREmitter ir = EmitterBefore(inst);
    switch (inst.GetOpcode()) {
    case Opcode::ImageSampleRaw:
    case Opcode::ImageRead:
        // The identity sample map in the first two words. Users extract from
        // a four-component texel, so the value keeps four components (the
        // other two zero) rather than becoming a pair of the wrong type.
        inst.ReplaceUsesWith(ir.CompositeConstruct(ir.BitCast<IR::F32>(ir.Imm32(0x76543210u)),
                                                   ir.BitCast<IR::F32>(ir.Imm32(0xFEDCBA98u)),
                                                   ir.Imm32(0.0f), ir.Imm32(0.0f)));
        return;
    case Opcode::ImageQueryDimensions: {
        // Width is bits 0 to 13 and height bits 14 to 27 of word 2: 0x10DC77F gives 1919 and 1079.
        const u32 width = image.words[2] & 0x3FFF;
        const u32 height = (image.words[2] >> 14) & 0x3FFF;
        inst.ReplaceUsesWith(
            ir.CompositeConstruct(ir.Imm32(width), ir.Imm32(height), ir.Imm32(1u), ir.Imm32(1u)));
        // The size has just been fixed in the shader as constants, so the place the descriptor
        // came from is noted in sharp_locations, once per location. A descriptor whose first word
        // is not produced by an instruction has no such place.
        if (const IR::Inst* source = record.sharp.values[0].TryInst()) {
            const u16 location = SharpLocationFromSource(*source);
            bool known = false;
            for (const u16 existing : info.sharp_locations) {
                known |= existing == location;
            }
            if (!known && !info.sharp_locations.push_back(location)) {
                throw ShaderCodeError(fmt::format("More than {} FMask descriptor locations",
                                                  InfoPersistent::MAX_SHARP_LOCATIONS));
            }
        }
        return;
    }
    case Opcode::ImageQueryLod:
        inst.ReplaceUsesWith(ir.Imm32(1u));
        return;
    default:
        throw ShaderCodeError(
            fmt::format("Can't patch fmask instruction {}", IR::NameOf(inst.GetOpcode())));
    }
}

// Reuses a binding when fetch, array form, storage level and bound type agree, and merges the two
// storage flags into it. A record's flags can thus still grow while images are being added, so
// code that reads is_storage, such as PatchImageArgs, has to run after the last AddImage.
u32 AddImage(Info& info, const ImageResource& record) {
    for (u32 index = 0; index < info.images.size(); ++index) {
        ImageResource& existing = info.images[index];
        if (SameFetch(existing.sharp, record.sharp) && existing.direct == record.direct &&
            existing.is_array == record.is_array &&
            existing.storage_mip_level == record.storage_mip_level &&
            existing.storage_mip_kind == record.storage_mip_kind &&
            existing.bound_type == record.bound_type) {
            existing.has_storage_format |= record.has_storage_format;
            existing.is_storage |= record.is_storage;
            return index;
        }
    }
    if (!info.images.push_back(record)) {
        throw ShaderCodeError(fmt::format("More than {} image bindings", InfoPersistent::MAX_IMAGES));
    }
    return static_cast<u32>(info.images.size() - 1);
}

// Nothing is merged for samplers: the fixup, its source and the depth use are part of the match,
// so one sampler descriptor used both with and without comparison takes two bindings.
u32 AddSampler(Info& info, const SamplerResource& record) {
    for (u32 index = 0; index < info.samplers.size(); ++index) {
        const SamplerResource& existing = info.samplers[index];
        if (SameFetch(existing.sharp, record.sharp) && existing.direct == record.direct &&
            existing.fixup == record.fixup && existing.fixup_ud_index == record.fixup_ud_index &&
            existing.is_depth == record.is_depth) {
            return index;
        }
    }
    if (!info.samplers.push_back(record)) {
        throw ShaderCodeError(
            fmt::format("More than {} sampler bindings", InfoPersistent::MAX_SAMPLERS));
    }
    return static_cast<u32>(info.samplers.size() - 1);
}

/// A mip store on a device without a level operand: the level either varies
/// (one view per level) or is a constant served by the view of that level.
void MarkStorageMip(const IR::Inst& inst, const AmdGpu::Image& image, ImageResource& record) {
    u32 operand = 0;
    // The level follows the coordinates, so its position equals their number: x and y of a 2D
    // image put it at index 2, and an array layer or cube face counts as a coordinate.
    switch (ViewType(image, record.is_array)) {
    case kType1D:
        operand = 1;
        break;
    case kType2D:
    case kType1DArray:
        operand = 2;
        break;
    case kType3D:
    case kTypeCube:
    case kType2DArray:
        operand = 3;
        break;
    default:
        throw ShaderCodeError(fmt::format("Invalid image type {}", image.RawType()));
    }
    const IR::Value level = Operands(inst.Arg(1))[operand];
    if (level.TryInst() != nullptr) {
        record.storage_mip_kind = StorageMipKind::Dynamic;
    } else {
        record.storage_mip_kind = StorageMipKind::Constant;
        // A missing level counts as level 0, and the low 8 bits are kept to fit the field.
        record.storage_mip_level = static_cast<u8>(level.IsEmpty() ? 0 : level.U32() & 0xFF);
    }
}

} // namespace

// Binds the resources of one operation and leaves their handle in argument 0, where PatchImageArgs
// expects it. FMask operations end early: they are answered with constants and take no binding.
void PatchImageSharp(const ResourceDiscovery& discovery, Info& info, const Profile& profile) {
    IR::Inst& inst = *discovery.inst;
    const IR::TextureInstInfo flags = inst.Flags<IR::TextureInstInfo>();
    ImageResource record{};
    record.sharp = FollowedSharpFetch<8>(discovery.sharp, inst);
    record.is_depth = flags.has_compare;
    record.has_storage_format = IsImageAtomicInstruction(inst);
    record.is_array = flags.is_array;
    record.is_storage = IsStorageOperation(inst);
    record.is_r128 = flags.is_r128;
    record.bound_type = discovery.adjust;
    const AmdGpu::Image image = record.GetSharp(info);
    // Must precede AddImage, whose match includes the level: stores to constant levels 1 and 2
    // then get separate bindings.
    if (IsStorageOperation(inst) && flags.has_lod && !profile.supports_image_load_store_lod) {
        MarkStorageMip(inst, image, record);
    }
    if (IsFmask(image)) {
        if (IsStorageOperation(inst)) {
            throw ShaderCodeError("FMask storage instructions are not supported");
        }
        PatchFmask(discovery, image, info);
        return;
    }
    u32 handle = AddImage(info, record);
    if (inst.GetOpcode() == Opcode::ImageSampleRaw) {
        SamplerResource sampler{};
        sampler.sharp = FollowedSharpFetch<4>(discovery.sampler, inst);
        sampler.fixup = static_cast<SamplerFixup>(discovery.fixup);
        const IR::Inst* fixup_source = discovery.fixup_value.TryInst();
        sampler.fixup_ud_index =
            fixup_source != nullptr ? SharpLocationFromSource(*fixup_source) : NO_UD_INDEX;
        sampler.is_depth = flags.has_compare;
        // Image index in the low 16 bits, sampler index above: image 3 with sampler 2 is
        // 0x00020003. An operation without a sampler keeps the upper half zero.
        handle |= AddSampler(info, sampler) << 16;
    }
    inst.SetArg(0, IR::Value{handle});
}

namespace {

struct SampleOperands {
    IR::Value offset;
    IR::F32 bias;
    IR::F32 reference;
    IR::Value dx;
    IR::Value dy;
    IR::Value coords;
    IR::F32 lod;
    IR::F32 clamp;
    bool explicit_lod = false;
};

/// The 13 raw address components of a sample.
std::array<IR::Value, 13> SampleAddress(const IR::Inst& inst) {
    std::array<IR::Value, 13> address{};
    for (u32 group = 0; group < 3; ++group) {
        // Arguments 2 to 4 hold four components each and argument 5 the last, 3 * 4 + 1 = 13; a
        // group shorter than four leaves empty values.
        const std::array<IR::Value, 4> operands = Operands(inst.Arg(2 + group));
        for (u32 k = 0; k < 4; ++k) {
            address[group * 4 + k] = operands[k];
        }
    }
    address[12] = inst.Arg(5);
    return address;
}

/// The signed 6-bit offsets of an offset word, as many as the view has axes.
IR::Value SampleOffset(IR::IREmitter& ir, const IR::Value& word, u32 view) {
    u32 count = 0;
    switch (view) {
    case kType1D:
    case kType1DArray:
        count = 1;
        break;
    case kType2D:
    case kTypeCube:
    case kType2DArray:
    case kType2DMsaa:
        count = 2;
        break;
    case kType3D:
        count = 3;
        break;
    default:
        throw ShaderCodeError(fmt::format("Offset on image type {}", view));
    }
    std::array<IR::Value, 3> parts{};
    if (word.IsImmediate()) {
        const u32 bits = word.Type() == IR::Type::F32 ? std::bit_cast<u32>(word.F32()) : word.U32();
        for (u32 k = 0; k < count; ++k) {
            const u32 field = (bits >> (8 * k)) & 0x3F;
            // Shifting the field to the top and back copies its sign bit down. In word 0x3F08 the
            // first field is 8 and the second, 0x3F, becomes -1.
            parts[k] = ir.Imm32(static_cast<u32>(static_cast<s32>(field << 26) >> 26));
        }
    } else {
        const IR::Inst* cast = word.Inst();
        // A run-time word is accepted only as integer bits cast to float; the integer behind the
        // cast is used directly.
        if (cast->GetOpcode() != Opcode::BitCastF32U32) {
            throw ShaderCodeError(
                fmt::format("Sample offset word from {}", IR::NameOf(cast->GetOpcode())));
        }
        const IR::U32 bits{cast->Arg(0)};
        for (u32 k = 0; k < count; ++k) {
            parts[k] = ir.BitFieldExtract(bits, ir.Imm32(8 * k), ir.Imm32(6u), true);
        }
    }
    if (count == 1) {
        return parts[0];
    }
    return ir.CompositeConstruct(std::span<const IR::Value>{parts.data(), count});
}

// Counts what the sample takes from the address, so a layer or cube face is included. Multisample
// arrays have no entry and are refused.
u32 CoordinateCount(u32 view) {
    switch (view) {
    case kType3D:
    case kTypeCube:
    case kType2DArray:
        return 3;
    case kType2D:
    case kType1DArray:
    case kType2DMsaa:
        return 2;
    case kType1D:
        return 1;
    default:
        throw ShaderCodeError(fmt::format("Sample of image type {}", view));
    }
}

// Reads the packed registers in their fixed order: offset, bias, reference, derivatives,
// coordinates, then level or level clamp. The position of each depends on which of the earlier
// ones the flags ask for, so the steps cannot be reordered.
void PatchImageSampleArgs(IR::Inst& inst, Info& info, const ImageResource& record,
                          const AmdGpu::Image& image) {
    const u32 handle = inst.Arg(0).U32();
    const AmdGpu::Sampler sampler = info.samplers[handle >> 16].GetSharp(info);
    const IR::TextureInstInfo flags = inst.Flags<IR::TextureInstInfo>();
    const u32 view = ViewType(image, record.is_array);
    const std::array<IR::Value, 13> address = SampleAddress(inst);
    IR::IREmitter ir = EmitterBefore(inst);
    u32 i = 0;
    const auto next = [&]() -> IR::F32 {
        // The fullest case fits exactly: a 3D sample with offset, bias, reference, 6 derivatives,
        // 3 coordinates and a level clamp takes 1 + 1 + 1 + 6 + 3 + 1 = 13.
        if (i >= address.size()) {
            throw ShaderCodeError("Sample reads past its 13 address registers");
        }
        return IR::F32{address[i++]};
    };
    SampleOperands ops{};
    if (flags.has_offset) {
        // Read by position rather than through next(), which would wrap the word as a float, while
        // SampleOffset also takes integer immediates.
        ops.offset = SampleOffset(ir, address[0], view);
        i = 1;
    }
    if (flags.has_bias) {
        ops.bias = next();
    }
    if (flags.has_compare) {
        ops.reference = next();
    }
    if (flags.has_derivatives) {
        // A layer has no derivative, and a cube has two per direction. The first `axes` values
        // belong to dx and the next to dy, so a 2D image has dx in d[0] and d[1], dy in d[2] and
        // d[3].
        const u32 axes = view == kType3D ? 3 : (view == kType1D || view == kType1DArray ? 1 : 2);
        std::array<IR::Value, 6> d{};
        for (u32 k = 0; k < 2 * axes; ++k) {
            d[k] = next();
        }
        ops.dx = axes == 1 ? d[0] : ir.CompositeConstruct(std::span<const IR::Value>{d.data(), axes});
        ops.dy = axes == 1 ? d[1]
                           : ir.CompositeConstruct(std::span<const IR::Value>{d.data() + axes, axes});
    }
    const bool multisample = view == kType2DMsaa || view == kType2DMsaaArray;
    const bool unnormalized = flags.unorm || sampler.ForceUnnormalized();
    IR::Value size;
    // The size is needed when the coordinates are not in the form the host operation wants:
    // multisample images are read by integer texel, the others sampled by normalized position. For
    // the two matching cases no query is emitted.
    if (unnormalized != multisample) {
        size = ir.ImageQueryDimension(IR::Value{handle}, ir.Imm32(0u), ir.Imm1(false), flags);
    }
    const u32 count = CoordinateCount(view);
    std::array<IR::Value, 3> coords{};
    for (u32 k = 0; k < count; ++k) {
        const IR::F32 value = next();
        // Called only in the two branches where `size` was queried; in the others it is empty.
        const auto extent = [&] {
            return IR::F32{ir.ConvertUToF(32, 32, ir.CompositeExtract(size, k))};
        };
        // On a width of 1920, a normalized x of 0.5 becomes texel 960 for a multisample image, and
        // an unnormalized x of 960 becomes 0.5 for an ordinary one.
        if (multisample && unnormalized) {
            coords[k] = ir.ConvertFToU(32, value);
        } else if (multisample) {
            coords[k] = ir.ConvertFToU(32, ir.FPMul(value, extent()));
        } else if (unnormalized) {
            coords[k] = ir.FPDiv(value, extent());
        } else {
            coords[k] = value;
        }
    }
    ops.coords = count == 1 ? coords[0]
                            : ir.CompositeConstruct(std::span<const IR::Value>{coords.data(), count});
    if (flags.has_lod) {
        if (flags.has_lod_clamp) {
            throw ShaderCodeError("Explicit level with a level clamp");
        }
        ops.lod = next();
        ops.explicit_lod = true;
    } else if (flags.force_lod_zero) {
        // A forced zero level comes from the instruction's flags, so no register is consumed.
        ops.lod = ir.Imm32(0.0f);
        ops.explicit_lod = true;
    }
    if (flags.has_lod_clamp) {
        ops.clamp = next();
    }
    const IR::Value image_handle{handle};
    IR::Value result;
    if (multisample) {
        // Multisample images cannot be filtered by a sampler on the host, so sample 0 of the texel
        // is read. This branch comes first because the coordinates are integers by now, unfit for
        // the sampling operations below.
        result = ir.ImageRead(image_handle, ops.coords, {}, ir.Imm32(0u), flags);
    } else if (flags.is_gather) {
        result = flags.has_compare
                     ? ir.ImageGatherDref(image_handle, ops.coords, ops.offset, ops.reference, flags)
                     : ir.ImageGather(image_handle, ops.coords, ops.offset, flags);
    } else if (flags.has_derivatives) {
        result = ir.ImageGradient(image_handle, ops.coords, ops.dx, ops.dy, ops.offset, ops.clamp,
                                  flags);
    } else if (flags.has_compare) {
        result = ops.explicit_lod
                     ? ir.ImageSampleDrefExplicitLod(image_handle, ops.coords, ops.reference,
                                                     ops.lod, ops.offset, flags)
                     : ir.ImageSampleDrefImplicitLod(image_handle, ops.coords, ops.reference,
                                                     ops.bias, ops.offset, flags);
    } else {
        result = ops.explicit_lod
                     ? ir.ImageSampleExplicitLod(image_handle, ops.coords, ops.lod, ops.offset, flags)
                     : ir.ImageSampleImplicitLod(image_handle, ops.coords, ops.bias, ops.offset,
                                                 flags);
    }
    result = IR::ApplyReadNumberConversionVec4(ir, result, CheckedConversion(image));
    // An sRGB format is already decoded to linear when sampled, so degamma is left out there to
    // avoid applying it twice.
    if (sampler.ForceDegamma() &&
        AmdGpu::RemapNumberFormat(image.GetNumberFmt(), image.GetDataFmt()) !=
            AmdGpu::NumberFormat::Srgb) {
        result = IR::ApplyForceDegamma(ir, result);
    }
    inst.ReplaceUsesWith(result);
}

/// The selection that undoes `select`: each channel taken from the first
/// position that shows it, zero where none does.
AmdGpu::CompMapping InverseSelect(const AmdGpu::CompMapping& select) {
    // Selector values 4 to 7 name the channels. A selection of {5, 6, 7, 4} gives {7, 4, 5, 6}:
    // channel 0 appears at position 3, channel 1 at position 0 and so on.
    const std::array<u32, 4> selects{static_cast<u32>(select.r), static_cast<u32>(select.g),
                                     static_cast<u32>(select.b), static_cast<u32>(select.a)};
    std::array<AmdGpu::CompSwizzle, 4> inverse{};
    for (u32 channel = 0; channel < 4; ++channel) {
        inverse[channel] = AmdGpu::CompSwizzle::Zero;
        for (u32 position = 0; position < 4; ++position) {
            if (selects[position] == 4 + channel) {
                inverse[channel] = static_cast<AmdGpu::CompSwizzle>(4 + position);
                // With a channel shown more than once the first position wins: {4, 4, 4, 4} gives
                // {4, zero, zero, zero}.
                break;
            }
        }
    }
    return {inverse[0], inverse[1], inverse[2], inverse[3]};
}

} // namespace

// Second step for an image operation, after PatchImageSharp has put the handle in argument 0.
// Samples go their own way; the rest have one address vector that is split by the view's type.
void PatchImageArgs(IR::Inst& inst, Info& info) {
    if (inst.GetOpcode() == Opcode::ImageQueryDimensions) {
        return;
    }
    const ImageResource& record = info.images[inst.Arg(0).U32() & 0xFFFF];
    const AmdGpu::Image image = record.GetSharp(info);
    if (inst.GetOpcode() == Opcode::ImageSampleRaw) {
        return PatchImageSampleArgs(inst, info, record, image);
    }
    const std::array<IR::Value, 4> c = Operands(inst.Arg(1));
    IR::TextureInstInfo flags = inst.Flags<IR::TextureInstInfo>();
    bool has_lod = flags.has_lod;
    IR::IREmitter ir = EmitterBefore(inst);
    IR::Value coords;
    IR::Value extra;
    IR::Value sample;
    const u32 view = ViewType(image, record.is_array);
    switch (view) {
    case kType1D:
        coords = c[0];
        extra = c[1];
        break;
    case kType2D:
    case kType1DArray:
        coords = ir.CompositeConstruct(c[0], c[1]);
        extra = c[2];
        break;
    case kType2DMsaa:
        coords = ir.CompositeConstruct(c[0], c[1]);
        sample = c[2];
        if (has_lod) {
            if (c[2].TryInst() != nullptr || c[2].U32() != 0) {
                throw ShaderCodeError(
                    "Encountered a _mip instruction with MSAA image, and mipid is non-zero");
            }
            LOG_WARNING(Render_Recompiler, "Encountered a _mip instruction with MSAA image, and "
                                           "mipid is 0, skipping LoD");
            // Multisample images have a single level. Clearing the flag keeps the level out of the
            // read, and the sample index moves from the third component to the fourth because the
            // level held the third.
            has_lod = false;
            sample = c[3];
        }
        break;
    case kType3D:
    case kTypeCube:
    case kType2DArray:
    case kType2DMsaaArray:
        coords = ir.CompositeConstruct(c[0], c[1], c[2]);
        extra = c[3];
        if (view == kType2DMsaaArray) {
            if (has_lod) {
                throw ShaderCodeError("Mip access to a multisample array image");
            }
            sample = c[3];
        }
        break;
    default:
        throw ShaderCodeError(fmt::format("Unknown image type {}", view));
    }
    // A constant storage level is already fixed by the bound view, so passing it again would
    // select a level within that view.
    const IR::U32 lod = has_lod && record.storage_mip_kind != StorageMipKind::Constant
                            ? IR::U32{extra}
                            : IR::U32{};
    const IR::U32 sample_index = sample.IsEmpty() ? IR::U32{} : IR::U32{sample};
    switch (inst.GetOpcode()) {
    case Opcode::ImageRead: {
        // The local flags have to agree with the level operand, which may have been dropped for a
        // multisample image.
        flags.has_lod = has_lod;
        IR::Value texel = ir.ImageRead(inst.Arg(0), coords, lod, sample_index, flags);
        // A storage view cannot carry the descriptor's channel selection, so the shader applies
        // it.
        if (record.is_storage) {
            texel = IR::ApplySwizzle(ir, texel, image.DstSelect());
        }
        texel = IR::ApplyReadNumberConversionVec4(ir, texel, CheckedConversion(image));
        inst.ReplaceUsesWith(texel);
        return;
    }
    case Opcode::ImageWrite: {
        inst.SetArg(1, coords);
        inst.SetArg(2, lod);
        inst.SetArg(3, sample_index);
        IR::Value data = inst.Arg(4);
        if (record.is_storage) {
            // Puts each value into the stored channel from which a read's selection will take it.
            data = IR::ApplySwizzle(ir, data, InverseSelect(image.DstSelect()));
        }
        inst.SetArg(4, IR::ApplyWriteNumberConversionVec4(ir, data, CheckedConversion(image)));
        return;
    }
    default:
        // Atomics and the level query.
        inst.SetArg(1, coords);
        return;
    }
}

} // namespace Shader::Optimization
