#pragma once
// Which PM4 streams the command-processor target hands on. The processor
// stops the whole runtime at packets the console's GPU does not accept (an
// unknown opcode, a reserved field value, a target set-up without its size
// hint): that stop is its answer to such a stream, so a stream that would
// reach one is declined here instead of ending the fuzzing process. Two more
// things are settled here because the target has no game around it:
// - a register wait whose test does not hold at once would wait for ever for
//   another agent (the game) to change the register; such a wait is declined;
// - an indirect buffer names a guest address, read in place: the target gives
//   the first two of each stream the stream's own host address (a call of
//   the stream from its start, at most the stream long) and the others
//   address 0 (nothing to run). The processor refuses a host address (it lies
//   outside guest memory), so this exercises the refusal, not the nesting;
//   nesting is covered by the guest-range unit tests.
// Streams are walked packet by packet exactly as the processor walks them;
// nothing but the indirect buffers' address fields is changed.
#include <cstdint>
#include <span>

namespace ks::fuzz {

/// The queue a stream is submitted to.
enum class Pm4Engine {
    Draw,     ///< graphics draw engine
    Constant, ///< graphics constant engine
    Compute,  ///< a compute queue
};

/// False when the processor would stop at a packet of the stream (or a
/// register wait would never pass); redirects its indirect buffers.
bool VetPm4Stream(std::span<uint32_t> words, Pm4Engine engine);

} // namespace ks::fuzz
