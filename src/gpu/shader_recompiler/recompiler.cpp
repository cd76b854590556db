// The translation driver: decode, build the graph, translate, then run the
// IR passes in their fixed order. Steps whose pass does not exist yet are
// marked where they belong.

#include "gpu/shader_recompiler/recompiler.h"

#include <algorithm>
#include <new>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gpu/shader_recompiler/fault_injection.h"
#include "gpu/shader_recompiler/frontend/decoder.h"
#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/frontend/structured_control_flow.h"
#include "gpu/shader_recompiler/frontend/translate/translator.h"
#include "gpu/shader_recompiler/frontend/wave_skip_checks.h"
#include "gpu/shader_recompiler/ir/dump.h"
#include "gpu/shader_recompiler/ir/passes/flatten_extended_userdata.h"
#include "gpu/shader_recompiler/ir/passes/ir_passes.h"
#include "gpu/shader_recompiler/ir/passes/lane_passes.h"
#include "gpu/shader_recompiler/ir/passes/shared_memory_passes.h"
#include "gpu/shader_recompiler/ir/passes/resource_patching.h"
#include "gpu/shader_recompiler/ir/passes/stage_passes.h"
#include "gpu/shader_recompiler/ir/work_bound.h"
#include "gpu/shader_recompiler/ir/post_order.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"

