// The job builders: they write jobs into the game's batch buffer.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "runtime/ajm/ajm.h"
#include "runtime/ajm/ajm_batch_format.h"
#include "runtime/ajm/ajm_state.h"
#include "runtime/memory/guest_access.h"

namespace dovo4::runtime {
namespace ajm {
namespace {

// Encodes control, run, split-run and inline jobs as tagged 8-byte words. The first three give
// write_job a body that appends their chunks to a Writer, and write_job adds the job header and
// copies the result to the game's buffer; job_inline builds its own chunk, as its data has no
// fixed size. Each builder returns the position just behind what it wrote, where the next job can
// go, or null on failure. Flags are masked to the bits the job kind accepts.
constexpr uint64_t kControlFlagMask = 0x60000000E7FFull;
constexpr uint64_t kControlInstanceFlagMask = 0xC0018007ull;
constexpr uint64_t kRunFlagMask = 0xE00000001FFFull;

// Collects a job's words in host memory; the job goes into the game's
// buffer in one checked copy.
struct Writer {
    // Sized for a split run with full lists: four single words (job header, two for the return
    // address, flags) and two words per buffer.
    uint64_t words[4 + 2 * (2 * kMaxJobBuffers + 2)];
    size_t count = 0;
    void word(uint64_t value) {
        // Counting goes on past the end while nothing more is stored, which lets write_job detect
        // a job that is too long.
        if (count < std::size(words)) words[count] = value;
        ++count;
    }
    void buffer(uint32_t tag, uint64_t address, uint64_t size) {
        word(chunk_header(tag, 0, static_cast<uint32_t>(size)));
        word(address);
    }
};

uint64_t address(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

// Leaves room for the job header, runs `body`, then writes the header and
// copies the job to `position`; null when that names no writable memory.
template <typename Body>
void* write_job(void* position, uint32_t instance, void* return_address, Body body) {
    Writer writer;
    writer.word(0);
    if (return_address) {
        writer.word(kTagReturnAddress);
        writer.word(address(return_address));
    }
    body(writer);
    if (writer.count > std::size(writer.words)) return nullptr;
    // The size leaves out the header itself. A plain run without a return address has 8 words: the
    // header says 56 bytes and the returned position is 64 further on.
    const auto size = static_cast<uint32_t>((writer.count - 1) * 8);
    writer.words[0] = chunk_header(kTagJob, instance & 0xFFFFF, size);
    if (runtime_guest_copy_out(position, writer.words, writer.count * 8) != 0) return nullptr;
    return static_cast<uint8_t*>(position) + writer.count * 8;
}

// The game's buffer list, taken into host memory; false when it cannot be
// read or is longer than a job holds.
bool take_buffers(const AjmBuffer* list, size_t count, AjmBuffer (&out)[kMaxJobBuffers]) {
    // An absent list counts as empty and leaves `out` unfilled, so callers must test the list
    // pointer before reading `out`.
    if (!list || count == 0) return true;
    // The count is checked first, as it bounds both the size product and the copy into `out`.
    return count <= kMaxJobBuffers && runtime_guest_copy_in(out, list, count * sizeof *list) == 0;
}

} // namespace
} // namespace ajm

using namespace ajm;

void* job_control(void* position, uint32_t instance, uint64_t flags, void* control, size_t control_size,
                  void* sideband, size_t sideband_size, void* return_address) {
    // The control instance accepts a different set of flags from a real one.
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
    AjmBuffer in[kMaxJobBuffers], out[kMaxJobBuffers];
    // Both lists are taken before anything is written, so a bad list leaves the batch buffer
    // untouched.
    if (!take_buffers(inputs, input_count, in) || !take_buffers(outputs, output_count, out)) return nullptr;
    return write_job(position, instance, return_address, [&](Writer& writer) {
        for (size_t i = 0; inputs && i < input_count; ++i) writer.buffer(kTagInput, in[i].address, in[i].size);
        writer.word(flags_header(kTagRunFlags, flags & kRunFlagMask));
        for (size_t i = 0; outputs && i < output_count; ++i) writer.buffer(kTagOutput, out[i].address, out[i].size);
        writer.buffer(kTagSideband, address(sideband), sideband_size);
    });
}

void* job_inline(void* position, const void* data, size_t size, void** copy_out) {
    auto* start = static_cast<uint8_t*>(position);
    // Rounds up to whole words: 13 bytes become 16, and the 3 extra bytes are zero.
    const size_t padded = (size + 7) & ~size_t{7};
    // The first test catches a size so large that the rounding wraps; the second keeps the length
    // within the header's 32 bits.
    if (padded < size || padded > UINT32_MAX) return nullptr;
    std::vector<uint8_t> chunk(8 + padded, 0);
    const uint64_t header = chunk_header(kTagInline, 0, static_cast<uint32_t>(padded));
    std::memcpy(chunk.data(), &header, 8);
    if (runtime_guest_copy_in(chunk.data() + 8, data, size) != 0) return nullptr;
    // The source is read and the destination for the address prepared before the batch buffer is
    // written, so a failure in either leaves that buffer unchanged.
    if (copy_out && runtime_guest_prepare_destination(copy_out, sizeof *copy_out) != 0) return nullptr;
    if (runtime_guest_copy_out(start, chunk.data(), chunk.size()) != 0) return nullptr;
    // Hands back where the data itself lies, behind the 8-byte header, so that other jobs can
    // refer to it.
    if (copy_out && !guest_store(copy_out, static_cast<void*>(start + 8))) return nullptr;
    return start + 8 + padded;
}

} // namespace dovo4::runtime
