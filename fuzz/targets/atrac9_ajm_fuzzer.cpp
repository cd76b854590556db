// The Ajm road with libavcodec's ATRAC9 decoder behind it: an instance made
// with the input's flags, initialised with its 4 configuration bytes, then
// one split run job decoding the rest into output buffers of the input's
// sizes. Every buffer the job names is the target's own, so only the bytes
// and sizes the decoder and the job walk read come from the input.
//
// Input: creation flags (1 byte), configuration (4), job flags (1), output
// size in 64-byte units (1), first input split (2), then the stream.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/ajm/ajm.h"

namespace {

using namespace dovo4::runtime;

constexpr size_t kHeader = 9;
constexpr size_t kMaxStream = 16 * 1024;

uint32_t Context() {
    static const uint32_t context = [] {
        uint32_t id = 0;
        if (ajm_initialize(0, &id) != 0 || ajm_module_register(id, 1, 0) != 0) __builtin_trap();
        return id;
    }();
    return context;
}

uint64_t CreationFlags(uint8_t selector) {
    uint64_t flags = 1 + (selector & 3);                                // never 0: refused
    flags |= static_cast<uint64_t>(((selector >> 2) & 3) % 3) << 7;    // s16, s32 or float samples
    flags |= static_cast<uint64_t>((selector >> 4) & 3) << 3;          // channel field
    if (selector & 0x40) flags |= kAjmCodecFlagRiff;
    if (selector & 0x80) flags |= kAjmCodecFlagPlanar;
    return flags;
}

uint64_t JobFlags(uint8_t selector) {
    uint64_t flags = 0;
    if (selector & 1) flags |= kAjmFlagDecodeMany;
    if (selector & 2) flags |= kAjmFlagStreamSideband;
    if (selector & 4) flags |= kAjmFlagFormatSideband;
    if (selector & 8) flags |= kAjmFlagGaplessSideband;
    if (selector & 16) flags |= kAjmFlagCodecInfoSideband;
    return flags;
}

void RunBatch(uint32_t context, std::vector<uint64_t>& batch, void* end) {
    uint32_t id = 0;
    AjmBatchError error{};
    const size_t size = static_cast<size_t>(static_cast<uint8_t*>(end) - reinterpret_cast<uint8_t*>(batch.data()));
    if (ajm_batch_start(context, batch.data(), size, 0, &error, &id) == 0) ajm_batch_wait(context, id, 0, &error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader || size > kHeader + kMaxStream) return -1;
    const uint32_t context = Context();
    uint32_t instance = 0;
    if (ajm_instance_create(context, 1, CreationFlags(data[0]), &instance) != 0) return 0;

    std::vector<uint8_t> control(data + 1, data + 5);
    control.resize(8, 0);
    std::vector<uint8_t> control_sideband(8);
    std::vector<uint64_t> batch(64);
    RunBatch(context, batch,
             job_control(batch.data(), instance, kAjmFlagInitialize, control.data(), control.size(),
                         control_sideband.data(), control_sideband.size(), nullptr));

    const std::vector<uint8_t> stream(data + kHeader, data + size);
    const size_t split = std::min<size_t>(stream.size(), size_t{data[7]} | size_t{data[8]} << 8);
    const std::vector<uint8_t> first(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(split));
    const std::vector<uint8_t> second(stream.begin() + static_cast<std::ptrdiff_t>(split), stream.end());
    std::vector<uint8_t> out_a(size_t{data[6]} * 64 + 1), out_b(4096);
    const AjmBuffer inputs[2] = {{reinterpret_cast<uint64_t>(first.data()), static_cast<uint32_t>(first.size()), 0},
                                 {reinterpret_cast<uint64_t>(second.data()), static_cast<uint32_t>(second.size()), 0}};
    const AjmBuffer outputs[2] = {{reinterpret_cast<uint64_t>(out_a.data()), static_cast<uint32_t>(out_a.size()), 0},
                                  {reinterpret_cast<uint64_t>(out_b.data()), static_cast<uint32_t>(out_b.size()), 0}};
    std::vector<uint8_t> sideband(256);
    RunBatch(context, batch,
             job_run_split(batch.data(), instance, JobFlags(data[5]), inputs, 2, outputs, 2, sideband.data(),
                           sideband.size(), nullptr));
    ajm_instance_destroy(context, instance);
    return 0;
}
