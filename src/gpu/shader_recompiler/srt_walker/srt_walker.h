// Gather routines: installing them in the process's code buffer and running
// them. A routine is always made from its checked description
// (walk_description.h); the buffer is mapped twice over one shared-memory
// section, written through a read-write view and run from a read-execute
// view, so no page is ever writable and executable.
//
// A load through a bad guest pointer (null, unmapped, a guard page) faults;
// the fault handler, registered with Core::SignalDispatch at priority 1 when
// the first routine is installed, takes only the routine's two guest-load
// forms, sets the load's destination to 0 and resumes after it. The code
// stays as it is, so the next run reads the real words once the pointer is
// good. The handler only records the fault; RunWalker logs it afterwards.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gpu/shim/types.h"

namespace Shader::Srt {

/// Size of the process's code buffer.
inline constexpr size_t CODE_BUFFER_SIZE = 0x2000000;

struct WalkerRoutine {
    u64 address = 0;   ///< where the routine runs
    u64 code_size = 0; ///< its code's length in bytes
};

/// Checks the description, generates its routine and appends it to the code
/// buffer. Nothing when the description is rejected (logged with the reason)
/// or the buffer is full.
std::optional<WalkerRoutine> RegisterWalkerCode(std::span<const u8> description,
                                                u32 flattened_bufsize_dw);

/// Runs a routine over the user-data registers into the flattened user data
/// (whose size the routine's description was checked against), then logs
/// "Patched SRT walker at {}, fault address {}" for each load that faulted.
void RunWalker(u64 address, const u32* user_data, u32* flattened_ud);

/// Where routines run: [begin, end) of the executable view (empty before the
/// first routine).
std::pair<u64, u64> WalkerRegion();

/// The routine's code as Intel-syntax lines, each ending in "\n".
std::string DisassembleWalker(const WalkerRoutine& routine);

/// With shader dumps on, writes the routine's text to the dumps folder as
/// "{stage}_{hash:#018x}.srtprogram.txt".
void DumpSrtProgram(std::string_view stage_name, u64 pgm_hash, const WalkerRoutine& routine);

} // namespace Shader::Srt
