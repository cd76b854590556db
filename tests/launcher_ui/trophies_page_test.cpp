// The Trophies page: its texts as plain functions, then in headless frames
// (filters, cards, the reset and its confirmation).
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <cstring>
#include <string>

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

// Checks the Trophies page twice over: the card texts and filters through plain functions fed with
// hand-made progress, then the drawn page through clicks, wheel turns and resizes. The drawn tests
// share the TrophiesPage fixture, which runs a LauncherUI in a temporary working folder and opens
// the Trophies tab. Clicks are aimed at the rectangles the page reports in TrophiesRects, so a
// frame has to be drawn before they are read and again after each click. The resize test looks at
// ImGui's own windows to read scroll positions.
LauncherUIDeps NoIntelHint() {
    LauncherUIDeps deps;
    deps.show_intel_hint = [] { return false; };
    return deps;
}

using testing::Centre;

TEST(TrophiesText, PercentAndCounterTotals) {
    EXPECT_EQ(TrophyPercent(0), 0);
    // 23 of 47 is 48.9 percent, so the 49 shows that the result is rounded and not cut off.
    EXPECT_EQ(TrophyPercent(23), 49);
    EXPECT_EQ(TrophyPercent(47), 100);
    int total = 0;
    // The per-grade totals are kept apart from the trophy count, and this sum catches one being
    // changed without the other. An unknown grade falls back to a neutral badge.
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
    // The searches below rest on id 30 being hidden and id 5 being open, so a change in the trophy
    // data stops the test here.
    ASSERT_TRUE(trophy::GetTrophy(1, hidden_id)->hidden);
    ASSERT_FALSE(trophy::GetTrophy(1, 5)->hidden);
    // One match is certain because the ids end at 46: there is no "Trophy 50" that would contain
    // the searched text as well.
    cards = VisibleTrophyCards(none, 1, TrophyFilter::All, "tROPHY 5", false);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].id, 5);
    // The last argument reveals hidden trophies. With false, a search sees the placeholder title,
    // so "trophy 30" finds nothing while "hidden" finds all 26 concealed cards; with true the real
    // title is searched.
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
    // Cards come in id order, 5 before 30, although the states were set the other way round.
    EXPECT_EQ(cards[0].id, 5);
    // The shown time depends on the machine's time zone, so it is compared with the helper's own
    // result and its length, not with a fixed text.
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
        // The first frames lay the page out, so a test can read its rectangles as soon as the
        // fixture is built.
        frames.Frames(3, draw);
    }
    // Members are built in this order and destroyed in reverse: the working folder is in place
    // before the UI is made, and the UI goes before the ImGui driver and the folder it uses.
    testing::TempWorkingDir dir{"ks_trophies_page"};
    ImGuiFrameDriver frames;
    std::unique_ptr<LauncherUI> ui;
    // The lambda holds this fixture's address, so a page must stay where it was built; a copy or
    // move would leave it drawing through the old object.
    ImGuiFrameDriver::Draw draw = [this] { ui->Render(); };
};

TEST(TrophiesPage, FilterButtonsAndCardsThatGrowWithTheirDescription) {
    TrophiesPage page;
    EXPECT_EQ(page.ui->TrophiesRects().cards.size(), 47u);
    const float wide = page.ui->TrophiesRects().cards[0].max_y - page.ui->TrophiesRects().cards[0].min_y;
    EXPECT_EQ(wide, 76.0f);
    page.frames.Click(Centre(page.ui->TrophiesRects().filters[1]), page.draw);  // Unlocked: none
    // One more frame after the click lets the list be laid out with the new filter before its
    // cards are counted.
    page.frames.Frames(1, page.draw);
    EXPECT_TRUE(page.ui->TrophiesRects().cards.empty());
    page.frames.Click(Centre(page.ui->TrophiesRects().filters[2]), page.draw);  // Locked: all
    page.frames.Frames(1, page.draw);
    EXPECT_EQ(page.ui->TrophiesRects().cards.size(), 47u);

    // In the narrower window the description needs more lines, so the card must grow past the 76
    // units it had at 1280.
    TrophiesPage narrow({520, 800});
    const ScreenRect card = narrow.ui->TrophiesRects().cards[0];
    EXPECT_GT(card.max_y - card.min_y, 76.0f);
}

