#pragma once

// The vertex fetch subroutine of a vertex-type shader as the translator and
// the pipeline cache see it: its length and the attributes it loads.

#include "gpu/common/small_vector.h"
#include "gpu/shim/types.h"

namespace Shader {
struct Info;
}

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

    friend constexpr bool operator==(const VertexAttribute&, const VertexAttribute&) = default;
};

struct FetchShaderData {
    static constexpr u8 NO_REGISTER = 0xFF;

    u32 size = 0; ///< bytes through the returning S_SETPC_B64; 0 when none was inlined
    SmallVector<VertexAttribute, 8> attributes;
    u8 vertex_offset_sgpr = NO_REGISTER;   ///< register added to the vertex index
    u8 instance_offset_sgpr = NO_REGISTER; ///< register added to the instance index
};

/// Longest subroutine the parser walks, in bytes; longer code fails the shader.
inline constexpr u32 MAX_FETCH_SHADER_SIZE = 64 * 1024;
/// Longest subroutine the per-thread memo keeps, in bytes.
inline constexpr u32 MAX_MEMO_FETCH_SHADER_SIZE = 4096;

/// The guest address of the subroutine: user-data words `sgpr` (low) and
/// `sgpr` + 1 (high); 0 when they lie outside the user data.
u64 GetFetchShaderCode(const Info& info, u32 sgpr);

/// Describes the fetch subroutine of `info` (has_fetch_shader,
/// fetch_shader_sgpr), read through info.guest_memory. False, `data`
/// untouched, without one. Code outside the pattern (an unexpected
/// instruction, a register past the scalar file, no return within the mapped
/// memory or MAX_FETCH_SHADER_SIZE) throws ShaderCodeError. Repeats of
/// unchanged code come from a per-thread memo.
bool ParseFetchShader(const Info& info, FetchShaderData& data);

} // namespace Shader::Gcn
