// Turns a host-built position-independent shared object (a small C program
// compiled freestanding, without libc) into a console ELF: its load
// segments, TLS template, initialisers, dynamic symbols and relocations are
// kept; symbol names become "NID#library#module" names. Load segments are
// moved to page starts as the console's loader expects.
#pragma once

#include "console_elf.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace ks::testing {

struct ImportSource {
    std::string library;
    std::string module;
};

struct HostObjectOptions {
    uint16_t elf_type = 0xFE18;  // 0xFE10 executable, 0xFE18 module
    TableRef own_module;
    // Exported library of the file; empty: the file exports nothing.
    TableRef export_library;
    std::vector<TableRef> import_libraries;
    std::vector<TableRef> needed_modules;
    // Where each undefined symbol comes from; others from `default_import`.
    std::map<std::string, ImportSource> imports;
    ImportSource default_import;
    // Undefined symbols that name data objects rather than functions.
    std::set<std::string> data_imports;
    // A symbol whose bytes become the process-parameter segment.
    std::string procparam_symbol;
    // A symbol whose bytes become the PT_TLS template (for an executable,
    // whose code reaches its TLS at negative offsets from the thread pointer).
    std::string tls_symbol;
};

// Load segments start on console pages: a host segment that starts inside a
// page is extended downwards with zeros to the page start.
inline constexpr uint64_t kConsolePageSize = 0x4000;

ElfBuilder convert_host_object(const std::vector<uint8_t>& shared_object, const HostObjectOptions& options);

} // namespace ks::testing
