/*
 * Reads whole input files and writes output files that are put in place by a final commit. On the
 * input side, open_input sorts failures into absent and otherwise, and read_input takes over the
 * descriptor and returns the bytes. OutputFile accepts bytes in sequence or at offsets, and these
 * calls share one file position. Its failures become exceptions that carry a reason, and the
 * cleanup finds leftovers by the suffix the writer gives its temporaries.
 */
#include "tools/ks_prepare/file_io.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file_read_rule.h"
#include "tools/ks_prepare/game_inputs.h"

namespace ks {
namespace {

// Shared by the writer and remove_stale_temporaries; if the two differed, leftovers would not be
// found.
constexpr std::string_view kTempSuffix = ".dhtmp";

// An errno of 0 would make an error_code that tests as success, so EIO takes its place.
std::error_code last_error() { return {errno ? errno : EIO, std::generic_category()}; }

} // namespace

// `why` ends up empty both on success and when the path does not exist, so callers must look at
// the descriptor first. ENOTDIR counts as absent too, since nothing can exist below a plain file.
int open_input(const std::filesystem::path& path, std::string* why, std::error_code* open_error) {
    std::error_code error;
    const int fd = platform::OpenFileToRead(path, &error);
    if (open_error != nullptr) *open_error = error;
    if (fd >= 0) {
        why->clear();
    } else if (error == platform::WriteRefusal::kFolder) {
        *why = "a folder, not a file";
    } else if (error.category() != std::generic_category()) {
        *why = error.message();
    } else if (error.value() == ENOENT || error.value() == ENOTDIR) {
        why->clear();
    } else {
        *why = error.message();
    }
    return fd;
}

// Takes ownership of `fd` and closes it on every way out, a failed allocation included.
std::vector<uint8_t> read_input(int fd, const std::filesystem::path& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        throw std::runtime_error("failed to read file: " + path.string());
    }
    std::vector<uint8_t> bytes;
    try {
        bytes.reserve(static_cast<size_t>(st.st_size));
        // Belongs between reserve and resize: the advice has to be in place before resize's zero
        // fill first touches the pages.
        prefer_huge_pages(bytes);
        bytes.resize(static_cast<size_t>(st.st_size));
    } catch (...) {
        ::close(fd);
        throw;
    }
    // pread may deliver less than asked, so the loop goes on from `done`. A result of 0 means the
    // file has shrunk since fstat and is a failure, never a short buffer.
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t got = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ::close(fd);
            throw std::runtime_error("failed to read file: " + path.string());
        }
        done += static_cast<size_t>(got);
    }
    ::close(fd);
    return bytes;
}

int open_input_or_throw(const std::filesystem::path& path) {
    std::string why;
    const int fd = open_input(path, &why);
    if (fd < 0) throw std::runtime_error("failed to open file: " + path.string() + (why.empty() ? "" : " (" + why + ")"));
    return fd;
}

std::vector<uint8_t> read_file_bytes(const std::filesystem::path& path) {
    return read_input(open_input_or_throw(path), path);
}

// Empty when the path can be reached or when links do not explain the failure. If /a/link points
// to a missing /b, then /a/link/x gives "on the way to it, /a/link is a link to /b, which is not
// there".
std::string unreachable_reason(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return {};
    const int error = errno;
    if (error != ENOENT && error != ENOTDIR) return std::generic_category().message(error);
    // The deepest entry on the way that is there tells: a link that leads
    // nowhere, or one on the way that leads to something no folder (the
    // user's link points elsewhere than meant), or a folder (or a file) in
    // which the rest is simply missing.
    for (std::filesystem::path at = path; at.has_relative_path(); at = at.parent_path()) {
        // lstat looks at the link itself, so a link that leads nowhere still counts as present.
        if (::lstat(at.c_str(), &st) != 0) continue;
        if (!S_ISLNK(st.st_mode)) return {};
        const bool there = ::stat(at.c_str(), &st) == 0;
        if (there && (at == path || S_ISDIR(st.st_mode))) return {};
        std::error_code ec;
        const std::filesystem::path leads_to = std::filesystem::read_symlink(at, ec);
        const std::string place = ec ? std::string("a place") : leads_to.string();
        const std::string which = there ? ", which is not a folder" : ", which is not there";
        if (at == path) return "it is a link to " + place + which;
        return "on the way to it, " + at.string() + " is a link to " + place + which;
    }
    return {};
}

