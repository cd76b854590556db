#pragma once
// The "--vulkan-only" check: the first Vulkan device records, submits and
// reads back a 4096-byte fill. Prints one PASS/FAIL line (or the failing
// call's line) and returns the exit code: 0 for PASS, 1 otherwise.

namespace ks::loader {

int vulkan_smoke();

} // namespace ks::loader
