/*
 * Implements a movable file object that owns a stdio stream and, on request, a shared memory
 * mapping of the file. Open records the path and modes even when it fails, and later calls use
 * them for logging and for telling a mapping from a descriptor. Operations that go round the stdio
 * buffer, such as resizing, syncing or asking for the size, flush it first so that stream and file
 * agree. Failing calls clear errno beforehand, so the logged text belongs to the call just made.
 */
#include "gpu/common/io_file.h"
#include "platform/file_replace.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gpu/common/error.h"
#include "gpu/common/path_util.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"

namespace Common::FS {
namespace fs = std::filesystem;

std::string_view StdioMode(FileAccessMode mode, FileType type) {
    const bool binary = type == FileType::BinaryFile;
    // An unknown type or mode yields an empty view, which Open reports as EINVAL.
    if (type != FileType::BinaryFile && type != FileType::TextFile) {
        return {};
    }
    switch (mode) {
    case FileAccessMode::Read:
        return binary ? "rb" : "r";
    case FileAccessMode::ReadWrite:
    // A shared writable mapping needs a descriptor open for both reading and writing, hence the
    // same mode as ReadWrite.
    case FileAccessMode::ReadWriteMapped:
        return binary ? "r+b" : "r+";
    case FileAccessMode::Append:
        return binary ? "ab" : "a";
    case FileAccessMode::ReadAppend:
        return binary ? "a+b" : "a+";
    case FileAccessMode::Write:
        return binary ? "wb" : "w";
    }
    return {};
}

IOFile::IOFile() = default;

IOFile::IOFile(const fs::path& path, FileAccessMode mode, FileType type, FileShareFlag flag) {
    Open(path, mode, type, flag);
}

IOFile::~IOFile() {
    Close();
}

IOFile::IOFile(IOFile&& other) noexcept {
    // The members start from their default initialisers, so the swap leaves other as a closed
    // file.
    Swap(other);
}

IOFile& IOFile::operator=(IOFile&& other) noexcept {
    // The stream held here before moves into other and stays open until other is closed, reopened
    // or destroyed.
    Swap(other);
    return *this;
}

void IOFile::Swap(IOFile& other) noexcept {
    std::swap(file, other.file);
    std::swap(file_path, other.file_path);
    std::swap(file_access_mode, other.file_access_mode);
    std::swap(file_type, other.file_type);
    std::swap(share_flag, other.share_flag);
    std::swap(file_mapping, other.file_mapping);
    std::swap(mapping_size, other.mapping_size);
}

int IOFile::Open(const fs::path& path, FileAccessMode mode, FileType type, FileShareFlag flag) {
    // This must come before the fields are overwritten: Close reads the old access mode to decide
    // on unmapping and the old path for its log line.
    Close();
    file_path = path;
    file_access_mode = mode;
    file_type = type;
    share_flag = flag;
    const std::string_view stdio_mode = StdioMode(mode, type);
    errno = 0;
    if (!stdio_mode.empty()) {
        // The copy into a std::string supplies the terminating null that fopen needs and a
        // string_view does not promise.
        file = std::fopen(path.c_str(), std::string{stdio_mode}.c_str());
    }
    if (file == nullptr) {
        // When the mode was empty, fopen never ran and errno is still 0; EINVAL keeps the result
        // from looking like success.
        const int error = errno != 0 ? errno : EINVAL;
        LOG_ERROR(Common_Filesystem, "Failed to open the file at path={}, error_message={}",
                  PathToUTF8String(path), NativeErrorToString(error));
        return error;
    }
    return 0;
}

void IOFile::Close() {
    // In the other modes file_mapping holds a descriptor number, not an address, so it must not
    // reach munmap; fclose closes that descriptor.
    if (file_mapping != 0 && file_access_mode == FileAccessMode::ReadWriteMapped) {
        munmap(reinterpret_cast<void*>(file_mapping), mapping_size);
    }
    file_mapping = 0;
    mapping_size = 0;
    if (file == nullptr) {
        return;
    }
    errno = 0;
    if (std::fclose(file) != 0) {
        LOG_ERROR(Common_Filesystem, "Failed to close the file at path={}, ec_message={}",
                  PathToUTF8String(file_path), GetLastErrorMsg());
    }
    // The stream is gone even when fclose fails, so the pointer is dropped either way; closing it
    // again would be undefined.
    file = nullptr;
}

bool IOFile::Unlink() {
    if (!IsOpen()) {
        return false;
    }
    std::error_code ec;
    // remove also returns false, with ec clear, when the name does not exist, which is why the
    // message depends on ec.
    if (!fs::remove(file_path, ec)) {
        LOG_ERROR(Common_Filesystem, "Failed to unlink the file at path={}, ec_message={}",
                  PathToUTF8String(file_path), ec ? ec.message() : "no such file");
        return false;
    }
    return true;
}

uintptr_t IOFile::GetFileMapping() {
    if (!IsOpen()) {
        return 0;
    }
    if (file_mapping != 0) {
        return file_mapping;
    }
    const int fd = fileno(file);
    if (file_access_mode != FileAccessMode::ReadWriteMapped) {
        // The descriptor still belongs to the stream, so the caller must not close it, and it is
        // invalid after Close.
        file_mapping = static_cast<uintptr_t>(fd);
        return file_mapping;
    }
    const u64 size = GetSize();
    // mmap rejects a length of zero, so an empty file counts as a failure. GetSize has already
    // flushed the stream, so buffered writes are part of what gets mapped.
    void* mapped = size == 0 ? MAP_FAILED
                             : mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        LOG_ERROR(Common_Filesystem, "Failed to map the file at path={}, ec_message={}",
                  PathToUTF8String(file_path), size == 0 ? "empty file" : GetLastErrorMsg());
        return 0;
    }
    file_mapping = reinterpret_cast<uintptr_t>(mapped);
    // Close needs the length used here for munmap; a later SetSize does not change the mapping.
    mapping_size = size;
    return file_mapping;
}

