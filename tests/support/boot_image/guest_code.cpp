/*
 * Emits code whose absolute addresses are zero immediates, recording one relocation for each, and
 * copies both into a BootSpec.
 */
#include "boot_image/guest_code.h"

#include <cstring>

namespace ks::test {

GuestCode::GuestCode(uint64_t image_offset)
    : Xbyak::CodeGenerator(4096, Xbyak::DontSetProtectRWE), offset_(image_offset) {}

// Encoded by hand to guarantee a full 8-byte immediate for the loader to patch. Registers r8 to
// r15 take the other prefix: r9 gives 49 B9.
void GuestCode::movabs(const Xbyak::Reg64& reg) {
    const int index = reg.getIdx();
    db(index < 8 ? 0x48 : 0x49);
    db(0xB8 + (index & 7));
    dq(0);
}

void GuestCode::load_image_address(const Xbyak::Reg64& reg, uint64_t image_offset) {
    movabs(reg);
    // here() is already past the immediate, so its first byte is 8 back.
    relocs_.push_back({here() - 8, 0, static_cast<int64_t>(image_offset), 0});
}

void GuestCode::load_import(const Xbyak::Reg64& reg, uint64_t index) {
    movabs(reg);
    relocs_.push_back({here() - 8, 1, static_cast<int64_t>(index), 0});
}

void GuestCode::load_thread_pointer() {
    static const uint8_t kLoad[] = {0x65, 0x48, 0x8B, 0x04, 0x25, 0, 0, 0, 0};
    for (uint8_t b : kLoad) db(b);
}

void GuestCode::place(BootSpec& spec) const {
    if (spec.image.size() < offset_ + getSize()) spec.image.resize(offset_ + getSize(), 0);
    std::memcpy(spec.image.data() + offset_, getCode(), getSize());
    spec.relocs.insert(spec.relocs.end(), relocs_.begin(), relocs_.end());
}

} // namespace ks::test
