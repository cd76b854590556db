// The executable of a dump through the base image builder: conversion, the
// memory image, relocation records, import names and boot.bin. The input is
// eboot.bin; the dump folder holds nothing else. A refused file throws
// std::runtime_error; anything else is a finding.
//
// Nothing is linked after the base image here, so no room is reserved for
// modules (64 MiB of address space whose allocation and release the
// sanitizer pays for in full on every run). Images are as large as the
// segments declare, zero-filled; one over 1 MiB within the builder's limit
// reads the same as a small one and is set aside, so the corpus stays with
// small images. Declarations past the limit still reach the builder, which
// refuses them before it allocates.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "fuzz_support.h"
#include "tools/ks_prepare/base_image_builder.h"
#include "tools/ks_prepare/elf_format.h"
#include "tools/ks_prepare/self_reader.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;
constexpr uint64_t kMaxImage = 1 << 20;

// The end of the last load segment, or UINT64_MAX when one runs past the
// builder's limit (which refuses it).
uint64_t ImageExtent(const ks::ConvertedElf& eboot) {
    uint64_t end = 0;
    for (const auto& ph : eboot.ph) {
        if (!ks::is_load_segment(ph)) continue;
        if (ph.vaddr > ks::kImageLimit || ph.memsz > ks::kImageLimit - ph.vaddr) return UINT64_MAX;
        end = std::max(end, ph.vaddr + ph.memsz);
    }
    return end;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return -1;
    const std::filesystem::path game = ks::fuzz::ScratchFolder() / "game";
    const std::filesystem::path out = ks::fuzz::ScratchFolder() / "out";
    std::filesystem::create_directories(game);
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    try {
        const ks::ConvertedElf eboot = ks::convert_self_or_elf(std::vector<uint8_t>(data, data + size));
        const uint64_t extent = ImageExtent(eboot);
        if (extent > kMaxImage && extent != UINT64_MAX) return -1;
        (void)ks::prepare_base(game, out, eboot, {}, 0);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
