// Page protections, module start and the jump into the game.
#include "loader/boot/game_entry.h"

#include <cstdio>
#include <cstring>

#include "loader/boot/boot_image.h"
#include "loader/boot/boot_memory.h"
#include "platform/call_on_stack.h"
#include "runtime/registry/main_thread_tls.h"
#include "runtime/registry/registry.h"

namespace ks::loader {
namespace {

constexpr uint64_t kGuestStackSize = 8ull << 20;
constexpr uint64_t kMaxArrayBytes = 4096;

using InitFunction = int (*)(uint64_t, uint64_t, uint64_t);

// Initialisers get three zero arguments; both callers treat any result other than 0 as failure.
int call_init(const void* function) {
    return reinterpret_cast<InitFunction>(const_cast<void*>(function))(0, 0, 0);
}

// Arrays that fail this test are skipped, not reported. 24 bytes pass and hold three entries; 20
// bytes fail because they are no multiple of 8; the limit of 4096 allows 512 entries.
bool array_runs(uint64_t offset, uint64_t bytes) {
    return offset != 0 && bytes >= 1 && bytes <= kMaxArrayBytes && bytes % 8 == 0;
}

// The offset counts from the module's base, not from the image. With a module at 0x4000 and an
// array at 0x100, entry 2 is read at image offset 0x4110. The copy through memcpy works at any
// alignment.
uint64_t read_entry(const BootImage& boot, uint64_t base, uint64_t offset, uint64_t i) {
    uint64_t value;
    std::memcpy(&value, boot.image + base + offset + 8 * i, 8);
    return value;
}

// The relocated image's words as the rules see them: small values plain,
// addresses inside the image as their offsets.
class RelocatedWords final : public ImageWords {
public:
    // Keeps only a reference, so the BootImage must outlive this object.
    explicit RelocatedWords(const BootImage& boot) : boot_(boot) {}

