/*
 * Turns PNG requests into GPU textures in two stages, each with its own queue and mutex. One
 * worker thread decodes the queued jobs and moves each success to the upload list; Submit then
 * takes one entry from that list per call and publishes the texture pointer that handles read.
 * Reference counts tie the stages together: a queued job or upload holds one on its record, so the
 * record outlives its last handle until that work is done. Release deletes the record and queues
 * its texture for destruction through the same upload list. Requests are accepted only between
 * StartWorker and StopWorker.
 */
#include "gpu/imgui/renderer/texture_manager.h"
#include "gpu/imgui/renderer/texture_record.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "gpu/common/io_file.h"
#include "gpu/common/thread.h"
#include "gpu/imgui/renderer/png_decode.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"

namespace ImGui::Core::TextureManager {
namespace {

/// A decode request; holds one reference to its record.
struct Job {
    Inner* inner = nullptr;
    std::vector<u8> data;       ///< empty for a file job
    std::filesystem::path path; ///< empty for a memory job
    ImageLimits limits;
};

/// A GPU request: an upload (with its record, holding one reference) or a
/// destruction (no record, the texture's data), put back `delay` times first.
struct UploadJob {
    Inner* inner = nullptr;
    // Filled for destructions only; an upload keeps its data in the record.
    ImGui::Vulkan::UploadTextureData data;
    int delay = 0;
};

std::jthread g_worker_thread;
/// Also woken by the thread's stop request (process exit without StopWorker).
std::condition_variable_any g_worker_cv;
// Never held during a decode, so queueing a job does not wait for the one being processed.
std::mutex g_job_list_mtx;
std::deque<Job> g_job_list;
// Not recursive, and Release may lock it: leave it before releasing a record.
std::mutex g_upload_mtx;
std::deque<UploadJob> g_upload_list;
/// Guarded by g_job_list_mtx (read by the worker, written by Start/Stop).
bool g_is_worker_running = false;
/// Guarded by g_job_list_mtx: the worker is processing a job it took.
bool g_job_in_progress = false;
/// Guarded by g_upload_mtx: whether Submit may still reach the renderer.
bool g_accepting_uploads = false;
std::atomic<u32> g_max_side{kMaxImageSide};

void QueueJob(Job job) {
    // The job's reference is taken before the worker can see the job; otherwise the worker's
    // Release could bring the count to zero too early.
    job.inner->count.fetch_add(1, std::memory_order_relaxed);
    {
        std::scoped_lock lock{g_job_list_mtx};
        if (g_is_worker_running) {
            g_job_list.push_back(std::move(job));
            // Moving a Job copies the raw pointer and leaves it set here, so it is cleared by hand
            // to mark the job as accepted.
            job.inner = nullptr;
        }
    }
    if (job.inner != nullptr) {
        // No overlay to draw it: the handle stays without a texture.
        LOG_DEBUG(ImGui, "Overlay texture requested while the overlay is down; dropped");
        Release(job.inner);
        return;
    }
    g_worker_cv.notify_one();
}

/// The file's bytes; nothing (logged) when it cannot be opened or read whole,
/// or is larger than the request allows.
std::optional<std::vector<u8>> ReadPngFile(const std::filesystem::path& path,
                                           const ImageLimits& limits) {
    Common::FS::IOFile file{path, Common::FS::FileAccessMode::Read, Common::FS::FileType::BinaryFile,
                            Common::FS::FileShareFlag::ShareReadOnly};
    if (!file.IsOpen()) {
        LOG_ERROR(ImGui, "Failed to open PNG file: {}", path.string());
        return std::nullopt;
    }
    const u64 size = file.GetSize();
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (size > limits.max_bytes) {
        LOG_ERROR(ImGui, "{}: {}: {} bytes is more than the {} allowed", limits.label,
                  path.string(), size, limits.max_bytes);
        return std::nullopt;
    }
    std::vector<u8> bytes(size);
    if (file.ReadRaw<u8>(bytes.data(), bytes.size()) != bytes.size()) {
        LOG_ERROR(ImGui, "Failed to read PNG file: {}", path.string());
        return std::nullopt;
    }
    return bytes;
}

// Takes over the job's reference: each path out either releases it or passes it on to an upload
// entry. Runs on the worker without g_job_list_mtx.
void Process(Job& job) {
    const bool from_file = !job.path.empty();
    if (from_file) {
        std::optional<std::vector<u8>> bytes = ReadPngFile(job.path, job.limits);
        if (!bytes) {
            Release(job.inner);
            return;
        }
        job.data = std::move(*bytes);
    }
    // The device limit is read when the job is processed, so a SetImageLimit call also applies to
    // jobs already waiting.
    const u32 max_side = std::min(job.limits.max_side, g_max_side.load(std::memory_order_relaxed));
    const DecodedImage image = DecodeRgba(job.data, max_side, job.limits.max_bytes);
    if (image.pixels.empty()) {
        LOG_ERROR(ImGui, "{}: {}: {}", job.limits.label,
                  from_file ? job.path.string() : fmt::format("{} bytes", job.data.size()),
                  image.error);
        Release(job.inner);
        return;
    }
    ImGui::Vulkan::UploadTextureData upload =
        ImGui::Vulkan::UploadTexture(image.pixels.data(), vk::Format::eR8G8B8A8Unorm, image.width,
                                     image.height, image.pixels.size());
    // The record has not received the upload data yet, so Release drops the reference without
    // queueing a destruction for it.
    if (!upload.command_buffer) {
        upload.Destroy();
        Release(job.inner); // the renderer logged why
        return;
    }
    // These plain fields are written before the record enters the upload list. Handles read the
    // size only after they see a non-null texture_id, which is stored later.
    job.inner->upload_data = upload;
    job.inner->width = image.width;
    job.inner->height = image.height;
    std::unique_lock lock{g_upload_mtx};
    if (!g_accepting_uploads) {
        // Unlocked first because Release may take this mutex. The upload data is cleared after the
        // discard so that Release does not queue the same texture for destruction.
        lock.unlock();
        job.inner->upload_data.Discard();
        job.inner->upload_data = {};
        Release(job.inner);
        return;
    }
    // The job's reference now belongs to this entry, hence no Release here; CarryOut drops it.
    g_upload_list.push_back({job.inner, {}, 0});
}

void WorkerLoop(std::stop_token stop) {
    Common::SetCurrentThreadName("Mirrowen:ImGuiTextureManager");
    std::unique_lock lock{g_job_list_mtx};
    while (true) {
        // A stop request ends the wait even when the predicate is false, so both conditions are
        // tested again below.
        g_worker_cv.wait(lock, stop, [&] { return !g_is_worker_running || !g_job_list.empty(); });
        if (!g_is_worker_running || stop.stop_requested()) {
            return; // jobs still queued are dropped by StopWorker
        }
        while (!g_job_list.empty() && g_is_worker_running) {
            Job job = std::move(g_job_list.front());
            g_job_list.pop_front();
            // Set under the same lock as the pop, so PendingJobs never misses a job between the
            // queue and its processing.
            g_job_in_progress = true;
            lock.unlock();
            Process(job);
            lock.lock();
            g_job_in_progress = false;
        }
    }
}

/// Carries out a request taken off the list (or discarded at shutdown).
void CarryOut(UploadJob& request, bool discard) {
    if (request.inner == nullptr) {
        request.data.Destroy();
        return;
    }
    Inner* inner = request.inner;
    if (discard) {
        inner->upload_data.Discard();
        inner->upload_data = {};
    } else {
        inner->upload_data.Upload();
        // The release store pairs with the acquire loads in the handle: a thread that sees the
        // pointer also sees the width and height written before it.
        inner->texture_id.store(inner->upload_data.im_texture, std::memory_order_release);
    }
    // If the handles are gone by now, this is the last reference and the fresh texture goes
    // straight back on the list as a destruction.
    Release(inner);
}

} // namespace

void SetImageLimit(u32 max_side) {
    g_max_side.store(std::min(max_side, kMaxImageSide), std::memory_order_relaxed);
}

void DecodePngFile(std::filesystem::path path, Inner* inner, const ImageLimits& limits) {
    QueueJob({inner, {}, std::move(path), limits});
}

void DecodePngTexture(std::vector<u8> data, Inner* inner, const ImageLimits& limits) {
    QueueJob({inner, std::move(data), {}, limits});
}

void StartWorker() {
    {
        std::scoped_lock lock{g_job_list_mtx};
        ASSERT_MSG(!g_is_worker_running, "the texture worker is not running");
        // Both flags are set before the thread starts; a worker that found this one false would
        // return at once.
        g_is_worker_running = true;
    }
    {
        std::scoped_lock lock{g_upload_mtx};
        g_accepting_uploads = true;
    }
    g_worker_thread = std::jthread{WorkerLoop};
}

// The order matters: stop taking jobs, join the worker, release the jobs it never took, then close
// the upload list. Closing it after the join means an upload the worker was still recording is in
// the list and gets discarded with the rest.
void StopWorker() {
    std::deque<Job> jobs;
    {
        std::scoped_lock lock{g_job_list_mtx};
        ASSERT_MSG(g_is_worker_running, "the texture worker is running");
        g_is_worker_running = false;
        jobs.swap(g_job_list);
    }
    g_worker_cv.notify_one();
    // The worker may be recording an upload; it finishes before the renderer goes.
    if (g_worker_thread.joinable()) {
        g_worker_thread.request_stop();
        g_worker_thread.join();
    }
    for (Job& job : jobs) {
        Release(job.inner);
    }
    std::deque<UploadJob> requests;
    {
        std::scoped_lock lock{g_upload_mtx};
        g_accepting_uploads = false;
        requests.swap(g_upload_list);
    }
    for (UploadJob& request : requests) {
        // Destructions are carried out here whatever delay they have left.
        CarryOut(request, true);
    }
}

void Submit() {
    UploadJob request;
    {
        std::scoped_lock lock{g_upload_mtx};
        if (g_upload_list.empty()) {
            return;
        }
        request = std::move(g_upload_list.front());
        g_upload_list.pop_front();
        if (request.delay > 0) {
            --request.delay;
            // Goes to the back, so other entries get their turn. With a delay of 2 and an
            // otherwise empty list, two calls put it back and the third destroys it.
            g_upload_list.push_back(std::move(request));
            return;
        }
    }
    // Runs after the lock is gone, since CarryOut may reach Release, which locks g_upload_mtx.
    CarryOut(request, false);
}

void Release(Inner* inner) {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The acquire-release order makes other threads' writes to the record visible before it is
    // deleted.
    if (inner == nullptr || inner->count.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;
    }
    if (inner->upload_data.im_texture != nullptr) {
        std::unique_lock lock{g_upload_mtx};
        if (g_accepting_uploads) {
            // The data is copied into the entry because the record is deleted below.
            g_upload_list.push_back({nullptr, inner->upload_data, 2});
        } else {
            LOG_WARNING(ImGui, "Overlay texture released after the overlay shut down; not destroyed");
        }
    }
    delete inner;
}

std::size_t PendingUploads() {
    std::scoped_lock lock{g_upload_mtx};
    return g_upload_list.size();
}

std::size_t PendingJobs() {
    std::scoped_lock lock{g_job_list_mtx};
    return g_job_list.size() + (g_job_in_progress ? 1 : 0);
}

} // namespace ImGui::Core::TextureManager

