// Contexts, codec registration and instances.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/env_setting.h"
#include "runtime/ajm/ajm.h"
#include "runtime/ajm/ajm_state.h"
#include "runtime/memory/guest_access.h"
#include "runtime/registry/runtime_stop.h"

namespace dovo4::runtime {
namespace ajm {
namespace {

// Works as a mask only while kInstanceSlots is a power of two, and the slot must stay below bit
// 14, where the codec begins in an instance id.
constexpr uint32_t kSlotMask = kInstanceSlots - 1;

// Yields a reference to the table itself; instances keep its address, so a table passed to
// ajm_use_decoder must outlive the instances created under it.
const Atrac9Calls& decoder_calls(const AjmState& state) {
    return state.decoder ? *state.decoder : atrac9_libavcodec();
}

[[noreturn]] void stop_unimplemented_codec(uint32_t codec) {
    runtime_stop_with(kLibraryStopCode, "STOP: Ajm codec %u (0=MP3, 2=AAC) is not implemented\n", codec);
}

} // namespace

// Built on first use, which the language makes thread-safe. Access to the members is guarded by
// state.lock, which callers take themselves.
AjmState& ajm_state() {
    static AjmState state;
    return state;
}

// Ids are the array index plus one, so 0 is never valid. Call with state.lock held and drop the
// pointer with it, since ajm_finalize deletes the context.
Context* context_of(AjmState& state, uint32_t id) {
    if (id < 1 || id > kContextCount) return nullptr;
    return state.contexts[id - 1];
}

// An id holds the slot in its low bits and the codec in bits 14..18. Slot 0, another codec or a
// bit set from 19 up gives null, as does a free slot.
Instance* instance_of(Context& context, uint32_t id) {
    const uint32_t slot = id & kSlotMask;
    if (slot == 0 || ((id >> 14) & 0x1F) != kCodecAtrac9 || (id >> 19) != 0) return nullptr;
    Instance& instance = context.instances[slot];
    return instance.in_use ? &instance : nullptr;
}

// Can be called repeatedly, as the handle is cleared. It goes back through the table that made it,
// even if ajm_use_decoder has since chosen another. The configuration and format stay for a later
// at9_reset.
void at9_release(Instance& instance) {
    if (instance.handle) instance.decoder->release_handle(instance.handle);
    instance.handle = nullptr;
    instance.ready = false;
}

// Restarts decoding from the stored configuration with a fresh handle. The instance is ready only
// when both init_decoder and get_codec_info return 0; init_result keeps the first failure, or -1
// when no handle could be had.
void at9_reset(Instance& instance) {
    at9_release(instance);
    instance.handle = instance.decoder->get_handle();
    instance.init_result = -1;
    if (instance.handle) {
        instance.init_result = instance.decoder->init_decoder(instance.handle, instance.config);
        if (instance.init_result == 0)
            instance.init_result = instance.decoder->get_codec_info(instance.handle, &instance.info);
    }
    instance.ready = instance.init_result == 0;
    // Clears what a failed query may have left, so the superframe count below becomes 0.
    if (!instance.ready) instance.info = {};
    instance.superframe_remaining = static_cast<uint32_t>(instance.info.superframe_size);
    instance.frame_index = 0;
    const Atrac9CodecInfo& info = instance.info;
    ajm_trace("Audio trace: ATRAC9 init %s: %d ch, %d Hz, frame %d samples, %d frames/superframe, superframe %d "
              "bytes, format %d, flags %#x\n",
              instance.ready ? "ok" : "FAILED", info.channels, info.sample_rate, info.frame_samples,
              info.frames_in_superframe, info.superframe_size, static_cast<int>(instance.format),
              instance.codec_flags);
}

namespace {
// Tracing has its own lock because ajm_trace is also called without state.lock, as in
// ajm_instance_create.
std::mutex trace_lock;
int trace_lines = 0;
// -1 until the setting is read, then 0 for off or 1 for on.
int trace_state = -1;
} // namespace

// The setting is read once, so later changes to it have no effect. After 400 lines this turns
// false for good.
bool ajm_trace_on() {
    std::lock_guard guard(trace_lock);
    if (trace_state < 0) {
        const char* value = ks::env_setting("KS_AUDIO_TRACE");
        trace_state = value && value[0] == '1';
    }
    return trace_state == 1 && trace_lines < 400;
}

void ajm_trace(const char* format, ...) {
    if (!ajm_trace_on()) return;
    {
        // Taken only after ajm_trace_on has let go of the same lock, as std::mutex cannot be
        // locked twice by one thread.
        std::lock_guard guard(trace_lock);
        ++trace_lines;
    }
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stdout, format, arguments);
    va_end(arguments);
}

void ajm_use_decoder(const Atrac9Calls* calls) {
    AjmState& state = ajm_state();
    std::lock_guard guard(state.lock);
    state.decoder = calls;
}

void ajm_reset() {
    AjmState& state = ajm_state();
    // Runs before the guard below because ajm_finalize takes state.lock itself. Ids without a
    // context just return an error, which is ignored here.
    for (uint32_t id = 1; id <= kContextCount; ++id) ajm_finalize(id);
    std::lock_guard guard(state.lock);
    for (Batch& batch : state.batches) batch = {};
    state.batches_run = state.jobs_run = state.frames_decoded = 0;
}

} // namespace ajm

