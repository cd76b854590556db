#pragma once

// Shader::IR::Block: one basic block. It owns the order of its instructions
// (taken from the translation's instruction pool), its control-flow edges, the
// branch condition that ends it, its dominator data and the per-register
// definitions that SSA construction fills.

#include <array>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include <boost/intrusive/list.hpp>

#include "gpu/common/object_pool.h"
#include "gpu/shader_recompiler/ir/instruction.h"
#include "gpu/shader_recompiler/ir/reg_tag.h"
#include "gpu/shader_recompiler/ir/value.h"
#include "gpu/shim/types.h"

namespace Shader::Gcn {
struct Block;
}

namespace Shader::IR {

class Block {
public:
    using InstructionList = boost::intrusive::list<Inst, boost::intrusive::constant_time_size<true>>;
    using iterator = InstructionList::iterator;
    using const_iterator = InstructionList::const_iterator;
    using reverse_iterator = InstructionList::reverse_iterator;
    using const_reverse_iterator = InstructionList::const_reverse_iterator;

    /// Current definition in this block of every register SSA construction tracks,
    /// indexed by RegTagKind + register index.
    using SsaState = std::array<Value, NUM_SSA_SLOTS>;

    explicit Block(Common::ObjectPool<Inst>& inst_pool);
    ~Block();

    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    Block(Block&&) = delete;
    Block& operator=(Block&&) = delete;

    /// Appends a new instruction (flags 0) at the end of the block.
    iterator AppendNewInst(Opcode op, std::initializer_list<Value> args);

    /// Inserts a new instruction before `insertion_point`; the number of
    /// arguments must match the opcode (none for a Phi).
    iterator PrependNewInst(iterator insertion_point, Opcode op,
                            std::initializer_list<Value> args = {}, u32 flags = 0);

    /// Inserts a copy of `base` (opcode, flags, arguments) before `insertion_point`.
    iterator PrependNewInst(iterator insertion_point, const Inst& base);

    /// Adds the control-flow edge this -> target.
    void AddBranch(Block* target);
    /// Removes the control-flow edge this -> target, if there is one.
    void RemoveBranch(Block* target);

    /// Empties this block's predecessor and successor lists. Callers reset every
    /// block of a program together, so that no block keeps an edge to it.
    void ResetEdges() noexcept {
        imm_predecessors.clear();
        imm_successors.clear();
    }

    [[nodiscard]] std::span<Block* const> ImmPredecessors() const noexcept {
        return imm_predecessors;
    }
    [[nodiscard]] std::span<Block* const> ImmSuccessors() const noexcept {
        return imm_successors;
    }

    [[nodiscard]] Block* ImmDominator() const noexcept {
        return imm_dominator;
    }
    void SetImmDominator(Block* block) noexcept {
        imm_dominator = block;
    }

    [[nodiscard]] const std::vector<Block*>& DominanceFrontier() const noexcept {
        return dom_frontier;
    }
    void AddToDominanceFrontier(Block* block) {
        dom_frontier.push_back(block);
    }
    void ClearDominanceFrontier() noexcept {
        dom_frontier.clear();
    }

    [[nodiscard]] u32 PostOrderNumber() const noexcept {
        return post_order_number;
    }
    void SetPostOrderNumber(u32 number) noexcept {
        post_order_number = number;
    }

    [[nodiscard]] const Value& BranchCondition() const noexcept {
        return cond;
    }
    void SetBranchCondition(const Value& condition) noexcept {
        cond = condition;
    }

    [[nodiscard]] Gcn::Block* SourceBlock() const noexcept {
        return source_block;
    }
    void SetSourceBlock(Gcn::Block* block) noexcept {
        source_block = block;
    }
    /// Where the guest code of this block starts, when it has guest code. Kept
    /// apart from the source block, which lives only while the translation
    /// runs, so that emission can still name the guest code.
    [[nodiscard]] std::optional<u32> GuestAddress() const noexcept {
        return guest_address;
    }
    void SetGuestAddress(u32 address) noexcept {
        guest_address = address;
    }

    [[nodiscard]] u32 Definition() const noexcept {
        return definition;
    }
    void SetDefinition(u32 def) noexcept {
        definition = def;
    }

    [[nodiscard]] SsaState& SsaRegValues() noexcept {
        return ssa_reg_values;
    }
    [[nodiscard]] const SsaState& SsaRegValues() const noexcept {
        return ssa_reg_values;
    }

    [[nodiscard]] InstructionList& Instructions() noexcept {
        return instructions;
    }
    [[nodiscard]] const InstructionList& Instructions() const noexcept {
        return instructions;
    }

    [[nodiscard]] bool empty() const noexcept {
        return instructions.empty();
    }
    [[nodiscard]] size_t size() const noexcept {
        return instructions.size();
    }
    [[nodiscard]] Inst& front() noexcept {
        return instructions.front();
    }
    [[nodiscard]] Inst& back() noexcept {
        return instructions.back();
    }
    [[nodiscard]] iterator begin() noexcept {
        return instructions.begin();
    }
    [[nodiscard]] iterator end() noexcept {
        return instructions.end();
    }
    [[nodiscard]] const_iterator begin() const noexcept {
        return instructions.begin();
    }
    [[nodiscard]] const_iterator end() const noexcept {
        return instructions.end();
    }
    [[nodiscard]] reverse_iterator rbegin() noexcept {
        return instructions.rbegin();
    }
    [[nodiscard]] reverse_iterator rend() noexcept {
        return instructions.rend();
    }

private:
    iterator Link(iterator insertion_point, Inst* inst);

    SsaState ssa_reg_values{};
    Gcn::Block* source_block{};
    std::optional<u32> guest_address;
    Value cond{};
    Common::ObjectPool<Inst>* inst_pool;
    InstructionList instructions;
    Block* imm_dominator{};
    std::vector<Block*> dom_frontier;
    u32 post_order_number{};
    std::vector<Block*> imm_predecessors;
    std::vector<Block*> imm_successors;
    u32 definition{};
};

using BlockList = std::vector<Block*>;

} // namespace Shader::IR
