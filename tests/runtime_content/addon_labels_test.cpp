// Which folders count as installed add-ons.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "runtime/content/app_content.h"
#include "temp_dir/temp_dir.h"

namespace dovo4::runtime::content {
namespace {

using Labels = std::vector<std::string>;

// Checks which folder names are collected as add-on labels from user/addcont/<group>/<label> and
// from an optional DLC folder. Each table row builds its own temporary tree, runs
// collect_addon_labels on it and compares the whole list, order included. A second test covers the
// limits: 64 labels at most, and paths close to the longest the host allows.
struct Case {
    const char* what;
    std::vector<std::string> folders;  // below the temporary folder
    std::vector<std::string> files;
    bool with_dlc_dir;
    Labels expected;
};

TEST(AddonLabels, CollectedFromAddcontAndTheDlcFolder) {
    const std::string long16 = "ABCDEFGHIJKLMNOP", long17 = long16 + "Q";
    const Case cases[] = {
        {"nothing there", {}, {}, false, {}},
        {"one group", {"user/addcont/A/L1", "user/addcont/A/L2"}, {}, false, {"L1", "L2"}},
        {"duplicates across groups", {"user/addcont/A/L1", "user/addcont/B/L1"}, {}, false, {"L1"}},
        {"hidden groups and labels",
         {"user/addcont/.A/L1", "user/addcont/B/.L2", "user/addcont/B/L3"}, {}, false, {"L3"}},
        {"16 characters at most",
         {"user/addcont/A/" + long16, "user/addcont/A/" + long17}, {}, false, {long16}},
        {"plain files are not add-ons", {"user/addcont/A"}, {"user/addcont/A/F", "user/addcont/G"},
         false, {}},
        {"the DLC folder adds its labels",
         {"user/addcont/A/L1", "dlc/L1", "dlc/L9", "dlc/.x"}, {"dlc/file"}, true, {"L1", "L9"}},
    };
    for (const Case& c : cases) {
        const ks::testing::TempDir root("ks_addons");
        // Folders come first because the listed files lie inside them.
        for (const std::string& f : c.folders) std::filesystem::create_directories(root.path() / f);
        for (const std::string& f : c.files) root.Write(f, "x");
        const std::string dlc = (root.path() / "dlc").string();
        // The DLC path is passed only when the row asks for it; null means that there is no such
        // folder.
        EXPECT_EQ(collect_addon_labels((root.path() / "user").string(),
                                       c.with_dlc_dir ? dlc.c_str() : nullptr),
                  c.expected)
            << c.what;
    }
}

TEST(AddonLabels, AtMost64AndPathsWithinTheLimit) {
    const ks::testing::TempDir root("ks_addons");
    // Makes 70 valid labels, L100 to L169, six more than the limit.
    for (int i = 0; i < 70; ++i)
        std::filesystem::create_directories(root.path() / "user/addcont/A" / ("L" + std::to_string(100 + i)));
    EXPECT_EQ(collect_addon_labels((root.path() / "user").string(), nullptr).size(), 64u);

    // A DLC folder 4090 characters long: "L1" still fits in 4095 characters
    // (longer paths cannot be made on this host at all).
    std::filesystem::path deep = root.path();
    while (deep.string().size() < 4090 - 201) deep /= std::string(200, 'd');
    // The loop stops at 3,889 characters or more, so this last name has at most 200, within the
    // usual limit of 255 for one name. The 1 taken off is for the separator. Adding "/L1" to 4,090
    // characters gives 4,093.
    deep /= std::string(4090 - deep.string().size() - 1, 'e');
    ASSERT_EQ(deep.string().size(), 4090u);
    std::filesystem::create_directories(deep / "L1");
    // The user folder does not exist, which is not an error, so the single label can only come
    // from the long path.
    EXPECT_EQ(collect_addon_labels((root.path() / "none").string(), deep.c_str()), Labels{"L1"});
}

}  // namespace
}  // namespace dovo4::runtime::content
