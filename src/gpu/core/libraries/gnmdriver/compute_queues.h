// Compute rings mapped as virtual queues, and the doorbell that hands the
// ring's new contents to the command processor.
#pragma once

#include "gpu/common/small_vector.h"
#include "gpu/shim/types.h"

namespace Libraries::GnmDriver {

/// Part of a ring handed over, in dwords from the ring's base.
struct RingSpan {
    u32 start = 0;
    u32 dwords = 0;
    friend bool operator==(const RingSpan&, const RingSpan&) = default;
};

/// The spans between the last handed-over offset and the new one on a ring
/// of ring_dwords: none when equal, the rest of the ring then its start when
/// the writer wrapped; a new offset 0 means the ring's end, one beyond the
/// ring counts as its size. Empty spans are left out.
SmallVector<RingSpan, 2> DoorbellSpans(u32 previous, u32 next, u32 ring_dwords);

/// Forgets every queue's handed-over offset (a fresh driver).
void ResetComputeOffsets();

} // namespace Libraries::GnmDriver
