// The whole preparation on synthetic dumps: the log, content.bin, failures
// that must leave earlier files alone, and the command line.
#include "fixtures.h"
#include "launcher_fixture/path_failures.h"
#include "temp_dir/temp_dir.h"
#include "synthetic_dump.h"
#include "tools/ks_prepare/file_io.h"
#include "tools/ks_prepare/prepare_game.h"
#include "tools/ks_prepare/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ks::testing {
namespace {

// Everything a test checks about one preparation run: the returned flag, the message and the log
// lines in the order they came. Most tests below write a dump into a temporary folder, call
// prepare() and compare these three, then look at what the run left in the out folder.
struct Outcome {
    bool ok = false;
    // Starts as a marker rather than empty, so a test can tell "the run did not write a message"
    // from "the run wrote an empty one".
    std::string error = "(untouched)";
    std::vector<std::string> log;
};

// Runs PrepareGame and gathers its log. The callback holds a reference to the local r, so this
// relies on no log call coming after PrepareGame has returned.
Outcome prepare(const std::filesystem::path& game, const std::filesystem::path& out) {
    Outcome r;
    r.ok = PrepareGame(game, out, &r.error, [&](const std::string& line) { r.log.push_back(line); });
    return r;
}

// The image part of a boot.bin: the memory image the integrity line digests.
std::string boot_image_digest(const std::vector<uint8_t>& boot) {
    // The header is 56 bytes and holds three 64-bit little-endian counts at offsets 24, 32 and 40.
    // The relocation count is stored before the name count, while the sum below lists the names
    // first.
    const uint64_t segments = read_u64_le(&boot[24]), relocs = read_u64_le(&boot[32]);
    const uint64_t names = read_u64_le(&boot[40]);
    // Skips the header and the three tables: 24 bytes per segment, 128 per name, 32 per
    // relocation. With 2 segments, 3 names and 4 relocations the image starts at 56 + 48 + 384 +
    // 128 = 616.
    const uint64_t at = 56 + 24 * segments + 128 * names + 32 * relocs;
    // Digests from there to the end of the file. The buffer must hold at least `at` bytes, because
    // the subtraction is unsigned and would wrap to a huge length.
    return SHA256::hash_bytes(boot.data() + at, boot.size() - at);
}

// Compares the whole log as one vector, so an added, dropped or reordered line fails as surely as
// a changed one. A change to a message or to the demo dump's counts has to be made here too.
TEST(PrepareGame, DemoDumpLogsEveryStepInOrder) {
    TempDir dir;
    write_dump(dir.path() / "game", demo_dump());
    const auto out = dir.path() / "out";
    const Outcome r = prepare(dir.path() / "game", out);
    ASSERT_TRUE(r.ok) << r.error;
    // Taken from the boot.bin that was written, while the log gives its digest before the base
    // image step. The match shows that the digest announced early belongs to the image that ends
    // up on disk.
    const std::string digest = boot_image_digest(read_file_bytes(out / "boot.bin"));
    // The success entry begins with its own newline, which becomes the blank line the command-line
    // test looks for. The size 65544 is 0x10008.
    const std::vector<std::string> expected = {
        "=== Kestrane Offline Preparation ===",
        "Target: Zarvik & Brimbo [CUSA55501]",
        "[INFO] Image SHA256: " + digest.substr(0, 12) + "... (custom or modified dump; proceeding)",
        "Preparing base boot image (KSPROBE2)...",
        "  Entry: 0x4010 | Size: 65544 bytes | Imports: 43 | Relocations: 51",
        "Linking system modules (KSPROBE5)...",
        "  Linked modules: libc.prx@0x20000, libSceFios2.prx@0x30000",
        "  Native bindings: 9 | Host imports: 37 | fs->gs patched: 4",
        "  Extracted 3 trophy icons to " + (out / "trophies" / "icons").string(),
        "\n[SUCCESS] Successfully generated boot assets in " + out.string() + ":",
        "  - " + (out / "gamecore.so").string(),
        "  - " + (out / "content.bin").string(),
        "  - " + (out / "dovo4-link.json").string(),
    };
    EXPECT_EQ(r.log, expected);
    EXPECT_EQ(r.error, "(untouched)");  // success leaves the message alone
    // A finished run has to leave no temporary behind for these three outputs.
    for (const char* leftover : {"boot.bin.dhtmp", "gamecore.so.dhtmp", "content.bin.dhtmp"})
        EXPECT_FALSE(std::filesystem::exists(out / leftover)) << leftover;
}

// Plants one fs read that the fs->gs rewrite leaves alone and expects a warning, not a failure:
// the run still succeeds.
TEST(PrepareGame, OtherThreadPointerReadsAreReported) {
    ElfBuilder eboot = demo_executable();
    // A reference into the builder, not a copy: the bytes changed through it reach the dump only
    // because build() is called afterwards.
    std::vector<uint8_t>& code = eboot.segment_bytes(1);  // the host program's text
    // Eight bytes: the fs prefix, a 32-bit load from an absolute address, and the offset 8 as four
    // little-endian bytes.
    const std::vector<uint8_t> fs_dword = {0x64, 0x8B, 0x04, 0x25, 0x08, 0, 0, 0};  // mov eax, fs:[8]
    // Makes sure the copy below, which overwrites 8 bytes in place, stays inside the segment.
    ASSERT_GE(code.size(), 0x20u);
    std::copy(fs_dword.begin(), fs_dword.end(), code.begin());  // an instruction start
    DumpFiles files = demo_dump();
    files.eboot = eboot.build();
    TempDir dir;
    write_dump(dir.path() / "game", files);
    const Outcome r = prepare(dir.path() / "game", dir.path() / "out");
    ASSERT_TRUE(r.ok) << r.error;
    // Guards the two plain index accesses that follow, the last of which reads the ninth line.
    ASSERT_GE(r.log.size(), 9u);
    // The same counts as for the untouched demo: the planted read is not among the 4 patched, and
    // overwriting the start of the text cost none of them.
    EXPECT_EQ(r.log[7], "  Native bindings: 9 | Host imports: 37 | fs->gs patched: 4");
    EXPECT_EQ(r.log[8], "  [WARN] fs-relative operands left in code: 1 (thread-pointer reads the rewrite does not cover)");
}

// Prepares the same dump twice, once with a plain ELF and once wrapped as SELF, into separate out
// folders. The wrapping may show in the manifest's first record and nowhere else among the files
// compared.
TEST(PrepareGame, SelfDumpPreparesLikeItsElf) {
    TempDir dir;
    write_dump(dir.path() / "elf", demo_dump(false));
    write_dump(dir.path() / "self", demo_dump(true));
    ASSERT_TRUE(prepare(dir.path() / "elf", dir.path() / "elf-out").ok);
    ASSERT_TRUE(prepare(dir.path() / "self", dir.path() / "self-out").ok);
    for (const char* file : {"boot.bin", "gamecore.so", "content.bin"})
        EXPECT_EQ(read_file_bytes(dir.path() / "elf-out" / file), read_file_bytes(dir.path() / "self-out" / file)) << file;
    // The manifest's modules are the same; its first object records the
    // eboot.bin each was prepared from, byte for byte.
    std::string modules[2];
    // Checks each manifest's first object against its own eboot.bin, then cuts it off so that the
    // rest can be compared between the two runs.
    for (int i = 0; i < 2; ++i) {
        const char* name = i == 0 ? "elf" : "self";
        const std::vector<uint8_t> eboot = read_file_bytes(dir.path() / name / "eboot.bin");
        const std::vector<uint8_t> bytes = read_file_bytes(dir.path() / (std::string(name) + "-out") / "dovo4-link.json");
        const std::string text(bytes.begin(), bytes.end());
        // Spelled out to the byte, with the array's opening bracket and the comma after the
        // object, so the cut lands exactly at the start of the next object.
        const std::string record = "[\n  {\n    \"prepared_from\": \"eboot.bin\",\n    \"eboot_size\": " +
                                   std::to_string(eboot.size()) + ",\n    \"eboot_sha256\": \"" +
                                   SHA256::hash_bytes(eboot.data(), eboot.size()) + "\"\n  },\n";
        // Has to stop the test on a mismatch: cutting by the length of a record that is not there
        // would compare arbitrary text, or throw if the manifest were shorter.
        ASSERT_EQ(text.substr(0, record.size()), record) << name;
        modules[i] = text.substr(record.size());
    }
    EXPECT_EQ(modules[0], modules[1]);
    // Shows that a module list really follows. Without this, two empty remainders would pass as
    // equal.
    EXPECT_EQ(modules[0].rfind("  {\n    \"file\": \"libc.prx\",\n", 0), 0u);
}

// Builds the expected content.bin: the 8-byte tag, a fixed 3, then the four parameters, as
// little-endian 32-bit values. That makes 8 + 5 * 4 = 28 bytes, with p1 at offset 12.
std::vector<uint8_t> content_profile(uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4) {
    std::vector<uint8_t> bytes = {'K', 'S', 'C', 'O', 'N', 'T', '0', '1'};
    for (uint32_t v : {3u, p1, p2, p3, p4}) {
        // Grows first and then writes into the last four bytes. The data pointer is taken again
        // after the resize, which may have moved the buffer.
        bytes.resize(bytes.size() + 4);
        write_u32_le(bytes.data() + bytes.size() - 4, v);
    }
    return bytes;
}

// Runs one full preparation per row and checks the content profile together with the title line,
// since both come from param.sfo.
TEST(PrepareGame, ContentProfileFollowsTheIntegerParameters) {
    const struct {
        const char* name;
        // No value means the dump has no param.sfo at all, which is a different case from one with
        // few entries.
        std::optional<std::vector<SfoEntry>> sfo;
        // A parameter counts only if it is stored as an integer. In the second row the text "32"
        // gives 0, not 32, and the absent third parameter gives 0 too, so the profile is 9, 0, 0,
        // 4.
        std::vector<uint8_t> expected;
        // Title and title ID fall back separately: a file with only TITLE set shows that title
        // with UNKNOWN, and one whose TITLE_ID is an integer shows the default title with UNKNOWN.
        std::string target;
    } cases[] = {
        {"demo", demo_sfo_entries(), content_profile(1, 0x20, 3, 0xDEADBEEF), "Target: Zarvik & Brimbo [CUSA55501]"},
        {"second as text",
         std::vector<SfoEntry>{{"USER_DEFINED_PARAM_1", uint32_t{9}}, {"USER_DEFINED_PARAM_2", std::string("32")},
                               {"USER_DEFINED_PARAM_4", uint32_t{4}}, {"TITLE", std::string("Other")}},
         content_profile(9, 0, 0, 4), "Target: Other [UNKNOWN]"},
        {"no param.sfo", std::nullopt, content_profile(0, 0, 0, 0), "Target: Zarvik & Brimbo [UNKNOWN]"},
        {"title id as integer", std::vector<SfoEntry>{{"TITLE_ID", uint32_t{55501}}}, content_profile(0, 0, 0, 0),
         "Target: Zarvik & Brimbo [UNKNOWN]"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        DumpFiles files = demo_dump();
        // Drops the demo's own param.sfo first, or the row without one would still get it.
        files.param_sfo.reset();
        if (c.sfo) files.param_sfo = build_param_sfo(*c.sfo);
        write_dump(dir.path() / "game", files);
        const Outcome r = prepare(dir.path() / "game", dir.path() / "out");
        ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
        EXPECT_EQ(read_file_bytes(dir.path() / "out" / "content.bin"), c.expected) << c.name;
        EXPECT_EQ(r.log.at(1), c.target) << c.name;
        // The notice is expected exactly when the title ID differs. In the matching row the third
        // log line is the image digest instead.
        const bool expected_title = c.target.find("CUSA55501") != std::string::npos;
        EXPECT_EQ(r.log.at(2).rfind("[NOTICE] Title ID '", 0) == 0, !expected_title) << c.name;
    }
}

// The file can be opened here but its content is not a param.sfo, and the run goes on as if there
// were none. A file that cannot be opened at all stops the run, as the next test shows.
TEST(PrepareGame, UnreadableParamSfoIsIgnored) {
    TempDir dir;
    DumpFiles files = demo_dump();
    files.param_sfo = std::vector<uint8_t>(64, 0xAB);  // bad signature
    write_dump(dir.path() / "game", files);
    const Outcome r = prepare(dir.path() / "game", dir.path() / "out");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.log.at(2), "[NOTICE] Title ID 'UNKNOWN' differs from expected 'CUSA55501'. Proceeding anyway.");
}

// eboot.bin or param.sfo that is there, or may be, but cannot be read or
// reached stops the preparation with why before anything is written: it is
// never taken for a missing file (for param.sfo that would give a content
// profile without the game's parameters, in place of the good one).
TEST(PrepareGame, FilesThatCannotBeReadOrReachedStopItBeforeAnythingIsWritten) {
    // kFolderLinkToNothing: the folder the file is in is a link into a share
    // that is away (a link to nothing on the way to it).
    enum Kind { kWriteOnly, kFolderClosed, kLinkToNothing, kFolderLinkToNothing, kFolderInPlace };
    const struct {
        const char* name;
        const char* file;  // under the game folder
        Kind kind;
        // A function rather than a string, because the message contains paths inside a temporary
        // folder that is made anew for each row.
        std::function<std::string(const std::filesystem::path& game, const std::filesystem::path& away)> error;
    } cases[] = {
        {"param.sfo the user may write but not read", "sce_sys/param.sfo", kWriteOnly,
         [](const auto& game, const auto&) {
             return "param.sfo cannot be read: " + (game / "sce_sys/param.sfo").string() + " (Permission denied)";
         }},
        {"param.sfo in a folder the user may not search", "sce_sys/param.sfo", kFolderClosed,
         [](const auto& game, const auto&) {
             return "param.sfo cannot be reached: " + (game / "sce_sys/param.sfo").string() + " (Permission denied)";
         }},
        {"param.sfo a link into a share that is away", "sce_sys/param.sfo", kLinkToNothing,
         [](const auto& game, const auto& away) {
             return "param.sfo cannot be reached: " + (game / "sce_sys/param.sfo").string() + " (it is a link to " +
                    away.string() + ", which is not there)";
         }},
        {"sce_sys a link into a share that is away", "sce_sys/param.sfo", kFolderLinkToNothing,
         [](const auto& game, const auto& away) {
             return "param.sfo cannot be reached: " + (game / "sce_sys/param.sfo").string() + " (on the way to it, " +
                    (game / "sce_sys").string() + " is a link to " + away.string() + ", which is not there)";
         }},
        {"the game folder a link into a share that is away", "eboot.bin", kFolderLinkToNothing,
         [](const auto& game, const auto& away) {
             return "eboot.bin in " + game.string() + " cannot be reached (on the way to it, " + game.string() +
                    " is a link to " + away.string() + ", which is not there)";
         }},
        {"eboot.bin in a folder the user may not search", "eboot.bin", kFolderClosed,
         [](const auto& game, const auto&) {
             return "eboot.bin in " + game.string() + " cannot be reached (Permission denied)";
         }},
        {"eboot.bin a link into a share that is away", "eboot.bin", kLinkToNothing,
         [](const auto& game, const auto& away) {
             return "eboot.bin in " + game.string() + " cannot be reached (it is a link to " + away.string() +
                    ", which is not there)";
         }},
        {"a folder in eboot.bin's place", "eboot.bin", kFolderInPlace,
         [](const auto& game, const auto&) { return "eboot.bin in " + game.string() + " is a folder, not a file"; }},
    };
    // Stands in the out folder before the run, so a profile written too early would replace it and
    // be noticed.
    const std::string earlier = "content.bin of an earlier run";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::filesystem::path game = dir.path() / "game", out = dir.path() / "out";
        write_dump(game, demo_dump());
        dir.Write("out/content.bin", earlier);
        const std::filesystem::path file = game / c.file;
        // What the link takes the place of. For sce_sys/param.sfo the parent is the sce_sys
        // folder, while for eboot.bin it is the game folder itself.
        const std::filesystem::path linked = c.kind == kFolderLinkToNothing ? file.parent_path() : file;
        // Nothing here creates the "share" folder, so a link to this path leads nowhere.
        const std::filesystem::path away = dir.path() / "share" / linked.filename();
        // Held in an optional so that it can be ended and started again around the steps that must
        // run without it.
        std::optional<PlainUserFiles> plain;
        if (c.kind == kLinkToNothing || c.kind == kFolderLinkToNothing) {
            // The name has to be free first: create_symlink fails if something already stands
            // there.
            std::filesystem::remove_all(linked);
            std::filesystem::create_symlink(away, linked);
        } else if (c.kind == kFolderInPlace) {
            std::filesystem::remove(file);
            std::filesystem::create_directory(file);
        } else {
            // Permission bits do not stop the superuser, so these rows run the preparation while a
            // PlainUserFiles object is alive. The folders on the way have to be opened first, or
            // the run could fail on a different folder from the one under test.
            for (const auto& folder : {dir.path(), game, game / "sce_sys", out}) OpenToPlainUser(folder);
            if (c.kind == kWriteOnly) {
                MakeWriteOnlyToPlainUser(file);
            }
            plain.emplace();
            // Checked while the folders are still open, since a closed one would make the answer
            // meaningless. The skip returns from the whole test, so the rows after this one are
            // not run either.
            if (!plain->Reaches(game / "sce_sys")) GTEST_SKIP() << plain->Why();
            // Ended before the mode change and started again after it, so that chmod does not run
            // under the plain user's limits.
            plain.reset();
            // Mode 0 takes away the search permission on the folder: sce_sys for param.sfo, the
            // game folder for eboot.bin. The file's own mode stays as it was.
            if (c.kind == kFolderClosed) ASSERT_EQ(::chmod(file.parent_path().c_str(), 0), 0);
            plain.emplace();
        }
        const Outcome r = prepare(game, out);
        // Ended before the checks below, which need to read the out folder with the test's own
        // rights.
        plain.reset();
        // Without its permission bits back, the folder could not be emptied by an ordinary owner.
        if (c.kind == kFolderClosed) ::chmod(file.parent_path().c_str(), 0755);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error(game, away));
        // Empty means the run stopped before even the title lines, which other failures do log.
        EXPECT_TRUE(r.log.empty());
        EXPECT_EQ(read_file_bytes(out / "content.bin"), std::vector<uint8_t>(earlier.begin(), earlier.end()));
        // Counts the entries in the out folder; the one allowed is the earlier content.bin.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), std::filesystem::directory_iterator()), 1)
            << "nothing written beside it";
    }
}

