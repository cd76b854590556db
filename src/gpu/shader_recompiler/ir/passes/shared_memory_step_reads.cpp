// A step of a lock-step wave under a per-lane if (`if (l < 32) u[i] +=
// u[i + 16]`) reads words other lanes of the wave write in the same step;
// the wave reads them all before it writes any. Host subgroups of that wave
// run the step one after another, and no barrier can go under the if. The
// step's reads move in front of the if, where the barrier pass puts a
// workgroup barrier between them and the writes.

#include "gpu/shader_recompiler/ir/passes/shared_memory_step_reads.h"

#include <vector>

#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/passes/shared_memory_access.h"

namespace Shader::Optimization {

namespace {

using IR::AbstractSyntaxNode;
using IR::Opcode;
using NodeType = AbstractSyntaxNode::Type;

/// Instructions any lane may run in place of the if's lanes: arithmetic,
/// compares, selects, conversions and composites, the lane's own ids, and
/// shared reads.
bool MayRunForEveryLane(const IR::Inst& inst, std::optional<u32> moved) {
    const Opcode op = inst.GetOpcode();
    if (inst.IsPhi() || inst.MayHaveSideEffects()) {
        return false;
    }
    if (SharedAccessOf(inst, moved) == SharedAccess::Read) {
        return true;
    }
    return (op >= Opcode::CompositeConstructU32x2 && op <= Opcode::ConvertS32S16) ||
           op == Opcode::LaneId || op == Opcode::GetAttributeU32;
}

class StepReads {
public:
    StepReads(const std::unordered_set<const IR::Block*>& run_, std::optional<u32> moved_)
        : run{run_}, moved{moved_} {}

    /// Adds `inst` and what it takes from the run's blocks; false when any
    /// of them must stay where it is.
    bool Add(IR::Inst& inst) {
        if (!run.contains(inst.GetParent()) || members.contains(&inst)) {
            return true;
        }
        if (!MayRunForEveryLane(inst, moved)) {
            return false;
        }
        for (size_t arg = 0; arg < inst.NumArgs(); ++arg) {
            IR::Inst* const source = inst.Arg(arg).TryInst();
            if (source != nullptr && !Add(*source)) {
                return false;
            }
        }
        members.insert(&inst);
        return true;
    }

    bool Empty() const {
        return members.empty();
    }

    void Clear() {
        members.clear();
    }

    /// Moves the members to the end of `entry`, in the run's order.
    void MoveTo(IR::Block& entry, const std::vector<IR::Block*>& blocks) {
        for (IR::Block* block : blocks) {
            for (auto it = block->begin(); it != block->end();) {
                IR::Inst& inst = *it++;
                if (members.contains(&inst)) {
                    block->Instructions().erase(IR::Block::InstructionList::s_iterator_to(inst));
                    entry.Instructions().push_back(inst);
                    inst.SetParent(&entry);
                }
            }
        }
        members.clear();
    }

private:
    const std::unordered_set<const IR::Block*>& run;
    const std::optional<u32> moved;
    std::unordered_set<const IR::Inst*> members;
};

bool IsBarrier(Opcode op) {
    return op == Opcode::Barrier || op == Opcode::SubgroupBarrier ||
           op == Opcode::WorkgroupMemoryBarrier || op == Opcode::DeviceMemoryBarrier;
}

} // namespace

void HoistPerLaneStepReads(IR::Program& program,
                           const std::unordered_set<const IR::Block*>& uniform,
                           std::optional<u32> moved_binding) {
    std::unordered_set<const IR::Block*> loop_headers;
    for (const AbstractSyntaxNode& node : program.syntax_list) {
        if (node.type == NodeType::Repeat) {
            loop_headers.insert(node.data.repeat.loop_header);
        }
    }
    IR::Block* entry = nullptr;     // the last block the whole group ran
    IR::Block* step_body = nullptr; // the body of the per-lane if `entry` ends in
    bool open = false;              // whether the run's reads may still move
    bool writes = false;            // whether the run writes
    std::vector<IR::Block*> run_order;
    std::unordered_set<const IR::Block*> run;
    StepReads reads{run, moved_binding};
    // The reads move only where the run writes after them.
    const auto end_run = [&] {
        if (writes && !reads.Empty()) {
            reads.MoveTo(*entry, run_order);
        }
        reads.Clear();
        run_order.clear();
        run.clear();
        open = false;
        writes = false;
    };
    const AbstractSyntaxNode* previous = nullptr;
    for (const AbstractSyntaxNode& node : program.syntax_list) {
        switch (node.type) {
        case NodeType::Block: {
            IR::Block* const block = node.data.block;
            if (uniform.contains(block)) {
                end_run();
                entry = block;
                step_body = nullptr;
                break;
            }
            if (run_order.empty()) {
                // The if's body, right after the if that `entry` ends in.
                open = block == step_body && previous->type == NodeType::If;
            }
            run_order.push_back(block);
            run.insert(block);
            open &= !loop_headers.contains(block);
            for (IR::Inst& inst : block->Instructions()) {
                const SharedAccess access = SharedAccessOf(inst, moved_binding);
                if (IsBarrier(inst.GetOpcode())) {
                    if (!writes) {
                        // A barrier before any write orders the reads already.
                        reads.Clear();
                    }
                    open = false;
                }
                if (access == SharedAccess::Write) {
                    writes = true;
                    open = false;
                }
                if (open && access == SharedAccess::Read) {
                    open = reads.Add(inst);
                }
            }
            break;
        }
        case NodeType::If:
            if (run_order.empty() && previous != nullptr && previous->type == NodeType::Block &&
                previous->data.block == entry && entry != nullptr &&
                !uniform.contains(node.data.if_node.body)) {
                step_body = node.data.if_node.body;
            }
            break;
        case NodeType::EndIf:
            break;
        default:
            // Loops run their reads each round; breaks and returns leave
            // lanes behind.
            open = false;
            break;
        }
        previous = &node;
    }
    end_run();
}

} // namespace Shader::Optimization
