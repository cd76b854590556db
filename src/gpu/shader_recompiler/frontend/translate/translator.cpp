// The translator object, the per-block loop, the dispatch by category and the
// scratch vector registers.

#include "gpu/shader_recompiler/frontend/translate/translator.h"

#include <exception>
#include <new>
#include <optional>
#include <utility>

#include "gpu/common/object_pool.h"
#include "gpu/shader_recompiler/fault_injection.h"
#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/ir/program.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"

namespace Shader::Gcn {

namespace {

/// A write of EXEC that also sets SCC from the new EXEC: a 64-bit logical
/// operation or S_NOT_B64 into EXEC, and the save-and-mask family.
bool WritesExecAndScc(const GcnInst& inst) {
    if (inst.IsSaveExec()) {
        return true;
    }
    switch (inst.opcode) {
    case Opcode::S_AND_B64:
    case Opcode::S_OR_B64:
    case Opcode::S_XOR_B64:
    case Opcode::S_ANDN2_B64:
    case Opcode::S_ORN2_B64:
    case Opcode::S_NAND_B64:
    case Opcode::S_NOR_B64:
    case Opcode::S_XNOR_B64:
    case Opcode::S_NOT_B64:
        return inst.dst[0].field == OperandField::ExecLo;
    default:
        return false;
    }
}

bool IsVertexTypeStage(HwStage stage) {
    return stage == HwStage::Vertex || stage == HwStage::Export || stage == HwStage::Local;
}

} // namespace

Translator::Translator(Info& info_, const RuntimeInfo& runtime_info_, const Profile& profile_)
    : info{info_}, runtime_info{runtime_info_},
      profile{profile_}, next_scratch_vgpr{runtime_info_.program_word.NumVgprs()} {
    if (runtime_info.hw_stage != HwStage::Fragment) {
        return;
    }
    const u32 layout = runtime_info.fs.input_addr;
    size_t reg = 0;
    for (size_t bit = 0; bit < kBarycentricInputs.size(); ++bit) {
        if (((layout >> bit) & 1) == 0) {
            continue;
        }
        const BarycentricInput& input = kBarycentricInputs[bit];
        for (u32 i = 0; i < input.num_regs && reg < fragment_input_attributes.size(); ++i) {
            fragment_input_attributes[reg++] = input.attribute;
        }
    }
}

void Translator::Translate(IR::Block* block, u32 block_pc, IR::Condition cond,
                           std::span<const GcnInst> insts) {
    // An empty block is left alone, unless it is a guard on EXEC split off
    // in front of vector code: it only branches.
    if (insts.empty() && cond != IR::Condition::Execz && cond != IR::Condition::Execnz) {
        return;
    }
    ir = IR::IREmitter{*block, block->begin()};
    pc = block_pc;
    for (const GcnInst& inst : insts) {
        const u32 inst_pc = pc;
        pc += inst.length;
        if (inst.opcode == Opcode::S_SWAPPC_B64) {
            if (!IsVertexTypeStage(info.stage)) {
                throw ShaderCodeError(fmt::format(
                    "S_SWAPPC_B64 in a {} shader: only vertex-type stages call a fetch subroutine",
                    NameOf(info.stage)));
            }
            EmitFetch(inst);
            continue;
        }
        // New instructions go in front of the insertion point, after `last`.
        IR::Inst* const last = ir.insertion_point == block->begin() ? nullptr
                                                                    : &*std::prev(ir.insertion_point);
        try {
            InjectFault(CompileStep::Translate);
            TranslateInstruction(inst);
            if (ir.block == block) {
                auto it = last == nullptr ? block->begin()
                                          : std::next(IR::Block::InstructionList::s_iterator_to(*last));
                bool writes_scc = false;
                IR::Inst* set_exec = nullptr;
                for (; it != ir.insertion_point && it != block->end(); ++it) {
                    writes_scc = writes_scc || it->GetOpcode() == IR::Opcode::SetScc;
                    if (it->GetOpcode() == IR::Opcode::SetExec) {
                        set_exec = &*it;
                    }
                    if (lane_origins != nullptr && (IR::IsLaneOperation(it->GetOpcode()) ||
                                                    IR::IsSharedMemoryAccess(it->GetOpcode()) ||
                                                    IR::IsBufferMemoryAccess(it->GetOpcode()))) {
                        lane_origins->emplace(&*it, std::pair{inst.opcode, inst_pc});
                    }
                }
                if (writes_scc) {
                    scc_of_exec_write = std::nullopt;
                    if (set_exec != nullptr && WritesExecAndScc(inst)) {
                        scc_of_exec_write = SccOfExecWrite{inst.opcode, inst_pc};
                    }
                } else if (set_exec != nullptr && !inst.IsCmpx()) {
                    // S_MOV_B64 exec and the like may give lanes back: SCC no
                    // longer says whether any lane of this EXEC is on.
                    scc_of_exec_write = std::nullopt;
                }
            }
        } catch (const ShaderCodeError&) {
            throw;
        } catch (const Common::PoolLimitReached&) {
            throw; // the driver reports the bound
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const Common::CheckFailed& failed) {
            // A check the instruction's words reached: the driver fails the
            // shader, and the log names the instruction.
            throw ShaderCodeError(
                fmt::format("{} at {:#x} cannot be translated: {}", inst.opcode, inst_pc,
                            CheckMessage(failed)));
        } catch (const std::exception& error) {
            // Any other library exception (an index out of range...) as well.
            throw ShaderCodeError(fmt::format("{} at {:#x} cannot be translated: {}", inst.opcode,
                                              inst_pc, error.what()));
        }
    }
    if ((cond == IR::Condition::Scc0 || cond == IR::Condition::Scc1) && scc_of_exec_write) {
        // SCC is "EXEC is not 0": the wave's S_CBRANCH_EXECNZ /
        // S_CBRANCH_EXECZ on EXEC, which each lane takes on its own bit.
        const IR::U1 lane = ir.GetExec();
        block->SetBranchCondition(
            ir.ConditionRef(cond == IR::Condition::Scc1 ? lane : ir.LogicalNot(lane)));
        return;
    }
    if (cond != IR::Condition::False && cond != IR::Condition::True) {
        block->SetBranchCondition(ir.ConditionRef(ir.Condition(cond)));
    }
}

void Translator::TranslateInstruction(const GcnInst& inst) {
    switch (inst.category) {
    case InstCategory::ScalarALU:
        return EmitScalarAlu(inst);
    case InstCategory::ScalarMemory:
        return EmitScalarMemory(inst);
    case InstCategory::VectorALU:
        return EmitVectorAlu(inst);
    case InstCategory::VectorMemory:
        return EmitVectorMemory(inst);
    case InstCategory::FlowControl:
        return EmitFlowControl(inst);
    case InstCategory::DataShare:
        return EmitDataShare(inst);
    case InstCategory::VectorInterpolation:
        return EmitVectorInterpolation(inst);
    case InstCategory::Export:
        return EmitExport(inst);
    case InstCategory::DebugProfile:
        return;
    case InstCategory::Undefined:
        break;
    }
    throw ShaderCodeError(fmt::format("{} ({}) has no defined behaviour (category {})",
                                      inst.opcode, static_cast<u32>(inst.opcode),
                                      static_cast<u32>(inst.category)));
}

void Translator::LogMissingOpcode(const GcnInst& inst) {
    LOG_ERROR(Render_Recompiler, "Unknown opcode {} ({}, category = {})", inst.opcode,
              static_cast<u32>(inst.opcode), inst.category);
    info.translation_failed = true;
}

IR::VectorReg Translator::GetScratchVgpr(u32 index) {
    if (const auto it = scratch_vgprs.find(index); it != scratch_vgprs.end()) {
        return it->second;
    }
    if (next_scratch_vgpr >= IR::NUM_VECTOR_REGS) {
        throw ShaderCodeError("Out of VGPRs");
    }
    const IR::VectorReg reg{next_scratch_vgpr++};
    scratch_vgprs.emplace(index, reg);
    return reg;
}

} // namespace Shader::Gcn
