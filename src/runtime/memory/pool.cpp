// The pool behind every guest mapping: one shared-memory section holding the
// direct memory and, after it, the 1 GiB flexible area; one always
// read-write view of it (backing_base) for host-side copies.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/env_setting.h"
#include "runtime/memory/memory_state.h"

extern "C" int dovo4_is_neo_mode() __attribute__((weak));

namespace dovo4::runtime::memory {
namespace {

bool neo_mode() {
  if (dovo4_is_neo_mode) return dovo4_is_neo_mode() != 0;
  const char* value = std::getenv("KS_NEO_MODE");
  return value != nullptr && value[0] != '0';
}

std::uint64_t compute_direct_size() {
  const bool neo = neo_mode();
  const std::uint64_t fallback = neo ? kNeoDirectMiB : kDefaultDirectMiB;
  std::uint64_t mib = fallback;
  if (const char* text = ks::env_setting("KS_DMEM_MB")) {
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (end != text && text[0] != '-') mib = parsed;
    if (mib < fallback || mib > kMaxDirectMiB) mib = fallback;
  }
  std::printf("[Memory] Direct memory pool: %llu MiB (Neo mode: %d)\n",
              static_cast<unsigned long long>(mib), neo ? 1 : 0);
  std::fflush(stdout);
  return mib << 20;
}

}  // namespace

std::uint64_t pool_size_bytes() {
  static const std::uint64_t bytes = compute_direct_size();
  return bytes;
}

bool pool_create() {
  MemoryState& s = state();
  if (s.backing_base.load() != nullptr) return true;
  const std::uint64_t size = pool_size_bytes() + kFlexibleAreaBytes;
  const unsigned long long mib = size >> 20;

  ks::platform::Section section;
  const ks::platform::MemStatus created = ks::platform::create_section("ks-guest-pool", size, &section);
  if (!created) {
    std::fprintf(stderr,
                 "Runtime: cannot create %llu MiB of guest memory (error %lu); is the page file "
                 "large enough?\n",
                 mib, static_cast<unsigned long>(created.sys_errno));
    return false;
  }
  // Pages of the section are allocated as they are touched. With the switch,
  // they are allocated when mapped, so a lack of memory shows up as a failed
  // call instead of a fault in the game.
  const char* commit = ks::env_setting("KS_GUEST_COMMIT_ON_MAP");
  const bool commit_on_map = commit != nullptr && commit[0] == '1';

  void* view = nullptr;
  const ks::platform::MemStatus mapped =
      ks::platform::map_view(section, 0, size, nullptr, ks::platform::kAccessReadWrite, &view);
  if (!mapped || view == nullptr) {
    std::fprintf(stderr, "Runtime: %s\n", ks::platform::describe(mapped, "mapping the guest memory pool").c_str());
    ks::platform::close_section(&section);
    return false;
  }
  if (commit_on_map) {
    std::printf(
        "Runtime: %llu MiB of guest memory do not fit Windows' commit limit at once (error %lu): "
        "committed as the game maps it\n",
        mib, 0ul);
    std::fflush(stdout);
  }
  s.section = section;
  s.commit_on_map = commit_on_map;
  s.backing_base.store(static_cast<std::uint8_t*>(view));
  return true;
}

bool pool_commit(std::uint64_t offset, std::uint64_t size) {
  MemoryState& s = state();
  if (!s.commit_on_map || size == 0) return true;
  const ks::platform::MemStatus st = ks::platform::commit_section(s.section, offset, size);
  if (st) return true;
  std::printf(
      "Runtime: cannot commit %llu MiB more guest memory (error %lu): Windows' page file is too "
      "small for this resolution; let Windows manage its size, or use a lower output resolution\n",
      static_cast<unsigned long long>((size + (1u << 20) - 1) >> 20),
      static_cast<unsigned long>(st.sys_errno));
  std::fflush(stdout);
  return false;
}

void pool_zero(std::uint64_t offset, std::uint64_t size) {
  MemoryState& s = state();
  std::uint8_t* base = s.backing_base.load();
  if (base == nullptr || size == 0) return;
  // Punching a hole zeroes the pages and gives their memory back; a section
  // that cannot punch holes is cleared by hand.
  if (!ks::platform::zero_section(s.section, offset, size)) std::memset(base + offset, 0, size);
}

std::int64_t flex_alloc(std::uint64_t pages) {
  MemoryState& s = state();
  if (pages == 0 || pages > kFlexiblePages) return -1;
  std::uint64_t run = 0;
  for (std::uint64_t page = 0; page < kFlexiblePages; ++page) {
    if (s.flex_bitmap.test(page)) {
      run = 0;
      continue;
    }
    if (++run == pages) {
      const std::uint64_t first = page + 1 - pages;
      for (std::uint64_t p = first; p <= page; ++p) s.flex_bitmap.set(p);
      return static_cast<std::int64_t>(first);
    }
  }
  return -1;
}

void flex_free(std::uint64_t pool_offset, std::uint64_t size) {
  MemoryState& s = state();
  const std::uint64_t direct = pool_size_bytes();
  if (pool_offset < direct) return;
  const std::uint64_t first = (pool_offset - direct) / kPageSize;
  const std::uint64_t count = size / kPageSize;
  for (std::uint64_t p = first; p < first + count && p < kFlexiblePages; ++p) s.flex_bitmap.reset(p);
  pool_zero(pool_offset, size);
}

}  // namespace dovo4::runtime::memory