std::string IOFile::ReadString(std::size_t size) const {
    std::string text(size, '\0');
    // Trims the string to what was read: asking for 100 bytes when 40 remain gives 40 characters,
    // and a closed file gives an empty string.
    text.resize(ReadBytes(text.data(), 1, size));
    return text;
}

bool IOFile::Flush() const {
    if (!IsOpen()) {
        return false;
    }
    errno = 0;
    if (std::fflush(file) != 0) {
        LOG_ERROR(Common_Filesystem, "Failed to flush the file at path={}, ec_message={}",
                  PathToUTF8String(file_path), GetLastErrorMsg());
        return false;
    }
    return true;
}

bool IOFile::Commit() const {
    if (!IsOpen()) {
        return false;
    }
    errno = 0;
    // The order matters: fflush hands the stdio buffer to the kernel, and only then can fsync push
    // those bytes to the disk.
    if (std::fflush(file) != 0 || fsync(fileno(file)) != 0) {
        LOG_ERROR(Common_Filesystem, "Failed to commit the file at path={}, ec_message={}",
                  PathToUTF8String(file_path), GetLastErrorMsg());
        return false;
    }
    return true;
}

bool IOFile::SetSize(u64 size) const {
    if (!IsOpen()) {
        return false;
    }
    errno = 0;
    // Bytes still buffered would otherwise be written after the resize and could lengthen the file
    // again. The stream position does not move, even when it now lies past the end.
    if (std::fflush(file) != 0 || ftruncate(fileno(file), static_cast<off_t>(size)) != 0) {
        LOG_ERROR(Common_Filesystem, "Failed to resize the file at path={}, size={}, ec_message={}",
                  PathToUTF8String(file_path), size, GetLastErrorMsg());
        return false;
    }
    return true;
}

u64 IOFile::GetSize() const {
    if (!IsOpen()) {
        return 0;
    }
    std::fflush(file);
    struct stat st {};
    errno = 0;
    if (fstat(fileno(file), &st) != 0) {
        LOG_ERROR(Common_Filesystem, "Failed to retrieve the file size of path={}, ec_message={}",
                  PathToUTF8String(file_path), GetLastErrorMsg());
        return 0;
    }
    return static_cast<u64>(st.st_size);
}

bool IOFile::Seek(s64 offset, SeekOrigin origin) const {
    if (!IsOpen()) {
        return false;
    }
    int whence = SEEK_SET;
    switch (origin) {
    case SeekOrigin::SetOrigin:
        whence = SEEK_SET;
        break;
    case SeekOrigin::CurrentPosition:
        whence = SEEK_CUR;
        break;
    case SeekOrigin::End:
        whence = SEEK_END;
        break;
    default:
        UNREACHABLE_MSG("Impossible SeekOrigin {}", static_cast<u32>(origin));
    }
    errno = 0;
    if (fseeko(file, static_cast<off_t>(offset), whence) != 0) {
        LOG_ERROR(Common_Filesystem,
                  "Failed to seek the file at path={}, offset={}, origin={}, ec_message={}",
                  PathToUTF8String(file_path), offset, static_cast<u32>(origin), GetLastErrorMsg());
        return false;
    }
    return true;
}

s64 IOFile::Tell() const {
    if (!IsOpen()) {
        return 0;
    }
    // A failing ftello gives -1, which is passed on without a log line.
    return static_cast<s64>(ftello(file));
}

std::size_t IOFile::ReadBytes(void* data, std::size_t element_size, std::size_t count) const {
    if (!IsOpen() || count == 0) {
        return 0;
    }
    errno = 0;
    const std::size_t read = std::fread(data, element_size, count, file);
    // A short count at the end of the file is normal; only a set error indicator makes it a
    // failure.
    if (read != count && std::ferror(file)) {
        LOG_ERROR(Common_Filesystem, "Failed to read file, error = {}, path={}", GetLastErrorMsg(),
                  PathToUTF8String(file_path));
        // The indicator is sticky, so leaving it set would make a later short read at the end of
        // the file look like an error.
        std::clearerr(file);
    }
    return read;
}

std::size_t IOFile::WriteBytes(const void* data, std::size_t element_size, std::size_t count) const {
    if (!IsOpen()) {
        return 0;
    }
    errno = 0;
    // An empty write skips fwrite, so data may be null, but the stream is still flushed.
    const std::size_t written = count == 0 ? 0 : std::fwrite(data, element_size, count, file);
    // Flushing here brings out errors that buffering would hide until later, such as a full disk,
    // and lets a read follow directly on the same stream.
    const bool flushed = std::fflush(file) == 0;
    if (written != count || !flushed) {
        LOG_ERROR(Common_Filesystem, "Failed to write to file, error = {}, path={}",
                  GetLastErrorMsg(), PathToUTF8String(file_path));
        std::clearerr(file);
        // Bytes that never reached the file are not reported as written.
        return flushed ? written : 0;
    }
    return written;
}

bool WriteFileReplacing(const fs::path& path, std::span<const u8> data) {
    const std::string_view bytes{reinterpret_cast<const char*>(data.data()), data.size()};
    // An error_code tests true when it holds an error, so this branch is the failure path.
    if (const std::error_code error = ks::platform::ReplaceFileContents(path, bytes)) {
        LOG_ERROR(Common_Filesystem, "Failed to replace the file at path={}, ec_message={}",
                  PathToUTF8String(path), error.message());
        return false;
    }
    return true;
}

} // namespace Common::FS
