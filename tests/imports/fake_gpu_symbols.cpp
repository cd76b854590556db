#include "fake_gpu_symbols.h"

#include <cstring>

namespace dovo4::test {

std::vector<GpuRecord>& gpu_records() {
    static std::vector<GpuRecord> records;
    return records;
}

} // namespace dovo4::test

extern "C" void* dhgpu_resolve(const char* import_name) {
    const char* hash = std::strchr(import_name, '#');
    const std::string key(import_name, hash ? static_cast<size_t>(hash - import_name)
                                            : std::strlen(import_name));
    for (const auto& record : dovo4::test::gpu_records())
        if (record.nid == key) return record.address;
    return nullptr;
}
