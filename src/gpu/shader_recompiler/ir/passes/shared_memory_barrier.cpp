// Barriers a lock-step 64-lane wave made unneeded on the guest. A 64-lane
// workgroup on narrower host subgroups gets a buffer-memory barrier between a
// store and a later read of the same binding; shared memory gets barriers
// between writes and reads, per subgroup, or for the whole workgroup where
// the host asks for them. No workgroup barrier is placed inside divergent
// control flow (the lane uniformity rule's per-lane ifs and loops whose lanes
// leave one by one): the one at the construct's merge takes its place.

#include <algorithm>
#include <array>
#include <vector>

#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/ir/passes/lane_uniformity.h"
#include "gpu/shader_recompiler/ir/passes/shared_memory_passes.h"
#include "gpu/shim/assert.h"

namespace Shader::Optimization {

namespace {

using IR::AbstractSyntaxNode;
using IR::Opcode;
using NodeType = AbstractSyntaxNode::Type;

bool IsBufferRead(Opcode op) {
    return (op >= Opcode::LoadBufferU8 && op <= Opcode::LoadBufferFormatF32) ||
           op == Opcode::ReadConstBuffer;
}

bool IsBufferStore(Opcode op) {
    return op >= Opcode::StoreBufferU8 && op <= Opcode::StoreBufferFormatF32;
}

bool IsSharedRead(Opcode op) {
    return op == Opcode::LoadSharedU16 || op == Opcode::LoadSharedU32 ||
           op == Opcode::LoadSharedU64;
}

bool IsSharedWrite(const IR::Inst& inst) {
    const Opcode op = inst.GetOpcode();
    if (op == Opcode::WriteSharedU16 || op == Opcode::WriteSharedU32 ||
        op == Opcode::WriteSharedU64) {
        return true;
    }
    return op >= Opcode::SharedAtomicIAdd32 && op <= Opcode::SharedAtomicCmpSwap64 &&
           (inst.Flags<u32>() & 1) == 0;
}

IR::Block::iterator AfterPhis(IR::Block* block) {
    auto it = block->begin();
    while (it != block->end() && it->IsPhi()) {
        ++it;
    }
    return it;
}

void EmitWorkgroupBarrierAtMerge(IR::Block* merge, bool buffer_memory) {
    IR::IREmitter ir{*merge, AfterPhis(merge)};
    ir.Barrier(buffer_memory);
}

constexpr u32 kBindings = 56;

/// A store whose binding is read after `threshold` needs a barrier; bindings
/// past the table count as read later.
bool ReadLater(const std::array<u32, kBindings>& last_read, const IR::Inst& store,
               u32 threshold) {
    const IR::Value binding = store.Arg(0);
    if (!binding.IsImmediate() || binding.Type() != IR::Type::U32 ||
        binding.U32() >= kBindings) {
        return true;
    }
    return last_read[binding.U32()] > threshold;
}

void EmitBufferBarriers(IR::Program& program, const std::unordered_set<const IR::Block*>& joins) {
    IR::AbstractSyntaxList& list = program.syntax_list;
    std::array<u32, kBindings> last_read{};
    std::unordered_set<const IR::Block*> trailing;
    u32 number = 0;
    for (const AbstractSyntaxNode& node : list) {
        switch (node.type) {
        case NodeType::Block:
            for (IR::Inst& inst : node.data.block->Instructions()) {
                ++number;
                if (!IsBufferRead(inst.GetOpcode())) {
                    continue;
                }
                const IR::Value binding = inst.Arg(0);
                if (binding.IsImmediate() && binding.Type() == IR::Type::U32 &&
                    binding.U32() < kBindings) {
                    last_read[binding.U32()] = number;
                }
            }
            break;
        case NodeType::EndIf:
            trailing.insert(node.data.end_if.merge);
            break;
        case NodeType::If:
        case NodeType::Loop:
        case NodeType::Repeat:
        case NodeType::Break:
        case NodeType::Unreachable:
            trailing.clear();
            break;
        default:
            break;
        }
    }
    // A loop whose lanes leave one by one has its merge among the joins.
    u32 depth = 0;
    number = 0;
    std::vector<u32> loop_starts;
    std::unordered_set<const IR::Block*> divergent_ifs;
    // A store inside a trailing divergent if that needs a barrier gets it at
    // the merge where every invocation is back.
    bool trailing_store = false;
    u32 open_trailing = 0;
    for (const AbstractSyntaxNode& node : list) {
        switch (node.type) {
        case NodeType::If:
            if (IsDivergent(node.data.if_node.cond, joins)) {
                divergent_ifs.insert(node.data.if_node.merge);
                ++depth;
                open_trailing += trailing.contains(node.data.if_node.merge) ? 1 : 0;
            }
            break;
        case NodeType::EndIf:
            if (divergent_ifs.contains(node.data.end_if.merge)) {
                --depth;
                open_trailing -= trailing.contains(node.data.end_if.merge) ? 1 : 0;
                if (depth == 0 && trailing_store) {
                    EmitWorkgroupBarrierAtMerge(node.data.end_if.merge, true);
                    trailing_store = false;
                }
            }
            break;
        case NodeType::Loop:
            loop_starts.push_back(number);
            if (joins.contains(node.data.loop.merge)) {
                ++depth;
            }
            break;
        case NodeType::Repeat:
            if (!loop_starts.empty()) {
                loop_starts.pop_back();
            }
            if (joins.contains(node.data.repeat.merge)) {
                --depth;
            }
            break;
        case NodeType::Block: {
            IR::Block* block = node.data.block;
            IR::Inst* pending = nullptr;
            for (auto it = block->begin(); it != block->end(); ++it) {
                ++number;
                IR::Inst& inst = *it;
                if (pending != nullptr && IsBufferRead(inst.GetOpcode())) {
                    IR::IREmitter ir{*block, it};
                    ir.Barrier(true);
                    pending = nullptr;
                    continue;
                }
                if (!IsBufferStore(inst.GetOpcode())) {
                    continue;
                }
                const u32 threshold = loop_starts.empty() ? number : loop_starts.front();
                if (!ReadLater(last_read, inst, threshold)) {
                    continue;
                }
                if (depth == 0) {
                    pending = &inst;
                } else if (open_trailing == depth) {
                    // Inside trailing divergent ifs only (a trailing if is in
                    // no loop and only in trailing ifs): the merge where every
                    // invocation is back takes the barrier.
                    trailing_store = true;
                }
            }
            if (pending != nullptr) {
                IR::IREmitter ir{*block, std::next(IR::Block::InstructionList::s_iterator_to(*pending))};
                ir.Barrier(true);
            }
            break;
        }
        default:
            break;
        }
    }
}

void EmitDivergenceAwareBarriers(IR::Program& program,
                                 const std::unordered_set<const IR::Block*>& joins) {
    // A loop whose lanes leave one by one has its merge among the joins.
    u32 count = 0;
    std::unordered_set<const IR::Block*> divergent_ifs;
    for (const AbstractSyntaxNode& node : program.syntax_list) {
        switch (node.type) {
        case NodeType::If:
            if (IsDivergent(node.data.if_node.cond, joins)) {
                if (count == 0) {
                    EmitWorkgroupBarrierAtMerge(node.data.if_node.merge, false);
                }
                ++count;
                divergent_ifs.insert(node.data.if_node.merge);
            }
            break;
        case NodeType::EndIf:
            if (divergent_ifs.contains(node.data.end_if.merge)) {
                --count;
            }
            break;
        case NodeType::Loop:
            if (joins.contains(node.data.loop.merge)) {
                ++count;
            }
            break;
        case NodeType::Repeat:
            if (joins.contains(node.data.repeat.merge)) {
                ASSERT(count > 0);
                if (--count == 0) {
                    EmitWorkgroupBarrierAtMerge(node.data.repeat.merge, false);
                }
            }
            break;
        case NodeType::Block:
            if (count == 0) {
                EmitBarrierInBlock(node.data.block, false);
            }
            break;
        default:
            break;
        }
    }
}

} // namespace

bool IsDivergent(const IR::Value& value, const std::unordered_set<const IR::Block*>& joins) {
    return IsLaneDependent(value, joins);
}

void EmitBarrierInBlock(IR::Block* block, bool subgroup) {
    enum class State { None, Read, Written };
    State state = State::None;
    const auto emit = [&](IR::Block::iterator position) {
        IR::IREmitter ir{*block, position};
        if (subgroup) {
            ir.SubgroupBarrier();
        } else {
            ir.Barrier(false);
        }
    };
    for (auto it = block->begin(); it != block->end(); ++it) {
        if (IsSharedRead(it->GetOpcode())) {
            if (state == State::Written) {
                emit(it);
            }
            state = State::Read;
        } else if (IsSharedWrite(*it)) {
            if (state == State::Read) {
                emit(it);
            }
            state = State::Written;
        }
    }
    if (state != State::None && !block->empty()) {
        emit(std::prev(block->end()));
    }
}

void SharedMemoryBarrierPass(IR::Program& program, const RuntimeInfo& runtime_info,
                             const Profile& profile) {
    if (program.info.stage != HwStage::Compute) {
        return;
    }
    const u64 invocations = runtime_info.cs.Invocations();
    // Where lanes of the one wave part: asked of groups of one wave only.
    std::unordered_set<const IR::Block*> joins;
    if (invocations == 64) {
        joins = FindWaveUniformity(program).joins;
    }
    if (invocations == 64 && profile.subgroup_size != 64) {
        EmitBufferBarriers(program, joins);
    }
    if (runtime_info.cs.shared_memory_size == 0) {
        return;
    }
    if (invocations == 64 && profile.needs_lds_barriers) {
        EmitDivergenceAwareBarriers(program, joins);
        return;
    }
    for (const AbstractSyntaxNode& node : program.syntax_list) {
        if (node.type == NodeType::Block) {
            EmitBarrierInBlock(node.data.block, true);
        }
    }
}

} // namespace Shader::Optimization
