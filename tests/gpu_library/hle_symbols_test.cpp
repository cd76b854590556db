// The HLE symbol table as the import chain asks it.
#include <gtest/gtest.h>

#include <string>

#include "gpu/gpu_library.h"
#include "gpu/hle_symbols.h"
#include "common/nid.h"

namespace {

using Core::Loader::HleSymbols;
using Core::Loader::SymbolType;

// Looks keys up in the shared HLE symbol table through both exported resolve functions. The
// fixture empties the table before and after each test and fills it with three records that point
// at these integers, so results are compared by address and the integers' contents don't matter.
int g_first;
int g_second;
int g_shadowed;

u64 Address(const void* p) {
    return reinterpret_cast<u64>(p);
}

class HleSymbolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        HleSymbols().Clear();
        HleSymbols().AddFunction("sceVideoOutOpen", "libSceVideoOut", "libSceVideoOut", &g_first);
        // AddSymbol stores the key as given, while a name passed to AddFunction is found under its
        // computed NID.
        HleSymbols().AddSymbol("shortnid", "libX", "libX", SymbolType::Object, Address(&g_second));
        // A later record with the same NID never wins.
        HleSymbols().AddFunction("sceVideoOutOpen", "libSceVideoOut", "libSceVideoOut",
                                 &g_shadowed);
    }
    void TearDown() override {
        HleSymbols().Clear();
    }
};

TEST_F(HleSymbolsTest, KeysAreTheTextBeforeTheFirstHash) {
    const std::string nid = ks::compute_nid("sceVideoOutOpen");
    const struct {
        const char* what;
        std::string key;
        const void* expected;
    } cases[] = {
        {"NID alone", nid, &g_first},
        {"NID with codes", nid + "#A#B", &g_first},
        {"NID with a clear library name", nid + "#libSceVideoOut", &g_first},
        {"NID and an empty suffix", nid + "#", &g_first},
        {"short NID exact", "shortnid", &g_second},
        {"short NID with codes", "shortnid#q#r", &g_second},
        {"longer key starting with a NID", "shortnidX", nullptr},
        {"longer key with codes", "shortnidXY#q#r", nullptr},
        {"prefix of a NID", "shortni", nullptr},
        {"empty", "", nullptr},
        {"hash only", "#A#B", nullptr},
        {"unknown NID", "AAAAAAAAAAA#A#A", nullptr},
    };
    // For example, "shortnid#q#r" is cut to "shortnid" and found, while "shortnidXY#q#r" is cut to
    // "shortnidXY", which only begins like a record and must not match.
    for (const auto& c : cases) {
        EXPECT_EQ(dhgpu_resolve(c.key.c_str()), c.expected) << c.what;
        EXPECT_EQ(ksgpu_resolve(c.key.c_str()), c.expected) << c.what;
    }
    EXPECT_EQ(dhgpu_resolve(nullptr), nullptr);
}

TEST_F(HleSymbolsTest, CountsEveryRecordInRegistrationOrder) {
    // The shadowed duplicate counts as well, although no lookup returns it: two functions and one
    // object make 3.
    EXPECT_EQ(dhgpu_symbol_count(), 3u);
    HleSymbols().AddSymbol("another", "libX", "libX", SymbolType::Function, 1);
    EXPECT_EQ(ksgpu_symbol_count(), 4u);
}

} // namespace
