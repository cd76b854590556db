// make_fuzz_seeds <folder>: writes <folder>/<target>/<seed> for every fuzz
// target, from the builders the tests use. Each seed is a sound input of its
// reader, so fuzzing starts from the paths real files take.
#include <algorithm>
#include <array>
#include <tuple>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "atrac9_fixtures/atrac9_fixtures.h"
#include "boot_image/boot_image_builder.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/shader_store.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/vk_cache_file.h"
#include "gpu/video_core/renderer_vulkan/programs/program.h"
#include "gcn_asm/gcn_assembler.h"
#include "launcher/config/launcher_config.h"
#include "launcher/file_patcher/file_patcher.h"
#include "launcher/launcher_process/controls_file.h"
#include "pm4/pm4_builder.h"
#include "synthetic_dump.h"
#include "tools/ks_prepare/link_manifest.h"
#include "tools/ks_prepare/prepare_game.h"
#include "gpu/imgui/trophy/trophy_resources.h"
#include "gpu/video_core/renderer_vulkan/programs/program_cache.h"
#include "gpu/video_core/renderer_vulkan/programs/shader_compile.h"
#include "shader_records/guest_memory.h"
#include "shader_records/program_words.h"
#include "shader_records/runtime_records.h"
#include "../../tests/pipeline_cache/empty_compute.h"
#include "../targets/packed_files.h"
#include "../targets/shader_store_input.h"

