// One job of a batch: control input, input gathering (with RIFF headers), the
// decode loop and the sideband records.
#include "runtime/ajm/ajm_job.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/ajm/ajm.h"

namespace dovo4::runtime::ajm {
namespace {

// Runs a parsed job from its control input to its sideband. run_job finds the instance, has
// apply_control change its set-up and gapless counts, and stops there for a control job. For a run
// job, gather_input makes one block of the input, read_riff may narrow it to the data chunk, and
// decode_loop calls at9_frame until a stop condition. The result travels in an Outcome, which
// write_sideband turns into records. Instance state outlives the job, so a stream can continue
// over several jobs.
template <typename T>
T load(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Rewinds the counts to the start of the stream but keeps the configured total and skip, so the
// same stream can be played again.
void reset_gapless(Instance& instance) {
    Gapless& gapless = instance.gapless;
    gapless.remaining = gapless.total;
    gapless.skip_remaining = gapless.skip;
    gapless.dropped = 0;
    instance.total_decoded = 0;
}

// Reads the control input; returns the result bits it sets. *set_up tells
// whether the decoder was set up again.
uint32_t apply_control(Instance& instance, const JobView& job, bool* set_up) {
    *set_up = false;
    // Comes before the control input is read: with total_decoded at 0 and nothing skipped, new
    // gapless values in the same job then pass the checks below. An instance that is not ready
    // only has its counts rewound.
    if (job.flags & kAjmFlagReset) {
        reset_gapless(instance);
        if (instance.ready) {
            at9_reset(instance);
            *set_up = true;
        }
    }
    if (!job.has_control) return 0;
    const uint8_t* cursor = job.control.data;
    uint64_t left = job.control.data ? job.control.size : 0;
    // Control blocks lie back to back in a fixed order, each present only if its flag is set. A
    // block that does not fit yields null and leaves the cursor where it was.
    auto take = [&](uint64_t bytes) -> const uint8_t* {
        if (left < bytes) return nullptr;
        const uint8_t* at = cursor;
        cursor += bytes;
        left -= bytes;
        return at;
    };
    uint32_t result = 0;
    // The 24 bytes are only stepped over, to reach the blocks behind them; their content is not
    // used.
    if ((job.flags & kAjmFlagFormatSideband) && !take(24)) return kAjmResultInvalidParameter;
    if (job.flags & kAjmFlagGaplessSideband) {
        const uint8_t* at = take(8);
        if (!at) return kAjmResultInvalidParameter;
        const auto total = load<uint32_t>(at);
        const auto skip = load<uint16_t>(at + 4);
        Gapless& gapless = instance.gapless;
        // New values may arrive in mid-stream, so progress is carried over. With 1000 samples
        // delivered and 200 skipped, a total of 5000 and a skip of 300 leave 4000 remaining and
        // 100 to skip. Values that fall below the progress made are refused and the old ones stay,
        // but the later control blocks are still handled.
        const uint32_t skipped = static_cast<uint32_t>(gapless.skip - gapless.skip_remaining);
        if (total < instance.total_decoded || (total == 0 && skip == 0 && instance.total_decoded > 0) ||
            skip < skipped) {
            result = kAjmResultInvalidParameter;
        } else {
            gapless.total = total;
            gapless.remaining = total - static_cast<uint32_t>(instance.total_decoded);
            gapless.skip = skip;
            gapless.skip_remaining = static_cast<uint16_t>(skip - skipped);
        }
    }
    if ((job.flags & kAjmFlagSkipControl8) && !take(8)) return result | kAjmResultInvalidParameter;
    if (job.flags & kAjmFlagInitialize) {
        // The block takes 8 bytes, of which the first 4 are the configuration.
        if (left < 8) return result | kAjmResultInvalidParameter;
        std::memcpy(instance.config, cursor, 4);
        at9_reset(instance);
        *set_up = true;
    }
    return result;
}

// The job's input as one block: one buffer in place, several copied into
// `owned`. False when the block cannot be had.
bool gather_input(const JobView& job, InputCursor& input, uint8_t** owned) {
    if (job.input_count == 1) {
        input = {job.inputs[0].data, job.inputs[0].data ? job.inputs[0].size : 0, 0};
        return true;
    }
    uint64_t total = 0;
    for (uint32_t i = 0; i < job.input_count; ++i) {
        if (!job.inputs[i].data) continue;
        // A wrapped total would make the allocation smaller than the copies that follow.
        if (__builtin_add_overflow(total, job.inputs[i].size, &total)) return false;
    }
    if (total == 0) return true;
    *owned = static_cast<uint8_t*>(std::malloc(total));
    if (!*owned) return false;
    uint64_t at = 0;
    for (uint32_t i = 0; i < job.input_count; ++i) {
        if (!job.inputs[i].data) continue;
        std::memcpy(*owned + at, job.inputs[i].data, job.inputs[i].size);
        at += job.inputs[i].size;
    }
    input = {*owned, total, 0};
    return true;
}

// Walks a RIFF header: "fmt " gives the configuration, "fact" the gapless
// counts, "data" the input.
void read_riff(Instance& instance, InputCursor& input) {
    if (input.size < 12 || std::memcmp(input.data, "RIFF", 4) != 0) return;
    uint64_t at = 12;
    InputCursor data{input.data, 0, 0};
    // A chunk's pad byte may lie past the end: `at` can pass input.size.
    while (at <= input.size && input.size - at >= 8) {
        const uint8_t* chunk = input.data + at;
        const uint64_t length = load<uint32_t>(chunk + 4);
        const uint64_t body = at + 8;
        const uint64_t available = input.size - body;
        if (std::memcmp(chunk, "data", 4) == 0) {
            // The chunk may be longer than this job's input: a length of 1000 with 600 bytes
            // present gives 600.
            data = {input.data + body, std::min(length, available), 0};
            break;
        }
        if (length > available) break;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && length >= 52) {
            // The configuration is bytes 44 to 47 of the chunk body; the 8 skips the chunk's name
            // and length.
            std::memcpy(instance.config, chunk + 8 + 44, 4);
            at9_reset(instance);
        } else if (std::memcmp(chunk, "fact", 4) == 0 && length >= 12) {
            Gapless& gapless = instance.gapless;
            // The first word of the body is the total and the second the skip, of which the low 16
            // bits are kept.
            gapless.total = gapless.remaining = load<uint32_t>(chunk + 8);
            gapless.skip = gapless.skip_remaining = static_cast<uint16_t>(load<uint32_t>(chunk + 12));
            gapless.dropped = 0;
        }
        // Chunks start on even offsets: a body at 20 with length 5 puts the next chunk at 26.
        at = body + length + (length & 1);
    }
    input = data;
    instance.total_decoded = 0;
}

// With kAjmFlagDecodeMany the loop ends only through a return: no output room, too little input or
// a decoder failure. Using up the input exactly therefore ends in kAjmResultPartialInput as well.
// Without the flag, one decoded frame gives 0.
uint32_t decode_loop(AjmState& state, Instance& instance, const JobView& job, InputCursor& input,
                     OutputCursor& output, int32_t* internal, uint32_t* frames) {
    const Atrac9CodecInfo& info = instance.info;
    const Gapless& gapless = instance.gapless;
    do {
        // Room is checked before decoding, since a decoded frame's input is already consumed. A
        // 256-sample stereo S16 frame with 100 samples to skip needs 156 x 2 x 2 = 624 bytes. Once
        // the gapless total is reached nothing is delivered, so no room is asked for.
        if (!(gapless.total != 0 && gapless.remaining == 0)) {
            uint64_t samples = static_cast<uint64_t>(info.frame_samples) -
                               std::min<uint64_t>(gapless.skip_remaining, static_cast<uint64_t>(info.frame_samples));
            if (gapless.total != 0) samples = std::min<uint64_t>(samples, gapless.remaining);
            const uint64_t needed = samples * static_cast<uint64_t>(info.channels) * output_sample_bytes(instance.format);
            if (output.room() < needed)
                return kAjmResultNoOutputRoom |
                       (input.left() < instance.superframe_remaining ? kAjmResultPartialInput : 0);
        }
        // The decoder may read the whole superframe, so all that is left of it must be present,
        // not just one frame's bytes.
        if (input.left() < instance.superframe_remaining) return kAjmResultPartialInput;
        const uint32_t failure = at9_frame(state, instance, input, output, internal);
        if (failure) return failure;
        ++*frames;
    } while (job.flags & kAjmFlagDecodeMany);
    return 0;
}

// Indexed by channel count; a count without a mask gives 0.
constexpr uint32_t kChannelMasks[9] = {0, 0x4, 0x3, 0, 0x33, 0, 0x60F, 0, 0x63F};

// Writes whole records only, and none after the first that does not fit. In 20 bytes, an 8-byte
// result fits and a 16-byte stream record does not; a later 8-byte record is then left out too, so
// a reader never finds it in the wrong place.
struct SidebandWriter {
    uint8_t* data;
    uint64_t size;
    uint64_t at = 0;
    bool full = false;
    void record(const void* bytes, uint64_t length) {
        if (full || size - at < length) {
            full = true;
            return;
        }
        std::memcpy(data + at, bytes, length);
        at += length;
    }
};

// The defaults are what a control job reports for input, output and frames.
struct Outcome {
    uint32_t result = 0;
    int32_t internal = 0;
    uint64_t input_used = 0;
    uint64_t output_written = 0;
    uint32_t frames = 0;
};

// The bytes of the sideband written.
uint64_t write_sideband(const JobView& job, const Instance& instance, const Outcome& outcome) {
    if (!job.has_sideband || !job.sideband.data) return 0;
    SidebandWriter writer{job.sideband.data, job.sideband.size};
    const int32_t result[2] = {static_cast<int32_t>(outcome.result), outcome.internal};
    writer.record(result, sizeof result);
    const Atrac9CodecInfo& info = instance.info;
    if (job.flags & kAjmFlagStreamSideband) {
        uint8_t stream[16];
        const auto used = static_cast<int32_t>(outcome.input_used);
        const auto written = static_cast<int32_t>(outcome.output_written);
        std::memcpy(stream, &used, 4);
        std::memcpy(stream + 4, &written, 4);
        std::memcpy(stream + 8, &instance.total_decoded, 8);
        writer.record(stream, sizeof stream);
    }
    if (job.flags & kAjmFlagFormatSideband) {
        const auto channels = static_cast<uint32_t>(info.channels);
        // The bit rate is superframe bits over superframe duration: 48000 Hz, 512 bytes and 4
        // frames of 256 samples give 48000 x 512 x 8 / 1024 = 192000. The divisor is 0 while no
        // codec information is filled in.
        const uint64_t divisor = uint64_t{static_cast<uint32_t>(info.frame_samples)} *
                                 static_cast<uint32_t>(info.frames_in_superframe);
        const uint64_t bits = uint64_t{static_cast<uint32_t>(info.sample_rate)} *
                              static_cast<uint32_t>(info.superframe_size) * 8;
        const uint32_t format[6] = {channels,
                                    channels <= 8 ? kChannelMasks[channels] : 0,
                                    static_cast<uint32_t>(info.sample_rate),
                                    static_cast<uint32_t>(instance.format),
                                    divisor ? static_cast<uint32_t>(bits / divisor) : 0,
                                    0};
        writer.record(format, sizeof format);
    }
    if (job.flags & kAjmFlagGaplessSideband) {
        uint8_t gapless[8];
        std::memcpy(gapless, &instance.gapless.remaining, 4);
        std::memcpy(gapless + 4, &instance.gapless.skip_remaining, 2);
        std::memcpy(gapless + 6, &instance.gapless.dropped, 2);
        writer.record(gapless, sizeof gapless);
    }
    if (job.flags & kAjmFlagDecodeMany) {
        const uint64_t frames = outcome.frames;
        writer.record(&frames, sizeof frames);
    }
    if (job.flags & kAjmFlagCodecInfoSideband) {
        const uint32_t codec[4] = {static_cast<uint32_t>(info.superframe_size),
                                   static_cast<uint32_t>(info.frames_in_superframe), instance.superframe_remaining,
                                   static_cast<uint32_t>(info.frame_samples)};
        writer.record(codec, sizeof codec);
    }
    return writer.at;
}

} // namespace

JobWrites run_job(AjmState& state, Context& context, const JobView& job) {
    ++state.jobs_run;
    Span sideband = job.has_sideband && job.sideband.data ? job.sideband : Span{};
    JobWrites writes;
    // Cleared first, so the early returns below leave a defined result in the sideband.
    if (sideband.size >= 8) {
        std::memset(sideband.data, 0, 8);
        writes.sideband = 8;
    }
    // This id names no instance: the job only clears its whole sideband.
    if (job.instance == kControlInstance) {
        if (sideband.size) std::memset(sideband.data, 0, sideband.size);
        writes.sideband = sideband.size;
        return writes;
    }
    Instance* instance = instance_of(context, job.instance);
    if (!instance) {
        if (sideband.size >= 8) {
            const uint32_t unknown = kAjmResultUnknownInstance;
            std::memcpy(sideband.data, &unknown, 4);
        }
        return writes;
    }

    Outcome outcome;
    bool set_up = false;
    outcome.result = apply_control(*instance, job, &set_up);
    if (!job.is_run) {
        // A control job only sets the instance up; a decoder that refused its
        // configuration is reported like a failed frame.
        if (set_up && !instance->ready) {
            outcome.result |= kAjmResultDecoderFailure;
            outcome.internal = instance->init_result;
        }
        writes.sideband = std::max(writes.sideband, write_sideband(job, *instance, outcome));
        return writes;
    }
    InputCursor input;
    uint8_t* owned = nullptr;
    if (!gather_input(job, input, &owned)) outcome.result |= kAjmResultInvalidParameter;
    // Taken before read_riff moves input.data to the data chunk, so the bytes used include the
    // header: data at offset 100 with 512 bytes decoded counts as 612.
    const uint8_t* const input_start = input.data;
    if (input.data && (instance->codec_flags & (kAjmCodecFlagRiff >> 32))) read_riff(*instance, input);

    OutputCursor output{job.outputs, job.output_count};
    // Null buffers add nothing to the capacity that room() works from.
    for (uint32_t i = 0; i < job.output_count; ++i) output.capacity += job.outputs[i].data ? job.outputs[i].size : 0;

    // Tested after read_riff, whose "fmt " chunk can make the instance ready within this same job.
    if (!instance->ready) {
        outcome.result |= kAjmResultNotInitialized;
    } else if (!(outcome.result & kAjmResultInvalidParameter)) {
        // Plain assignment loses nothing: the only bit the earlier steps set is
        // kAjmResultInvalidParameter, which keeps this branch from running.
        outcome.result = decode_loop(state, *instance, job, input, output, &outcome.internal, &outcome.frames);
    }
    outcome.input_used = input.data ? static_cast<uint64_t>(input.data + input.position - input_start) : 0;
    outcome.output_written = output.written;
    // Comes after input_used is worked out, as input.data may point into this block.
    std::free(owned);

    ajm_trace("Audio trace: Ajm job instance %u flags %#llx -> result %#x internal %d; input %llu/%llu used, "
              "output %llu/%llu written, frames %u\n",
              job.instance, static_cast<unsigned long long>(job.flags), outcome.result, outcome.internal,
              static_cast<unsigned long long>(outcome.input_used), static_cast<unsigned long long>(input.size),
              static_cast<unsigned long long>(outcome.output_written),
              static_cast<unsigned long long>(output.capacity), outcome.frames);
    writes.output = outcome.output_written;
    writes.sideband = std::max(writes.sideband, write_sideband(job, *instance, outcome));
    return writes;
}

} // namespace dovo4::runtime::ajm