    ImageWord word(uint64_t offset) const override {
        uint64_t value;
        std::memcpy(&value, boot_.image + offset, 8);
        const auto image = reinterpret_cast<uint64_t>(boot_.image);
        // Small values are tested first, so they stay plain wherever the image was placed. With
        // the image at 0x10000000, a word of 0x10002340 becomes image offset 0x2340.
        if (value <= kPlainWordLimit) return {ImageWord::Kind::Plain, value};
        if (value >= image) return {ImageWord::Kind::Image, value - image};
        return {ImageWord::Kind::Elsewhere, value};
    }

private:
    const BootImage& boot_;
};

} // namespace

// Only reports the call and returns; it does not end the process itself.
void guest_exit() { std::puts("Runtime: process finalizer callback reached"); }

BootMessage protect_boot_image(const BootImage& boot, const std::vector<CodeArea>& code_areas) {
    const uint64_t page = boot_page_size();
    // An area without an address is passed over, so the function also works for a session that
    // allocated none.
    for (const CodeArea& area : code_areas)
        if (area.address && !boot_protect_read_exec(area.address, boot_round_up(area.size, page)))
            return BootMessage::ProtectFailed;
    // The whole image is closed first and the segments are opened afterwards, which leaves the
    // gaps between them inaccessible. In the opposite order the segments would lose their access
    // again.
    if (!boot_protect_none(boot.image, boot_round_up(boot.image_size, page)))
        return BootMessage::ProtectFailed;
    for (const LoaderSegment& s : boot.segments) {
        if (s.memsz == 0) continue;
        if (!boot_protect(boot.image + s.vaddr, boot_round_up(s.memsz, page), s.flags))
            return BootMessage::ProtectFailed;
    }
    if (ImageRule r = check_entry(boot.layout(page)); r != ImageRule::Ok) return boot_message_for(r);
    std::printf("Mapped %llu bytes, %llu segments; applied %llu relocations\n",
                static_cast<unsigned long long>(boot.image_size),
                static_cast<unsigned long long>(boot.segments.size()),
                static_cast<unsigned long long>(boot.relocs.size()));
    return BootMessage::Ok;
}

BootMessage run_init_array(const BootImage& boot, const char* label, uint64_t module_base,
                           uint64_t offset, uint64_t bytes) {
    // An absent or oddly sized array counts as success, so the module start simply goes on.
    if (!array_runs(offset, bytes)) return BootMessage::Ok;
    const auto image = reinterpret_cast<uint64_t>(boot.image);
    for (uint64_t i = 0; i < bytes / 8; ++i) {
        const uint64_t value = read_entry(boot, module_base, offset, i);
        if (value == 0) continue;
        // A plain entry is an offset from the module's base, while a larger one is already an
        // absolute address written by relocation. With a module at 0x4000, a plain entry of 0x120
        // is called at image + 0x4120.
        const uint64_t address = value <= kPlainWordLimit ? image + module_base + value : value;
        const int result = call_init(reinterpret_cast<const void*>(address));
        // The printed address is the low 32 bits of the stored entry, not the address that was
        // called.
        std::printf("Module %s entry %llu at 0x%lx returned %d\n", label,
                    static_cast<unsigned long long>(i), static_cast<unsigned long>(value & 0xFFFFFFFF),
                    result);
        if (result != 0) return BootMessage::InitArrayFailed;
    }
    return BootMessage::Ok;
}

BootMessage check_module_start(const BootImage& boot, const std::vector<ManifestEntry>& manifest) {
    std::vector<ImageInitArrays> arrays;
    arrays.reserve(manifest.size());
    for (const ManifestEntry& e : manifest)
        arrays.push_back({e.preinit, e.preinit_count, e.init_array, e.init_count});
    // The rules read the array entries through RelocatedWords because relocation has already
    // replaced offsets with host addresses. The temporary lives until the call returns.
    return boot_message_for(
        ks::check_module_start(boot.layout(boot_page_size()), arrays, RelocatedWords(boot)));
}

BootMessage start_modules(const BootImage& boot, const std::vector<ManifestEntry>& manifest) {
    // Everything is checked before the first registration or call, so an image that breaks a rule
    // leaves the runtime untouched by this function.
    if (BootMessage e = check_module_start(boot, manifest); e != BootMessage::Ok) return e;
    // A tls_module of 0 marks a module without thread-local storage.
    for (const BootModule& m : boot.modules)
        if (m.tls_module != 0)
            runtime_set_module_tls(m.tls_module, boot.image + m.tls_address, m.tls_filesz,
                                   m.tls_memsz);
    const size_t meta_n = manifest.size();

    // The module and executable templates are registered before the main thread attaches, and the
    // attach comes before any initialiser, since guest code may use thread-locals from its first
    // call.
    runtime_set_main_tls(boot.image + boot.tls.offset, boot.tls.filesz, boot.tls.memsz,
                         boot.tls.align);
    runtime_thread_attach_main();
    runtime_set_procparam(boot.procparam ? boot.image + boot.procparam : nullptr);

    // Manifest entries belong to modules by position. A module past the end of the manifest runs
    // only its own initialiser. The manifest's count fields are passed on as sizes in bytes, so a
    // count of 16 means two entries.
    for (size_t i = 0; i < boot.modules.size(); ++i) {
        const BootModule& m = boot.modules[i];
        if (i < meta_n)
            if (BootMessage e = run_init_array(boot, "preinit", m.base, manifest[i].preinit,
                                               manifest[i].preinit_count);
                e != BootMessage::Ok)
                return e;
        if (m.init != 0) {
            std::printf("Starting linked module %llu at image offset 0x%llx; native bindings=%llu\n",
                        static_cast<unsigned long long>(i), static_cast<unsigned long long>(m.init),
                        static_cast<unsigned long long>(boot.bindings.size()));
            // Unlike the manifest's arrays, m.init already counts from the start of the image, so
            // the module's base is not added.
            const int result = call_init(boot.image + m.init);
            std::printf("Module %llu initializer returned %d\n", static_cast<unsigned long long>(i),
                        result);
            if (result != 0) return BootMessage::InitFailed;
        }
        if (i < meta_n)
            if (BootMessage e = run_init_array(boot, "init", m.base, manifest[i].init_array,
                                               manifest[i].init_count);
                e != BootMessage::Ok)
                return e;
    }
    return BootMessage::Ok;
}

BootMessage enter_game(const BootImage& boot, std::atomic<bool>* entered) {
    std::printf("Entering original x86-64 code at guest offset 0x%llx\n",
                static_cast<unsigned long long>(boot.entry));
    if (entered) entered->store(true);
    static const char kProgram[] = "/app0/eboot.bin";
    // The block the game receives holds a count of 1, the program path and a closing zero.
    static uint64_t arguments[3];
    arguments[0] = 1;
    arguments[1] = reinterpret_cast<uint64_t>(kProgram);
    arguments[2] = 0;

    uint8_t* stack = boot_allocate(kGuestStackSize);
    if (!stack) return BootMessage::NoGuestStack;
    std::memset(stack, 0, kGuestStackSize);
    std::printf("dovo4: main thread guest stack at %p (size %u MB)\n", static_cast<void*>(stack), 8u);
    // An attached main thread records the stack it runs the game on.
    if (runtime_thread_tcb()) runtime_thread_set_guest_stack(reinterpret_cast<uint64_t>(stack), kGuestStackSize);
    // The stack grows down, so the game starts near the upper end, on a 64-byte boundary with at
    // least 64 bytes left above. A stack at 0x10000000 gives 0x107FFFC0.
    const uint64_t top = (reinterpret_cast<uint64_t>(stack) + kGuestStackSize - 64) & ~uint64_t{63};
    // Flushed now because buffered lines could be lost if the process ends abnormally inside the
    // game.
    std::fflush(stdout);
    ks_call_on_stack(reinterpret_cast<void*>(top), boot.image + boot.entry,
                     reinterpret_cast<uint64_t>(arguments), reinterpret_cast<uint64_t>(&guest_exit));
    return BootMessage::EntryReturned;
}

} // namespace ks::loader