namespace {

namespace fs = std::filesystem;

// Writes the starting inputs for the fuzz targets, one folder per target, through a writer that
// holds nothing but the root folder. The seed functions take their data from test builders or from
// the program's own code, turn it into the byte layout their target reads, and hand it to the
// writer. Where a builder needs real files, they go to a scratch folder first and the results are
// read back. main makes that folder, runs the groups in turn and removes it after the last one. A
// thrown error ends the run at that point, so later groups write nothing.
struct SeedWriter {
    fs::path root;
    void bytes(const std::string& target, const std::string& name, const std::vector<uint8_t>& data) const {
        // Callers need no set-up of their own: a missing folder is made here, since the stream
        // below would not make it, and an existing one is left as it is.
        fs::create_directories(root / target);
        // Binary mode keeps newline bytes unchanged on every platform. An existing seed of the
        // same name is replaced, and the temporary stream closes at the end of the statement, so
        // the file is complete on return.
        std::ofstream(root / target / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    // The length comes from the view and not from a terminator, so zero bytes inside the data
    // survive. The binary patch seed depends on this.
    void text(const std::string& target, const std::string& name, std::string_view data) const {
        bytes(target, name, std::vector<uint8_t>(data.begin(), data.end()));
    }
};

void DumpSeeds(const SeedWriter& out, const fs::path& scratch) {
    using namespace ks::testing;
    const DumpFiles plain = demo_dump(false);
    const DumpFiles self = demo_dump(true);
    out.bytes("elf_reader_fuzzer", "eboot.elf", plain.eboot);
    out.bytes("elf_reader_fuzzer", "eboot.self", self.eboot);
    out.bytes("elf_reader_fuzzer", "libc.prx", *plain.libc);
    out.bytes("elf_reader_fuzzer", "fios2.prx", *plain.fios2);
    out.bytes("base_image_fuzzer", "eboot.elf", plain.eboot);
    out.bytes("base_image_fuzzer", "eboot.self", self.eboot);
    // A table of just two entries, one string and one integer, so both value kinds appear in a
    // very small file.
    const std::vector<uint8_t> short_sfo =
        build_param_sfo({{"TITLE_ID", std::string("CUSA00001")}, {"APP_VER", 1u}});
    for (const char* target : {"sfo_fuzzer", "startup_sfo_fuzzer"}) {
        out.bytes(target, "param.sfo", *plain.param_sfo);
        out.bytes(target, "short.sfo", short_sfo);
    }
    out.bytes("trophy_fuzzer", "trophy00.trp", *plain.trophy);
    out.bytes("trophy_fuzzer", "wide_entries.trp", build_trophy_file(demo_trophy_entries(), 80));

    // The link metadata is built from a folder and not from bytes in memory, so the dump has to be
    // on disk before the call below.
    const fs::path game = scratch / "game";
    write_dump(game, plain);
    out.text("link_manifest_fuzzer", "dovo4-link.json",
             ks::build_dovo4_meta(game, {"libc.prx", "libSceFios2.prx"}));
}

// The empty braces become a default iterator, which marks the end of the stream. A file that can't
// be opened gives an empty vector and no error, so callers check that the file was made.
std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Dumps as the linker target reads them, and the images ks_prepare makes
// from them as the start-up target reads those; the trophy icons the
// preparation extracts and the pop-up's grade icons for the PNG decoder.
void PreparedSeeds(const SeedWriter& out, const fs::path& scratch) {
    using namespace ks::testing;
    const std::pair<const char*, DumpFiles> dumps[] = {
        {"demo", demo_dump(false)}, {"equeue", equeue_dump()}, {"frame", frame_dump()}};
    for (const auto& [name, files] : dumps) {
        out.bytes("module_link_fuzzer", name,
                  ks::fuzz::PackFiles({{"eboot.bin", files.eboot},
                                       {"libc.prx", *files.libc},
                                       {"libSceFios2.prx", *files.fios2}}));
        // Each dump gets a folder of its own, so files of one title can't end up in the
        // preparation of the next. The prepared output lies inside that folder and goes away with
        // the scratch folder.
        const fs::path game = scratch / (std::string("prepared_") + name), prepared = game / "out";
        write_dump(game, files);
        std::string error;
        // The prepared files are read only after this succeeds. A failure throws with the dump's
        // name and the reported reason, which stops the whole program and not just this seed.
        if (!ks::PrepareGame(game, prepared, &error, {})) throw std::runtime_error("prepare " + std::string(name) + ": " + error);
        out.bytes("boot_start_fuzzer", name,
                  ks::fuzz::PackFiles({{"gamecore.so", ReadBytes(prepared / "gamecore.so")},
                                       {"dovo4-link.json", ReadBytes(prepared / "dovo4-link.json")}}));
        // The name is a plain character pointer, so it is made a string first; comparing it with
        // the literal directly would compare addresses. Only the demo dump supplies icons.
        if (std::string(name) == "demo")
            for (const fs::directory_entry& icon : fs::directory_iterator(prepared / "trophies" / "icons"))
                out.bytes("png_decode_fuzzer", icon.path().filename().string(), ReadBytes(icon.path()));
    }
    for (const auto& [name, png] : {std::pair{"gold.png", ks::resources::Get_gold_png()},
                                    std::pair{"bronze.png", ks::resources::Get_bronze_png()}})
        out.bytes("png_decode_fuzzer", name, std::vector<uint8_t>(png.begin(), png.end()));
}

void BootSeeds(const SeedWriter& out) {
    using namespace ks::test;
    // One minimal image for each format version from 1 to 5, named v1.bin to v5.bin. A new version
    // needs this bound raised to get a seed.
    for (unsigned version = 1; version <= 5; ++version)
        out.bytes("boot_image_fuzzer", "v" + std::to_string(version) + ".bin",
                  build_boot_image(minimal_boot_spec(version, 0x2000)));
    BootSpec title = guest_code_title();
    out.bytes("boot_image_fuzzer", "guest_title.bin", build_boot_image(title));
}

void PatchSeeds(const SeedWriter& out) {
    // One file holds both ways of placing a patch, by byte pattern with a wildcard and by fixed
    // address. It also holds raw bytes, expressions over parameters, and a pair of values. The
    // {fov.scale} reference names the constant listed under the option that "wide" selects.
    out.text("toml_patch_fuzzer", "rules.toml", R"([meta]
title = "Seed"
[param.fov]
type = "preset"
value = "wide"
[param.fov.options.wide.constants]
scale = 1.5
[param.count]
default = 7
patch = [
  { name = "a", pattern = "07 0e ?? 1c", offset = 2, expect = "15", write = "90 90" },
  { name = "b", address = 0x2010, write = { u32 = "{count} * 2", f32 = "{fov.scale}" } },
  { name = "c", address = 0x2020, write = { u32_pair = ["1", "0x2 << 4"] } },
]
)");
    // Header (magic, base, count) then records (target, length, bytes).
    std::string file = "KSPATCH2";
    // Appends eight bytes, lowest first, whatever the host's byte order: 0x2100 becomes 00 21 and
    // six zero bytes. Each call adds to the end of the string, so the order of the calls below is
    // the file's layout.
    auto u64 = [&](uint64_t v) {
        for (int i = 0; i < 8; ++i) file += static_cast<char>(v >> (8 * i));
    };
    u64(0x400000);
    // The count has to match the records that follow. With two of them the file is 24 bytes of
    // header, 20 for the first record (8 + 8 + 4) and 24 for the second (8 + 8 + 8), 68 in all.
    u64(2);
    u64(0x2100);
    u64(4);
    // Appending a literal stops at its first zero byte, which is fine for these four bytes. Data
    // with zeros in it has to be added another way, as the lambda does. The number of bytes must
    // equal the length written just before.
    file += "\x90\x90\x90\x90";
    u64(0x2000);
    u64(8);
    // The second record's eight bytes are themselves a 64-bit value, 0x200 above the base written
    // in the header.
    u64(0x400200);
    out.text("binary_patch_fuzzer", "two_records.bin", file);
}

void LauncherSeeds(const SeedWriter& out, const fs::path& scratch) {
    ks::LauncherConfig config;
    config.controls.key_bindings["jump"] = {"Space", "Mouse Right"};
    // The settings take a trip through the disk so that the seed is exactly what SaveToFile
    // writes, not a hand-made copy that could drift from it.
    const fs::path settings = scratch / "settings.json";
    if (!config.SaveToFile(settings)) throw std::runtime_error("settings file not written");
    std::ifstream in(settings, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out.text("launcher_settings_fuzzer", "settings.json", text);
    // The same controls in their second form: the text the launcher makes for its controls file,
    // with the two keys bound to "jump" above.
    out.text("pad_controls_fuzzer", "kestrane.ini", ks::ControlsFileText(config.controls));
    // The game's files as the patcher finds and leaves them (file_patcher_fuzzer.cpp: the
    // settings, which files hold the text).
    const auto patcher_seed = [&](const char* name, uint8_t settings, uint8_t files, std::string_view text) {
        // Braces make a string of exactly these two characters. With parentheses the first would
        // be taken as a repeat count: 0x47 and 1 would give 71 copies of byte 1. The text follows
        // straight after the two bytes.
        std::string input{static_cast<char>(settings), static_cast<char>(files)};
        out.text("file_patcher_fuzzer", name, input.append(text));
    };
    patcher_seed("default_pkg.txt", 0x47, 1, ks::kDefaultPkgSettings);
    patcher_seed("default_cmd.txt", 0x3A, 2, ks::kDefaultCommandLine);
    patcher_seed("edited_pkg.txt", 0x03, 3,
                 "Game.Force60FPS = false\nRender {\n    MotionBlurEnable = true\n    WindowTitle = \"DOVO4\"\n}\n"
                 "?orbis {\n  SystemMemory {\n    SystemMemorySize = 4608 MB\n    EnforceLimits = true\n"
                 "    Limits {\n      [Name=\"XMemGpu\"] .Size = 1165 MB\n    }\n  }\n}\n");
    patcher_seed("other_title.txt", 0x1F, 1, "Render {\n    WindowTitle = \"Other\"\n    Vsync = 1\n}\n");
    // Variations a hand edit can bring: a CRLF line end followed by plain LF ones, a comma as the
    // decimal sign in 2,5, and a list that ends in a comma.
    out.text("pad_controls_fuzzer", "by_hand.ini",
             "mouse_look=0\r\nmouse_sensitivity=2,5\nkey.cross=Space,\nkey.l2=Wheel Up,Mouse X1\n");
}

void ShaderSeeds(const SeedWriter& out) {
    // Without the assembler this group is skipped with a message and the run goes on, so the
    // program can still exit with 0 and have no GCN seeds.
    if (!Shader::Gcn::Testing::AssemblerAvailable()) {
        std::fprintf(stderr, "make_fuzz_seeds: llvm-mc not found, no GCN seeds\n");
        return;
    }
    // From here to the end of the function this local type hides the Shader namespace, which is
    // why the call to the assembler below starts with a double colon.
    struct Shader {
        const char* name;
        uint8_t stage; // index into the target's stage table
        const char* source;
    };
    // Between them the programs cover a memory load with exports, interpolation, and control flow.
    // In cs_loop, s8 starts at 4 and drops by one per pass, and the branch is taken while it isn't
    // zero, so the body runs four times. The saveexec part then limits a move to the lanes where
    // v0 is below 8 and restores the mask.
    const Shader shaders[] = {
        {"vs_export", 0, "s_load_dwordx4 s[4:7], s[0:1], 0x0\ns_waitcnt lgkmcnt(0)\n"
                         "buffer_load_format_xyzw v[4:7], v0, s[4:7], 0 idxen\ns_waitcnt vmcnt(0)\n"
                         "exp pos0, v4, v5, v6, v7 done\ns_endpgm\n"},
        {"fs_interp", 1, "s_mov_b32 m0, s2\nv_interp_p1_f32 v2, v0, attr0.x\n"
                         "v_interp_p2_f32 v2, v1, attr0.x\nv_mul_f32 v3, 0.5, v2\n"
                         "exp mrt0, v2, v3, v2, v3 done vm\ns_endpgm\n"},
        {"cs_loop", 2, "s_mov_b32 s8, 4\nloop:\nv_add_i32 v1, vcc, 1, v1\ns_sub_u32 s8, s8, 1\n"
                       "s_cmp_eq_u32 s8, 0\ns_cbranch_scc0 loop\n"
                       "v_cmp_gt_u32 vcc, 8, v0\ns_and_saveexec_b64 s[10:11], vcc\n"
                       "v_mov_b32 v2, 0\ns_or_b64 exec, exec, s[10:11]\ns_endpgm\n"},
    };
    for (const Shader& shader : shaders) {
        const std::vector<uint32_t> words = ::Shader::Gcn::Testing::Assemble(shader.source);
        // The stage byte comes first and the code follows it, so the words start at offset 1 and
        // are not aligned. Each is split lowest byte first: s_endpgm, 0xBF810000, becomes 00 00 81
        // BF.
        std::vector<uint8_t> bytes{shader.stage};
        for (uint32_t word : words)
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
        out.bytes("gcn_translate_fuzzer", shader.name, bytes);
    }
}

// SPIR-V the emitter writes for the GCN programs above that run as compute
// shaders, as a user would copy it from the dumps folder into the patch folder.
void ShaderPatchSeeds(const SeedWriter& out) {
    // Returns without a message, because main runs ShaderSeeds earlier and that has already
    // reported the missing assembler.
    if (!Shader::Gcn::Testing::AssemblerAvailable()) return;
    const std::pair<const char*, const char*> programs[] = {
        {"cs_loop.spv", "s_mov_b32 s8, 4\nloop:\nv_add_i32 v1, vcc, 1, v1\ns_sub_u32 s8, s8, 1\n"
                        "s_cmp_eq_u32 s8, 0\ns_cbranch_scc0 loop\ns_endpgm\n"},
        {"cs_alu.spv", "v_mov_b32 v1, 1.0\nv_mul_f32 v2, v1, v0\nv_cmp_gt_f32 vcc, v2, v1\n"
                       "v_cndmask_b32 v3, v1, v2, vcc\ns_endpgm\n"},
    };
    for (const auto& [name, source] : programs) {
        std::vector<u32> words;
        // Compiler, memory and cache are new for each program. Both programs are mapped at the
        // same address, so a shared cache could answer the second request with the first program's
        // result.
        Vulkan::ShaderCompiler compiler{{.profile = Shader::Testing::LavapipeProfile(),
                                         .shader_dir = {},
                                         .dump = false,
                                         .make_module = [](std::span<const u32>, std::string*) {
                                             // A made-up nonzero handle takes the place of a real
                                             // module, so the seeds can be made without a Vulkan
                                             // device. Nothing may pass it on to Vulkan.
                                             return reinterpret_cast<VkShaderModule>(uintptr_t{1});
                                         },
                                         .on_spirv = {}}};
        Shader::Testing::FakeGuestMemory memory;
        Vulkan::ProgramCache cache{memory, compiler.AsCompileFn()};
        memory.Map(0x10000, ks::test::WithBinaryInfo(Shader::Gcn::Testing::Assemble(source), 0x5EED));
        // The runtime state has to be in place before GetStage asks for the program. Its second
        // register value announces 16 user-data registers, the same number as the user_data array
        // below holds.
        cache.StageRuntimeInfo(Shader::SwStage::Compute) =
            Shader::Testing::ComputeRuntime({.program = {.pgm_rsrc1 = 0x0F, .pgm_rsrc2 = 16u << 1}});
        Shader::Backend::Bindings bindings{};
        const std::array<u32, 16> user_data{};
        std::string error;
        if (!cache.GetStage(Shader::HwStage::Compute, Shader::SwStage::Compute, 0x10000, user_data, bindings, &error))
            throw std::runtime_error(std::string("shader patch seed ") + name + ": " + error);
        // This is a reference into the compiler, which lives only for this pass of the loop, so
        // the words are copied out before the pass ends.
        const std::vector<u32>& spirv = compiler.LastSpirv();
        std::vector<uint8_t> bytes(spirv.size() * 4);
        std::memcpy(bytes.data(), spirv.data(), bytes.size());
        out.bytes("shader_patch_fuzzer", name, bytes);
    }
}

// Patch files as the Patches page edits them: the parameter's name and the
// new value's text ahead of the file (see the write-back target).
void WritebackSeeds(const SeedWriter& out) {
    const std::string file = R"([meta]
title = "Seed"
# the field of view
[param.fov]
type = "preset"
value = "wide" # as shipped
[param.fov.options.wide.constants]
scale = 1.5
[param.count]
default = 7
[param.speed]
type = "float"
value = 1.0
patch = [
  { name = "a", address = 0x2010, write = { u32 = "{count} * 2", f32 = "{speed}" } },
]
)";
    const std::tuple<const char*, std::string, std::string> edits[] = {
        {"preset", "fov", "narrow"}, {"int_without_value_line", "count", "12"}, {"float", "speed", "0.500000"}};
    for (const auto& [name, param, value] : edits) {
        std::string input;
        // One byte holds the length, so a name or value may have at most 255 characters. For the
        // first edit the prefix is 3, "fov", 6, "narrow", which puts the patch file at offset 11.
        input += static_cast<char>(param.size());
        input += param;
        input += static_cast<char>(value.size());
        input += value;
        input += file;
        out.text("patch_writeback_fuzzer", name, input);
    }
}

// The ATRAC9 fixtures as the Ajm target reads them: s16 output, the
// fixture's configuration, a decode-many job with a stream sideband, and the
// two superframes split between the job's two inputs.
void AudioSeeds(const SeedWriter& out) {
    for (const auto& fixture : dovo4::runtime::ajm_test::kAtrac9Fixtures) {
        const std::vector<uint8_t> stream = dovo4::runtime::ajm_test::atrac9_fixture_bytes(fixture);
        // The split point is the size of one superframe, so the first input ends where the second
        // superframe begins. It is stored in 16 bits, low byte first, and larger sizes would be
        // cut.
        const auto split = static_cast<uint16_t>(fixture.superframe_bytes);
        // These nine bytes come before the stream, so the audio data starts at offset 9. Their
        // order is the layout the target reads and must change together with it.
        std::vector<uint8_t> bytes{0,
                                   fixture.config[0],
                                   fixture.config[1],
                                   fixture.config[2],
                                   fixture.config[3],
                                   3,
                                   255,
                                   static_cast<uint8_t>(split),
                                   static_cast<uint8_t>(split >> 8)};
        bytes.insert(bytes.end(), stream.begin(), stream.end());
        out.bytes("atrac9_ajm_fuzzer", fixture.name, bytes);
    }
}

// Command streams as the command-processor target reads them: constant and
// compute dwords (2 bytes each), then the constant, compute and draw words.
void CommandSeed(const SeedWriter& out, const std::string& name, const ks::test::Pm4Builder& draw,
                 const ks::test::Pm4Builder& constant, const ks::test::Pm4Builder& compute) {
    // The draw stream's size is not stored, because it takes whatever is left. With 5 constant
    // words and no compute words the header is 05 00 00 00 and the draw words start at byte 4 + 20
    // = 24.
    std::vector<uint8_t> bytes{static_cast<uint8_t>(constant.Size()),
                               static_cast<uint8_t>(constant.Size() >> 8),
                               static_cast<uint8_t>(compute.Size()),
                               static_cast<uint8_t>(compute.Size() >> 8)};
    // The order must follow the header: constant, then compute, and draw last, since only the last
    // stream can go without a size.
    for (const auto* builder : {&constant, &compute, &draw}) {
        for (const uint32_t word : builder->Words()) {
            for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(word >> shift));
        }
    }
    out.bytes("pm4_fuzzer", name, bytes);
}

void CommandSeeds(const SeedWriter& out) {
    using ks::test::Pm4Builder;
    using Op = Pm4Builder::Op;
    // The low 32 bits of this address are zero and the high part is 0x24. Packets built from raw
    // words below therefore carry 0x24 by itself as the upper half.
    constexpr uint64_t kGuest = 0x2400000000ull;
    Pm4Builder draw;
    draw.SetContextReg(0x206, {0x43F})
        .SetShReg(0x0C, {1, 2, 3, 4})
        .SetConfigReg(0x10, {5})
        .SetUconfigReg(0x24, {6})
        .ColorTargetSetup(0, 14, 0x00400040)
        .DepthTargetSetup(0x00400040)
        .Marker(0x68750001, "frame")
        .DrawIndexAuto(3)
        .DrawIndex2(64, kGuest, 6)
        .DrawIndexOffset2(64, 3, 6)
        .Packet(Op::IndexType, {1})
        .Packet(Op::NumInstances, {2})
        .Packet(Op::SetBase, {1, static_cast<uint32_t>(kGuest), 0x24})
        .Packet(Op::DrawIndirect, {0, 0, 0})
        .Packet(Op::DrawIndexIndirectCountMulti, {0, 0, 0, 1u << 30, 4, 0, 0x24, 20})
        .DispatchDirect(4, 1, 1)
        .EventWrite(57, 1, kGuest)
        .EventWriteEop(kGuest, 2, 2, 1)
        .EventWriteEos(kGuest, 2, 7)
        .DmaData(2, 0, 0xAB, kGuest, 64)
        .WriteData(kGuest, {1, 2})
        .CondExec(kGuest, 2)
        .WaitRegMemMemory(3, kGuest, 1)
        .WaitRegMemRegister(0, 0x2000, 0)
        .MemSemaphoreSignal(kGuest)
        .MemSemaphoreWait(kGuest)
        .Rewind(true)
        .Packet(Op::IncrementDeCounter, {0})
        .Packet(Op::WaitOnCeCounter, {0})
        .IndirectBuffer(kGuest, 16)
        .Marker(0x68750002, "")
        .FlipMarker();
    // This stream and the draw stream wait on each other's counters. Each increments its own
    // before it waits on the other's, so when both are present, as in the "all" seed, neither has
    // to stall for good.
    Pm4Builder constant;
    constant.WriteConstRam(0x100, {1, 2, 3, 4})
        .DumpConstRam(0x100, 4, kGuest)
        .Packet(Op::IncrementCeCounter, {0})
        .Packet(Op::WaitOnDeCounterDiff, {1})
        .IndirectBufferConst(kGuest, 4);
    Pm4Builder compute;
    compute.SetShReg(0x204, {0x1000, 0, 0x40, 0x10})
        .DispatchDirect(2, 2, 1)
        .ReleaseMem(kGuest, 2, 2, 1)
        .WriteData(kGuest, {3})
        .DmaData(0, 0, kGuest, kGuest + 64, 12)
        .WaitRegMemMemory(3, kGuest, 1)
        .Rewind(true)
        .IndirectBuffer(kGuest, 8);
    // An empty builder adds a size of zero and no words, which lets the first three seeds exercise
    // one stream each.
    const Pm4Builder none;
    CommandSeed(out, "draw", draw, none, none);
    CommandSeed(out, "constant", none, constant, none);
    CommandSeed(out, "compute", none, none, compute);
    CommandSeed(out, "all", draw, constant, compute);
}

// The driver's cache file: data under a header naming the device the target
// loads for (vendor 0x10005, device 0x42, UUID 1..16), one a byte past the
// header alone, one whose header is longer than the plain one.
void DriverCacheSeeds(const SeedWriter& out) {
    VkPipelineCacheHeaderVersionOne header{};
    header.headerSize = 32;
    header.headerVersion = VK_PIPELINE_CACHE_HEADER_VERSION_ONE;
    header.vendorID = 0x10005;
    header.deviceID = 0x42;
    for (uint32_t i = 0; i < VK_UUID_SIZE; ++i) header.pipelineCacheUUID[i] = static_cast<uint8_t>(i + 1);
    // Changes the shared header's size field, fills the file with 0xAB and copies the header over
    // the start. The size must be at least that of the header structure, 32 bytes, or the copy
    // would run past the buffer.
    auto file = [&](uint32_t header_size, size_t size) {
        header.headerSize = header_size;
        std::vector<uint8_t> data(size, 0xAB);
        std::memcpy(data.data(), &header, sizeof(header));
        return data;
    };
    out.bytes("vk_cache_file_fuzzer", "cache", file(32, 256));
    out.bytes("vk_cache_file_fuzzer", "least", file(32, Vulkan::kMinCacheFileBytes));
    // The header claims 48 bytes but only 32 are filled in, so bytes 32 to 47 are 0xAB filler
    // counted as header, and 48 bytes of data remain.
    out.bytes("vk_cache_file_fuzzer", "long_header", file(48, 96));
}

// A store folder packed as the shader store target reads it.
std::vector<uint8_t> PackFolder(const fs::path& folder) {
    std::vector<ks::fuzz::PackedFile> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files.push_back({entry.path().filename().string(),
                         std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})});
    }
    // A directory is listed in no fixed order. Sorting by name, which is unique within a folder,
    // keeps the packed order the same from run to run.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return ks::fuzz::PackStoreFiles(files);
}

