// The driver's table: every Gnm import of the game resolves through the
// symbol table, and every fixed-answer function answers and logs as listed.
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/nid.h"
#include "gpu/core/libraries/gnmdriver/gnmdriver.h"
#include "gpu/core/libraries/gnmdriver/gnmdriver_exports.h"
#include "gpu/core/libraries/gnmdriver/stub_functions.h"
#include "gpu/gpu_library.h"
#include "gpu/hle_symbols.h"
#include "runtime/imports/import_table.h"

namespace ks::test {
namespace {

using namespace Libraries::GnmDriver;

// The symbol table is shared by the tests of the process, so it is cleared before the driver's
// symbols are added and again afterwards. A name can then resolve here through this registration
// alone.
class GnmDriverSymbols : public ::testing::Test {
protected:
    void SetUp() override {
        Core::Loader::HleSymbols().Clear();
        AddDriverSymbols(&Core::Loader::HleSymbols());
    }
    void TearDown() override {
        Core::Loader::HleSymbols().Clear();
    }
    // Looks a function up as the game would, by the NID computed from its name rather than by the
    // name itself.
    static void* Resolve(const char* name) {
        return dhgpu_resolve(ks::compute_nid(name).c_str());
    }
};

TEST_F(GnmDriverSymbols, EveryImportOfTheGameResolves) {
    std::set<std::string> names;
    // The set drops repeated names, so 213 rows against 212 names means that exactly one name
    // occurs twice.
    for (const GnmExport& row : GnmDriverExports()) names.insert(row.symbol);
    EXPECT_EQ(GnmDriverExports().size(), 213u) << "one row per function, the clock twice";
    EXPECT_EQ(names.size(), 212u);
    size_t rows = 0;
    for (std::size_t i = 0; i < dovo4::runtime::import_count(); ++i) {
        const auto& row = dovo4::runtime::import_row(i);
        if (std::strcmp(row.module, "libSceGnmDriver.prx") != 0) continue;
        ++rows;
        EXPECT_NE(dhgpu_resolve(dovo4::runtime::import_game_key(i).c_str()), nullptr)
            << row.function;
    }
    // Without this floor, an import table with no rows for the module would pass, as the loop
    // would have checked nothing.
    EXPECT_GT(rows, 80u);
    // The clock answers alike under both of its libraries.
    size_t clock_rows = 0;
    for (const GnmExport& row : GnmDriverExports()) {
        if (std::strcmp(row.symbol, "sceGnmGetGpuCoreClockFrequency") != 0) continue;
        ++clock_rows;
        EXPECT_EQ(row.function, reinterpret_cast<const void*>(&sceGnmGetGpuCoreClockFrequency));
    }
    EXPECT_EQ(clock_rows, 2u);
}

TEST_F(GnmDriverSymbols, FixedAnswerFunctionsAnswerAndLogAsListed) {
    struct Row {
        const char* library;
        const char* name;
        const void* function;
        // Fixed functions return their listed result and log nothing, Silent ones return no value
        // and log nothing, and Logged ones return 0 and write an error line with their name.
        enum { Fixed, Silent, Logged } kind;
        u32 result;
    };
    // The list is included with the three macros defined to build rows, so an entry added to it is
    // tested without further code. The totals checked after the loop must then be updated by hand.
    const Row rows[] = {
#define KS_GNM_FIXED(library, function, result)                                                    \
    {library, #function, reinterpret_cast<const void*>(&function), Row::Fixed, result},
#define KS_GNM_SILENT(library, function)                                                           \
    {library, #function, reinterpret_cast<const void*>(&function), Row::Silent, 0},
#define KS_GNM_LOGGED(library, function)                                                           \
    {library, #function, reinterpret_cast<const void*>(&function), Row::Logged, 0},
#include "gpu/core/libraries/gnmdriver/stub_functions.def"
#undef KS_GNM_FIXED
#undef KS_GNM_SILENT
#undef KS_GNM_LOGGED
    };
    size_t not_implemented = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        void* const resolved = Resolve(row.name);
        // This must be an ASSERT: the pointer is called next, through a type chosen by the row's
        // kind, so a null or different function must stop the test here.
        ASSERT_EQ(resolved, row.function);
        ::testing::internal::CaptureStderr();
        u32 result = 0;
        if (row.kind == Row::Silent) {
            // A void function has no return value to read, so it is called through its own type
            // and result keeps the 0 that its row lists.
            reinterpret_cast<void (*)()>(resolved)();
        } else {
            result = static_cast<u32>(reinterpret_cast<s32 (*)()>(resolved)());
        }
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, row.result);
        if (row.kind == Row::Logged) {
            EXPECT_NE(log.find("<Error>"), std::string::npos) << log;
            // The row's own name is searched for, so a stub that logs under another function's
            // name fails.
            EXPECT_NE(log.find(std::string{row.name} + ": (STUBBED) called\n"),
                      std::string::npos)
                << log;
        } else {
            EXPECT_EQ(log, "");
        }
        if (row.result == 0x8EEE00FF) ++not_implemented;
    }
    EXPECT_EQ(std::size(rows), 138u);
    EXPECT_EQ(not_implemented, 78u);
    // The resource-registration and reset families sit under their own libraries.
    std::set<std::string> libraries;
    for (const Row& row : rows) libraries.insert(row.library);
    EXPECT_EQ(libraries, (std::set<std::string>{"libSceGnmDriver", "libSceGnmDebugModuleReset",
                                                "libSceGnmDebugReset",
                                                "libSceGnmDriverResourceRegistration"}));
}

} // namespace
} // namespace ks::test