using namespace ajm;

int32_t ajm_initialize(int64_t reserved, uint32_t* context_out) {
    if (reserved != 0 || !context_out) return kAjmErrParameter;
    // Checked before anything is allocated; the store further down can still fail and is undone
    // there.
    if (runtime_guest_prepare_destination(context_out, sizeof *context_out) != 0) return kAjmErrParameter;
    AjmState& state = ajm_state();
    std::lock_guard guard(state.lock);
    // The lowest free slot wins: with contexts 1 and 2 live, i stops at 2 and the game gets id 3.
    // A finalized id is handed out again.
    for (uint32_t i = 0; i < kContextCount; ++i) {
        if (state.contexts[i]) continue;
        state.contexts[i] = new (std::nothrow) Context{};
        if (!state.contexts[i]) return kAjmErrResources;
        if (!guest_store(context_out, i + 1)) {
            // The slot went meanwhile: the game never learns of the context.
            delete state.contexts[i];
            state.contexts[i] = nullptr;
            return kAjmErrParameter;
        }
        std::printf("Runtime: Ajm context initialized (ATRAC9 via LibAtrac9)\n");
        return 0;
    }
    return kAjmErrResources;
}

int32_t ajm_finalize(uint32_t id) {
    AjmState& state = ajm_state();
    std::lock_guard guard(state.lock);
    Context* context = context_of(state, id);
    if (!context) return kAjmErrContext;
    // Decoder handles must go back before the delete, which drops the last pointers to them.
    for (Instance& instance : context->instances)
        if (instance.in_use) at9_release(instance);
    delete context;
    state.contexts[id - 1] = nullptr;
    return 0;
}

int32_t ajm_module_register(uint32_t id, uint32_t codec, int64_t reserved) {
    // Arguments are checked before the context, so a bad codec in an unknown context gives
    // kAjmErrParameter; ajm_module_unregister reports kAjmErrContext for the same pair.
    if (reserved != 0 || codec >= kCodecCount) return kAjmErrParameter;
    AjmState& state = ajm_state();
    std::lock_guard guard(state.lock);
    Context* context = context_of(state, id);
    if (!context) return kAjmErrContext;
    if (context->registered[codec]) return kAjmErrRegistered;
    context->registered[codec] = true;
    return 0;
}

int32_t ajm_module_unregister(uint32_t id, uint32_t codec) {
    AjmState& state = ajm_state();
    std::lock_guard guard(state.lock);
    Context* context = context_of(state, id);
    if (!context) return kAjmErrContext;
    if (codec >= kCodecCount) return kAjmErrParameter;
    if (!context->registered[codec]) return kAjmErrNotRegistered;
    // Only creation looks at this flag here; existing instances are left as they are.
    context->registered[codec] = false;
    return 0;
}

