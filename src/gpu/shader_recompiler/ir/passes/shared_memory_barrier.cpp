// Barriers a lock-step 64-lane wave made unneeded on the guest. The memory
// a group's lanes exchange through (shared memory, or the storage buffer it
// moved to, and the buffers the program both stores and reads) is accessed
// in the wave's order where the host runs the group's wave as several
// subgroups: per-lane code whose accesses meet runs in the group's lock
// step first (lock_step_regions.h), then workgroup barriers go where
// accesses meet in code the whole group runs; none inside per-lane control
// flow, where accesses that meet are left only under control flow some
// lanes return from, and refused. Buffers order their reads, stores and
// atomics as shared memory does, apart from it.
// Where a host subgroup holds a whole wave, subgroup barriers order each
// block's shared accesses.

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/ir/passes/append_slots.h"
#include "gpu/shader_recompiler/ir/passes/lane_passes.h"
#include "gpu/shader_recompiler/ir/passes/lane_sources.h"
#include "gpu/shader_recompiler/ir/passes/lane_uniformity.h"
#include "gpu/shader_recompiler/ir/passes/lock_step_regions.h"
#include "gpu/shader_recompiler/ir/passes/shared_memory_access.h"
#include "gpu/shader_recompiler/ir/passes/shared_memory_passes.h"
#include "gpu/shim/assert.h"

namespace Shader::Optimization {

namespace {

using IR::AbstractSyntaxNode;
using IR::Opcode;
using NodeType = AbstractSyntaxNode::Type;

IR::Block::iterator AfterPhis(IR::Block* block) {
    auto it = block->begin();
    while (it != block->end() && it->IsPhi()) {
        ++it;
    }
    return it;
}

/// The GCN instruction behind a shared access, for a refusal.
std::string Origin(const IR::Program& program, const IR::Inst& inst) {
    const auto origin = program.lane_origins.find(&inst);
    return origin == program.lane_origins.end()
               ? fmt::format("A shared memory access ({})", inst.GetOpcode())
               : fmt::format("{} at {:#x}", origin->second.first, origin->second.second);
}

/// The blocks the whole group runs: the uniformity rule's, without the
/// headers of loops whose lanes leave one by one (the lanes still in such a
/// loop run its header again, as they run its body).
std::unordered_set<const IR::Block*> GroupBlocks(const IR::Program& program,
                                                 const WaveUniformity& uniformity) {
    std::unordered_set<const IR::Block*> uniform(uniformity.uniform.begin(),
                                                 uniformity.uniform.end());
    std::unordered_map<const IR::Block*, const IR::Block*> bodies;
    for (const AbstractSyntaxNode& node : program.syntax_list) {
        if (node.type == NodeType::Loop) {
            bodies.emplace(node.data.loop.merge, node.data.loop.body);
        } else if (node.type == NodeType::Repeat) {
            const auto body = bodies.find(node.data.repeat.merge);
            if (body != bodies.end() && !uniform.contains(body->second)) {
                uniform.erase(node.data.repeat.loop_header);
            }
        }
    }
    return uniform;
}

/// Orders the exchanged accesses of a group whose waves the host splits into
/// several subgroups as the lock-step wave orders them, once per-lane code
/// whose accesses meet runs in the group's lock step
/// (RunPerLaneCodeInLockStep). In blocks the whole group runs, a workgroup
/// barrier goes in front of an access that meets one made since the last
/// barrier (PendingAccesses), across ifs, breaks and back edges. A run of
/// blocks under per-lane control flow (a per-lane if, a loop whose lanes
/// leave one by one, what follows a return some lanes took) takes no
/// barrier: the last block the group ran before it takes one where the
/// run's accesses meet what came before, and the first one after it takes
/// one where every lane is back. Accesses that meet inside such a run (in
/// one round or across the rounds of a loop in it) are left only where the
/// per-lane code could not be rebuilt, because lanes return from it; no
/// barrier can order them and the shader is refused, naming the access.
class WaveOrder {
public:
    WaveOrder(IR::Program& program_, std::unordered_set<const IR::Block*> uniform_,
              const std::unordered_set<const IR::Inst*>& bookkeeping_,
              const ExchangedMemory& memory_, u32 subgroup_)
        : program{program_}, uniform{std::move(uniform_)}, bookkeeping{bookkeeping_},
          memory{memory_}, subgroup{subgroup_} {}

