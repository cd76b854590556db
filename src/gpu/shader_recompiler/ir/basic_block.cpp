/*
 * Builds basic blocks by creating instructions in a pool and linking them into an intrusive list,
 * and records control-flow edges at both ends. Both PrependNewInst overloads go through Link,
 * which sets the instruction's parent, and AppendNewInst is an insertion at end().
 */
#include "gpu/shader_recompiler/ir/basic_block.h"

#include <algorithm>

#include "gpu/shim/assert.h"

namespace Shader::IR {

Block::Block(Common::ObjectPool<Inst>& inst_pool_) : inst_pool{&inst_pool_} {}

Block::~Block() {
    // The instructions stay in their pool; only their list links are cleared.
    instructions.clear();
}

Block::iterator Block::AppendNewInst(Opcode op, std::initializer_list<Value> args) {
    return PrependNewInst(end(), op, args, 0);
}

Block::iterator Block::Link(iterator insertion_point, Inst* inst) {
    inst->SetParent(this);
    return instructions.insert(insertion_point, *inst);
}

Block::iterator Block::PrependNewInst(iterator insertion_point, Opcode op,
                                      std::initializer_list<Value> args, u32 flags) {
    Inst* const inst = inst_pool->Create(op, flags);
    const iterator result = Link(insertion_point, inst);
    if (args.size() != inst->NumArgs()) {
        UNREACHABLE_MSG("Invalid number of arguments {} in {}", args.size(), op);
    }
    size_t index = 0;
    for (const Value& arg : args) {
        inst->SetArg(index++, arg);
    }
    return result;
}

Block::iterator Block::PrependNewInst(iterator insertion_point, const Inst& base) {
    Inst* const inst = inst_pool->Create(base);
    return Link(insertion_point, inst);
}

// A second edge to the same target is an error, so a branch whose two outcomes share a target must
// add it once.
void Block::AddBranch(Block* target) {
    if (std::ranges::find(imm_successors, target) != imm_successors.end()) {
        UNREACHABLE_MSG("Successor already inserted");
    }
    if (std::ranges::find(target->imm_predecessors, this) != target->imm_predecessors.end()) {
        UNREACHABLE_MSG("Predecessor already inserted");
    }
    imm_successors.push_back(target);
    target->imm_predecessors.push_back(this);
}

// Erases both ends and does nothing where the edge is absent. Phi operands in the target that name
// this block are not touched.
void Block::RemoveBranch(Block* target) {
    std::erase(imm_successors, target);
    std::erase(target->imm_predecessors, this);
}

} // namespace Shader::IR
