// A fresh folder under the system's temporary folder, removed at scope end.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace ks::testing {

class ScratchDir {
public:
    ScratchDir() {
        std::random_device random;
        // Two random numbers make a clash unlikely; create_directories would accept an existing
        // folder.
        path_ = std::filesystem::temp_directory_path() /
                ("ks-test-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        // A test may have removed the folder's write permission, which would stop its entries
        // being deleted. Errors go to ec because an exception leaving a destructor ends the
        // process.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would delete the same folder a second time.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

} // namespace ks::testing
