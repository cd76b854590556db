// Walks the copy shader once: scalar constants from moves, shifts and masks,
// the ring offset each load leaves in its vector register, then the export
// target and component each offset ends in.

#include "gpu/shader_recompiler/frontend/copy_shader.h"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

#include "gpu/shader_recompiler/frontend/decoder.h"
#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/guest_memory_reader.h"

namespace Shader {

namespace {

using Gcn::GcnInst;
using Gcn::InstOperand;
using Gcn::Opcode;
using Gcn::OperandField;
using Gcn::ShaderCodeError;

/// `s_mov_b32 vcc_hi, <literal>`, the first word of every copy shader.
constexpr u32 kFirstWord = 0xBEEB03FF;
// Both sources and destinations index this table by raw operand code, so each use checks the code
// against this bound first.
constexpr u32 kNumScalarConstants = 256;
/// Vector registers whose ring offset is tracked.
constexpr u32 kNumOffsetRegisters = 64;
constexpr u32 kPosition0 = 12;
constexpr u32 kPosition3 = 15;
constexpr u32 kParam0 = 32;
constexpr u32 kParam31 = 63;

// An empty entry means the value is unknown, which is different from a known 0: a load with an
// unknown scalar offset is an error, and an export of a register without an offset is passed over.
struct ParseState {
    std::array<std::optional<u32>, kNumScalarConstants> constants{};
    std::array<std::optional<u32>, kNumOffsetRegisters> offsets{};
};

/// The value of a scalar source when the walk knows it.
std::optional<u32> ScalarValue(const ParseState& state, const InstOperand& src) {
    switch (src.field) {
    case OperandField::Literal:
        return src.code;
    case OperandField::InlineZero:
        return 0u;
    case OperandField::InlineIntPos:
        // Inline positive integers are encoded as 128 + n, so code 132 gives 4.
        return src.code - 128u;
    case OperandField::InlineIntNeg:
        // Inline negative integers are encoded as 192 + n for -n: code 193 gives -1, held as
        // 0xFFFFFFFF, and adding it later wraps as a subtraction.
        return static_cast<u32>(192 - static_cast<s32>(src.code));
    default:
        return src.code < kNumScalarConstants ? state.constants[src.code] : std::nullopt;
    }
}

/// A source that must be a positive inline integer (shift and mask widths).
u32 InlinePositive(const GcnInst& inst, const InstOperand& src) {
    if (src.field != OperandField::InlineIntPos) {
        throw ShaderCodeError(
            fmt::format("Copy shader {} takes a non-constant operand", Gcn::OpcodeName(inst.opcode)));
    }
    // The mask keeps the result in 0..31, so the shifts built from it stay defined on a u32; code
    // 192 (64) becomes 0.
    return (src.code - 128u) & 31u;
}

u32 SopkImmediate(const GcnInst& inst) {
    // The low 16 bits are sign-extended before widening: 0xFFF0 becomes 0xFFFFFFF0, so S_ADDK_I32
    // with it subtracts 16.
    return static_cast<u32>(static_cast<s32>(static_cast<s16>(inst.control & 0xFFFF)));
}

// Passing an empty value makes the register unknown again, so a value it held earlier cannot leak
// into a later load offset.
void SetConstant(ParseState& state, const GcnInst& inst, std::optional<u32> value) {
    const u32 dst = inst.dst[0].code;
    if (dst < kNumScalarConstants) {
        state.constants[dst] = value;
    }
}

void BufferLoad(ParseState& state, const GcnInst& inst, CopyShaderData& data) {
    // The register being loaded is found among the sources here, as src[1], not in dst.
    const u32 vdata = inst.src[1].code;
    if (vdata >= kNumOffsetRegisters) {
        throw ShaderCodeError("offsets array for geometry shaders is too short");
    }
    u32 offset = static_cast<u32>(inst.control & 0xFFF);
    const InstOperand& soffset = inst.src[3];
    if (soffset.field != OperandField::InlineZero) {
        const std::optional<u32> value = ScalarValue(state, soffset);
        if (!value) {
            throw ShaderCodeError(fmt::format(
                "Copy shader load with scalar offset s{} of unknown value", soffset.code));
        }
        offset += *value;
    }
    // A later load into the same register replaces the offset, so an export sees the load most
    // recently walked before it.
    state.offsets[vdata] = offset;
    ++data.num_comps;
}

void Export(const ParseState& state, const GcnInst& inst, CopyShaderData& data, u32& highest) {
    const u32 enable = static_cast<u32>(inst.control & 0xF);
    const u32 target = static_cast<u32>((inst.control >> 4) & 0x3F);
    // An export with no channel enabled leaves before the target check, so its target may lie
    // outside the accepted ranges.
    if (enable == 0) {
        return;
    }
    const bool position = target >= kPosition0 && target <= kPosition3;
    const bool param = target >= kParam0 && target <= kParam31;
    if (!position && !param) {
        throw ShaderCodeError(fmt::format("Copy shader exports to target {}", target));
    }
    for (u32 i = 0; i < 4 && i < inst.src_count; ++i) {
        if ((enable & (1u << i)) == 0) {
            continue;
        }
        // Registers past the tracked ones hold no ring value, like registers
        // no load wrote.
        const u32 reg = inst.src[i].code;
        if (reg >= kNumOffsetRegisters || !state.offsets[reg]) {
            continue;
        }
        // The target number is cast directly, so IR::Attribute must number positions and
        // parameters as the export targets do. Exporting the same ring offset again overwrites its
        // earlier entry.
        data.attr_map[*state.offsets[reg]] = {static_cast<IR::Attribute>(target), i};
    }
    // The target counts even when none of its components had a tracked offset.
    highest = std::max(highest, target);
}

} // namespace

CopyShaderData ParseCopyShader(std::span<const u32> code) {
    if (code.empty() || code.front() != kFirstWord) {
        throw ShaderCodeError("First instruction is not s_mov_b32 vcc_hi, #imm");
    }
    CopyShaderData data;
    ParseState state;
    // Starting at a position target leaves num_attrs at its default when no parameter is exported.
    u32 highest = kPosition0;
    Gcn::GcnDecodeContext decoder;
    Gcn::GcnCodeSlice slice{code};
    while (!slice.atEnd()) {
        GcnInst inst;
        try {
            inst = decoder.decodeInstruction(slice);
        } catch (const ShaderCodeError& error) {
            throw ShaderCodeError(fmt::format("Copy shader: {}", error.what()));
        }
        switch (inst.opcode) {
        case Opcode::S_MOV_B32:
            SetConstant(state, inst, ScalarValue(state, inst.src[0]));
            break;
        case Opcode::S_MOVK_I32:
            SetConstant(state, inst, SopkImmediate(inst));
            break;
        case Opcode::S_ADDK_I32: {
            const u32 dst = inst.dst[0].code;
            const std::optional<u32> old =
                dst < kNumScalarConstants ? state.constants[dst] : std::nullopt;
            SetConstant(state, inst,
                        old ? std::optional<u32>{*old + SopkImmediate(inst)} : std::nullopt);
            break;
        }
        case Opcode::S_LSHL_B32: {
            const u32 value = InlinePositive(inst, inst.src[0]);
            SetConstant(state, inst, value << InlinePositive(inst, inst.src[1]));
            break;
        }
        case Opcode::S_BFM_B32: {
            const u32 width = InlinePositive(inst, inst.src[0]);
            const u32 shift = InlinePositive(inst, inst.src[1]);
            // Width 4 and shift 8 give ((1 << 4) - 1) << 8 = 0xF00.
            SetConstant(state, inst, ((1u << width) - 1u) << shift);
            break;
        }
        case Opcode::BUFFER_LOAD_DWORD:
            BufferLoad(state, inst, data);
            break;
        case Opcode::EXP:
            Export(state, inst, data, highest);
            break;
        default:
            break;
        }
    }
    if (highest > kPosition3) {
        // The count follows from the highest parameter target, gaps included: target 34 gives 34 -
        // 31 = 3.
        data.num_attrs = highest - (kParam0 - 1);
    }
    // The stride comes from the gap between the first two keys of the map, so it needs two
    // entries; offsets 0 and 256 give 256 >> 6 = 4.
    if (data.attr_map.size() > 1) {
        auto it = data.attr_map.begin();
        const u32 first = it->first;
        const u32 second = (++it)->first;
        data.vertex_stride = (second - first) >> 6;
    }
    return data;
}

std::vector<u32> ReadCopyShaderCode(const GuestMemoryReader* memory, u64 address, u64 size_words) {
    if (memory == nullptr) {
        throw ShaderCodeError("No guest memory to read the copy shader from");
    }
    // The size is bounded before the vector is allocated, so a bad word count fails here instead
    // of asking for a huge buffer.
    if (size_words == 0 || size_words > MAX_COPY_SHADER_WORDS) {
        throw ShaderCodeError(fmt::format("Copy shader of {} words at {:#x}", size_words, address));
    }
    std::vector<u32> words(size_words);
    // This is a byte view over the vector's own storage, so the read fills words in place.
    const std::span<u8> bytes{reinterpret_cast<u8*>(words.data()), words.size() * 4};
    if (!memory->ReadCode(address, bytes)) {
        throw ShaderCodeError(
            fmt::format("Copy shader at {:#x} ({} words) cannot be read", address, size_words));
    }
    return words;
}

} // namespace Shader
