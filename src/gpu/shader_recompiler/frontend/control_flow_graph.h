#pragma once

// The control-flow graph of one shader: basic blocks split at branch targets
// and after branches, linked by their branches, with the vector code that
// runs under a narrowed EXEC mask split into blocks of its own.
//
//   Common::ObjectPool<Gcn::Block> pool{32};
//   Gcn::CFG cfg{pool, insts};     // builds the whole graph
//   for (Gcn::Block& block : cfg.blocks) ...   // ascending begin; first is the entry
//
// Code that cannot form a graph (an unresolvable S_SETPC_B64, a branch to a
// pc that starts no instruction, a fall-through past the end of the code) is
// a ShaderCodeError.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/intrusive/set.hpp>

#include "gpu/common/object_pool.h"
#include "gpu/common/small_vector.h"
#include "gpu/shader_recompiler/frontend/instruction.h"
#include "gpu/shader_recompiler/ir/reg.h"

namespace Shader::IR {
class Block;
}

namespace Shader::Gcn {

enum class EndClass : std::uint32_t {
    Branch = 0, ///< continues to branch_true and possibly branch_false
    End = 1,    ///< S_ENDPGM: no successor
};

using BlockSetHook =
    boost::intrusive::set_base_hook<boost::intrusive::link_mode<boost::intrusive::normal_link>>;

struct Block : BlockSetHook {
    std::uint32_t begin{};       ///< pc of the first instruction
    std::uint32_t end{};         ///< pc just past the last instruction
    std::uint32_t begin_index{}; ///< first instruction (inclusive)
    std::uint32_t end_index{};   ///< last instruction (inclusive)
    std::uint32_t num_predecessors{};
    IR::Condition end_condition{}; ///< when branch_true is taken
    GcnInst end_inst{};
    EndClass end_class{};
    Block* branch_true{};
    Block* branch_false{};
    IR::Block* ir_block{};
    bool is_dummy{}; ///< an empty merge block made by the structuriser
    /// The EXEC region open in front of the block goes on in it: the rest of
    /// a split block, or a block code that narrowed EXEC comes to (a loop's
    /// head through a branch back too) without an S_CBRANCH_EXECZ /
    /// S_CBRANCH_EXECNZ the translation builds an if on.
    bool continues_exec_region{};
    /// Set by the translation: the branch on SCC at the end is on whether any
    /// lane of EXEC is on, taken by each lane on its own EXEC bit.
    bool scc_branch_by_lane{};

    /// By first instruction; an empty guard split off in front of a block
    /// (its end is its begin) comes first.
    friend bool operator<(const Block& lhs, const Block& rhs) {
        return lhs.begin < rhs.begin || (lhs.begin == rhs.begin && lhs.end < rhs.end);
    }
};

/// Target pc of the S_SETPC_B64 at `index` when it ends the sequence
/// S_GETPC_B64, S_ADD_U32/S_SUB_U32 with a literal, any, S_SETPC_B64 over one
/// register pair; none otherwise.
std::optional<std::uint32_t> ResolveSetPcTarget(std::span<const GcnInst> inst_list,
                                                std::uint32_t index,
                                                std::span<const std::uint32_t> index_to_pc);

/// Where EXEC stands against the lanes the code around a region runs with:
/// all of them (`Whole`), their complement (after S_NOT_B64 exec, exec), or
/// possibly fewer (`Narrowed`); `Unknown` before it is worked out.
enum class ExecLevel : std::uint8_t { Unknown, Whole, Complement, Narrowed };

class CFG {
public:
    using BlockSet = boost::intrusive::set<Block>;

    CFG(Common::ObjectPool<Block>& block_pool, std::span<const GcnInst> inst_list);
    ~CFG();
    CFG(const CFG&) = delete;
    CFG& operator=(const CFG&) = delete;

    /// The graph as Graphviz text, for debugging.
    std::string Dot() const;

    Common::ObjectPool<Block>& block_pool;
    std::span<const GcnInst> inst_list;
    std::vector<std::uint32_t> index_to_pc; ///< pc of every instruction, then the end pc
    SmallVector<std::uint32_t, 16> labels;
    BlockSet blocks;

private:
    void EmitLabels();
    void EmitBlocks();
    void LinkBlocks();
    void JoinSkipsBeforeTheirTarget();
    void CarryOpenScopes();
    void SplitDivergenceScopes();
    void RemoveUnreachableBlocks();

    void AddLabel(std::uint32_t pc);
    std::uint32_t GetIndex(std::uint32_t pc) const;
    Block& BlockAt(std::uint32_t pc);
    void SplitBlock(Block& block, std::uint32_t first, std::uint32_t last);
    ExecLevel ExecLevelAfter(std::uint32_t index, ExecLevel in_front);
    std::optional<std::vector<std::uint32_t>> CopiesOfExecReaching(std::uint32_t index,
                                                                   std::uint32_t reg) const;
    std::optional<ExecLevel> LevelHeldBy(std::uint32_t index, std::uint32_t reg) const;
    std::optional<std::optional<ExecLevel>> LevelHeldBy(
        std::uint32_t index, std::uint32_t reg,
        std::vector<std::pair<std::uint32_t, std::uint32_t>>& path, std::uint32_t& budget) const;
    std::uint32_t SetPcTarget(std::uint32_t index) const;
    void RefuseRegionAtFirstInstruction(const Block& block, const Block& next) const;

    /// EXEC in front of each instruction, and whether each write of EXEC
    /// leaves it short of `Whole` (the vector code after it runs under a
    /// guard on the lane's EXEC bit).
    std::vector<ExecLevel> exec_level_in_front;
    std::vector<bool> opens_region;
};

} // namespace Shader::Gcn