namespace ImGui {

using Core::TextureManager::Inner;

RefCountedTexture RefCountedTexture::DecodePngFile(std::filesystem::path path,
                                                   const Core::TextureManager::ImageLimits& limits) {
    auto* inner = new Inner{};
    // The handle takes its reference before the job is queued. If the worker is down, QueueJob
    // releases its own at once, and without this one the record would be deleted under the handle.
    RefCountedTexture handle{inner};
    Core::TextureManager::DecodePngFile(std::move(path), inner, limits);
    return handle;
}

RefCountedTexture RefCountedTexture::DecodePngTexture(
    std::vector<u8> data, const Core::TextureManager::ImageLimits& limits) {
    auto* inner = new Inner{};
    RefCountedTexture handle{inner};
    Core::TextureManager::DecodePngTexture(std::move(data), inner, limits);
    return handle;
}

RefCountedTexture::RefCountedTexture(Inner* inner_) : inner{inner_} {
    if (inner != nullptr) {
        inner->count.fetch_add(1, std::memory_order_relaxed);
    }
}

RefCountedTexture::RefCountedTexture(const RefCountedTexture& other)
    : RefCountedTexture{other.inner} {}

RefCountedTexture::RefCountedTexture(RefCountedTexture&& other) noexcept
    : inner{std::exchange(other.inner, nullptr)} {}

RefCountedTexture& RefCountedTexture::operator=(const RefCountedTexture& other) {
    if (this != &other) {
        RefCountedTexture copy{other};
        std::swap(inner, copy.inner); // the copy releases the former record
    }
    return *this;
}

RefCountedTexture& RefCountedTexture::operator=(RefCountedTexture&& other) noexcept {
    if (this != &other) {
        // The former record moves into `other` and is released when that handle is destroyed or
        // reassigned, not here.
        std::swap(inner, other.inner);
    }
    return *this;
}

RefCountedTexture::~RefCountedTexture() {
    Core::TextureManager::Release(inner);
}

RefCountedTexture::Image RefCountedTexture::GetTexture() const {
    if (inner == nullptr) {
        return {};
    }
    ImGui::Texture* id = inner->texture_id.load(std::memory_order_acquire);
    if (id == nullptr) {
        return {};
    }
    return {id, inner->width, inner->height};
}

RefCountedTexture::operator bool() const {
    return inner != nullptr && inner->texture_id.load(std::memory_order_acquire) != nullptr;
}

} // namespace ImGui