TEST(PrepareGame, MissingEbootLogsAndWritesNothing) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "game");
    const Outcome r = prepare(dir.path() / "game", dir.path() / "out");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "eboot.bin not found in " + (dir.path() / "game").string());
    EXPECT_TRUE(r.log.empty());
    // The out folder itself must not appear, so it may only be created once eboot.bin has been
    // found.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));
    // Covers a null error pointer together with an empty callback. As checked above, this failure
    // logs nothing, so there is no line for the callback to receive.
    EXPECT_FALSE(PrepareGame(dir.path() / "game", dir.path() / "out", nullptr, {}));  // no message wanted
}

TEST(PrepareGame, EncryptedSelfStopsBeforeTheBaseImage) {
    TempDir dir;
    DumpFiles files = demo_dump();
    // Marks entry 0 of the SELF wrapper as encrypted and leaves no segment out.
    files.eboot = wrap_as_self(files.eboot, {.omit = {}, .encrypted = {0}});
    write_dump(dir.path() / "game", files);
    const Outcome r = prepare(dir.path() / "game", dir.path() / "out");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "encrypted/compressed SELF segment is unsupported");
    // Neither the digest line nor the base image line was logged, so the failure comes before
    // both.
    EXPECT_EQ(r.log.size(), 2u);  // title lines only
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "boot.bin"));
}

