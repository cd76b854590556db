#pragma once
// Installs the occlusion buffer hook into the loaded image: the first
// instruction of the game's OcclusionBuffer::Init becomes a jump through the
// hook page to the host hook, which calls the relocated prologue.

#include <cstddef>
#include <cstdint>

namespace ks::loader::occlusion {

// Hook page bytes the installation uses, and the least it needs.
inline constexpr size_t kHookPageUsed = 40;
inline constexpr size_t kHookPageNeeded = 48;

// Returns whether the hook is in. Prints what it did; a failure leaves
// the image as it was and the game runs unhooked. `disabled` is the
// KS_ISOLATE_OCCLUSION_STATIC=0 setting.
bool runtime_occlusion_static_install(uint8_t* image, uint64_t image_size, uint8_t* hook_page,
                                      size_t hook_page_size, bool disabled = false);

} // namespace ks::loader::occlusion