int32_t ajm_instance_create(uint32_t id, uint32_t codec, uint64_t flags, uint32_t* instance_out) {
    if (!instance_out || codec >= kCodecCount) return kAjmErrParameter;
    if (runtime_guest_prepare_destination(instance_out, sizeof *instance_out) != 0) return kAjmErrParameter;
    // Bits 0..2 must not all be clear. Of the rest, bits 3..6 are the channel field, 7..9 the
    // format, 10 a single flag and 32..63 the codec flags: 0x100000091 gives channel field 2,
    // format 1 and codec flags 1.
    if ((flags & 0x7) == 0) return kAjmErrFlags;
    // Other codecs can be registered, but creating an instance of one ends the run here, before
    // the lock is taken.
    if (codec != kCodecAtrac9) stop_unimplemented_codec(codec);
    ajm_trace("Audio trace: Ajm instance create codec %u flags %#llx\n", codec,
              static_cast<unsigned long long>(flags));
    AjmState& state = ajm_state();
    std::lock_guard guard(state.lock);
    Context* context = context_of(state, id);
    if (!context) return kAjmErrContext;
    if (!context->registered[kCodecAtrac9]) return kAjmErrNotRegistered;
    // Searches round the ring 1..kInstanceSlots - 1 from the hint. Slot 0 is skipped because
    // instance_of treats it as invalid; as many tries as there are usable slots means all are
    // taken.
    uint32_t slot = context->next_hint ? context->next_hint : 1;
    uint32_t tries = 0;
    for (; tries < kInstanceSlots - 1 && context->instances[slot].in_use; ++tries)
        slot = slot == kInstanceSlots - 1 ? 1 : slot + 1;
    if (tries == kInstanceSlots - 1) return kAjmErrResources;
    context->next_hint = slot == kInstanceSlots - 1 ? 1 : slot + 1;

    const auto format = static_cast<uint32_t>((flags >> 7) & 0x7);
    if (format > 2) return kAjmErrParameter;
    Instance& instance = context->instances[slot];
    instance = Instance{};
    instance.in_use = true;
    instance.codec = codec;
    instance.format = static_cast<SampleFormat>(format);
    instance.channel_field = static_cast<uint8_t>((flags >> 3) & 0xF);
    instance.flag_bit10 = (flags >> 10) & 1;
    instance.codec_flags = static_cast<uint32_t>(flags >> 32);
    // Fixed for the life of the instance, so handles are made and released by the same table.
    instance.decoder = &decoder_calls(state);
    // No decoder handle exists yet, so undoing a failed store needs no at9_release.
    if (!guest_store(instance_out, slot | kCodecAtrac9 << 14)) {
        // The slot went meanwhile: the game never learns of the instance.
        instance = Instance{};
        context->next_hint = slot;
        return kAjmErrParameter;
    }
    return 0;
}

int32_t ajm_instance_destroy(uint32_t id, uint32_t instance_id) {
    AjmState& state = ajm_state();
    std::lock_guard guard(state.lock);
    Context* context = context_of(state, id);
    if (!context) return kAjmErrContext;
    const uint32_t slot = instance_id & kSlotMask;
    Instance& instance = context->instances[slot];
    if (slot == 0 || !instance.in_use) return kAjmErrInstance;
    at9_release(instance);
    instance = Instance{};
    // The freed slot is tried first by the next create, which then returns the same id.
    context->next_hint = slot;
    return 0;
}

// Reads the codec out of the id alone, without checking that such an instance exists.
int32_t ajm_instance_codec(uint32_t instance) { return static_cast<int32_t>((instance >> 14) & 0x1F); }

// Only the context is checked; no memory range is passed or recorded.
int32_t ajm_memory_register(uint32_t id) {
    AjmState& state = ajm_state();
    std::lock_guard guard(state.lock);
    return context_of(state, id) ? 0 : kAjmErrContext;
}

int32_t ajm_error_dump() { return 0; }

} // namespace dovo4::runtime
