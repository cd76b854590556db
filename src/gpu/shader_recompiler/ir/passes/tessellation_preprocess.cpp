// Finds the tessellation constants a hull or domain shader addresses LDS
// through, reads them from guest memory into the run-time record, folds the
// constant reads the host layout decides, and marks every LDS access with
// the region (input control points, output control points, patch constants)
// its address is built from.

#include <deque>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/ir/passes/ir_passes.h"
#include "gpu/shader_recompiler/ir/passes/stage_passes.h"

namespace Shader::Optimization {

namespace {

using Gcn::ShaderCodeError;
using IR::Opcode;

// Exclusive bound on the dword index of a constant read: RewriteConstantReads accepts 0 to 8 and
// throws from 9 on.
constexpr u32 kNumTessConstants = 9;

/// Where the constants' buffer descriptor lies: in the user data
/// (ptr_base 104, dword_offset its first register) or behind a pointer.
struct TessConstLocation {
    u32 ptr_base;
    u32 dword_offset;
    // LocateTessConstants uses the comparison to detect two blocks that disagree,
    // RewriteConstantReads to pick out the reads that go through the located descriptor.
    bool operator==(const TessConstLocation&) const = default;
};

bool IsLdsAccess(Opcode opcode) {
    return opcode == Opcode::LoadSharedU32 || opcode == Opcode::LoadSharedU64 ||
           opcode == Opcode::WriteSharedU32 || opcode == Opcode::WriteSharedU64;
}

// Null both for a value that is no instruction and for an instruction of another opcode, so the
// matchers below can test a whole shape one step at a time.
const IR::Inst* InstOf(const IR::Value& value, Opcode opcode) {
    const IR::Inst* inst = value.TryInst();
    return inst != nullptr && inst->GetOpcode() == opcode ? inst : nullptr;
}

std::optional<u32> UserDataRegister(const IR::Value& value) {
    const IR::Inst* inst = InstOf(value, Opcode::GetUserData);
    if (inst == nullptr) {
        return std::nullopt;
    }
    return static_cast<u32>(inst->Arg(0).ScalarReg());
}

// Matches the descriptor by its first dword alone. If that dword is a user data register, the
// location is that register under the TESS_CONSTS_IN_USER_DATA marker. If it is a ReadConst with
// an immediate offset, the location is the register holding the pointer's first half plus that
// offset: a pointer starting in register 2, read at offset 4, gives {2, 4}. Any other shape gives
// nullopt, which LocateTessConstants treats as an error and RewriteConstantReads as a read of some
// other buffer.
std::optional<TessConstLocation> FindTessConstantSharp(const IR::Inst& read) {
    const IR::Inst* handle = InstOf(read.Arg(0), Opcode::CompositeConstructU32x4);
    if (handle == nullptr) {
        return std::nullopt;
    }
    const IR::Value first = handle->Arg(0);
    if (const std::optional<u32> reg = UserDataRegister(first)) {
        return TessConstLocation{InfoPersistent::TESS_CONSTS_IN_USER_DATA, *reg};
    }
    const IR::Inst* load = InstOf(first, Opcode::ReadConst);
    if (load == nullptr || !load->Arg(1).IsImmediate()) {
        return std::nullopt;
    }
    const IR::Inst* pointer = InstOf(load->Arg(0), Opcode::CompositeConstructU32x2);
    if (pointer == nullptr) {
        return std::nullopt;
    }
    const std::optional<u32> reg = UserDataRegister(pointer->Arg(0));
    if (!reg) {
        return std::nullopt;
    }
    return TessConstLocation{*reg, load->Arg(1).U32()};
}

/// The ReadConstBuffer an address is built from, searched breadth first
/// through the instructions it is computed from.
const IR::Inst* FindConstantRead(const IR::Value& address) {
    IR::Inst* start = address.TryInst();
    if (start == nullptr) {
        return nullptr;
    }
    // Breadth first means the read fewest steps from the address wins when several feed it. The
    // visited set keeps the search finite, since phis of a loop can lead back to themselves.
    std::deque<IR::Inst*> queue{start};
    std::unordered_set<IR::Inst*> visited{start};
    while (!queue.empty()) {
        IR::Inst* inst = queue.front();
        queue.pop_front();
        if (inst->GetOpcode() == Opcode::ReadConstBuffer) {
            return inst;
        }
        const auto visit = [&](const IR::Value& arg) {
            IR::Inst* next = arg.TryInst();
            if (next != nullptr && visited.insert(next).second) {
                queue.push_back(next);
            }
        };
        // A phi pairs each operand with the block it comes from; only the value is followed.
        if (inst->IsPhi()) {
            for (const auto& operand : inst->PhiArgs()) {
                visit(operand.second);
            }
        } else {
            for (const IR::Value& arg : inst->Args()) {
                visit(arg);
            }
        }
    }
    return nullptr;
}

/// Marks the LDS accesses whose address a constant read flows into. Phis
/// remember through which operand an earlier walk entered them; entering
/// one through another operand makes the rest of that path ambiguous.
class TessConstantUseWalker {
public:
    // Call this before the read's uses are replaced, as the walk starts from them. The visited set
    // is per walk, while the phi records outlive it: comparing the operands of different walks is
    // what reveals an address that may come from either of two constants.
    void WalkUsersOfTessConstant(IR::Inst& read, AttributeRegion kind) {
        visited.clear();
        std::vector<Step> pending;
        for (const IR::Use& use : read.Uses()) {
            pending.push_back({use.user, use.operand, false});
        }
        // An explicit stack: use chains of guest code can be as long as the
        // shader.
        while (!pending.empty()) {
            const Step step = pending.back();
            pending.pop_back();
            Visit(step, kind, pending);
        }
        ++walk;
    }

private:
    struct Step {
        IR::Inst* user;
        u32 operand;
        bool ambiguous;
    };

