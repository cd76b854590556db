// The order of writes over guest memory, end to end: PM4 streams through the
// command processor into the rasterizer over its real caches on the test
// device, game stores trapping on watched pages. Each row writes a colour
// target's bytes with a draw and then with another writer (a game store, a
// DMA copy from bytes the CPU or a dispatch wrote, a DMA fill, a dispatch's
// buffer store, a draw into another target describing the bytes otherwise),
// in an order of events, and reads them through a texture of another or the
// same description. Every texel read holds the bytes of the newest writer
// of where the texture's layout puts it (by the GCN address reference), and
// guest memory after each read holds, byte by byte, no byte older than the
// newest write outside the images and, once a texture of another
// description was filled over them, the newest bytes themselves. A stencil
// plane a stencil-only target drew is its texels: a texture that lays it out
// otherwise reads it through guest memory, as any target's.
// Every row runs in each skip-cache and read-back mode; each (mode, order of
// events) is a case of its own, so that ctest can run them apart.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "write_order_fixture.h"

namespace {

using namespace ks::test::write_order;

/// How the texture read afterwards describes the target's bytes.
enum class Relation { Same, SubRectangle, R8, OtherPitch };
constexpr const char* RelationName(Relation r) {
    constexpr const char* names[] = {"the target's own description", "a 48x40 sub-rectangle",
                                     "R8 over the bytes", "another pitch (twice as wide)"};
    return names[static_cast<u32>(r)];
}

/// The orders of events.
enum class Order {
    /// Draw; the writer writes a part that does not start at the target's
    /// first byte (from byte 256 to the end, or a middle range); read.
    PartWrittenAfterADraw,
    /// Three frames of: draw; (the first frame only) the writer rewrites the
    /// whole target; read; draw again; read.
    DrawRewriteReadDrawAgain,
    /// Two targets of other descriptions over the same bytes drawn A, B, A
    /// or B, A, B; a third description read.
    TwoTargetsInTurn,
    /// A stencil-only target drawn, its plane read by one-byte textures.
    StencilOnlyPlane,
};

struct Row {
    Order order;
    Writer writer;
    Relation relation;
    /// The target's tile mode (linear, thin 1D, thin 2D; depth 2D or 1D for
    /// the stencil plane).
    u32 tile_mode;
    /// PartWrittenAfterADraw: from byte 256 to the end, else a middle range.
    /// TwoTargetsInTurn: A, B, A, else B, A, B. StencilOnlyPlane: unused.
    bool first_variant = true;
    /// TwoTargetsInTurn: B in another tile mode rather than another pitch.
    /// StencilOnlyPlane: the width of the texture.
    u32 variant = 0;
};

/// The table: writer x relation x tile mode x order of events.
std::vector<Row> Table() {
    std::vector<Row> rows;
    constexpr u32 kModes[] = {8, 13, 14};
    for (const u32 mode : kModes) {
        for (const Writer writer : {Writer::GameStore, Writer::DmaCopy, Writer::DmaCopyOfGpuBytes,
                                    Writer::DmaFill, Writer::BufferStore}) {
            for (const Relation relation : {Relation::Same, Relation::SubRectangle, Relation::R8,
                                            Relation::OtherPitch}) {
                for (const bool from_256 : {true, false}) {
                    rows.push_back({Order::PartWrittenAfterADraw, writer, relation, mode, from_256});
                }
            }
            if (writer != Writer::DmaCopyOfGpuBytes) {
                for (const Relation relation : {Relation::SubRectangle, Relation::R8}) {
                    rows.push_back({Order::DrawRewriteReadDrawAgain, writer, relation, mode});
                }
            }
        }
        for (const bool aba : {true, false}) {
            for (const u32 other_tiling : {0u, 1u}) {
                rows.push_back({Order::TwoTargetsInTurn, Writer::GameStore, Relation::R8, mode, aba,
                                other_tiling});
            }
        }
    }
    for (const u32 depth_mode : {2u, 5u}) {
        for (const u32 width : {32u, 64u, 128u}) {
            rows.push_back(
                {Order::StencilOnlyPlane, Writer::GameStore, Relation::R8, depth_mode, true, width});
        }
    }
    return rows;
}

struct Param {
    Mode mode;
    Order order;
};

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
    constexpr const char* orders[] = {"PartWrittenAfterADraw", "DrawRewriteReadDrawAgain",
                                      "TwoTargetsInTurn", "StencilOnlyPlane"};
    return std::string{orders[static_cast<u32>(info.param.order)]} + "_" + info.param.mode.name;
}

