// Export instructions (EXP): render targets, depth, positions and parameters.
// Colour goes out in the bound target's component order and number
// conversion; the extra position vectors follow the stage's output map.

#include <array>
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/frontend/translate/translator.h"
#include "gpu/shader_recompiler/ir/export_position.h"
#include "gpu/shader_recompiler/ir/number_conversion.h"
#include "gpu/shim/log.h"

namespace Shader::IR {

namespace {

// Turns one export instruction into IR attribute writes. EmitExport decodes the control word and
// sends it down one of three paths: colour targets, depth, or a loop over positions and parameters
// that hands the positions to ExportPosition. The colour and depth paths collect up to four values
// in an array where an empty slot means "not exported", then write out the filled slots.
// Compressed exports share UnpackCompressed; uncompressed ones share MaskFromExportFormat. What
// gets written depends on runtime_info as well as on the instruction, so the same shader code can
// yield different IR under another pipeline state.
std::string_view NameOf(Output output) {
    switch (output) {
    case Output::None:
        return "None";
    case Output::PointSize:
        return "PointSize";
    case Output::RenderTargetIndex:
        return "RenderTargetIndex";
    case Output::ViewportIndex:
        return "ViewportIndex";
    default:
        return output <= Output::ClipDist7 ? "ClipDist" : "CullDist";
    }
}

} // namespace

// Position0 passes straight through. For the later position vectors the meaning of a component
// comes from the stage's output map, so a single component may become a point size, a layer or
// viewport index, or one clip or cull distance.
template <typename StageRuntimeInfo>
void ExportPosition(IREmitter& ir, const StageRuntimeInfo& stage, bool tess_emulated,
                    Attribute attribute, u32 comp, const F32& value) {
    if (attribute == Attribute::Position0) {
        ir.SetAttribute(Attribute::Position0, value, comp);
        return;
    }
    // Rows of the output map start at Position1, so Position2 reads row 1. Position0 has to return
    // before this point, because the unsigned subtraction would wrap for it.
    const auto row = static_cast<u32>(attribute) - static_cast<u32>(Attribute::Position1);
    const Output output = stage.outputs.at(row).at(comp);
    const bool system_value = output == Output::PointSize ||
                              output == Output::RenderTargetIndex ||
                              output == Output::ViewportIndex;
    // Under tessellation emulation these three outputs are dropped with a warning, while clip and
    // cull distances still go through below.
    if (tess_emulated && system_value) {
        LOG_WARNING(Render,
                    "{} is exported in vertex shader but tessellation-based primitive "
                    "emulation is active. Not implemented yet.",
                    NameOf(output));
        return;
    }
    // System values are scalars and go to component 0, whichever component of the position vector
    // carried them.
    switch (output) {
    case Output::None:
        LOG_WARNING(Render_Recompiler, "The {} component of {} isn't mapped, skipping",
                    "xyzw"[comp], attribute);
        return;
    case Output::PointSize:
        return ir.SetAttribute(Attribute::PointSize, value, 0);
    case Output::RenderTargetIndex:
        return ir.SetAttribute(Attribute::RenderTargetIndex, value, 0);
    case Output::ViewportIndex:
        return ir.SetAttribute(Attribute::ViewportIndex, value, 0);
    default:
        break;
    }
    // The distance index is the offset from the first enumerator, so ClipDist0 + 5 writes
    // component 5 of ClipDistance. This and the cull case below need the eight enumerators of each
    // group to stay consecutive.
    if (output >= Output::ClipDist0 && output <= Output::ClipDist7) {
        return ir.SetAttribute(Attribute::ClipDistance, value,
                               static_cast<u32>(output) - static_cast<u32>(Output::ClipDist0));
    }
    if (output >= Output::CullDist0 && output <= Output::CullDist7) {
        return ir.SetAttribute(Attribute::CullDistance, value,
                               static_cast<u32>(output) - static_cast<u32>(Output::CullDist0));
    }
    throw Gcn::ShaderCodeError(fmt::format("Unhandled output {} on attribute {}",
                                           static_cast<u32>(output), attribute));
}

// The template body lives in this source file, so other files can link only against the
// instantiations listed here. A further runtime-info type needs its own line.
template void ExportPosition(IREmitter&, const HwVertexRuntimeInfo&, bool, Attribute, u32,
                             const F32&);
template void ExportPosition(IREmitter&, const HwGeometryRuntimeInfo&, bool, Attribute, u32,
                             const F32&);

} // namespace Shader::IR

