// The Gnm driver: the game's graphics-driver calls. Submission queues the
// game's command buffers on the command processor behind a default-state
// block once per frame; a frame end raises the submission lock, which the
// GPU-idle interrupt lowers; the flip calls patch the flip packet and hand
// the flip to video out. The writers fill the game's reserved space.
//
//   Libraries::GnmDriver::RegisterLib(&sym);  // command processor, presenter, table
#pragma once

#include "gpu/hle_symbols.h"
#include "gpu/shim/equeue/kernel_event.h"
#include "gpu/shim/types.h"

namespace Libraries::GnmDriver {

/// Creates the command processor and the presenter, registers the GPU-idle
/// handler and adds the driver's rows to the symbol table.
void RegisterLib(Core::Loader::SymbolsResolver* sym);
/// Driver state for a fresh start over the current `liverpool`: frame and
/// lock cleared, the SDK version kept, the GPU-idle handler registered once.
void InitDriverState(u32 sdk_version);
/// The GPU-idle handler: lowers the submission lock and wakes its waiters.
void ResetSubmissionLock(u32 interrupt_id);
/// Blocks while the submission lock is up.
void WaitGpuIdle();

// Submission, frame end, flips.
s32 sceGnmSubmitCommandBuffers(u32 count, const u32* dcb_gpu_addrs[],
                                            u32* dcb_sizes_in_bytes, const u32* ccb_gpu_addrs[],
                                            u32* ccb_sizes_in_bytes);
s32 sceGnmSubmitCommandBuffersForWorkload(u32 workload, u32 count,
                                                       const u32* dcb_gpu_addrs[],
                                                       u32* dcb_sizes_in_bytes,
                                                       const u32* ccb_gpu_addrs[],
                                                       u32* ccb_sizes_in_bytes);
// Here the buffer pointers lead to writable words, unlike the const ones of the plain submit
// calls, because the flip packet at the end of the last draw buffer is rewritten in place.
s32 sceGnmSubmitAndFlipCommandBuffers(u32 count, u32* dcb_gpu_addrs[],
                                                   u32* dcb_sizes_in_bytes, u32* ccb_gpu_addrs[],
                                                   u32* ccb_sizes_in_bytes, u32 vo_handle,
                                                   u32 buf_idx, u32 flip_mode, s64 flip_arg);
s32 sceGnmSubmitAndFlipCommandBuffersForWorkload(
    u32 workload, u32 count, u32* dcb_gpu_addrs[], u32* dcb_sizes_in_bytes, u32* ccb_gpu_addrs[],
    u32* ccb_sizes_in_bytes, u32 vo_handle, u32 buf_idx, u32 flip_mode, s64 flip_arg);
s32 sceGnmSubmitDone();
// The size is in bytes, whereas the packet writers below count dwords. The 64-dword flip packet
// alone takes 256 bytes.
s32 sceGnmRequestFlipAndSubmitDone(u32* cmdbuf, u32 size_in_bytes, u32 vo_handle,
                                                u32 buf_idx, u32 flip_mode, s64 flip_arg);
s32 sceGnmRequestFlipAndSubmitDoneForWorkload(u64 workload, u32* cmdbuf,
                                                           u32 size_in_bytes, u32 vo_handle,
                                                           u32 buf_idx, u32 flip_mode,
                                                           s64 flip_arg);
int sceGnmAreSubmitsAllowed();
// Depends on Neo mode alone, which is asked once and kept, so it needs no command buffer.
u64 sceGnmGetGpuCoreClockFrequency();

// Draw and dispatch writers.
s32 sceGnmDrawIndex(u32* cmd, u32 size, u32 index_count, uintptr_t index_addr,
                                 u32 flags, u32 type);
// The size must be exactly 7 dwords: 3 of packet and 4 of NOP. Bits 1 to 28 of flags must be
// clear, or the call returns -1 and writes nothing.
s32 sceGnmDrawIndexAuto(u32* cmd, u32 size, u32 index_count, u32 flags);
// The size must be exactly 9. The packet carries a start index and a count but no index address,
// unlike sceGnmDrawIndex, so the index buffer has to be set by other commands.
s32 sceGnmDrawIndexOffset(u32* cmd, u32 size, u32 start_index, u32 index_count,
                                       u32 flags);
// The size must be exactly 9, the stage at most 6 and both SGPR offsets at most 15. An offset of 0
// puts 0 in the packet instead of the stage's register base.
s32 sceGnmDrawIndirect(u32* cmd, u32 size, u32 data_offset, u32 shader_stage,
                                    u32 vertex_sgpr_offset, u32 instance_sgpr_offset, u32 flags);
// Same size and limits as sceGnmDrawIndirect, including the stage range of 0 to 6; the multi-draw
// forms of indexed drawing take fewer stages.
s32 sceGnmDrawIndexIndirect(u32* cmd, u32 size, u32 data_offset, u32 shader_stage,
                                         u32 vertex_sgpr_offset, u32 instance_sgpr_offset,
                                         u32 flags);
// The size must be exactly 11. The stride between argument records is fixed at 16 bytes, the four
// dwords of a non-indexed draw, so a game's records must be packed without gaps.
s32 sceGnmDrawIndirectMulti(u32* cmd, u32 size, u32 data_offset, u32 draw_count,
                                         u32 shader_stage, u32 vertex_sgpr_offset,
                                         u32 instance_sgpr_offset, u32 flags);
// The size must be exactly 11 and the stage 2, 4 or 6; any other stage returns -1. Records lie 20
// bytes apart, five dwords for an indexed draw.
s32 sceGnmDrawIndexIndirectMulti(u32* cmd, u32 size, u32 data_offset, u32 draw_count,
                                              u32 shader_stage, u32 vertex_sgpr_offset,
                                              u32 instance_sgpr_offset, u32 flags);
// The size must be exactly 16: a 3-dword NOP, the 10-dword packet and a 3-dword NOP. max_count is
// written whether or not count_addr is given; a non-zero count_addr also sets the bit that turns
// on the count read from memory.
s32 sceGnmDrawIndirectCountMulti(u32* cmd, u32 size, u32 data_offset, u32 max_count,
                                              uintptr_t count_addr, u32 shader_stage,
                                              u32 vertex_sgpr_offset, u32 instance_sgpr_offset,
                                              u32 flags);
// Laid out like sceGnmDrawIndirectCountMulti, with a stride of 20 instead of 16 and with stages 2,
// 4 and 6 alone accepted.
s32 sceGnmDrawIndexIndirectCountMulti(u32* cmd, u32 size, u32 data_offset,
                                                   u32 max_count, uintptr_t count_addr,
                                                   u32 shader_stage, u32 vertex_sgpr_offset,
                                                   u32 instance_sgpr_offset, u32 flags);
s32 sceGnmDrawOpaqueAuto();
s32 sceGnmDrawIndexMultiInstanced();
// The size must be exactly 9 and each group count below 0x80000000. A count of 0 is accepted and
// written as it is.
s32 sceGnmDispatchDirect(u32* cmd, u32 size, u32 groups_x, u32 groups_y,
                                      u32 groups_z, u32 flags);
// The size must be exactly 7. data_offset is an offset, not an address, and goes into the packet
// unchecked.
s32 sceGnmDispatchIndirect(u32* cmd, u32 size, u32 data_offset, u32 flags);
// The size must be exactly 8. Takes the full address of the arguments, which must be non-zero and
// a multiple of 4: 0x1004 is accepted, 0x1002 returns -1.
s32 sceGnmDispatchIndirectOnMec(u32* cmd, u32 size, uintptr_t args, u32 flags);

// Default states and global state.
u32 sceGnmDrawInitDefaultHardwareState(u32* cmd, u32 size);
u32 sceGnmDrawInitDefaultHardwareState175(u32* cmd, u32 size);
// This and the 350 form give different state in Neo mode, so words written in one mode don't stand
// for the other.
u32 sceGnmDrawInitDefaultHardwareState200(u32* cmd, u32 size);
u32 sceGnmDrawInitDefaultHardwareState350(u32* cmd, u32 size);
u32 sceGnmDispatchInitDefaultHardwareState(u32* cmd, u32 size);
u32 sceGnmDrawInitToDefaultContextState(u32* cmd, u32 size);
u32 sceGnmDrawInitToDefaultContextState400(u32* cmd, u32 size);
// Reserve the space told by sceGnmDrawInitToDefaultContextStateInternalSize; both calls choose by
// the same SDK version test.
u32 sceGnmDrawInitToDefaultContextStateInternalCommand(u32* cmd, u32 size);
// Returns 256 for games built with SDK version 0x4000000 or later, and 32 for earlier ones or when
// the version can't be had.
u32 sceGnmDrawInitToDefaultContextStateInternalSize();
s32 sceGnmSetVgtControl(u32* cmd, u32 size, u32 prim_group_size_minus_one,
                                     u32 partial_vs_wave_mode, u32 wd_switch_only_on_eop);
s32 sceGnmResetVgtControl(u32* cmd, u32 size);
// Sizes are in bytes, each from 4 to 8 MiB in whole MiB. If either is out of range the call
// returns 0x8000000 and changes neither ring.
s32 sceGnmSetGsRingSizes(u32 es_gs_ring_size, u32 gs_vs_ring_size);

// Shader setters (shader_setters.cpp) and the built-in shaders (embedded_shaders.cpp).
s32 sceGnmSetVsShader(u32* cmd, u32 size, const u32* vs_regs, u32 modifier);
s32 sceGnmUpdateVsShader(u32* cmd, u32 size, const u32* vs_regs, u32 modifier);
s32 sceGnmSetPsShader(u32* cmd, u32 size, const u32* ps_regs);
s32 sceGnmSetPsShader350(u32* cmd, u32 size, const u32* ps_regs);
s32 sceGnmUpdatePsShader(u32* cmd, u32 size, const u32* ps_regs);
s32 sceGnmUpdatePsShader350(u32* cmd, u32 size, const u32* ps_regs);
s32 sceGnmSetCsShader(u32* cmd, u32 size, const u32* cs_regs);
s32 sceGnmSetCsShaderWithModifier(u32* cmd, u32 size, const u32* cs_regs, u32 modifier);
s32 sceGnmSetEsShader(u32* cmd, u32 size, const u32* es_regs, u32 modifier);
s32 sceGnmSetGsShader(u32* cmd, u32 size, const u32* gs_regs);
s32 sceGnmUpdateGsShader(u32* cmd, u32 size, const u32* gs_regs);
s32 sceGnmSetHsShader(u32* cmd, u32 size, const u32* hs_regs, u32 tess_factor_word);
s32 sceGnmUpdateHsShader(u32* cmd, u32 size, const u32* hs_regs, u32 tess_factor_word);
s32 sceGnmSetLsShader(u32* cmd, u32 size, const u32* ls_regs, u32 modifier);
s32 sceGnmSetEmbeddedVsShader(u32* cmd, u32 size, u32 shader_id, u32 modifier);
s32 sceGnmSetEmbeddedPsShader(u32* cmd, u32 size, u32 shader_id, u32 modifier);

// End-of-pipe events (gpu_events.cpp).
s32 sceGnmAddEqEvent(s64 eq_handle, u64 id, void* udata);
// An unknown queue handle gives the EBADF error. On a known queue the call returns 0 even if the
// event was never added, so deleting twice does no harm; the interrupt handler goes only when this
// handle and id had registered one.
s32 sceGnmDeleteEqEvent(s64 eq_handle, u64 id);
// Returns the record's data field cut to an int; adding the event puts the interrupt id there. A
// null or unreadable record gives 0, which can't be told apart from the compute interrupt with id
// 0.
int sceGnmGetEqEventType(const Kernel::OrbisKernelEvent* ev);

// Compute queues (compute_queues.cpp).
s32 sceGnmMapComputeQueue(u32 pipe_id, u32 queue_id, const u32* ring_base_addr, u32 ring_size_dw,
                          u32* read_ptr_addr);
s32 sceGnmMapComputeQueueWithPriority(u32 pipe_id, u32 queue_id, const u32* ring_base_addr,
                                      u32 ring_size_dw, u32* read_ptr_addr, u32 priority);
s32 sceGnmUnmapComputeQueue(u32 vqid);
void sceGnmDingDong(u32 vqid, u32 next_offs_dw);
void sceGnmDingDongForWorkload(u32 vqid, u32 next_offs_dw, u64 workload);

// Waits and markers (wait_writers.cpp).
s32 sceGnmComputeWaitOnAddress(u32* cmd, u32 size, uintptr_t address, u32 mask, u32 cmp_func,
                               u32 reference);
s32 sceGnmComputeWaitSemaphore(u32* cmd, u32 size, uintptr_t sem_address, u32 behaviour);
s32 sceGnmInsertWaitFlipDone(u32* cmd, u32 size, s32 vo_handle, u32 buf_idx);
s32 sceGnmInsertPushMarker(u32* cmd, u32 size, const char* name);
s32 sceGnmInsertSetMarker(u32* cmd, u32 size, const char* name);
s32 sceGnmInsertPushColorMarker(u32* cmd, u32 size, const char* name, u32 color);
s32 sceGnmInsertPopMarker(u32* cmd, u32 size);
s32 sceGnmInsertDingDongMarker(u32* cmd, u32 size);

// Workloads and queries (queries.cpp).
s32 sceGnmBeginWorkload(u32 stream, u64* workload);
s32 sceGnmEndWorkload(u64 workload);
s32 sceGnmCreateWorkloadStream(const char* name, u32* stream);
u64 sceGnmGetTheTessellationFactorRingBufferBaseAddress();
u32 sceGnmGetOffChipTessellationBufferSize();
s32 sceGnmLogicalCuMaskToPhysicalCuMask(s64 unused, s32 logical_cu_mask);
s32 sceGnmSetupMipStatsReport(void* output_buffer, u32 size_in_bytes, u8 intervals,
                              u8 num_reports, u32 force_reset);

} // namespace Libraries::GnmDriver
