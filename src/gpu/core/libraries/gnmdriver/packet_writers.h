// Draw and dispatch packet writers: each fills exactly the space the game
// reserved (its fixed size) with one command packet and a NOP over the rest.
// Results: 0 written, -1 rejected with nothing written. Neo mode is passed in
// so both modes can be asked in one process; the game's entry points pass
// the kernel's answer.
#pragma once

#include "gpu/shim/types.h"

namespace Libraries::GnmDriver {

s32 WriteDrawIndex(u32* cmd, u32 size, u32 index_count, uintptr_t index_addr, u32 flags, bool neo);
s32 WriteDrawIndexAuto(u32* cmd, u32 size, u32 index_count, u32 flags, bool neo);
s32 WriteDrawIndexOffset(u32* cmd, u32 size, u32 start_index, u32 index_count, u32 flags, bool neo);
s32 WriteDrawIndirect(u32* cmd, u32 size, u32 data_offset, u32 shader_stage, u32 vertex_sgpr_offset,
                      u32 instance_sgpr_offset, u32 flags, bool neo);
s32 WriteDrawIndexIndirect(u32* cmd, u32 size, u32 data_offset, u32 shader_stage,
                           u32 vertex_sgpr_offset, u32 instance_sgpr_offset, u32 flags, bool neo);
s32 WriteDrawIndirectMulti(u32* cmd, u32 size, u32 data_offset, u32 draw_count, u32 shader_stage,
                           u32 vertex_sgpr_offset, u32 instance_sgpr_offset, u32 flags, bool neo);
s32 WriteDrawIndexIndirectMulti(u32* cmd, u32 size, u32 data_offset, u32 draw_count,
                                u32 shader_stage, u32 vertex_sgpr_offset, u32 instance_sgpr_offset,
                                u32 flags, bool neo);
s32 WriteDrawIndirectCountMulti(u32* cmd, u32 size, u32 data_offset, u32 max_count,
                                uintptr_t count_addr, u32 shader_stage, u32 vertex_sgpr_offset,
                                u32 instance_sgpr_offset, u32 flags, bool neo);
s32 WriteDrawIndexIndirectCountMulti(u32* cmd, u32 size, u32 data_offset, u32 max_count,
                                     uintptr_t count_addr, u32 shader_stage,
                                     u32 vertex_sgpr_offset, u32 instance_sgpr_offset, u32 flags,
                                     bool neo);
s32 WriteDispatchDirect(u32* cmd, u32 size, u32 groups_x, u32 groups_y, u32 groups_z, u32 flags);
s32 WriteDispatchIndirect(u32* cmd, u32 size, u32 data_offset, u32 flags);
s32 WriteDispatchIndirectOnMec(u32* cmd, u32 size, uintptr_t args, u32 flags);

} // namespace Libraries::GnmDriver
