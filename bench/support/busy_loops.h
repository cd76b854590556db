// Busy loops spinning on other cores for as long as the object lives: the
// "loaded" passes of the benchmarks that run whole programs.
//
//   {
//       ks::bench::BusyLoops busy(6);
//       ... time the program ...
//   }
#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace ks::bench {

class BusyLoops {
public:
    explicit BusyLoops(long count) {
        for (long i = 0; i < count; ++i) {
            threads_.emplace_back([this] {
                volatile unsigned long sink = 0;
                while (!stop_.load(std::memory_order_relaxed)) sink = sink + 1;
            });
        }
    }
    ~BusyLoops() {
        stop_.store(true);
        for (std::thread& thread : threads_) thread.join();
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

} // namespace ks::bench
