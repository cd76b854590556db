// The Trophies page: its texts as plain functions, then in headless frames
// (filters, cards, the reset and its confirmation).
#include <gtest/gtest.h>

#include "imgui_frame/imgui_frame.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher_fixture/screen_rect_centre.h"
#include "launcher/ui/trophies_text.h"
#include "launcher/ui_theme/ui_theme.h"
#include "temp_dir/temp_dir.h"

namespace ks {
namespace {

namespace fs = std::filesystem;
using test::ImGuiFrameDriver;

LauncherUIDeps NoIntelHint() {
    LauncherUIDeps deps;
    deps.show_intel_hint = [] { return false; };
    return deps;
}

using testing::Centre;

TEST(TrophiesText, PercentAndCounterTotals) {
    EXPECT_EQ(TrophyPercent(0), 0);
    EXPECT_EQ(TrophyPercent(23), 49);
    EXPECT_EQ(TrophyPercent(47), 100);
    int total = 0;
    for (const char grade : {'P', 'G', 'S', 'B'}) total += StyleOfGrade(grade).total;
    EXPECT_EQ(total, trophy::TOTAL_TROPHIES);
    EXPECT_STREQ(StyleOfGrade('?').badge_label, "TROPHY");
}

TEST(TrophiesText, FiltersSearchAndHiddenTrophies) {
    TrophyProgress none;
    std::vector<TrophyCardText> cards = VisibleTrophyCards(none, 1, TrophyFilter::All, "", false);
    ASSERT_EQ(cards.size(), 47u);
    int concealed = 0;
    for (const TrophyCardText& c : cards) {
        concealed += c.concealed;
        if (c.concealed) {
            EXPECT_EQ(c.title, kHiddenTrophyTitle);
            EXPECT_EQ(c.description, kHiddenTrophyDescription);
        }
        EXPECT_EQ(c.status, "[LOCKED]");
        EXPECT_EQ(c.time, "");
    }
    EXPECT_EQ(concealed, 26);
    EXPECT_TRUE(VisibleTrophyCards(none, 1, TrophyFilter::Unlocked, "", false).empty());

    // Search folds case in the shown title only.
    const int hidden_id = 30;
    ASSERT_TRUE(trophy::GetTrophy(1, hidden_id)->hidden);
    ASSERT_FALSE(trophy::GetTrophy(1, 5)->hidden);
    cards = VisibleTrophyCards(none, 1, TrophyFilter::All, "tROPHY 5", false);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].id, 5);
    EXPECT_TRUE(VisibleTrophyCards(none, 1, TrophyFilter::All, "trophy 30", false).empty());
    EXPECT_EQ(VisibleTrophyCards(none, 1, TrophyFilter::All, "trophy 30", true).size(), 1u);
    EXPECT_EQ(VisibleTrophyCards(none, 1, TrophyFilter::All, "hidden", false).size(), 26u);
    EXPECT_TRUE(VisibleTrophyCards(none, 1, TrophyFilter::All, "not included", false).empty());  // description

    // An unlocked hidden trophy shows its real texts; time 0 shows no date.
    TrophyProgress some;
    some.states[hidden_id] = {true, 0};
    some.states[5] = {true, 1700000000};
    cards = VisibleTrophyCards(some, 1, TrophyFilter::Unlocked, "", false);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].id, 5);
    EXPECT_EQ(cards[0].time, TrophyLocalTime(1700000000));
    EXPECT_EQ(cards[0].time.size(), 16u);  // "YYYY-MM-DD HH:MM"
    EXPECT_EQ(cards[1].title, trophy::GetTrophy(1, hidden_id)->name);
    EXPECT_FALSE(cards[1].concealed);
    EXPECT_EQ(cards[1].status, "[UNLOCKED]");
    EXPECT_EQ(cards[1].time, "");
    EXPECT_EQ(VisibleTrophyCards(some, 1, TrophyFilter::Locked, "", false).size(), 45u);
    EXPECT_EQ(TrophyLocalTime(-5), "");
}

struct TrophiesPage {
    explicit TrophiesPage(ImVec2 display = {1280, 800}) : frames(display) {
        UITheme::LoadFonts(frames.io(), 1.0f);
        ui = std::make_unique<LauncherUI>(dir.path(), NoIntelHint());
        ui->SetTab(LauncherTab::Trophies);
        frames.Frames(3, draw);
    }
    testing::TempWorkingDir dir{"ks_trophies_page"};
    ImGuiFrameDriver frames;
    std::unique_ptr<LauncherUI> ui;
    ImGuiFrameDriver::Draw draw = [this] { ui->Render(); };
};

TEST(TrophiesPage, FilterButtonsAndCardsThatGrowWithTheirDescription) {
    TrophiesPage page;
    EXPECT_EQ(page.ui->TrophiesRects().cards.size(), 47u);
    const float wide = page.ui->TrophiesRects().cards[0].max_y - page.ui->TrophiesRects().cards[0].min_y;
    EXPECT_EQ(wide, 76.0f);
    page.frames.Click(Centre(page.ui->TrophiesRects().filters[1]), page.draw);  // Unlocked: none
    page.frames.Frames(1, page.draw);
    EXPECT_TRUE(page.ui->TrophiesRects().cards.empty());
    page.frames.Click(Centre(page.ui->TrophiesRects().filters[2]), page.draw);  // Locked: all
    page.frames.Frames(1, page.draw);
    EXPECT_EQ(page.ui->TrophiesRects().cards.size(), 47u);

    TrophiesPage narrow({520, 800});
    const ScreenRect card = narrow.ui->TrophiesRects().cards[0];
    EXPECT_GT(card.max_y - card.min_y, 76.0f);
}

TEST(TrophiesPage, CancelKeepsTheFilesAndYesDeletesAllAndLogs) {
    TrophiesPage page;
    page.dir.Write("trophies/trophies.log", "1 100\n2 200\n");
    page.dir.Write("user/trophies.log", "3 300\n");
    page.ui->CheckTrophiesRefresh(true);
    EXPECT_EQ(page.ui->Trophies().unlocked, 3);

    page.frames.Click(Centre(page.ui->TrophiesRects().reset), page.draw);
    page.frames.Frames(2, page.draw);
    ASSERT_TRUE(page.ui->TrophiesRects().modal_open);
    page.frames.Click(Centre(page.ui->TrophiesRects().cancel), page.draw);
    page.frames.Frames(1, page.draw);
    EXPECT_FALSE(page.ui->TrophiesRects().modal_open);
    EXPECT_TRUE(fs::exists(page.dir.path() / "trophies/trophies.log"));
    EXPECT_TRUE(fs::exists(page.dir.path() / "user/trophies.log"));
    EXPECT_EQ(page.ui->Trophies().unlocked, 3);

    page.frames.Click(Centre(page.ui->TrophiesRects().reset), page.draw);
    page.frames.Frames(2, page.draw);
    ASSERT_TRUE(page.ui->TrophiesRects().modal_open);
    page.frames.Click(Centre(page.ui->TrophiesRects().yes), page.draw);
    page.frames.Frames(1, page.draw);
    EXPECT_FALSE(page.ui->TrophiesRects().modal_open);
    EXPECT_FALSE(fs::exists(page.dir.path() / "trophies/trophies.log"));
    EXPECT_FALSE(fs::exists(page.dir.path() / "user/trophies.log"));
    EXPECT_EQ(page.ui->Trophies().unlocked, 0);
    EXPECT_EQ(page.ui->GetLogs().back().substr(11), "[Trophies] All unlocked trophy progress has been deleted.");
}

}  // namespace
}  // namespace ks
