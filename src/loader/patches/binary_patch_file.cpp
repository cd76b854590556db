// Reads records one at a time and applies each before reading the next; every
// range is checked without wrapping before a byte of the image is touched.
#include "loader/patches/binary_patch_file.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "loader/boot/boot_field_reader.h"
#include "loader/patches/binary_patch_magic.h"

namespace ks::patch {
namespace {

using loader::BootMessage;

// Copied bytewise because a slot may start at an unaligned address.
uint64_t read_slot(const uint8_t* at) {
    uint64_t value;
    std::memcpy(&value, at, 8);
    return value;
}

// [a, a + a_length) and [b, b + b_length) intersect; both ranges already lie
// inside the image, so the sums cannot wrap.
bool overlaps(uint64_t a, uint64_t a_length, uint64_t b, uint64_t b_length) {
    return a < b + b_length && b < a + a_length;
}

// The target is an offset into the image. One object serves the whole file, so its buffer is
// reused from record to record.
struct Record {
    uint64_t target = 0, length = 0;
    std::vector<uint8_t> data;
};

// Checks the relocations against one record and collects the kind-0 slots it
// rewrites (as offsets into the record).
BootMessage find_rebased_slots(const loader::BootImage& boot, uint64_t base, const Record& record,
                               std::vector<uint64_t>* slots) {
    for (const loader::BootReloc& reloc : boot.relocs) {
        // Example: a record at 0x1000 of 16 bytes ignores a relocation at 0x1010, takes one at
        // 0x1008 as slot 8, and refuses one at 0x0FFC or 0x1009, whose 8 bytes it would overwrite
        // only in part.
        if (!overlaps(reloc.target, 8, record.target, record.length)) continue;
        const bool inside = reloc.target >= record.target &&
                            loader::range_within(reloc.target - record.target, 8, record.length);
        if (reloc.kind != loader::kRelocImage || !inside)
            return BootMessage::PatchOverlapsRelocation;
        const uint64_t slot = reloc.target - record.target;
        const uint64_t pointer = read_slot(record.data.data() + slot);
        // The file's pointer counts from its own base. Testing against the base first keeps the
        // subtraction from wrapping: with base 0x400000, pointer 0x401234 becomes offset 0x1234,
        // which must lie in a segment.
        if (pointer < base || !loader::segment_holding(boot.segments, pointer - base, 1))
            return BootMessage::PatchPointerOutsideImage;
        slots->push_back(slot);
    }
    return BootMessage::Ok;
}

// Reads the assumed base and the record count, then for each record its target, length and data
// bytes.
BootMessage apply_records(loader::BootFieldReader& in, const loader::BootImage& boot,
                          BinaryPatchTotals* totals) {
    uint64_t base = 0, count = 0;
    if (!in.u64(base) || !in.u64(count)) return BootMessage::Truncated;
    const uint64_t loaded = reinterpret_cast<uintptr_t>(boot.image);
    Record record;
    std::vector<uint64_t> slots;
    for (uint64_t i = 0; i < count; ++i) {
        if (!in.u64(record.target) || !in.u64(record.length)) return BootMessage::Truncated;
        // The length is bounded before it sizes the buffer, so a corrupt value cannot ask for a
        // huge allocation. Zero is refused as well.
        if (record.length < 1 || record.length > kMaxPatchRecordLength ||
            !loader::segment_holding(boot.segments, record.target, record.length))
            return BootMessage::BadPatchEntry;
        record.data.resize(record.length);
        if (!in.bytes(record.data.data(), record.length)) return BootMessage::BadPatchEntry;
        // find_rebased_slots appends, so the slots of the record before must go first.
        slots.clear();
        // The last check before the image changes: a refused record leaves none of its own bytes
        // there.
        if (BootMessage e = find_rebased_slots(boot, base, record, &slots); e != BootMessage::Ok)
            return e;
        uint8_t* at = boot.image + record.target;
        std::memcpy(at, record.data.data(), record.length);
        for (uint64_t slot : slots) {
            // Swaps the assumed base for the real one: 0x401234 with base 0x400000 and the image
            // at 0x800000000 becomes 0x800001234.
            const uint64_t rebased = read_slot(at + slot) - base + loaded;
            std::memcpy(at + slot, &rebased, 8);
        }
        totals->writes += 1;
        totals->bytes += record.length;
        totals->pointers_rebased += slots.size();
    }
    // Bytes left after the counted records are reported as a defect, although every record has
    // been applied by then.
    return in.at_end() ? BootMessage::Ok : BootMessage::PatchTrailingData;
}

} // namespace

BootMessage ApplyBinaryPatchFile(std::FILE* file, const loader::BootImage& boot,
                                 BinaryPatchTotals* totals, std::ostream& out) {
    loader::BootFieldReader in(file);
    char magic[8];
    // A wrong or short magic returns before the totals are reset, so the caller's values stay as
    // they were.
    if (!in.bytes(magic, sizeof(magic)) || !IsBinaryPatchMagic(magic))
        return BootMessage::InvalidPatchFile;
    *totals = {};
    const BootMessage result = apply_records(in, boot, totals);
    if (result != BootMessage::Ok) return result;
    // Going through to_string keeps the numbers decimal and ungrouped, whatever number format the
    // stream is set to.
    out << "Patches: " << std::to_string(totals->writes) << " writes, "
        << std::to_string(totals->bytes) << " bytes applied, "
        << std::to_string(totals->pointers_rebased) << " pointers rebased\n";
    return BootMessage::Ok;
}

BootMessage ApplyBinaryPatchFile(const std::string& path, const loader::BootImage& boot,
                                 BinaryPatchTotals* totals, std::ostream& out) {
    // The deleter closes the file on each return path and is not called when the open failed. A
    // file that cannot be opened gives the same message as a wrong magic.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) return BootMessage::InvalidPatchFile;
    return ApplyBinaryPatchFile(file.get(), boot, totals, out);
}

} // namespace ks::patch
