/*
 * Reads counts, strings and byte runs with bounds checks; ReadString copies without a second check
 * because ReadCount has already proved that its bytes remain.
 */
#include "gpu/video_core/renderer_vulkan/pipeline_cache/archive.h"

namespace Vulkan {

bool ArchiveReader::ReadCount(u64& count, size_t element_size, u64 max) {
    if (!Read(count)) {
        return false;
    }
    // Dividing avoids a product that could overflow: with 20 bytes left and 8-byte elements, 20 /
    // 8 = 2, so a count of 3 fails.
    if (count > max || (element_size != 0 && count > Remaining() / element_size)) {
        failed_ = true;
        return false;
    }
    return true;
}

bool ArchiveReader::ReadString(std::string& out, u64 max) {
    u64 length = 0;
    if (!ReadCount(length, 1, max)) {
        return false;
    }
    out.assign(reinterpret_cast<const char*>(bytes_.data() + cursor_), length);
    cursor_ += length;
    return true;
}

std::span<const u8> ArchiveReader::Take(size_t size) {
    if (failed_ || size > Remaining()) {
        failed_ = true;
        return {};
    }
    const std::span<const u8> out = bytes_.subspan(cursor_, size);
    cursor_ += size;
    return out;
}

} // namespace Vulkan
