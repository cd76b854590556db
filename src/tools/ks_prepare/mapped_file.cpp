#include "tools/ks_prepare/mapped_file.h"

#include "platform/fault_dispatcher.h"
#include "tools/ks_prepare/file_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <mutex>
#include <stdexcept>

namespace ks {
namespace {

constexpr uintptr_t kPage = 4096;

// Mapped ranges whose cut pages the fault handler replaces. A slot is in use
// while `begin` is not 0; the handler reads the slots without locks.
struct GuardSlot {
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
    std::atomic<bool> cut{false};
};
std::array<GuardSlot, 16> g_slots;
std::mutex g_slots_mutex;

platform::FaultResult replace_cut_pages(platform::FaultContext& ctx, void*) {
    if (ctx.signal != SIGBUS || !ctx.info || ctx.info->si_code != BUS_ADRERR) return platform::FaultResult::NotHandled;
    const uintptr_t address = ctx.fault_address;
    for (GuardSlot& slot : g_slots) {
        const uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        const uintptr_t end = slot.end.load(std::memory_order_acquire);
        if (begin == 0 || address < begin || address >= end) continue;
        // Everything from the faulting page on reads as zeros from now on;
        // the instruction runs again and the owner learns of the cut.
        const uintptr_t page = address & ~(kPage - 1);
        if (::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                   -1, 0) == MAP_FAILED)
            return platform::FaultResult::NotHandled;
        slot.cut.store(true, std::memory_order_release);
        return platform::FaultResult::Resume;
    }
    return platform::FaultResult::NotHandled;
}

// A slot for [begin, end), or -1 when all are taken.
int guard(uintptr_t begin, uintptr_t end) {
    static std::once_flag installed;
    std::call_once(installed, [] {
        platform::InstallFaultDispatcher();
        platform::AddFaultHandler(replace_cut_pages, nullptr, platform::kFaultPriorityRecovery);
    });
    std::lock_guard lock(g_slots_mutex);
    for (size_t i = 0; i < g_slots.size(); ++i) {
        if (g_slots[i].begin.load(std::memory_order_relaxed) != 0) continue;
        g_slots[i].cut.store(false, std::memory_order_relaxed);
        g_slots[i].end.store(end, std::memory_order_release);
        g_slots[i].begin.store(begin, std::memory_order_release);
        return static_cast<int>(i);
    }
    return -1;
}

void unguard(int slot) {
    std::lock_guard lock(g_slots_mutex);
    g_slots[static_cast<size_t>(slot)].begin.store(0, std::memory_order_release);
}

} // namespace

MappedFile::MappedFile(const std::filesystem::path& path) : path_(path) {
    // Without waiting: a pipe in the file's place would hold the caller for good.
    fd_ = open_input_or_throw(path);
    if (::fstat(fd_, &opened_) != 0) {
        ::close(fd_);
        throw std::runtime_error("failed to read file: " + path.string());
    }
    const auto size = static_cast<size_t>(opened_.st_size);
    if (size == 0) return;
    mapped_length_ = (size + kPage - 1) & ~(kPage - 1);
    void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd_, 0);
    if (mapping != MAP_FAILED) {
        const auto begin = reinterpret_cast<uintptr_t>(mapping);
        guard_slot_ = guard(begin, begin + mapped_length_);
        if (guard_slot_ >= 0) {
            mapping_ = mapping;
            bytes_ = {static_cast<const uint8_t*>(mapping), size};
            return;
        }
        ::munmap(mapping, mapped_length_);
    }
    // No mapping (or no guard for one): the bytes are read instead.
    mapped_length_ = 0;
    read_.resize(size);
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::pread(fd_, read_.data() + done, size - done, static_cast<off_t>(done));
        if (n <= 0) {
            ::close(fd_);
            throw std::runtime_error("failed to read file: " + path.string());
        }
        done += static_cast<size_t>(n);
    }
    bytes_ = read_;
}

MappedFile::~MappedFile() {
    if (guard_slot_ >= 0) unguard(guard_slot_);
    if (mapping_) ::munmap(mapping_, mapped_length_);
    ::close(fd_);
}

void MappedFile::check_unchanged() const {
    const bool cut = guard_slot_ >= 0 && g_slots[static_cast<size_t>(guard_slot_)].cut.load(std::memory_order_acquire);
    struct stat now {};
    const bool same = ::fstat(fd_, &now) == 0 && now.st_size == opened_.st_size &&
                      now.st_mtim.tv_sec == opened_.st_mtim.tv_sec && now.st_mtim.tv_nsec == opened_.st_mtim.tv_nsec;
    if (cut || !same)
        throw std::runtime_error(path_.filename().string() + " changed while it was being read: " + path_.string());
}

} // namespace ks
