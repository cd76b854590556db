#pragma once
// The runtime's one door to its emulated system libraries: start switch,
// import resolution, symbol names, reports and process finalisation.

#include <cstddef>
#include <cstdint>

// Starts the libraries; bit 0 of `flags` enables resolution and the stack
// canary. Runs once, while the boot file is read.
void runtime_start(uint64_t flags);
uint64_t runtime_capabilities();

// Host function (or data object when is_data) for an import key, or null.
void* runtime_resolve(const char* key, bool is_data);

// Symbol name of a key (its first 11 characters are compared), or null.
const char* runtime_symbol(const char* key);
// Symbol name, or a hint when the key is null, unknown or unnamed.
const char* runtime_import_name(const char* key);

// Process parameters of the game (published by the loader).
void runtime_set_procparam(const void* record);
const void* runtime_procparam();

// Thread-local template of linked module `module_id` (2 to 7).
void runtime_set_module_tls(uint64_t module_id, const void* template_address, uint64_t filesz,
                            uint64_t memsz);

// The run-time report: registry counters, then each library's lines.
void runtime_report();
// Runs the exit handlers of `owner` (all when null), newest first.
void runtime_finalize(void* owner);

// The emulated libraries, in resolution order.
enum class RuntimeLibrary {
#define KS_RUNTIME_LIBRARY(name, report_position) name,
#include "runtime/registry/library_chain.def"
#undef KS_RUNTIME_LIBRARY
    Count
};
using RuntimeResolveFn = void* (*)(const char* key);
using RuntimeReportFn = void (*)();
// Each emulated library installs its resolver and report once at start-up.
void runtime_install_library(RuntimeLibrary library, RuntimeResolveFn resolve,
                             RuntimeReportFn report);
