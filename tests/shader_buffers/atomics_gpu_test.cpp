// Buffer atomics through the whole shader path on the device: every 32-bit
// operation with GLC set (the pre-operation value comes back in the data
// register) and add without it (the register keeps the operand), the 64-bit
// minimum and maximum with and without GLC (the old value fills the register
// pair, low word first), and eight threads adding to one word.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "buffer_test_support.h"

namespace ks::test {
namespace {

using BufferAtomics = ShaderBufferGpuTest;

// The highest slot in use is 26, so every slot fits a thread's area. The 64-bit area has the same
// byte size and holds kWords / 2 values per thread.
constexpr std::uint32_t kWords = 32; // per thread, 32-bit areas (stride 128)

// Values on both sides of the sign boundary make the signed and unsigned operations disagree.
constexpr std::uint32_t kInts[8] = {0,          1,          0x7FFFFFFF, 0x80000000,
                                    0xFFFFFFFF, 5,          0x12345678, 0xFFFFFF00};
constexpr std::uint32_t kOperands[8] = {3, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF,
                                        0, 5,          0x0F0F0F0F, 0x100};
// There are no NaNs here or among the operands, and no zero here, so the host fmin and fmax have a
// single right answer for each pair.
constexpr float kFloats[8] = {-1.0f, 0.5f, 2.5f, -3.0f, 1e30f, -1e-30f, 7.0f, 100.0f};
constexpr float kFloatOperands[8] = {3.0f, -2.0f, 0.25f, -4.0f, 8.0f, -1e20f, 6.5f, 0.0f};

using Op32 = std::function<std::uint32_t(std::uint32_t memory, std::uint32_t operand)>;

// Reinterprets the words as floats and back, which lets float rows share the integer signature of
// Op32.
std::uint32_t FloatOp(std::uint32_t a, std::uint32_t b, float (*op)(float, float)) {
    return Bits(op(std::bit_cast<float>(a), std::bit_cast<float>(b)));
}

struct Atomic32 {
    const char* mnemonic;
    bool glc;
    // Only selects which tables seed the row; apply takes raw words either way.
    bool is_float;
    Op32 apply; ///< the memory word after the operation
};

// A row's index is also its operand slot and its word in memory. The fourteen rows fill slots 0 to
// 13, so one more would run into kCmpSwapSlot.
const Atomic32 kAtomic32[] = {
    {"buffer_atomic_add", true, false, [](std::uint32_t m, std::uint32_t d) { return m + d; }},
    {"buffer_atomic_add", false, false, [](std::uint32_t m, std::uint32_t d) { return m + d; }},
    {"buffer_atomic_swap", true, false, [](std::uint32_t, std::uint32_t d) { return d; }},
    {"buffer_atomic_smin", true, false,
     [](std::uint32_t m, std::uint32_t d) {
         // The explicit template argument converts both words to signed before they are compared:
         // 0xFFFFFFFF against 0 keeps 0xFFFFFFFF, where the unsigned minimum would give 0.
         return static_cast<std::uint32_t>(std::min<std::int32_t>(m, d));
     }},
    {"buffer_atomic_umin", true, false, [](std::uint32_t m, std::uint32_t d) { return std::min(m, d); }},
    {"buffer_atomic_smax", true, false,
     [](std::uint32_t m, std::uint32_t d) {
         return static_cast<std::uint32_t>(std::max<std::int32_t>(m, d));
     }},
    {"buffer_atomic_umax", true, false, [](std::uint32_t m, std::uint32_t d) { return std::max(m, d); }},
    {"buffer_atomic_and", true, false, [](std::uint32_t m, std::uint32_t d) { return m & d; }},
    {"buffer_atomic_or", true, false, [](std::uint32_t m, std::uint32_t d) { return m | d; }},
    {"buffer_atomic_xor", true, false, [](std::uint32_t m, std::uint32_t d) { return m ^ d; }},
    // With the limit 0xFFFFFFFF both wrap like plain increments and decrements.
    {"buffer_atomic_inc", true, false,
     [](std::uint32_t m, std::uint32_t d) { return m >= d ? 0 : m + 1; }},
    {"buffer_atomic_dec", true, false,
     [](std::uint32_t m, std::uint32_t d) { return m == 0 || m > d ? d : m - 1; }},
    {"buffer_atomic_fmin", true, true,
     [](std::uint32_t m, std::uint32_t d) { return FloatOp(m, d, [](float a, float b) { return std::fmin(a, b); }); }},
    {"buffer_atomic_fmax", true, true,
     [](std::uint32_t m, std::uint32_t d) { return FloatOp(m, d, [](float a, float b) { return std::fmax(a, b); }); }},
};

struct Atomic64 {
    const char* mnemonic;
    bool glc;
    // Takes the old memory value and the operand, and returns the memory value after the
    // operation.
    std::uint64_t (*apply)(std::uint64_t, std::uint64_t);
};

// Four rows of two words each fill slots 18 to 25; a fifth would overlap kCounterSlot.
const Atomic64 kAtomic64[] = {
    {"buffer_atomic_smin_x2", true,
     [](std::uint64_t m, std::uint64_t d) {
         return static_cast<std::uint64_t>(std::min<std::int64_t>(m, d));
     }},
    {"buffer_atomic_umin_x2", true, [](std::uint64_t m, std::uint64_t d) { return std::min(m, d); }},
    {"buffer_atomic_smax_x2", true,
     [](std::uint64_t m, std::uint64_t d) {
         return static_cast<std::uint64_t>(std::max<std::int64_t>(m, d));
     }},
    {"buffer_atomic_umax_x2", false, [](std::uint64_t m, std::uint64_t d) { return std::max(m, d); }},
};

// Serves as both memory and operand values. Several differ mainly in one half, so a compare that
// used only 32 bits or swapped the halves would show.
constexpr std::uint64_t kLongs[8] = {0, 1, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000,
                                     ~0ull, 5, 0x123456789ABCDEF0, 0xFFFFFFFF00000000};

// Slots of the operand area: 0-13 the 32-bit rows, 14-15 the compare-swap
// (new value, comparand), 16-17 the float compare-swap, 18-25 the 64-bit
// rows (pairs), 26 the shared counter's returned value.
constexpr std::uint32_t kCmpSwapSlot = 14;
constexpr std::uint32_t kFCmpSwapSlot = 16;
constexpr std::uint32_t kFirst64Slot = 18;
constexpr std::uint32_t kCounterSlot = 26;

std::string BuildShader() {
    // s[0:3] 32-bit words, s[4:7] 64-bit words, s[8:11] operands and
    // results (all stride 128); s[12:15] one shared counter.
    std::string s;
    // Emits three instructions: load the operand, run the atomic, store the register back into the
    // slot the operand came from. The buffer thus ends up with the old memory value under GLC and
    // with the unchanged operand otherwise. With idxen, v0 picks the 128-byte record, which keeps
    // the threads apart.
    const auto row = [&](std::string_view op, std::string_view reg, std::string_view load,
                         std::string_view store, std::uint32_t slot, std::string_view area,
                         std::uint32_t memory_offset, bool glc) {
        s += fmt::format("{} {}, v0, s[8:11], 0 idxen offset:{}\n", load, reg, slot * 4);
        s += fmt::format("{} {}, v0, {}, 0 idxen offset:{}{}\n", op, reg, area, memory_offset,
                         glc ? " glc" : "");
        s += fmt::format("{} {}, v0, s[8:11], 0 idxen offset:{}\n", store, reg, slot * 4);
    };
    for (std::uint32_t k = 0; k < std::size(kAtomic32); ++k) {
        row(kAtomic32[k].mnemonic, "v2", "buffer_load_dword", "buffer_store_dword", k, "s[0:3]",
            k * 4, kAtomic32[k].glc);
    }
    // The register pair holds the new value and then the comparand, but memory is a single word,
    // and the old value comes back in the first register alone.
    row("buffer_atomic_cmpswap", "v[2:3]", "buffer_load_dwordx2", "buffer_store_dwordx2",
        kCmpSwapSlot, "s[0:3]", kCmpSwapSlot * 4, true);
    row("buffer_atomic_fcmpswap", "v[2:3]", "buffer_load_dwordx2", "buffer_store_dwordx2",
        kFCmpSwapSlot, "s[0:3]", kFCmpSwapSlot * 4, true);
    for (std::uint32_t k = 0; k < std::size(kAtomic64); ++k) {
        row(kAtomic64[k].mnemonic, "v[2:3]", "buffer_load_dwordx2", "buffer_store_dwordx2",
            kFirst64Slot + 2 * k, "s[4:7]", k * 8, kAtomic64[k].glc);
    }
    // The counter is addressed with neither index nor offset, so all threads hit the same word,
    // and GLC leaves each one's old value in v4.
    s += "v_mov_b32 v4, 1\n";
    s += "buffer_atomic_add v4, off, s[12:15], 0 glc\n";
    s += fmt::format("buffer_store_dword v4, v0, s[8:11], 0 idxen offset:{}\n", kCounterSlot * 4);
    s += "s_endpgm\n";
    return s;
}

// Seeds the areas on the host, runs the shader once, then replays each operation on the host
// copies, which still hold the values from before the run.
TEST_F(BufferAtomics, EveryOperationLeavesTheResultAndReturnsTheOldValueWithGlc) {
    std::vector<std::uint32_t> words(kThreads * kWords);
    std::vector<std::uint32_t> operands(kThreads * kWords);
    std::vector<std::uint64_t> longs(kThreads * kWords / 2);
    for (std::uint32_t t = 0; t < kThreads; ++t) {
        for (std::uint32_t k = 0; k < std::size(kAtomic32); ++k) {
            const bool is_float = kAtomic32[k].is_float;
            // Stepping the index by t lets each row meet all eight table values over eight
            // threads.
            words[t * kWords + k] = is_float ? Bits(kFloats[(t + k) % 8]) : kInts[(t + k) % 8];
            // Since 3 is odd, the operands also cycle through the whole table, but at another pace
            // than the memory values. Row 3 (smin) on thread 1 pairs 0xFFFFFFFF with 0x0F0F0F0F
            // and must keep 0xFFFFFFFF.
            operands[t * kWords + k] =
                is_float ? Bits(kFloatOperands[(3 * t + k) % 8]) : kOperands[(3 * t + k) % 8];
            // These are the positions of inc and dec in kAtomic32, so reordering that table means
            // changing them too.
            if (k == 10 || k == 11) {
                operands[t * kWords + k] = 0xFFFFFFFF;
            }
        }
        // Compare-swaps succeed on even threads.
        words[t * kWords + kCmpSwapSlot] = kInts[t];
        // The thread number in the new value shows whose swap landed. Here and below the tables
        // are indexed by t without a modulo, so kThreads must not exceed 8.
        operands[t * kWords + kCmpSwapSlot] = 0xC0FFEE00 + t;
        operands[t * kWords + kCmpSwapSlot + 1] = t % 2 == 0 ? kInts[t] : kInts[t] + 1;
        words[t * kWords + kFCmpSwapSlot] = Bits(kFloats[t]);
        operands[t * kWords + kFCmpSwapSlot] = Bits(-0.125f * static_cast<float>(t + 1));
        // Adding 1 makes the comparand miss on odd threads. It would not change 1e30f, which works
        // only because that value sits at an even index.
        operands[t * kWords + kFCmpSwapSlot + 1] =
            Bits(t % 2 == 0 ? kFloats[t] : kFloats[t] + 1.0f);
        for (std::uint32_t k = 0; k < std::size(kAtomic64); ++k) {
            longs[t * kWords / 2 + k] = kLongs[(t + k) % 8];
            const std::uint64_t operand = kLongs[(5 * t + 3 * k + 1) % 8];
            // Low word first, the order in which the dwordx2 load fills v[2:3].
            operands[t * kWords + kFirst64Slot + 2 * k] = static_cast<std::uint32_t>(operand);
            operands[t * kWords + kFirst64Slot + 2 * k + 1] = static_cast<std::uint32_t>(operand >> 32);
        }
    }
    const std::uint64_t area32 = memory.Place(std::span<const std::uint32_t>{words});
    const std::uint64_t area64 = memory.Place(std::span<const std::uint64_t>{longs}, 256, 8);
    const std::uint64_t results = memory.Place(std::span<const std::uint32_t>{operands});
    // Nothing is written to the counter here; the checks at the end rely on it starting at 0.
    const std::uint64_t counter = memory.Allocate(4, 256, 4);
    const auto area = [](std::uint64_t base) {
        return BufferFields{.base = base, .stride = kWords * 4, .num_records = kThreads,
                            .nfmt = AmdGpu::NumberFormat::Uint, .dfmt = AmdGpu::DataFormat::Format32};
    };
    // The order is fixed by the shader, which expects these four descriptors in s[0:3], s[4:7],
    // s[8:11] and s[12:15].
    const std::array descriptors{area(area32), area(area64), area(results), Raw(counter, 4)};
    RunShader(Gpu(), memory, {.source = BuildShader(), .user_data = UserData(descriptors)});
    const auto words_after = memory.Read<std::uint32_t>(area32, words.size());
    const auto longs_after = memory.Read<std::uint64_t>(area64, longs.size());
    const auto returned = memory.Read<std::uint32_t>(results, operands.size());

    for (std::uint32_t t = 0; t < kThreads; ++t) {
        const std::uint32_t base = t * kWords;
        for (std::uint32_t k = 0; k < std::size(kAtomic32); ++k) {
            const Atomic32& row = kAtomic32[k];
            const std::uint32_t before = words[base + k];
            const std::uint32_t operand = operands[base + k];
            EXPECT_EQ(words_after[base + k], row.apply(before, operand))
                << row.mnemonic << (row.glc ? " glc" : "") << ", thread " << t;
            // Without GLC the register must still hold the operand, so that value is expected
            // back.
            EXPECT_EQ(returned[base + k], row.glc ? before : operand)
                << row.mnemonic << (row.glc ? " glc" : "") << " register, thread " << t;
        }
        for (const std::uint32_t slot : {kCmpSwapSlot, kFCmpSwapSlot}) {
            const bool swapped = t % 2 == 0;
            EXPECT_EQ(words_after[base + slot], swapped ? operands[base + slot] : words[base + slot])
                << "compare-swap at slot " << slot << ", thread " << t;
            // The old value is returned whether or not the swap took place.
            EXPECT_EQ(returned[base + slot], words[base + slot])
                << "compare-swap register, slot " << slot << ", thread " << t;
        }
        for (std::uint32_t k = 0; k < std::size(kAtomic64); ++k) {
            const Atomic64& row = kAtomic64[k];
            const std::uint32_t slot = base + kFirst64Slot + 2 * k;
            // The high word is widened before the shift; shifting a 32-bit value by 32 would be
            // undefined.
            const std::uint64_t operand = operands[slot] | std::uint64_t{operands[slot + 1]} << 32;
            const std::uint64_t before = longs[t * kWords / 2 + k];
            EXPECT_EQ(longs_after[t * kWords / 2 + k], row.apply(before, operand))
                << row.mnemonic << ", thread " << t;
            const std::uint64_t in_registers =
                returned[slot] | std::uint64_t{returned[slot + 1]} << 32;
            EXPECT_EQ(in_registers, row.glc ? before : operand)
                << row.mnemonic << (row.glc ? " glc" : "") << " register pair, thread " << t;
        }
    }
    // Eight threads on one word: it ends at 8 and each saw a different old value.
    EXPECT_EQ(memory.Read<std::uint32_t>(counter, 1)[0], kThreads);
    std::vector<std::uint32_t> seen;
    for (std::uint32_t t = 0; t < kThreads; ++t) {
        seen.push_back(returned[t * kWords + kCounterSlot]);
    }
    // The order in which threads reach the counter is not fixed, so only the sorted values can be
    // compared. A lost or doubled add would break the run 0, 1, 2 and so on.
    std::sort(seen.begin(), seen.end());
    for (std::uint32_t i = 0; i < kThreads; ++i) {
        EXPECT_EQ(seen[i], i);
    }
}

} // namespace
} // namespace ks::test
