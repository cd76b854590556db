#pragma once
// Import resolution: the one chain every import of the game goes through
// while the loader applies the relocations.

extern "C" {

// Host function (or datum) for an import name, or null: the game's import
// table routes, the tracing wrappers (KS_TRACE_GPU), the library chain under
// the stock key, then the GPU library. Null makes the loader bind the
// import's native binding, trap stub or no-access data page.
void* dovo4_loader_resolve(const char* import_name, bool is_data);

}
