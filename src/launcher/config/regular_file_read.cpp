#include "launcher/config/regular_file_read.h"

#include "launcher/config/path_state.h"

namespace ks {

namespace {

// Through the launcher's path calls; the words for why a file was not
// opened or read are OpenFailureReason's: "" when nothing is there (a link
// on the way that leads to nothing is a reason).
constexpr platform::FileReadCalls kPathCalls{.open = &PathOpen};

}  // namespace

int OpenRegularFile(const std::filesystem::path& path, std::string* why_not) {
    std::error_code error;
    const int fd = platform::OpenFileToRead(path, &error, nullptr, kPathCalls);
    if (fd < 0 && why_not != nullptr) *why_not = OpenFailureReason(path, error);
    return fd;
}

RegularFileRead ReadRegularFile(const std::filesystem::path& path, size_t limit) {
    platform::FileRead read = platform::ReadWholeFile(path, limit, kPathCalls);
    RegularFileRead result;
    if (read.Read()) {
        result.outcome = RegularFileRead::Outcome::Read;
        result.bytes = std::move(read.bytes);
        return result;
    }
    result.reason = !read.too_large.empty() ? read.too_large : OpenFailureReason(path, read.error);
    if (read.error.category() == std::generic_category() && read.too_large.empty()) result.error = read.error.value();
    result.outcome = result.reason.empty() ? RegularFileRead::Outcome::Missing : RegularFileRead::Outcome::Failed;
    return result;
}

}  // namespace ks
