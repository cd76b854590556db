// Format buffer accesses through the whole shader path on the device: typed
// loads and stores with the instruction's data and number format, and format
// loads and stores with the descriptor's format and destination selects.
// Memory layouts: components from the low bits up (x first); 10_11_11 holds
// x and y in 11 bits and z in 10, 2_10_10_10 holds x, y, z in 10 bits and w
// in the top 2; 11_11_10 and 10_10_10_2 are those layouts read with z/x and
// with all four components exchanged.

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "buffer_test_support.h"

namespace ks::test {
namespace {

using FormatAccess = ShaderBufferGpuTest;
using AmdGpu::CompSwizzle;
using AmdGpu::DataFormat;
using AmdGpu::NumberFormat;

/// A result component: a float compared within a few ulps, or integer bits.
struct Component {
    // Selects the comparison in ExpectComponent: exact for integers, with a tolerance for floats.
    bool integer;
    // Kept as a bit pattern in both cases, because results are read back from guest memory as
    // dwords.
    std::uint32_t bits;
};
// Expects a float result; F(1.0f) holds the bits 0x3F800000.
Component F(float value) {
    return {false, Bits(value)};
}
// Expects an exact register value. Signed formats need the sign-extended dword: the byte 0xFE read
// as sint is written I(0xFFFFFFFE), which is -2.
Component I(std::uint32_t value) {
    return {true, value};
}

// Both sides of a float comparison are reinterpreted from their bits, not converted from integers.
// EXPECT_FLOAT_EQ accepts a difference of up to 4 ulps, treats 0.0 and -0.0 as equal and fails on
// a NaN.
void ExpectComponent(std::uint32_t actual, Component expected, const std::string& what) {
    if (expected.integer) {
        EXPECT_EQ(actual, expected.bits) << what;
    } else {
        EXPECT_FLOAT_EQ(std::bit_cast<float>(actual), std::bit_cast<float>(expected.bits)) << what;
    }
}

// One typed load, checked by TypedLoadsAndStoresConvertThroughTheInstructionsFormat. The number of
// entries in the expected list also decides how many of the four loaded registers are compared.
struct TypedLoad {
    const char* name;
    std::uint32_t dfmt;
    std::uint32_t nfmt;
    // A full 16-byte row whatever the format's size; dwords a row does not list are zero, which
    // keeps every row at offset row * 16.
    std::array<std::uint32_t, 4> memory;
    std::vector<Component> expected; ///< the format's components
};

// The fields are not masked, so x and y must stay below 2048, or they spill into the next field,
// and z below 1024. The arguments 0x3C0, 0x400 and 0x1C0 give 0x702003C0: 1.0 and 2.0 as 11-bit
// floats (6 mantissa bits) and 0.5 as a 10-bit float (5 mantissa bits).
constexpr std::uint32_t Pack10_11_11(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return x | y << 11 | z << 22;
}
// Also unmasked: x, y and z must be at most 1023 and w at most 3. The arguments 1023, 0, 341 and 2
// give 0x955003FF.
constexpr std::uint32_t Pack2_10_10_10(std::uint32_t x, std::uint32_t y, std::uint32_t z,
                                       std::uint32_t w) {
    return x | y << 10 | z << 20 | w << 30;
}

// nfmt: 0 unorm, 1 snorm, 2 uscaled, 3 sscaled, 4 uint, 5 sint, 6 snorm_nz, 7 float.
const std::vector<TypedLoad> kTypedLoads = {
    {"8 unorm", 1, 0, {0x80}, {F(128.0f / 255.0f)}},
    {"8 snorm", 1, 1, {0xC0}, {F(-64.0f / 127.0f)}},
    {"8 uscaled", 1, 2, {0xC8}, {F(200.0f)}},
    {"8 sscaled", 1, 3, {0xF6}, {F(-10.0f)}},
    {"8 uint", 1, 4, {0xAB}, {I(0xAB)}},
    {"8 sint", 1, 5, {0xFE}, {I(0xFFFFFFFE)}},
    {"8 snorm_nz -128", 1, 6, {0x80}, {F(-1.0f)}},
    {"8 snorm_nz 0", 1, 6, {0x00}, {F(1.0f / 255.0f)}},
    {"16 unorm", 2, 0, {0x8000}, {F(32768.0f / 65535.0f)}},
    {"16 float", 2, 7, {0x3C00}, {F(1.0f)}},
    {"16 snorm_nz -1", 2, 6, {0xFFFF}, {F(-1.0f / 65535.0f)}},
    {"16 uint", 2, 4, {0xBEEF}, {I(0xBEEF)}},
    {"16 sint", 2, 5, {0x8000}, {I(0xFFFF8000)}},
    {"8_8 unorm", 3, 0, {0x00FF}, {F(1.0f), F(0.0f)}},
    {"8_8 sint", 3, 5, {0x7F80}, {I(0xFFFFFF80), I(0x7F)}},
    {"32 float", 4, 7, {Bits(1.5f)}, {F(1.5f)}},
    {"32 unorm all ones", 4, 0, {0xFFFFFFFF}, {F(1.0f)}},
    {"32 unorm half", 4, 0, {0x80000000}, {F(0.5f)}},
    {"32 uscaled", 4, 2, {7}, {F(7.0f)}},
    {"32 sscaled", 4, 3, {0xFFFFFFFD}, {F(-3.0f)}},
    {"16_16 snorm", 5, 1, {0x80017FFF}, {F(1.0f), F(-1.0f)}},
    {"16_16 float", 5, 7, {0xC4004000}, {F(2.0f), F(-4.0f)}},
    {"16_16 uscaled", 5, 2, {0x00020003}, {F(3.0f), F(2.0f)}},
    {"10_11_11 float", 6, 7, {Pack10_11_11(0x3C0, 0x400, 0x1C0)}, {F(1.0f), F(2.0f), F(0.5f)}},
    {"11_11_10 float", 7, 7, {Pack10_11_11(0x3C0, 0x400, 0x1C0)}, {F(0.5f), F(2.0f), F(1.0f)}},
    {"2_10_10_10 unorm", 9, 0, {Pack2_10_10_10(1023, 0, 341, 2)},
     {F(1.0f), F(0.0f), F(341.0f / 1023.0f), F(2.0f / 3.0f)}},
    {"10_10_10_2 unorm", 8, 0, {Pack2_10_10_10(1023, 0, 341, 2)},
     {F(2.0f / 3.0f), F(341.0f / 1023.0f), F(0.0f), F(1.0f)}},
    {"2_10_10_10 sint", 9, 5, {Pack2_10_10_10(0x3FF, 511, 0x200, 2)},
     {I(0xFFFFFFFF), I(511), I(0xFFFFFE00), I(0xFFFFFFFE)}},
    {"8_8_8_8 unorm", 10, 0, {0xFF804000}, {F(0.0f), F(64.0f / 255.0f), F(128.0f / 255.0f), F(1.0f)}},
    {"8_8_8_8 sscaled", 10, 3, {0x7F80FF01}, {F(1.0f), F(-1.0f), F(-128.0f), F(127.0f)}},
    {"8_8_8_8 snorm_nz", 10, 6, {0xFF00807F},
     {F(1.0f), F(-1.0f), F(1.0f / 255.0f), F(-1.0f / 255.0f)}},
    {"32_32 uint", 11, 4, {5, 0xFFFFFFFF}, {I(5), I(0xFFFFFFFF)}},
    {"16_16_16_16 unorm", 12, 0, {0xFFFF0000, 0x00018000},
     {F(0.0f), F(1.0f), F(32768.0f / 65535.0f), F(1.0f / 65535.0f)}},
    {"16_16_16_16 float", 12, 7, {0x3C00BC00, 0x7C000000},
     {F(-1.0f), F(1.0f), F(0.0f), F(INFINITY)}},
    {"16_16_16_16 snorm_nz", 12, 6, {0x80000000, 0x7FFFFFFF},
     {F(1.0f / 65535.0f), F(-1.0f), F(-1.0f / 65535.0f), F(1.0f)}},
    {"32_32_32 float", 13, 7, {Bits(1.0f), Bits(-2.0f), Bits(3.5f)}, {F(1.0f), F(-2.0f), F(3.5f)}},
    {"32_32_32_32 sint", 14, 5, {0xFFFFFFFF, 2, 0xFFFFFFFD, 4},
     {I(0xFFFFFFFF), I(2), I(0xFFFFFFFD), I(4)}},
};

// One typed store. Unlike a load row, it is compared over the whole 16 bytes, so it also shows
// that nothing outside the format's own bits was touched.
struct TypedStore {
    const char* name;
    std::uint32_t dfmt;
    std::uint32_t nfmt;
    // Registers a row does not list are zero. They are still passed to the xyzw store, which must
    // ignore those the format has no component for.
    std::array<std::uint32_t, 4> data; ///< the four registers (float or integer bits)
    std::array<std::uint32_t, 4> memory; ///< the row after the store (pre-filled 0xAA)
};

// The expected bits follow from scaling and rounding. In 8 bits, snorm turns -1.0 into -127
// (0x81), while snorm_nz uses the full range and gives -128 (0x80). For 8_8_8_8 unorm, 0.5 scales
// to 127.5 and is stored as 0x80, and 0.25 scales to 63.75 and is stored as 0x40. In the
// 10_10_10_2 row x goes to the top two bits, where 1/3 of 3 is 1, and w = 1.0 fills the low ten
// bits with 1023.
const std::vector<TypedStore> kTypedStores = {
    {"8 unorm 1.0", 1, 0, {Bits(1.0f)}, {0xAAAAAAFF, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA}},
    {"8 snorm -1.0", 1, 1, {Bits(-1.0f)}, {0xAAAAAA81, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA}},
    {"8 uint", 1, 4, {0x42}, {0xAAAAAA42, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA}},
    {"8 snorm_nz 1.0", 1, 6, {Bits(1.0f)}, {0xAAAAAA7F, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA}},
    {"8 snorm_nz -1.0", 1, 6, {Bits(-1.0f)}, {0xAAAAAA80, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA}},
    {"16 float", 2, 7, {Bits(2.0f)}, {0xAAAA4000, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA}},
    {"16 snorm_nz -1.0", 2, 6, {Bits(-1.0f)}, {0xAAAA8000, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA}},
    {"16 uint", 2, 4, {0xBEEF}, {0xAAAABEEF, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA}},
    {"8_8 uscaled", 3, 2, {Bits(3.0f), Bits(250.0f)}, {0xAAAAFA03, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA}},
    {"32 unorm 1.0 saturates", 4, 0, {Bits(1.0f)}, {0xFFFFFFFF, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA}},
    {"32 unorm 2.0 saturates", 4, 0, {Bits(2.0f)}, {0xFFFFFFFF, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA}},
    {"32 unorm 0.5", 4, 0, {Bits(0.5f)}, {0x80000000, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA}},
    {"32 unorm -1.0", 4, 0, {Bits(-1.0f)}, {0x00000000, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA}},
    {"32 float", 4, 7, {Bits(3.25f)}, {Bits(3.25f), 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA}},
    {"16_16 snorm", 5, 1, {Bits(1.0f), Bits(-1.0f)}, {0x80017FFF, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA}},
    {"10_11_11 float", 6, 7, {Bits(1.0f), Bits(2.0f), Bits(0.5f)},
     {Pack10_11_11(0x3C0, 0x400, 0x1C0), 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA}},
    {"2_10_10_10 unorm", 9, 0, {Bits(1.0f), Bits(0.0f), Bits(0.5f), Bits(1.0f)},
     {Pack2_10_10_10(1023, 0, 512, 3), 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA}},
    {"10_10_10_2 unorm", 8, 0, {Bits(1.0f / 3.0f), Bits(0.0f), Bits(0.5f), Bits(1.0f)},
     {Pack2_10_10_10(1023, 512, 0, 1), 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA}},
    {"8_8_8_8 unorm", 10, 0, {Bits(1.0f), Bits(0.0f), Bits(0.5f), Bits(0.25f)},
     {0x408000FF, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA}},
    {"16_16_16_16 sint", 12, 5, {0xFFFFFFFF, 2, 0xFFFFFFFD, 4},
     {0x0002FFFF, 0x0004FFFD, 0xAAAAAAAA, 0xAAAAAAAA}},
    {"32_32_32_32 float", 14, 7, {Bits(1.0f), Bits(-2.0f), Bits(0.5f), Bits(8.0f)},
     {Bits(1.0f), Bits(-2.0f), Bits(0.5f), Bits(8.0f)}},
};

// s[0:3] typed-load input, s[4:7] load results, s[8:11] store data, s[12:15]
// store output; every area raw, 16 bytes per row.
std::string TypedShader() {
    // Builds one straight-line shader out of both tables, so a new row needs no shader change. Row
    // r sits at byte offset r * 16 in each area, and the test must lay out its buffers the same
    // way. The offset is a 12-bit immediate in these instructions, so row 255, at offset 4080, is
    // the last that fits in a table.
    std::string s;
    for (std::size_t row = 0; row < kTypedLoads.size(); ++row) {
        const TypedLoad& load = kTypedLoads[row];
        // All four components are requested even for narrower formats; the test compares only
        // those the format has.
        s += fmt::format("tbuffer_load_format_xyzw v[2:5], off, s[0:3], dfmt:{}, nfmt:{}, 0 offset:{}\n",
                         load.dfmt, load.nfmt, row * 16);
        // The raw store copies the register bits unchanged, so the test sees what the typed load
        // produced without a second conversion.
        s += fmt::format("buffer_store_dwordx4 v[2:5], off, s[4:7], 0 offset:{}\n", row * 16);
    }
    for (std::size_t row = 0; row < kTypedStores.size(); ++row) {
        const TypedStore& store = kTypedStores[row];
        // The raw load brings the row's data into v2 to v5 bit for bit, which leaves the typed
        // store as the only conversion on this path.
        s += fmt::format("buffer_load_dwordx4 v[2:5], off, s[8:11], 0 offset:{}\n", row * 16);
        s += fmt::format("tbuffer_store_format_xyzw v[2:5], off, s[12:15], dfmt:{}, nfmt:{}, 0 offset:{}\n",
                         store.dfmt, store.nfmt, row * 16);
    }
    return s + "s_endpgm\n";
}

// Neither the loads nor the stores use v0, so each thread of the dispatch handles the same
// addresses and writes the same values. The result does not depend on which thread comes last.
TEST_F(FormatAccess, TypedLoadsAndStoresConvertThroughTheInstructionsFormat) {
    // Joining the rows puts row r at dword r * 4, the byte offset r * 16 that TypedShader writes
    // into the instructions.
    std::vector<std::uint32_t> load_input;
    for (const TypedLoad& row : kTypedLoads) {
        load_input.insert(load_input.end(), row.memory.begin(), row.memory.end());
    }
    std::vector<std::uint32_t> store_data;
    for (const TypedStore& row : kTypedStores) {
        store_data.insert(store_data.end(), row.data.begin(), row.data.end());
    }
    const std::vector<std::uint32_t> fill(kTypedStores.size() * 4, 0xAAAAAAAA);
    // Raw descriptors count their records in bytes, while the vectors here hold dwords.
    const auto bytes = [](std::size_t words) { return static_cast<std::uint32_t>(words * 4); };
    const std::uint64_t in = memory.Place(std::span<const std::uint32_t>{load_input});
    const std::uint64_t loaded = memory.Allocate(load_input.size() * 4);
    const std::uint64_t data = memory.Place(std::span<const std::uint32_t>{store_data});
    const std::uint64_t stored = memory.Place(std::span<const std::uint32_t>{fill}, 256, 48);
    // The order is fixed by TypedShader: UserData puts entry i into the four registers from s[4 *
    // i], so these become s[0:3], s[4:7], s[8:11] and s[12:15]. Those are all 16 user-data
    // registers; there is no room for a fifth descriptor.
    const std::array descriptors{Raw(in, bytes(load_input.size())), Raw(loaded, bytes(load_input.size())),
                                 Raw(data, bytes(store_data.size())), Raw(stored, bytes(fill.size()))};
    RunShader(Gpu(), memory, {.source = TypedShader(), .user_data = UserData(descriptors)});

    const auto results = memory.Read<std::uint32_t>(loaded, load_input.size());
    for (std::size_t row = 0; row < kTypedLoads.size(); ++row) {
        const TypedLoad& load = kTypedLoads[row];
        // Stops at the format's own components: "8 unorm" checks only dword row * 4 and ignores
        // the other three loaded registers.
        for (std::size_t c = 0; c < load.expected.size(); ++c) {
            ExpectComponent(results[row * 4 + c], load.expected[c],
                            fmt::format("load {}, component {}", load.name, c));
        }
    }
    const auto written = memory.Read<std::uint32_t>(stored, fill.size());
    for (std::size_t row = 0; row < kTypedStores.size(); ++row) {
        // All four words are compared exactly, including those that must still hold the fill. For
        // "16 float", storing 2.0 changes only the low half of word 0 and leaves 0xAAAA4000.
        for (std::size_t w = 0; w < 4; ++w) {
            EXPECT_EQ(written[row * 4 + w], kTypedStores[row].memory[w])
                << "store " << kTypedStores[row].name << ", word " << w;
        }
    }
}

// One element read through a buffer descriptor that supplies both the format and the destination
// selects, where TypedLoad takes its format from the instruction.
struct DescriptorFormat {
    const char* name;
    DataFormat dfmt;
    NumberFormat nfmt;
    AmdGpu::CompMapping dst_sel;
    std::array<std::uint32_t, 4> memory; ///< one element
    // All four registers after the selects were applied, so the order is that of the registers and
    // not of memory.
    std::array<Component, 4> expected;
};

// The identity mapping: each register gets the component of its own position.
constexpr AmdGpu::CompMapping kXyzw{CompSwizzle::Red, CompSwizzle::Green, CompSwizzle::Blue,
                                    CompSwizzle::Alpha};

// The rows also fix what a select returns for a component the format lacks. With one component,
// Alpha repeats x: "32 unorm" expects 0.25 in w but 0.0 in y and z. With two components, z and w
// are 0.0. In the 8_8 uint row, CompSwizzle::One gives the bits of 1.0f although the format is an
// integer one.
const std::vector<DescriptorFormat> kDescriptorFormats = {
    {"8_8_8_8 unorm, selects z y x w", DataFormat::Format8_8_8_8, NumberFormat::Unorm,
     {CompSwizzle::Blue, CompSwizzle::Green, CompSwizzle::Red, CompSwizzle::Alpha},
     {0xFF804000}, {F(128.0f / 255.0f), F(64.0f / 255.0f), F(0.0f), F(1.0f)}},
    {"16 unorm, selects x x x w (w reads x)", DataFormat::Format16, NumberFormat::Unorm,
     {CompSwizzle::Red, CompSwizzle::Red, CompSwizzle::Red, CompSwizzle::Alpha},
     {0xFFFF}, {F(1.0f), F(1.0f), F(1.0f), F(1.0f)}},
    {"32_32 float", DataFormat::Format32_32, NumberFormat::Float, kXyzw,
     {Bits(1.5f), Bits(-2.0f)}, {F(1.5f), F(-2.0f), F(0.0f), F(0.0f)}},
    {"8_8 uint, selects y x 0 1", DataFormat::Format8_8, NumberFormat::Uint,
     {CompSwizzle::Green, CompSwizzle::Red, CompSwizzle::Zero, CompSwizzle::One},
     {0x0905}, {I(9), I(5), F(0.0f), F(1.0f)}},
    {"16_16 snorm_nz", DataFormat::Format16_16, NumberFormat::SnormNz, kXyzw,
     {0x7FFF8000}, {F(-1.0f), F(1.0f), F(0.0f), F(0.0f)}},
    {"32 unorm", DataFormat::Format32, NumberFormat::Unorm, kXyzw,
     {0x40000000}, {F(0.25f), F(0.0f), F(0.0f), F(0.25f)}},
};

// s[0:3] the element (index stride 16), s[4:7] the results (xyzw, x, then
// xy and the register after it), s[8:11] a copy written back through the
// same descriptor format.
constexpr const char* kDescriptorFormatShader = R"(
    buffer_load_format_xyzw v[2:5], v0, s[0:3], 0 idxen
    buffer_store_dwordx4 v[2:5], v0, s[4:7], 0 idxen
    buffer_load_format_x v6, v0, s[0:3], 0 idxen
    buffer_store_dword v6, v0, s[4:7], 0 idxen offset:16
    buffer_store_format_xyzw v[2:5], v0, s[8:11], 0 idxen
    v_mov_b32 v9, 0x5eed
    buffer_load_format_xy v[7:8], v0, s[0:3], 0 idxen
    buffer_store_dwordx3 v[7:9], v0, s[4:7], 0 idxen offset:20
    s_endpgm
)";

// Gives each row buffers of its own and runs the same shader over them. The converted registers go
// to one buffer and are also stored through the row's format to another, which checks the load and
// the inverse path together.
TEST_F(FormatAccess, DescriptorFormatsConvertSwizzleAndStoreBackTheSameBytes) {
    for (const DescriptorFormat& row : kDescriptorFormats) {
        SCOPED_TRACE(row.name);
        const std::vector<std::uint32_t> element(row.memory.begin(), row.memory.end());
        const std::uint64_t in = memory.Place(std::span<const std::uint32_t>{element});
        // Eight dwords: 0 to 3 for the xyzw load, 4 for the x-only load at byte 16, and 5 to 7 for
        // the three-dword store at byte 20, which ends exactly at byte 32.
        const std::uint64_t out = memory.Allocate(32);
        const std::uint64_t copy = memory.Allocate(16);
        const BufferFields format{.base = in, .stride = 16, .num_records = 1,
                                  .dst_sel = row.dst_sel, .nfmt = row.nfmt, .dfmt = row.dfmt};
        // Only the base changes. The store back must use the same format and selects as the load,
        // or the bytes would not return to their places.
        BufferFields copy_format = format;
        copy_format.base = copy;
        const std::array descriptors{
            format,
            BufferFields{.base = out, .stride = 32, .num_records = 1,
                         .nfmt = NumberFormat::Uint, .dfmt = DataFormat::Format32},
            copy_format,
        };
        // Each descriptor has a single record and v0 is the index, so the dispatch is cut down to
        // one thread; further threads would index past the end.
        RunShader(Gpu(), memory,
                  {.source = kDescriptorFormatShader, .user_data = UserData(descriptors),
                   .workgroup_size = {1, 1, 1}});
        const auto result = memory.Read<std::uint32_t>(out, 8);
        for (std::size_t c = 0; c < 4; ++c) {
            ExpectComponent(result[c], row.expected[c], fmt::format("component {}", c));
        }
        // Narrow loads apply the selects too, so the x-only load gives the first selected
        // component and not the first in memory. For the row selecting z y x w that is 128/255,
        // taken from the third byte.
        ExpectComponent(result[4], row.expected[0], "x-only load");
        ExpectComponent(result[5], row.expected[0], "xy load, x");
        ExpectComponent(result[6], row.expected[1], "xy load, y");
        // The shader puts 0x5eed into v9 before it loads v7 and v8, and then stores all three. A
        // load that wrote more than two registers would destroy the marker.
        EXPECT_EQ(result[7], 0x5EEDu) << "the register after an xy load keeps its value";
        // Compares all 16 bytes, so the dwords behind the format's own, zero in each row's
        // element, must be zero in the copy as well.
        EXPECT_EQ(memory.Read<std::uint32_t>(copy, 4), element) << "stored back";
    }
}

} // namespace
} // namespace ks::test
