#pragma once

// Shader::TranslateProgram: the one entry that turns the machine code of one
// GCN shader into an IR program ready for the SPIR-V back end.
//
//   std::optional<IR::Program> program =
//       Shader::TranslateProgram(code, pools, info, runtime_info, profile);
//   if (!program) ...   // the shader cannot be translated; the reason is logged
//
// The program refers to `info` and to blocks and instructions in `pools`; it
// stays valid until the next translation with the same pools. A shader the
// recompiler cannot take (an instruction without a translator, guest code of
// a shape no stage accepts) yields no program, with "Shader translation has
// failed" and the reason in the log and `info.translation_failed` set; the
// same pools serve the next shader normally.

#include <optional>
#include <span>

#include "gpu/shader_recompiler/frontend/control_flow_graph.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/ir/pools.h"
#include "gpu/shader_recompiler/ir/program.h"
#include "gpu/shader_recompiler/profile.h"
#include "gpu/shader_recompiler/runtime_info.h"

namespace Shader {

std::optional<IR::Program> TranslateProgram(std::span<const u32> code, Pools& pools, Info& info,
                                            RuntimeInfo& runtime_info, const Profile& profile);

/// Translates every graph block into an IR block (ascending address), emits
/// the prologue (into a block of its own in front when code branches back to
/// the first block), links the blocks as the graph does and orders them.
/// Leaves the edges out when an instruction had no translator
/// (`translation_failed`).
void EmitControlFlowGraph(IR::Program& program, Pools& pools, Gcn::CFG& cfg,
                          const RuntimeInfo& runtime_info, const Profile& profile);

/// The blocks of the Block nodes of a syntax list, in list order.
IR::BlockList GenerateBlocks(const IR::AbstractSyntaxList& syntax_list);

} // namespace Shader
