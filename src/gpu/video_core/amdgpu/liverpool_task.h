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

} // namespace AmdGpu
