#pragma once
// A content library with a version-1 profile handed over and, optionally, a
// working folder of its own (the user folder is "user" inside it).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include "runtime/content/app_content.h"
#include "temp_dir/temp_dir.h"

namespace dovo4::runtime::content {

inline void configure_profile(int32_t version, int32_t p1 = 11, int32_t p2 = -22, int32_t p3 = 33,
                              int32_t p4 = 44) {
    const int32_t body[5] = {version, p1, p2, p3, p4};
    ASSERT_TRUE(runtime_content_configure(body));
}

// The working folder is a fresh temporary one while the object lives.
class InTempFolder {
public:
    InTempFolder() : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder_.path());
    }
    ~InTempFolder() { std::filesystem::current_path(previous_); }
    const std::filesystem::path& path() const { return folder_.path(); }
    void make_folder(const std::string& relative) const {
        std::filesystem::create_directories(folder_.path() / relative);
    }

private:
    ks::testing::TempDir folder_{"ks_content"};
    std::filesystem::path previous_;
};

}  // namespace dovo4::runtime::content