TEST(TrophiesPage, CancelKeepsTheFilesAndYesDeletesAllAndLogs) {
    TrophiesPage page;
    // The ids are spread over two log places, so a count of 3 shows that both were read and
    // merged.
    page.dir.Write("trophies/trophies.log", "1 100\n2 200\n");
    page.dir.Write("user/trophies.log", "3 300\n");
    // The UI has already scanned during its first frames, so the refresh is forced; an unforced
    // one could be held back by the throttle.
    page.ui->CheckTrophiesRefresh(true);
    EXPECT_EQ(page.ui->Trophies().unlocked, 3);

    page.frames.Click(Centre(page.ui->TrophiesRects().reset), page.draw);
    // Two frames bring the dialog up and lay out its buttons. The assertion that follows matters
    // because the next click takes its target from the dialog's rectangles.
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
    // The first 11 characters are the time stamp, as in "[09:05:07] ": ten for the bracketed time
    // and one for the space.
    EXPECT_EQ(page.ui->GetLogs().back().substr(11), "[Trophies] All unlocked trophy progress has been deleted.");
}

// The child window named `id` (not one of its own children).
ImGuiWindow* ScrolledWindow(const char* id) {
    // ImGui builds a child window's name from its parent's name, a slash, its own id and a suffix.
    // A slash after the id therefore marks a window nested inside the wanted one:
    // "Host/TrophyListScroll_1" matches, "Host/TrophyListScroll_1/Inner_2" does not.
    for (ImGuiWindow* w : GImGui->Windows) {
        const std::string name = w->Name;
        const size_t at = name.find(id);
        if (at != std::string::npos && name.find('/', at) == std::string::npos) return w;
    }
    return nullptr;
}

