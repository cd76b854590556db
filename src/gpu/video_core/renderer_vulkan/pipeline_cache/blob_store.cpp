/*
 * Keeps each blob as one file in a folder, named by the caller's name plus an extension for its
 * kind. Saves and removals become tasks that one writer thread runs in the order they were queued,
 * while loads and folder walks read the disk on the calling thread. A load therefore sees a queued
 * save only once its task has run, which Flush waits for. The queue, the count of unfinished tasks
 * and the failure count are shared under mutex_. Saves, removals and loads are refused until Open
 * has succeeded, and Close lets the queue drain before it joins the writer.
 */
#include "gpu/video_core/renderer_vulkan/pipeline_cache/blob_store.h"

#include <algorithm>
#include <cerrno>
#include <span>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gpu/common/thread.h"
#include "gpu/shim/log.h"
#include "platform/file_replace.h"
#include "runtime/registry/runtime_stop.h"

namespace Vulkan {

namespace fs = std::filesystem;

// RemoveAllBlobs spells these extensions out again, so a new kind has to be added there too.
std::string_view BlobExtension(BlobKind kind) {
    switch (kind) {
    case BlobKind::Meta:
        return "meta";
    case BlobKind::Spv:
        return "spv";
    case BlobKind::Key:
        return "key";
    case BlobKind::Bin:
        return "bin";
    }
    return "blob";
}

// Ends with either the whole file in `out` or nothing in it. An empty file gives false, just as a
// missing, oversized or irregular one does.
bool ReadWholeFileInto(const fs::path& path, u64 max_bytes, std::vector<u8>& out) {
    out.clear();
    // One open, one status and the reads: the warm-up reads every stored
    // file this way, and each call into the system counts. Opened without
    // blocking, so a pipe or device in the store's place is refused, not
    // waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    struct stat status {};
    // The status comes from the open descriptor, so type and size belong to the very file being
    // read even if the path is replaced meanwhile.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 0 &&
        static_cast<u64>(status.st_size) <= max_bytes) {
        const size_t size = static_cast<size_t>(status.st_size);
        out.resize(size);
        size_t done = 0;
        // A read may return fewer bytes than asked for, so each pass continues at `done`; an
        // interrupted call is retried, and end of file or another error leaves the loop short.
        while (done < size) {
            const ssize_t got = ::read(fd, out.data() + done, size - done);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            done += static_cast<size_t>(got);
        }
        // A file that shrank while it was read is not whole.
        if (done != size) {
            out.clear();
        }
    }
    ::close(fd);
    return !out.empty();
}

std::vector<u8> ReadWholeFile(const fs::path& path, u64 max_bytes) {
    std::vector<u8> bytes;
    ReadWholeFileInto(path, max_bytes, bytes);
    return bytes;
}

BlobStore::~BlobStore() {
    Close();
}

// While the store is open, a further call returns true and keeps the first folder, whatever path
// it is given.
bool BlobStore::Open(const fs::path& folder) {
    if (opened_) {
        return true;
    }
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        fs::create_directories(folder, ec);
    }
    if (!fs::is_directory(folder, ec)) {
        LOG_ERROR(Render_Vulkan, "Shader store folder {} is not usable", folder.string());
        return false;
    }
    folder_ = folder;
    // Half-written files of a run that was killed mid-write: the blob they
    // were to replace is still whole.
    for (fs::directory_iterator it{folder, ec}, end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".tmp") {
            std::error_code remove_ec;
            fs::remove(it->path(), remove_ec);
        }
    }
    // A Close before this Open left the flag set; the new writer would return after its first
    // drain if it were not reset before the thread starts.
    stop_ = false;
    writer_ = std::thread{[this] { Run(); }};
    opened_ = true;
    if (!runtime_stop_add_hook(&BlobStore::DrainAtStop, this)) {
        LOG_WARNING(Render_Vulkan, "Shader store {}: writes queued at a stop may be lost",
                    folder.string());
    }
    return true;
}

void BlobStore::DrainAtStop(void* store) {
    static_cast<BlobStore*>(store)->FlushFor(kStopDrainLimit);
}

void BlobStore::Close() {
    if (!opened_) {
        return;
    }
    // From here a stop no longer waits for this store: Close does.
    runtime_stop_remove_hook(&BlobStore::DrainAtStop, this);
    {
        std::lock_guard lock{mutex_};
        // Set under the lock so that the writer cannot miss it between testing its wait condition
        // and going to sleep, which would leave the join below waiting forever.
        stop_ = true;
    }
    work_cv_.notify_all();
    writer_.join();
    opened_ = false;
    LOG_INFO(Render_Vulkan, "Cache dumped");
}

fs::path BlobStore::BlobPath(BlobKind kind, std::string_view name) const {
    return folder_ / (std::string{name} + "." + std::string{BlobExtension(kind)});
}

namespace {
// Keeps a name to one path component inside the folder: "a/b", ".." and the empty name are
// refused, and so is a name of 128 bytes, while 127 pass.
bool PlainName(std::string_view name) {
    return !name.empty() && name.size() < 128 && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos && name != "." && name != "..";
}
} // namespace

