/*
 * Serialises a BootSpec into the bytes of a boot file. build() appends everything to one growing
 * vector in file order: magic, header words, bindings, segments, names, relocations, image,
 * trailing bytes. It notes the vector's size at each boundary, so the bytes and the layout come
 * out of the same pass and cannot disagree. The public build and layout functions each keep one of
 * these two results. The spec makers return plain BootSpec values that a caller can still alter
 * before building.
 */
#include "boot_image/boot_image_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ks::test {
namespace {

// Words go out least significant byte first, whatever the host's byte order: 0x0102 becomes 02 01
// and six zero bytes.
struct Out {
    std::vector<uint8_t> bytes;
    void u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
};

// A record takes 48 bytes, or 56 with the id word, which build() asks for in version 5 alone.
void write_module(Out& out, const BootSpec::Module& m, bool with_id) {
    out.u64(m.base);
    out.u64(m.size);
    out.u64(m.init);
    out.u64(m.tls_address);
    out.u64(m.tls_memsz);
    out.u64(m.tls_filesz);
    if (with_id) out.u64(m.tls_module);
}

void write_tls(Out& out, const BootSpec::Tls& t) {
    out.u64(t.offset);
    out.u64(t.filesz);
    out.u64(t.memsz);
    out.u64(t.align);
}

std::vector<uint8_t> build(const BootSpec& s, BootLayout* layout) {
    Out out;
    // The version is appended in decimal with no terminator, so the defaults give the 8 bytes
    // KSPROBE5. An override of another length shifts every later offset.
    const std::string magic = s.magic ? *s.magic : s.family + std::to_string(s.version);
    out.bytes.insert(out.bytes.end(), magic.begin(), magic.end());
    // An override here or below changes just the header word; the records still follow the real
    // vector sizes.
    out.u64(s.image_size.value_or(s.image.size()));
    out.u64(s.entry);
    out.u64(s.segment_count.value_or(s.segments.size()));
    out.u64(s.reloc_count.value_or(s.relocs.size()));
    out.u64(s.import_count.value_or(s.names.size()));
    if (s.version >= 2) out.u64(s.capabilities);
    const uint64_t bindings = s.binding_count.value_or(s.bindings.size());
    if (s.version == 3 || s.version == 4) {
        // These versions have room for exactly one module record, so an empty list writes a zeroed
        // one to keep the following words in place.
        write_module(out, s.modules.empty() ? BootSpec::Module{} : s.modules.front(), false);
        out.u64(bindings);
        out.u64(s.procparam);
        if (s.version == 4) write_tls(out, s.tls);
    } else if (s.version == 5) {
        out.u64(s.procparam);
        write_tls(out, s.tls);
        out.u64(s.module_count.value_or(s.modules.size()));
        for (const auto& m : s.modules) write_module(out, m, true);
        out.u64(bindings);
    }
    BootLayout l{};
    // The binding table starts right where the header ends. Versions 1 and 2 write no bindings, so
    // there the segments share this offset too.
    l.header_end = l.bindings = out.bytes.size();
    if (s.version >= 3)
        for (const auto& b : s.bindings) {
            out.u64(b.index);
            out.u64(b.address);
            out.u64(b.type);
        }
    l.segments = out.bytes.size();
    for (const auto& seg : s.segments) {
        out.u64(seg.vaddr);
        out.u64(seg.memsz);
        out.u64(seg.flags);
    }
    l.names = out.bytes.size();
    for (size_t i = 0; i < s.names.size(); ++i) {
        uint8_t slot[128];
        const bool fill = s.unterminated_last_name && i + 1 == s.names.size();
        std::memset(slot, fill ? 'x' : 0, sizeof slot);
        // A name of 128 bytes or more fills its slot and leaves no NUL; the excess is dropped.
        std::memcpy(slot, s.names[i].data(), std::min<size_t>(s.names[i].size(), 128));
        out.bytes.insert(out.bytes.end(), slot, slot + 128);
    }
    l.relocs = out.bytes.size();
    for (const auto& r : s.relocs) {
        out.u64(r.target);
        out.u64(r.kind);
        out.i64(r.sym_or_val);
        out.i64(r.addend);
    }
    l.image = out.bytes.size();
    out.bytes.insert(out.bytes.end(), s.image.begin(), s.image.end());
    out.bytes.insert(out.bytes.end(), s.trailing.begin(), s.trailing.end());
    // This can only shorten the file. The offsets noted above are not adjusted, so after a cut
    // some of them may lie beyond end.
    if (s.truncate_at && *s.truncate_at < out.bytes.size()) out.bytes.resize(*s.truncate_at);
    l.end = out.bytes.size();
    if (layout) *layout = l;
    return out.bytes;
}

} // namespace

std::vector<uint8_t> build_boot_image(const BootSpec& spec) { return build(spec, nullptr); }

BootLayout boot_image_layout(const BootSpec& spec) {
    BootLayout layout{};
    build(spec, &layout);
    return layout;
}

bool write_boot_image(const BootSpec& spec, const std::string& path) {
    const std::vector<uint8_t> bytes = build_boot_image(spec);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // because buffered bytes may reach the file only then.
    return std::fclose(f) == 0 && ok;
}

BootSpec minimal_boot_spec(unsigned version, uint64_t size) {
    BootSpec s;
    s.version = version;
    s.capabilities = version >= 2 ? 1 : 0;
    s.image.assign(size, 0xC3); // ret everywhere
    s.segments.push_back({0, size, 7});
    if (version >= 3) {
        BootSpec::Module m;
        // With the default size of 0x4000 the module covers [0x2000, 0x3000), and its initialiser
        // is its own first byte, a ret like the rest.
        m.base = size / 2;
        m.size = size / 4;
        m.init = m.base;
        s.modules.push_back(m);
    }
    return s;
}

BootSpec guest_code_title() {
    BootSpec s;
    s.version = 5;
    s.capabilities = 1;
    s.image.assign(0x6000, 0);
    s.entry = kGuestEntry;
    s.segments = {{0x0000, 0x2000, 5}, {kGuestData, 0x2000, 6}, {kGuestModule, 0x2000, 5}};
    // These three bytes are the only code in the image. The entry range stays zero until a caller
    // puts its own code there, for instance through GuestCode::place().
    s.image[kGuestModule] = 0x31;  // xor eax, eax
    s.image[kGuestModule + 1] = 0xC0;
    s.image[kGuestModule + 2] = 0xC3;  // ret
    s.modules = {BootSpec::Module{kGuestModule, 0x2000, kGuestModule, 0, 0, 0, 0}};
    return s;
}

} // namespace ks::test
