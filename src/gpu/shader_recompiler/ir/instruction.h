#pragma once

// Shader::IR::Inst: one IR instruction. It holds an opcode, up to six argument
// values (or, for a Phi, a list of (predecessor block, value) operands), an
// opcode-specific flags word and the list of its own uses, so that every user
// of a value can be found and rewritten in time proportional to the uses.
//
// Instructions live in the translation's instruction pool and are never freed
// one by one; removal turns them into Void and dead-code elimination unlinks
// them from their block.

#include <array>
#include <bit>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

#include <boost/intrusive/list.hpp>

#include "gpu/common/small_vector.h"
#include "gpu/shader_recompiler/ir/opcodes.h"
#include "gpu/shader_recompiler/ir/reg_tag.h"
#include "gpu/shader_recompiler/ir/value.h"
#include "gpu/shim/types.h"

namespace Shader::IR {

class Block;
class Inst;

/// One use of an instruction's result: argument `operand` of instruction `user`.
struct Use
    : boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::normal_link>> {
    Use(Inst* user_, u32 operand_) : user{user_}, operand{operand_} {}

    Inst* user;
    u32 operand;
};

using UseList = boost::intrusive::list<Use, boost::intrusive::constant_time_size<true>>;

using InstListHook =
    boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::safe_link>>;

class Inst : public InstListHook {
public:
    using PhiOperand = std::pair<Block*, Value>;
    using PhiOperands = SmallVector<PhiOperand, 2>;

    explicit Inst(IR::Opcode op, u32 flags = 0) noexcept;
    /// Takes the opcode, flags and arguments of `base`, recording uses for the copy.
    explicit Inst(const Inst& base);
    ~Inst();

    Inst& operator=(const Inst&) = delete;
    Inst(Inst&&) = delete;
    Inst& operator=(Inst&&) = delete;

    [[nodiscard]] IR::Opcode GetOpcode() const noexcept {
        return op;
    }

    /// Result type: a Phi's own type, a virtual register's type, else the table's.
    [[nodiscard]] IR::Type Type() const;

    [[nodiscard]] size_t NumArgs() const;
    [[nodiscard]] Value Arg(size_t index) const;
    void SetArg(size_t index, Value value);

    /// The arguments in use (the first NumArgs slots) of a non-phi instruction.
    [[nodiscard]] std::span<const Value> Args() const;

    /// Phi operands.
    [[nodiscard]] const PhiOperands& PhiArgs() const;
    [[nodiscard]] Block* PhiBlock(size_t index) const;
    void AddPhiOperand(Block* predecessor, const Value& value);

    [[nodiscard]] bool IsPhi() const noexcept {
        return op == IR::Opcode::Phi;
    }
    [[nodiscard]] bool AreAllArgsImmediates() const;
    [[nodiscard]] bool MayHaveSideEffects() const noexcept {
        return IR::MayHaveSideEffects(op);
    }

    [[nodiscard]] size_t UseCount() const noexcept {
        return uses.size();
    }
    [[nodiscard]] bool HasUses() const noexcept {
        return !uses.empty();
    }
    [[nodiscard]] const UseList& Uses() const noexcept {
        return uses;
    }

    /// Undoes the uses of every argument and resets them (a Phi loses its operands).
    void ClearArgs();
    /// Changes the opcode, keeping the arguments the new opcode has slots for; a
    /// Phi gives up its operands and their uses. Never into a Phi.
    void ReplaceOpcode(IR::Opcode opcode);
    /// Turns the instruction into Void with no arguments.
    void Invalidate();
    /// Points every user at `replacement`, then turns this instruction into Void.
    void ReplaceUsesWith(Value replacement);

    /// Appends the use (this, index) to `inst`.
    void Use(Inst* inst, u32 index);
    /// Removes every use (this, index) from `inst`.
    void UndoUse(Inst* inst, u32 index);

    template <typename FlagsType>
        requires(sizeof(FlagsType) <= sizeof(u64) && std::is_trivially_copyable_v<FlagsType>)
    [[nodiscard]] FlagsType Flags() const noexcept {
        FlagsType ret;
        std::memcpy(&ret, &flags, sizeof(ret));
        return ret;
    }

    /// Replaces the whole flags word with `value`, zero-extended.
    template <typename FlagsType>
        requires(sizeof(FlagsType) <= sizeof(u64) && std::is_trivially_copyable_v<FlagsType>)
    void SetFlags(FlagsType value) noexcept {
        flags = 0;
        std::memcpy(&flags, &value, sizeof(value));
    }

    [[nodiscard]] u32 Definition() const noexcept {
        return definition;
    }
    void SetDefinition(u32 def) noexcept {
        definition = def;
    }

    [[nodiscard]] Block* GetParent() const noexcept {
        return parent;
    }
    void SetParent(Block* block) noexcept {
        parent = block;
    }

    [[nodiscard]] const RegTag& Tag() const noexcept {
        return tag;
    }
    void SetTag(const RegTag& new_tag) noexcept {
        tag = new_tag;
    }

    [[nodiscard]] u32 PhiComponent() const noexcept {
        return phi_component;
    }
    void SetPhiComponent(u32 component) noexcept {
        phi_component = component;
    }

private:
    void ReleasePhiOperands();
    /// Sets argument `index`, whose use of `previous` was already removed.
    void RebindArg(u32 index, const Value& value, const Inst* previous);

    u32 phi_component{};
    IR::Opcode op{};
    u32 definition{};
    u64 flags{};
    Block* parent{};
    RegTag tag{EMPTY_REG_TAG};
    union {
        std::array<Value, MAX_ARG_COUNT> args;
        PhiOperands phi_args;
    };
    UseList uses;
};

} // namespace Shader::IR