// Rounds the start up and the end down to 2 MiB, so only whole huge pages get the advice: a buffer
// from 3 to 9 MiB is advised from 4 to 8. It goes by capacity, so reserved space counts before it
// is filled. The result is ignored because this is only a hint.
void prefer_huge_pages(const std::vector<uint8_t>& buffer) {
    constexpr uintptr_t kHugePage = 2u << 20;
    const auto start = reinterpret_cast<uintptr_t>(buffer.data());
    const uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (start + buffer.capacity()) & ~(kHugePage - 1);
    if (begin < end) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

OutputFile::OutputFile(std::filesystem::path path, const std::string& open_error)
    : path_(std::move(path)) {
    // The outputs are rebuilt from the dump by running again, so they are not
    // flushed to disk: that would double the cost of preparing.
    const platform::ReplaceOptions options{
        .temp_suffix = kTempSuffix,
        .durable = false,
        .through_links = true,
        .place_rule = [](const std::filesystem::path& asked, const platform::WritePlace& place) {
            // Device and inode identify a file whichever path leads to it; they are passed on only
            // when the place is taken.
            const FileIdentity found{place.st.st_dev, place.st.st_ino};
            return GameKeptFromOutputs::words_for(asked, place.target, place.taken ? &found : nullptr);
        },
    };
    if (const std::error_code error = file_.Open(path_, options)) {
        // The place rule's refusal brings its own wording, so `open_error` is left out.
        if (error == platform::WriteRefusal::kCallersRule) throw std::runtime_error(file_.refusal_words());
        const bool not_there = error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
        std::string why = not_there ? unreachable_reason(path_) : "";
        if (why.empty()) why = error.message();
        throw std::runtime_error(open_error + " (" + why + ")");
    }
}

void OutputFile::write(const void* data, size_t length) {
    if (const std::error_code error = file_.Write({static_cast<const char*>(data), length})) fail(error);
}

namespace {

bool all_zero(const uint8_t* data, size_t length) {
    // With the first byte zero and each byte equal to the next, all are zero; this spares a
    // separate zero block to compare with.
    return length == 0 || (data[0] == 0 && std::memcmp(data, data + 1, length - 1) == 0);
}

} // namespace

// Writes from the current position, alternating runs of data with holes. The skipped blocks read
// as zeros only where the file held nothing before, so the range must not have been written yet.
void OutputFile::write_leaving_holes(const uint8_t* data, size_t length) {
    constexpr uint64_t kBlock = 4096;
    const off_t start = file_.fd() < 0 ? -1 : ::lseek(file_.fd(), 0, SEEK_CUR);
    if (start < 0) fail(last_error());
    const auto position = static_cast<uint64_t>(start);
    // End (in `data`) of the file block that holds data[at].
    const auto block_end = [&](uint64_t at) {
        // Blocks follow file offsets, not `data`, because a hole saves space only over whole file
        // blocks. From position 1000, the first block ends at data offset 3096.
        return std::min<uint64_t>(length, ((position + at) / kBlock + 1) * kBlock - position);
    };
    const auto zero_block = [&](uint64_t at) { return all_zero(data + at, block_end(at) - at); };
    bool skipped = false;  // the last blocks were left as a hole
    for (uint64_t at = 0; at < length;) {
        uint64_t end = at;
        while (end < length && !zero_block(end)) end = block_end(end);
        if (end > at) {
            // Seeks first, because passing over a hole does not move the file position.
            write_at(position + at, data + at, end - at);
            skipped = false;
        }
        for (at = end; at < length && zero_block(at);) at = block_end(at);
        skipped = skipped || at > end;
    }
    // A hole at the end has no write after it to extend the file, so the length and the position
    // are set here.
    if (skipped) end_at(position + length);
}

// Moves the shared position: a following write continues behind these bytes. An offset too large
// for off_t turns negative and lseek refuses it.
void OutputFile::write_at(uint64_t offset, const void* data, size_t length) {
    const auto where = static_cast<off_t>(offset);
    if (file_.fd() < 0 || ::lseek(file_.fd(), where, SEEK_SET) != where) fail(last_error());
    write(data, length);
}

void OutputFile::end_at(uint64_t length) {
    const auto end = static_cast<off_t>(length);
    // ftruncate leaves the position alone, hence the seek to the new end.
    if (file_.fd() < 0 || ::ftruncate(file_.fd(), end) != 0 || ::lseek(file_.fd(), end, SEEK_SET) != end)
        fail(last_error());
}

void OutputFile::commit() {
    if (const std::error_code error = file_.Commit()) fail(error);
}

void OutputFile::fail(const std::error_code& error) const {
    if (error == platform::WriteRefusal::kCallersRule) throw std::runtime_error(file_.refusal_words());
    throw std::runtime_error("failed to write " + path_.string() + " (" + error.message() + ")");
}

// Outputs are followed through links to their target, as the writer is told to do, while folders
// are scanned for the suffix. Failures are passed over silently; the result counts the files
// actually removed.
size_t remove_stale_temporaries(const std::vector<std::filesystem::path>& outputs,
                                const std::vector<std::filesystem::path>& folders) {
    size_t removed = 0;
    const auto remove = [&](const std::filesystem::path& temp) {
        std::error_code ec;
        // symlink_status does not follow links, so a link or folder that happens to bear the
        // suffix stays.
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(temp, ec)) &&
            std::filesystem::remove(temp, ec))
            ++removed;
    };
    for (const auto& output : outputs) {
        std::filesystem::path target;
        if (!platform::FollowLinks(output, &target)) remove(target.string() + std::string(kTempSuffix));
    }
    for (const auto& folder : folders) {
        std::error_code ec;
        std::filesystem::directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().ends_with(kTempSuffix)) remove(it->path());
    }
    return removed;
}

void write_file_atomically(const std::filesystem::path& path, const void* data, size_t length,
                           const std::string& open_error) {
    OutputFile file(path, open_error);
    file.write(data, length);
    file.commit();
}

} // namespace ks
