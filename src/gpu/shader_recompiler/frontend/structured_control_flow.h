#pragma once

// The structured control flow of a translated shader: goto elimination turns
// the control-flow graph into ifs and loops over boolean goto variables, and
// the result becomes the IR's syntax list, with the IR blocks' edges rebuilt
// to match it.
//
//   program.syntax_list = Gcn::BuildASL(pools, cfg, info);
//
// Needs every graph block's `ir_block` and, for blocks ending on a real
// condition, the IR block's branch condition. A graph the elimination cannot
// structure is a ShaderCodeError.

#include "gpu/shader_recompiler/frontend/control_flow_graph.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/ir/abstract_syntax_list.h"
#include "gpu/shader_recompiler/ir/pools.h"

namespace Shader::Gcn {

/// `entry`, when given, is a block outside the graph that runs first and
/// continues to the graph's first block (the prologue's block when the first
/// block is also a branch target).
IR::AbstractSyntaxList BuildASL(Pools& pools, CFG& cfg, const Info& info, Block* entry = nullptr);

} // namespace Shader::Gcn
