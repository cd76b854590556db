/*
 * Builds a version 2 title whose code follows the pointer at kSlot, adds the constant and passes
 * the sum to the imported exit: 3 + 4 = 7 when nothing is patched.
 */
#include "boot_image/exit_code_title.h"

#include <cstring>

#include "boot_image/guest_code.h"
#include "common/nid.h"

namespace ks::test {
namespace {

void put_u64(BootSpec& s, uint64_t offset, uint64_t value) {
    std::memcpy(s.image.data() + offset, &value, 8);
}

}  // namespace

BootSpec ExitCodeTitle::Build() {
    BootSpec s;
    s.version = 2;
    s.capabilities = 1;
    s.image.assign(0x4000, 0);
    s.entry = kEntry;
    s.segments = {{0x0000, 0x2000, 5}, {0x2000, 0x2000, 6}};
    s.names = {compute_nid("exit") + "#q#q"};
    s.relocs.push_back({kSlot, 0, static_cast<int64_t>(kCell), 0});
    put_u64(s, kConstant, 4);
    put_u64(s, kCell, 3);

    GuestCode c(kEntry);
    c.sub(c.rsp, 8);
    c.load_image_address(c.rcx, kSlot);
    c.mov(c.rcx, c.qword[c.rcx]);
    c.mov(c.edi, c.dword[c.rcx]);
    c.load_image_address(c.rdx, kConstant);
    c.add(c.edi, c.dword[c.rdx]);
    c.load_import(c.rax, 0);
    c.call(c.rax);
    // Faults if exit ever returns, instead of running on into the zero bytes behind the code.
    c.ud2();
    c.place(s);
    return s;
}

}  // namespace ks::test
