// A call run on its own thread, so a test can see it block and release it.
//
//   BlockingCall waiter([&] { return sema_wait(id, 1, nullptr); });
//   ASSERT_TRUE(waiter.WaitBlocked());
//   sema_signal(id, 1);
//   EXPECT_EQ(waiter.Result(), 0);
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>

namespace ks::test {

class BlockingCall {
public:
    explicit BlockingCall(std::function<int32_t()> call) {
        auto done = promise_.get_future();
        future_ = done.share();
        thread_ = std::thread([this, call = std::move(call)] {
            tid_.store(static_cast<int>(gettid()));
            promise_.set_value(call());
        });
    }
    BlockingCall(const BlockingCall&) = delete;
    BlockingCall& operator=(const BlockingCall&) = delete;
    ~BlockingCall() {
        if (thread_.joinable()) thread_.join();
    }

    // True once the thread sleeps in the kernel (its call has blocked), false
    // when it finished or did not block within a minute (a busy machine may
    // take long to run the thread; a call that blocks ends the wait at once).
    bool WaitBlocked() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            if (Finished(std::chrono::milliseconds(0))) return false;
            const int tid = tid_.load();
            if (tid != 0 && ThreadSleeping(tid)) {
                // Settle: a sleep that lasts is the wait itself.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (ThreadSleeping(tid) && !Finished(std::chrono::milliseconds(0))) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    bool Finished(std::chrono::milliseconds within) const {
        return future_.wait_for(within) == std::future_status::ready;
    }

    int32_t Result() {
        const int32_t value = future_.get();
        if (thread_.joinable()) thread_.join();
        return value;
    }

private:
    static bool ThreadSleeping(int tid) {
        std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
    }

    std::promise<int32_t> promise_;
    std::shared_future<int32_t> future_;
    std::atomic<int> tid_{0};
    std::thread thread_;
};

} // namespace ks::test
