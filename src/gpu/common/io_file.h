// The GPU side's file object over a stdio stream.
//
//   Common::FS::IOFile file{path, FileAccessMode::Write};
//   if (file.IsOpen()) file.WriteSpan(std::span{words});
//
// Every failing operation logs one line (class Common_Filesystem) with the
// path and the host's error text and reports failure through its result; an
// operation on a closed file reports failure or 0 without logging. Read and
// write errors (a full disk) are logged and returned as short counts; they
// never stop the process. Share flags are recorded only (Linux has no
// mandatory sharing control). To replace a file whole, use WriteFileReplacing.
#pragma once

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "gpu/shim/types.h"

namespace Common::FS {

/// How a file is opened (the value is the access mode number).
enum class FileAccessMode : u32 {
    Read = 1,            ///< existing file, reading ("rb")
    ReadWrite = 2,       ///< existing file, reading and writing ("r+b")
    ReadWriteMapped = 3, ///< as ReadWrite; GetFileMapping maps the whole file
    Append = 4,          ///< writing at the end, created when missing ("ab")
    ReadAppend = 5,      ///< reading, writing at the end ("a+b")
    Write = 8,           ///< writing from the start, created or truncated ("wb")
};

enum class FileType : u32 {
    BinaryFile = 0,
    TextFile = 1,
};

/// What other openers are denied (advisory on this host).
enum class FileShareFlag : u32 {
    ShareNone = 0,      ///< no sharing control
    ShareReadOnly = 1,  ///< deny other writers
    ShareWriteOnly = 2, ///< deny other readers
    ShareReadWrite = 3, ///< deny nobody
    ShareDenyAll = 4,   ///< deny readers and writers (any larger value too)
};

enum class SeekOrigin : u32 {
    SetOrigin = 0,
    CurrentPosition = 1,
    End = 2,
};

/// The stdio mode of an access mode and file type; empty for unknown ones.
std::string_view StdioMode(FileAccessMode mode, FileType type);

class IOFile final {
public:
    IOFile();
    explicit IOFile(const std::filesystem::path& path, FileAccessMode mode,
                    FileType type = FileType::BinaryFile,
                    FileShareFlag flag = FileShareFlag::ShareReadOnly);
    ~IOFile();

    IOFile(const IOFile&) = delete;
    IOFile& operator=(const IOFile&) = delete;
    IOFile(IOFile&& other) noexcept;
    IOFile& operator=(IOFile&& other) noexcept;

    /// Closes any open stream and opens path; returns the host error number (0 on success).
    int Open(const std::filesystem::path& path, FileAccessMode mode,
             FileType type = FileType::BinaryFile,
             FileShareFlag flag = FileShareFlag::ShareReadOnly);
    void Close();
    [[nodiscard]] bool IsOpen() const {
        return file != nullptr;
    }

    /// Removes the file's name now; the open stream keeps its data until closed.
    bool Unlink();

    /// ReadWriteMapped: address of a shared read-write mapping of the whole file;
    /// other modes: the file descriptor. Cached; 0 on failure (logged).
    uintptr_t GetFileMapping();

    std::string ReadString(std::size_t size) const;

    bool Flush() const;
    /// Flushes and writes through to the disk.
    bool Commit() const;
    bool SetSize(u64 size) const;
    /// Flushes, then the size from the file system; 0 on failure.
    u64 GetSize() const;
    bool Seek(s64 offset, SeekOrigin origin = SeekOrigin::SetOrigin) const;
    s64 Tell() const;

    [[nodiscard]] const std::filesystem::path& GetPath() const {
        return file_path;
    }
    [[nodiscard]] FileAccessMode GetAccessMode() const {
        return file_access_mode;
    }
    [[nodiscard]] FileType GetType() const {
        return file_type;
    }

    /// Reads up to count elements into data; returns the number read.
    template <typename T>
    std::size_t ReadRaw(void* data, std::size_t count) const {
        static_assert(std::is_trivially_copyable_v<T>);
        return ReadBytes(data, sizeof(T), count);
    }

    /// Reads as many elements as the vector holds; returns the number read.
    template <typename T>
    std::size_t Read(std::vector<T>& data) const {
        static_assert(std::is_trivially_copyable_v<T>);
        return ReadBytes(data.data(), sizeof(T), data.size());
    }

    /// Writes count elements; the stream is flushed after the call.
    template <typename T>
    std::size_t WriteRaw(const void* data, std::size_t count) const {
        static_assert(std::is_trivially_copyable_v<T>);
        return WriteBytes(data, sizeof(T), count);
    }

    template <typename T, std::size_t Extent>
    std::size_t WriteSpan(std::span<T, Extent> data) const {
        static_assert(std::is_trivially_copyable_v<T>);
        return WriteBytes(data.data(), sizeof(T), data.size());
    }

    template <typename T>
    std::size_t WriteSpan(const std::vector<T>& data) const {
        return WriteSpan(std::span<const T>{data});
    }

    std::size_t WriteString(std::string_view text) const {
        return WriteBytes(text.data(), 1, text.size());
    }

private:
    std::size_t ReadBytes(void* data, std::size_t element_size, std::size_t count) const;
    std::size_t WriteBytes(const void* data, std::size_t element_size, std::size_t count) const;
    void Swap(IOFile& other) noexcept;

    std::FILE* file = nullptr;
    std::filesystem::path file_path;
    FileAccessMode file_access_mode{};
    FileType file_type{};
    FileShareFlag share_flag{};
    uintptr_t file_mapping = 0;
    u64 mapping_size = 0;
};

/// Replaces path whole: writes a temporary file beside it, flushes it to the
/// disk and renames it over path. On failure path is untouched; false (logged).
bool WriteFileReplacing(const std::filesystem::path& path, std::span<const u8> data);

} // namespace Common::FS
