// Reads a boot file front to back, checking each part before the next one is
// trusted. The order of the checks fixes which message a broken file gets.
#include <cstring>
#include <new>

#include "common/tls_rules.h"
#include "loader/boot/boot_field_reader.h"
#include "loader/boot/boot_image.h"

namespace ks::loader {
namespace {

// These limits are tested before the tables are sized. They keep the later products small: 100000
// names of 128 bytes are 12.8 million bytes, and the image stops at 512 MiB.
constexpr uint64_t kMaxImageSize = 0x20000000;
constexpr uint64_t kMaxSegments = 64;
constexpr uint64_t kMaxRelocs = 1000000;
constexpr uint64_t kMaxImports = 100000;

using Reader = BootFieldReader;

// The && chain fixes the field order and stops at the first short read. Only a version 5 record
// carries its TLS module number as a seventh field.
bool read_module(Reader& in, BootModule& m, bool with_id) {
    if (!(in.u64(m.base) && in.u64(m.size) && in.u64(m.init) && in.u64(m.tls_address) &&
          in.u64(m.tls_memsz) && in.u64(m.tls_filesz)))
        return false;
    if (with_id) return in.u64(m.tls_module);
    // The single module of a version 3 file is TLS module 2 when it has TLS.
    m.tls_module = m.tls_memsz != 0 || m.tls_filesz != 0 ? 2 : 0;
    return true;
}

bool read_tls(Reader& in, BootTls& tls) {
    return in.u64(tls.offset) && in.u64(tls.filesz) && in.u64(tls.memsz) && in.u64(tls.align);
}

// Runs for every version. Versions 1 to 3 store no TLS record, so for them it judges the initial
// values of the tls member.
bool tls_valid(const BootTls& tls, uint64_t image_size) {
    return tls_sizes_valid(tls.filesz, tls.memsz) && tls.offset <= image_size &&
           range_within(tls.offset, tls.filesz, image_size) && tls_alignment_valid(tls.align);
}

// Expects a freshly constructed BootImage: version 1 leaves the capabilities untouched, and
// versions 3 and 4 append their module to the list. After a failure the output holds whatever was
// read up to that point.
BootMessage read_body(Reader& in, const BootReadOptions& options, BootImage& out) {
    char magic[8];
    if (!in.bytes(magic, 8)) return BootMessage::BadSignature;
    // Seven characters name the family and the eighth is the version digit, so KSPROBE4 gives
    // version 4.
    const bool family = std::memcmp(magic, "KSPROBE", 7) == 0 || std::memcmp(magic, "DHPROBE", 7) == 0;
    if (!family || magic[7] < '1' || magic[7] > '5') return BootMessage::BadSignature;
    out.version = static_cast<unsigned>(magic[7] - '0');

    uint64_t segment_count, reloc_count, import_count;
    if (!(in.u64(out.image_size) && in.u64(out.entry) && in.u64(segment_count) &&
          in.u64(reloc_count) && in.u64(import_count)))
        return BootMessage::Truncated;
    if (out.version >= 2 && !in.u64(out.capabilities)) return BootMessage::Truncated;
    if (out.capabilities > 1) return BootMessage::UnknownCapabilities;
    const bool caps = (out.capabilities & 1) != 0 && !options.strict_imports;
    // This runs before the limits are checked, so the runtime has already been started when a file
    // is refused further down. A file with unknown capability bits is refused before this call.
    if (options.start_runtime) options.start_runtime(caps ? 1 : 0);
    out.linked_modules = caps && out.version >= 3;

    if (out.image_size < 1 || out.image_size > kMaxImageSize || segment_count < 1 ||
        segment_count > kMaxSegments || out.entry >= out.image_size || reloc_count > kMaxRelocs ||
        import_count > kMaxImports)
        return BootMessage::LimitsExceeded;

    // Versions 1 and 2 have neither modules nor bindings, so the count stays 0 and the binding
    // loop is skipped.
    uint64_t binding_count = 0;
    if (out.version == 3 || out.version == 4) {
        BootModule m{};
        if (!read_module(in, m, false) || !in.u64(binding_count) || !in.u64(out.procparam))
            return BootMessage::Truncated;
        out.modules.push_back(m);
        if (out.version == 4 && !read_tls(in, out.tls)) return BootMessage::Truncated;
    } else if (out.version == 5) {
        uint64_t module_count;
        // Version 5 puts the process parameter and TLS ahead of the modules and the binding count
        // after them, whereas versions 3 and 4 start with the module.
        if (!in.u64(out.procparam) || !read_tls(in, out.tls) || !in.u64(module_count))
            return BootMessage::Truncated;
        if (module_count < 1 || module_count > kMaxModules) return BootMessage::InvalidModuleCount;
        out.modules.resize(module_count);
        for (BootModule& m : out.modules)
            if (!read_module(in, m, true)) return BootMessage::Truncated;
        if (!in.u64(binding_count)) return BootMessage::Truncated;
    }

    if (!tls_valid(out.tls, out.image_size)) return BootMessage::InvalidEbootTls;
    // The segments are not read yet: the rules below look at the records only.
    for (const BootModule& m : out.modules)
        if (ImageRule r = check_module_record(out.layout(options.page_size), m); r != ImageRule::Ok)
            return boot_message_for(r);

    // An import can be bound once at most, so a larger count cannot be valid. The test also bounds
    // the resize below.
    if (binding_count > import_count) return BootMessage::InvalidBindingCount;
    try {
        out.binding_address.assign(import_count, 0);
        out.binding_type.assign(import_count, 0);
        out.bindings.resize(binding_count);
    } catch (const std::bad_alloc&) {
        return BootMessage::AllocationFailed;
    }
    std::vector<bool> bound(import_count, false);
    for (BootBinding& b : out.bindings) {
        if (!(in.u64(b.index) && in.u64(b.address) && in.u64(b.type)))
            return BootMessage::Truncated;
        // The index test must stay ahead of bound[b.index]: with 3 imports, index 3 is refused
        // before the lookup. A second binding for the same import is refused too.
        if (out.modules.empty() ||
            check_export_in_module(out.layout(options.page_size), b.address) != ImageRule::Ok ||
            b.index >= import_count || (b.type != kBindFunction && b.type != kBindData) ||
            bound[b.index])
            return BootMessage::InvalidBinding;
        bound[b.index] = true;
        out.binding_address[b.index] = b.address;
        out.binding_type[b.index] = b.type;
    }

    try {
        out.segments.resize(segment_count);
        out.names.resize(import_count);
        out.relocs.resize(reloc_count);
    } catch (const std::bad_alloc&) {
        return BootMessage::AllocationFailed;
    }
    for (LoaderSegment& s : out.segments) {
        if (!(in.u64(s.vaddr) && in.u64(s.memsz) && in.u64(s.flags))) return BootMessage::Truncated;
        // For an image of 0x4000 bytes, a segment at 0x3000 may be 0x1000 long but not 0x1001.
        // Flags up to 7 cover the execute, write and read bits.
        if (!range_within(s.vaddr, s.memsz, out.image_size) || s.vaddr % options.page_size != 0 ||
            s.flags > 7)
            return BootMessage::BadSegment;
    }

    // The slots lie back to back, so one read fills them all. Without imports the read is skipped,
    // as an empty vector's data pointer may be null.
    if (import_count != 0 && !in.bytes(out.names.data(), import_count * kImportNameSlot))
        return BootMessage::TruncatedNames;
    // import_name hands a slot out as a C string, so each one needs a zero byte within its 128,
    // which leaves at most 127 characters.
    for (const auto& slot : out.names)
        if (std::memchr(slot.data(), 0, slot.size()) == nullptr)
            return BootMessage::UnterminatedName;

    for (BootReloc& r : out.relocs) {
        if (!(in.u64(r.target) && in.u64(r.kind) && in.i64(r.sym_or_val) && in.i64(r.addend)))
            return BootMessage::Truncated;
        // All eight bytes at the target must lie in one segment, whatever the kind.
        bool ok = segment_holding(out.segments, r.target, 8) != nullptr;
        // A negative value turns into a huge index here, so the single upper-bound test below also
        // refuses -1.
        const auto index = static_cast<uint64_t>(r.sym_or_val);
        switch (r.kind) {
        case kRelocImage:
            ok = ok && r.addend == 0;
            break;
        case kRelocFunction:
            ok = ok && index < import_count && r.addend == 0;
            break;
        case kRelocData:
            // The sign is tested before the cast. With 4096-byte pages an addend of 4095 passes
            // and 4096 fails.
            ok = ok && index < import_count && r.addend >= 0 &&
                 static_cast<uint64_t>(r.addend) < options.page_size;
            break;
        default:
            ok = false;
        }
        if (!ok) return BootMessage::BadRelocation;
    }

    // Taken again now that the segments are filled in, because the mapped checks need them and the
    // earlier record checks ran without.
    const BootImageLayout layout = out.layout(options.page_size);
    if (ImageRule r = check_modules_mapped(layout); r != ImageRule::Ok) return boot_message_for(r);
    for (const BootBinding& b : out.bindings)
        if (ImageRule r = check_export_mapped(layout, b.address, b.type); r != ImageRule::Ok)
            return boot_message_for(r);

    // The mask works only for a power-of-two page size. With 4096, an image of 0x5001 bytes gets
    // 0x6000.
    const uint64_t rounded = (out.image_size + options.page_size - 1) & ~(options.page_size - 1);
    out.image = options.allocate_image ? options.allocate_image(rounded) : nullptr;
    if (!out.image) return BootMessage::AllocFailed;
    // Only image_size bytes are read, so the rest of the last page stays as the allocator left it.
    // One byte too few or too many in the file gives the same message.
    if (!in.bytes(out.image, out.image_size) || !in.at_end()) return BootMessage::BadImageSize;
    return BootMessage::Ok;
}

} // namespace

// Reads from the stream's current position and leaves closing it to the caller.
BootMessage read_boot_image(std::FILE* file, const BootReadOptions& options, BootImage& out) {
    Reader in(file);
    return read_body(in, options, out);
}

BootMessage read_boot_image(const std::string& path, const BootReadOptions& options,
                            BootImage& out) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return BootMessage::CannotOpen;
    // The result is held so that the file is closed on success and failure alike. The option
    // callbacks run while it is still open.
    const BootMessage result = read_boot_image(file, options, out);
    std::fclose(file);
    return result;
}

} // namespace ks::loader