namespace Shader::Gcn {

namespace {

constexpr u32 TARGET_DEPTH = 8;
constexpr u32 FIRST_POSITION = 12;
constexpr u32 LAST_POSITION = 15;
constexpr u32 DUAL_SOURCE_BLEND = 1u << 17;
/// Subtracted from 8-bit normalised colour when the profile asks for it.
constexpr float EXPORT_BIAS = 7.8431376e-6f;
// Pins the exact bit pattern, so an edit to the decimal literal that rounds to another float stops
// the build.
static_assert(std::bit_cast<u32>(EXPORT_BIAS) == 0x37039605);

// The decoded control word. Bit k of enable stands for component k.
struct ExportFields {
    u32 enable;
    u32 target;
    bool compressed;
    bool valid_mask;
};

// For example, control 0x1C0F gives enable 0xF, target 0, compressed true and valid_mask true.
ExportFields FieldsOf(const GcnInst& inst) {
    return {static_cast<u32>(inst.control & 0xF), static_cast<u32>((inst.control >> 4) & 0x3F),
            ((inst.control >> 10) & 1) != 0, ((inst.control >> 12) & 1) != 0};
}

// Chooses how the two 16-bit halves of a register are read. Both the colour and the depth path
// pass their export format here; a depth format of 0 ends in the throw, whereas the colour path
// returns before the call.
AmdGpu::NumberFormat NumberFormatCompressed(u32 format) {
    switch (format) {
    case 4:
        return AmdGpu::NumberFormat::Float;
    case 5:
        return AmdGpu::NumberFormat::Unorm;
    case 6:
        return AmdGpu::NumberFormat::Snorm;
    case 7:
        return AmdGpu::NumberFormat::Uint;
    case 8:
        return AmdGpu::NumberFormat::Sint;
    default:
        throw ShaderCodeError(fmt::format("Unimplemented compressed export format {}", format));
    }
}

/// Components an uncompressed export format keeps.
u32 MaskFromExportFormat(u32 format, u32 enable) {
    // The result is the instruction's enable mask cut down to what the format carries: format 3
    // with enable 0b1111 leaves 0b1001, the first and last components.
    switch (format) {
    case 1:
        return enable & 0b0001;
    case 2:
        return enable & 0b0011;
    case 3:
        return enable & 0b1001;
    case 9:
        return enable;
    default:
        throw ShaderCodeError(fmt::format("Unimplemented uncompressed export format {}", format));
    }
}

/// One colour-buffer record: formats, conversion, export format, selectors.
struct ColorBufferRecord {
    // The low word holds the formats and the conversion, the high word four 8-bit selectors.
    // ExportRenderTarget fills this by copying eight raw bytes, so the shifts below must agree
    // with whoever packs the record.
    u64 bits;
    u32 DataFormat() const {
        return bits & 0x3F;
    }
    u32 NumberFormat() const {
        return (bits >> 6) & 0xF;
    }
    AmdGpu::NumberConversion Conversion() const {
        return static_cast<AmdGpu::NumberConversion>((bits >> 10) & 0x7);
    }
    u32 ExportFormat() const {
        return (bits >> 13) & 0xF;
    }
    u32 Selector(u32 component) const {
        return (bits >> (32 + 8 * component)) & 0xFF;
    }
};

} // namespace

void Translator::EmitExport(const GcnInst& inst) {
    // A compute shader has no stage after it: its exports have nowhere to go.
    // The vertex-work stages (ls, es) export to the host stage that follows.
    if (info.stage == HwStage::Compute) {
        throw ShaderCodeError(fmt::format("Export in a {} shader", NameOf(info.stage)));
    }
    const ExportFields fields = FieldsOf(inst);
    // Invocations whose EXEC bit is clear are discarded before any output is written. This is
    // emitted ahead of the target dispatch, so it also applies to an export that goes on to write
    // nothing.
    if (info.stage == HwStage::Fragment && fields.valid_mask) {
        ir.Discard(ir.LogicalNot(ir.GetExec()));
    }
    if (fields.target <= 7) {
        return ExportRenderTarget(inst);
    }
    if (fields.target == TARGET_DEPTH) {
        return ExportDepth(inst);
    }
    // The colour and depth paths have returned by now, so a compressed position or parameter
    // export is rejected here.
    if (fields.compressed) {
        throw ShaderCodeError("Compressed exports only supported for render targets");
    }
    const bool tess_emulated =
        info.l_stage == SwStage::Vertex && runtime_info.vs_info.tess_emulated_prim;
    const bool position = fields.target >= FIRST_POSITION && fields.target <= LAST_POSITION;
    // The target number is used directly as the attribute's value, so IR::Attribute must keep the
    // numbering of the export targets.
    const auto attribute = static_cast<IR::Attribute>(fields.target);
    for (u32 k = 0; k < 4; ++k) {
        if ((fields.enable >> k & 1) == 0) {
            continue;
        }
        const IR::F32 value = ir.GetVectorReg<IR::F32>(IR::VectorReg{inst.src[k].code});
        if (position) {
            IR::ExportPosition(ir, runtime_info.vs, tess_emulated, attribute, k, value);
        } else {
            ir.SetAttribute(attribute, value, k);
        }
    }
}

// Register 0 fills components 0 and 1, register 1 fills components 2 and 3. Slots of a skipped
// pair are left as the caller passed them, which is empty for both callers.
void Translator::UnpackCompressed(const GcnInst& inst, u32 enable, AmdGpu::NumberFormat format,
                                  std::array<IR::Value, 4>& values) {
    for (u32 pair = 0; pair < 2; ++pair) {
        // The lower enable bit of a pair decides for both halves: enable 0b0011 and 0b0001 alike
        // unpack the first register in full, and 0b0010 skips it.
        if ((enable >> (2 * pair) & 1) == 0) {
            continue;
        }
        const IR::U32 packed = ir.GetVectorReg<IR::U32>(IR::VectorReg{inst.src[pair].code});
        const IR::Value halves = ir.Unpack2x16(format, packed);
        values[2 * pair] = ir.CompositeExtract(halves, 0);
        values[2 * pair + 1] = ir.CompositeExtract(halves, 1);
    }
}

void Translator::ExportRenderTarget(const GcnInst& inst) {
    const ExportFields fields = FieldsOf(inst);
    const u32 target = fields.target;
    // Recorded before the early return below, so a target counts as exported even when its format
    // or enable mask lets nothing through. Targets are 0 to 7 here, so the bit fits in a u8.
    info.mrt_mask |= static_cast<u8>(1u << target);
    const HwFragmentRuntimeInfo& fs = runtime_info.fs;
    // With dual-source blending, export 1 is the second colour for buffer 0, so it takes its
    // formats and swizzle from record 0. The attribute written further down is still that of
    // target 1.
    const u32 record = target == 1 && (fs.flags & DUAL_SOURCE_BLEND) != 0 ? 0 : target;
    ColorBufferRecord cb{};
    std::memcpy(&cb.bits, fs.color_buffers[record].data(), sizeof(cb.bits));
    const u32 format = cb.ExportFormat();
    if (format == 0 || fields.enable == 0) {
        return;
    }
    std::array<IR::Value, 4> values{};
    if (fields.compressed) {
        UnpackCompressed(inst, fields.enable, NumberFormatCompressed(format), values);
    } else {
        const u32 mask = MaskFromExportFormat(format, fields.enable);
        for (u32 k = 0; k < 4; ++k) {
            if ((mask >> k & 1) != 0) {
                values[k] = ir.GetVectorReg<IR::F32>(IR::VectorReg{inst.src[k].code});
            }
        }
    }
    const u32 number_format = cb.NumberFormat();
    const u32 data_format = cb.DataFormat();
    // The bias needs all three: the driver flag in the profile, one of the listed number formats
    // and one of the listed data formats.
    const bool bias = profile.driver_is_29 &&
                      (number_format == 0 || number_format == 1 || number_format == 9) &&
                      (data_format == 1 || data_format == 3 || data_format == 10);
    const auto attribute = static_cast<IR::Attribute>(target);
    for (u32 i = 0; i < 4; ++i) {
        const u32 selector = cb.Selector(i);
        // Output i takes its value from component j. Selectors 4 to 7 name components 0 to 3, so
        // selectors 6, 5, 4, 7 swap the first and third; a selector below 4 keeps the component in
        // place.
        const u32 j = selector >= 4 ? (selector - 4) & 3 : i;
        // The test is on the source slot, after the swizzle: if component 2 was not exported, the
        // output that selects it is left unwritten.
        if (values[j].IsEmpty()) {
            continue;
        }
        // An sRGB target encodes colour, not alpha.
        const bool srgb = cb.Conversion() == AmdGpu::NumberConversion::SrgbToLinear;
        IR::F32 value = srgb && i == 3 ? IR::F32{values[j]}
                                       : IR::ApplyWriteNumberConversion(ir, IR::F32{values[j]},
                                                                        cb.Conversion());
        // Subtracted after the number conversion, so it acts on the value that is actually
        // written.
        if (bias) {
            value = ir.FPSub(value, ir.Imm32(EXPORT_BIAS));
        }
        ir.SetAttribute(attribute, value, i);
    }
}

void Translator::ExportDepth(const GcnInst& inst) {
    const ExportFields fields = FieldsOf(inst);
    if (fields.enable == 0) {
        return;
    }
    // One flags word carries both the depth export format and, in bits 12 to 15, a component mask
    // that is combined with the instruction's own enable bits in the uncompressed path.
    const u32 word = runtime_info.fs.flags;
    const u32 format = word & HwFragmentRuntimeInfo::DEPTH_EXPORT_FORMAT_MASK;
    std::array<IR::Value, 4> values{};
    if (fields.compressed) {
        UnpackCompressed(inst, fields.enable, NumberFormatCompressed(format), values);
        values[3] = {}; // the high half of the second register is not used
    } else {
        // Format 0 exports no depth: unlike a colour target, that is an error.
        const u32 mask = MaskFromExportFormat(format, fields.enable & ((word >> 12) & 0xF));
        for (u32 k = 0; k < 4; ++k) {
            if ((mask >> k & 1) != 0) {
                values[k] = ir.GetVectorReg<IR::F32>(IR::VectorReg{inst.src[k].code});
            }
        }
    }
    // Slot k of the export goes to entry k, in each case as component 0 of its own attribute. The
    // fourth slot has no depth-stage meaning and maps to Null.
    static constexpr std::array targets{IR::Attribute::Depth, IR::Attribute::StencilRef,
                                        IR::Attribute::SampleMask, IR::Attribute::Null};
    for (u32 k = 0; k < 4; ++k) {
        if (!values[k].IsEmpty()) {
            ir.SetAttribute(targets[k], IR::F32{values[k]}, 0);
        }
    }
}

} // namespace Shader::Gcn
