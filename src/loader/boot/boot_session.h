#pragma once
// The loader's steps in the order start-up runs them. Each step returns Ok or
// the message start-up must fail with; start-up interleaves its own steps
// (GPU library, patch files) between them.

#include <string>
#include <vector>

#include "loader/boot/boot_image.h"
#include "loader/boot/game_entry.h"
#include "loader/boot/import_binding.h"
#include "loader/boot/link_manifest.h"

namespace ks::loader {

class BootSession {
public:
    // Opens, checks and reads the boot file (starting the runtime libraries
    // once its capabilities are known) and reads the link manifest beside it.
    BootMessage load(const std::string& path, bool strict_imports);

    // The three areas near the image: SSE4a trampolines (one page), red-zone
    // stubs (8 MiB), the occlusion hook (one page).
    BootMessage allocate_near_areas();

    // Trap stubs, data-import pages and every relocation.
    BootMessage bind_imports(const ImportBinder& binder);

    // Points the thread-pointer loads at the main thread's slot; prints the count.
    uint64_t redirect_tcb_loads();

    // Protections; then, with the linked-modules flag, TLS, attach, process
    // parameters and module initialisers.
    BootMessage protect_and_start_modules();

    // The jump into the game; returns only on failure.
    BootMessage enter(std::atomic<bool>* entered = nullptr);

    const BootImage& image() const { return boot_; }
    const std::vector<LoaderSegment>& segments() const { return boot_.segments; }
    const std::vector<ManifestEntry>& manifest() const { return manifest_; }
    CodeArea sse4a_area() const { return sse4a_; }
    CodeArea red_zone_area() const { return red_zone_; }
    CodeArea occlusion_area() const { return occlusion_; }

private:
    BootImage boot_;
    std::vector<ManifestEntry> manifest_;
    ImportTraps traps_;
    CodeArea sse4a_{}, red_zone_{}, occlusion_{};
};

} // namespace ks::loader