namespace Shader {

namespace {

/// `s_mov_b32 vcc_hi, <literal>`: the first instruction of every shader the
/// console's compiler emits.
constexpr u32 kExpectedFirstWord = 0xBEEB03FF;

/// Chunk size of the graph's block pool: one chunk serves almost every shader.
constexpr u64 kGcnBlockChunkSize = 64;

/// The bound on one translation's work: IR instructions and blocks alive at
/// once, a base plus a share per code word. The largest shaders of the
/// console's compiler stay far below it (about ten instructions and a
/// fraction of a block per word); a translation that reaches it fails.
constexpr u64 kInstBase = u64{1} << 16;
constexpr u64 kInstsPerWord = 64;
constexpr u64 kBlockBase = u64{1} << 12;
constexpr u64 kBlocksPerWord = 8;

/// The bound on the steps of the loops over the program (ir/work_bound.h):
/// far above what the passes take on real code (a few thousand steps per
/// code word at most), far below a loop that never ends.
constexpr u64 kWorkBase = u64{1} << 22;
constexpr u64 kWorkPerWord = u64{1} << 12;

struct TranslationFailed {};

void Dump(const IR::Program& program, std::string_view phase) {
    IR::DumpProgram(program, NameOf(program.info.stage), program.info.pgm_hash, phase);
}

/// The tessellation transforms of the hull and domain stages, then ring
/// access elimination (which leaves stages without rings alone).
void RunStagePasses(IR::Program& program, RuntimeInfo& runtime_info) {
    switch (program.info.l_stage) {
    case SwStage::TessellationControl:
        Optimization::TessellationPreprocess(program, runtime_info);
        Optimization::HullShaderTransform(program, runtime_info);
        break;
    case SwStage::TessellationEval:
        Optimization::TessellationPreprocess(program, runtime_info);
        Optimization::DomainShaderTransform(program, runtime_info);
        break;
    default:
        break;
    }
    Optimization::RingAccessElimination(program, runtime_info);
}

/// Code no path from the entry reaches never runs, but the structured
/// program can hold such blocks (the exit of a loop that never ends, what
/// follows it) and the back end emits every block of the syntax list. The
/// passes walk the post order and never see them, so their variable
/// accesses would stay unrewritten and their opcodes unlowered: their
/// instructions go, and the conditions of their syntax nodes become false.
/// Runs after the phis are lowered to variables, when no reached block uses
/// a value of one of them.
void EmptyUnreachedBlocks(IR::Program& program) {
    const std::unordered_set<const IR::Block*> reached(program.post_order_blocks.begin(),
                                                       program.post_order_blocks.end());
    std::vector<IR::Block*> unreached;
    for (IR::Block* block : program.blocks) {
        if (!reached.contains(block)) {
            unreached.push_back(block);
        }
    }
    for (IR::Block* block : unreached) {
        for (IR::Inst& inst : block->Instructions()) {
            if (inst.GetOpcode() == IR::Opcode::ConditionRef) {
                inst.SetArg(0, IR::Value{false});
            } else {
                inst.ClearArgs();
            }
        }
    }
    for (IR::Block* block : unreached) {
        auto& insts = block->Instructions();
        for (auto it = insts.begin(); it != insts.end();) {
            if (it->GetOpcode() == IR::Opcode::ConditionRef || it->HasUses()) {
                ++it;
                continue;
            }
            it->Invalidate();
            it = insts.erase(it);
        }
    }
}

IR::Program Translate(std::span<const u32> code, Pools& pools, Info& info,
                      RuntimeInfo& runtime_info, const Profile& profile) {
    if (code.empty() || code.front() != kExpectedFirstWord) {
        LOG_WARNING(Render_Recompiler, "First instruction is not s_mov_b32 vcc_hi, #imm");
    }
    IR::Program program{info};
    program.ins_list.reserve(code.size());
    Gcn::GcnDecodeContext decoder;
    Gcn::GcnCodeSlice slice{code};
    while (!slice.atEnd()) {
        program.ins_list.push_back(decoder.decodeInstruction(slice));
    }

    pools.ReleaseContents();
    pools.inst_pool.SetLimit(kInstBase + kInstsPerWord * code.size());
    pools.block_pool.SetLimit(kBlockBase + kBlocksPerWord * code.size());
    Common::ObjectPool<Gcn::Block> gcn_block_pool{kGcnBlockChunkSize};
    gcn_block_pool.SetLimit(kBlockBase + kBlocksPerWord * code.size());
    Gcn::CFG cfg{gcn_block_pool, program.ins_list};
    if (cfg.blocks.empty()) {
        throw Gcn::ShaderCodeError("The shader has no instructions");
    }

    // Found on the machine code's graph as built; the shader fails for it
    // once every other reason it may fail for has been looked for.
    std::optional<std::string> wave_together = Gcn::FindExecSkipOfLiveScalarWrite(cfg);
    if (!wave_together) {
        wave_together = Gcn::FindEndBeforeRestore(cfg);
    }
    if (!wave_together) {
        wave_together = Gcn::FindCompareMaskReadWider(cfg);
    }
    EmitControlFlowGraph(program, pools, cfg, runtime_info, profile);
    if (!wave_together) {
        wave_together = Gcn::FindLaneLoopScalarReadAfter(cfg);
    }
    if (info.translation_failed) {
        throw TranslationFailed{};
    }
    InjectFault(CompileStep::Passes);
    Optimization::InjectClipDistanceAttributes(program, runtime_info);
    if (!profile.supports_fp64) {
        Optimization::LowerFp64ToFp32(program);
    }
    Optimization::SsaRewritePass(program);
    Optimization::ExecTurnOnCheckPass(program, runtime_info);
    Optimization::ConstantPropagationPass(program.post_order_blocks);
    Optimization::ReadLaneEliminationPass(program);
    RunStagePasses(program, runtime_info);
    Dump(program, "pre-res-discover.");
    const Optimization::ResourceDiscoveryList resources =
        Optimization::ResourceDiscoverPass(program, profile);
    Optimization::FlattenExtendedUserdataPass(program);
    Dump(program, "pre-res-patch.");
    Optimization::ResourcePatchingPass(info, resources, profile);
    Optimization::LowerBufferFormatToRaw(program);
    Optimization::SharedMemorySimplifyPass(program, profile);
    Optimization::SharedMemoryToStoragePass(program, runtime_info, profile);
    Optimization::LowerUserClipPlanes(program, runtime_info);
    Optimization::PhiSimplificationPass(program);
    Optimization::InverseBallotEliminationPass(program);
    Dump(program, "pre-lower-phi.");

    for (IR::Block* block : program.blocks) {
        block->ResetEdges();
        block->SsaRegValues().fill(IR::Value{});
    }
    Optimization::LowerPhisToRegsPass(program);
    // program.blocks still starts with the prologue's block.
    Gcn::Block* const entry = program.blocks.front()->SourceBlock();
    program.syntax_list = Gcn::BuildASL(pools, cfg, info, entry->is_dummy ? entry : nullptr);
    program.blocks = GenerateBlocks(program.syntax_list);
    program.post_order_blocks = IR::PostOrder(program.syntax_list.front().data.block);
    EmptyUnreachedBlocks(program);
    Optimization::SsaRepairPass(program);
    Optimization::SsaRewritePass(program);
    // The barriers follow the aggregated adds the wave-64 lowering will
    // match, with the uses that rewriting left dead gone.
    Optimization::DeadCodeEliminationPass(program);
    Optimization::SharedMemoryBarrierPass(program, pools, runtime_info, profile);
    Optimization::DeadCodeEliminationPass(program);
    Optimization::LowerWave64BallotPass(program, runtime_info, profile);
    Optimization::LowerHardwareIntrinsics(program);
    Optimization::ConstantPropagationPass(program.post_order_blocks);
    Optimization::DeadCodeEliminationPass(program);
    Optimization::CollectShaderInfoPass(program, profile);
    if (wave_together) {
        throw Gcn::ShaderCodeError(*wave_together);
    }
    Dump(program, "");
    return program;
}

} // namespace

std::optional<IR::Program> TranslateProgram(std::span<const u32> code, Pools& pools, Info& info,
                                            RuntimeInfo& runtime_info, const Profile& profile) {
    // Every way guest code can end a translation lands here: the shader
    // fails alone and the pools serve the next one. Checks that guest words
    // reach throw instead of stopping the process while the scope is alive.
    const Common::CheckFailureScope checks_fail_the_shader;
    const IR::WorkBound work{kWorkBase + kWorkPerWord * code.size()};
    try {
        return Translate(code, pools, info, runtime_info, profile);
    } catch (const Gcn::ShaderCodeError& error) {
        LOG_ERROR(Render_Recompiler, "{}", error.what());
    } catch (const TranslationFailed&) {
    } catch (const Common::CheckFailed& failed) {
        LOG_ERROR(Render_Recompiler, "The shader's IR failed a check: {}",
                  Gcn::CheckMessage(failed));
    } catch (const Common::PoolLimitReached&) {
        LOG_ERROR(Render_Recompiler,
                  "The shader's translation passed its bound of {} IR instructions and {} blocks",
                  pools.inst_pool.Limit(), pools.block_pool.Limit());
    } catch (const IR::WorkBoundReached& reached) {
        LOG_ERROR(Render_Recompiler, "{} ({} steps for {} code words)", reached.what(),
                  kWorkBase + kWorkPerWord * code.size(), code.size());
    } catch (const std::bad_alloc&) {
        LOG_ERROR(Render_Recompiler, "The shader's translation ran out of memory");
    } catch (const std::exception& error) {
        // A library exception a pass met on guest-made IR (an index out of
        // range...): the shader fails like any other.
        LOG_ERROR(Render_Recompiler, "The shader's translation failed: {}", error.what());
    }
    info.translation_failed = true;
    LOG_ERROR(Render_Recompiler, "Shader translation has failed");
    return std::nullopt;
}

/// The blocks reached from `from` (the branch's block not passed).
std::unordered_set<const Gcn::Block*> ReachedFrom(const Gcn::Block* from,
                                                  const Gcn::Block& branch) {
    std::unordered_set<const Gcn::Block*> seen{from};
    std::vector<const Gcn::Block*> stack{from};
    while (!stack.empty()) {
        IR::WorkBound::Charge("The walk of the code a branch on SCC of EXEC passes over");
        const Gcn::Block* block = stack.back();
        stack.pop_back();
        for (const Gcn::Block* next : {block->branch_true, block->branch_false}) {
            if (next != nullptr && next != &branch && seen.insert(next).second) {
                stack.push_back(next);
            }
        }
    }
    return seen;
}

/// A branch on SCC of a write of EXEC goes lane by lane; the wave takes one
/// side for all its lanes, the lanes that are off with it. Scalar writes
/// only one side runs before the two meet (wherever they are laid out) the
/// translation's lanes cannot take apart.
void RefuseSkippedScalarWrites(const Gcn::Block& block,
                               const std::optional<Gcn::Translator::SccOfExecWrite>& scc,
                               const Gcn::CFG& cfg) {
    if (!scc || (block.end_condition != IR::Condition::Scc0 &&
                 block.end_condition != IR::Condition::Scc1) ||
        block.branch_true == nullptr || block.branch_false == nullptr ||
        block.branch_true->begin_index <= block.end_index) {
        // A branch back closes a loop: the lanes off leave it, which is not
        // a skip.
        return;
    }
    const auto taken = ReachedFrom(block.branch_true, block);
    const auto fall = ReachedFrom(block.branch_false, block);
    std::vector<const Gcn::Block*> one_side;
    for (const auto* side : {&taken, &fall}) {
        const auto* other = side == &taken ? &fall : &taken;
        for (const Gcn::Block* reached : *side) {
            if (!other->contains(reached)) {
                one_side.push_back(reached);
            }
        }
    }
    std::ranges::sort(one_side, {}, &Gcn::Block::begin_index);
    for (const Gcn::Block* skipped : one_side) {
        for (std::uint32_t k = skipped->begin_index; k <= skipped->end_index; ++k) {
            const Gcn::GcnInst& inst = cfg.inst_list[k];
            const bool scalar_write =
                (inst.category == Gcn::InstCategory::ScalarALU ||
                 inst.category == Gcn::InstCategory::ScalarMemory ||
                 inst.opcode == Gcn::Opcode::V_READLANE_B32 ||
                 inst.opcode == Gcn::Opcode::V_READFIRSTLANE_B32) &&
                inst.dst_count > 0;
            if (scalar_write) {
                const Gcn::GcnInst& branch = block.end_inst;
                throw Gcn::ShaderCodeError(fmt::format(
                    "{} at {:#x} branches on SCC of {} at {:#x}, whether any lane of the wave is "
                    "on, over the scalar write {} at {:#x}, which the wave runs for all its lanes "
                    "or none and the translation's lanes cannot take apart",
                    branch.opcode, block.end - branch.length, scc->opcode, scc->pc, inst.opcode,
                    cfg.index_to_pc[k]));
            }
        }
    }
}

void EmitControlFlowGraph(IR::Program& program, Pools& pools, Gcn::CFG& cfg,
                          const RuntimeInfo& runtime_info, const Profile& profile) {
    Gcn::Translator translator{program.info, runtime_info, profile};
    translator.lane_origins = &program.lane_origins;
    translator.exec_turn_ons = &program.exec_turn_ons;
    // Each block's predecessors.
    std::unordered_map<const Gcn::Block*, std::vector<const Gcn::Block*>> predecessors;
    for (const Gcn::Block& gcn_block : cfg.blocks) {
        for (const Gcn::Block* next : {gcn_block.branch_true, gcn_block.branch_false}) {
            if (next != nullptr) {
                predecessors[next].push_back(&gcn_block);
            }
        }
    }
    // What SCC holds at each translated block's end.
    std::unordered_map<const Gcn::Block*, std::optional<Gcn::Translator::SccOfExecWrite>>
        scc_at_end;
    for (Gcn::Block& gcn_block : cfg.blocks) {
        IR::Block* block = pools.block_pool.Create(pools.inst_pool);
        block->SetSourceBlock(&gcn_block);
        block->SetGuestAddress(gcn_block.begin);
        gcn_block.ir_block = block;
        const std::span<const Gcn::GcnInst> insts{
            program.ins_list.data() + gcn_block.begin_index,
            gcn_block.end_index - gcn_block.begin_index + 1};
        // SCC of a write of EXEC holds at the entry when every predecessor,
        // translated already (no edge back), leaves SCC of the EXEC it
        // leaves (one write's or another's: SCC is whether any lane of it is
        // on).
        translator.scc_of_exec_write = std::nullopt;
        std::optional<Gcn::Translator::SccOfExecWrite> entry;
        bool held = predecessors.contains(&gcn_block);
        for (const Gcn::Block* pred : predecessors[&gcn_block]) {
            const auto at_end = scc_at_end.find(pred);
            if (at_end == scc_at_end.end() || !at_end->second) {
                held = false;
                break;
            }
            entry = at_end->second;
        }
        if (held) {
            translator.scc_of_exec_write = entry;
        }
        translator.Translate(block, gcn_block.begin, gcn_block.end_condition, insts);
        scc_at_end.emplace(&gcn_block, translator.scc_of_exec_write);
        gcn_block.scc_branch_by_lane = translator.scc_of_exec_write.has_value() &&
                                       (gcn_block.end_condition == IR::Condition::Scc0 ||
                                        gcn_block.end_condition == IR::Condition::Scc1);
        RefuseSkippedScalarWrites(gcn_block, translator.scc_of_exec_write, cfg);
        program.blocks.push_back(block);
    }
    // The prologue runs once: when code branches back to the first block, it
    // goes into a block of its own in front.
    Gcn::Block* const first = &*cfg.blocks.begin();
    const bool first_is_target = std::ranges::any_of(cfg.blocks, [first](const Gcn::Block& block) {
        return block.branch_true == first || block.branch_false == first;
    });
    if (first_is_target) {
        Gcn::Block* entry = cfg.block_pool.Create();
        entry->is_dummy = true;
        entry->end_condition = IR::Condition::True;
        entry->branch_true = first;
        IR::Block* block = pools.block_pool.Create(pools.inst_pool);
        block->SetSourceBlock(entry);
        entry->ir_block = block;
        program.blocks.insert(program.blocks.begin(), block);
    }
    translator.EmitPrologue(program.blocks.front());
    if (program.info.translation_failed) {
        return;
    }
    if (first_is_target) {
        program.blocks.front()->AddBranch(first->ir_block);
    }
    for (Gcn::Block& gcn_block : cfg.blocks) {
        if (gcn_block.branch_true != nullptr) {
            gcn_block.ir_block->AddBranch(gcn_block.branch_true->ir_block);
        }
        if (gcn_block.branch_false != nullptr) {
            gcn_block.ir_block->AddBranch(gcn_block.branch_false->ir_block);
        }
    }
    program.post_order_blocks = IR::PostOrder(program.blocks.front());
}

IR::BlockList GenerateBlocks(const IR::AbstractSyntaxList& syntax_list) {
    size_t num_blocks = 0;
    for (const IR::AbstractSyntaxNode& node : syntax_list) {
        num_blocks += node.type == IR::AbstractSyntaxNode::Type::Block ? 1 : 0;
    }
    IR::BlockList blocks;
    blocks.reserve(num_blocks);
    for (const IR::AbstractSyntaxNode& node : syntax_list) {
        if (node.type == IR::AbstractSyntaxNode::Type::Block) {
            blocks.push_back(node.data.block);
        }
    }
    return blocks;
}

} // namespace Shader
