#pragma once

// Hand-built IR programs for back-end tests: blocks, instructions, phis and
// the structured syntax list, with their own pools and description record.
//
//   ProgramBuilder p{Shader::HwStage::Compute, Shader::SwStage::Compute};
//   IR::Block* entry = p.Place(p.NewBlock());
//   const IR::Value x = p.Add(entry, IR::Opcode::LoadBufferU32, {IR::Value{0u}, IR::Value{0u}});
//   p.Return();
//   EmitSPIRV(profile, runtime, p.Program(), bindings);

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/pools.h"
#include "gpu/shader_recompiler/ir/program.h"
#include "gpu/shader_recompiler/runtime_info.h"

namespace Shader::IR::Testing {

/// How a shader uses an image (ProgramBuilder::AddImage).
struct ImageUse {
    bool is_array = false;
    bool is_storage = false;
    bool has_storage_format = false;
    StorageMipKind mip_kind = StorageMipKind::None;
};

class ProgramBuilder {
public:
    ProgramBuilder(HwStage hw_stage, SwStage stage);
    ~ProgramBuilder();

    ProgramBuilder(const ProgramBuilder&) = delete;
    ProgramBuilder& operator=(const ProgramBuilder&) = delete;

    Shader::Info& Info() {
        return *info;
    }
    IR::Program& Program() {
        return *program;
    }
    /// The pools the program's blocks and instructions come from, for
    /// passes that add blocks.
    Shader::Pools& Pools() {
        return pools;
    }

    /// A block not yet in the program (branch targets ahead).
    Block* NewBlock();
    /// Appends the block to the block list and a Block node to the syntax list.
    Block* Place(Block* block);

    /// Appends an instruction to the block; returns its value.
    Value Add(Block* block, Opcode op, std::initializer_list<Value> args = {});
    /// Appends a phi of the type with (predecessor, value) operands.
    Value AddPhi(Block* block, Type type, std::initializer_list<std::pair<Block*, Value>> operands);
    /// Adds one more operand to a phi made by AddPhi.
    static void AddPhiOperand(const Value& phi, Block* predecessor, const Value& value);

    void If(const Value& cond, Block* body, Block* merge);
    void EndIf(Block* merge);
    void Loop(Block* body, Block* continue_block, Block* merge);
    void Repeat(const Value& cond, Block* loop_header, Block* merge);
    void Break(const Value& cond, Block* merge, Block* skip);
    void Return();
    void Unreachable();

    /// Gives the placed blocks the control-flow edges of the syntax list (a
    /// block falls through to the next, an if branches to its body and its
    /// merge, a loop's continue block back to its header and on to its
    /// merge, a break to its loop's merge and its skip block) and the block
    /// lists' post order; for passes that restructure or ask dominance.
    void ConnectBlocks();

    /// Declares a storage buffer resource (index = order of calls).
    void AddBuffer(bool is_written);
    /// Declares an image resource read directly from the user data, which
    /// gets the descriptor's words appended.
    void AddImage(const AmdGpu::Image& descriptor, ImageUse use = {});
    /// Declares a sampler resource (index = order of calls).
    void AddSampler();

    /// An image descriptor of the type and formats, width x height, mip
    /// levels 0 to last_level.
    static AmdGpu::Image ImageDescriptor(AmdGpu::ImageType type, u32 data_format, u32 number_format,
                                         u32 width = 4, u32 height = 4, u32 last_level = 0);

private:
    void Node(AbstractSyntaxNode node);

    Shader::Pools pools;
    std::unique_ptr<Shader::Info> info;
    std::unique_ptr<IR::Program> program;
};

} // namespace Shader::IR::Testing
