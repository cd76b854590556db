/*
 * Finds a swizzle's source lanes by evaluating its index expression once for each of the 64 lanes,
 * with LaneId standing for the lane's number. Anything that can't be evaluated makes the whole
 * result empty, so a caller gets a complete map or none. The subgroup and distance helpers then
 * work on such a map alone.
 */
#include "gpu/shader_recompiler/ir/passes/lane_sources.h"

#include <algorithm>

#include "gpu/shader_recompiler/ir/instruction.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;

/// Expression depth followed; the translator's swizzle indices are a few
/// operations deep.
constexpr u32 kMaxDepth = 16;

std::optional<u32> Evaluate(const IR::Value& value, u32 lane, u32 depth) {
    if (value.IsImmediate()) {
        if (value.Type() != IR::Type::U32) {
            return std::nullopt;
        }
        return value.U32();
    }
    const IR::Inst* inst = value.TryInst();
    // The depth limit also ends the recursion when a loop's phi leads back to itself.
    if (inst == nullptr || depth == kMaxDepth) {
        return std::nullopt;
    }
    if (inst->GetOpcode() == Opcode::LaneId) {
        return lane;
    }
    std::array<u32, 3> args{};
    if (inst->NumArgs() > args.size()) {
        return std::nullopt;
    }
    for (size_t k = 0; k < inst->NumArgs(); ++k) {
        const std::optional<u32> arg = Evaluate(inst->Arg(k), lane, depth + 1);
        if (!arg) {
            return std::nullopt;
        }
        args[k] = *arg;
    }
    switch (inst->GetOpcode()) {
    case Opcode::BitwiseAnd32:
        return args[0] & args[1];
    case Opcode::BitwiseOr32:
        return args[0] | args[1];
    case Opcode::BitwiseXor32:
        return args[0] ^ args[1];
    case Opcode::BitwiseNot32:
        return ~args[0];
    case Opcode::ShiftLeftLogical32:
        // Masking the amount to 0..31 keeps the C++ shift defined.
        return args[0] << (args[1] & 31);
    case Opcode::ShiftRightLogical32:
        return args[0] >> (args[1] & 31);
    case Opcode::IAdd32:
        return args[0] + args[1];
    case Opcode::ISub32:
        return args[0] - args[1];
    // Offset 2 and count 3 on 45 (101101b) give 11 & 7 = 3.
    case Opcode::BitFieldUExtract: {
        const u32 offset = args[1] & 31;
        const u32 count = args[2] & 31;
        return count == 0 ? 0u : (args[0] >> offset) & ((1u << count) - 1);
    }
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<u32> ValueAtLane(const IR::Value& value, u32 lane) {
    return Evaluate(value, lane, 0);
}

std::optional<LaneSources> SwizzleSources(const IR::Inst& swizzle) {
    LaneSources sources{};
    for (u32 lane = 0; lane < kLanesPerWave; ++lane) {
        std::optional<u32> source;
        const std::optional<u32> arg = ValueAtLane(swizzle.Arg(1), lane);
        switch (swizzle.GetOpcode()) {
        case Opcode::Shuffle:
            source = arg;
            break;
        case Opcode::ShuffleXor:
            if (arg) {
                source = lane ^ *arg;
            }
            break;
        case Opcode::QuadBroadcast:
            if (arg) {
                // Keeps the reader's group of four and picks a place in it: lane 6 with index 1
                // reads lane 5.
                source = (lane & ~3u) | (*arg & 3u);
            }
            break;
        default:
            return std::nullopt;
        }
        if (!source || *source >= kLanesPerWave) {
            return std::nullopt;
        }
        sources[lane] = *source;
    }
    return sources;
}

// With `subgroup` 32, lane 0 may read lane 31, but lane 31 reading lane 32 fails. `subgroup` must
// not be zero.
bool SourcesStayInSubgroup(const LaneSources& sources, u32 subgroup) {
    for (u32 lane = 0; lane < kLanesPerWave; ++lane) {
        if (sources[lane] / subgroup != lane / subgroup) {
            return false;
        }
    }
    return true;
}

u32 FarthestSource(const LaneSources& sources) {
    u32 farthest = 0;
    for (u32 lane = 0; lane < kLanesPerWave; ++lane) {
        const u32 source = sources[lane];
        // Subtracts the smaller from the larger, as an unsigned difference would wrap.
        farthest = std::max(farthest, source > lane ? source - lane : lane - source);
    }
    return farthest;
}

} // namespace Shader::Optimization