    void Run() {
        for (const AbstractSyntaxNode& node : program.syntax_list) {
            switch (node.type) {
            case NodeType::Block:
                if (uniform.contains(node.data.block)) {
                    UniformBlock(node.data.block);
                } else {
                    PerLaneBlock(node.data.block);
                }
                break;
            case NodeType::If:
                if (!in_run && uniform.contains(node.data.if_node.body)) {
                    at_ifs.push_back({node.data.if_node.merge, pending});
                }
                break;
            case NodeType::EndIf:
                if (!at_ifs.empty() && at_ifs.back().merge == node.data.end_if.merge) {
                    // The lanes that skipped the body bring what was open at the if.
                    pending.Add(at_ifs.back().open);
                    at_ifs.pop_back();
                }
                break;
            case NodeType::Loop:
                if (!in_run && uniform.contains(node.data.loop.body)) {
                    loops.push_back({node.data.loop.merge});
                } else {
                    // The header, in front of the loop node, runs each round.
                    run_loops.push_back(last_block);
                }
                break;
            case NodeType::Break:
                for (auto loop = loops.rbegin(); !in_run && loop != loops.rend(); ++loop) {
                    if (loop->merge == node.data.break_node.merge) {
                        loop->exit.Add(pending);
                        break;
                    }
                }
                break;
            case NodeType::Repeat:
                if (!loops.empty() && loops.back().merge == node.data.repeat.merge) {
                    Repeat();
                } else if (!run_loops.empty()) {
                    const RunLoop loop = run_loops.back();
                    run_loops.pop_back();
                    if (loop.first != nullptr && loop.tail.Conflicts(loop.head)) {
                        // The next round's first accesses come after this
                        // round's last ones.
                        throw Refusal(*loop.first);
                    }
                    if (!run_loops.empty()) {
                        run_loops.back().Add(loop);
                    }
                } else if (in_run && uniform.contains(node.data.repeat.loop_header) &&
                           run_all.Any()) {
                    // A back edge from per-lane code to a header the group
                    // runs whole leaves no place for the barrier between.
                    throw Refusal(*run_first);
                }
                break;
            default:
                break;
            }
        }
    }

private:
    struct IfState {
        const IR::Block* merge;
        PendingAccesses open;
    };
    /// A loop the whole group runs: the accesses in it and what its breaks
    /// carry to its merge.
    struct LoopState {
        const IR::Block* merge;
        PendingAccesses accessed{};
        PendingAccesses exit{};
    };

    /// A loop under per-lane control flow: the accesses no barrier of the
    /// round precedes meet those none follows across its back edge. An
    /// inner loop may run no round: its barriers order nothing outside it.
    struct RunLoop {
        PendingAccesses head;             ///< before the round's first barrier
        const IR::Inst* first = nullptr;  ///< the first of them
        bool barrier = false;
        PendingAccesses tail;             ///< after the round's last barrier

        void Access(const IR::Inst& inst, const SharedAccess& access) {
            if (!barrier) {
                head.Add(access);
                first = first == nullptr ? &inst : first;
            }
            tail.Add(access);
        }
        void Barrier() {
            barrier = true;
            tail = {};
        }
        void Add(const RunLoop& inner) {
            if (!barrier) {
                head.Add(inner.head);
                first = first == nullptr ? inner.first : first;
            }
            tail.Add(inner.tail);
        }
    };

    /// The back edge carries what is open to the header: a barrier at its
    /// end when the loop holds an access that would meet it.
    void Repeat() {
        const LoopState loop = loops.back();
        loops.pop_back();
        if (pending.Conflicts(loop.accessed)) {
            EmitAtEnd(last_uniform);
        }
        pending.Add(loop.exit);
        if (!loops.empty()) {
            loops.back().accessed.Add(loop.accessed);
        }
    }

    void Note(const SharedAccess& access) {
        if (!loops.empty()) {
            loops.back().accessed.Add(access);
        }
    }

    SharedAccess AccessOf(const IR::Inst& inst) const {
        return bookkeeping.contains(&inst) ? SharedAccess{} : SharedAccessOf(inst, memory);
    }

    void UniformBlock(IR::Block* block) {
        if (in_run) {
            in_run = false;
            // Where the run left accesses a later one may meet, every lane
            // is back here; buffer reads alone wait for the later store
            // that meets them, here or after.
            const bool back = run_all.Any() && !run_all.OnlyBufferReads();
            const IR::Block::iterator start = AfterPhis(block);
            if (back && (start == block->end() || start->GetOpcode() != Opcode::Barrier)) {
                IR::IREmitter ir{*block, start};
                ir.Barrier(memory.OnBuffers());
            }
            if (back) {
                pending = {};
            } else {
                pending.Add(run_all);
            }
        }
        last_uniform = block;
        last_block = {};
        for (auto it = block->begin(); it != block->end(); ++it) {
            if (it->GetOpcode() == Opcode::Barrier) {
                pending = {};
                continue;
            }
            const SharedAccess access = AccessOf(*it);
            if (pending.Conflicts(access)) {
                IR::IREmitter ir{*block, it};
                ir.Barrier(memory.OnBuffers());
                pending = {};
            }
            pending.Add(access);
            Note(access);
        }
    }

