// The input title (guest/input_main.c) in dovo4-probe on a private X server,
// with the user's hand on its window: the trophy it unlocks shows its pop-up
// at the window's right edge, and mouse motion over the captured window moves
// the pad's right stick in the game's record. One run of the program covers
// both.
#include "run_program.h"
#include "temp_dir/temp_dir.h"
#include "xvfb/window_pixels.h"
#include "xvfb/xdotool.h"
#include "xvfb/xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

namespace ks::testing {
namespace {

using namespace std::chrono_literals;
using ks::test::Region;
using ks::test::Rgb;
using ks::test::WindowImage;

constexpr const char* kInputWindowTitle = "Zarvik & Brimbo";

bool Differs(Rgb a, Rgb b) {
    return std::abs(a.r - b.r) > 24 || std::abs(a.g - b.g) > 24 || std::abs(a.b - b.b) > 24;
}

/// The share of the region's pixels that differ from `background`.
double ShareDiffering(const WindowImage& image, Region region, Rgb background) {
    int differing = 0, total = 0;
    for (int y = region.y; y < region.y + region.height && y < image.height; ++y)
        for (int x = region.x; x < region.x + region.width && x < image.width; ++x, ++total)
            differing += Differs(image.pixels[static_cast<size_t>(y) * image.width + x], background);
    return total == 0 ? 0.0 : static_cast<double>(differing) / total;
}

/// Where the pop-up sits once it slid in: 350 x 70 at 1920 x 1080, 20 from
/// the right edge and 50 from the top, scaled with the window.
struct PopupPlace {
    Region inside;      ///< well inside the pop-up
    Region right_gap;   ///< between the pop-up and the window's right edge
    Region left_of_it;  ///< the rows of the pop-up, left of it
};

PopupPlace PlaceOfPopup(int width, int height) {
    const double sx = width / 1920.0, sy = height / 1080.0;
    const int top = static_cast<int>(60 * sy), rows = static_cast<int>(50 * sy);
    const int left = width - static_cast<int>(360 * sx), right = width - static_cast<int>(30 * sx);
    return {{left, top, right - left, rows},
            {width - static_cast<int>(15 * sx), top, static_cast<int>(15 * sx), rows},
            {0, top, width - static_cast<int>(400 * sx), rows}};
}

TEST(InputTitle, TrophyPopUpAndMouseLookReachTheWindowAndTheGame) {
    if (!ks::test::StartPrivateXvfb()) GTEST_SKIP() << "Xvfb cannot be started";
    if (!ks::test::HasXdotool()) GTEST_SKIP() << "xdotool is not installed";
    TempDir dir("ks_input_title");
    const auto game = dir.path() / "game", out = dir.path() / "out";
    ASSERT_EQ(run_program({KS_DUMP_TOOL, "--input", game.string()}, dir.path(), dir.path()).exit_code, 0);
    const ProgramRun prepare = run_program({KS_PREPARE_TOOL, game.string(), out.string()}, dir.path(), dir.path());
    ASSERT_EQ(prepare.exit_code, 0) << prepare.out << prepare.err;

    RunningProgram probe({KS_PROBE_TOOL, "gamecore.so", "--app0", game.string()}, out, dir.path());
    ASSERT_TRUE(probe.WaitForOutput("input title: trophy 1 unlocked", 120)) << probe.Finish(5).out;
    const unsigned long window = ks::test::WindowByTitle(kInputWindowTitle);
    ASSERT_NE(window, 0u);

    {
        SCOPED_TRACE("trophy pop-up");
        // It slides in from the right edge over half a second and stays six:
        // look until it is in place.
        std::optional<WindowImage> image;
        double inside = 0.0;
        bool settled = false;
        PopupPlace place;
        Rgb background;
        for (int attempt = 0; attempt < 40 && !settled; ++attempt) {
            std::this_thread::sleep_for(100ms);
            image = ks::test::ReadWindowPixels(window);
            if (!image) continue; // still being mapped
            place = PlaceOfPopup(image->width, image->height);
            background = image->pixels[static_cast<size_t>(image->height / 2) * image->width + image->width / 4];
            inside = ShareDiffering(*image, place.inside, background);
            settled = inside >= 0.6 && ShareDiffering(*image, place.right_gap, background) == 0.0;
        }
        ASSERT_TRUE(image.has_value()) << "the window cannot be read";
        EXPECT_GE(inside, 0.6) << ks::test::SavePngOnFailure(*image, {}, "input_title_popup");
        for (const Region& clear : {place.right_gap, place.left_of_it}) {
            const auto check = ks::test::CheckRegion(*image, clear, background, 24);
            EXPECT_TRUE(check.ok) << check.message
                                  << ks::test::SavePngOnFailure(*image, check, "input_title_popup");
        }
        EXPECT_FALSE(Differs(background, {0x20, 0x40, 0x60})) << "the game's frame is not shown";
    }
    {
        SCOPED_TRACE("mouse motion over the captured window");
        ASSERT_TRUE(probe.WaitForOutput("input title: pad open", 60));
        // A click captures the pointer; its motion from then on is the game's.
        EXPECT_TRUE(ks::test::ClickWindow(window, 100, 100));
        bool moved = false;
        for (int step = 0; step < 30 && !moved; ++step) {
            ks::test::RunXdotool({"mousemove_relative", "--", step % 2 ? "-40" : "40", "0"});
            moved = probe.WaitForOutput("input title: right stick moved", 1);
        }
        EXPECT_TRUE(moved);
    }
    const ProgramRun run = probe.Finish(60);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
}

} // namespace
} // namespace ks::testing
