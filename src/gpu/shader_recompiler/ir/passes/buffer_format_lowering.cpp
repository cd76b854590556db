// Format buffer accesses become raw 8/16/32-bit accesses with explicit
// unpacking or packing, number conversion and swizzle. The format comes from
// the instruction (typed forms) or from the descriptor seen at translation.

#include <array>

#include <fmt/format.h>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/ir/instruction_info.h"
#include "gpu/shader_recompiler/ir/number_conversion.h"
#include "gpu/shader_recompiler/ir/passes/ir_passes.h"
#include "gpu/shader_recompiler/ir/passes/resource_patching.h"
#include "gpu/shim/log.h"

namespace Shader::Optimization {

namespace {

using AmdGpu::CompMapping;
using AmdGpu::CompSwizzle;
using AmdGpu::DataFormat;
using AmdGpu::NumberConversion;
using AmdGpu::NumberFormat;

/// What one format access converts through.
struct FormatInfo {
    DataFormat data_format;    ///< as the descriptor or instruction names it
    DataFormat handled_format; ///< 7 handled as 6, 8 as 9
    NumberFormat number_format; ///< remapped for the access
    // Applied to single components, after unpacking on a load and before packing on a store.
    NumberConversion conversion;
    // Kept in the read direction; a store passes it through InverseSwizzle first.
    CompMapping swizzle;
    // Counted on handled_format. DeriveFormat throws on 0, so the load and store paths see at
    // least one component.
    u32 num_components;
    // Set when the instruction's dfmt is 0. Only then can DeriveFormat return early with
    // FormatInvalid, leaving the number format, conversion, swizzle and component count zeroed, so
    // callers test for that pair first.
    bool from_descriptor;
};

// The answer of InstructionSwizzle for formats that need neither reordering nor a repeated
// channel.
constexpr CompMapping kIdentity{CompSwizzle::Red, CompSwizzle::Green, CompSwizzle::Blue,
                                CompSwizzle::Alpha};

// Folds two packed layouts into the ones the unpack and pack helpers take. The component order
// this turns around is restored by the swizzle, which is why both swizzle sources are given the
// format as named and not the result of this.
DataFormat RemapDataFormat(DataFormat format) {
    switch (format) {
    case DataFormat::Format11_11_10:
        return DataFormat::Format10_11_11;
    case DataFormat::Format10_10_10_2:
        return DataFormat::Format2_10_10_10;
    default:
        return format;
    }
}

/// Dword 3 of the buffer record's descriptor as the plan gives it now.
u32 DescriptorDword3(const BufferResource& record, const Info& info) {
    // An index past the end of the flattened data yields 0 rather than a read out of bounds, and
    // so does a record that is neither direct nor assembled.
    const std::span<const u32> data = info.flattened_ud_data;
    u32 word = 0;
    if (record.direct || record.sharp.kind == SharpFetchKind::Direct) {
        // A direct record's four words lie in a row from indices[0], so with indices[0] = 8 the
        // word is data[11]. Widening to size_t first keeps the + 3 from wrapping at 32 bits.
        const size_t at = size_t{record.sharp.indices[0]} + 3;
        word = at < data.size() ? data[at] : 0;
    } else if (record.sharp.kind == SharpFetchKind::Assembled) {
        // Bit 3 of the mask tells whether word 3 of an assembled descriptor comes from the
        // flattened data; when it is clear, the word is the constant kept in the record.
        if ((record.sharp.mask & 8) != 0) {
            const size_t at = record.sharp.indices[3];
            word = at < data.size() ? data[at] : 0;
        } else {
            word = record.sharp.constants[3];
        }
    }
    // A word with bit 30 or 31 set counts as no descriptor. The 0 returned gives data format 0 in
    // DeriveFormat.
    return word > 0x3FFFFFFF ? 0 : word;
}

// Typed instructions take no selects from the descriptor, so the order follows from the format
// alone. Formats handled under another layout get their components reversed: 10_10_10_2 is
// unpacked as 2_10_10_10, so its red is the last component unpacked.
CompMapping InstructionSwizzle(DataFormat format) {
    switch (format) {
    case DataFormat::Format10_10_10_2:
        return {CompSwizzle::Alpha, CompSwizzle::Blue, CompSwizzle::Green, CompSwizzle::Red};
    case DataFormat::Format11_11_10:
        return {CompSwizzle::Blue, CompSwizzle::Green, CompSwizzle::Red, CompSwizzle::Alpha};
    // One-component formats repeat red in alpha: a loaded x comes out as (x, 0, 0, x), since the
    // load fills the absent components with 0.
    case DataFormat::Format8:
    case DataFormat::Format16:
    case DataFormat::Format32:
        return {CompSwizzle::Red, CompSwizzle::Green, CompSwizzle::Blue, CompSwizzle::Red};
    default:
        return kIdentity;
    }
}

/// The remapped number formats the raw packing of each handled format takes.
bool PackingAccepts(DataFormat format, NumberFormat nf) {
    // The number format tested here is already remapped, so the lists name what the pack and
    // unpack helpers receive, not what the descriptor says.
    const bool integer_or_norm = nf == NumberFormat::Unorm || nf == NumberFormat::Snorm ||
                                 nf == NumberFormat::Uint || nf == NumberFormat::Sint;
    switch (format) {
    case DataFormat::Format8:
    case DataFormat::Format8_8:
    case DataFormat::Format8_8_8_8:
    case DataFormat::Format2_10_10_10:
        return integer_or_norm;
    case DataFormat::Format16:
    case DataFormat::Format16_16:
    case DataFormat::Format16_16_16_16:
        return integer_or_norm || nf == NumberFormat::Float;
    case DataFormat::Format10_11_11:
        return nf == NumberFormat::Float;
    case DataFormat::Format32:
    case DataFormat::Format32_32:
    case DataFormat::Format32_32_32:
    case DataFormat::Format32_32_32_32:
        return nf == NumberFormat::Uint || nf == NumberFormat::Sint || nf == NumberFormat::Float;
    // Each format accepted above has a case in the switches of both LoadBufferFormat and
    // StoreBufferFormat; a format added here needs one in each, or lowering throws there.
    default:
        return false;
    }
}

// Settles everything about one access before any instruction is emitted, so a format that throws
// here leaves the access as it was. The binding operand must already be an immediate index into
// info.buffers.
FormatInfo DeriveFormat(const IR::Inst& inst, const Info& info) {
    const BufferResource& record = info.buffers[inst.Arg(0).U32()];
    const IR::BufferInstInfo flags = inst.Flags<IR::BufferInstInfo>();
    const u32 dword3 = DescriptorDword3(record, info);
    FormatInfo format{};
    // A dfmt of 0 in the instruction means the descriptor decides; any other value overrides the
    // descriptor's format, number format and swizzle together.
    format.from_descriptor = flags.dfmt == 0;
    u32 nfmt = 0;
    if (format.from_descriptor) {
        // For a dword of 0x77FAC, bits 15 to 18 give data format 14, bits 12 to 14 give number
        // format 7, and the low twelve bits give the selects 4, 5, 6, 7.
        format.data_format = static_cast<DataFormat>((dword3 >> 15) & 0xF);
        nfmt = (dword3 >> 12) & 7;
    } else {
        format.data_format = static_cast<DataFormat>(flags.dfmt);
        nfmt = flags.nfmt;
    }
    format.handled_format = RemapDataFormat(format.data_format);
    // Must come before the table lookup and the component check, which would turn an unbound
    // descriptor into an error instead of the zero load or dropped store the caller makes of it.
    if (format.from_descriptor && format.handled_format == DataFormat::FormatInvalid) {
        return format;
    }
    const NumberFormat number_format = static_cast<NumberFormat>(nfmt);
    // The table holds one run of data formats per number format, indexed by the format as named.
    // An entry of 0xFF marks a pair with no conversion, and it is tested before
    // MapNumberConversion is asked for that pair.
    const u32 lut_index = nfmt * AmdGpu::NUM_DATA_FORMATS + static_cast<u32>(format.data_format);
    if (AmdGpu::detail::kMapNumberConversionLut[lut_index] == 0xFF) {
        throw Gcn::ShaderCodeError(fmt::format("num_fmt = {}, data_fmt = {}", number_format,
                                               static_cast<u32>(format.data_format)));
    }
    format.conversion = AmdGpu::MapNumberConversion(number_format, format.data_format);
    // From here the handled format counts, because the packing works on that layout; the
    // conversion above still went by the named one.
    format.number_format = AmdGpu::RemapNumberFormat(number_format, format.handled_format);
    format.num_components = AmdGpu::NumComponents(format.handled_format);
    if (format.num_components == 0 || !PackingAccepts(format.handled_format, format.number_format)) {
        throw Gcn::ShaderCodeError(fmt::format(
            "Unsupported buffer data format: {} with number format {}",
            static_cast<u32>(format.data_format), number_format));
    }
    if (format.from_descriptor) {
        const CompMapping raw{static_cast<CompSwizzle>(dword3 & 7),
                              static_cast<CompSwizzle>((dword3 >> 3) & 7),
                              static_cast<CompSwizzle>((dword3 >> 6) & 7),
                              static_cast<CompSwizzle>((dword3 >> 9) & 7)};
        // Takes the named format, since handled_format no longer tells a folded layout from the
        // one it was folded into.
        format.swizzle = AmdGpu::RemapSwizzle(format.data_format, raw);
    } else {
        format.swizzle = InstructionSwizzle(format.data_format);
    }
    return format;
}

/// The inverse of a swizzle: channel c takes the first position whose select names it.
CompMapping InverseSwizzle(CompMapping swizzle) {
    // With selects (blue, green, red, alpha), red is found at position 2, so inverse[0] becomes 4
    // + 2, blue. Selects below 4 are constants and match no channel.
    const std::array<CompSwizzle, 4> selects{swizzle.r, swizzle.g, swizzle.b, swizzle.a};
    std::array<CompSwizzle, 4> inverse{};
    for (u32 channel = 0; channel < 4; ++channel) {
        // A channel no select names is stored as 0. With (red, green, blue, red), red takes
        // position 0 and alpha stays Zero.
        inverse[channel] = CompSwizzle::Zero;
        for (u32 position = 0; position < 4; ++position) {
            if (static_cast<u32>(selects[position]) == 4 + channel) {
                inverse[channel] = static_cast<CompSwizzle>(4 + position);
                // Without the break a channel named twice would take its last position instead of
                // its first.
                break;
            }
        }
    }
    return {inverse[0], inverse[1], inverse[2], inverse[3]};
}

// Works from memory outwards: raw load, unpacking, number conversion, then swizzle. The conversion
// comes before the swizzle, so it sees components in the handled layout's order and never touches
// the selects' constants.
void LoadBufferFormat(IR::IREmitter& ir, IR::Inst& inst, const FormatInfo& format) {
    const IR::Value binding = inst.Arg(0);
    const IR::Value address = inst.Arg(1);
    const IR::BufferInstInfo flags = inst.Flags<IR::BufferInstInfo>();
    const NumberFormat nf = format.number_format;
    const u32 n = format.num_components;
    // The unpack helpers take a 32-bit word. Unsigned widening leaves the upper bits 0, and the
    // components unpacked from them are not read, because only the first n are used below.
    const auto widen = [&](const IR::Value& narrow) { return IR::U32{ir.UConvert(32, IR::U8U16U32U64{narrow})}; };
    IR::Value unpacked;
    switch (format.handled_format) {
    case DataFormat::Format8:
        unpacked = ir.Unpack4x8(nf, widen(ir.LoadBufferU8(binding, address, flags)));
        break;
    case DataFormat::Format16:
        unpacked = ir.Unpack2x16(nf, widen(ir.LoadBufferU16(binding, address, flags)));
        break;
    // Both bytes come from a single 16-bit load and unpack as the two low bytes of the word.
    case DataFormat::Format8_8:
        unpacked = ir.Unpack4x8(nf, widen(ir.LoadBufferU16(binding, address, flags)));
        break;
    // Full 32-bit components need no unpacking. Integer formats also go through the F32 load,
    // which carries their bits as they are.
    case DataFormat::Format32:
    case DataFormat::Format32_32:
    case DataFormat::Format32_32_32:
    case DataFormat::Format32_32_32_32:
        unpacked = ir.LoadBufferF32(static_cast<int>(n), binding, address, flags);
        break;
    case DataFormat::Format16_16:
        unpacked = ir.Unpack2x16(nf, IR::U32{ir.LoadBufferU32(1, binding, address, flags)});
        break;
    case DataFormat::Format10_11_11:
        unpacked = ir.Unpack10_11_11(nf, IR::U32{ir.LoadBufferU32(1, binding, address, flags)});
        break;
    case DataFormat::Format2_10_10_10:
        unpacked = ir.Unpack2_10_10_10(nf, IR::U32{ir.LoadBufferU32(1, binding, address, flags)});
        break;
    case DataFormat::Format8_8_8_8:
        unpacked = ir.Unpack4x8(nf, IR::U32{ir.LoadBufferU32(1, binding, address, flags)});
        break;
    case DataFormat::Format16_16_16_16: {
        // Two words hold the four halves: the first gives components 0 and 1, the second 2 and 3.
        const IR::Value words = ir.LoadBufferU32(2, binding, address, flags);
        const IR::Value low = ir.Unpack2x16(nf, IR::U32{ir.CompositeExtract(words, 0)});
        const IR::Value high = ir.Unpack2x16(nf, IR::U32{ir.CompositeExtract(words, 1)});
        unpacked = ir.CompositeConstruct(ir.CompositeExtract(low, 0), ir.CompositeExtract(low, 1),
                                         ir.CompositeExtract(high, 0), ir.CompositeExtract(high, 1));
        break;
    }
    default:
        throw Gcn::ShaderCodeError(
            fmt::format("Unsupported buffer data format: {}", static_cast<u32>(format.data_format)));
    }
    IR::Value result;
    if (n == 4) {
        result = IR::ApplyReadNumberConversionVec4(ir, unpacked, format.conversion);
    } else {
        std::array<IR::Value, 4> components;
        for (u32 i = 0; i < 4; ++i) {
            // Absent components, alpha included, are 0 and skip the conversion. Extracting them
            // could also index past a shorter vector, such as the two components of 32_32.
            if (i >= n) {
                components[i] = ir.Imm32(0.0f);
                continue;
            }
            // A one-component 32-bit load returns a bare scalar, which has nothing to extract
            // from; the 8-bit and 16-bit forms unpack to a vector even when n is 1.
            const IR::F32 component =
                n == 1 && unpacked.Type() == IR::Type::F32 ? IR::F32{unpacked}
                                                          : IR::F32{ir.CompositeExtract(unpacked, i)};
            components[i] = IR::ApplyReadNumberConversion(ir, component, format.conversion);
        }
        result = ir.CompositeConstruct(components[0], components[1], components[2], components[3]);
    }
    inst.ReplaceUsesWith(IR::ApplySwizzle(ir, result, format.swizzle));
}

// Mirrors the load in reverse: inverse swizzle, number conversion, packing, raw store.
void StoreBufferFormat(IR::IREmitter& ir, IR::Inst& inst, const FormatInfo& format) {
    const IR::Value binding = inst.Arg(0);
    const IR::Value address = inst.Arg(1);
    const IR::BufferInstInfo flags = inst.Flags<IR::BufferInstInfo>();
    const NumberFormat nf = format.number_format;
    const u32 n = format.num_components;
    const IR::Value swizzled = IR::ApplySwizzle(ir, inst.Arg(2), InverseSwizzle(format.swizzle));
    // Entries from n on stay empty in the shorter formats, so each case below may read only its
    // own format's components and pads with zero.
    std::array<IR::Value, 4> v;
    if (n == 4) {
        const IR::Value converted =
            IR::ApplyWriteNumberConversionVec4(ir, swizzled, format.conversion);
        for (u32 i = 0; i < 4; ++i) {
            v[i] = ir.CompositeExtract(converted, i);
        }
    } else {
        for (u32 i = 0; i < n; ++i) {
            v[i] = IR::ApplyWriteNumberConversion(ir, IR::F32{ir.CompositeExtract(swizzled, i)},
                                                  format.conversion);
        }
    }
    const IR::Value zero = ir.Imm32(0.0f);
    switch (format.handled_format) {
    case DataFormat::Format8: {
        const IR::U32 packed = ir.Pack4x8(nf, ir.CompositeConstruct(v[0], zero, zero, zero));
        // The packed word has the value in its low byte; narrowing drops the padding, so the
        // neighbouring bytes in memory are not written.
        ir.StoreBufferU8(binding, address, IR::U8{ir.UConvert(8, packed)}, flags);
        break;
    }
    case DataFormat::Format16: {
        const IR::U32 packed = ir.Pack2x16(nf, ir.CompositeConstruct(v[0], zero));
        ir.StoreBufferU16(binding, address, IR::U16{ir.UConvert(16, packed)}, flags);
        break;
    }
    case DataFormat::Format8_8: {
        const IR::U32 packed = ir.Pack4x8(nf, ir.CompositeConstruct(v[0], v[1], zero, zero));
        ir.StoreBufferU16(binding, address, IR::U16{ir.UConvert(16, packed)}, flags);
        break;
    }
    case DataFormat::Format32:
    case DataFormat::Format32_32:
    case DataFormat::Format32_32_32:
    case DataFormat::Format32_32_32_32: {
        const IR::Value value =
            n == 1 ? v[0] : ir.CompositeConstruct(std::span<const IR::Value>{v.data(), n});
        ir.StoreBufferF32(static_cast<int>(n), binding, address, value, flags);
        break;
    }
    case DataFormat::Format16_16:
        ir.StoreBufferU32(1, binding, address, ir.Pack2x16(nf, ir.CompositeConstruct(v[0], v[1])),
                          flags);
        break;
    case DataFormat::Format10_11_11:
        ir.StoreBufferU32(1, binding, address,
                          ir.Pack10_11_11(nf, ir.CompositeConstruct(v[0], v[1], v[2])), flags);
        break;
    case DataFormat::Format2_10_10_10:
        ir.StoreBufferU32(1, binding, address,
                          ir.Pack2_10_10_10(nf, ir.CompositeConstruct(v[0], v[1], v[2], v[3])),
                          flags);
        break;
    case DataFormat::Format8_8_8_8:
        ir.StoreBufferU32(1, binding, address,
                          ir.Pack4x8(nf, ir.CompositeConstruct(v[0], v[1], v[2], v[3])), flags);
        break;
    case DataFormat::Format16_16_16_16: {
        // Same split as in the load: components 0 and 1 go into the first word, 2 and 3 into the
        // second.
        const IR::U32 low = ir.Pack2x16(nf, ir.CompositeConstruct(v[0], v[1]));
        const IR::U32 high = ir.Pack2x16(nf, ir.CompositeConstruct(v[2], v[3]));
        ir.StoreBufferU32(2, binding, address, ir.CompositeConstruct(low, high), flags);
        break;
    }
    default:
        throw Gcn::ShaderCodeError(
            fmt::format("Unsupported buffer data format: {}", static_cast<u32>(format.data_format)));
    }
    // A store has no result whose uses could be replaced, so the old instruction is retired
    // directly once the raw store is emitted.
    inst.Invalidate();
}

} // namespace

// The format is fixed into the emitted code, so for accesses that go by the descriptor the result
// holds only while its dword 3 keeps the format, number format and selects read here.
void LowerBufferFormatToRaw(IR::Program& program) {
    Info& info = program.info;
    for (IR::Block* block : program.blocks) {
        for (IR::Inst& inst : block->Instructions()) {
            const IR::Opcode op = inst.GetOpcode();
            if (op != IR::Opcode::LoadBufferFormatF32 && op != IR::Opcode::StoreBufferFormatF32) {
                continue;
            }
            const FormatInfo format = DeriveFormat(inst, info);
            // The emitter is placed at the access itself, so the raw access keeps its place among
            // the block's other memory operations.
            IR::IREmitter ir{*block, IR::Block::InstructionList::s_iterator_to(inst)};
            // With no format there is nothing to convert: a load yields four zeros and a store is
            // dropped. Typed instructions do not come this way, as they carry a format of their
            // own.
            if (format.from_descriptor && format.handled_format == DataFormat::FormatInvalid) {
                LOG_WARNING(Render_Recompiler, "Skipping lowering for null buffer sharp");
                if (op == IR::Opcode::LoadBufferFormatF32) {
                    inst.ReplaceUsesWith(ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(0.0f),
                                                               ir.Imm32(0.0f), ir.Imm32(0.0f)));
                } else {
                    inst.Invalidate();
                }
                continue;
            }
            if (op == IR::Opcode::LoadBufferFormatF32) {
                LoadBufferFormat(ir, inst, format);
            } else {
                StoreBufferFormat(ir, inst, format);
            }
        }
    }
}

} // namespace Shader::Optimization
