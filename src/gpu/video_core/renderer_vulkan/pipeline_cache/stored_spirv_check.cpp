/*
 * Walks a module's instructions once, starting after the header, and accepts it on its shape
 * alone, without reading operands.
 */
#include "gpu/video_core/renderer_vulkan/pipeline_cache/stored_spirv_check.h"

namespace Vulkan {

namespace {
constexpr u32 kMagic = 0x07230203;
constexpr u32 kMaxVersion = 0x00010600;
constexpr u32 kOpMemoryModel = 14;
constexpr u32 kOpEntryPoint = 15;
constexpr u32 kOpFunctionEnd = 56;
constexpr size_t kHeaderWords = 5;
} // namespace

bool StoredSpirvValid(std::span<const u32> words) {
    if (words.size() <= kHeaderWords || words[0] != kMagic || words[1] > kMaxVersion ||
        words[3] == 0 || words[4] != 0) {
        return false;
    }
    bool memory_model = false;
    bool entry_point = false;
    u32 last_opcode = 0;
    for (size_t at = kHeaderWords; at < words.size();) {
        // The word 0x00010038 is one word long with opcode 56.
        const u32 count = words[at] >> 16;
        // A zero length would never advance the walk. The subtraction cannot wrap, as `at` is
        // below the size here.
        if (count == 0 || count > words.size() - at) {
            return false;
        }
        last_opcode = words[at] & 0xFFFF;
        memory_model |= last_opcode == kOpMemoryModel;
        entry_point |= last_opcode == kOpEntryPoint;
        at += count;
    }
    return memory_model && entry_point && last_opcode == kOpFunctionEnd;
}

} // namespace Vulkan
