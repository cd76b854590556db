// The memory library's place in the registry: its resolver and the install
// call that joins it, with its report, to the library chain.
#pragma once

// Host function of one import key of the memory library, or null: the five
// whole keys first, then the console function name through the registry.
void* runtime_memory_resolve(const char* key);

// Joins the memory library to the registry (once, at start-up).
void runtime_memory_install();