TEST(PrepareGame, SegmentLongerOnFileThanInMemoryFailsCleanly) {
    // The integrity digest must not copy past its buffer; the base build then refuses.
    ElfBuilder b = small_executable();
    std::vector<uint8_t> eboot = b.build();
    // Changes the finished bytes, not the builder: program header 1 now claims 0x10 bytes in
    // memory while its file size stays larger.
    set_phdr(eboot, 1, kPMemsz, 0x10);
    TempDir dir;
    write_dump(dir.path() / "game", {.eboot = eboot, .libc = {}, .fios2 = {}, .param_sfo = {}, .trophy = {}});
    const Outcome r = prepare(dir.path() / "game", dir.path() / "out");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "segment file size exceeds memory size");
    // The last line shows that the run got past the digest and failed in the base build. If the
    // log were empty, size() - 1 would wrap and at() would throw instead of reading out of range.
    EXPECT_EQ(r.log.at(r.log.size() - 1), "Preparing base boot image (KSPROBE2)...");
}

// The base image is written from eboot.bin alone, so a missing module leaves a boot.bin but no
// gamecore.so. A lone boot.bin therefore does not mean that the run succeeded.
TEST(PrepareGame, LinkerFailureKeepsTheBaseImage) {
    TempDir dir;
    DumpFiles files = demo_dump();
    files.fios2.reset();
    write_dump(dir.path() / "game", files);
    const Outcome r = prepare(dir.path() / "game", dir.path() / "out");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "failed to open file: " + (dir.path() / "game" / "sce_module" / "libSceFios2.prx").string());
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "out" / "boot.bin"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "gamecore.so"));
}

