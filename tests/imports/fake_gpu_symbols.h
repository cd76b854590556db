#pragma once
// A stand-in for the GPU library's table of emulated functions: records of
// {NID, address} that a test fills; the entry point the import chain calls
// matches the import name's text before its first "#" exactly.

#include <string>
#include <vector>

namespace dovo4::test {

struct GpuRecord {
    std::string nid;
    void* address;
};

std::vector<GpuRecord>& gpu_records();

} // namespace dovo4::test
