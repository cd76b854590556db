// The import trap's report, written for a context the test describes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/imports/import_trap.h"
#include "common/nid.h"

namespace dovo4::runtime {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Installs a made-up trap context with two imports and two linked modules, has the trap write its
// report into memory, and compares the text with expected and forbidden fragments. The context is
// shared state that the report writer reads, so report() sets it anew before each call. A return
// address is classed by its offset from the image base, and the entered flag selects the sentence
// about what had run. The last test calls the trap itself with a bad index and expects the process
// to end.
const std::string kGnmKey = ks::compute_nid("sceGnmSetVsShader") + "#q#l";
const std::string kMystery = "AAAAAAAAAAA#a#b";

struct ReportCase {
    const char* what;
    uint64_t caller_offset;
    bool entered;
    std::vector<std::string> present, absent;
};

std::string report(uint32_t index, uint64_t caller_offset, bool entered) {
    // Static because the installed context keeps this address after report() returns; a local flag
    // would leave it dangling.
    static std::atomic<bool> entered_flag;
    entered_flag = entered;
    ImportTrapContext context;
    context.import_count = 2;
    context.import_name = [](uint64_t i) { return i == 0 ? kGnmKey.c_str() : kMystery.c_str(); };
    context.image_base = 0x100000000;
    // Start and size of each module: offset 0x4020 falls in module 0 at +0x20, 0x8ff0 in module 1
    // at +0xff0, and 0x1010 lies below both, so it counts as the game.
    context.modules = {{0x4000, 0x4000}, {0x8000, 0x4000}};
    context.entered = &entered_flag;
    set_import_trap_context(std::move(context));
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    write_import_trap_report(out, index, 0x1234, 0x100000000 + caller_offset);
    // Closing flushes the stream and settles text and size; neither may be read earlier. The
    // buffer is then ours to free.
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

TEST(ImportTrapReport, NamesTheImportItsCallerAndWhatRan) {
    const std::string banner = "  [ERROR] UNSUPPORTED GAME BUILD / MODIFIED EXECUTABLE DETECTED\n";
    const ReportCase kCases[] = {
        {"caller in the game, after entry", 0x1010, true,
         {"STOP: first unsupported PS4 import: " + kGnmKey + " (index 0)\nAPI: sceGnmSetVsShader\n"
          "Caller return offset: 0x1010; first argument: 0x1234\n",
          "Original guest entry instructions executed; game initialization is incomplete.\n\n",
          banner, "  Import: " + kGnmKey + " (sceGnmSetVsShader)\n",
          "  Kestrane strictly targets the official, unmodded PS4 update v1.09\n"},
         {"Caller in linked module", "Native libc"}},
        {"caller in libc.prx, before entry", 0x4020, false,
         {"Caller in linked module 0 (libc.prx): +0x20\n",
          "Native libc initialization is incomplete; game entry has not run.\n\n"},
         {"system module", "Original guest entry"}},
        {"caller in another linked module", 0x8ff0, false,
         {"Caller in linked module 1 (system module): +0xff0\n"}, {"libc.prx"}},
    };
    for (const ReportCase& c : kCases) {
        const std::string text = report(0, c.caller_offset, c.entered);
        for (const std::string& line : c.present) EXPECT_THAT(text, HasSubstr(line)) << c.what;
        for (const std::string& line : c.absent) EXPECT_THAT(text, Not(HasSubstr(line))) << c.what;
    }
}

TEST(ImportTrapReport, AnUnnamedImportGetsTheHint) {
    const std::string text = report(1, 0x1000, true);
    EXPECT_THAT(text, HasSubstr("STOP: first unsupported PS4 import: " + kMystery + " (index 1)\n"
                                "API: name not resolved; see analysis.json import_name_hints\n"));
}

TEST(ImportTrapDeath, AnIndexOutsideTheTableFails) {
    ImportTrapContext context;
    // With one import, index 1 is the first one out of range.
    context.import_count = 1;
    context.import_name = [](uint64_t) { return "x"; };
    set_import_trap_context(std::move(context));
    EXPECT_EXIT(unresolved(1, 0), ::testing::ExitedWithCode(1), "ERROR: bad import trap index");
}

} // namespace
} // namespace dovo4::runtime
