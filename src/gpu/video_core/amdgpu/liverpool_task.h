// A resumable packet task of the command processor: a coroutine that runs
// packets until it meets a wait it cannot satisfy (it suspends) or the end of
// its buffer (it is done). Created suspended; only the processor thread
// resumes it.
//
//   Task task = ProcessGraphics(dcb, ccb, 0);
//   task.Resume();
//   if (task.Done()) { ... retire ... }
#pragma once

#include <coroutine>
#include <exception>
#include <utility>

#include <x86intrin.h>

namespace AmdGpu {

class Task {
public:
    struct promise_type {
        Task get_return_object() {
            return Task{std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        std::suspend_always initial_suspend() noexcept {
            return {};
        }
        std::suspend_always final_suspend() noexcept {
            return {};
        }
        void return_void() {}
        void unhandled_exception() {
            std::terminate();
        }
    };

    Task() = default;
    explicit Task(std::coroutine_handle<promise_type> handle_) : handle{handle_} {}
    Task(Task&& other) noexcept : handle{std::exchange(other.handle, {})} {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            Reset();
            handle = std::exchange(other.handle, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        Reset();
    }

    explicit operator bool() const {
        return static_cast<bool>(handle);
    }
    bool Done() const {
        return handle.done();
    }
    void Resume() {
        handle.resume();
    }
    /// Destroys the coroutine (and the tasks it holds).
    void Reset() {
        if (handle) {
            handle.destroy();
            handle = {};
        }
    }

private:
    std::coroutine_handle<promise_type> handle{};
};

/// Awaited in a task: resumes `inner` once; the awaiting task suspends
/// unless `inner` finished. Runs a nested task to its end across suspensions:
///   while (!nested.Done()) co_await ResumeInner{nested};
struct ResumeInner {
    Task& inner;
    bool await_ready() {
        inner.Resume();
        return inner.Done();
    }
    void await_suspend(std::coroutine_handle<>) {}
    void await_resume() {}
};

/// Re-tests up to `spins` times with a pause before each; true once one passes.
/// Most waits are satisfied within microseconds, before a task suspends.
template <typename Test>
bool SpinUntil(Test&& test, int spins = 16) {
    for (int spin = 0; spin < spins; ++spin) {
        _mm_pause();
        if (test()) {
            return true;
        }
    }
    return false;
}

} // namespace AmdGpu
