/*
 * Checks the layout of a boot image against a set of rules and reports the first rule broken, or
 * Ok. Addresses are offsets into the image, and the words stored there are fetched through the
 * ImageWords a caller passes in. Segments are consulted in two ways: segment_holding wants one
 * segment for a whole range, while range_readable and range_executable test page by page and may
 * cross segments. The start checks add module bases to offsets without testing for wrap, so they
 * rely on check_module_record having accepted the modules.
 */
#include "common/image_rules.h"

#include "common/tls_rules.h"

namespace ks {
namespace {

constexpr uint64_t kMaxArrayBytes = 4096;
constexpr uint64_t kMinTlsModule = 2;
constexpr uint64_t kMaxTlsModule = 7;
// Record fields start-up reads: the record's size and its libc record
// pointer; in the libc record its size and four value pointers.
constexpr uint64_t kProcparamLibcField = 48;
// The libc pointer occupies bytes 48 to 55, so a smaller record does not contain it.
constexpr uint64_t kProcparamMinSize = 56;
// Also the offset of the first value pointer.
constexpr uint64_t kLibcRecordHead = 16;

// Looked up by the numeric value of an ImageRule, so the order of the .def entries must follow the
// enum; the empty text takes slot 0.
constexpr const char* kTexts[] = {
    "",
#define KS_IMAGE_RULE(name, text) text,
#include "common/image_rules.def"
#undef KS_IMAGE_RULE
};

// Subtracts instead of adding, so huge values cannot wrap. With limit 100, offset 90 and length 20
// fail because 20 exceeds the 10 left.
bool range_within(uint64_t offset, uint64_t length, uint64_t limit) {
    return offset <= limit && length <= limit - offset;
}

// Flags of the last segment whose page-rounded span covers the page at
// `page_start`; false when none does.
bool page_flags(const BootImageLayout& layout, uint64_t page_start, uint64_t& flags) {
    bool found = false;
    for (const ImageSegment& s : layout.segments) {
        // Skipping empty segments keeps memsz - 1 from wrapping, and skipping later ones does the
        // same for page_start - vaddr.
        if (s.memsz == 0 || page_start < s.vaddr) continue;
        // Rounds up: with 0x4000-byte pages, a memsz of 0x4001 gives 2 pages.
        const uint64_t pages = (s.memsz - 1) / layout.page_size + 1;
        if ((page_start - s.vaddr) / layout.page_size < pages) {
            flags = s.flags;
            found = true;
        }
    }
    return found;
}

// Applies a test to the flags of each page the range touches; an uncovered page fails. An empty
// range inside the image passes without looking at pages.
template <typename Allowed>
bool every_page(const BootImageLayout& layout, uint64_t offset, uint64_t length, Allowed allowed) {
    if (layout.page_size == 0 || !range_within(offset, length, layout.image_size)) return false;
    if (length == 0) return true;
    // The range check above keeps this sum from wrapping. With 0x4000-byte pages, offset 0x3ff8
    // and length 16 end at 0x4007, so pages 0 and 1 are both tested.
    const uint64_t last = (offset + length - 1) / layout.page_size;
    for (uint64_t page = offset / layout.page_size; page <= last; ++page) {
        uint64_t flags = 0;
        if (!page_flags(layout, page * layout.page_size, flags) || !allowed(flags)) return false;
    }
    return true;
}

bool inside_module(const ImageModule& m, uint64_t offset) {
    return offset >= m.base && offset - m.base < m.size;
}

// A size or count the rules compare: an address reads as larger than any.
uint64_t word_number(const ImageWord& w) {
    return w.kind == ImageWord::Kind::Plain ? w.value : UINT64_MAX;
}

// [address, address + length) of a pointer word lies in readable pages of
// the image.
bool points_readable(const BootImageLayout& layout, const ImageWord& w, uint64_t length) {
    return w.kind == ImageWord::Kind::Image && range_readable(layout, w.value, length);
}

// Decides whether there is an array to check: an offset of 0, or a byte count that is zero, above
// 4096 or not a multiple of 8, makes check_array answer Ok at once.
bool array_runs(uint64_t offset, uint64_t bytes) {
    return offset != 0 && bytes >= 1 && bytes <= kMaxArrayBytes && bytes % 8 == 0;
}

// Image offset an array entry leads to: a plain value is an offset into the
// module, an address must lie inside it.
bool entry_offset(const ImageModule& m, const ImageWord& w, uint64_t& out) {
    switch (w.kind) {
    case ImageWord::Kind::Plain:
        if (w.value >= m.size) return false;
        // With base 0x8000 and size 0x1000, a plain 0x10 leads to 0x8010.
        out = m.base + w.value;
        return true;
    case ImageWord::Kind::Image:
        if (!inside_module(m, w.value)) return false;
        out = w.value;
        return true;
    case ImageWord::Kind::Elsewhere:
        return false;
    }
    return false;
}

ImageRule check_array(const BootImageLayout& layout, const ImageModule& m, uint64_t offset,
                      uint64_t bytes, const ImageWords& words) {
    if (!array_runs(offset, bytes)) return ImageRule::Ok;
    // The offset is relative to the module, so it is bounded by the module's size before the base
    // is added.
    if (!range_within(offset, bytes, m.size) ||
        !segment_holding(layout.segments, m.base + offset, bytes))
        return ImageRule::InitArrayOutside;
    // Must come before the loop, which reads words from this range.
    if (!range_readable(layout, m.base + offset, bytes)) return ImageRule::InitArrayUnreadable;
    for (uint64_t i = 0; i < bytes / 8; ++i) {
        const ImageWord w = words.word(m.base + offset + 8 * i);
        // A zero entry is empty; without this skip it would resolve to the module's base.
        if (w.kind == ImageWord::Kind::Plain && w.value == 0) continue;
        uint64_t at;
        if (!entry_offset(m, w, at)) return ImageRule::InitArrayOutside;
        if (!range_executable(layout, at, 1)) return ImageRule::InitArrayEntryNotExecutable;
    }
    return ImageRule::Ok;
}

// The TLS templates are copied into every thread's TLS block.
ImageRule check_tls_templates(const BootImageLayout& layout) {
    // Only the filesz bytes must be readable, not the whole of memsz.
    if (layout.tls.filesz != 0 && !range_readable(layout, layout.tls.offset, layout.tls.filesz))
        return ImageRule::TlsTemplateUnreadable;
    for (const ImageModule& m : layout.modules)
        if (m.tls_module != 0 && m.tls_filesz != 0 &&
            !range_readable(layout, m.tls_address, m.tls_filesz))
            return ImageRule::TlsTemplateUnreadable;
    return ImageRule::Ok;
}

// The process parameters hold pointers the runtime follows when it reports
// them: the libc record and its four value pointers.
ImageRule check_procparam(const BootImageLayout& layout, const ImageWords& words) {
    if (layout.procparam == 0) return ImageRule::Ok;
    if (!range_readable(layout, layout.procparam, kProcparamRecordSize))
        return ImageRule::ProcparamUnreadable;
    const uint64_t size = word_number(words.word(layout.procparam));
    const ImageWord libc = words.word(layout.procparam + kProcparamLibcField);
    // A record too short for the libc pointer, or one with a null pointer, leaves nothing to
    // follow. A size word that is an address counts as large enough.
    if (size < kProcparamMinSize || (libc.kind == ImageWord::Kind::Plain && libc.value == 0))
        return ImageRule::Ok;
    if (!points_readable(layout, libc, kLibcRecordHead)) return ImageRule::ProcparamLibcRecord;
    const uint64_t libc_size = word_number(words.word(libc.value));
    static constexpr ImageRule kFields[] = {ImageRule::ProcparamHeapSize, ImageRule::ProcparamDelayedAlloc,
                                            ImageRule::ProcparamExtendedAlloc, ImageRule::ProcparamInitialSize};
    // The record's own size limits how many pointers are checked: a size of 32 covers those at 16
    // and 24 and stops before 32.
    for (uint64_t i = 0; i < 4 && kLibcRecordHead + 8 * i < libc_size; ++i) {
        const uint64_t field = libc.value + kLibcRecordHead + 8 * i;
        // Only the first 16 bytes are known to be readable so far, so each pointer field is tested
        // before it is read; the comparison catches a wrapped sum.
        if (field < libc.value || !range_readable(layout, field, 8)) return ImageRule::ProcparamLibcRecord;
        const ImageWord pointer = words.word(field);
        if (pointer.kind == ImageWord::Kind::Plain && pointer.value == 0) continue;
        // The first and last values are 8 bytes wide, the middle two 4. kFields must keep the same
        // order as the pointers.
        const uint64_t width = i == 0 || i == 3 ? 8 : 4;
        if (!points_readable(layout, pointer, width)) return kFields[i];
    }
    return ImageRule::Ok;
}

} // namespace

const char* image_rule_text(ImageRule rule) {
    const auto index = static_cast<size_t>(rule);
    return index < sizeof kTexts / sizeof kTexts[0] ? kTexts[index] : "";
}

// The result points into the caller's span and is null when no single segment holds the range.
const ImageSegment* segment_holding(std::span<const ImageSegment> segments, uint64_t offset,
                                    uint64_t length) {
    for (const ImageSegment& s : segments)
        if (segment_holds(s.vaddr, s.memsz, offset, length)) return &s;
    return nullptr;
}

bool range_readable(const BootImageLayout& layout, uint64_t offset, uint64_t length) {
    return every_page(layout, offset, length, [](uint64_t flags) { return segment_readable(flags); });
}

bool range_executable(const BootImageLayout& layout, uint64_t offset, uint64_t length) {
    return every_page(layout, offset, length,
                      [](uint64_t flags) { return (flags & kImageSegmentExec) != 0; });
}

ImageRule check_module_record(const BootImageLayout& layout, const ImageModule& m) {
    if (m.base >= layout.image_size || m.size == 0 || !range_within(m.base, m.size, layout.image_size))
        return ImageRule::ModuleOutsideImage;
    if (m.init != 0 && !inside_module(m, m.init)) return ImageRule::ModuleInitOutsideModule;
    if (m.tls_module == 0) return ImageRule::Ok;
    // The strict address test rejects a block starting at the image's end even when its memsz is
    // 0, which range_within alone would let through.
    if (m.tls_address >= layout.image_size || !range_within(m.tls_address, m.tls_memsz, layout.image_size) ||
        !tls_sizes_valid(m.tls_filesz, m.tls_memsz) || m.tls_module < kMinTlsModule ||
        m.tls_module > kMaxTlsModule)
        return ImageRule::ModuleTlsInvalid;
    return ImageRule::Ok;
}

// With no modules in the layout, every address is refused.
ImageRule check_export_in_module(const BootImageLayout& layout, uint64_t address) {
    for (const ImageModule& m : layout.modules)
        if (inside_module(m, address)) return ImageRule::Ok;
    return ImageRule::ExportOutsideModules;
}

ImageRule check_modules_mapped(const BootImageLayout& layout) {
    if (layout.modules.empty()) return ImageRule::Ok;
    for (const ImageModule& m : layout.modules) {
        if (m.init != 0 && !segment_holding(layout.segments, m.init, 1))
            return ImageRule::ModuleInitUnmapped;
        // An empty TLS block is tested as one byte, so its address must still lie in a segment.
        if (m.tls_module != 0 &&
            !segment_holding(layout.segments, m.tls_address, m.tls_memsz ? m.tls_memsz : 1))
            return ImageRule::ModuleTlsUnmapped;
    }
    if (layout.procparam != 0 && !segment_holding(layout.segments, layout.procparam, kProcparamRecordSize))
        return ImageRule::ProcparamUnmapped;
    return ImageRule::Ok;
}

// Uses the flags of the first segment holding the address, where the page checks use the last one
// covering the page.
ImageRule check_export_mapped(const BootImageLayout& layout, uint64_t address, uint64_t type) {
    const ImageSegment* s = segment_holding(layout.segments, address, 1);
    if (!s) return ImageRule::ExportUnmapped;
    if (type == 1 && (s->flags & kImageSegmentExec) == 0) return ImageRule::ExportNotExecutable;
    return ImageRule::Ok;
}

ImageRule check_native_binding(const BootImageLayout& layout, uint64_t address, uint64_t type,
                               uint64_t kind, uint64_t addend) {
    // The addend is the furthest byte reached, so an addend of 8 needs 9 bytes in one segment.
    // UINT64_MAX is refused first because adding 1 would wrap to 0.
    if (type != kind || addend == UINT64_MAX || !segment_holding(layout.segments, address, addend + 1))
        return ImageRule::BindingMismatch;
    return ImageRule::Ok;
}

ImageRule check_entry(const BootImageLayout& layout) {
    return range_executable(layout, layout.entry, 1) ? ImageRule::Ok : ImageRule::EntryNotExecutable;
}

ImageRule check_module_start(const BootImageLayout& layout, std::span<const ImageInitArrays> arrays,
                             const ImageWords& words) {
    for (const ImageModule& m : layout.modules)
        if (m.init != 0 && !range_executable(layout, m.init, 1)) return ImageRule::ModuleInitNotExecutable;
    // Arrays pair with modules by index; surplus entries on either side are not looked at.
    for (size_t i = 0; i < layout.modules.size() && i < arrays.size(); ++i) {
        const ImageModule& m = layout.modules[i];
        if (ImageRule r = check_array(layout, m, arrays[i].preinit, arrays[i].preinit_bytes, words);
            r != ImageRule::Ok)
            return r;
        if (ImageRule r = check_array(layout, m, arrays[i].init_array, arrays[i].init_bytes, words);
            r != ImageRule::Ok)
            return r;
    }
    if (ImageRule r = check_tls_templates(layout); r != ImageRule::Ok) return r;
    return check_procparam(layout, words);
}

} // namespace ks
