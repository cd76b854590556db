// The runtime's image rules (src/common/image_rules.h) applied to an image
// before it is written, so that the preparation refuses, with the rule it
// breaks, what the runtime's boot image reader or start-up would refuse.
#pragma once

#include "tools/ks_prepare/boot_image.h"
#include "tools/ks_prepare/boot_image_writer.h"

#include <string>
#include <vector>

namespace ks {

// Fails naming the rule and where it is broken (a module's file name, the
// executable's, an import).
[[noreturn]] void refuse_image(const std::string& where, ImageRule rule);

// boot.bin's rules (the entry point); throws naming the rule.
void check_base_image(const BaseResult& base);

// gamecore.so's rules, as the linker is about to write it with the
// initialiser arrays the link manifest gives each module (in module order):
// the reader's, the bindings' and, when the image has the linked-modules
// flag, module start's; throws naming the rule and where it is broken.
void check_linked_image(const LinkedImage& image, const std::vector<ImageInitArrays>& init_arrays);

} // namespace ks
