/*
 * Turns a list of module names into JSON text: for each name it opens the module under sce_module,
 * takes four values from its dynamic section and appends one object, in list order. The whole text
 * exists in memory before anything is written to the output directory. A module that cannot be
 * read is not reported as an error; its object simply carries four zeros.
 */
#include "tools/ks_prepare/link_manifest.h"

#include "tools/ks_prepare/dynlib_tables.h"
#include "tools/ks_prepare/file_io.h"
#include "tools/ks_prepare/self_reader.h"

#include <array>
#include <cstdint>
#include <exception>

namespace ks {
namespace {

struct InitArrays {
    uint64_t preinit = 0, preinit_count = 0, init_array = 0, init_count = 0;
};

// A module that cannot be read or has no PT_DYNAMIC gives zeros.
InitArrays read_init_arrays(const std::filesystem::path& path) {
    InitArrays arrays;
    try {
        std::vector<uint8_t> elf;
        Elf64_Ehdr header;
        std::vector<Elf64_Phdr> phs;
        std::vector<uint32_t> missing;
        parse_self_or_elf(read_file_bytes(path), elf, header, phs, missing);
        const Elf64_Phdr* dynamic = find_program_header(phs, PT_DYNAMIC);
        if (!dynamic) return arrays;
        const auto tags = tag_map(read_dynamic_entries(elf, *dynamic));
        // The values go out as the tags hold them: addresses without any load base, and for the
        // two counts the ARRAYSZ values undivided, which ELF gives in bytes. An array of two
        // 8-byte pointers thus yields 16.
        arrays = {tag_value(tags, DT_PREINIT_ARRAY), tag_value(tags, DT_PREINIT_ARRAYSZ),
                  tag_value(tags, DT_INIT_ARRAY), tag_value(tags, DT_INIT_ARRAYSZ)};
    } catch (const std::exception&) {
        return {};
    }
    return arrays;
}

} // namespace

std::string build_dovo4_meta(const std::filesystem::path& game_dir, const std::vector<std::string>& modules,
                             const PreparedFrom* origin) {
    std::string text = "[\n";
    // First, so that the module objects read exactly as without it; it has
    // no "file" key, so the runtime's reader passes over it.
    if (origin) {
        text += "  {\n";
        text += "    \"prepared_from\": \"eboot.bin\",\n";
        text += "    \"eboot_size\": " + std::to_string(origin->eboot_size) + ",\n";
        text += "    \"eboot_sha256\": \"" + origin->eboot_sha256 + "\"\n";
        // JSON allows no trailing comma, so the separator depends on whether a module object
        // follows. The loop below makes the same choice for its last object.
        text += modules.empty() ? "  }\n" : "  },\n";
    }
    for (size_t i = 0; i < modules.size(); ++i) {
        const InitArrays a = read_init_arrays(game_dir / "sce_module" / modules[i]);
        text += "  {\n";
        text += "    \"file\": \"" + modules[i] + "\",\n";
        text += "    \"preinit\": " + std::to_string(a.preinit) + ",\n";
        text += "    \"preinit_count\": " + std::to_string(a.preinit_count) + ",\n";
        text += "    \"init_array\": " + std::to_string(a.init_array) + ",\n";
        text += "    \"init_count\": " + std::to_string(a.init_count) + "\n";
        text += i + 1 < modules.size() ? "  },\n" : "  }\n";
    }
    text += "]\n";
    return text;
}

void write_dovo4_meta(const std::filesystem::path& game_dir, const std::filesystem::path& out_dir,
                      const std::vector<std::string>& modules, const PreparedFrom* origin) {
    const std::string text = build_dovo4_meta(game_dir, modules, origin);
    write_file_atomically(out_dir / "dovo4-link.json", text.data(), text.size(),
                          "failed to open dovo4-link.json");
}

} // namespace ks
