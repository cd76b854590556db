// The per-game shader store: a folder of small files, one per blob, named by
// the caller and suffixed by the blob's kind. Writes go to one background
// thread ("Mirrowen:PipelineCacheIO") so compiling on the command-processor
// thread never waits for the disk; each file is replaced whole (temporary
// file, flush, rename), so a crash never leaves a truncated blob. Reads are
// synchronous (the start-up preload). While open, the store is one of the
// runtime's stop hooks: a stop (a guest exit, a closed window, a STOP line)
// waits a bounded time for the queued writes before the process ends. A store
// that cannot be written says so once, at its first failed write.
//
//   BlobStore store;
//   store.Open(folder);
//   store.Save(BlobKind::Key, "g_0x...", bytes);   // queued
//   auto bytes = store.Load(BlobKind::Meta, "0x...");
//   store.Close();                                 // every queued write done
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gpu/shim/types.h"

namespace Vulkan {

enum class BlobKind : u32 { Meta = 0, Spv = 1, Key = 2, Bin = 3 };

/// "meta", "spv", "key", "bin".
std::string_view BlobExtension(BlobKind kind);

class BlobStore {
public:
    /// Blobs larger than this are not read (a damaged or foreign file).
    static constexpr u64 kMaxBlobBytes = u64{64} << 20;

    BlobStore() = default;
    ~BlobStore();
    BlobStore(const BlobStore&) = delete;
    BlobStore& operator=(const BlobStore&) = delete;

    /// Creates the folder when nothing is there, removes the temporary files
    /// a killed run left, and starts the writer.
    /// False (logged) when the folder cannot be made.
    bool Open(const std::filesystem::path& folder);
    /// Waits until every queued write is on disk, stops the writer.
    void Close();
    bool IsOpen() const {
        return opened_;
    }
    const std::filesystem::path& Folder() const {
        return folder_;
    }

    /// Queues a write; false when the store is closed or the name is not a
    /// plain file name.
    bool Save(BlobKind kind, std::string_view name, std::vector<u8> data);
    /// Queues the removal of one blob (after the writes queued before it);
    /// false when the store is closed or the name is not a plain file name.
    bool Remove(BlobKind kind, std::string_view name);
    /// The blob's bytes; empty when closed, missing, unreadable or too large.
    std::vector<u8> Load(BlobKind kind, std::string_view name) const;
    /// Load into `out`, reusing its memory: a caller reading many blobs one
    /// after another touches no new pages for each. False (and `out` empty)
    /// where Load gives nothing.
    bool LoadInto(BlobKind kind, std::string_view name, std::vector<u8>& out) const;
    /// Calls `visit` with the name (without extension) and bytes of every
    /// blob of the kind, in name order; the bytes are empty for a blob that
    /// is empty or cannot be read whole (too large, not a regular file).
    void ForEachBlob(BlobKind kind,
                     const std::function<void(std::string_view name, std::vector<u8>)>& visit) const;
    /// Waits for the queued writes, then removes every blob of the store
    /// (a stale store begins again empty). Other files are left alone.
    void RemoveAllBlobs();
    /// Waits until the writes queued so far are done.
    void Flush();
    /// Flush, but for at most `limit`; false (logged) when writes were still
    /// queued then. Returns at once on the writer thread itself.
    bool FlushFor(std::chrono::milliseconds limit);

    /// What a stop waits for the queued writes.
    static constexpr std::chrono::milliseconds kStopDrainLimit{5000};

    /// Writes that failed; the first one is logged with its reason.
    u64 FailedWrites() const;

private:
    static void DrainAtStop(void* store);
    std::filesystem::path BlobPath(BlobKind kind, std::string_view name) const;
    void Queue(std::function<void()> task);
    void Run();

    std::filesystem::path folder_;
    bool opened_ = false;
    std::thread writer_;
    mutable std::mutex mutex_;
    std::condition_variable work_cv_;
    std::condition_variable done_cv_;
    std::deque<std::function<void()>> queue_;
    u32 in_flight_ = 0;
    bool stop_ = false;
    u64 failed_writes_ = 0;
};

/// Reads a whole file of at most `max_bytes`; empty when it cannot be read
/// or is larger.
std::vector<u8> ReadWholeFile(const std::filesystem::path& path, u64 max_bytes);
/// The same into `out`, whose memory is reused; false (and `out` empty) when
/// the file cannot be read whole.
bool ReadWholeFileInto(const std::filesystem::path& path, u64 max_bytes, std::vector<u8>& out);

} // namespace Vulkan
