#include "gpu/shader_recompiler/ir/instruction.h"

#include <memory>

#include "gpu/shim/assert.h"

namespace Shader::IR {

Inst::Inst(IR::Opcode op_, u32 flags_) noexcept : op{op_}, flags{flags_} {
    if (op == Opcode::Phi) {
        std::construct_at(&phi_args);
    } else {
        std::construct_at(&args);
    }
}

Inst::Inst(const Inst& base) : InstListHook{}, op{base.op}, flags{base.flags} {
    ASSERT_MSG(base.op != Opcode::Phi, "Copying phi node");
    std::construct_at(&args);
    const size_t num_args = NumArgsOf(op);
    for (size_t index = 0; index < num_args; ++index) {
        SetArg(index, base.Arg(index));
    }
}

Inst::~Inst() {
    if (op == Opcode::Phi) {
        std::destroy_at(&phi_args);
    } else {
        std::destroy_at(&args);
    }
    // The pool is being released as a whole: the uses recorded elsewhere point into
    // storage that goes away with us, so the nodes are only freed.
    uses.clear_and_dispose([](IR::Use* use) { delete use; });
}

IR::Type Inst::Type() const {
    switch (op) {
    case Opcode::Phi:
        return Flags<IR::Type>();
    case Opcode::GetVirtualRegister:
        return args[0].VirtualReg().type;
    default:
        return TypeOf(op);
    }
}

size_t Inst::NumArgs() const {
    return op == Opcode::Phi ? phi_args.size() : NumArgsOf(op);
}

Value Inst::Arg(size_t index) const {
    if (op == Opcode::Phi) {
        ASSERT_MSG(index < phi_args.size(), "Out of bounds argument index {} in phi instruction",
                   index);
        return phi_args[index].second;
    }
    ASSERT_MSG(index < MAX_ARG_COUNT, "Out of bounds argument index {} in opcode {}", index, op);
    return args[index];
}

std::span<const Value> Inst::Args() const {
    ASSERT_MSG(op != Opcode::Phi, "Fixed arguments of a phi instruction");
    return {args.data(), NumArgsOf(op)};
}

void Inst::SetArg(size_t index, Value value) {
    if (index >= NumArgs()) {
        UNREACHABLE_MSG("Out of bounds argument index {} in opcode {}", index, op);
    }
    Value& slot = op == Opcode::Phi ? phi_args[index].second : args[index];
    if (IR::Inst* old = slot.TryInst()) {
        UndoUse(old, static_cast<u32>(index));
    }
    if (IR::Inst* inst = value.TryInst(); inst != nullptr) {
        Use(inst, static_cast<u32>(index));
    }
    slot = value;
}

const Inst::PhiOperands& Inst::PhiArgs() const {
    ASSERT_MSG(op == Opcode::Phi, "{} is not a Phi instruction", op);
    return phi_args;
}

Block* Inst::PhiBlock(size_t index) const {
    if (op != Opcode::Phi) {
        UNREACHABLE_MSG("{} is not a Phi instruction", op);
    }
    if (index >= phi_args.size()) {
        UNREACHABLE_MSG("Out of bounds argument index {} in phi instruction", index);
    }
    return phi_args[index].first;
}

void Inst::AddPhiOperand(Block* predecessor, const Value& value) {
    if (op != Opcode::Phi) {
        UNREACHABLE_MSG("{} is not a Phi instruction", op);
    }
    if (IR::Inst* inst = value.TryInst(); inst != nullptr) {
        Use(inst, static_cast<u32>(phi_args.size()));
    }
    phi_args.emplace_back(predecessor, value);
}

bool Inst::AreAllArgsImmediates() const {
    if (op == Opcode::Phi) {
        UNREACHABLE_MSG("Testing for all arguments are immediates on phi instruction");
    }
    const size_t num_args = NumArgsOf(op);
    for (size_t index = 0; index < num_args; ++index) {
        if (!args[index].IsImmediate()) {
            return false;
        }
    }
    return true;
}

void Inst::ClearArgs() {
    if (op == Opcode::Phi) {
        for (size_t index = 0; index < phi_args.size(); ++index) {
            if (IR::Inst* inst = phi_args[index].second.TryInst(); inst != nullptr) {
                UndoUse(inst, static_cast<u32>(index));
            }
        }
        phi_args.clear();
        return;
    }
    for (size_t index = 0; index < MAX_ARG_COUNT; ++index) {
        if (IR::Inst* inst = args[index].TryInst(); inst != nullptr) {
            UndoUse(inst, static_cast<u32>(index));
        }
        args[index] = Value{};
    }
}

void Inst::ReleasePhiOperands() {
    if (op == Opcode::Phi) {
        std::destroy_at(&phi_args);
        std::construct_at(&args);
    }
}

void Inst::ReplaceOpcode(IR::Opcode opcode) {
    if (opcode == Opcode::Phi) {
        UNREACHABLE_MSG("Cannot transition into Phi");
    }
    if (op == Opcode::Phi) {
        // The operands go away with the operand list, and so do the uses they
        // recorded: a stale use would keep its value alive and point a later
        // ReplaceUsesWith at an argument slot this instruction no longer has.
        ClearArgs();
        ReleasePhiOperands();
    } else {
        // Arguments the new opcode has no slot for are released: their uses could
        // otherwise never be undone, and a later ReplaceUsesWith on the value would
        // address an argument this instruction no longer has.
        for (size_t index = NumArgsOf(opcode); index < MAX_ARG_COUNT; ++index) {
            if (IR::Inst* inst = args[index].TryInst(); inst != nullptr) {
                UndoUse(inst, static_cast<u32>(index));
            }
            args[index] = Value{};
        }
    }
    op = opcode;
}

void Inst::Invalidate() {
    ClearArgs();
    ReleasePhiOperands();
    op = Opcode::Void;
}

void Inst::ReplaceUsesWith(Value replacement) {
    // Take the whole use list first: each user's slot is then rewritten without
    // searching the list for its node (linear in the number of uses), and a
    // replacement that refers back to this instruction records its uses anew.
    UseList old_uses;
    old_uses.swap(uses);
    old_uses.clear_and_dispose([this, &replacement](IR::Use* use) {
        Inst* const user = use->user;
        const u32 operand = use->operand;
        delete use;
        user->RebindArg(operand, replacement, this);
    });
    ClearArgs();
    ReleasePhiOperands();
    op = Opcode::Void;
}

void Inst::RebindArg(u32 index, const Value& value, [[maybe_unused]] const Inst* previous) {
    Value& slot = op == Opcode::Phi ? phi_args[index].second : args[index];
    DEBUG_ASSERT(slot.TryInst() == previous);
    if (IR::Inst* inst = value.TryInst(); inst != nullptr) {
        Use(inst, index);
    }
    slot = value;
}

void Inst::Use(Inst* inst, u32 index) {
    inst->uses.push_back(*new IR::Use(this, index));
}

void Inst::UndoUse(Inst* inst, u32 index) {
    inst->uses.remove_and_dispose_if(
        [this, index](const IR::Use& use) { return use.user == this && use.operand == index; },
        [](IR::Use* use) { delete use; });
}

} // namespace Shader::IR
