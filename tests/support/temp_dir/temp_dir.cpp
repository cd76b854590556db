/*
 * Creates uniquely named folders with mkdtemp and deletes them on destruction. TempWorkingDir also
 * switches the working folder to such a folder and back, which affects the whole process.
 */
#include "temp_dir/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace ks::testing {

TempDir::TempDir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "_XXXXXX";
    // mkdtemp replaces the six X's in place, so pattern then holds the real path.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot create a temporary folder from " + pattern);
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::Write(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
}

TempWorkingDir::TempWorkingDir(const std::string& prefix)
    : folder_(prefix), previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder_.path());
}

// Runs before folder_ is destroyed, so the process leaves the folder before it is removed.
TempWorkingDir::~TempWorkingDir() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

void TempWorkingDir::MakeFolder(const std::string& relative) const {
    std::filesystem::create_directories(folder_.path() / relative);
}

}  // namespace ks::testing
