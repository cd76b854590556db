// The game's writer entry points: each asks the kernel for Neo mode (a cached
// answer) and calls its writer.
#include "gpu/core/libraries/gnmdriver/default_state.h"
#include "gpu/core/libraries/gnmdriver/gnmdriver.h"
#include "gpu/core/libraries/gnmdriver/packet_writers.h"
#include "gpu/shim/front/gpu_objects.h"
#include "gpu/shim/kernel/kernel_functions.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/amdgpu/pm4_cmds.h"

namespace Libraries::GnmDriver {
namespace {

// The kernel's answer never changes during a run; kept so the writers pay no call for it.
bool Neo() {
    // The local static is filled on the first call, and C++ lets one thread do that while others
    // wait, so concurrent writers share one answer. A non-zero kernel result counts as Neo mode.
    static const bool neo = Kernel::sceKernelIsNeoMode() != 0;
    return neo;
}

// Asks the kernel on each call. When the query fails the result is 0, which compares as older than
// any real SDK version, so callers that test for 0x4000000 fall back to the older path.
u32 CompiledSdkVersion() {
    u32 version = 0;
    return Kernel::sceKernelGetCompiledSdkVersion(&version) == 0 ? version : 0;
}

// Indices into the command processor's span of 32-bit registers, so they count dwords, not bytes.
constexpr u32 kRegEsGsRingSize = 0xC240;
constexpr u32 kRegGsVsRingSize = 0xC241;

// Accepts 4 to 8 MiB, both ends included, in whole MiB. 0x500000 passes; 0x480000 leaves a
// remainder of 0x80000 and fails; 0x900000 is above the upper bound.
bool ValidGsRingSize(u32 size) {
    return size >= 0x400000 && size <= 0x800000 && (size % 0x100000) == 0;
}

} // namespace

u64 sceGnmGetGpuCoreClockFrequency() {
    return AmdGpu::GpuCoreClockFrequency(Neo());
}

// The last parameter is unnamed because nothing here reads it; it stays in the signature so the
// arguments match the declared entry point.
s32 sceGnmDrawIndex(u32* cmd, u32 size, u32 index_count, uintptr_t index_addr, u32 flags,
                    u32 /*type*/) {
    return WriteDrawIndex(cmd, size, index_count, index_addr, flags, Neo());
}

s32 sceGnmDrawIndexAuto(u32* cmd, u32 size, u32 index_count, u32 flags) {
    return WriteDrawIndexAuto(cmd, size, index_count, flags, Neo());
}

s32 sceGnmDrawIndexOffset(u32* cmd, u32 size, u32 start_index, u32 index_count, u32 flags) {
    return WriteDrawIndexOffset(cmd, size, start_index, index_count, flags, Neo());
}

s32 sceGnmDrawIndirect(u32* cmd, u32 size, u32 data_offset, u32 shader_stage,
                       u32 vertex_sgpr_offset, u32 instance_sgpr_offset, u32 flags) {
    return WriteDrawIndirect(cmd, size, data_offset, shader_stage, vertex_sgpr_offset,
                             instance_sgpr_offset, flags, Neo());
}

s32 sceGnmDrawIndexIndirect(u32* cmd, u32 size, u32 data_offset, u32 shader_stage,
                            u32 vertex_sgpr_offset, u32 instance_sgpr_offset, u32 flags) {
    return WriteDrawIndexIndirect(cmd, size, data_offset, shader_stage, vertex_sgpr_offset,
                                  instance_sgpr_offset, flags, Neo());
}

s32 sceGnmDrawIndirectMulti(u32* cmd, u32 size, u32 data_offset, u32 draw_count, u32 shader_stage,
                            u32 vertex_sgpr_offset, u32 instance_sgpr_offset, u32 flags) {
    return WriteDrawIndirectMulti(cmd, size, data_offset, draw_count, shader_stage,
                                  vertex_sgpr_offset, instance_sgpr_offset, flags, Neo());
}

s32 sceGnmDrawIndexIndirectMulti(u32* cmd, u32 size, u32 data_offset, u32 draw_count,
                                 u32 shader_stage, u32 vertex_sgpr_offset,
                                 u32 instance_sgpr_offset, u32 flags) {
    return WriteDrawIndexIndirectMulti(cmd, size, data_offset, draw_count, shader_stage,
                                       vertex_sgpr_offset, instance_sgpr_offset, flags, Neo());
}

// A zero count_addr is not refused: the writer then leaves the 0x40000000 bit of its packet clear
// and stores a zero address.
s32 sceGnmDrawIndirectCountMulti(u32* cmd, u32 size, u32 data_offset, u32 max_count,
                                 uintptr_t count_addr, u32 shader_stage, u32 vertex_sgpr_offset,
                                 u32 instance_sgpr_offset, u32 flags) {
    return WriteDrawIndirectCountMulti(cmd, size, data_offset, max_count, count_addr, shader_stage,
                                       vertex_sgpr_offset, instance_sgpr_offset, flags, Neo());
}

s32 sceGnmDrawIndexIndirectCountMulti(u32* cmd, u32 size, u32 data_offset, u32 max_count,
                                      uintptr_t count_addr, u32 shader_stage,
                                      u32 vertex_sgpr_offset, u32 instance_sgpr_offset,
                                      u32 flags) {
    return WriteDrawIndexIndirectCountMulti(cmd, size, data_offset, max_count, count_addr,
                                            shader_stage, vertex_sgpr_offset,
                                            instance_sgpr_offset, flags, Neo());
}

s32 sceGnmDrawOpaqueAuto() {
    LOG_ERROR(Lib_GnmDriver, "(STUBBED) called");
    return 0;
}

s32 sceGnmDrawIndexMultiInstanced() {
    LOG_ERROR(Lib_GnmDriver, "(STUBBED) called");
    return 0;
}

// The dispatch entry points don't ask for Neo mode, since the words of a dispatch packet are the
// same in both modes.
s32 sceGnmDispatchDirect(u32* cmd, u32 size, u32 groups_x, u32 groups_y, u32 groups_z,
                         u32 flags) {
    return WriteDispatchDirect(cmd, size, groups_x, groups_y, groups_z, flags);
}

s32 sceGnmDispatchIndirect(u32* cmd, u32 size, u32 data_offset, u32 flags) {
    return WriteDispatchIndirect(cmd, size, data_offset, flags);
}

s32 sceGnmDispatchIndirectOnMec(u32* cmd, u32 size, uintptr_t args, u32 flags) {
    return WriteDispatchIndirectOnMec(cmd, size, args, flags);
}

u32 sceGnmDrawInitDefaultHardwareState(u32* cmd, u32 size) {
    return WriteHardwareStateFill(cmd, size, InitBlock::Base);
}

u32 sceGnmDrawInitDefaultHardwareState175(u32* cmd, u32 size) {
    return WriteHardwareStateFill(cmd, size, InitBlock::Sdk175);
}

// From this block on, the SDK variant has two forms, and Neo mode picks between them; the base and
// 175 blocks above have one form for both modes.
u32 sceGnmDrawInitDefaultHardwareState200(u32* cmd, u32 size) {
    return WriteHardwareStateFill(cmd, size, Neo() ? InitBlock::Sdk200Neo : InitBlock::Sdk200);
}

u32 sceGnmDrawInitDefaultHardwareState350(u32* cmd, u32 size) {
    return WriteHardwareStateFill(cmd, size, Neo() ? InitBlock::Sdk350Neo : InitBlock::Sdk350);
}

u32 sceGnmDispatchInitDefaultHardwareState(u32* cmd, u32 size) {
    return WriteComputeDefaultState(cmd, size, Neo());
}

u32 sceGnmDrawInitToDefaultContextState(u32* cmd, u32 size) {
    return WriteContextState(cmd, size, Neo());
}

u32 sceGnmDrawInitToDefaultContextState400(u32* cmd, u32 size) {
    return WriteContextState400(cmd, size, Neo());
}

// Picks the context state by the SDK version the game was built with: 0x4000000 itself takes the
// 400 form, 0x3500000 the earlier one. The threshold must stay equal to the one in
// sceGnmDrawInitToDefaultContextStateInternalSize, or a caller would reserve space for one form
// and get the other.
u32 sceGnmDrawInitToDefaultContextStateInternalCommand(u32* cmd, u32 size) {
    return CompiledSdkVersion() >= 0x4000000 ? WriteContextState400(cmd, size, Neo())
                                             : WriteContextState(cmd, size, Neo());
}

// Tells how much space to reserve for the form the InternalCommand call will choose: 256 from
// version 0x4000000 on, 32 below it. A failed version query also gives 32, in step with that call.
u32 sceGnmDrawInitToDefaultContextStateInternalSize() {
    return CompiledSdkVersion() >= 0x4000000 ? 256 : 32;
}

s32 sceGnmSetVgtControl(u32* cmd, u32 size, u32 prim_group_size_minus_one,
                        u32 partial_vs_wave_mode, u32 wd_switch_only_on_eop) {
    return WriteVgtControl(cmd, size, prim_group_size_minus_one, partial_vs_wave_mode,
                           wd_switch_only_on_eop, Neo());
}

s32 sceGnmResetVgtControl(u32* cmd, u32 size) {
    return WriteResetVgtControl(cmd, size, Neo());
}

// Both sizes are checked before either register is written, so one bad size leaves both rings as
// they were.
s32 sceGnmSetGsRingSizes(u32 es_gs_ring_size, u32 gs_vs_ring_size) {
    if (!ValidGsRingSize(es_gs_ring_size) || !ValidGsRingSize(gs_vs_ring_size)) return 0x8000000;
    // Without a command processor, acceptable sizes still return 0, but nothing is stored.
    if (liverpool) {
        const std::span<u32> regs = liverpool->Registers();
        // The registers hold the size in units of 256 bytes: 0x400000 becomes 0x4000. Since
        // accepted sizes are whole MiB, the shift drops no set bits.
        regs[kRegEsGsRingSize] = es_gs_ring_size >> 8;
        regs[kRegGsVsRingSize] = gs_vs_ring_size >> 8;
    }
    return 0;
}

} // namespace Libraries::GnmDriver
