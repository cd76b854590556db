// Game dump folders: eboot.bin, sce_module/*.prx, sce_sys/param.sfo and
// sce_sys/trophy/trophy00.trp, and the demo title built from guest programs.
#pragma once

#include "console_elf.h"
#include "param_sfo.h"
#include "trophy_file.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace ks::testing {

struct DumpFiles {
    std::vector<uint8_t> eboot;
    std::optional<std::vector<uint8_t>> libc;   // sce_module/libc.prx
    std::optional<std::vector<uint8_t>> fios2;  // sce_module/libSceFios2.prx
    std::optional<std::vector<uint8_t>> param_sfo;
    std::optional<std::vector<uint8_t>> trophy;
};

// Writes the files present in `files` under `dir`, creating folders.
void write_dump(const std::filesystem::path& dir, const DumpFiles& files);

// The demo title, from guest/demo_*.c: an executable that imports from
// libkernel (left to the runtime), libc and libSceFios2; a libc with TLS,
// DT_INIT, `_init_env` and a thread-pointer read; a libSceFios2 with an
// initialiser array, no DT_INIT and a libSceLibcInternal import.
ElfBuilder demo_executable();
ElfBuilder demo_libc();
ElfBuilder demo_fios2();
std::vector<SfoEntry> demo_sfo_entries();
std::vector<TrophyEntry> demo_trophy_entries();

// All of the demo title; `as_self` wraps eboot.bin as a SELF.
DumpFiles demo_dump(bool as_self = false);

// The event-queue title (guest/equeue_main.c): the demo title's modules and
// parameters with an executable that uses libkernel's event queues.
ElfBuilder equeue_executable();
DumpFiles equeue_dump();

// The frame title (guest/frame_main.c): the demo title's modules and
// parameters with an executable that submits frames through the Gnm driver
// and flips them through video out.
ElfBuilder frame_executable();
DumpFiles frame_dump();

// The hostile-pointer title (guest/pointers_main.c): the demo title's modules
// and parameters with an executable that hands every pointer-taking import of
// the CPU-side libraries null, unmapped, read-only and kernel-range pointers.
ElfBuilder pointers_executable();
DumpFiles pointers_dump();

// The fault title (guest/faults_main.c): the demo title's modules and
// parameters with an executable that makes one access a page's own
// protection forbids (the row "/app0/row.txt" names), through the runtime's
// copies, the command processor's reads or its own instructions, while the
// GPU library runs.
ElfBuilder faults_executable();
DumpFiles faults_dump();

// The input title (guest/input_main.c): the demo title's modules and
// parameters with an executable that shows a CPU-written frame, unlocks a
// trophy through the NP toolkit and reads the pad until the mouse moves its
// right stick.
ElfBuilder input_executable();
DumpFiles input_dump();

// The lost-data title (guest/lost_data_main.c): the demo title's modules and
// parameters with an executable whose calls (the row "/app0/row.txt" names)
// meet a cut trophy log, save names of system folders, and buffers and
// result slots another thread unmaps while the call runs.
ElfBuilder lost_data_executable();
DumpFiles lost_data_dump();

} // namespace ks::testing