    void Visit(Step step, AttributeRegion kind, std::vector<Step>& pending) {
        IR::Inst* const user = step.user;
        // Only operand 0, the address, gives an access its region. A constant that arrives as the
        // data of a write says nothing about where the write goes.
        if (IsLdsAccess(user->GetOpcode()) && step.operand == 0) {
            if (step.ambiguous) {
                throw ShaderCodeError(fmt::format(
                    "LDS instruction {} accesses ambiguous attribute type", user->GetOpcode()));
            }
            // The bits are added to those already there, so an access reached from constants of
            // two kinds carries both. RejectGlobalDataShare has made sure the flags started at
            // zero.
            user->SetFlags(user->Flags<u32>() | static_cast<u32>(kind));
            return;
        }
        bool ambiguous = step.ambiguous;
        if (user->IsPhi()) {
            // The first walk to reach a phi records its operand. If walk 1 entered through operand
            // 0, a later walk through operand 0 goes on as before, but one through operand 1 turns
            // ambiguous and throws once it reaches an LDS address.
            const auto [it, inserted] = phis.try_emplace(user, PhiVisit{walk, step.operand});
            if (!inserted) {
                // Within one walk a phi is expanded once, whichever operand leads to it; this also
                // ends the walk round a loop.
                if (it->second.walk == walk) {
                    return;
                }
                ambiguous = ambiguous || it->second.operand != step.operand;
                it->second.walk = walk;
            }
        } else if (!visited.insert({user, ambiguous}).second) {
            return;
        }
        for (const IR::Use& use : user->Uses()) {
            pending.push_back({use.user, use.operand, ambiguous});
        }
    }

    struct PhiVisit {
        u32 walk;
        u32 operand;
    };
    struct VisitHash {
        size_t operator()(const std::pair<IR::Inst*, bool>& key) const {
            return std::hash<IR::Inst*>{}(key.first) ^ static_cast<size_t>(key.second);
        }
    };

