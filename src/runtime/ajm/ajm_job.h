#pragma once
// One parsed job of a batch and the code that runs it.

#include <cstdint>

#include "runtime/ajm/ajm_batch_format.h"
#include "runtime/ajm/ajm_state.h"

namespace dovo4::runtime::ajm {

struct Span {
    uint8_t* data = nullptr;
    uint64_t size = 0;
};

struct JobView {
    uint32_t instance = 0;
    uint64_t flags = 0;
    bool has_flags = false;
    bool is_run = false; // run flags (tag 4): a job that decodes
    Span inputs[kMaxJobBuffers];
    uint32_t input_count = 0;
    Span outputs[kMaxJobBuffers];
    uint32_t output_count = 0;
    Span control;
    bool has_control = false;
    Span sideband;
    bool has_sideband = false;
};

// What a job wrote: the first `output` bytes of its output buffers taken in
// order, and the first `sideband` bytes of its sideband.
struct JobWrites {
    uint64_t output = 0;
    uint64_t sideband = 0;
};

// Runs one job on the calling thread; the state lock is held. The job's
// buffers are read and written in place: the batch hands it host copies.
JobWrites run_job(AjmState& state, Context& context, const JobView& job);

// Where decoded bytes go: the job's output buffers in order.
struct OutputCursor {
    const Span* buffers;
    uint32_t count;
    uint32_t index = 0;
    uint64_t offset = 0;
    uint64_t written = 0;
    uint64_t capacity = 0;

    uint64_t room() const { return capacity - written; }
    void write(const uint8_t* bytes, uint64_t size);
};

// What remains of the job's input.
struct InputCursor {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t position = 0;

    uint64_t left() const { return size - position; }
};

// Decodes one frame into the output with the gapless accounting; 0, or the
// failure result with the decoder's code in `internal`.
uint32_t at9_frame(AjmState& state, Instance& instance, InputCursor& input, OutputCursor& output,
                   int32_t* internal);

} // namespace dovo4::runtime::ajm
