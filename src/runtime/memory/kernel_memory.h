// The console kernel's memory functions as the game calls them (System V
// calling convention, console error codes). Guest pointers are host pointers.
#pragma once

#include <cstdint>

namespace dovo4::runtime::memory {

// Filled by virtual_query.
struct VirtualQueryInfo {
  std::uint64_t start;
  std::uint64_t end;
  std::uint64_t offset;  // pool offset of a direct region, else 0
  std::int32_t prot;
  std::int32_t memory_type;
  std::uint32_t flags;  // bit 0 flexible, bit 1 direct, bit 4 committed
  char name[32];
  std::uint32_t zero;
};
static_assert(sizeof(VirtualQueryInfo) == 72);

// One entry of a batch map call.
struct BatchMapEntry {
  std::uint64_t start;  // also the address in/out of map operations
  std::int64_t offset;
  std::uint64_t length;
  std::uint8_t prot;
  std::int8_t memory_type;  // type protect only
  std::uint16_t reserved;
  std::int32_t operation;  // BatchOp
};
static_assert(sizeof(BatchMapEntry) == 32);

enum BatchOp : std::int32_t {
  kBatchMapDirect = 0,
  kBatchUnmap = 1,
  kBatchProtect = 2,
  kBatchMapFlexible = 3,
  kBatchTypeProtect = 4,
};

std::uint64_t direct_size();
std::int32_t direct_allocate(std::int64_t search_start, std::int64_t search_end,
                             std::uint64_t length, std::uint64_t alignment,
                             std::int32_t memory_type, std::int64_t* offset);
std::int32_t direct_map(std::uint64_t* address, std::uint64_t length, std::int32_t prot,
                        std::int32_t flags, std::int64_t offset, std::uint64_t alignment);
std::int32_t direct_map_named(std::uint64_t* address, std::uint64_t length, std::int32_t prot,
                              std::int32_t flags, std::int64_t offset, std::uint64_t alignment,
                              const char* name);
std::int32_t direct_release(std::int64_t offset, std::uint64_t length);
std::int32_t direct_unmap(std::uint64_t address, std::uint64_t length);
std::int32_t map_flexible(std::uint64_t* address, std::uint64_t length, std::int32_t prot,
                          std::int32_t flags);
std::int32_t map_flexible_named(std::uint64_t* address, std::uint64_t length, std::int32_t prot,
                                std::int32_t flags, const char* name);
std::int32_t release_flexible(std::uint64_t address, std::uint64_t length);
std::int32_t reserve_range(std::uint64_t* address, std::uint64_t length, std::int32_t flags,
                           std::uint64_t alignment);
std::int32_t kernel_mprotect(std::uint64_t address, std::uint64_t length, std::int32_t prot);
std::int32_t query_protection(std::uint64_t address, std::uint64_t* start, std::uint64_t* end,
                              std::int32_t* prot);
std::int32_t virtual_query(std::uint64_t address, std::int32_t flags, VirtualQueryInfo* info,
                           std::uint64_t size);
std::int32_t direct_memory_type(std::int64_t offset, std::int32_t* memory_type,
                                std::int64_t* start, std::int64_t* end);
// Guest pages never leave host memory behind the game's back, so locking a
// range has nothing to do: always 0.
std::int32_t kernel_mlock(std::uint64_t address, std::uint64_t length);
std::int32_t batch_map(BatchMapEntry* entries, std::int32_t count, std::int32_t* processed);
std::int32_t batch_map2(BatchMapEntry* entries, std::int32_t count, std::int32_t* processed,
                        std::int32_t flags);

}  // namespace dovo4::runtime::memory
