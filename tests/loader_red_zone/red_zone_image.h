#pragma once
// A code-runner mapping laid out as an image (functions assembled with
// xbyak), a trampoline area within jump reach, and a call stub that runs a
// function and leaves through the runner's exit.

#include <cstdint>
#include <cstring>
#include <vector>

#include <xbyak/xbyak.h>

#include "code_runner.h"
#include "loader/red_zone/red_zone_mask.h"

namespace ks::test {

class RedZoneImage {
public:
    static constexpr size_t kImageSize = 1 << 20, kAreaSize = 1 << 20;

    RedZoneImage() : runner_(kImageSize + kAreaSize + 4096) {}

    uint8_t* image() const { return runner_.code(); }
    uint8_t* area() const { return runner_.code() + kImageSize; }
    uint64_t at(size_t offset) const { return reinterpret_cast<uint64_t>(image() + offset); }
    CodeRunner& runner() { return runner_; }

    // Calls the function at `entry` with `in` (System V argument registers).
    CpuState call(uint64_t entry, const CpuState& in) {
        uint8_t* stub = area() + kAreaSize;
        const int32_t distance = static_cast<int32_t>(entry - reinterpret_cast<uint64_t>(stub + 5));
        stub[0] = 0xE8;
        std::memcpy(stub + 1, &distance, 4);
        runner_.put_exit_jump(stub + 5);
        return runner_.run(stub, in);
    }

private:
    CodeRunner runner_;
};

// Assembles into the image at `offset`.
class ImageCode : public Xbyak::CodeGenerator {
public:
    ImageCode(RedZoneImage& image, size_t offset = 0, size_t room = 1 << 16)
        : Xbyak::CodeGenerator(room, image.image() + offset) {}
    uint64_t here() const { return reinterpret_cast<uint64_t>(getCurr()); }
    uint64_t start() const { return reinterpret_cast<uint64_t>(getCode()); }
    uint64_t address(const Xbyak::Label& label) const {
        return reinterpret_cast<uint64_t>(label.getAddress());
    }
    // Writes `targets` as a table of 4-byte offsets from the table's address.
    void fill_table(const Xbyak::Label& table, const std::vector<const Xbyak::Label*>& targets) {
        uint8_t* base = const_cast<uint8_t*>(table.getAddress());
        for (size_t i = 0; i < targets.size(); ++i) {
            const int32_t offset = static_cast<int32_t>(address(*targets[i]) - address(table));
            std::memcpy(base + 4 * i, &offset, 4);
        }
    }
};

// The red-zone bytes [first, last] (0 = rsp-128, 127 = rsp-1).
inline loader::red_zone::RedZoneMask bytes(int first, int last) {
    loader::red_zone::RedZoneMask mask;
    for (int i = first; i <= last; ++i) mask.set(static_cast<size_t>(i));
    return mask;
}

} // namespace ks::test
