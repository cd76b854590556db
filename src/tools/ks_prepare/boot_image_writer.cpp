/*
 * Serialises boot images as a little-endian header followed directly by the memory image. Both
 * versions build the header in memory through the same helpers, so the fields they share keep one
 * order. Version 2 lays segment bytes and relocated words into the file at their image offsets,
 * while version 5 writes an image that is already whole in memory. Each file is committed last,
 * after an optional check that can still throw.
 */
#include "tools/ks_prepare/boot_image_writer.h"

#include "tools/ks_prepare/byte_order.h"
#include "tools/ks_prepare/file_io.h"

#include <cstring>
#include <stdexcept>

namespace ks {
namespace {

// The bytes before the image, appended word by word.
class HeaderBytes {
public:
    void u64(uint64_t v) {
        const size_t at = bytes_.size();
        bytes_.resize(at + 8);
        write_u64_le(bytes_.data() + at, v);
    }
    void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
    void magic(const char (&text)[9]) { bytes_.insert(bytes_.end(), text, text + 8); }
    // The copy has no bound of its own: check_import_names must have capped the name at 127 bytes,
    // so that the zero fill leaves at least one NUL.
    void name_slot(const std::string& name) {
        const size_t at = bytes_.size();
        bytes_.resize(at + kNameSlotSize, 0);
        std::memcpy(bytes_.data() + at, name.data(), name.size());
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Eight magic bytes and six words make 8 + 6 * 8 = 56 bytes, kBootHeaderSize.
void common_header(HeaderBytes& h, const char (&magic)[9], const BaseResult& base) {
    h.magic(magic);
    h.u64(base.size);
    h.u64(base.entry);
    h.u64(base.segments.size());
    h.u64(base.relocs.size());
    h.u64(base.names.size());
    h.u64(base.flags);
}

// Names go before relocations here, although the header gives the relocation count first.
void segments_names_relocs(HeaderBytes& h, const BaseResult& base) {
    for (const auto& s : base.segments) { h.u64(s.vaddr); h.u64(s.memsz); h.u64(s.flags); }
    for (const auto& name : base.names) h.name_slot(name);
    for (const auto& r : base.relocs) { h.u64(r.target); h.u64(r.kind); h.i64(r.sym_or_val); h.i64(r.addend); }
}

void write_out(const std::filesystem::path& path, const HeaderBytes& h, const std::vector<uint8_t>& image,
               const std::function<void()>& before_commit) {
    OutputFile file(path, "failed to open " + path.string());
    file.write(h.bytes().data(), h.bytes().size());
    file.write_leaving_holes(image.data(), image.size());
    if (before_commit) before_commit();
    file.commit();
}

} // namespace

void check_import_names(const std::vector<std::string>& names, const std::string& message) {
    for (const auto& name : names)
        if (name.size() > kMaxImportNameLength) throw std::runtime_error(message);
}

std::vector<uint8_t> boot_image_v2_header(const BaseResult& base) {
    check_import_names(base.names, "import name too long");
    HeaderBytes h;
    common_header(h, "KSPROBE2", base);
    segments_names_relocs(h, base);
    return h.bytes();
}

void write_boot_image_v2(const std::filesystem::path& path, const std::vector<uint8_t>& header,
                         const ImageLayout& layout, uint64_t size) {
    OutputFile file(path, "failed to open " + path.string());
    file.write(header.data(), header.size());
    // Image offset 0 falls right behind the header: with a header of 1000 bytes, vaddr 16384 lands
    // at file offset 17384.
    const uint64_t image = header.size();
    // Gaps between segments are never written: they stay holes, read as zeros.
    for (const Elf64_Phdr& ph : layout.loads)
        if (ph.filesz) file.write_at(image + ph.vaddr, layout.file.data() + ph.offset, ph.filesz);
    uint8_t word[8];
    // Words go after the segments, whose bytes they replace; written first, they would be
    // overwritten.
    for (const auto& [offset, value] : layout.words) {
        write_u64_le(word, value);
        file.write_at(image + offset, word, sizeof(word));
    }
    // Nothing is written for zeros behind the last file bytes, so the length is set explicitly.
    file.end_at(image + size);
    // Runs after the last read of `layout.file`, so that it covers the whole copy.
    if (layout.check_file) layout.check_file();
    file.commit();
}

void write_boot_image_v5(const std::filesystem::path& path, const LinkedImage& linked) {
    const BaseResult& base = linked.base;
    check_import_names(base.names, "name too long");
    HeaderBytes h;
    common_header(h, "KSPROBE5", base);
    h.u64(linked.procparam);
    h.u64(linked.tls.vaddr);
    h.u64(linked.tls.filesz);
    h.u64(linked.tls.memsz);
    h.u64(linked.tls.align);
    h.u64(linked.modules.size());
    // Seven words, 56 bytes, a module; its file name and hash are not written.
    for (const auto& m : linked.modules) {
        h.u64(m.base); h.u64(m.size); h.u64(m.init); h.u64(m.tls_address);
        h.u64(m.tls_memsz); h.u64(m.tls_filesz); h.u64(m.tls_module);
    }
    h.u64(linked.bindings.size());
    for (const auto& b : linked.bindings) { h.u64(b.index); h.u64(b.address); h.u64(b.type); }
    segments_names_relocs(h, base);
    write_out(path, h, base.image, linked.before_commit);
}

} // namespace ks
