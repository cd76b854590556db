// A boot file and its link manifest (packed_files.h: "gamecore.so",
// "dovo4-link.json") through the runtime's reader, into page-aligned memory
// that gets the boot image's real protections; then the checks of module
// start. Whatever those checks pass, module start reads: the initialiser
// arrays and the process parameters (the checks read them themselves) and
// the TLS templates (read here). A fault there is a finding.
#include <stdio.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "loader/boot/boot_image.h"
#include "loader/boot/game_entry.h"
#include "loader/boot/link_manifest.h"
#include "packed_files.h"

namespace {
constexpr size_t kMaxInput = 1 << 20;
constexpr uint64_t kMaxImage = 16 << 20;

volatile uint8_t g_sink;

void Touch(const uint8_t* bytes, uint64_t length) {
    uint8_t sum = 0;
    for (uint64_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    g_sink = sum;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return -1;
    std::span<const uint8_t> boot_file;
    std::string_view manifest_text;
    for (const auto& [name, bytes] : ks::fuzz::UnpackFiles({data, size})) {
        if (name == "gamecore.so") boot_file = bytes;
        if (name == "dovo4-link.json")
            manifest_text = {reinterpret_cast<const char*>(bytes.data()),
                             std::min(bytes.size(), ks::loader::kManifestMaxBytes)};
    }
    if (boot_file.empty()) return 0;
    std::FILE* file = fmemopen(const_cast<uint8_t*>(boot_file.data()), boot_file.size(), "rb");
    if (!file) std::abort();
    static uint64_t mapped_size = 0;
    mapped_size = 0;
    ks::loader::BootReadOptions options;
    options.start_runtime = [](uint64_t) {};
    options.allocate_image = [](uint64_t bytes) -> uint8_t* {
        if (bytes == 0 || bytes > kMaxImage) return nullptr;
        void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return nullptr;
        mapped_size = bytes;
        return static_cast<uint8_t*>(memory);
    };
    ks::loader::BootImage boot;
    const ks::loader::BootMessage read = ks::loader::read_boot_image(file, options, boot);
    std::fclose(file);
    if (read == ks::loader::BootMessage::Ok && boot.linked_modules &&
        ks::loader::protect_boot_image(boot, {}) == ks::loader::BootMessage::Ok) {
        const std::vector<ks::loader::ManifestEntry> manifest = ks::loader::parse_link_manifest(manifest_text);
        if (ks::loader::check_module_start(boot, manifest) == ks::loader::BootMessage::Ok) {
            Touch(boot.image + boot.tls.offset, boot.tls.filesz);
            for (const ks::loader::BootModule& m : boot.modules)
                if (m.tls_module != 0) Touch(boot.image + m.tls_address, m.tls_filesz);
        }
    }
    if (boot.image) munmap(boot.image, mapped_size);
    return 0;
}
