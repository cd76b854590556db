// A dump's executable and system modules (packed_files.h: "eboot.bin",
// "libc.prx", "libSceFios2.prx") through the base image build and the module
// linker. A refusal is a std::exception with the user's message; a success
// must be a boot.bin and a gamecore.so the runtime accepts, since the
// preparation must not report success for an image the runtime refuses:
// each is read by the runtime's reader, relocated (no host functions, so
// bound imports go to their modules), protected for real and, with the
// linked-modules flag, checked for module start with the link manifest the
// preparation writes.
#include <stdio.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "loader/boot/boot_image.h"
#include "loader/boot/game_entry.h"
#include "loader/boot/import_binding.h"
#include "loader/boot/link_manifest.h"
#include "packed_files.h"
#include "tools/ks_prepare/base_image_builder.h"
#include "tools/ks_prepare/elf_format.h"
#include "tools/ks_prepare/link_manifest.h"
#include "tools/ks_prepare/module_linker.h"
#include "tools/ks_prepare/parsed_module.h"

namespace {

namespace fs = std::filesystem;
constexpr size_t kMaxInput = 1 << 20;
// Images are as large as the segments declare (up to 512 MiB, zero-filled);
// the run's memory limit is smaller, so larger declarations are set aside.
constexpr uint64_t kMaxImage = 32 << 20;

uint64_t ImageExtent(const ks::ParsedModule& module) {
    uint64_t end = 0;
    for (const auto& ph : module.ph)
        if (ks::is_load_segment(ph)) end = std::max(end, ph.vaddr > UINT64_MAX - ph.memsz ? UINT64_MAX : ph.vaddr + ph.memsz);
    return end;
}

uint64_t g_mapped = 0;

// The runtime's verdict on a prepared boot file, as start-up reaches it.
ks::loader::BootMessage RuntimeVerdict(const fs::path& path, const std::string& manifest) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) std::abort();
    ks::loader::BootReadOptions options;
    options.start_runtime = [](uint64_t) {};
    options.allocate_image = [](uint64_t bytes) -> uint8_t* {
        void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return nullptr;
        g_mapped = bytes;
        return static_cast<uint8_t*>(memory);
    };
    ks::loader::BootImage boot;
    ks::loader::BootMessage message = ks::loader::read_boot_image(file, options, boot);
    std::fclose(file);
    if (message == ks::loader::BootMessage::Ok) {
        static uint8_t trap_area[64];  // only addresses are taken of it
        const ks::loader::ImportTraps traps{trap_area, sizeof trap_area, trap_area, sizeof trap_area};
        message = ks::loader::apply_relocations(boot, {}, traps);
    }
    if (message == ks::loader::BootMessage::Ok) message = ks::loader::protect_boot_image(boot, {});
    if (message == ks::loader::BootMessage::Ok && boot.linked_modules)
        message = ks::loader::check_module_start(boot, ks::loader::parse_link_manifest(manifest));
    if (boot.image) munmap(boot.image, g_mapped);
    return message;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return -1;
    const fs::path scratch = ks::fuzz::ScratchFolder();
    const fs::path game = scratch / "game", out = scratch / "out";
    fs::remove_all(game);
    fs::remove_all(out);
    fs::create_directories(game / "sce_module");
    fs::create_directories(out);
    for (const auto& [name, bytes] : ks::fuzz::UnpackFiles({data, size})) {
        if (name == "eboot.bin")
            ks::fuzz::WriteWholeFile(game / name, bytes.data(), bytes.size());
        else if (name == "libc.prx" || name == "libSceFios2.prx")
            ks::fuzz::WriteWholeFile(game / "sce_module" / name, bytes.data(), bytes.size());
    }
    const std::vector<std::string> modules = {"libc.prx", "libSceFios2.prx"};
    try {
        uint64_t extent = 0;
        for (const fs::path& file : {game / "eboot.bin", game / "sce_module" / "libc.prx",
                                     game / "sce_module" / "libSceFios2.prx"}) {
            const uint64_t module_extent = ImageExtent(ks::parse_module(file));
            extent = module_extent > UINT64_MAX - extent ? UINT64_MAX : extent + module_extent;
        }
        if (extent > kMaxImage) return -1;
        ks::BaseResult base = ks::prepare_base(game, out);
        (void)ks::link_probe(game, out, std::move(base), modules);
    } catch (const std::exception&) {
        return 0; // a refusal with its message
    }
    // What the runtime reads next.
    const std::string manifest = ks::build_dovo4_meta(game, modules, nullptr);
    for (const char* name : {"boot.bin", "gamecore.so"}) {
        const ks::loader::BootMessage message = RuntimeVerdict(out / name, manifest);
        if (message != ks::loader::BootMessage::Ok) {
            std::fprintf(stderr, "prepared, but the runtime refuses %s: %s\n", name,
                         ks::loader::boot_message_text(message));
            std::abort();
        }
    }
    return 0;
}
