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

// A fresh temporary folder that is the working folder while the object
// lives (the previous one is restored after).
class TempWorkingDir {
public:
    explicit TempWorkingDir(const std::string& prefix = "ks_cwd");
    ~TempWorkingDir();
    TempWorkingDir(const TempWorkingDir&) = delete;
    TempWorkingDir& operator=(const TempWorkingDir&) = delete;

    const std::filesystem::path& path() const { return folder_.path(); }
    // Creates the folder path()/relative with its parents.
    void MakeFolder(const std::string& relative) const;
    std::filesystem::path Write(const std::string& name, const std::string& bytes) const {
        return folder_.Write(name, bytes);
    }

private:
    TempDir folder_;
    std::filesystem::path previous_;
};

}  // namespace ks::testing
