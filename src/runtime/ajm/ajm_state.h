#pragma once
// The Ajm library's contexts, instances and batches, shared by its files.

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "runtime/ajm/atrac9_decoder.h"

namespace dovo4::runtime::ajm {

inline constexpr uint32_t kContextCount = 8;
inline constexpr uint32_t kInstanceSlots = 16384;
inline constexpr uint32_t kBatchCount = 256;
inline constexpr uint32_t kCodecCount = 24;
inline constexpr uint32_t kCodecAtrac9 = 1;
inline constexpr uint32_t kControlInstance = 0x80000;

enum class SampleFormat : uint8_t { S16 = 0, S32 = 1, Float = 2 };

// Bytes of one decoded sample in `format`.
inline size_t output_sample_bytes(SampleFormat format) { return format == SampleFormat::S16 ? 2 : 4; }

struct Gapless {
    uint32_t total = 0; // 0: unlimited
    uint16_t skip = 0;
    uint32_t remaining = 0;
    uint16_t skip_remaining = 0;
    uint16_t dropped = 0;
};

struct Instance {
    bool in_use;
    uint32_t codec;
    SampleFormat format;
    uint8_t channel_field;
    bool flag_bit10;
    uint32_t codec_flags;
    const Atrac9Calls* decoder;
    void* handle;
    uint8_t config[4];
    bool ready;
    int32_t init_result; // the decoder's answer to the last set-up (0: accepted)
    Atrac9CodecInfo info;
    uint32_t superframe_remaining;
    uint32_t frame_index;
    Gapless gapless;
    uint64_t total_decoded;
};

struct Context {
    bool registered[kCodecCount];
    uint32_t next_hint;
    Instance instances[kInstanceSlots]; // slot 0 unused
};

struct Batch {
    bool in_use;
    uint32_t context;
    bool error;
};

struct AjmState {
    std::mutex lock;
    Context* contexts[kContextCount] = {};
    Batch batches[kBatchCount] = {};
    size_t batches_run = 0;
    size_t jobs_run = 0;
    size_t frames_decoded = 0;
    const Atrac9Calls* decoder = nullptr; // null: libavcodec
};
AjmState& ajm_state();

// The context of an id under the state lock, or null.
Context* context_of(AjmState& state, uint32_t id);
// The in-use ATRAC9 instance of an id, or null (free slot, slot 0, other codec).
Instance* instance_of(Context& context, uint32_t id);

// Gets a new decoder, initialises it with the stored configuration and reads
// its codec information; `ready` tells the outcome.
void at9_reset(Instance& instance);
void at9_release(Instance& instance);

// Trace lines (KS_AUDIO_TRACE, at most 400 a run).
bool ajm_trace_on();
void ajm_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace dovo4::runtime::ajm
