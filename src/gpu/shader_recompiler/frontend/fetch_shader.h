#pragma once

// The vertex fetch subroutine of a vertex-type shader as the translator and
// the pipeline cache see it: its length and the attributes it loads.

#include "gpu/common/small_vector.h"
#include "gpu/shim/types.h"

namespace Shader::Gcn {

struct VertexAttribute {
    u8 dest_vgpr;     ///< first destination vector register
    u8 num_elements;  ///< components loaded, 1 to 4
    u8 sgpr_base;     ///< register pair of the descriptor table; 104: in the user data
    u8 dword_offset;  ///< descriptor position in that table, in dwords
    u8 instance_data; ///< index register: 0 the vertex index, else per instance
    u8 inst_offset;   ///< low 8 bits of the load's immediate byte offset
    u8 data_format;   ///< 0 for an untyped load, else the typed load's data format
    u8 num_format;    ///< the typed load's number format
};

struct FetchShaderData {
    static constexpr u8 NO_REGISTER = 0xFF;

    u32 size = 0; ///< bytes through the returning S_SETPC_B64; 0 when none was inlined
    SmallVector<VertexAttribute, 8> attributes;
    u8 vertex_offset_sgpr = NO_REGISTER;   ///< register added to the vertex index
    u8 instance_offset_sgpr = NO_REGISTER; ///< register added to the instance index
};

} // namespace Shader::Gcn
