#pragma once
// A game folder and a user folder configured as the file system's mounts.

#include <gtest/gtest.h>

#include <string>

#include "runtime/files/runtime_files.h"
#include "temp_dir/temp_dir.h"

namespace ks::testing {

class FileFixture : public ::testing::Test {
protected:
    FileFixture() : dir_("ks_files") {
        std::filesystem::create_directories(game());
        runtime_file_configure(game().c_str(), user().c_str());
    }

    std::filesystem::path game() const { return dir_.path() / "game"; }
    std::filesystem::path user() const { return dir_.path() / "user"; }
    const TempDir& dir() const { return dir_; }

    void write_game(const std::string& name, const std::string& bytes) const {
        dir_.Write("game/" + name, bytes);
    }

    // The whole file behind a guest path, read through the file library.
    std::string read_all(const std::string& guest_path) const {
        const int fd = runtime_file_open(guest_path.c_str(), 0);
        if (fd < 0) return "<open " + std::to_string(fd) + ">";
        std::string out;
        char buffer[4096];
        for (ssize_t n; (n = runtime_file_read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
        runtime_file_close(fd);
        return out;
    }

private:
    TempDir dir_;
};

std::string read_host(const std::filesystem::path& path);

} // namespace ks::testing
