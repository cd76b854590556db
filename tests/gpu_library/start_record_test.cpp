// The start record's defaults, field by field.
#include <gtest/gtest.h>

#include "gpu/gpu_library.h"
#include "gpu/start_record.h"

namespace {

// Turns start records into settings with ReadStartRecord and compares them field by field. A null
// string or a zero size is replaced without touching its neighbours, so width 0 with height 900
// gives 1280 by 900. The SDK version and the attribute pass through unchanged, even when 0.
TEST(StartRecord, EachFieldDefaultsOnItsOwn) {
    const struct {
        const char* what;
        KsGpuConfig record;
        const char* title;
        const char* title_id;
        const char* capture_dir;
        u32 width;
        u32 height;
    } cases[] = {
        {"all empty", {}, "Zarvik & Brimbo", "CUSA55501", "user/captures", 1280, 720},
        {"width 0, height 900", {nullptr, nullptr, nullptr, 0, 0, 0, 900}, "Zarvik & Brimbo",
         "CUSA55501", "user/captures", 1280, 900},
        {"width 1920, height 0", {nullptr, nullptr, nullptr, 0, 0, 1920, 0}, "Zarvik & Brimbo",
         "CUSA55501", "user/captures", 1920, 720},
        {"everything given", {"Title", "CUSA55502", "/tmp/u", 0x4508101, 2, 1920, 1080}, "Title",
         "CUSA55502", "/tmp/u", 1920, 1080},
    };
    for (const auto& c : cases) {
        const Gpu::StartSettings s = Gpu::ReadStartRecord(&c.record);
        EXPECT_EQ(s.title, c.title) << c.what;
        EXPECT_EQ(s.title_id, c.title_id) << c.what;
        // The capture directory follows the record's user_dir: "/tmp/u" is used as it is, and null
        // gives "user/captures".
        EXPECT_EQ(s.capture_dir, c.capture_dir) << c.what;
        // A null user_dir has no default here and leaves the optional without a value.
        EXPECT_EQ(s.user_dir.has_value(), c.record.user_dir != nullptr) << c.what;
        EXPECT_EQ(s.sdk_version, c.record.sdk_version) << c.what;
        EXPECT_EQ(s.attribute, c.record.attribute) << c.what;
        EXPECT_EQ(s.width, c.width) << c.what;
        EXPECT_EQ(s.height, c.height) << c.what;
    }
    // A null record is accepted too and gets the default title ID.
    EXPECT_EQ(Gpu::ReadStartRecord(nullptr).title_id, "CUSA55501");
}

} // namespace
