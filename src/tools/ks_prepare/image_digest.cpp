#include "tools/ks_prepare/image_digest.h"

#include "tools/ks_prepare/byte_order.h"
#include "tools/ks_prepare/sha256.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#ifndef KS_REFERENCE_IMAGE_SHA256
#define KS_REFERENCE_IMAGE_SHA256 ""
#endif

namespace ks {

std::string memory_image_digest(std::span<const uint8_t> elf, const std::vector<Elf64_Phdr>& phs) {
    uint64_t size = 0;
    for (const auto& ph : phs) {
        if (!is_load_segment(ph)) continue;
        // The base image build rejects such an image a moment later with the same words.
        if (ph.vaddr > kImageLimit || ph.memsz > kImageLimit - ph.vaddr)
            throw std::runtime_error("invalid memory image");
        size = std::max(size, ph.vaddr + ph.memsz);
    }
    // Segments in rising, non-overlapping order are hashed where they lie,
    // with the zeros between them fed from a small block; anything else is
    // laid out in a buffer first.
    std::vector<Elf64_Phdr> loads;
    for (const auto& ph : phs)
        if (is_load_segment(ph)) loads.push_back(ph);
    bool in_order = true;
    for (size_t i = 1; i < loads.size(); ++i)
        in_order = in_order && loads[i].vaddr >= loads[i - 1].vaddr + loads[i - 1].memsz;
    auto copied = [&](const Elf64_Phdr& ph) {
        const uint64_t length = std::min(ph.filesz, ph.memsz);
        return range_fits(ph.offset, length, elf.size()) ? length : 0;
    };
    if (!in_order) {
        std::vector<uint8_t> buffer(size, 0);
        for (const auto& ph : loads)
            if (const uint64_t length = copied(ph)) std::memcpy(buffer.data() + ph.vaddr, elf.data() + ph.offset, length);
        return SHA256::hash_bytes(buffer.data(), buffer.size());
    }
    SHA256 sha;
    static const uint8_t kZeros[4096] = {};
    uint64_t position = 0;
    auto zeros_until = [&](uint64_t end) {
        for (; position < end; position += std::min<uint64_t>(sizeof(kZeros), end - position))
            sha.update(kZeros, std::min<uint64_t>(sizeof(kZeros), end - position));
    };
    for (const auto& ph : loads) {
        zeros_until(ph.vaddr);
        const uint64_t length = copied(ph);
        sha.update(elf.data() + ph.offset, length);
        position += length;
    }
    zeros_until(size);
    return sha.hex_digest();
}

const char* reference_image_sha256() { return KS_REFERENCE_IMAGE_SHA256; }

} // namespace ks
