// Whole-file reads, and output files that appear complete or not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_replace.h"

namespace ks {

// Opens an input of the game's by the host layer's rule for the user's
// files (platform/file_read_rule.h): without waiting for a writer, and only
// when what the path leads to is a regular file. The descriptor; else -1
// with `why` empty when nothing is there (or a file stands where a folder
// on the way should be), or why in words: "a folder, not a file", "it is a
// named pipe, not a regular file", "Permission denied"; `error`, when
// given, gets the rule's error.
int open_input(const std::filesystem::path& path, std::string* why, std::error_code* error = nullptr);

// open_input; where it gives no descriptor, throws "failed to open file:
// <path>", with why in brackets when something is there.
int open_input_or_throw(const std::filesystem::path& path);

// The bytes of the input opened as `fd`, which is closed. Throws "failed to
// read file: <path>".
std::vector<uint8_t> read_input(int fd, const std::filesystem::path& path);

// open_input_or_throw, then read_input.
std::vector<uint8_t> read_file_bytes(const std::filesystem::path& path);

// Why `path` cannot be looked at, in words: "" when it can, or when it is
// simply not there. A link to nothing, the path itself or a folder on the
// way to it (a share that is away), is named, never taken for a missing
// file; so is a link on the way that leads to something that is no folder.
std::string unreachable_reason(const std::filesystem::path& path);

// Asks the kernel to back the untouched capacity of a large buffer with huge
// pages, so that filling it takes one page fault per 2 MiB instead of one per
// 4 KiB. Call between reserve() and the first write; a refusal changes nothing.
void prefer_huge_pages(const std::vector<uint8_t>& buffer);

// Writes into "<path>.dhtmp" and renames it over <path> on commit(). Anything
// that goes wrong before the rename leaves the previous file as it was and
// removes the temporary one. Write and commit failures throw
// "failed to write <path> (<reason>)". A <path> that is a link (an image kept on
// another disk) stays one: the file it leads to is replaced, its temporary
// beside it; a link that cannot be followed is never replaced.
class OutputFile {
public:
    // Throws open_error followed by the reason in brackets when the
    // temporary file cannot be created or a link at the path cannot be
    // followed.
    OutputFile(std::filesystem::path path, const std::string& open_error);

    void write(const void* data, size_t length);
    // The same bytes, but stretches of whole zero 4 KiB blocks (counted in
    // file offsets) are not written: they stay holes, which read back as
    // zeros. Memory images are mostly zero outside their segments' file
    // bytes, and this spares copying those zeros into the file.
    void write_leaving_holes(const uint8_t* data, size_t length);
    // Writes at `offset` from the start of the file; later writes follow on.
    void write_at(uint64_t offset, const void* data, size_t length);
    // Makes the file `length` bytes long (what is added reads as zeros);
    // later writes go at its end.
    void end_at(uint64_t length);
    void commit();

private:
    [[noreturn]] void fail(const std::error_code& error) const;

    std::filesystem::path path_;
    platform::FileReplacement file_;
};

// Removes the temporary files that OutputFiles for `outputs` (or for the
// files links at those paths lead to) left behind when
// their run was killed, and every temporary file directly in `folders`
// (folders written only through OutputFile). Returns how many were removed;
// a file that cannot be removed is left.
size_t remove_stale_temporaries(const std::vector<std::filesystem::path>& outputs,
                                const std::vector<std::filesystem::path>& folders);

// One buffer as a whole file, through OutputFile.
void write_file_atomically(const std::filesystem::path& path, const void* data, size_t length,
                           const std::string& open_error);

} // namespace ks
