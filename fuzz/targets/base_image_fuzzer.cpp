// The executable of a dump through the base image builder: conversion, the
// memory image, relocation records, import names and boot.bin. The input is
// eboot.bin; the dump folder holds nothing else. A refused file throws
// std::runtime_error; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "fuzz_support.h"
#include "tools/ks_prepare/base_image_builder.h"
#include "tools/ks_prepare/self_reader.h"

namespace {
constexpr size_t kMaxInput = 1 << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return -1;
    const std::filesystem::path game = ks::fuzz::ScratchFolder() / "game";
    const std::filesystem::path out = ks::fuzz::ScratchFolder() / "out";
    std::filesystem::create_directories(game);
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    try {
        const ks::ConvertedElf eboot = ks::convert_self_or_elf(std::vector<uint8_t>(data, data + size));
        (void)ks::prepare_base(game, out, eboot);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