// The count rises together with the push and falls only after the task has run, so it covers the
// running task as well; an empty queue alone does not mean the work is done.
void BlobStore::Queue(std::function<void()> task) {
    {
        std::lock_guard lock{mutex_};
        queue_.push_back(std::move(task));
        ++in_flight_;
    }
    work_cv_.notify_one();
}

// True means queued, not written: a write error appears later in the log and in FailedWrites. The
// task owns its path and bytes, so nothing of the caller's has to outlive the call.
bool BlobStore::Save(BlobKind kind, std::string_view name, std::vector<u8> data) {
    if (!opened_ || !PlainName(name)) {
        return false;
    }
    Queue([this, path = BlobPath(kind, name), data = std::move(data)] {
        const std::error_code error = ks::platform::ReplaceFileContents(
            path, std::string_view{reinterpret_cast<const char*>(data.data()), data.size()});
        if (!error) {
            return;
        }
        u64 failed = 0;
        {
            // Run releases mutex_ before it calls a task, so taking it here cannot deadlock.
            std::lock_guard failed_lock{mutex_};
            failed = ++failed_writes_;
        }
        // Once per store: a folder that cannot be written fails every write.
        if (failed == 1) {
            LOG_ERROR(Render_Vulkan,
                      "Shader store {} cannot be written ({}: {}); its shaders and pipelines "
                      "are made again at the next start",
                      folder_.string(), path.filename().string(), error.message());
        }
    });
    return true;
}

// Runs after the saves queued before it, so a save followed by a removal of the same name leaves
// no file. A removal that fails is neither logged nor counted.
bool BlobStore::Remove(BlobKind kind, std::string_view name) {
    if (!opened_ || !PlainName(name)) {
        return false;
    }
    Queue([path = BlobPath(kind, name)] {
        std::error_code ec;
        fs::remove(path, ec);
    });
    return true;
}

std::vector<u8> BlobStore::Load(BlobKind kind, std::string_view name) const {
    std::vector<u8> bytes;
    LoadInto(kind, name, bytes);
    return bytes;
}

// A refused name also empties `out`, so a reused buffer never shows the previous blob's bytes.
bool BlobStore::LoadInto(BlobKind kind, std::string_view name, std::vector<u8>& out) const {
    if (!opened_ || !PlainName(name)) {
        out.clear();
        return false;
    }
    return ReadWholeFileInto(BlobPath(kind, name), kMaxBlobBytes, out);
}

// Paths are gathered and sorted before the first visit, which makes the order independent of the
// directory's and lets `visit` queue removals without disturbing the walk.
void BlobStore::ForEachBlob(
    BlobKind kind, const std::function<void(std::string_view, std::vector<u8>)>& visit) const {
    std::error_code ec;
    std::vector<fs::path> paths;
    const std::string extension = "." + std::string{BlobExtension(kind)};
    for (fs::directory_iterator it{folder_, ec}, end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == extension) {
            paths.push_back(it->path());
        }
    }
    std::sort(paths.begin(), paths.end());
    // A blob that reads as nothing is visited too: the caller drops it with
    // its reason, as it does every other damaged blob.
    for (const fs::path& path : paths) {
        visit(path.stem().string(), ReadWholeFile(path, kMaxBlobBytes));
    }
}

// Must not be called from a queued task: that task is still counted, so the wait would never end.
void BlobStore::Flush() {
    std::unique_lock lock{mutex_};
    done_cv_.wait(lock, [this] { return in_flight_ == 0; });
}

bool BlobStore::FlushFor(std::chrono::milliseconds limit) {
    // A stop raised inside a task reaches this on the writer thread, where the task's own count
    // could not fall to zero and the wait would only use up the limit.
    if (writer_.get_id() == std::this_thread::get_id()) {
        return false;
    }
    std::unique_lock lock{mutex_};
    if (done_cv_.wait_for(lock, limit, [this] { return in_flight_ == 0; })) {
        return true;
    }
    LOG_ERROR(Render_Vulkan, "Shader store {}: {} writes were still queued after {} ms",
              folder_.string(), in_flight_, limit.count());
    return false;
}

void BlobStore::RemoveAllBlobs() {
    // Without this, a save queued earlier could put its file back after the walk has passed.
    Flush();
    std::error_code ec;
    for (fs::directory_iterator it{folder_, ec}, end; !ec && it != end; it.increment(ec)) {
        const fs::path ext = it->path().extension();
        if (ext == ".meta" || ext == ".spv" || ext == ".key" || ext == ".bin") {
            std::error_code remove_ec;
            fs::remove(it->path(), remove_ec);
        }
    }
}

u64 BlobStore::FailedWrites() const {
    std::lock_guard lock{mutex_};
    return failed_writes_;
}

void BlobStore::Run() {
    Common::SetCurrentThreadName("Mirrowen:PipelineCacheIO");
    std::unique_lock lock{mutex_};
    while (true) {
        work_cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        while (!queue_.empty()) {
            std::function<void()> task = std::move(queue_.front());
            queue_.pop_front();
            // Other threads can queue work while the task is busy with the disk, and tasks may
            // lock mutex_ themselves.
            lock.unlock();
            task();
            lock.lock();
            --in_flight_;
            done_cv_.notify_all();
        }
        // Looked at only once the queue is empty, so tasks queued before Close still run.
        if (stop_) {
            return;
        }
    }
}

} // namespace Vulkan
