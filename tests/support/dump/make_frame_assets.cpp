// make_frame_assets <header> <shader folder>: the frame title's data made at
// build time, written as a C header that the title embeds.
//
// - Each GCN program of the shader folder (<name>.s), assembled by LLVM for
//   the console's GPU generation, as `frame_<name>[]`. Programs the driver
//   binds (every one but the fetch subroutine) carry what the console's
//   shader compiler puts around its code: a first instruction naming where
//   the binary-information block lies, and the block ("OrbShdr", the code
//   length, a 64-bit hash of the code).
// - The scene's texture (frame_scene.h) tiled for its tile mode by the CPU
//   tiling reference, as `frame_texture_tiled[]` with its tile mode.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "gcn_asm/gcn_assembler.h"
#include "gcn_tiling/gcn_tiling.h"
#include "gpu/video_core/texture_cache/image_layout.h"

extern "C" {
#include "guest/frame_scene.h"
}

namespace {

constexpr const char* kPrograms[] = {"colours_cs", "clear_vs", "clear_ps", "quad_vs", "quad_fetch",
                                     "quad_ps"};
constexpr AmdGpu::TileMode kTextureTileMode = AmdGpu::TileMode::Thin1DThin;

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::uint64_t Fnv1a(const std::vector<std::uint32_t>& words) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (const std::uint32_t word : words) {
        for (int byte = 0; byte < 4; ++byte) {
            hash ^= (word >> (8 * byte)) & 0xFF;
            hash *= 0x100000001B3ull;
        }
    }
    return hash;
}

/// The code framed as the console's compiler leaves it: s_mov_b32 vcc_hi
/// with the block's position as literal, the body, an s_nop to an even
/// length, then the binary-information block.
std::vector<std::uint32_t> Framed(const std::vector<std::uint32_t>& body) {
    std::vector<std::uint32_t> code{0xBEEB03FFu, 0};
    code.insert(code.end(), body.begin(), body.end());
    if (code.size() % 2 != 0) code.push_back(0xBF800000u); // s_nop 0
    code[1] = static_cast<std::uint32_t>(code.size() / 2 - 1);
    const std::uint64_t hash = Fnv1a(code);
    const auto words = static_cast<std::uint32_t>(code.size());
    code.insert(code.end(), {0x5362724Fu, 0x07726468u, words << 10, 0u,
                             static_cast<std::uint32_t>(hash), static_cast<std::uint32_t>(hash >> 32)});
    return code;
}

void WriteArray(std::ostream& out, const std::string& name, const std::vector<std::uint32_t>& words) {
    out << "static const unsigned int " << name << "[" << words.size() << "] "
        << "__attribute__((aligned(256))) = {";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i % 8 == 0) out << "\n   ";
        char text[16];
        std::snprintf(text, sizeof(text), " 0x%08X,", words[i]);
        out << text;
    }
    out << "\n};\n";
}

std::vector<std::uint32_t> TiledTexture(std::uint32_t& guest_bytes) {
    const VideoCore::ImageLayout layout = VideoCore::ComputeImageSize(
        {.pitch = FRAME_TEXTURE_SIZE, .height = FRAME_TEXTURE_SIZE, .tile_mode = kTextureTileMode});
    if (!layout.valid) throw std::runtime_error("no layout for the texture");
    std::vector<std::uint8_t> linear;
    for (unsigned y = 0; y < FRAME_TEXTURE_SIZE; ++y) {
        for (unsigned x = 0; x < FRAME_TEXTURE_SIZE; ++x) {
            const unsigned texel = frame_texel(x, y);
            for (int byte = 0; byte < 4; ++byte) linear.push_back(static_cast<std::uint8_t>(texel >> (8 * byte)));
        }
    }
    std::vector<std::uint8_t> tiled(layout.size_bytes);
    const ks::test::gcn::ImageTiling tiling{.tile_mode = kTextureTileMode, .bpp = 32, .mips = layout.mips};
    ks::test::gcn::TileLevels(tiling, 1, linear, tiled);
    guest_bytes = layout.size_bytes;
    std::vector<std::uint32_t> words((tiled.size() + 3) / 4);
    for (std::size_t i = 0; i < tiled.size(); ++i) words[i / 4] |= std::uint32_t{tiled[i]} << (8 * (i % 4));
    return words;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "Usage: " << argv[0] << " <header> <shader folder>\n";
        return 1;
    }
    try {
        std::ostringstream out;
        out << "/* Made by make_frame_assets from the frame title's shaders and scene. */\n"
               "#ifndef KS_FRAME_ASSETS_H\n#define KS_FRAME_ASSETS_H\n";
        for (const std::string name : kPrograms) {
            const std::string source = ReadText(std::filesystem::path(argv[2]) / (name + ".s"));
            std::vector<std::uint32_t> words = Shader::Gcn::Testing::Assemble(source);
            if (name != "quad_fetch") words = Framed(words);
            WriteArray(out, "frame_" + name, words);
        }
        std::uint32_t guest_bytes = 0;
        WriteArray(out, "frame_texture_tiled", TiledTexture(guest_bytes));
        out << "#define FRAME_TEXTURE_TILE_MODE " << static_cast<unsigned>(kTextureTileMode) << "u\n"
            << "#define FRAME_TEXTURE_BYTES " << guest_bytes << "u\n#endif\n";
        const std::filesystem::path header = argv[1];
        const std::filesystem::path temporary = header.string() + ".tmp";
        {
            std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
            file << out.str();
            if (!file) throw std::runtime_error("cannot write " + temporary.string());
        }
        std::filesystem::rename(temporary, header);
    } catch (const std::exception& error) {
        std::cerr << "make_frame_assets: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
