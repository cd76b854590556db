/*
 * Makes one uniquely named temporary folder on first request and writes files whole, aborting if
 * either fails.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace ks::fuzz {
namespace {

struct Scratch {
    std::filesystem::path path;
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ks-fuzz-XXXXXX").string();
        // mkdtemp fills in the X's in place, so pattern then holds the real name.
        if (!::mkdtemp(pattern.data())) {
            std::perror("scratch folder");
            std::abort();
        }
        path = pattern;
    }
    ~Scratch() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

} // namespace

const std::filesystem::path& ScratchFolder() {
    static Scratch scratch;
    return scratch.path;
}

void WriteWholeFile(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // fclose is checked too, since buffered bytes may fail only when flushed.
    if (!file || (size != 0 && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
}

} // namespace ks::fuzz
