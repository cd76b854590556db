// The constant register-state blocks of the Gnm driver: the frame blocks the
// submission path queues ahead of a frame, the context blocks and fills the
// game copies into its own command buffers, and the compute default state.
//
//   std::span<const u32> block = FrameInitBlock(sdk_version, [] { return neo; });
//   u32 written = WriteHardwareStateFill(buffer, size, InitBlock::Sdk350, neo);
#pragma once

#include <functional>
#include <span>

#include "gpu/shim/types.h"

namespace Libraries::GnmDriver {

/// The frame default-state blocks, each starting with CLEAR_STATE.
enum class InitBlock { Base, Sdk175, Sdk200, Sdk200Neo, Sdk350, Sdk350Neo };

std::span<const u32> InitSequence(InitBlock block);
/// CONTEXT_CONTROL, CLEAR_STATE and a full cache flush (12 dwords).
std::span<const u32> ClearStateSequence();
/// Context default blocks (stored part; the fill size is 32 or 256).
std::span<const u32> CtxInitSequence(bool neo);
std::span<const u32> CtxInitSequence400(bool neo);

/// The block queued once per frame: Base up to 0x1FFFFFF, the 200 pair up to
/// 0x3FFFFFF, the 350 pair above; neo() is asked only above 0x1FFFFFF.
std::span<const u32> FrameInitBlock(u32 sdk_version, const std::function<bool()>& neo);

/// The 256-dword hardware-state fill (clear-state block, the frame block
/// without its CLEAR_STATE, NOP to the end); 0 and nothing written below 256.
u32 WriteHardwareStateFill(u32* buffer, u32 size, InitBlock block);
/// The 256-dword compute default state; 0 and nothing written below 256.
u32 WriteComputeDefaultState(u32* buffer, u32 size, bool neo);
/// Copies a context block when size equals its fill size; else 0.
u32 WriteContextState(u32* buffer, u32 size, bool neo);
u32 WriteContextState400(u32* buffer, u32 size, bool neo);

/// VGT control packets (3 dwords); 0 or 0xFFFFFFFF with nothing written.
s32 WriteVgtControl(u32* buffer, u32 size, u32 prim_group_size_minus_one, u32 partial_vs_wave_mode,
                    u32 wd_switch_only_on_eop, bool neo);
s32 WriteResetVgtControl(u32* buffer, u32 size, bool neo);

} // namespace Libraries::GnmDriver
