// The buffer cache's port over plain host memory standing for guest memory
// at a base address, with a command processor that is whichever thread made
// the port: work posted from other threads waits until that thread pumps it.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "gpu/video_core/buffer_cache/guest_port.h"

namespace ks::test {

class FakeGuestPort final : public VideoCore::GuestPort {
public:
    FakeGuestPort(u64 base_, u64 size) : base{base_}, bytes(size) {}

    u8* Host(u64 address) {
        return bytes.data() + (address - base);
    }

    void Read(u64 address, void* destination, u64 size) override {
        reads.fetch_add(1, std::memory_order_relaxed);
        u8* out = static_cast<u8*>(destination);
        std::memset(out, 0, size);
        const u64 lo = std::max(address, base);
        const u64 hi = std::min(address + size, base + bytes.size());
        if (lo < hi) {
            std::memcpy(out + (lo - address), bytes.data() + (lo - base), hi - lo);
        }
    }
    bool Write(u64 address, const void* source, u64 size) override {
        if (before_write) {
            before_write(address);
        }
        if (address < base || address + size > base + bytes.size()) {
            return false;
        }
        std::memcpy(Host(address), source, size);
        return true;
    }
    u64 Resolve(u64 address, u64 size, const u8** host) override {
        if (address < base || address >= base + bytes.size()) {
            *host = nullptr;
            return 0;
        }
        *host = Host(address);
        return std::min(size, base + bytes.size() - address);
    }
    bool OnCommandProcessor() const override {
        return std::this_thread::get_id() == processor;
    }
    void RunOnCommandProcessor(Common::UniqueFunction<void> fn) override {
        if (OnCommandProcessor()) {
            fn();
            return;
        }
        bool done = false;
        std::unique_lock lock{mutex};
        posted.push_back({std::move(fn), &done});
        cv.notify_all();
        cv.wait(lock, [&] { return done; });
    }
    bool SuspendCopyScope() override {
        return false;
    }
    void ResumeCopyScope() override {}

    /// On the processor thread: waits until work was posted, then runs it.
    void WaitAndPump() {
        {
            std::unique_lock lock{mutex};
            cv.wait(lock, [&] { return !posted.empty(); });
        }
        PumpPending();
    }

    /// On the processor thread: runs whatever was posted, without waiting.
    void PumpPending() {
        std::unique_lock lock{mutex};
        while (!posted.empty()) {
            Job job = std::move(posted.front());
            posted.pop_front();
            lock.unlock();
            job.fn();
            lock.lock();
            *job.done = true;
            ++pumped;
            // Each poster goes on as soon as its work ran, as with the real
            // command processor (later work may wait for it).
            cv.notify_all();
        }
        cv.notify_all();
    }

    /// Called on the writing thread before each write (readbacks write back
    /// from the faulting thread: a test can hold one there).
    std::function<void(u64 address)> before_write;
    const u64 base;
    std::vector<u8> bytes;
    std::atomic<u64> reads{0};
    u64 pumped = 0;

private:
    struct Job {
        Common::UniqueFunction<void> fn;
        bool* done;
    };
    std::thread::id processor = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Job> posted;
};

} // namespace ks::test