// A system module that cannot be used gives one line naming the module and
// why; it never passes for eboot.bin or a host error.
TEST(PrepareGame, UnusableModulesAreNamedWithTheReason) {
    struct Case {
        const char* name;
        const char* module;
        // Called before the dump is written. It either changes the module's bytes in `files` or
        // puts something on disk where the module would go.
        std::function<void(const std::filesystem::path& module_path, DumpFiles& files)> spoil;
        std::function<std::string(const std::filesystem::path& module_path)> error;
    };
    const std::vector<uint8_t> garbage = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'E', 'L', 'F'};
    // Ten bytes that get past the check `garbage` fails and are then refused for their length, so
    // the two rows reach different messages.
    const std::vector<uint8_t> self_cut = {0x4F, 0x15, 0x3D, 0x1D, 0, 1, 1, 0x12, 1, 1};
    const Case cases[] = {
        {"module is a folder", "libSceFios2.prx",
         [](const std::filesystem::path& path, DumpFiles& files) {
             // Without the reset, write_dump would have a file to write at the very path where the
             // folder is made.
             files.fios2.reset();
             std::filesystem::create_directories(path);
         },
         [](const std::filesystem::path& path) {
             return "failed to open file: " + path.string() + " (a folder, not a file)";
         }},
        {"libc neither SELF nor ELF", "libc.prx",
         [&](const std::filesystem::path&, DumpFiles& files) { files.libc = garbage; },
         [](const std::filesystem::path&) {
             return std::string("libc.prx: expected PS4 SELF or ELF (encrypted or damaged module?)");
         }},
        {"fios2 SELF header cut", "libSceFios2.prx",
         [&](const std::filesystem::path&, DumpFiles& files) { files.fios2 = self_cut; },
         [](const std::filesystem::path&) { return std::string("libSceFios2.prx: SELF header truncated"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        DumpFiles files = demo_dump();
        const std::filesystem::path module_path = dir.path() / "game" / "sce_module" / c.module;
        c.spoil(module_path, files);
        write_dump(dir.path() / "game", files);
        const Outcome r = prepare(dir.path() / "game", dir.path() / "out");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error(module_path));
    }
}

// eboot.bin cut or rewritten while it is being prepared (here as soon as the
// title is logged, once it is mapped): one clear error, and no image built
// from the changed bytes.
TEST(PrepareGame, EbootChangedDuringPreparationFailsAndWritesNoImage) {
    // Each row changes eboot.bin in a different way, and all of them must give the same message.
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> change;
    } cases[] = {
        {"cut to half", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2); }},
        {"cut to nothing", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 0); }},
        {"rewritten in place",
         [](const std::filesystem::path& p) {
             // Moves only the modification time; size and bytes stay as they were. The change must
             // therefore be noticed without any difference in content, and five seconds is enough
             // even where file times are kept in whole seconds.
             std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) + std::chrono::seconds(5));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_dump(dir.path() / "game", demo_dump());
        const auto eboot = dir.path() / "game" / "eboot.bin";
        // Touching a mapped page that lies wholly past the end of the file raises SIGBUS, and the
        // cut must reach that case. A file of 20000 bytes cut to 10000 keeps pages 0 to 2 and
        // loses pages 3 and 4.
        ASSERT_GT(std::filesystem::file_size(eboot), 4u * 4096);  // cuts take whole mapped pages away
        Outcome r;
        // Calls PrepareGame directly because prepare() has a callback of its own that only
        // collects lines. The log serves as the trigger here: the change is made from inside the
        // call that reports the title.
        r.ok = PrepareGame(dir.path() / "game", dir.path() / "out", &r.error, [&](const std::string& line) {
            if (line.rfind("Target: ", 0) == 0) c.change(eboot);
        });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "eboot.bin changed while it was being read: " + eboot.string());
        // Covers the two images under their final and their temporary names, so a half-built image
        // left behind fails too.
        for (const char* file : {"boot.bin", "gamecore.so", "boot.bin.dhtmp", "gamecore.so.dhtmp"})
            EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / file)) << file;
    }
}

