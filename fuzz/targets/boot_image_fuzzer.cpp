// boot.bin through the runtime's reader: every count, offset and size is
// checked before use. The image memory comes from the heap, capped so a large
// declared image is refused as an allocation failure.
#include <stdio.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "loader/boot/boot_image.h"

namespace {
constexpr size_t kMaxInput = 1 << 20;
constexpr uint64_t kMaxImage = 16 << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput || size == 0) return -1;
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file) std::abort();
    ks::loader::BootReadOptions options;
    options.start_runtime = [](uint64_t) {};
    options.allocate_image = [](uint64_t bytes) -> uint8_t* {
        return bytes <= kMaxImage ? static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1)) : nullptr;
    };
    ks::loader::BootImage image;
    const ks::loader::BootMessage message = ks::loader::read_boot_image(file, options, image);
    std::fclose(file);
    if (message == ks::loader::BootMessage::Ok) {
        // What the loader touches next: every relocation's import name.
        for (const ks::loader::BootReloc& reloc : image.relocs)
            if (reloc.kind != ks::loader::kRelocImage) (void)image.import_name(reloc.sym_or_val);
    }
    std::free(image.image);
    return 0;
}