// The trophy list and every page's content area across resizes of the
// window, from what they can be: at their end or scrolled up by the user's
// wheel, and the window shrinking, lowering, narrowing, growing or going
// back. A view at its end stays at its end (its last rows in sight); one
// scrolled up keeps its top; one whose content all fitted keeps its top.
TEST(TrophiesPage, TheTrophyListAndThePagesKeepTheirEndOrTheirPlaceAcrossResizes) {
    enum Start { kAtEnd, kScrolledUp, kAllInSight };
    struct Case {
        const char* name;
        LauncherTab tab;
        const char* view;  // the scrolled child window's name
        Start start;
        std::vector<ImVec2> sizes;  // the first is the window's size at the start
    };
    const ImVec2 large{1280, 800}, smallest{1024, 600}, lower{1280, 600}, narrower{1024, 800}, huge{1920, 1080};
    const char* kList = "TrophyListScroll";
    const char* kPage = "LauncherContentArea";
    const Case cases[] = {
        {"trophy list at its end, smaller both ways", LauncherTab::Trophies, kList, kAtEnd, {large, smallest}},
        {"trophy list at its end, lower", LauncherTab::Trophies, kList, kAtEnd, {large, lower}},
        {"trophy list at its end, narrower", LauncherTab::Trophies, kList, kAtEnd, {large, narrower}},
        {"trophy list at its end, larger", LauncherTab::Trophies, kList, kAtEnd, {smallest, huge}},
        {"trophy list at its end, smaller and back", LauncherTab::Trophies, kList, kAtEnd, {large, smallest, large}},
        {"trophy list scrolled up, smaller both ways", LauncherTab::Trophies, kList, kScrolledUp, {large, smallest}},
        {"trophy list scrolled up, smaller and back", LauncherTab::Trophies, kList, kScrolledUp,
         {large, smallest, large}},
        {"Settings page at its end, smaller both ways", LauncherTab::Settings, kPage, kAtEnd, {large, smallest}},
        {"Settings page at its end, lower", LauncherTab::Settings, kPage, kAtEnd, {large, lower}},
        {"Settings page at its end, smaller and back", LauncherTab::Settings, kPage, kAtEnd,
         {large, smallest, large}},
        {"Settings page scrolled up, smaller both ways", LauncherTab::Settings, kPage, kScrolledUp, {large, smallest}},
        {"Controls page at its end, smaller both ways", LauncherTab::Controls, kPage, kAtEnd, {large, smallest}},
        {"Game Setup page all in sight, smaller both ways", LauncherTab::GameSetup, kPage, kAllInSight,
         {huge, smallest}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrophiesPage page(c.sizes.front());
        page.ui->SetTab(c.tab);
        page.frames.Frames(4, page.draw);
        // ImGui keeps a window object from frame to frame, so this pointer stays good through the
        // resizes below. The frames above must come first, since the view does not exist until its
        // tab has been drawn.
        ImGuiWindow* view = ScrolledWindow(c.view);
        ASSERT_NE(view, nullptr);
        if (c.start == kAllInSight) {
            ASSERT_EQ(view->ScrollMax.y, 0.0f) << "all of it in sight";
        } else {
            ASSERT_GT(view->ScrollMax.y, 0.0f);
            // The user turns the wheel over the view: down to its end, or
            // then up a little.
            page.frames.MoveMouse(view->InnerRect.GetCenter(), page.draw);
            // Far more than any page's height; ImGui limits the scroll to the end. The frames
            // after it are needed because wheel input takes effect only as frames are drawn.
            page.frames.io().AddMouseWheelEvent(0.0f, -1000.0f);
            page.frames.Frames(3, page.draw);
            ASSERT_EQ(view->Scroll.y, view->ScrollMax.y) << "at its end";
            if (c.start == kScrolledUp) {
                page.frames.io().AddMouseWheelEvent(0.0f, 2.0f);
                page.frames.Frames(3, page.draw);
                // The view must be neither at its top nor at its end, or the case would not tell
                // keeping the place from keeping an edge.
                ASSERT_GT(view->Scroll.y, 0.0f);
                ASSERT_LT(view->Scroll.y, view->ScrollMax.y) << "up";
            }
        }
        // Taken once, before any resize. In the cases that go back to the first size, the view
        // must therefore return to its original place and not stay where the smaller window had
        // pushed it.
        const float top = view->Scroll.y;
        for (size_t i = 1; i < c.sizes.size(); ++i) {
            page.frames.io().DisplaySize = c.sizes[i];
            // Frames as the window draws them: a few, and on while a view
            // is still on its way (the frame loop asks ViewsSettling).
            page.frames.Frames(4, page.draw);
            // The limit of 60 keeps a view that never settles from hanging the test; the check at
            // the end of the loop then reports it.
            for (int f = 0; f < 60 && page.ui->ViewsSettling(); ++f) page.frames.Frames(1, page.draw);
            if (c.start == kAtEnd) {
                // Without this, a view with nothing to scroll would pass the next check as 0 equal
                // to 0.
                EXPECT_GT(view->ScrollMax.y, 0.0f);
                EXPECT_EQ(view->Scroll.y, view->ScrollMax.y) << "at its end after size " << i;
            } else {
                // The old top can lie past the new end: with a top of 300 and a new maximum of
                // 250, the view is expected at 250.
                EXPECT_EQ(view->Scroll.y, std::min(top, view->ScrollMax.y)) << "its top after size " << i;
            }
            EXPECT_FALSE(page.ui->ViewsSettling()) << "where it must be, and the window may rest";
        }
    }
}

}  // namespace
}  // namespace ks
