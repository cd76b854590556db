// Batches: the walk over the game's batch buffer, its checks, and the batch
// records that wait and cancel look at.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "runtime/ajm/ajm.h"
#include "runtime/ajm/ajm_job.h"
#include "runtime/memory/guest_access.h"

namespace dovo4::runtime {
namespace ajm {
namespace {

uint64_t load_word(const uint8_t* at) {
    uint64_t value;
    std::memcpy(&value, at, 8);
    return value;
}

Span span_of(uint64_t address, uint64_t size) {
    if (address == 0) return {};
    return {reinterpret_cast<uint8_t*>(address), size};
}

// Reads a job body [begin, end) into `job`; false when it is malformed.
bool parse_job(const uint8_t* begin, const uint8_t* end, JobView& job) {
    for (const uint8_t* at = begin; at != end;) {
        if (end - at < 8) return false;
        const uint64_t header = load_word(at);
        const uint32_t tag = chunk_tag(header);
        const ptrdiff_t length = tag == kTagControlFlags || tag == kTagRunFlags ? 8 : 16;
        if (end - at < length) return false;
        const uint64_t address = length == 16 ? load_word(at + 8) : 0;
        switch (tag) {
        case kTagInput:
            if (job.input_count == kMaxJobBuffers) return false;
            job.inputs[job.input_count++] = span_of(address, chunk_size(header));
            break;
        case kTagOutput:
            if (job.output_count == kMaxJobBuffers) return false;
            job.outputs[job.output_count++] = span_of(address, chunk_size(header));
            break;
        case kTagControlInput:
            job.control = span_of(address, chunk_size(header));
            job.has_control = true;
            break;
        case kTagSideband:
            job.sideband = span_of(address, chunk_size(header));
            job.has_sideband = true;
            break;
        case kTagControlFlags:
        case kTagRunFlags:
            job.flags = flags_of_header(header);
            job.has_flags = true;
            job.is_run = tag == kTagRunFlags;
            break;
        case kTagReturnAddress: break;
        default: return false;
        }
        at += length;
    }
    return job.has_flags;
}

// The job reads its inputs and control buffer and writes its outputs and
// sideband in place: each must name memory the job may use that way.
bool buffers_usable(const JobView& job) {
    auto readable = [](const Span& span) { return runtime_guest_check_source(span.data, span.size) == 0; };
    auto writable = [](const Span& span) { return runtime_guest_prepare_destination(span.data, span.size) == 0; };
    for (uint32_t i = 0; i < job.input_count; ++i)
        if (!readable(job.inputs[i])) return false;
    for (uint32_t i = 0; i < job.output_count; ++i)
        if (!writable(job.outputs[i])) return false;
    return readable(job.control) && writable(job.sideband);
}

// A job's buffers as host copies: the game may unmap its own meanwhile, so
// the job reads its inputs and control buffer once, through the checked
// copies, and writes host buffers that are copied out afterwards.
class StagedJob {
public:
    // False when a buffer cannot be read (or held) whole.
    bool Stage(const JobView& job) {
        view_ = job;
        for (uint32_t i = 0; i < job.input_count; ++i)
            if (!Copy(view_.inputs[i], true)) return false;
        for (uint32_t i = 0; i < job.output_count; ++i)
            if (!Copy(view_.outputs[i], false)) return false;
        return Copy(view_.control, true) && Copy(view_.sideband, false);
    }
    const JobView& View() const { return view_; }
    // Copies out what the job wrote; false when a buffer went meanwhile.
    bool Land(const JobView& job, const JobWrites& writes) const {
        uint64_t left = writes.output;
        for (uint32_t i = 0; i < job.output_count && left > 0; ++i) {
            const uint64_t part = std::min(left, job.outputs[i].size);
            if (job.outputs[i].data && runtime_guest_copy_out(job.outputs[i].data, view_.outputs[i].data, part) != 0)
                return false;
            left -= part;
        }
        const uint64_t sideband = std::min(writes.sideband, job.sideband.size);
        return !job.sideband.data || runtime_guest_copy_out(job.sideband.data, view_.sideband.data, sideband) == 0;
    }

private:
    bool Copy(Span& span, bool read) {
        if (!span.data || span.size == 0) return true;
        std::unique_ptr<uint8_t[]> copy{new (std::nothrow) uint8_t[span.size]()};
        if (!copy || (read && runtime_guest_copy_in(copy.get(), span.data, span.size) != 0)) return false;
        span.data = copy.get();
        copies_.push_back(std::move(copy));
        return true;
    }
    JobView view_;
    std::vector<std::unique_ptr<uint8_t[]>> copies_;
};

// `offset` is the chunk's place in the game's batch buffer at `batch`.
void report_malformed(AjmBatchError* error, const void* batch, size_t offset) {
    if (!error) return;
    AjmBatchError record{};
    record.error = kAjmErrMalformedBatch;
    record.chunk_address = reinterpret_cast<uint64_t>(batch) + offset;
    record.chunk_offset = static_cast<int32_t>(offset);
    guest_store(error, record);
}

Batch* batch_of(AjmState& state, uint32_t context, uint32_t id) {
    if (id < 1 || id > kBatchCount) return nullptr;
    Batch& batch = state.batches[id - 1];
    return batch.in_use && batch.context == context ? &batch : nullptr;
}

} // namespace
} // namespace ajm

using namespace ajm;

int32_t ajm_batch_start(uint32_t context_id, void* buffer, size_t size, int32_t /*priority*/,
                        AjmBatchError* error, uint32_t* batch_out) {
    if (size % 8 != 0 || (size && !buffer)) return kAjmErrMalformedBatch;
    AjmState& state = ajm_state();
    std::lock_guard guard(state.lock);
    Context* context = context_of(state, context_id);
    if (!context) return kAjmErrContext;
    Batch* record = nullptr;
    for (Batch& batch : state.batches) {
        if (!batch.in_use) {
            record = &batch;
            break;
        }
    }
    if (!record) return kAjmErrResources;

    // The walk reads a host copy of the batch; the jobs' buffers stay in place.
    std::vector<uint8_t> copy(size);
    if (runtime_guest_copy_in(copy.data(), buffer, size) != 0) {
        report_malformed(error, buffer, 0);
        return kAjmErrMalformedBatch;
    }
    const uint8_t* start = copy.data();
    const uint8_t* end = start + size;
    for (const uint8_t* at = start; at != end;) {
        if (end - at < 8) {
            report_malformed(error, buffer, static_cast<size_t>(at - start));
            return kAjmErrMalformedBatch;
        }
        const uint64_t header = load_word(at);
        const uint64_t length = chunk_size(header);
        const uint32_t tag = chunk_tag(header);
        const bool fits = length <= static_cast<uint64_t>(end - at - 8);
        if (tag == kTagInline && fits) {
            at += 8 + length;
            continue;
        }
        JobView job;
        if (tag != kTagJob || !fits || length == 0 || !parse_job(at + 8, at + 8 + length, job) ||
            !buffers_usable(job)) {
            report_malformed(error, buffer, static_cast<size_t>(at - start));
            return kAjmErrMalformedBatch;
        }
        job.instance = chunk_value(header) & 0xFFFFF;
        StagedJob staged;
        if (!staged.Stage(job) || !staged.Land(job, run_job(state, *context, staged.View()))) {
            // A buffer went between the check and the copy.
            report_malformed(error, buffer, static_cast<size_t>(at - start));
            return kAjmErrMalformedBatch;
        }
        at += 8 + length;
    }
    const uint32_t id = static_cast<uint32_t>(record - state.batches) + 1;
    if (batch_out && !guest_store(batch_out, id)) return kAjmErrParameter;
    *record = {true, context_id, false};
    ++state.batches_run;
    return 0;
}

int32_t ajm_batch_wait(uint32_t context_id, uint32_t id, uint32_t /*timeout*/, AjmBatchError* /*error*/) {
    AjmState& state = ajm_state();
    std::lock_guard guard(state.lock);
    if (!context_of(state, context_id)) return kAjmErrContext;
    Batch* batch = batch_of(state, context_id, id);
    if (!batch) return kAjmErrBatch;
    const bool failed = batch->error;
    *batch = {};
    return failed ? kAjmErrBatchFailed : 0;
}

int32_t ajm_batch_cancel(uint32_t context_id, uint32_t id) {
    AjmState& state = ajm_state();
    std::lock_guard guard(state.lock);
    if (!context_of(state, context_id)) return kAjmErrContext;
    return batch_of(state, context_id, id) ? 0 : kAjmErrBatch;
}

} // namespace dovo4::runtime
