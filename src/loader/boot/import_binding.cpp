// Trap stubs, data-import pages and the relocation pass.
#include "loader/boot/import_binding.h"

#include <cstring>

#include "loader/boot/boot_memory.h"

namespace ks::loader {
namespace {

void store64(uint8_t* at, uint64_t value) { std::memcpy(at, &value, 8); }

} // namespace

BootMessage build_import_traps(const BootImage& boot, void* unresolved, ImportTraps& out) {
    const uint64_t page = boot_page_size();
    // One slot more than there are names, so an image without imports still asks for non-empty
    // memory. With 100 names and 4096-byte pages, 101 stubs need 3232 bytes, rounded up to one
    // page.
    const uint64_t count = boot.names.size() + 1;
    out.stubs_size = boot_round_up(count * kTrapStubSize, page);
    out.stubs = boot_allocate(out.stubs_size);
    if (!out.stubs) return BootMessage::AllocFailed;
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t* s = out.stubs + i * kTrapStubSize;
        // The caller's first argument must move to rsi before the index overwrites edi. The final
        // jump leaves the caller's return address on the stack, so the routine returns straight to
        // the game.
        const uint8_t code[] = {
            0x48, 0x89, 0xFE,                        // mov rsi, rdi
            0xBF, 0, 0, 0, 0,                        // mov edi, index
            0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0,      // mov rax, unresolved
            0xFF, 0xE0,                              // jmp rax
        };
        std::memcpy(s, code, sizeof code);
        const auto index = static_cast<uint32_t>(i);
        // The index fills the four bytes after the opcode at byte 3, and the routine's address the
        // eight bytes from byte 10.
        std::memcpy(s + 4, &index, 4);
        store64(s + 10, reinterpret_cast<uint64_t>(unresolved));
    }
    out.data_pages_size = count * page;
    out.data_pages = boot_allocate(out.data_pages_size);
    if (!out.data_pages) return BootMessage::AllocFailed;
    // Touching an unbound data import now faults, and the page hit gives its index.
    if (!boot_protect_none(out.data_pages, out.data_pages_size)) return BootMessage::ProtectFailed;
    return BootMessage::Ok;
}

BootMessage apply_relocations(const BootImage& boot, const ImportBinder& binder,
                              const ImportTraps& traps) {
    const uint64_t page = boot_page_size();
    const auto image = reinterpret_cast<uint64_t>(boot.image);
    for (const BootReloc& r : boot.relocs) {
        uint64_t value;
        if (r.kind == kRelocImage) {
            value = image + static_cast<uint64_t>(r.sym_or_val);
        } else {
            const auto index = static_cast<uint64_t>(r.sym_or_val);
            const bool is_data = r.kind == kRelocData;
            const auto addend = static_cast<uint64_t>(r.addend);
            void* host = binder.resolve ? binder.resolve(boot.import_name(index), is_data) : nullptr;
            // A host object wins over a linked module's export, and the traps serve only what
            // neither provides.
            if (host) {
                value = reinterpret_cast<uint64_t>(host) + addend;
            } else if (boot.linked_modules && boot.binding_address[index] != 0) {
                const uint64_t address = boot.binding_address[index];
                if (ImageRule rule = check_native_binding(boot.layout(page), address,
                                                          boot.binding_type[index], r.kind, addend);
                    rule != ImageRule::Ok)
                    return boot_message_for(rule);
                value = image + address + addend;
            } else if (is_data) {
                // With 4096-byte pages, import 3 and addend 0x10 give data_pages + 0x3010.
                value = reinterpret_cast<uint64_t>(traps.data_pages) + index * page + addend;
            } else {
                // The addend is dropped so that the call lands on the first byte of the stub;
                // import 3 gives stubs + 96.
                value = reinterpret_cast<uint64_t>(traps.stubs) + index * kTrapStubSize;
            }
        }
        store64(boot.image + r.target, value);
    }
    return BootMessage::Ok;
}

uint64_t patch_tcb_loads(const BootImage& boot, uint32_t slot_offset) {
    // Only loads whose last four bytes are still zero match, so a load already given a non-zero
    // offset is not counted again.
    static const uint8_t kLoad[9] = {0x65, 0x48, 0x8B, 0x04, 0x25, 0, 0, 0, 0};
    uint64_t count = 0;
    for (const LoaderSegment& s : boot.segments) {
        // A pattern of nine bytes cannot fit in eight, and the subtraction below would wrap around
        // for such a segment.
        if ((s.flags & kSegmentExec) == 0 || s.memsz <= 8) continue;
        uint8_t* p = boot.image + s.vaddr;
        const uint64_t last = s.memsz - 9;
        for (uint64_t i = 0; i <= last; ++i) {
            if (std::memcmp(p + i, kLoad, sizeof kLoad) != 0) continue;
            std::memcpy(p + i + 5, &slot_offset, 4);
            ++count;
            // Together with the loop's own step this moves nine bytes on, past the load just
            // rewritten.
            i += 8;
        }
    }
    return count;
}

} // namespace ks::loader