TEST(PrepareGame, OutputThatCannotBeCreatedIsAnError) {
    TempDir dir;
    write_dump(dir.path() / "game", demo_dump());
    // Opening a folder for writing fails with the system's own reason. The message still names
    // boot.bin, the file the user knows, and not the temporary.
    std::filesystem::create_directories(dir.path() / "out" / "boot.bin.dhtmp");  // blocks the temporary file
    const Outcome r = prepare(dir.path() / "game", dir.path() / "out");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "failed to open " + (dir.path() / "out" / "boot.bin").string() + " (Is a directory)");
}

// boot.bin is still being written while the modules are linked; gamecore.so
// must not appear beside a boot.bin that failed.
TEST(PrepareGame, GamecoreWaitsForBootImage) {
    TempDir dir;
    write_dump(dir.path() / "game", demo_dump());
    // A folder is no file to replace: boot.bin's writer, at work beside the
    // linker, fails.
    std::filesystem::create_directories(dir.path() / "out" / "boot.bin");
    const Outcome r = prepare(dir.path() / "game", dir.path() / "out");
    EXPECT_FALSE(r.ok);
    // The wording differs from the system's "Is a directory" in the test above: here the folder
    // stands at the final name, not at the temporary one.
    EXPECT_EQ(r.error, "failed to open " + (dir.path() / "out" / "boot.bin").string() + " (it is a folder)");
    // The entry and size line that normally follows is missing, and so are the linker's lines, so
    // nothing after the base step is reported as done.
    EXPECT_EQ(r.log.back(), "Preparing base boot image (KSPROBE2)...");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "gamecore.so"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "gamecore.so.dhtmp"));
}

