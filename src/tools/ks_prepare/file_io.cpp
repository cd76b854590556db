#include "tools/ks_prepare/file_io.h"

#include <sys/mman.h>

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace ks {

std::vector<uint8_t> read_file_bytes(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw std::runtime_error("failed to open file: " + path.string() + " (a folder, not a file)");
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("failed to open file: " + path.string());
    const std::streamoff size = in.tellg();
    if (size < 0) throw std::length_error("cannot create std::vector larger than max_size()");
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(size));
    prefer_huge_pages(bytes);
    bytes.resize(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    if (in.gcount() != size) throw std::runtime_error("failed to read file: " + path.string());
    return bytes;
}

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
    if (file_.Open(path_, {.temp_suffix = ".dhtmp", .durable = false}))
        throw std::runtime_error(open_error);
}

void OutputFile::write(const void* data, size_t length) {
    if (file_.Write({static_cast<const char*>(data), length})) fail();
}

void OutputFile::commit() {
    if (file_.Commit()) fail();
}

void OutputFile::fail() const { throw std::runtime_error("failed to write " + path_.string()); }

void write_file_atomically(const std::filesystem::path& path, const void* data, size_t length,
                           const std::string& open_error) {
    OutputFile file(path, open_error);
    file.write(data, length);
    file.commit();
}

} // namespace ks
