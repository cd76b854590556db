#include "gpu/imgui/renderer/png_decode.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace ImGui::Core::TextureManager {
namespace {

/// What stb_image holds on this thread during one decode, and its bound.
/// Each block carries its size in a header, so reallocation and freeing keep
/// the count without stb telling the old size.
struct Budget {
    std::size_t limit = 0; ///< 0: no decode in progress, nothing allowed
    std::size_t live = 0;
    bool exceeded = false;
};
thread_local Budget g_budget;

constexpr std::size_t kHeader = alignof(std::max_align_t);

std::size_t& BlockSize(void* block) {
    return *static_cast<std::size_t*>(block);
}

bool Fits(std::size_t old_size, std::size_t new_size) {
    const std::size_t others = g_budget.live - old_size;
    if (g_budget.limit <= kHeader || new_size > g_budget.limit - kHeader ||
        others > g_budget.limit - kHeader - new_size) {
        g_budget.exceeded = true;
        return false;
    }
    return true;
}

void* BudgetMalloc(std::size_t size) {
    if (!Fits(0, size)) {
        return nullptr;
    }
    void* block = std::malloc(kHeader + size);
    if (block == nullptr) {
        return nullptr;
    }
    BlockSize(block) = size;
    g_budget.live += size;
    return static_cast<char*>(block) + kHeader;
}

void* BudgetRealloc(void* p, std::size_t size) {
    if (p == nullptr) {
        return BudgetMalloc(size);
    }
    void* block = static_cast<char*>(p) - kHeader;
    const std::size_t old_size = BlockSize(block);
    if (!Fits(old_size, size)) {
        return nullptr;
    }
    void* grown = std::realloc(block, kHeader + size);
    if (grown == nullptr) {
        return nullptr;
    }
    BlockSize(grown) = size;
    g_budget.live = g_budget.live - old_size + size;
    return static_cast<char*>(grown) + kHeader;
}

void BudgetFree(void* p) {
    if (p == nullptr) {
        return;
    }
    void* block = static_cast<char*>(p) - kHeader;
    g_budget.live -= BlockSize(block);
    std::free(block);
}

/// Opens the thread's budget for one decode and closes it again.
class BudgetScope {
public:
    explicit BudgetScope(std::size_t limit) {
        g_budget = {limit, 0, false};
    }
    ~BudgetScope() {
        g_budget = {};
    }
    BudgetScope(const BudgetScope&) = delete;
    BudgetScope& operator=(const BudgetScope&) = delete;
};

} // namespace
} // namespace ImGui::Core::TextureManager

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_MALLOC(size) ImGui::Core::TextureManager::BudgetMalloc(size)
#define STBI_REALLOC(p, size) ImGui::Core::TextureManager::BudgetRealloc(p, size)
#define STBI_FREE(p) ImGui::Core::TextureManager::BudgetFree(p)
#include <stb_image.h>

namespace ImGui::Core::TextureManager {

std::size_t DecodeBudget(std::size_t png_bytes, u32 width, u32 height) {
    // stb keeps the compressed data (its buffer doubles as chunks arrive),
    // the inflated rows (16-bit samples, four channels, a filter byte per
    // row, and for interlaced images one per row of each pass; the buffer
    // doubles when the guess falls short), the unfiltered image and the
    // RGBA result. Sides are at most 2^24 (stb's own limit), so nothing wraps.
    const std::size_t rows = static_cast<std::size_t>(height) * 8;
    const std::size_t raw = static_cast<std::size_t>(width) * height * 8 + rows;
    return 2 * png_bytes + 5 * raw + (1u << 20);
}

DecodedImage DecodeRgba(std::span<const u8> png, u32 max_side, std::size_t max_bytes) {
    DecodedImage out;
    if (png.empty()) {
        out.error = "no data";
        return out;
    }
    if (png.size() > max_bytes || png.size() > static_cast<std::size_t>(INT_MAX)) {
        out.error = fmt::format("{} bytes is more than the {} allowed", png.size(),
                                std::min<std::size_t>(max_bytes, INT_MAX));
        return out;
    }
    const int length = static_cast<int>(png.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    {
        const BudgetScope budget{DecodeBudget(png.size(), 0, 0)};
        if (stbi_info_from_memory(png.data(), length, &width, &height, &channels) == 0) {
            out.error = fmt::format("not a PNG image ({})", stbi_failure_reason());
            return out;
        }
    }
    if (width <= 0 || height <= 0 || static_cast<u32>(width) > max_side ||
        static_cast<u32>(height) > max_side) {
        out.error = fmt::format("{}x{} is larger than {} on a side", width, height, max_side);
        return out;
    }
    const BudgetScope budget{
        DecodeBudget(png.size(), static_cast<u32>(width), static_cast<u32>(height))};
    const int declared_width = width;
    const int declared_height = height;
    stbi_uc* pixels = stbi_load_from_memory(png.data(), length, &width, &height, &channels, 4);
    if (pixels == nullptr) {
        out.error = g_budget.exceeded
                        ? fmt::format("needs more memory than a {}x{} image may ({})",
                                      declared_width, declared_height, stbi_failure_reason())
                        : fmt::format("does not decode ({})", stbi_failure_reason());
        return out;
    }
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    out.pixels.assign(pixels, pixels + size);
    stbi_image_free(pixels);
    out.width = static_cast<u32>(width);
    out.height = static_cast<u32>(height);
    return out;
}

} // namespace ImGui::Core::TextureManager
