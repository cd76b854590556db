// Trophy icons: identical bytes out, and damaged entries skipped by name
// while the rest of the file is still extracted.
#include "launcher_fixture/path_failures.h"
#include "temp_dir/temp_dir.h"
#include "synthetic_dump.h"
#include "tools/ks_prepare/file_io.h"
#include "tools/ks_prepare/trophy_icons.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace ks::testing {
namespace {

// Builds one entry for build_trophy_file. A flag other than 0 keeps an entry from being extracted:
// SECRET.PNG below carries 1, and no icon is expected for it.
TrophyEntry entry(std::string name, std::vector<uint8_t> data, uint32_t flag = 0) {
    TrophyEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.flag = flag;
    return e;
}

// What one run leaves behind: the returned count, the log lines in the order they were given, and
// the folder the icons belong in, which need not exist.
struct Extraction {
    uint32_t count;
    std::vector<std::string> log;
    std::filesystem::path icons;
};

// Writes a dump with the given trophy bytes to "game" and extracts to "out", both under dir. The
// lambda appends to x.log while the call runs, so x has to be complete before its count is
// assigned.
Extraction extract(const TempDir& dir, const std::vector<uint8_t>& trophy) {
    DumpFiles files;
    files.trophy = trophy;
    write_dump(dir.path() / "game", files);
    Extraction x{0, {}, dir.path() / "out" / "trophies" / "icons"};
    x.count = extract_trophy_icons(dir.path() / "game", dir.path() / "out", [&](const std::string& l) { x.log.push_back(l); });
    return x;
}

// Directory iteration has no defined order, so the names are sorted before they are compared. A
// folder that was never made gives an empty list instead of the exception directory_iterator would
// throw.
std::vector<std::string> icon_names(const std::filesystem::path& icons) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(icons)) return names;
    for (const auto& e : std::filesystem::directory_iterator(icons)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(TrophyIcons, PngEntriesComeOutByteForByte) {
    // Three of the seven entries qualify. The .SFM file, the lower-case .png, the flagged entry
    // and the empty one are passed over without a log line. The last name fills 26 + 2 + 4 = 32
    // bytes, so its end cannot be found by looking for a NUL.
    const std::vector<TrophyEntry> entries = {
        entry("TROPCONF.SFM", std::vector<uint8_t>(40, 1)),
        entry("TROP000.PNG", make_png(8, 8, 1)),
        entry("TROP001.PNG", make_png(9, 7, 2)),
        entry("lower.png", make_png(2, 2, 3)),
        entry("SECRET.PNG", make_png(2, 2, 4), 1),
        entry("EMPTY.PNG", {}),
        entry("ABCDEFGHIJKLMNOPQRSTUVWXYZ01.PNG", make_png(3, 3, 5)),  // 32 bytes, no NUL
    };
    TempDir dir;
    const Extraction x = extract(dir, build_trophy_file(entries));
    EXPECT_EQ(x.count, 3u);
    EXPECT_EQ(icon_names(x.icons),
              (std::vector<std::string>{"ABCDEFGHIJKLMNOPQRSTUVWXYZ01.PNG", "TROP000.PNG", "TROP001.PNG"}));
    // These are the positions in entries of the three icons expected on disk.
    for (size_t i : {1u, 2u, 6u}) EXPECT_EQ(read_file_bytes(x.icons / entries[i].name), entries[i].data);
    EXPECT_EQ(x.log, (std::vector<std::string>{"  Extracted 3 trophy icons to " + x.icons.string()}));
}

TEST(TrophyIcons, DamagedEntriesAreSkippedAndNamed) {
    std::vector<TrophyEntry> entries = {entry("GOOD0.PNG", make_png(4, 4, 1))};
    // A set pos or len overrides that field of the entry; nullopt sets no override. WRAPS starts
    // at 2^64 - 5, and adding its length 16 in 64 bits gives 11, so a bounds check on the plain
    // sum would let it through. The name rows cover a parent step, both kinds of separator, a
    // drive prefix and a leading slash.
    const struct { std::string name; std::optional<uint64_t> pos, len; std::string reason; } hostile[] = {
        {"PAST.PNG", 0x7FFFFFF0, std::nullopt, "data lies outside the trophy file"},
        {"HUGE.PNG", std::nullopt, uint64_t(1) << 63, "data lies outside the trophy file"},
        {"WRAPS.PNG", ~uint64_t(0) - 4, 16, "data lies outside the trophy file"},
        {"../UP.PNG", std::nullopt, std::nullopt, "unsafe file name"},
        {"dir/IN.PNG", std::nullopt, std::nullopt, "unsafe file name"},
        {"dir\\IN.PNG", std::nullopt, std::nullopt, "unsafe file name"},
        {"C:DRIVE.PNG", std::nullopt, std::nullopt, "unsafe file name"},
        {"/ROOT.PNG", std::nullopt, std::nullopt, "unsafe file name"},
    };
    for (const auto& h : hostile) {
        TrophyEntry e = entry(h.name, make_png(2, 2, 7));
        e.pos_override = h.pos;
        e.len_override = h.len;
        entries.push_back(e);
    }
    // A good entry behind the damaged ones shows that extraction carries on past them.
    entries.push_back(entry("GOOD1.PNG", make_png(5, 5, 2)));
    TempDir dir;
    const Extraction x = extract(dir, build_trophy_file(entries));
    EXPECT_EQ(x.count, 2u);
    EXPECT_EQ(icon_names(x.icons), (std::vector<std::string>{"GOOD0.PNG", "GOOD1.PNG"}));
    // One line for each damaged entry plus the closing summary. This is an ASSERT because the loop
    // below indexes the log by row.
    ASSERT_EQ(x.log.size(), std::size(hostile) + 1);
    for (size_t i = 0; i < std::size(hostile); ++i)
        EXPECT_EQ(x.log[i], "  Skipped trophy entry '" + hostile[i].name + "': " + hostile[i].reason);
    // Seen from the icons folder, ../UP.PNG would land here, one level up.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "trophies" / "UP.PNG"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "trophies" / "icons" / "dir"));
}

TEST(TrophyIcons, TruncatedEntryTableStopsWithALine) {
    std::vector<uint8_t> file = build_trophy_file({entry("ONE.PNG", {1, 2, 3, 4})});
    // Three entries announced; the icon's data ends before byte 224, where the
    // third entry's 52 header bytes would start, one of which is missing.
    ASSERT_LT(file.size(), 224u);
    // Byte 19 now announces three entries although one was built. At 224 + 51 = 275 bytes, entries
    // 0 and 1 fit in the table and entry 2 lacks its last header byte.
    file[19] = 3;
    file.resize(224 + 51, 0);
    TempDir dir;
    const Extraction x = extract(dir, file);
    EXPECT_EQ(x.count, 1u);
    ASSERT_EQ(x.log.size(), 2u);
    // Entries are numbered from 0, so the third is entry 2, and it is both ends of the skipped
    // range.
    EXPECT_EQ(x.log[0], "  Skipped trophy entries 2 to 2: entry table truncated");
}

TEST(TrophyIcons, UnusableFilesDoNothing) {
    std::vector<uint8_t> wrong_magic = build_trophy_file({entry("ONE.PNG", make_png(2, 2, 1))});
    // One changed byte at the start is enough for the file to be ignored.
    wrong_magic[0] = 0xDD;
    const struct { const char* name; std::optional<std::vector<uint8_t>> file; } cases[] = {
        {"no file", std::nullopt},
        {"wrong magic", wrong_magic},
        {"entries of 47 bytes", build_trophy_file({entry("ONE.PNG", make_png(2, 2, 1))}, 47)},
        {"shorter than a header", std::vector<uint8_t>{0xDC, 0xA2, 0x4D, 0x00}},
    };
    for (const auto& c : cases) {
        // Each case gets its own folder, so output left by one cannot fail the check in the next.
        TempDir dir;
        DumpFiles files;
        files.trophy = c.file;
        write_dump(dir.path() / "game", files);
        std::vector<std::string> log;
        EXPECT_EQ(extract_trophy_icons(dir.path() / "game", dir.path() / "out", [&](const std::string& l) { log.push_back(l); }), 0u)
            << c.name;
        EXPECT_TRUE(log.empty()) << c.name;
        // Even an empty output folder must not appear when there is nothing to extract.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "trophies")) << c.name;
    }
}

// A trophy file that is there, or may be, but cannot be read gives one line
// naming it and why; icons an earlier run extracted stay. A link to nothing
// anywhere on the way to it (a share that is away) is such a path, never a
// missing trophy file.
TEST(TrophyIcons, AFileThatCannotBeReadOrReachedIsSaid) {
    const struct {
        const char* name;
        const char* link;  // under the game folder: made a link to "share/<its name>"; nullptr: write-only
        bool at_end;       // the link is the trophy file's own entry
    } cases[] = {
        {"trophy00.trp the user may write but not read", nullptr, false},
        {"trophy00.trp a link into a share that is away", "sce_sys/trophy/trophy00.trp", true},
        {"the trophy folder a link into a share that is away", "sce_sys/trophy", false},
        {"sce_sys a link into a share that is away", "sce_sys", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        DumpFiles files;
        files.trophy = build_trophy_file({entry("ONE.PNG", make_png(2, 2, 1))});
        write_dump(dir.path() / "game", files);
        // Stands for the icon of an earlier run; the failing run must leave it in place.
        dir.Write("out/trophies/icons/OLD.PNG", "earlier");
        const std::filesystem::path trophy = dir.path() / "game/sce_sys/trophy/trophy00.trp";
        // Holds a value only in the write-only case. It is declared after dir, so the early return
        // of GTEST_SKIP destroys it before the temp folder object.
        std::optional<PlainUserFiles> plain;
        std::string line_end = " cannot be read (Permission denied)";
        if (c.link != nullptr) {
            const std::filesystem::path link = dir.path() / "game" / c.link;
            const std::filesystem::path away = dir.path() / "share" / link.filename();
            // The real file or folder has to go before a link can take its name. Nothing creates
            // "share", so the link leads nowhere: sce_sys/trophy, for example, points to
            // share/trophy.
            std::filesystem::remove_all(link);
            std::filesystem::create_symlink(away, link);
            line_end = c.at_end ? " cannot be reached (it is a link to " + away.string() + ", which is not there)"
                                : " cannot be reached (on the way to it, " + link.string() + " is a link to " +
                                      away.string() + ", which is not there)";
        } else {
            // The empty string is the temp folder itself. Every folder down to the trophy file is
            // opened, so that the file's own mode is what stops the read.
            for (const char* f : {"", "game", "game/sce_sys", "game/sce_sys/trophy"}) OpenToPlainUser(dir.path() / f);
            MakeWriteOnlyToPlainUser(trophy);
            plain.emplace();
            if (!plain->Reaches(trophy.parent_path())) GTEST_SKIP() << plain->Why();
        }
        std::vector<std::string> log;
        EXPECT_EQ(extract_trophy_icons(dir.path() / "game", dir.path() / "out", [&](const std::string& l) { log.push_back(l); }),
                  0u);
        // Ended before the checks, so they do not run under the restriction meant for the
        // extraction.
        plain.reset();
        EXPECT_EQ(log, std::vector<std::string>{"  Trophy icons not extracted: " + trophy.string() + line_end});
        EXPECT_EQ(icon_names(dir.path() / "out/trophies/icons"), std::vector<std::string>{"OLD.PNG"});
    }
}

} // namespace
} // namespace ks::testing
