// Vector interpolation instructions (VINTRP). The host interpolates a
// parameter in one read, or, when the profile asks for manual interpolation,
// the two hardware steps are rebuilt from the three per-vertex values. Each
// parameter's interpolation is recorded in the shader description for the
// back end.

#include <array>

#include <fmt/format.h>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/frontend/translate/translator.h"

namespace Shader::Gcn {

namespace {

// Turns the three VINTRP opcodes into parameter reads and, where needed, arithmetic on them.
// EmitVectorInterpolation sends them to V_INTERP, which decodes parameter and channel, looks up
// the parameter's input word and writes one destination. With host interpolation P1 emits nothing
// and P2 does the whole read. In manual mode P1 leaves a partial sum that P2 reads back from its
// own destination, so the pair must stay in order. The interpolation record is kept per parameter,
// not per channel, so a later instruction on the same parameter overwrites it.
constexpr u8 MODE_SMOOTH = 1;
constexpr u8 MODE_NO_PERSPECTIVE = 2;
constexpr u8 MODE_PER_VERTEX = 3;
constexpr u8 MODE_FLAT = 4;
constexpr u8 SAMPLING_CENTER = 0;
constexpr u8 SAMPLING_CENTROID = 5;
constexpr u8 SAMPLING_SAMPLE = 6;

constexpr u32 INPUT_DEFAULT = 1u << 5;
constexpr u32 INPUT_FLAT = 1u << 6;

/// Values of parameters without vertex data, by the input word's row.
constexpr std::array<std::array<float, 4>, 4> DefaultValTable{{
    {0.0f, 0.0f, 0.0f, 0.0f},
    {0.0f, 0.0f, 0.0f, 1.0f},
    {1.0f, 1.0f, 1.0f, 0.0f},
    {1.0f, 1.0f, 1.0f, 1.0f},
}};

struct InterpFields {
    u32 attribute;
    u32 channel;
    u16 input;
};

// Both bits count: 0x20 means a default value, while 0x60 is a passthrough parameter and must not
// match here.
bool IsDefault(u16 input) {
    return (input & (INPUT_DEFAULT | INPUT_FLAT)) == INPUT_DEFAULT;
}

bool IsPassthrough(u16 input) {
    return (input & (INPUT_DEFAULT | INPUT_FLAT)) == (INPUT_DEFAULT | INPUT_FLAT);
}

// Throws for an attribute that is no barycentric, including the Null that V_INTERP passes for a
// register past its table.
InterpolationInfo GetInterpolation(IR::Attribute barycentric) {
    switch (barycentric) {
    case IR::Attribute::BaryCoordSmooth:
    case IR::Attribute::BaryCoordPullModel:
        return {MODE_SMOOTH, SAMPLING_CENTER};
    case IR::Attribute::BaryCoordSmoothCentroid:
        return {MODE_SMOOTH, SAMPLING_CENTROID};
    case IR::Attribute::BaryCoordSmoothSample:
        return {MODE_SMOOTH, SAMPLING_SAMPLE};
    case IR::Attribute::BaryCoordNoPersp:
        return {MODE_NO_PERSPECTIVE, SAMPLING_CENTER};
    case IR::Attribute::BaryCoordNoPerspCentroid:
        return {MODE_NO_PERSPECTIVE, SAMPLING_CENTROID};
    case IR::Attribute::BaryCoordNoPerspSample:
        return {MODE_NO_PERSPECTIVE, SAMPLING_SAMPLE};
    default:
        throw ShaderCodeError(fmt::format("Unhandled barycentric attribute {}", barycentric));
    }
}

} // namespace

void Translator::EmitVectorInterpolation(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::V_INTERP_P1_F32:
    case Opcode::V_INTERP_P2_F32:
    case Opcode::V_INTERP_MOV_F32:
        return V_INTERP(inst);
    default:
        return LogMissingOpcode(inst);
    }
}