    u32 walk = 1;
    std::unordered_map<IR::Inst*, PhiVisit> phis;
    std::unordered_set<std::pair<IR::Inst*, bool>, VisitHash> visited;
};

// Takes from each block the first LDS access whose address contains a constant read and requires
// all blocks to name the same descriptor. Accesses without such a read are passed over. With no
// match at all, info stays untouched and the caller refuses the shader.
std::optional<TessConstLocation> LocateTessConstants(IR::Program& program) {
    Info& info = program.info;
    std::optional<TessConstLocation> location;
    for (IR::Block* block : program.blocks) {
        for (IR::Inst& inst : block->Instructions()) {
            if (!IsLdsAccess(inst.GetOpcode())) {
                continue;
            }
            const IR::Inst* read = FindConstantRead(inst.Arg(0));
            if (read == nullptr) {
                continue;
            }
            const std::optional<TessConstLocation> found = FindTessConstantSharp(*read);
            if (!found) {
                throw ShaderCodeError("Failed to match tess constant sharp");
            }
            if (location && *location != *found) {
                throw ShaderCodeError("TessConstants V# is ambiguous");
            }
            location = found;
            // Leaves the instruction loop only; the next block is still compared with this
            // location.
            break;
        }
    }
    if (location) {
        // ReadConstants is given info and not the location, so these fields have to be set before
        // it runs.
        info.tess_consts_ptr_base = location->ptr_base;
        info.tess_consts_dword_offset = static_cast<s32>(location->dword_offset);
    }
    return location;
}

// Missing guest memory and a failed read both throw, so the zeroed struct is never passed on as if
// it had been read.
TessellationDataConstantBuffer ReadConstants(const Info& info) {
    TessellationDataConstantBuffer constants{};
    if (info.guest_memory == nullptr || !info.ReadTessConstantBuffer(*info.guest_memory, constants)) {
        throw ShaderCodeError(fmt::format(
            "Tessellation constants cannot be read (descriptor at register {}, dword {})",
            info.tess_consts_ptr_base, info.tess_consts_dword_offset));
    }
    return constants;
}

void RewriteConstantReads(IR::Program& program, const TessConstLocation& location,
                          const TessellationDataConstantBuffer& constants, bool is_hull) {
    TessConstantUseWalker walker;
    for (IR::Block* block : program.blocks) {
        for (IR::Inst& inst : block->Instructions()) {
            // A read whose descriptor does not match yields nullopt, which compares unequal to the
            // location and is skipped like any other buffer.
            if (inst.GetOpcode() != Opcode::ReadConstBuffer ||
                FindTessConstantSharp(inst) != location) {
                continue;
            }
            const IR::Value index = inst.Arg(1);
            if (!index.IsImmediate()) {
                throw ShaderCodeError("Tessellation constant read with dynamic index");
            }
            const u32 word = index.U32();
            if (word >= kNumTessConstants) {
                throw ShaderCodeError("Read past end of TessConstantsBuffer");
            }
            switch (word) {
            case 0:
                if (!is_hull) {
                    throw ShaderCodeError(
                        "Input control-point stride read outside the hull stage");
                }
                // The strides become immediates, so the propagation pass at the end can fold the
                // address arithmetic built on them.
                inst.ReplaceUsesWith(IR::Value{constants.ls_stride});
                break;
            case 1:
                inst.ReplaceUsesWith(IR::Value{constants.hs_cp_stride});
                break;
            case 2:
            case 3:
                // The walk must come first, because replacing the uses removes the chain it
                // follows. With the base replaced by 0, the address counts from the start of its
                // region: base + 1 * 32 + 16 becomes 48, and the region survives only in the
                // access's flags.
                walker.WalkUsersOfTessConstant(inst, AttributeRegion::OutputControlPoint);
                inst.ReplaceUsesWith(IR::Value{0u});
                break;
            case 5:
                walker.WalkUsersOfTessConstant(inst, AttributeRegion::PatchConstant);
                inst.ReplaceUsesWith(IR::Value{0u});
                break;
            // Words 4, 6, 7 and 8 stay ordinary buffer reads.
            default:
                break;
            }
        }
    }
}

bool IsHullInvocationInfo(const IR::Value& value) {
    const IR::Inst* inst = InstOf(value, Opcode::GetAttributeU32);
    return inst != nullptr && inst->Arg(0).Attribute() == IR::Attribute::PackedHullInvocationInfo;
}

// Rewrites two fields of the packed attribute, bits 0 to 7 and bits 8 to 12. Extracts of other
// fields, or with an offset or width that is not immediate, are left as they are.
void ReplaceHullInvocationInfo(IR::Program& program, bool pass_through) {
    for (IR::Block* block : program.blocks) {
        for (auto it = block->Instructions().begin(); it != block->Instructions().end(); ++it) {
            IR::Inst& inst = *it;
            if (inst.GetOpcode() != Opcode::BitFieldUExtract || !IsHullInvocationInfo(inst.Arg(0)) ||
                !inst.Arg(1).IsImmediate() || !inst.Arg(2).IsImmediate()) {
                continue;
            }
            const u32 offset = inst.Arg(1).U32();
            const u32 count = inst.Arg(2).U32();
            if (offset == 0 && count == 8) {
                inst.ReplaceUsesWith(IR::Value{0u});
            } else if (offset == 8 && count == 5) {
                if (pass_through) {
                    inst.ReplaceUsesWith(IR::Value{0u});
                } else {
                    // Emitting at the extract's own position defines the new value ahead of
                    // everything that used the old one.
                    IR::IREmitter ir{*block, it};
                    inst.ReplaceUsesWith(ir.GetAttributeU32(IR::Attribute::InvocationId));
                }
            }
        }
    }
}

/// The flags of LDS accesses carry their region from here on; the global
/// data share has no place in these stages.
void RejectGlobalDataShare(const IR::Program& program) {
    for (const IR::Block* block : program.blocks) {
        for (const IR::Inst& inst : block->Instructions()) {
            if (IsLdsAccess(inst.GetOpcode()) && inst.Flags<u32>() != 0) {
                throw ShaderCodeError("GDS access in a tessellation stage");
            }
        }
    }
}

} // namespace

void TessellationPreprocess(IR::Program& program, RuntimeInfo& runtime_info) {
    const bool is_hull = program.info.l_stage == SwStage::TessellationControl;
    // Has to precede the rewrite: once the walker has stored regions in the flags, a nonzero value
    // no longer means a global data share access.
    RejectGlobalDataShare(program);
    const std::optional<TessConstLocation> location = LocateTessConstants(program);
    if (!location) {
        throw ShaderCodeError("Tessellation shader does not address LDS through its constants");
    }
    const TessellationDataConstantBuffer constants = ReadConstants(program.info);
    if (is_hull) {
        runtime_info.hs_info.output_cp_stride = constants.hs_cp_stride;
        runtime_info.hs_info.input_cp_stride = constants.ls_stride;
        runtime_info.hs_info.hs_output_base = constants.hs_output_base;
    } else {
        runtime_info.ds_info.output_cp_stride = constants.hs_cp_stride;
    }
    RewriteConstantReads(program, *location, constants, is_hull);
    if (is_hull) {
        ReplaceHullInvocationInfo(program, runtime_info.hs_info.IsPassThrough());
    }
    // Runs last, since the immediates it folds only appear with the rewrites above.
    ConstantPropagationPass(program.post_order_blocks);
}

} // namespace Shader::Optimization
