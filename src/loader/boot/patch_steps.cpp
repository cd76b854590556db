/*
 * Applies at most one source of file patches, picked by the kind in the start-up state, and then
 * lets the GPU side edit the same image. The order matters: the GPU step works on an image that
 * already holds the file patches.
 */
#include "loader/boot/patch_steps.h"

#include <cstdio>
#include <iostream>

#include "loader/patches/binary_patch_file.h"
#include "loader/patches/toml_patches.h"
#include "loader/boot/gpu_start.h"
#include "loader/startup/startup_error.h"

namespace ks {
namespace {

void apply_patch_files(const PatchSource& source, const loader::BootImage& boot) {
    switch (source.kind) {
    case PatchSourceKind::Disabled:
        std::puts("Patches disabled (--no-patches or KS_NO_PATCHES set); running clean unpatched "
                  "binary.");
        return;
    case PatchSourceKind::DefaultToml:
    case PatchSourceKind::Toml:
        apply_toml_patches(source.path.c_str(), boot.image, boot.image_size, boot.segments.data(),
                           boot.segments.size());
        return;
    case PatchSourceKind::Binary: {
        patch::BinaryPatchTotals totals;
        const loader::BootMessage result =
            patch::ApplyBinaryPatchFile(source.path, boot, &totals, std::cout);
        if (result != loader::BootMessage::Ok) fail(loader::boot_message_text(result));
        return;
    }
    }
}

} // namespace

void apply_patches(const StartupState& state, loader::BootSession& session) {
    apply_patch_files(state.patches, session.image());
    // The Disabled case returns only from apply_patch_files, so this step still runs without file
    // patches; cpu_only alone decides it.
    if (!state.options.cpu_only) loader::hand_image_to_gpu(session.image());
}

} // namespace ks
