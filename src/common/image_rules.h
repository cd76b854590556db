#pragma once
// What the runtime accepts of a boot image's layout: where the entry point,
// the linked modules, their initialisers, TLS templates and native exports,
// the process parameters and the initialiser arrays lie, and the access
// their pages get once the image is protected. The boot image reader and
// start-up refuse by these rules; the preparation applies the same ones to
// the image it is about to write, so that it never reports success for an
// image the runtime refuses.

#include <cstdint>
#include <span>

#include "common/segment_rules.h"

namespace ks {

// ELF program-header flags as the boot image stores them.
inline constexpr uint64_t kImageSegmentExec = 1;
inline constexpr uint64_t kImageSegmentWrite = 2;
inline constexpr uint64_t kImageSegmentRead = 4;

// One loaded segment; offsets are image offsets.
struct ImageSegment {
    uint64_t vaddr = 0;
    uint64_t memsz = 0;
    uint64_t flags = 0;
};

// One linked module as the boot image records it (image offsets).
struct ImageModule {
    uint64_t base = 0;
    uint64_t size = 0;
    uint64_t init = 0; // the initialiser; 0 = none
    uint64_t tls_address = 0;
    uint64_t tls_memsz = 0;
    uint64_t tls_filesz = 0;
    uint64_t tls_module = 0; // 0 = no TLS
};

// The executable's TLS template.
struct ImageTls {
    uint64_t offset = 0;
    uint64_t filesz = 0;
    uint64_t memsz = 0;
    uint64_t align = 0;
};

// A module's initialiser arrays: module-relative offsets and sizes in bytes.
struct ImageInitArrays {
    uint64_t preinit = 0;
    uint64_t preinit_bytes = 0;
    uint64_t init_array = 0;
    uint64_t init_bytes = 0;
};

// Where the image's parts lie. Page access follows the segments rounded up
// to whole pages, the later segment deciding where two share a page.
struct BootImageLayout {
    uint64_t image_size = 0;
    uint64_t page_size = kSegmentPageSize;
    uint64_t entry = 0;
    uint64_t procparam = 0; // 0 = none
    ImageTls tls{};
    std::span<const ImageSegment> segments;
    std::span<const ImageModule> modules;
};

// A pointer-sized word of the image as the game finds it once relocated:
// a small plain value (at most kPlainWordLimit, which an initialiser array
// takes as an offset into its module), an address inside the image (as the
// image offset it points at), or an address anywhere else.
inline constexpr uint64_t kPlainWordLimit = 0x0FFFFFFF;

struct ImageWord {
    enum class Kind { Plain, Image, Elsewhere };
    Kind kind = Kind::Plain;
    uint64_t value = 0;
};

// Reads the relocated word at an image offset whose 8 bytes are readable.
class ImageWords {
public:
    virtual ImageWord word(uint64_t offset) const = 0;

protected:
    ~ImageWords() = default;
};

// The rule an image breaks.
enum class ImageRule {
    Ok,
#define KS_IMAGE_RULE(name, text) name,
#include "common/image_rules.def"
#undef KS_IMAGE_RULE
};

// What the rule asks, as the preparation reports it ("" for Ok).
const char* image_rule_text(ImageRule rule);

// The first segment holding [offset, offset + length) whole, or null.
const ImageSegment* segment_holding(std::span<const ImageSegment> segments, uint64_t offset,
                                    uint64_t length);

// Every byte of [offset, offset + length) lies in the image and may be read
// (any access flag gives read access; length 0: the offset lies within the
// image) / executed once the image is protected.
bool range_readable(const BootImageLayout& layout, uint64_t offset, uint64_t length);
bool range_executable(const BootImageLayout& layout, uint64_t offset, uint64_t length);

// The boot image reader's rules, each where the reader applies it.
// A module inside the image, its initialiser inside it, its TLS template
// within the image and the TLS limits.
ImageRule check_module_record(const BootImageLayout& layout, const ImageModule& module);
// A native export lies inside a linked module.
ImageRule check_export_in_module(const BootImageLayout& layout, uint64_t address);
// Each module's initialiser and TLS template, and the process parameters,
// held by one segment.
ImageRule check_modules_mapped(const BootImageLayout& layout);
// A native export held by a segment, an executable one for a function
// (type 1; 2 is a data object).
ImageRule check_export_mapped(const BootImageLayout& layout, uint64_t address, uint64_t type);

// Start-up's rules.
// The entry point is executable.
ImageRule check_entry(const BootImageLayout& layout);
// What module start reads and calls: every initialiser executable, every
// initialiser array (the i-th for the i-th module) inside its module and
// readable with each entry executable, the TLS templates readable, the
// process parameters readable and the libc record they lead to with its
// value pointers inside the image's readable segments.
ImageRule check_module_start(const BootImageLayout& layout, std::span<const ImageInitArrays> arrays,
                             const ImageWords& words);
// An import bound to a native export: the export's type is the relocation's
// kind and [address, address + addend] lies in one segment.
ImageRule check_native_binding(const BootImageLayout& layout, uint64_t address, uint64_t type,
                               uint64_t kind, uint64_t addend);

} // namespace ks
