#pragma once

// The structured control flow of a program as a flat list of syntax nodes, in
// emission order: blocks, if/endif, loops with their repeat, breaks, returns.

#include <vector>

#include "gpu/shader_recompiler/ir/value.h"
#include "gpu/shim/types.h"

namespace Shader::IR {

class Block;

struct AbstractSyntaxNode {
    enum class Type : u32 {
        Block = 0,
        If = 1,
        EndIf = 2,
        Loop = 3,
        Repeat = 4,
        Break = 5,
        Return = 6,
        Unreachable = 7,
    };
    union Data {
        IR::Block* block{};
        struct {
            U1 cond;
            IR::Block* body;
            IR::Block* merge;
        } if_node;
        struct {
            IR::Block* merge;
        } end_if;
        struct {
            IR::Block* body;
            IR::Block* continue_block;
            IR::Block* merge;
        } loop;
        struct {
            U1 cond;
            IR::Block* loop_header;
            IR::Block* merge;
        } repeat;
        struct {
            U1 cond;
            IR::Block* merge;
            IR::Block* skip;
        } break_node;
    };

    Data data{};
    Type type{};
};

using AbstractSyntaxList = std::vector<AbstractSyntaxNode>;

} // namespace Shader::IR