// Limits the size of files this process may write, as a full disk would.
class FileSizeLimit {
public:
    // Writing past the limit sends SIGXFSZ, whose default action ends the process. It is ignored
    // before the limit goes down, so that the write fails with "File too large" instead.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit is lowered. An ordinary process may raise that again up to the hard
        // limit, which is what lets the destructor undo it.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the steps in reverse: the limit goes up before the old signal handling returns, so a
    // write in between cannot end the process.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    // The limits found on entry, used both as the base for the lowered ones and to restore them.
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};

TEST(PrepareGame, FailedWriteIsAnErrorAndKeepsThePreviousFile) {
    TempDir dir;
    write_dump(dir.path() / "game", demo_dump());
    std::filesystem::create_directories(dir.path() / "out");
    { std::ofstream(dir.path() / "out" / "boot.bin") << "previous"; }
    Outcome r;
    {
        // The limit holds for the whole process, so the scope is kept to the one call. It is
        // lifted before the checks below, which may have to write output of their own.
        FileSizeLimit limit(4096);  // boot.bin of the demo is larger
        r = prepare(dir.path() / "game", dir.path() / "out");
    }
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "failed to write " + (dir.path() / "out" / "boot.bin").string() + " (File too large)");
    for (const auto& line : r.log) EXPECT_EQ(line.find("[SUCCESS]"), std::string::npos);
    // The old content survives because the new image goes to boot.bin.dhtmp and takes the final
    // name only once it is complete. The check after this one makes sure the failed temporary is
    // gone as well.
    const auto kept = read_file_bytes(dir.path() / "out" / "boot.bin");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "previous");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "boot.bin.dhtmp"));
}