class WriteOrderTest : public WriteOrderFixture, public ::testing::WithParamInterface<Param> {
protected:
    Mode RunMode() const override {
        return GetParam().mode;
    }
};

/// The view a relation reads of the target's bytes.
Surface ViewOf(Relation relation, const Surface& target) {
    switch (relation) {
    case Relation::Same:
        return target;
    case Relation::SubRectangle:
        return MakeSurface(target.tile_mode, 48, 40, target.pitch, 4);
    case Relation::R8:
        return MakeSurface(target.tile_mode, target.pitch * 4, target.height, target.pitch * 4, 1);
    case Relation::OtherPitch:
        return MakeSurface(target.tile_mode, target.pitch * 2, target.height / 2,
                           target.pitch * 2, 4);
    }
    return target;
}

TEST_P(WriteOrderTest, EveryTexelAndGuestByteHoldsTheNewestWriters) {
    const Order order = GetParam().order;
    u32 cell = 0;
    for (const Row& row : Table()) {
        if (row.order != order) {
            continue;
        }
        ASSERT_LT(cell, kMaxCells);
        const u64 address = base + kCells + cell * kCellBytes;
        const u64 source = address + kCellBytes / 2; // DMA sources
        u32 event = 0;
        if (order == Order::StencilOnlyPlane) {
            SCOPED_TRACE(fmt::format("a stencil-only target in depth tile mode {}, its plane read "
                                     "by a {}-wide R8 texture",
                                     row.tile_mode, row.variant));
            const Surface plane = MakeSurface(row.tile_mode, 64, 64, 64, 1);
            const Surface texture =
                MakeSurface(row.tile_mode, row.variant, 64, row.variant, 1);
            // A width its layout pads to the plane's pitch reads the plane
            // texel for texel; any other layout reads it through memory.
            const bool plane_layout =
                texture.layout.mips[0].pitch == plane.layout.mips[0].pitch &&
                texture.layout.mips[0].height == plane.layout.mips[0].height;
            const u64 size = std::max(plane.Bytes(), texture.Bytes());
            ASSERT_LE(size, kCellBytes / 2);
            // The guest's stencil bytes: 3 everywhere.
            const std::vector<u8> threes(size, 3);
            Store(address, threes);
            Bytes bytes{threes};
            constexpr u32 kCovered = 16;
            for (const u32 drawn : {5u, 9u}) {
                Pm4Builder b;
                StencilDraw(b, address, plane, drawn, kCovered);
                Run(b);
                bytes.Draw(plane, drawn, kCovered, true);
                // The stencil the draw did not cover is the guest's the
                // target took in.
                ReadAndCheck(fmt::format("after drawing {}", drawn), address, bytes, texture,
                             !plane_layout);
            }
            ++cell;
            continue;
        }
        const Surface target = TargetOf(row.tile_mode);
        const Surface view = ViewOf(row.relation, target);
        const u64 size = std::max(target.Bytes(), view.Bytes());
        ASSERT_LE(2 * size, kCellBytes);
        const bool own = row.relation == Relation::Same;
        const u32 covered = target.width / 2;
        switch (order) {
        case Order::PartWrittenAfterADraw: {
            // From byte 256 to the end, or a middle range (a quarter in, half
            // the target's bytes).
            const u64 offset = row.first_variant ? 256 : target.Bytes() / 4 + 256;
            const u64 length =
                row.first_variant ? target.Bytes() - 256 : target.Bytes() / 2 - 512;
            SCOPED_TRACE(fmt::format(
                "tile mode {}: draw, then {} over bytes {}..{} of {}, then read as {}",
                row.tile_mode, WriterName(row.writer), offset, offset + length, target.Bytes(),
                RelationName(row.relation)));
            Bytes bytes{Initial(address, size, cell)};
            const u32 drawn = Value(cell, event++);
            Pm4Builder draw;
            Draw(draw, address, target, drawn, covered);
            Run(draw);
            bytes.Draw(target, drawn, covered, true);
            Write(row.writer, address, offset, length, Value(cell, event++), bytes, source);
            // Every writer here leaves the draw's other bytes in memory (written
            // back before it, or when the texture is filled): exact.
            ReadAndCheck("read after the write", address, bytes, view, true);
            break;
        }
        case Order::DrawRewriteReadDrawAgain: {
            SCOPED_TRACE(fmt::format("tile mode {}: draw, {} over every byte, read as {}, draw "
                                     "again, read; three frames",
                                     row.tile_mode, WriterName(row.writer),
                                     RelationName(row.relation)));
            Bytes bytes{Initial(address, size, cell)};
            for (u32 frame = 0; frame < 3; ++frame) {
                SCOPED_TRACE(fmt::format("frame {}", frame));
                const u32 first = Value(cell, event++);
                Pm4Builder draw;
                Draw(draw, address, target, first, covered);
                Run(draw);
                bytes.Draw(target, first, covered, true);
                if (frame == 0) {
                    Write(row.writer, address, 0, target.Bytes(), Value(cell, event++), bytes,
                          source);
                }
                ReadAndCheck("read after the first draw", address, bytes, view, !own);
                const u32 again = Value(cell, event++);
                Pm4Builder redraw;
                Draw(redraw, address, target, again, covered);
                Run(redraw);
                bytes.Draw(target, again, covered, true);
                ReadAndCheck("read after the second draw", address, bytes, view, !own);
            }
            break;
        }
        case Order::TwoTargetsInTurn: {
            // B: another pitch, or another tile mode, over the same bytes.
            // (Under one macro tile a thin 2D target lies in thin 1D tiles:
            // thin 2D is only another mode at the macro tile's size.)
            const u32 other_mode = row.tile_mode == 8 ? 13 : row.tile_mode == 13 ? 8 : 13;
            const Surface b_target =
                row.variant == 0
                    ? MakeSurface(row.tile_mode, target.pitch * 2, target.height / 2,
                                  target.pitch * 2, 4)
                    : MakeSurface(other_mode, target.width, target.height, target.pitch, 4);
            const u64 both = std::max({size, b_target.Bytes()});
            ASSERT_LE(both, kCellBytes);
            SCOPED_TRACE(fmt::format("tile mode {}: targets A and B ({}) drawn {}, read as {}",
                                     row.tile_mode,
                                     row.variant == 0 ? "another pitch"
                                                      : fmt::format("tile mode {}", other_mode),
                                     row.first_variant ? "A, B, A" : "B, A, B",
                                     RelationName(row.relation)));
            Bytes bytes{Initial(address, both, cell)};
            for (u32 turn = 0; turn < 3; ++turn) {
                const bool a = (turn % 2 == 0) == row.first_variant;
                const Surface& s = a ? target : b_target;
                const u32 value = Value(cell, event++);
                Pm4Builder draw;
                Draw(draw, address, s, value, s.width / 2);
                Run(draw);
                bytes.Draw(s, value, s.width / 2, true);
            }
            // A texture over a target of another tiling takes its texels in
            // on the GPU (they reach guest memory when something fills from
            // it): memory then holds no byte older than it did.
            ReadAndCheck("read after the third draw", address, bytes, view, row.variant == 0);
            break;
        }
        case Order::StencilOnlyPlane:
            break;
        }
        ++cell;
    }
    RecordProperty("cells", static_cast<int>(cell));
}

std::vector<Param> Params() {
    std::vector<Param> params;
    for (const Order order : {Order::PartWrittenAfterADraw, Order::DrawRewriteReadDrawAgain,
                              Order::TwoTargetsInTurn, Order::StencilOnlyPlane}) {
        for (const Mode& mode : ks::test::kRasterizerModes) {
            params.push_back({mode, order});
        }
    }
    return params;
}

INSTANTIATE_TEST_SUITE_P(Modes, WriteOrderTest, ::testing::ValuesIn(Params()), ParamName);

} // namespace