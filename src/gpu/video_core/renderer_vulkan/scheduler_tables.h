// The scheduler's flush reasons and wait sites, written once as data.
// KS_FLUSH_REASONS(X): X(name, value)
// KS_WAIT_SITES(X):    X(name, value, telemetry label)
#pragma once

// An X-macro list: the user passes a two-argument macro and each row expands through it, so an
// enum and a name table built from the list cannot drift apart. The values run from 0 to 8 without
// a gap, so a table indexed by value needs nine entries; a new row should continue at 9.
#define KS_FLUSH_REASONS(X)                                                                        \
    X(PresentIdle, 0)                                                                              \
    X(SubmitDone, 1)                                                                               \
    X(IntervalCaughtUp, 2)                                                                         \
    X(IntervalDrawCount, 3)                                                                        \
    X(IntervalForced, 4)                                                                           \
    X(Readback, 5)                                                                                 \
    X(WaitTick, 6)                                                                                 \
    X(Finish, 7)                                                                                   \
    X(PresentFrame, 8)

// Same scheme with a third argument, so X must take three here. The numbering is separate from the
// flush reasons: Finish is 0 in this list and 7 in the other.
#define KS_WAIT_SITES(X)                                                                           \
    X(Finish, 0, "finish")                                                                         \
    X(StreamRing, 1, "ring")                                                                       \
    X(FaultBuffer, 2, "fault")                                                                     \
    X(BufferDownload, 3, "dlbuf")                                                                  \
    X(ImageDownload, 4, "dlimg")