// Stores written by the store itself: one compute pipeline; a graphics
// pipeline with vertex and fragment stages, vertex inputs, four samples and
// generated tessellation stages; and the two together.
void ShaderStoreSeeds(const SeedWriter& out, const fs::path& scratch) {
    using Shader::HwStage;
    using Shader::SwStage;
    auto record = [&](const std::string& name, bool compute, bool graphics) {
        const fs::path folder = scratch / ("store_" + name);
        Vulkan::ShaderStore store;
        // The seed should hold only what this call records, so any result other than a fresh
        // folder ends the run. The sample mask allows 1 and 4, which covers the graphics pipeline
        // below.
        if (store.Open(folder, ks::fuzz::StoreProfile(), VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT) !=
            Vulkan::ShaderStore::OpenResult::Fresh)
            throw std::runtime_error("shader store seed: the folder was not fresh");
        // Registers a stage's description and its binary under one hash, before the pipeline that
        // refers to it. The same small module is stored for every stage, vertex and fragment
        // included, as the seed needs the store's records and not working shaders.
        auto stage = [&](u64 hash, HwStage hw, SwStage sw) {
            Shader::Info info{hw, sw, hash, 0, {}};
            Shader::StageSpecialization spec;
            spec.runtime_info = Shader::RuntimeInfo{sw, hw};
            store.RegisterShaderMeta(info, spec, Vulkan::StageHash(hash, 0), 0);
            store.RegisterShaderBinary(kEmptyCompute, hash, 0);
        };
        if (compute) {
            stage(0xC0DE, HwStage::Compute, SwStage::Compute);
            store.RegisterComputePipeline({Vulkan::StageHash(0xC0DE, 0)});
        }
        if (graphics) {
            stage(0x7E57, HwStage::Vertex, SwStage::Vertex);
            stage(0xF0F0, HwStage::Fragment, SwStage::Fragment);
            Vulkan::GraphicsPipelineKey key;
            // Clearing has to come before the assignments, which it would undo, and the key is
            // hashed only once it is complete, when the pipeline is registered.
            key.Clear();
            key.stage_hashes[static_cast<u32>(SwStage::Vertex)] = Vulkan::StageHash(0x7E57, 0);
            key.stage_hashes[static_cast<u32>(SwStage::Fragment)] = Vulkan::StageHash(0xF0F0, 0);
            // The sample count appears in the key, in its colour target and in the multisample
            // state below, and all of them say 4. Change them together.
            key.num_samples = key.depth_samples = 4;
            key.num_color_attachments = 1;
            key.color_samples[0] = 4;
            key.write_masks[0] = 0xF;
            Vulkan::GraphicsSerialization support;
            // The attribute and its binding fit together: four 32-bit floats take 16 bytes, which
            // is the stride. The binding advances per instance, and the divisor of 2 makes two
            // instances share each element.
            support.attributes.push_back({0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0});
            support.bindings.push_back({0, 16, VK_VERTEX_INPUT_RATE_INSTANCE});
            support.divisors.push_back({0, 2});
            support.multisample.rasterizationSamples = VK_SAMPLE_COUNT_4_BIT;
            support.tcs_spirv = kEmptyCompute;
            support.tes_spirv = kEmptyCompute;
            store.RegisterGraphicsPipeline(key, Vulkan::HashKey(key), support);
        }
        // The store is closed before its folder is read back, so the packed files are the finished
        // ones and not a store still being written.
        store.Close();
        out.bytes("shader_store_fuzzer", name, PackFolder(folder));
    };
    record("compute", true, false);
    record("graphics", false, true);
    record("both", true, true);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds <folder>\n");
        return 2;
    }
    try {
        const SeedWriter out{argv[1]};
        const fs::path scratch = fs::path(argv[1]) / ".scratch";
        // This also creates the output folder itself. It must come before the groups, because the
        // launcher settings are saved directly into the scratch folder.
        fs::create_directories(scratch);
        DumpSeeds(out, scratch);
        BootSeeds(out);
        PatchSeeds(out);
        LauncherSeeds(out, scratch);
        ShaderSeeds(out);
        AudioSeeds(out);
        CommandSeeds(out);
        DriverCacheSeeds(out);
        ShaderStoreSeeds(out, scratch);
        PreparedSeeds(out, scratch);
        ShaderPatchSeeds(out);
        WritebackSeeds(out);
        // Reached only when every group succeeded. After an error the scratch folder stays in the
        // output folder, so it can be inspected but has to be cleared before the next run, as the
        // shader stores insist on fresh folders.
        fs::remove_all(scratch);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_fuzz_seeds: %s\n", error.what());
        // The exit status tells the cases apart: 2 for wrong arguments, 1 for a seed that could
        // not be made, 0 for a finished run.
        return 1;
    }
    return 0;
}
