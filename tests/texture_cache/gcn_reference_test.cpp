// The CPU reference of the GCN addressing on hand-worked elements: pixel
// orders inside micro tiles, micro-tile rows, thick slices, and the pipe and
// bank bits of a macro-tiled surface.
#include <stdexcept>

#include <gtest/gtest.h>

#include "gcn_tiling/gcn_tiling.h"

namespace {

using AmdGpu::TileMode;
namespace gcn = ks::test::gcn;

TEST(GcnReference, HandWorkedAddresses) {
    struct Case {
        const char* what;
        gcn::Surface surface;
        u32 x, y, z;
        u64 address;
    } const cases[] = {
        // Thin order x0 y0 x1 y1 x2 y2, 4 bytes per element, 256-byte tiles.
        {"thin x0", {TileMode::Thin1DThin, 32, 1, 16, 16}, 1, 0, 0, 4},
        {"thin y0", {TileMode::Thin1DThin, 32, 1, 16, 16}, 0, 1, 0, 8},
        {"thin x2 y2", {TileMode::Thin1DThin, 32, 1, 16, 16}, 4, 4, 0, (16 + 32) * 4},
        {"thin next tile", {TileMode::Thin1DThin, 32, 1, 16, 16}, 8, 0, 0, 256},
        {"thin next tile row", {TileMode::Thin1DThin, 32, 1, 16, 16}, 0, 8, 0, 512},
        {"thin next slice", {TileMode::Thin1DThin, 32, 1, 16, 16}, 0, 0, 1, 1024},
        // Display order for 32 bits: x0 x1 y0 x2 y1 y2.
        {"display 32 y0", {TileMode::Display1DThin, 32, 1, 8, 8}, 0, 1, 0, 16},
        {"display 32 x2", {TileMode::Display1DThin, 32, 1, 8, 8}, 4, 0, 0, 32},
        // Display order for 8 bits: x0 x1 x2 y1 y0 y2.
        {"display 8 y0", {TileMode::Display1DThin, 8, 1, 8, 8}, 0, 1, 0, 16},
        {"display 8 y1", {TileMode::Display1DThin, 8, 1, 8, 8}, 0, 2, 0, 8},
        // Display order for 128 bits: y0 x0 x1 x2 y1 y2.
        {"display 128 y0", {TileMode::Display1DThin, 128, 1, 8, 8}, 0, 1, 0, 16},
        {"display 128 x0", {TileMode::Display1DThin, 128, 1, 8, 8}, 1, 0, 0, 32},
        // Thick 32 bits: x0 y0 x1 z0 y1 z1 x2 y2 over 4 slices of 1 KiB tiles.
        {"thick z0", {TileMode::Thick1DThick, 32, 1, 8, 8}, 0, 0, 1, 32},
        {"thick z1", {TileMode::Thick1DThick, 32, 1, 8, 8}, 0, 0, 2, 128},
        {"thick x2", {TileMode::Thick1DThick, 32, 1, 8, 8}, 4, 0, 0, 256},
        {"thick next slab", {TileMode::Thick1DThick, 32, 1, 8, 8}, 0, 0, 4, 1024},
        // Thin2DThin, 32 bits, 8 pipes (P8_32x32_16x16), 16 banks, bank
        // height 1: a micro tile to the right changes pipe bit 0; one below
        // changes pipe bit 0 and bank bit 3 (address bits 8 and 14).
        {"macro right", {TileMode::Thin2DThin, 32, 1, 128, 128}, 8, 0, 0, 256},
        {"macro below", {TileMode::Thin2DThin, 32, 1, 128, 128}, 0, 8, 0, 256 + (8 << 11)},
        {"macro inside", {TileMode::Thin2DThin, 32, 1, 128, 128}, 1, 1, 0, 12},
        {"macro bank swizzle", {TileMode::Thin2DThin, 32, 1, 128, 128, 3}, 0, 0, 0, 3 << 11},
        // The next slice rotates the bank by banks / 2 - 1 = 7; a slice is
        // 512 bytes per pipe and bank (64 KiB over all 128 of them), which
        // sit above the 8 interleave, 3 pipe and 4 bank bits.
        {"macro slice rotation", {TileMode::Thin2DThin, 32, 1, 128, 128}, 0, 0, 1,
         (7u << 11) + ((512u >> 8) << 15)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gcn::SurfaceAddress(c.surface, c.x, c.y, c.z), c.address) << c.what;
    }
}

TEST(GcnReference, TwelveByteElementsArePartedAtTheInterleaveAndSplits) {
    // Pixel 21 of a micro tile is (7, 0) in the thin and depth orders: its
    // 12 bytes start at 252 of the tile's byte stream.
    struct Case {
        const char* what;
        gcn::Surface surface;
        u32 byte;
        u64 address;
    } const cases[] = {
        // Micro tiling keeps the element whole.
        {"1D word 0", {TileMode::Thin1DThin, 96, 1, 16, 16}, 0, 252},
        {"1D word 1", {TileMode::Thin1DThin, 96, 1, 16, 16}, 4, 256},
        // Thin2DThin, 8 pipes, 16 banks: byte 256 of the stream is the
        // first byte of the next pipe-interleave unit, above the 8 + 3 + 4
        // interleave, pipe and bank bits.
        {"2D word 0", {TileMode::Thin2DThin, 96, 1, 128, 64}, 0, 252},
        {"2D word 1", {TileMode::Thin2DThin, 96, 1, 128, 64}, 4, 1u << 15},
        {"2D word 2", {TileMode::Thin2DThin, 96, 1, 128, 64}, 8, (1u << 15) + 4},
        // Depth2DThin256: the 768-byte tile is three 256-byte split slices,
        // one slice (256 bytes here) apart, each turning the bank by 9.
        {"split word 0", {TileMode::Depth2DThin256, 96, 1, 128, 64}, 0, 252},
        {"split word 1", {TileMode::Depth2DThin256, 96, 1, 128, 64}, 4, (9u << 11) + (1u << 15)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gcn::SurfaceAddress(c.surface, 7, 0, 0, c.byte), c.address) << c.what;
    }
    // A 512-byte split parts a 768-byte tile unevenly: no layout.
    EXPECT_THROW(gcn::SurfaceAddress({TileMode::Depth2DThin512, 96, 1, 256, 128}, 0, 0, 0),
                 std::invalid_argument);
}

} // namespace
