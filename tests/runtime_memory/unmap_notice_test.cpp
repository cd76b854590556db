// The unmap notice given before a mapping change, with a second thread that
// maps into the same range every time the GPU side is told: the notice ends
// after a bounded number of rounds, and the GPU side's picture of what is
// mapped (built only from the events it receives) never has a range mapped
// twice and ends equal to the tables.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "guest_memory/memory_fixture.h"
#include "runtime/memory/runtime_memory.h"

namespace dovo4::runtime::memory::testing {
namespace {

constexpr std::uint64_t kRange = 4 * P;

// The GPU side as the events describe it, page by page.
struct GpuPicture {
  std::mutex mutex;
  std::map<std::uint64_t, bool> mapped;
  int maps_over_mapped = 0;

  void map(std::uint64_t a, std::uint64_t l) {
    std::lock_guard lock(mutex);
    for (std::uint64_t p = a; p < a + l; p += P) {
      if (mapped[p]) ++maps_over_mapped;
      mapped[p] = true;
    }
  }
  void unmap(std::uint64_t a, std::uint64_t l) {
    std::lock_guard lock(mutex);
    for (std::uint64_t p = a; p < a + l; p += P) mapped[p] = false;
  }
  bool page(std::uint64_t p) {
    std::lock_guard lock(mutex);
    return mapped[p];
  }
};

// A thread that maps into the range whenever asked; the asker waits for it a
// short while (it may be held up until the asker's own call is done).
class Mapper {
 public:
  explicit Mapper(std::function<void()> work) : work_(std::move(work)), thread_([this] { run(); }) {}
  ~Mapper() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void map_and_wait() {
    std::unique_lock lock(mutex_);
    const int ticket = ++asked_;
    wake_.notify_all();
    wake_.wait_for(lock, std::chrono::milliseconds(20), [&] { return done_ >= ticket; });
  }
  void finish() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return done_ == asked_; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return quit_ || done_ < asked_; });
      if (done_ == asked_) return;
      lock.unlock();
      work_();
      lock.lock();
      ++done_;
      wake_.notify_all();
    }
  }

  std::function<void()> work_;
  std::mutex mutex_;
  std::condition_variable wake_;
  int asked_ = 0;
  int done_ = 0;
  bool quit_ = false;
  std::thread thread_;
};

struct NoticeWorld {
  GpuPicture picture;
  std::thread::id caller;
  Mapper* mapper = nullptr;
  int caller_notices = 0;
  static constexpr int kProvocations = 60;
};
NoticeWorld* g_world = nullptr;

void on_map(std::uint64_t a, std::uint64_t l) { g_world->picture.map(a, l); }
void on_unmap(std::uint64_t a, std::uint64_t l) {
  g_world->picture.unmap(a, l);
  if (std::this_thread::get_id() != g_world->caller) return;
  if (++g_world->caller_notices <= NoticeWorld::kProvocations) g_world->mapper->map_and_wait();
}

class UnmapNotice : public GuestMemory {
 protected:
  void TearDown() override {
    runtime_memory_set_gpu_hooks(nullptr, nullptr, nullptr);
    g_world = nullptr;
    GuestMemory::TearDown();
  }
};

TEST_F(UnmapNotice, BoundedWithAMappingThreadAndEveryReplacedRangeTold) {
  struct Case {
    const char* name;
    // The call under test, over the range at `at` whose direct memory starts
    // at `off`; true when it succeeded.
    std::function<bool(std::uint64_t at, std::int64_t off)> call;
    // The second thread maps the memory being released (elsewhere) instead
    // of other memory into the range.
    bool maps_released_memory = false;
  };
  const Case cases[] = {
      {"fixed direct map",
       [&](std::uint64_t at, std::int64_t) {
         return map(allocate(kRange), kRange, kRW, at, kMapFixed) == at;
       }},
      {"fixed flexible map",
       [&](std::uint64_t at, std::int64_t) {
         return map_flex(kRange, kRW, at, kMapFixed) == at;
       }},
      {"direct release", [](std::uint64_t, std::int64_t off) { return direct_release(off, kRange) == kOk; },
       true},
      {"unmap", [](std::uint64_t at, std::int64_t) { return direct_unmap(at, kRange) == kOk; }},
  };
  std::uint64_t at = kGuestBase + 0x40000000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    at += 0x1000000;
    const std::int64_t off = allocate(kRange);
    const std::int64_t other = allocate(kRange);
    ASSERT_EQ(map(off, kRange, kRW, at, kMapFixed), at);
    NoticeWorld world;
    world.caller = std::this_thread::get_id();
    g_world = &world;
    runtime_memory_set_gpu_hooks(on_map, on_unmap, nullptr);
    const std::uint64_t elsewhere = at + 0x100000;
    Mapper mapper([&] {
      std::uint64_t where = c.maps_released_memory ? elsewhere : at;
      direct_map(&where, kRange, kRW, kMapFixed, c.maps_released_memory ? off : other, 0);
    });
    world.mapper = &mapper;

    ASSERT_TRUE(c.call(at, off));
    mapper.finish();
    runtime_memory_set_gpu_hooks(nullptr, nullptr, nullptr);

    EXPECT_LE(world.caller_notices, 2 * static_cast<int>(kRange / P)) << "notices repeated";
    EXPECT_EQ(world.picture.maps_over_mapped, 0) << "a range was mapped again before its unmap was told";
    for (const std::uint64_t base : {at, elsewhere}) {
      for (std::uint64_t p = base; p < base + kRange; p += P) {
        EXPECT_EQ(world.picture.page(p), runtime_memory_is_mapped(p, P) == 1) << std::hex << p;
      }
    }
    g_world = nullptr;
  }
}

}  // namespace
}  // namespace dovo4::runtime::memory::testing
