// The job builders: they write jobs into the game's batch buffer.
#include <cstring>

#include "runtime/ajm/ajm.h"
#include "runtime/ajm/ajm_batch_format.h"
#include "runtime/ajm/ajm_state.h"

namespace dovo4::runtime {
namespace ajm {
namespace {

constexpr uint64_t kControlFlagMask = 0x60000000E7FFull;
constexpr uint64_t kControlInstanceFlagMask = 0xC0018007ull;
constexpr uint64_t kRunFlagMask = 0xE00000001FFFull;

struct Writer {
    uint8_t* cursor;
    void word(uint64_t value) {
        std::memcpy(cursor, &value, 8);
        cursor += 8;
    }
    void buffer(uint32_t tag, uint64_t address, uint64_t size) {
        word(chunk_header(tag, 0, static_cast<uint32_t>(size)));
        word(address);
    }
};

uint64_t address(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

// Leaves room for the job header, runs `body`, then writes the header.
template <typename Body>
void* write_job(void* position, uint32_t instance, void* return_address, Body body) {
    auto* start = static_cast<uint8_t*>(position);
    Writer writer{start + 8};
    if (return_address) {
        writer.word(kTagReturnAddress);
        writer.word(address(return_address));
    }
    body(writer);
    const auto size = static_cast<uint32_t>(writer.cursor - start - 8);
    const uint64_t header = chunk_header(kTagJob, instance & 0xFFFFF, size);
    std::memcpy(start, &header, 8);
    return writer.cursor;
}

} // namespace
} // namespace ajm

using namespace ajm;

void* job_control(void* position, uint32_t instance, uint64_t flags, void* control, size_t control_size,
                  void* sideband, size_t sideband_size, void* return_address) {
    const uint64_t mask = instance == kControlInstance ? kControlInstanceFlagMask : kControlFlagMask;
    return write_job(position, instance, return_address, [&](Writer& writer) {
        writer.buffer(kTagControlInput, address(control), control_size);
        writer.word(flags_header(kTagControlFlags, flags & mask));
        writer.buffer(kTagSideband, address(sideband), sideband_size);
    });
}

void* job_run(void* position, uint32_t instance, uint64_t flags, void* input, size_t input_size, void* output,
              size_t output_size, void* sideband, size_t sideband_size, void* return_address) {
    return write_job(position, instance, return_address, [&](Writer& writer) {
        writer.buffer(kTagInput, address(input), input_size);
        writer.word(flags_header(kTagRunFlags, flags & kRunFlagMask));
        writer.buffer(kTagOutput, address(output), output_size);
        writer.buffer(kTagSideband, address(sideband), sideband_size);
    });
}

void* job_run_split(void* position, uint32_t instance, uint64_t flags, const AjmBuffer* inputs,
                    size_t input_count, const AjmBuffer* outputs, size_t output_count, void* sideband,
                    size_t sideband_size, void* return_address) {
    return write_job(position, instance, return_address, [&](Writer& writer) {
        for (size_t i = 0; inputs && i < input_count; ++i)
            writer.buffer(kTagInput, inputs[i].address, inputs[i].size);
        writer.word(flags_header(kTagRunFlags, flags & kRunFlagMask));
        for (size_t i = 0; outputs && i < output_count; ++i)
            writer.buffer(kTagOutput, outputs[i].address, outputs[i].size);
        writer.buffer(kTagSideband, address(sideband), sideband_size);
    });
}

void* job_inline(void* position, const void* data, size_t size, void** copy_out) {
    auto* start = static_cast<uint8_t*>(position);
    const size_t padded = (size + 7) & ~size_t{7};
    const uint64_t header = chunk_header(kTagInline, 0, static_cast<uint32_t>(padded));
    std::memcpy(start, &header, 8);
    if (size) std::memcpy(start + 8, data, size);
    std::memset(start + 8 + size, 0, padded - size);
    if (copy_out) *copy_out = start + 8;
    return start + 8 + padded;
}

} // namespace dovo4::runtime
