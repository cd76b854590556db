/*
 * Declares the calls a game makes to decode compressed audio, with the codes, flags and records
 * they exchange. A context comes first, then a codec registered in it, then instances created
 * under that codec. Work is described as chunks in a batch buffer, and ajm_batch_start checks and
 * runs each job in turn before it returns, so waiting only collects the outcome and frees the
 * batch record. Contexts, instances and batch records sit in one shared state behind one lock.
 */
#pragma once
// The Ajm audio decoding library: contexts, ATRAC9 instances, the job
// builders and synchronous batches.

#include <cstddef>
#include <cstdint>

namespace dovo4::runtime {

// The casts keep the bit pattern and make each code negative as an int32_t, while success is 0.
inline constexpr int32_t kAjmErrContext = static_cast<int32_t>(0x80930002);
inline constexpr int32_t kAjmErrInstance = static_cast<int32_t>(0x80930003);
inline constexpr int32_t kAjmErrBatch = static_cast<int32_t>(0x80930004);
inline constexpr int32_t kAjmErrParameter = static_cast<int32_t>(0x80930005);
inline constexpr int32_t kAjmErrResources = static_cast<int32_t>(0x80930007);
inline constexpr int32_t kAjmErrRegistered = static_cast<int32_t>(0x80930009);
inline constexpr int32_t kAjmErrNotRegistered = static_cast<int32_t>(0x8093000A);
inline constexpr int32_t kAjmErrFlags = static_cast<int32_t>(0x8093000B);
inline constexpr int32_t kAjmErrMalformedBatch = static_cast<int32_t>(0x80930011);
inline constexpr int32_t kAjmErrBatchFailed = static_cast<int32_t>(0x80930017);

// Result bits of a job's sideband.
inline constexpr uint32_t kAjmResultNotInitialized = 0x1;
inline constexpr uint32_t kAjmResultInvalidParameter = 0x4;
inline constexpr uint32_t kAjmResultPartialInput = 0x8;
inline constexpr uint32_t kAjmResultNoOutputRoom = 0x10;
inline constexpr uint32_t kAjmResultDecoderFailure = 0xC0000000;
// Shares bit 2 with kAjmResultInvalidParameter and bit 31 with kAjmResultDecoderFailure, so
// compare the whole value to tell it apart.
inline constexpr uint32_t kAjmResultUnknownInstance = 0x80000004;

// Job flags.
inline constexpr uint64_t kAjmFlagCodecInfoSideband = 1ull << 11;
inline constexpr uint64_t kAjmFlagDecodeMany = 1ull << 12;
inline constexpr uint64_t kAjmFlagReset = 1ull << 13;
inline constexpr uint64_t kAjmFlagInitialize = 1ull << 14;
inline constexpr uint64_t kAjmFlagSkipControl8 = 1ull << 15;
// Flags from bit 32 up travel in the value field of a flags chunk: bit 45 becomes value bit 13,
// which is header bit 19.
inline constexpr uint64_t kAjmFlagGaplessSideband = 1ull << 45;
inline constexpr uint64_t kAjmFlagFormatSideband = 1ull << 46;
inline constexpr uint64_t kAjmFlagStreamSideband = 1ull << 47;

// Creation flags of an instance.
inline constexpr uint64_t kAjmCodecFlagRiff = 1ull << 32;
// An instance keeps only the upper half of its creation flags, so there this is bit 8 and
// kAjmCodecFlagRiff is bit 0.
inline constexpr uint64_t kAjmCodecFlagPlanar = 1ull << 40;

// Buffer descriptor of the split run job.
struct AjmBuffer {
    uint64_t address;
    uint32_t size;
    uint32_t reserved;
};
static_assert(sizeof(AjmBuffer) == 16);

// Error record of a malformed batch.
struct AjmBatchError {
    int32_t error;
    uint32_t reserved0;
    // An address in the caller's own buffer: a bad chunk 0x40 bytes into a batch at 0x1000 gives
    // 0x1040 here and 0x40 in chunk_offset.
    uint64_t chunk_address;
    int32_t chunk_offset;
    uint32_t reserved1;
    uint64_t reserved2;
};
static_assert(sizeof(AjmBatchError) == 32);

int32_t ajm_initialize(int64_t reserved, uint32_t* context_out);
int32_t ajm_finalize(uint32_t context);
int32_t ajm_module_register(uint32_t context, uint32_t codec, int64_t reserved);
int32_t ajm_module_unregister(uint32_t context, uint32_t codec);
int32_t ajm_instance_create(uint32_t context, uint32_t codec, uint64_t flags, uint32_t* instance_out);
int32_t ajm_instance_destroy(uint32_t context, uint32_t instance);
int32_t ajm_instance_codec(uint32_t instance);
void* job_control(void* position, uint32_t instance, uint64_t flags, void* control, size_t control_size,
                  void* sideband, size_t sideband_size, void* return_address);
void* job_run(void* position, uint32_t instance, uint64_t flags, void* input, size_t input_size, void* output,
              size_t output_size, void* sideband, size_t sideband_size, void* return_address);
void* job_run_split(void* position, uint32_t instance, uint64_t flags, const AjmBuffer* inputs,
                    size_t input_count, const AjmBuffer* outputs, size_t output_count, void* sideband,
                    size_t sideband_size, void* return_address);
void* job_inline(void* position, const void* data, size_t size, void** copy_out);
int32_t ajm_batch_start(uint32_t context, void* buffer, size_t size, int32_t priority, AjmBatchError* error,
                        uint32_t* batch_out);
// The record stays taken until this call, so batches that are started and not waited for use up
// the slots and ajm_batch_start then returns kAjmErrResources.
int32_t ajm_batch_wait(uint32_t context, uint32_t batch, uint32_t timeout, AjmBatchError* error);
// Checks the id only. The jobs have already run, and the record still needs its wait.
int32_t ajm_batch_cancel(uint32_t context, uint32_t batch);
int32_t ajm_error_dump();
int32_t ajm_memory_register(uint32_t context);

void* runtime_ajm_resolve(const char* key);
void runtime_ajm_report();
void runtime_ajm_install();

namespace ajm {
struct Atrac9Calls;
// The decoder behind every instance created from now on (null: libavcodec).
void ajm_use_decoder(const Atrac9Calls* calls);
// Frees every context and batch and clears the counters (tests).
void ajm_reset();
} // namespace ajm

} // namespace dovo4::runtime
