#include "gpu/shim/file_sys_stubs.h"

namespace Core::FileSys {

bool IsZArchiveFile(const std::filesystem::path&) {
    return false;
}

std::vector<u8> ReadGameFile(const std::filesystem::path&, std::string_view) {
    return {};
}

std::filesystem::path MntPoints::GetHostPath(std::string_view, bool* is_read_only, int) {
    if (is_read_only != nullptr) {
        *is_read_only = true;
    }
    // Handing the guest text back as a host path would let a guest path reach
    // the host's file system unchecked.
    return {};
}

std::shared_ptr<File> MntPoints::Open(const std::filesystem::path&, int, int) {
    return {};
}

} // namespace Core::FileSys
