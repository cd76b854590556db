// The trophy table's invariants: 47 trophies in id order, the grade counts,
// 26 hidden (never the platinum), the same ids and grades in every language,
// English for unknown languages, null for ids outside 0..46.
#include "common/trophy/trophy_table.h"

#include <gtest/gtest.h>

#include <map>

namespace ks::trophy {
namespace {

// Gathers the address of each kLang_n table that languages.def lists and holds the tables and the
// two lookups against fixed expectations. kLang_1 is the reference: the first test checks its ids,
// grades and hidden flags, and the second compares every table with it, so the counts proved once
// carry over to the rest.
const TrophyTable* const kAll[] = {
#define KS_TROPHY_LANGUAGE(n) &kLang_##n,
#include "common/trophy/languages.def"
#undef KS_TROPHY_LANGUAGE
};

TEST(TrophyTable, GradesAndHiddenFlags) {
    std::map<char, int> grades;
    int hidden = 0;
    for (int id = 0; id < TOTAL_TROPHIES; ++id) {
        const TrophyDef& t = kLang_1[id];
        EXPECT_EQ(t.id, id);
        ++grades[t.grade];
        hidden += t.hidden;
        EXPECT_NE(t.name, nullptr);
        EXPECT_NE(t.desc, nullptr);
    }
    // Comparing whole maps also fails on a grade letter outside these four. The counts add up: 1 +
    // 2 + 14 + 30 = 47.
    EXPECT_EQ(grades, (std::map<char, int>{{'P', 1}, {'G', 2}, {'S', 14}, {'B', 30}}));
    EXPECT_EQ(hidden, 26);
    EXPECT_EQ(kLang_1[PLATINUM_ID].grade, 'P');
    EXPECT_FALSE(kLang_1[PLATINUM_ID].hidden);
}

TEST(TrophyTable, EveryLanguageHasTheSameTrophies) {
    ASSERT_EQ(std::size(kAll), 23u);
    for (const TrophyTable* table : kAll)
        for (int id = 0; id < TOTAL_TROPHIES; ++id) {
            EXPECT_EQ((*table)[id].id, kLang_1[id].id);
            EXPECT_EQ((*table)[id].grade, kLang_1[id].grade);
            EXPECT_EQ((*table)[id].hidden, kLang_1[id].hidden);
        }
}

TEST(TrophyTable, LookupByLanguageAndId) {
    struct Case {
        int language, id;
        const TrophyDef* expected;
    };
    // Pointers are compared, so a fallback row must yield the very entry of kLang_1, not an equal
    // copy. Languages 22 and 23 sit on either side of the last table.
    const Case cases[] = {
        {0, 5, &kLang_0[5]},   {1, 5, &kLang_1[5]},    {22, 46, &kLang_22[46]},
        {2, 0, &kLang_2[0]},   {99, 3, &kLang_1[3]},   {-1, 3, &kLang_1[3]},
        {23, 3, &kLang_1[3]},  {1, 47, nullptr},       {1, -1, nullptr},
        {0, 1000, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetTrophy(c.language, c.id), c.expected) << c.language << " " << c.id;
}

TEST(TrophyTable, PlatinumIsDueWhenAllOthersAreUnlocked) {
    bool unlocked[TOTAL_TROPHIES] = {};
    for (int id = 1; id < TOTAL_TROPHIES; ++id) unlocked[id] = true;
    EXPECT_TRUE(IsPlatinumDue(unlocked));
    unlocked[0] = true;
    EXPECT_TRUE(IsPlatinumDue(unlocked)) << "entry 0 is not looked at";
    // First, middle and last of the entries that count; each is set again afterwards, so one at a
    // time is missing.
    for (int missing : {1, 23, 46}) {
        unlocked[missing] = false;
        EXPECT_FALSE(IsPlatinumDue(unlocked)) << missing;
        unlocked[missing] = true;
    }
}

}  // namespace
}  // namespace ks::trophy