// The command-line tool: output streams and exit codes.
struct ToolRun {
    int status;
    std::string out, err;
};

// The arguments are pasted after the program's path as they are, so they must begin with a space
// and must not contain characters the shell would split or interpret. Each run in the same folder
// overwrites the stream files of the one before.
ToolRun run_tool(const std::string& args, const TempDir& dir) {
    const auto out = dir.path() / "stdout.txt", err = dir.path() / "stderr.txt";
    const std::string command = std::string(KS_PREPARE_TOOL) + args + " >" + out.string() + " 2>" + err.string();
    // Returns a wait status, not the exit code: on Linux an exit code of 1 arrives as 256, which
    // is why WEXITSTATUS is applied below.
    const int status = std::system(command.c_str());
    auto slurp = [](const std::filesystem::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        // An empty file inserts no characters and sets the stream's fail bit, but str() still
        // gives the empty string that the checks on a silent stream expect.
        s << in.rdbuf();
        return s.str();
    };
    return {WEXITSTATUS(status), slurp(out), slurp(err)};
}

// The other side: param.sfo that is simply not there (nor its folder, or a
// file where its folder would be) is no parameter file, and the run goes
// on with the title "UNKNOWN" and a content profile of zeros, as the built
// program shows; with sce_sys a link to nothing the program stops instead.
TEST(PrepareTool, AMissingParamSfoGoesOnAndOneBehindALinkToNothingStops) {
    const struct {
        const char* name;
        // Reshapes sce_sys after a complete dump has been written. `share` is a path only, and
        // rows that need it as a folder create it themselves.
        std::function<void(const std::filesystem::path& sce_sys, const std::filesystem::path& share)> make;
        const char* stops_with;  // how the reason ends; nullptr: the run goes on
    } cases[] = {
        {"param.sfo not there", [](const auto& sce_sys, const auto&) { std::filesystem::remove(sce_sys / "param.sfo"); },
         nullptr},
        {"sce_sys not there", [](const auto& sce_sys, const auto&) { std::filesystem::remove_all(sce_sys); }, nullptr},
        {"a file where sce_sys would be",
         [](const auto& sce_sys, const auto&) {
             std::filesystem::remove_all(sce_sys);
             std::ofstream(sce_sys) << "not a folder";
         },
         nullptr},
        {"sce_sys a link to nothing",
         [](const auto& sce_sys, const auto& share) {
             std::filesystem::remove_all(sce_sys);
             std::filesystem::create_symlink(share / "sce_sys", sce_sys);
         },
         ", which is not there)\n"},
        {"sce_sys a link to a link to nothing",
         [](const auto& sce_sys, const auto& share) {
             std::filesystem::remove_all(sce_sys);
             // Builds a chain: sce_sys leads to "middle", which leads to a name under the share
             // that does not exist. Only following the links to their end shows that nothing is
             // there.
             std::filesystem::create_symlink(share / "sce_sys", share.parent_path() / "middle");
             std::filesystem::create_symlink(share.parent_path() / "middle", sce_sys);
         },
         ", which is not there)\n"},
        // The link the user made leads somewhere, but not to a folder: no
        // more a missing param.sfo than a link to nothing is.
        {"sce_sys a link to a file",
         [](const auto& sce_sys, const auto& share) {
             std::filesystem::remove_all(sce_sys);
             // The folder must exist before the file can be created in it. This is what separates
             // these rows from those where the link leads to nothing.
             std::filesystem::create_directories(share);
             std::ofstream(share / "sce_sys") << "a file";
             std::filesystem::create_symlink(share / "sce_sys", sce_sys);
         },
         ", which is not a folder)\n"},
        {"sce_sys a link to a link to a file",
         [](const auto& sce_sys, const auto& share) {
             std::filesystem::remove_all(sce_sys);
             std::filesystem::create_directories(share);
             std::ofstream(share / "sce_sys") << "a file";
             std::filesystem::create_symlink(share / "sce_sys", share.parent_path() / "middle");
             std::filesystem::create_symlink(share.parent_path() / "middle", sce_sys);
         },
         ", which is not a folder)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto game = dir.path() / "game", out = dir.path() / "out";
        write_dump(game, demo_dump());
        // Serves both outcomes: a run that stops must leave this text in place, and one that goes
        // on must replace it with a profile.
        dir.Write("out/content.bin", "content.bin of an earlier run");
        c.make(game / "sce_sys", dir.path() / "share");
        const ToolRun run = run_tool(" " + game.string() + " " + out.string(), dir);
        const auto content = read_file_bytes(out / "content.bin");
        if (c.stops_with != nullptr) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "");
            // Only the beginning and the end of the message are compared, so where the link is
            // said to lead is left open. The beginning does fix that sce_sys is named as the link,
            // also when it leads to a second one.
            EXPECT_EQ(run.err.rfind("[ERROR] param.sfo cannot be reached: " + (game / "sce_sys/param.sfo").string() +
                                        " (on the way to it, " + (game / "sce_sys").string() + " is a link to ",
                                    0),
                      0u)
                << run.err;
            EXPECT_TRUE(run.err.ends_with(c.stops_with)) << run.err;
            // Exactly one newline: the reason is a single line with nothing printed after it.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_EQ(std::string(content.begin(), content.end()), "content.bin of an earlier run");
        } else {
            EXPECT_EQ(run.status, 0) << run.err;
            // The newline in front makes sure the notice starts a line of its own and is not part
            // of another.
            EXPECT_NE(run.out.find("\n[NOTICE] Title ID 'UNKNOWN' differs from expected 'CUSA55501'. Proceeding "
                                   "anyway.\n"),
                      std::string::npos);
            EXPECT_NE(run.out.find("[SUCCESS]"), std::string::npos);
            ASSERT_EQ(content.size(), 28u);
            // Skips the 8-byte tag and the fixed value after it; the remaining 16 bytes are the
            // four parameters, here all zero.
            EXPECT_EQ(std::vector<uint8_t>(content.begin() + 12, content.end()), std::vector<uint8_t>(16, 0));
        }
    }
}

