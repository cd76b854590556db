/*
 * Assembles an IR program by hand from pooled blocks and instructions, a syntax list and declared
 * resources. Place and the structured calls append nodes in call order without adding edges.
 * ConnectBlocks then walks that list to derive the branches and the post order. Run it once, after
 * the last node, since another run would add the same branches again.
 */
#include "shader_ir/program_builder.h"

#include <stdexcept>

#include "gpu/shader_recompiler/ir/instruction.h"
#include "gpu/shader_recompiler/ir/post_order.h"

namespace Shader::IR::Testing {

// The class declares info before program, so the record exists when the program takes a reference
// to it and is destroyed after it.
ProgramBuilder::ProgramBuilder(HwStage hw_stage, SwStage stage)
    : info{std::make_unique<Shader::Info>(hw_stage, stage, 0x1234, 0, std::span<const u32>{})},
      program{std::make_unique<IR::Program>(*info)} {}

ProgramBuilder::~ProgramBuilder() = default;

Block* ProgramBuilder::NewBlock() {
    return pools.block_pool.Create(pools.inst_pool);
}

Block* ProgramBuilder::Place(Block* block) {
    program->blocks.push_back(block);
    AbstractSyntaxNode node{};
    node.type = AbstractSyntaxNode::Type::Block;
    node.data.block = block;
    Node(node);
    return block;
}

Value ProgramBuilder::Add(Block* block, Opcode op, std::initializer_list<Value> args) {
    return Value{&*block->AppendNewInst(op, args)};
}

Value ProgramBuilder::AddPhi(Block* block, Type type,
                             std::initializer_list<std::pair<Block*, Value>> operands) {
    Inst* phi = &*block->AppendNewInst(Opcode::Phi, {});
    // The flags word carries the phi's type. Operands can follow later through AddPhiOperand, as
    // for a loop value computed after its header.
    phi->SetFlags(type);
    for (const auto& [predecessor, value] : operands) {
        phi->AddPhiOperand(predecessor, value);
    }
    return Value{phi};
}

void ProgramBuilder::AddPhiOperand(const Value& phi, Block* predecessor, const Value& value) {
    phi.Inst()->AddPhiOperand(predecessor, value);
}

void ProgramBuilder::If(const Value& cond, Block* body, Block* merge) {
    AbstractSyntaxNode node{};
    node.type = AbstractSyntaxNode::Type::If;
    node.data.if_node = {U1{cond}, body, merge};
    Node(node);
}

void ProgramBuilder::EndIf(Block* merge) {
    AbstractSyntaxNode node{};
    node.type = AbstractSyntaxNode::Type::EndIf;
    node.data.end_if = {merge};
    Node(node);
}

// ConnectBlocks reads just the body from this node; the back edge comes from the Repeat node.
void ProgramBuilder::Loop(Block* body, Block* continue_block, Block* merge) {
    AbstractSyntaxNode node{};
    node.type = AbstractSyntaxNode::Type::Loop;
    node.data.loop = {body, continue_block, merge};
    Node(node);
}

void ProgramBuilder::Repeat(const Value& cond, Block* loop_header, Block* merge) {
    AbstractSyntaxNode node{};
    node.type = AbstractSyntaxNode::Type::Repeat;
    node.data.repeat = {U1{cond}, loop_header, merge};
    Node(node);
}

void ProgramBuilder::Break(const Value& cond, Block* merge, Block* skip) {
    AbstractSyntaxNode node{};
    node.type = AbstractSyntaxNode::Type::Break;
    node.data.break_node = {U1{cond}, merge, skip};
    Node(node);
}

void ProgramBuilder::Return() {
    AbstractSyntaxNode node{};
    node.type = AbstractSyntaxNode::Type::Return;
    Node(node);
}

void ProgramBuilder::Unreachable() {
    AbstractSyntaxNode node{};
    node.type = AbstractSyntaxNode::Type::Unreachable;
    Node(node);
}

void ProgramBuilder::ConnectBlocks() {
    using Type = AbstractSyntaxNode::Type;
    // The block whose end is still open, or null after a node that closed it. If, Loop, Repeat and
    // Break use it unchecked, so a block must be open when they come.
    Block* current = nullptr;
    for (const AbstractSyntaxNode& node : program->syntax_list) {
        switch (node.type) {
        case Type::Block:
            // EndIf, Repeat and Break already make their target current, so placing that block
            // next must not branch to itself. Placing A, If(c, B, M), B, EndIf(M), M gives A to B,
            // A to M and B to M, but no edge from M to M.
            if (current != nullptr && current != node.data.block) {
                current->AddBranch(node.data.block);
            }
            current = node.data.block;
            break;
        case Type::If:
            current->AddBranch(node.data.if_node.body);
            current->AddBranch(node.data.if_node.merge);
            current = nullptr;
            break;
        case Type::EndIf:
            // A body that ended in Return or Unreachable doesn't flow into the merge.
            if (current != nullptr) {
                current->AddBranch(node.data.end_if.merge);
            }
            current = node.data.end_if.merge;
            break;
        case Type::Loop:
            // The open block is the loop header. The merge gets its edges from Repeat and Break.
            current->AddBranch(node.data.loop.body);
            current = nullptr;
            break;
        case Type::Repeat:
            // The open block here is the continue block: the branch back to the header is added
            // first, then the exit.
            current->AddBranch(node.data.repeat.loop_header);
            current->AddBranch(node.data.repeat.merge);
            current = node.data.repeat.merge;
            break;
        case Type::Break:
            current->AddBranch(node.data.break_node.merge);
            current->AddBranch(node.data.break_node.skip);
            current = node.data.break_node.skip;
            break;
        case Type::Return:
        case Type::Unreachable:
            current = nullptr;
            break;
        }
    }
    // The order starts at the first placed block, so the entry must be placed first and the list
    // can't be empty.
    program->post_order_blocks = PostOrder(program->blocks.front());
}

void ProgramBuilder::AddBuffer(bool is_written) {
    BufferResource buffer{};
    buffer.used_types = Type::U32;
    buffer.is_written = is_written;
    // A full list shows in the return value. Throwing keeps a test from going on with a resource
    // that was never declared.
    if (!info->buffers.push_back(buffer)) {
        throw std::length_error("buffer list full");
    }
}

void ProgramBuilder::AddImage(const AmdGpu::Image& descriptor, ImageUse use) {
    ImageResource resource{};
    resource.is_array = use.is_array;
    resource.is_storage = use.is_storage;
    resource.has_storage_format = use.has_storage_format;
    resource.storage_mip_kind = use.mip_kind;
    resource.direct = true;
    resource.sharp.kind = SharpFetchKind::Direct;
    // The index is where this descriptor will start, so it is read before the words are appended:
    // with 8 words present, it is 8.
    resource.sharp.indices[0] = static_cast<u16>(info->flattened_ud_buf.size());
    info->flattened_ud_buf.insert(info->flattened_ud_buf.end(), descriptor.words.begin(),
                                  descriptor.words.end());
    // The insertion can move the buffer's storage, so the refresh has to come after it.
    info->RefreshFlatView();
    if (!info->images.push_back(resource)) {
        throw std::length_error("image list full");
    }
}

AmdGpu::Image ProgramBuilder::ImageDescriptor(AmdGpu::ImageType type, u32 data_format,
                                              u32 number_format, u32 width, u32 height,
                                              u32 last_level) {
    AmdGpu::Image image{};
    // Fields are shifted in without masks: a data_format of 64 or more would run into
    // number_format.
    image.words[1] = (data_format << 20) | (number_format << 26);
    // Sizes are stored minus one, 14 bits for the width, so 4 x 4 gives 3 | (3 << 14) = 0xc003. A
    // width of 0 would wrap and set all the bits.
    image.words[2] = (width - 1) | ((height - 1) << 14);
    image.words[3] = (last_level << 16) | (static_cast<u32>(type) << 28);
    return image;
}

void ProgramBuilder::AddSampler() {
    if (!info->samplers.push_back(SamplerResource{})) {
        throw std::length_error("sampler list full");
    }
}

void ProgramBuilder::Node(AbstractSyntaxNode node) {
    program->syntax_list.push_back(node);
}

} // namespace Shader::IR::Testing