void Translator::V_INTERP(const GcnInst& inst) {
    // Bits 10 to 15 hold the parameter and bits 8 and 9 the channel: 0x0E00 gives parameter 3,
    // channel 2.
    const u32 attribute = static_cast<u32>(inst.control >> 10) & 0x3F;
    const u32 channel = static_cast<u32>(inst.control >> 8) & 0x3;
    const bool manual = profile.barycentric_manual_interpolation;
    if (inst.opcode == Opcode::V_INTERP_P1_F32 && !manual) {
        return;
    }
    // The six-bit field reaches 63, so it is checked before it indexes the inputs and the
    // interpolation records.
    if (attribute >= IR::NUM_PARAMS) {
        throw ShaderCodeError(
            fmt::format("Overflow on register arithmetic: parameter {}", attribute));
    }
    const u16 input = runtime_info.fs.inputs[attribute];
    const IR::Attribute param = IR::Attribute::Param0 + static_cast<int>(attribute);
    InterpolationInfo& interpolation = info.input_interpolation[attribute];
    switch (inst.opcode) {
    case Opcode::V_INTERP_P1_F32: {
        // P2 writes the constant by itself, so no partial sum is needed.
        if (IsDefault(input)) {
            return;
        }
        const IR::F32 p0 = ir.GetAttribute(param, channel, 0);
        const IR::F32 p1 = ir.GetAttribute(param, channel, 1);
        const IR::F32 i = GetSrc<IR::F32>(inst.src[0]);
        // First step, p0 + i * (p1 - p0): with p0 = 2, p1 = 6 and i = 0.25 the destination holds
        // 3.
        return SetDst(inst.dst[0], IR::F32{ir.FPFma(ir.FPSub(p1, p0), i, p0)});
    }
    case Opcode::V_INTERP_P2_F32: {
        if (IsDefault(input)) {
            // Bits 7 and 8 pick the row: input 0x120 selects row 2, so channels 0 to 2 get 1.0 and
            // channel 3 gets 0.0.
            return SetDst(inst.dst[0], ir.Imm32(DefaultValTable[(input >> 7) & 3][channel]));
        }
        if ((input & INPUT_FLAT) != 0) {
            throw ShaderCodeError(
                fmt::format("V_INTERP_P2_F32 of flat parameter {}", attribute));
        }
        if (manual) {
            const IR::F32 p0 = ir.GetAttribute(param, channel, 0);
            const IR::F32 p2 = ir.GetAttribute(param, channel, 2);
            const IR::F32 j = GetSrc<IR::F32>(inst.src[0]);
            // The destination is also a source here, as it holds P1's sum. Continuing that
            // example, p2 = 10 and j = 0.5 give 3 + 8 * 0.5 = 7.
            const IR::F32 previous = GetSrc<IR::F32>(inst.dst[0]);
            interpolation.mode = MODE_PER_VERTEX;
            return SetDst(inst.dst[0], IR::F32{ir.FPFma(ir.FPSub(p2, p0), j, previous)});
        }
        const u32 reg = inst.src[0].code;
        // The number of the source register tells which barycentric the shader uses, and with it
        // the mode and sampling of the host's read.
        const IR::Attribute barycentric = reg < fragment_input_attributes.size()
                                              ? fragment_input_attributes[reg]
                                              : IR::Attribute::Null;
        interpolation = GetInterpolation(barycentric);
        return SetDst(inst.dst[0], ir.GetAttribute(param, channel, 0));
    }
    default: {
        const u32 selector = inst.src[0].code;
        if (selector >= 3) {
            throw ShaderCodeError(fmt::format("Invalid V_INTERP_MOV_F32 selector {}", selector));
        }
        const bool per_vertex_access =
            profile.supports_amd_shader_explicit_vertex_parameter || profile.supports_fragment_shader_barycentric;
        if (!per_vertex_access) {
            // A difference needs the values of two vertices. Without per-vertex access selector 2
            // works for any parameter, selectors 0 and 1 only for those with the flat bit.
            if (selector != 2 && (input & INPUT_FLAT) == 0) {
                throw ShaderCodeError(fmt::format(
                    "V_INTERP_MOV_F32 of a vertex difference of parameter {} needs per-vertex "
                    "access",
                    attribute));
            }
            interpolation.mode = MODE_FLAT;
            return SetDst(inst.dst[0], ir.GetAttribute(param, channel, 0));
        }
        interpolation.mode = MODE_PER_VERTEX;
        // Selectors 0, 1 and 2 read vertices 1, 2 and 0. The first two yield the difference from
        // vertex 0, unless the parameter is passthrough: values 6 and 2 give 4, or plain 6 for
        // passthrough.
        IR::F32 value = ir.GetAttribute(param, channel, (selector + 1) % 3);
        if (selector != 2 && !IsPassthrough(input)) {
            value = IR::F32{ir.FPSub(value, ir.GetAttribute(param, channel, 0))};
        }
        return SetDst(inst.dst[0], value);
    }
    }
}

} // namespace Shader::Gcn
