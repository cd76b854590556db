#pragma once
// Applies patch files to the loaded image and prints what each rule did.

#include <cstdint>
#include <filesystem>
#include <string>

#include "loader/patches/patch_document.h"
#include "loader/patches/patch_image.h"

namespace ks::patch {

// One rule: finds its target, checks `expect`, builds and writes the payload.
// Prints "[OK]" on standard output, or one "[FAIL]"/"[SAFETY ABORT]" line on
// standard error and writes nothing. True when it wrote.
bool ApplyPatchRule(const PatchRule& rule, const Variables& variables, const PatchImage& image,
                    const PatchOutput& output);

// One patch file; returns the number of its rules that wrote.
int ApplySinglePatchFile(const std::filesystem::path& path, const PatchImage& image,
                         const PatchOutput& output = {});

// A ".toml" file, a list file or a folder with active.txt (SelectPatchFiles);
// returns the number of rules written over all files.
int ApplyTomlPatches(const std::filesystem::path& path, const PatchImage& image,
                     const PatchOutput& output = {});

} // namespace ks::patch

// Start-up's entry with the loader's arguments; a null path means "patches".
int apply_toml_patches(const char* path, uint8_t* image, uint64_t image_size,
                       const ks::loader::LoaderSegment* segments, uint64_t segment_count);
