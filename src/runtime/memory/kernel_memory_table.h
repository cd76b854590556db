// The memory library's functions by console name, for the import tables:
// X(console function name, host function).
#pragma once

#define KS_KERNEL_MEMORY_FUNCTIONS(X)                              \
  X("sceKernelGetDirectMemorySize", direct_size)                   \
  X("sceKernelAllocateDirectMemory", direct_allocate)              \
  X("sceKernelMapDirectMemory", direct_map)                        \
  X("sceKernelMapNamedDirectMemory", direct_map_named)             \
  X("sceKernelReleaseDirectMemory", direct_release)                \
  X("sceKernelMunmap", direct_unmap)                               \
  X("munmap", direct_unmap)                                        \
  X("sceKernelMapFlexibleMemory", map_flexible)                    \
  X("sceKernelMapNamedFlexibleMemory", map_flexible_named)         \
  X("sceKernelReleaseFlexibleMemory", release_flexible)            \
  X("sceKernelReserveVirtualRange", reserve_range)                 \
  X("sceKernelMprotect", kernel_mprotect)                          \
  X("sceKernelQueryMemoryProtection", query_protection)            \
  X("sceKernelVirtualQuery", virtual_query)                        \
  X("sceKernelGetDirectMemoryType", direct_memory_type)            \
  X("sceKernelBatchMap", batch_map)                                \
  X("sceKernelBatchMap2", batch_map2)

// The functions the resolver first matches on their whole key: the symbol's
// NID followed by the libkernel codes "#p#J".
// X(console function name, host function)
#define KS_KERNEL_MEMORY_WHOLE_KEYS(X)                             \
  X("sceKernelGetDirectMemorySize", direct_size)                   \
  X("sceKernelAllocateDirectMemory", direct_allocate)              \
  X("sceKernelMapDirectMemory", direct_map)                        \
  X("sceKernelReleaseDirectMemory", direct_release)                \
  X("sceKernelMunmap", direct_unmap)