// Walks through the program's three basic outcomes. Both kinds of failure exit with 1 and explain
// themselves on stderr, while the log of a good run goes to stdout.
TEST(PrepareTool, UsageMissingDumpAndSuccess) {
    TempDir dir;
    const ToolRun usage = run_tool("", dir);
    EXPECT_EQ(usage.status, 1);
    // The usage text repeats the program's path exactly as it was called, so the expected string
    // is built from the same macro that starts it.
    EXPECT_EQ(usage.err, std::string("Usage:\n  ") + KS_PREPARE_TOOL + " <game-dir> [out-dir]\n");

    // Leaves out the optional out-dir, which does not matter here because the missing eboot.bin
    // ends the run first.
    const ToolRun missing = run_tool(" " + (dir.path() / "nothing").string(), dir);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "[ERROR] eboot.bin not found in " + (dir.path() / "nothing").string() + "\n");

    write_dump(dir.path() / "game", demo_dump());
    const ToolRun ok = run_tool(" " + (dir.path() / "game").string() + " " + (dir.path() / "out").string(), dir);
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out.rfind("=== Kestrane Offline Preparation ===\nTarget: Zarvik & Brimbo [CUSA55501]\n", 0), 0u);
    // Two newlines in a row: one ends the previous line, the other is the one the success entry
    // itself begins with.
    EXPECT_NE(ok.out.find("\n\n[SUCCESS] Successfully generated boot assets in "), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "out" / "gamecore.so"));
}

// A run killed while writing leaves "<output>.dhtmp" files as large as the
// images; the next run removes those of its own outputs and nothing else.
TEST(PrepareTool, RemovesTemporariesALaterKilledRunLeft) {
    TempDir dir;
    write_dump(dir.path() / "game", demo_dump());
    const auto out = dir.path() / "out";
    // Two images and one icon: temporaries are recognised from the names of the run's outputs,
    // including the icons two folders down.
    const std::vector<std::filesystem::path> stale = {out / "boot.bin.dhtmp", out / "gamecore.so.dhtmp",
                                                      out / "trophies" / "icons" / "TROP001.PNG.dhtmp"};
    // These share the suffix but belong to no output, one of them right beside the images. A
    // clean-up that went by the suffix alone would delete them.
    const std::vector<std::filesystem::path> foreign = {out / "notes.dhtmp", out / "user" / "save.bin.dhtmp"};
    // Write takes a path relative to the temporary folder, so the full paths are turned back into
    // relative ones.
    for (const auto& path : stale) dir.Write(std::filesystem::relative(path, dir.path()).string(), "half an image");
    for (const auto& path : foreign) dir.Write(std::filesystem::relative(path, dir.path()).string(), "not ours");

    const ToolRun run = run_tool(" " + (dir.path() / "game").string() + " " + out.string(), dir);
    EXPECT_EQ(run.status, 0) << run.err;
    // The 3 matches the entries in `stale`; counting a foreign file would show here as well as in
    // the checks below.
    EXPECT_NE(run.out.find("\n[NOTICE] Removed 3 temporary file(s) left by an interrupted run\n"), std::string::npos)
        << run.out;
    for (const auto& path : stale) EXPECT_FALSE(std::filesystem::exists(path)) << path;
    for (const auto& path : foreign) EXPECT_TRUE(std::filesystem::exists(path)) << path;
    // The real icon is still extracted after its stale temporary has been cleared away.
    EXPECT_TRUE(std::filesystem::exists(out / "trophies" / "icons" / "TROP001.PNG"));
}

} // namespace
} // namespace ks::testing