    void PerLaneBlock(IR::Block* block) {
        last_block = {};
        if (!in_run) {
            in_run = true;
            run_entry = last_uniform;
            run_first = nullptr;
            run = {};
            run_all = {};
        }
        for (IR::Inst& inst : block->Instructions()) {
            if (inst.GetOpcode() == Opcode::Barrier) {
                // The guest's own barrier keeps its meaning.
                run = {};
                last_block.Barrier();
                if (!run_loops.empty()) {
                    run_loops.back().Barrier();
                }
                continue;
            }
            const SharedAccess access = AccessOf(inst);
            if (!access.Any()) {
                continue;
            }
            if (pending.Conflicts(access)) {
                EmitAtEnd(run_entry);
            }
            Note(access);
            run_first = run_first == nullptr ? &inst : run_first;
            if (run.Conflicts(access)) {
                throw Refusal(inst);
            }
            run.Add(access);
            run_all.Add(access);
            last_block.Access(inst, access);
            if (!run_loops.empty()) {
                run_loops.back().Access(inst, access);
            }
        }
    }

    void EmitAtEnd(IR::Block* block) {
        if (block != nullptr) {
            IR::IREmitter ir{*block, block->end()};
            ir.Barrier(memory.OnBuffers());
        }
        pending = {};
    }

    Gcn::ShaderCodeError Refusal(const IR::Inst& inst) const {
        return Gcn::ShaderCodeError(fmt::format(
            "{} meets {} accesses other lanes of its wave made before it with no "
            "barrier between, under per-lane control flow that some lanes return from, which "
            "{}-lane host subgroups cannot keep in the wave's order",
            Origin(program, inst), AccessOf(inst).buffer ? "buffer" : "shared memory",
            subgroup));
    }

    IR::Program& program;
    const std::unordered_set<const IR::Block*> uniform;
    const std::unordered_set<const IR::Inst*>& bookkeeping;
    const ExchangedMemory& memory;
    const u32 subgroup;
    PendingAccesses pending;
    std::vector<IfState> at_ifs;
    std::vector<LoopState> loops;
    IR::Block* last_uniform = nullptr;
    /// Within a run of per-lane blocks: the last block the group ran before
    /// it, its first shared access and its accesses since the last barrier.
    bool in_run = false;
    IR::Block* run_entry = nullptr;
    const IR::Inst* run_first = nullptr;
    PendingAccesses run;
    PendingAccesses run_all; ///< all its accesses
    /// The loops inside the run (their headers included): the accesses in
    /// one meet across the back edge.
    std::vector<RunLoop> run_loops;
    RunLoop last_block{};
};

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
        if (IsSharedLoadOp(it->GetOpcode())) {
            if (state == State::Written) {
                emit(it);
            }
            state = State::Read;
        } else if (IsSharedStoreInst(*it)) {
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

void SharedMemoryBarrierPass(IR::Program& program, Pools& pools, const RuntimeInfo& runtime_info,
                             const Profile& profile) {
    if (program.info.stage != HwStage::Compute) {
        return;
    }
    const u64 invocations = runtime_info.cs.Invocations();
    const bool shared = runtime_info.cs.shared_memory_size != 0;
    // A host without 64-lane subgroups runs a wave as several subgroups
    // unless the whole group fits in one.
    const bool split_shared = shared && profile.needs_lds_barriers &&
                              (invocations >= kLanesPerWave || invocations > profile.subgroup_size);
    const bool split_buffers = profile.subgroup_size < std::min<u64>(invocations, kLanesPerWave);
    const bool short_wave = invocations % kLanesPerWave != 0;
    ExchangedMemory memory{};
    if (split_buffers) {
        const std::vector<HostWaveAdd> adds = FindHostWaveAtomicAdds(program, short_wave);
        AppendLists lists = FindAppendLists(program, adds, runtime_info.cs.workgroup_size);
        memory = FindExchangedBuffers(program, lists.unordered_adds);
        memory.buffers |= lists.ordered_bindings | lists.stores_meeting;
        memory.unknown_buffer = memory.unknown_buffer || lists.ordered_unknown;
        memory.slots = std::move(lists.slots);
        memory.counter_adds = std::move(lists.counter_adds);
        memory.reads_off_counters = std::move(lists.reads_off_counters);
    }
    memory.shared = split_shared;
    memory.moved = split_shared ? MovedSharedBinding(program.info) : std::nullopt;
    if (memory.Any()) {
        // Where lanes part, and the blocks the whole group runs.
        WaveUniformity uniformity = FindWaveUniformity(program, short_wave);
        std::unordered_set<const IR::Block*> group_blocks = GroupBlocks(program, uniformity);
        std::unordered_set<const IR::Inst*> bookkeeping;
        if (RunPerLaneCodeInLockStep(program, pools, group_blocks, memory, runtime_info, profile,
                                     bookkeeping)) {
            uniformity = FindWaveUniformity(program, short_wave);
            group_blocks = GroupBlocks(program, uniformity);
        }
        WaveOrder{program, std::move(group_blocks), bookkeeping, memory, profile.subgroup_size}
            .Run();
    }
    if (!shared || split_shared) {
        return;
    }
    for (const AbstractSyntaxNode& node : program.syntax_list) {
        if (node.type == NodeType::Block) {
            EmitBarrierInBlock(node.data.block, true);
        }
    }
}

} // namespace Shader::Optimization
