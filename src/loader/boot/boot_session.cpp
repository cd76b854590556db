/*
 * Keeps the state the loader steps share: the image, its link manifest, the import traps and the
 * code areas near the image. The methods pass that state to the free functions that do the work
 * and hand back their messages. Each step builds on earlier ones: the areas are placed relative to
 * the loaded image, and protection covers the areas and the trap stubs.
 */
#include "loader/boot/boot_session.h"

#include <cstdio>

#include "loader/boot/boot_memory.h"
#include "runtime/registry/main_thread_tls.h"
#include "runtime/registry/registry.h"

namespace ks::loader {

BootMessage BootSession::load(const std::string& path, bool strict_imports) {
    BootReadOptions options;
    options.page_size = boot_page_size();
    options.strict_imports = strict_imports;
    options.start_runtime = [](uint64_t flags) { runtime_start(flags); };
    options.allocate_image = [](uint64_t size) { return boot_allocate(size); };
    const BootMessage result = read_boot_image(path, options, boot_);
    if (result != BootMessage::Ok) return result;
    // A missing manifest gives an empty list, not an error, so the boot file still loads.
    manifest_ = load_link_manifest(path);
    return BootMessage::Ok;
}

BootMessage BootSession::allocate_near_areas() {
    const uint64_t page = boot_page_size();
    const struct {
        CodeArea* area;
        uint64_t size;
    } wanted[] = {{&sse4a_, page}, {&red_zone_, 0x800000}, {&occlusion_, page}};
    for (const auto& w : wanted) {
        w.area->address = boot_allocate_near(boot_.image, w.size);
        if (!w.area->address) return BootMessage::AllocFailed;
        w.area->size = w.size;
    }
    return BootMessage::Ok;
}

BootMessage BootSession::bind_imports(const ImportBinder& binder) {
    // Traps come first because relocations of unbound imports store their addresses.
    if (BootMessage e = build_import_traps(boot_, binder.unresolved, traps_); e != BootMessage::Ok)
        return e;
    return apply_relocations(boot_, binder, traps_);
}

uint64_t BootSession::redirect_tcb_loads() {
    const uint64_t count = patch_tcb_loads(boot_, runtime_thread_tcb_offset());
    std::printf("Guest TCB loads redirected to the TEB TLS slot: %llu\n",
                static_cast<unsigned long long>(count));
    return count;
}

BootMessage BootSession::protect_and_start_modules() {
    const std::vector<CodeArea> areas = {sse4a_, red_zone_, occlusion_,
                                         {traps_.stubs, traps_.stubs_size}};
    // Initialisers run straight out of the image, so its code must be executable before any module
    // starts.
    if (BootMessage e = protect_boot_image(boot_, areas); e != BootMessage::Ok) return e;
    if (!boot_.linked_modules) return BootMessage::Ok;
    return start_modules(boot_, manifest_);
}

BootMessage BootSession::enter(std::atomic<bool>* entered) { return enter_game(boot_, entered); }

} // namespace ks::loader
