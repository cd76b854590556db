// The audio output library's table, report and place in the resolver chain.
#include <cstdio>

#include "runtime/audio_out/audio_out.h"
#include "runtime/audio_out/audio_port.h"
#include "runtime/registry/export_table.h"
#include "runtime/registry/registry.h"

namespace dovo4::runtime {
namespace {

// Expands the export list into lookup rows, and gives the registry one function to find a key in
// them and one to print the port counters.
const ExportRow kAudioTable[] = {
#define KS_EXPORT KS_EXPORT_ROW
#include "runtime/audio_out/audio_exports.def"
#undef KS_EXPORT
};

} // namespace

void* runtime_audio_resolve(const char* key) {
    // Built by the first lookup and reused by later ones.
    static const ExportTable table(kAudioTable);
    return table.find(key);
}

void runtime_audio_report() {
    audio::PortTable& table = audio::port_table();
    // The counters change under this lock, so both printed values belong to the same moment.
    std::lock_guard guard(table.lock);
    std::printf("Runtime: audio ports opened=%zu, buffers output=%zu\n", table.ports_opened, table.buffers_out);
}

void runtime_audio_install() {
    runtime_install_library(RuntimeLibrary::audio, runtime_audio_resolve, runtime_audio_report);
}

} // namespace dovo4::runtime
