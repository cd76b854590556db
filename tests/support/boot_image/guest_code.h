#pragma once
// x86-64 code for synthetic titles, assembled at a known image offset. Absolute
// addresses of image places and imports are loaded with movabs instructions
// whose immediates the loader fills through relocations.

#include <cstdint>
#include <vector>

#include <xbyak/xbyak.h>

#include "boot_image/boot_image_builder.h"

namespace ks::test {

class GuestCode : public Xbyak::CodeGenerator {
public:
    explicit GuestCode(uint64_t image_offset);

    // reg = address of the image offset (image-relative relocation).
    void load_image_address(const Xbyak::Reg64& reg, uint64_t image_offset);
    // reg = host function bound to import `index` (function import).
    void load_import(const Xbyak::Reg64& reg, uint64_t index);
    // rax = the thread pointer, in the form the preparation gives fs:[0] loads.
    void load_thread_pointer();

    uint64_t offset() const { return offset_; }
    // Image offset of the next instruction.
    uint64_t here() const { return offset_ + getSize(); }

    // Copies the code into spec.image at its offset and adds its relocations.
    void place(BootSpec& spec) const;

private:
    void movabs(const Xbyak::Reg64& reg);
    uint64_t offset_;
    std::vector<BootSpec::Reloc> relocs_;
};

} // namespace ks::test
