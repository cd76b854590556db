#pragma once

#include <filesystem>
#include <string>

namespace ks::testing {

// A fresh folder under $TMPDIR (else /tmp), removed with everything in it when
// the object goes. `prefix` names the folder so a leftover one can be traced.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "ks_test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes `bytes` to path()/name, creating parent folders; returns the path.
    std::filesystem::path Write(const std::string& name, const std::string& bytes) const;

private:
    std::filesystem::path path_;
};

}  // namespace ks::testing
