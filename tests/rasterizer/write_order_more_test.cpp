// More orders of writes over guest memory, end to end through the command
// processor and the real caches: a draw again after a part of its target was
// written by another writer; a texture read, a part written, the texture read
// again; writes that begin before a target or end after it; two targets of
// one description overlapping in part; a DMA copy whose source is a drawn
// target; a game store beside a target on a page they share; writers between
// two draws in one submission; the command processor's reads (indirect
// buffers, DISPATCH_INDIRECT counts, COND_EXEC, WAIT_REG_MEM on either ring)
// and fence writes over drawn targets; stencil planes stored into, tested
// and read, and a depth and a stencil-only target over one memory; a depth
// target's stencil plane written by every writer between its draws, shared
// by two depth targets, re-described over its memory, and over a colour
// target's bytes. Rows that still fail run in a disabled suite. Every texel
// read holds the newest writer's bytes where the texture's layout puts them
// (by the GCN address reference), and guest memory, byte by byte, the newest
// bytes once a texture of another description was filled over them. Each
// (mode, order of events) is a case.
#include <algorithm>
#include <bit>
#include <cmath>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "write_order_fixture.h"

namespace {

using namespace ks::test::write_order;

/// Where the texel buffer reading program lies in the mapped window.
constexpr u64 kTexelBufferProgram = 0x7000;
/// Where the program reading three views of one image lies, and its table
/// of their T#s.
constexpr u64 kViewsProgram = 0x8000;
constexpr u64 kViewsTable = 0x9000;
/// Where the program exporting one word to two colour targets lies.
constexpr u64 kTwoTargetsProgram = 0xA000;

enum class Order {
    /// Draw; the writer writes a part of the target (from byte 256 to the
    /// end, or a middle range); draw again over the same texels; read.
    DrawPartWriteDrawAgain,
    /// Draw; read; the writer writes a part; read again; draw again; read.
    ReadPartWriteReadAgain,
    /// Draw into a target that starts 4 KiB into the cell; the writer
    /// writes a range that begins 2 KiB before it and ends 2 KiB into it, or
    /// begins 1 KiB before its end and ends 1 KiB after it; read.
    WriteStraddlesTheTarget,
    /// Two targets of one description, the second starting half-way into
    /// the first, drawn A, B, A or B, A, B; read over both.
    TargetsOverlapInPart,
    /// Draw; a DMA copy of the target's bytes elsewhere; read the copy; draw
    /// again, copy again, read the copy again.
    DmaCopyFromADrawnTarget,
    /// A target 2 KiB into a page; draw; a game store beside it on a page
    /// they share, before its start or after its end (or none); a game store
    /// into a part of it on that page; read; two frames.
    GameStoreBesideTheTarget,
    /// Draw; the writer writes a part; draw again: one submission; read.
    WritesBetweenDrawsInOneSubmission,
    /// Draw, the writer writes a part and a texture reads: one submission.
    DrawWriteAndReadInOneSubmission,
    /// Two targets drawn; a DMA copy of the second's bytes (from byte 256)
    /// over the first's; read the first; draw it again; read.
    DmaCopyBetweenDrawnTargets,
    /// Draw into the target and a dispatch's store into the left half of
    /// an R8 storage image over its bytes (draw first, or the store); read
    /// as the target or a sub-rectangle; draw again; read as R8.
    ImageStoreAndDraw,
    /// Two targets on one page, memory between them; each frame both drawn,
    /// a game store into the bytes between, read both; stores into the
    /// first's last bytes and the second's first bytes, read both; three
    /// frames.
    StoresOnAPageSharedByTwoTargets,
    /// A target 2 KiB into a page; each frame: draw, a game store beside it,
    /// read, a store into it on that page, read, a store beside it again,
    /// read; three frames.
    StoreBesideIntoBesideAgain,
    /// Draw; a DMA copy of the target's bytes from byte 256 over its own
    /// bytes from byte 0 (the source after the destination: a copy in
    /// address order reads every byte before it is written); read; draw
    /// again; read.
    DmaCopyOverlappingItsSource,
    /// Two drawn targets, one right after the other; a DMA fill over the end
    /// of the first and the start of the second, or a DMA copy from those
    /// bytes elsewhere, or a DMA copy of a third drawn target's bytes over
    /// them; read both (or the copy).
    DmaStraddlesTwoTargets,
    /// A target 2 KiB into a page; each frame: draw, WRITE_DATA beside it on
    /// that page (before its start or after its end), read, WRITE_DATA into
    /// it there, read; three frames.
    WriteDataBesideTheTarget,
    /// Draw; a game store beside the target on its page; (a read, or none);
    /// draw again; a game store into the target of the bytes the first draw
    /// left in memory there (the content of memory does not change); read.
    StoreOfBytesMemoryAlreadyHolds,
    /// Draw, then the command processor reads the target's first byte
    /// (COND_EXEC over a WRITE_DATA of a mark); three times, the drawn
    /// byte zero, then not, then zero; read. The mark is written exactly
    /// when the drawn byte is not zero. Variants: a game store into the
    /// first dword after each draw (newer than it: the store's byte
    /// decides); a target of the other kind (linear beside tiled, tiled
    /// beside linear) drawn after it right behind its bytes, both first
    /// bytes read; WAIT_REG_MEM for the drawn first dword instead.
    CommandProcessorReadsADrawnTarget,
    /// Draw; a DMA copy of the target's bytes from byte 256 into GDS, then
    /// from GDS elsewhere; read the copy; twice.
    DmaCopyThroughGds,
    /// A stencil-only target's plane 2 KiB into a page; each frame: a
    /// stencil draw, a game store beside the plane on its page (or none),
    /// read by an R8 texture of the plane's layout, a store into the
    /// plane's bytes there, read again; two frames. Variants: the store
    /// into bytes 512..768 (drawn texels in tile mode 5 as in 2); and
    /// there a store before each draw too, read after the draw (stored,
    /// drawn, stored again).
    StencilPlaneWithAStoreBeside,
    /// The target's first 64 bytes hold packets the game stored (a
    /// WRITE_DATA of a mark); a draw of type-2 fillers over every texel;
    /// an indirect buffer there runs (no mark); the game stores the packets
    /// again (they run: the mark); the draw again (no mark); read.
    IndirectBufferOverADrawnTarget,
    /// The target's first dwords hold dispatch group counts the game
    /// stored (1); a draw of 2 over every texel; DISPATCH_INDIRECT from
    /// there (two groups' stores); the game stores 1 again (one group); a
    /// draw of 3 (three groups); read.
    DispatchArgumentsOverADrawnTarget,
    /// A stencil-only target's plane holds the guest's 3 with 7 stored over
    /// bytes 512..768; a stencil draw passing where the plane holds 7
    /// inverts those texels (variant 1: after a draw of 5 over the left
    /// columns and the store made after it); read by R8 of the plane's
    /// layout and by a 128-wide R8; a draw inverting where 0xF8 is; read
    /// again.
    StencilTestOfATakenInPlane,
    /// A Z32_FLOAT target with a stencil plane: a draw of stencil 5 (and
    /// depth 0) over the left columns; the game stores 7 into the plane's
    /// bytes 512..768; the plane read by R8 of its layout and the depth by
    /// R32 of its own; (variant 1) a draw inverting where the plane holds 7
    /// (the depth written where it passes); read both. Variant 2: the same
    /// as 1 twice (9 drawn and 6 stored the second time). Variants 3 and 4:
    /// as 2 with a store into the depth plane's bytes 1024..1280 after the
    /// store into the stencil plane (3) or before it (4). Variant 5: a draw
    /// inverting where the plane holds 5 straight after the draw of 5 (the
    /// plane holds its draw newer than memory: nothing taken in); variant
    /// 6: the same after a read of the plane (memory holds the draw).
    /// Variants 7 and 8: 2 and 3 with a Z16 target (its depth read by R16
    /// of its own layout; the device may hold it in a wider depth format
    /// standing in for Z16 with stencil).
    DepthStencilPlaneStoredThenRead,
    /// A Z32_FLOAT target without stencil and a stencil-only target over
    /// the same bytes, in one depth tile mode: drawn stencil then depth
    /// (or depth then stencil), read by R8 of the plane's layout and by a
    /// 256-wide R8 over every byte; the first drawn again; read both again.
    /// Variant 2: the Z32_FLOAT target alone, drawn, read by R32 (uint) of
    /// its own layout.
    DepthAndStencilOnlyOverOneMemory,
    /// Stencil 0, 5 and 0 drawn over every texel of a stencil-only target
    /// (variant 1: the stencil plane of a Z32_FLOAT target), COND_EXEC on
    /// the plane's first byte after each draw; read. Variant 2: the
    /// Z32_FLOAT target's plane drawn so, and only read.
    CommandProcessorReadsADrawnStencilPlane,
    /// Draw; EVENT_WRITE_EOP of 8 bytes into the target at byte 256; read;
    /// RELEASE_MEM on the compute ring of 8 bytes at byte 1024; read; twice.
    FenceWritesIntoADrawnTarget,
    /// A depth target with a stencil plane of another extent or format
    /// (variants: Z32_FLOAT 64x40, Z16 64x40, Z32_FLOAT 96x72, Z16 96x40;
    /// variant 4: Z16 a macro tile wide and two tall (or 64x64) read by an R8
    /// texture starting a macro tile row (or 8 rows) into the plane, at a
    /// later base address; variant 5: the same with Z32_FLOAT, 64x64 in
    /// depth tile mode 5), the
    /// registers giving the padded
    /// pitch and rows: stencil 5 drawn over every texel, read by R8 of the
    /// plane's layout; 9 over the left half, read again.
    StencilPlaneOfOtherLayouts,
    /// An indirect draw whose record (variant 0) or count (variant 1) lies
    /// in a drawn target: the target drawn with 3 (a record drawing the
    /// triangle, three instances) or 1 (a count of one); the indirect draw
    /// into a second target; the writer writes 0 over the target's first
    /// 256 bytes; the indirect draw again (nothing drawn); twice. Variant
    /// 2: no indirect draw (drawn, written, twice). Variant 3: the record,
    /// the write over bytes 256..512 (the draw reads the drawn record and
    /// draws); 4: the record, the write over every byte.
    DrawIndirectArgumentsOverADrawnTarget,
    /// An integer texture of a drawn depth target (variants: R32 uint or
    /// R32 sint over Z32_FLOAT, R16 uint over Z16): drawn over 32 columns,
    /// read; a game store into bytes 512..768, read; drawn again over 16
    /// columns, read; every byte read by R8. Variant 3 (R32 uint): drawn,
    /// read; a DMA fill over bytes 1024..2048, read; a linear R32 colour
    /// target over the bytes drawn over 16 columns, read; the depth drawn
    /// over 48 columns, read; every byte read by R8. Variants 4 and 5: the
    /// same without the DMA fill, or without the colour draw. Variant 6:
    /// variant 4 without the read before the colour draw; 7: without any
    /// read but the last. The colour draw has no depth target; variant 8:
    /// variant 4 with the depth target bound in that draw, read only (its
    /// test always passing, nothing written).
    IntegerViewsOfADrawnDepthTarget,
    /// A Z16 target with a stencil plane (variant 0: the device may hold
    /// it in a wider depth format standing in for Z16 with stencil) or
    /// without (variant 1), the guest's depth 0.25 and stencil 3: each
    /// time a draw of depth 0.75 (then 0.625) over 32 (then 16) columns
    /// (and stencil 5, then 9), read by R16 of the depth's layout, by a
    /// 128-wide R8 over every depth byte (and R8 of the plane's layout);
    /// the game stores into the depth's bytes 1024..1280; read again;
    /// twice. Guest memory byte by byte after each read.
    Z16DrawnStoredDrawnAgain,
    /// A Z32_FLOAT target with a stencil plane, one frame: a draw of
    /// stencil 5 and depth 0 over the left columns; the writer writes 7s
    /// over the plane's bytes 512..768 (variant 0), the depth's bytes
    /// 1024..1280 (1), or from the depth's last 256 bytes to the plane's
    /// first 256 (2, both planes and the bytes between); a draw inverting
    /// where the plane holds 7 (else 5); the writer writes 6s there; a draw
    /// inverting where it holds 6 (else 0xFA); read the plane by R8 of its
    /// layout, by a 128-wide R8 and the depth by R32; a draw of 9 over 8
    /// columns; read the plane again. Variant 3: a dispatch's image store
    /// of 7 into every texel of the plane (R8 storage of its layout) in
    /// place of the writer. Variant 4: as 0, the writes and the draws
    /// testing for them in one submission. Before the reads, a DMA copy of
    /// the plane's bytes elsewhere holds the newest writer's.
    DepthStencilPlaneWrittenBetweenDraws,
    /// Two Z32_FLOAT targets, depth planes at 0 and 0x8000, sharing one
    /// stencil plane: A draws stencil 5 over 16 columns, B 9 over 32, A 6
    /// over 8 (variant 1: B inverts where 5 is, A where 0xFA is; variant 2:
    /// as 0 with a game store of 7 into the plane's bytes 512..768 before
    /// A's second draw, which inverts where 7 is); read the plane by R8 and
    /// both depths by R32.
    TwoDepthTargetsShareAStencilPlane,
    /// A Z32_FLOAT target with a stencil plane, 64x64, drawn (stencil 5 over
    /// 16 columns); the next frame the same bases described 128x32 (variant
    /// 0: in depth tile mode 2 rows short of a macro tile, whose texels lie
    /// past the registers' share of bytes), 64x32 (1), 128x32 drawing an
    /// inversion where 5 is (2), or 128x64 (3: whole macro tiles): a draw
    /// of 9 over 8 columns; read the plane by R8 of both layouts and the
    /// depth by R32 of the second. Variant 4: as 0, then 64x64 again
    /// drawing 6 over 4 columns; read its plane and depth again.
    DepthTargetRedescribedOverItsMemory,
    /// A Z32_FLOAT target's stencil plane over the bytes of an R32 colour
    /// target (tile mode 8): colour drawn over 32 columns, stencil 5 over
    /// 16, colour again over 16 (variant 1: stencil, colour, stencil;
    /// variant 2: as 0, the colour target right after the plane's bytes);
    /// read the plane by R8 and the colour target by its own description.
    /// Variant 3: as 1, then colour over 16 columns, read, stencil 6 over 4,
    /// read both again.
    StencilPlaneOverAColourTarget,
    /// A Z16 target whose depth the device may hold in a stand-in format,
    /// the guest's depth 0.25 and stencil 3, read after each event by R16
    /// of the depth's layout, by a 128-wide R8 over every depth byte (and R8
    /// of the stencil plane's layout). Variant 0: with stencil, the depth
    /// cleared to 0 by a draw with the DB's clear value, then 1.0 drawn over
    /// 32 columns; 1: cleared to 1, 0 drawn; 2: cleared to and drawn with
    /// depths a thousandth of a step under and over half a step of 1/65535
    /// (the guest's depth rounds to the nearest 16-bit step); 3: with
    /// stencil (A) and without (B) over one memory, drawn A, B, A; 4: B, A, B; 5: with stencil drawn, its
    /// depth bytes copied by DMA elsewhere and read there, bytes stored
    /// there, copied back by DMA, read, drawn again, read; 6: the depths of
    /// 2 drawn without a stencil plane; 7: with stencil drawn, read by a
    /// 48x40 R16 of its pitch and a 128-wide R16, stored into, read, twice;
    /// 8: with stencil drawn, a linear R32 colour target drawn over its
    /// first bytes, read, the depth drawn again; 9: 8 without stencil; 10,
    /// 11: with stencil drawn, a DMA fill (a buffer store) into its depth's
    /// bytes, read, drawn again; 12: with stencil, cleared to and drawn with
    /// depths a hundredth of a step under and over 65000.5 steps; 13: the
    /// same drawn without stencil; 14, 15: 8 and 9 with the colour and the
    /// depth drawn a second time.
    Z16StandInMeetsMemory,
    /// A linear 64x8 colour target of 8-bit sRGB (variant 0: one channel,
    /// 1: two), which the device may hold in its unorm twin, drawn with
    /// 0.5 over 32 columns (the guest's target stores it encoded: 188),
    /// read by R8 uint of its bytes (guest memory byte by byte), drawn
    /// 0.25 (137) over 16 columns, read again. Variant 2: four channels,
    /// 0.8 and 0.15 (231, 108; the alpha stored linear: 204, 38). Variant
    /// 3: one channel, 0.002 (7, the encoding's linear segment), 1.5 (255)
    /// over 16 columns and -0.25 (0) over 8.
    SrgbTargetDrawn,
    /// Three 16-bit indices of an indexed draw (variants 0-3) or an indirect
    /// draw's record (4-7) in a drawn target, at its first byte or at texel
    /// (0, 8): the target drawn so that they draw a triangle into a second
    /// target; the draw; the writer writes 0 over 256 bytes; the draw
    /// again; twice; every byte read by R8. Variant % 4: 0 read and written
    /// at the first byte (the second draw draws nothing), 1 both at texel
    /// (0, 8), 2 read at texel (0, 8) and written at the first byte (it
    /// still draws), 3 the other way round.
    ArgumentsAndIndicesInADrawnTarget,
    /// A dispatch reads 4096 bytes of a drawn target through a texel buffer
    /// of R8 (variants 0, 1, 4) or R32G32B32A32 (2, 3, 5) from its first
    /// byte (0, 2), from texel (0, 8) (1, 3) or from 2048 bytes before it
    /// (4, 5: the target 4096 bytes into the cell): drawn, read; the writer
    /// writes bytes 256..512 of the read; read; drawn over the left half;
    /// read; twice; every byte read by R8.
    TexelBufferOfAnotherElementSize,
    /// A Z32_FLOAT target (variant 1: with a stencil plane) bound for
    /// testing only (LESS, no depth write; with the plane, stencil REPLACEd
    /// where the depth test passes), its colour into an R32 target: the
    /// test-only draw (A); the writer writes depth 0.25 over bytes 512..768;
    /// A; the depth drawn 0.5 over 32 columns (B); A; the writer writes
    /// 0.3125 over bytes 1024..1280; A; B (0.75 over 16 columns); A; the
    /// colour target read after each A, then the depth by R32, every depth
    /// byte by R8 and the plane by R8.
    DepthTestedOnlyBetweenWrites,
    /// A Z32_FLOAT target and an R32 colour target of another tile mode
    /// over the same bytes (variant % 4: depth tile mode 2 and colour 13, 2
    /// and 8, 5 and 14, 5 and 13), drawn in turn four times (depth first,
    /// or with variant / 4 odd the colour first) over 48, 32, 16 and 40
    /// columns; after each draw an R32 texture of a third tile mode (8, 14,
    /// 8, 14) read; then the depth and the colour target by their own
    /// descriptions and every byte by R8. The colour draws have no depth
    /// target, or from variant 8 on the depth target bound for testing only
    /// (always passing, nothing written).
    ColourAndDepthOfOtherLayouts,
    /// A target drawn over every texel, then read in one dispatch through
    /// three T#s of its description, R32 uint, sint and float (their T#s in
    /// a table in memory); a game store into bytes 256..512, read; drawn
    /// over the left half, read.
    ThreeNumberFormatsInOneDispatch,
    /// An R32 target 64x64 (tile mode 14, 13 or 8 by variant % 3) drawn;
    /// an R32 texture of another tile mode (13, 8, 14) at its first byte,
    /// 128x64 (variant < 3) or 32x32, read; the writer writes bytes
    /// 256..512; read; the target drawn over the left half; read; drawn
    /// over 16 columns; every byte read by R8.
    RetiledLargerOrSmaller,
    /// A depth target whose rows are short of a whole row of macro tiles
    /// (variant % 3: Z32_FLOAT 128x32, Z32_FLOAT 64x40, Z16 128x40) and an
    /// image whose first byte is the first past the registers' share of the
    /// depth's bytes (inside the span its layout pads them to in a
    /// macro-tiled mode): a linear R32 64x16 colour target (variant < 3) or
    /// a texture of the game's bytes (else). The depth drawn over every
    /// column; the image drawn (stored); read; the depth drawn over the left
    /// half; the image read; the depth read by an integer texture of its
    /// layout; the image drawn (stored) over 16 columns; the depth over 8;
    /// both read again; every byte read by R8. Variants 6 and 7: a frame's
    /// depth target (1280x720, 1920x1080) in tile mode 2, its last row of macro tiles read by a texture
    /// of that row, a game store from the first byte past the registers'
    /// share between its draws.
    ImageInADepthTargetsPaddedRows,
    /// A Z32_FLOAT target with a stencil plane, stencil 5 drawn over 16
    /// columns; then in one submission: dispatches store 7 and then 6 over
    /// the plane's bytes 512..768 (variant 0); 7 over 512..768 and 6 over
    /// 640..896 (1); 7 over the 256 bytes before the plane and the 256
    /// after it, and a game store of 7 into 512..768 before (2); 7 over
    /// every byte of the plane and a DMA fill of 6 over 512..768 (3). Then
    /// draws inverting where the plane holds 6 and where it holds 7; read
    /// the plane by R8 and the depth by R32; a draw of 9 over 8 columns;
    /// read the plane again.
    StencilPlaneStoredTwiceInOneSubmission,
    /// An R32 target 64x64 (tile mode 14, 13 or 8 by variant % 3) drawn
    /// over every column; read by an R32 texture of a second tile mode at
    /// its first byte; the writer (variant / 3: a game store, a DMA fill, a
    /// dispatch's buffer store) writes bytes 256..512; read by a third tile
    /// mode, then by the second again; the target drawn over the left half
    /// (newer than memory in part only); read by the second, then the
    /// third; the writer writes bytes 1024..1280; read by the third; every
    /// byte read by R8.
    RetiledAgainAfterAWrite,
    /// A linear 64x8 sRGB colour target (one channel unless said: the
    /// device may hold it in its unorm twin, the shader encoding), read by
    /// R8 uint of its bytes after each event. Variant 0: 0.25 drawn (137),
    /// then 0.25 blended ONE + ONE over 16 columns (the guest blends linear
    /// values: 0.5, 188). 1: two channels, 0.5 drawn (188, 188), then 0.25
    /// over 16 columns with only channel 1 written (188, 137). 2: a unorm
    /// and an sRGB target of one format, one pipeline, drawn in turn
    /// (0.75: 191 and 225; then 0.25 over 16 columns: 64 and 137). 3:
    /// values around the encoding's linear segment's end and the special
    /// floats (NaN 0, 0.00313 10, 0.0034 11, 0.003 10, +inf 255, -0 0)
    /// over fewer columns each time. 4: two targets in one draw, R8 sRGB
    /// and RGBA8 sRGB, 0.8 (231, alpha 204); then the formats swapped, 0.15
    /// (108, alpha 38) over 16 columns. 5: 0.5 drawn, read by an sRGB texture of its
    /// format (0.5 back) and a unorm one (188 / 255); 0.25 over 16
    /// columns, read again. 6 and 7: a fast clear (the CMASK filled, the
    /// clear eliminated) of an R8 sRGB target (6) or an RGBA8 sRGB one
    /// (7): the guest's clear word holds the target's encoded bytes; 0.8
    /// drawn over 16 columns (231).
    SrgbTargetsMore,
    /// A Z16 target in depth tile mode 2 with a stencil plane (variants 0,
    /// 2: the device may hold it in a wider depth format standing in for
    /// Z16 with stencil) or without (1, 3), its colour into an R32 target.
    /// 0 and 1, twice: depths that differ only below a 16-bit step, tested
    /// and written: 1000.3 steps ALWAYS (64 columns), 1000.1 LESS (48),
    /// 1000.45 EQUAL (32), 1000.49 GREATER (24), 999.52 GEQUAL (16), 1000.2
    /// NOT_EQUAL (8): the guest compares 16-bit values (1000 each time), so
    /// LESS, GREATER and NOT_EQUAL fail and EQUAL and GEQUAL pass. 2 and 3:
    /// 16384 steps drawn, then with a constant depth offset of 2 units
    /// GREATER (16386), then of -1 unit LESS over 16 columns (16383). 4 and
    /// 5: 49151.25 steps drawn, then 16384 over 32 columns, each read by an
    /// R16 unorm texture too (the 16-bit value over 65535). 6: 49151 steps
    /// drawn, a draw of 30000 steps over 32 columns clearing the stencil
    /// alone (7), one over 16 clearing the depth alone (16384 steps over
    /// every texel), 20000 steps tested LESS over 32 columns. The colour, the depth (R16
    /// uint) and the plane (R8) read after each event.
    Z16DepthComparedInSixteenBits,
};
constexpr const char* kOrderNames[] = {
    "DrawPartWriteDrawAgain",  "ReadPartWriteReadAgain",   "WriteStraddlesTheTarget",
    "TargetsOverlapInPart",    "DmaCopyFromADrawnTarget",  "GameStoreBesideTheTarget",
    "WritesBetweenDrawsInOneSubmission", "DrawWriteAndReadInOneSubmission",
    "DmaCopyBetweenDrawnTargets",        "ImageStoreAndDraw",
    "StoresOnAPageSharedByTwoTargets",   "StoreBesideIntoBesideAgain",
    "DmaCopyOverlappingItsSource",       "DmaStraddlesTwoTargets",
    "WriteDataBesideTheTarget",          "StoreOfBytesMemoryAlreadyHolds",
    "CommandProcessorReadsADrawnTarget", "DmaCopyThroughGds",
    "StencilPlaneWithAStoreBeside",      "IndirectBufferOverADrawnTarget",
    "DispatchArgumentsOverADrawnTarget", "StencilTestOfATakenInPlane",
    "DepthStencilPlaneStoredThenRead",   "DepthAndStencilOnlyOverOneMemory",
    "CommandProcessorReadsADrawnStencilPlane", "FenceWritesIntoADrawnTarget",
    "StencilPlaneOfOtherLayouts",        "DrawIndirectArgumentsOverADrawnTarget",
    "IntegerViewsOfADrawnDepthTarget",
    "Z16DrawnStoredDrawnAgain",
    "DepthStencilPlaneWrittenBetweenDraws", "TwoDepthTargetsShareAStencilPlane",
    "DepthTargetRedescribedOverItsMemory",  "StencilPlaneOverAColourTarget",
    "Z16StandInMeetsMemory",
    "SrgbTargetDrawn",
    "ArgumentsAndIndicesInADrawnTarget", "TexelBufferOfAnotherElementSize",
    "DepthTestedOnlyBetweenWrites",      "ColourAndDepthOfOtherLayouts",
    "ThreeNumberFormatsInOneDispatch",   "RetiledLargerOrSmaller",
    "ImageInADepthTargetsPaddedRows",    "StencilPlaneStoredTwiceInOneSubmission",
    "RetiledAgainAfterAWrite",
    "SrgbTargetsMore",                   "Z16DepthComparedInSixteenBits",
};

/// How the texture read describes the bytes.
enum class View { Same, SubRectangle, R8 };
constexpr const char* ViewName(View v) {
    constexpr const char* names[] = {"the target's own description", "a 48x40 sub-rectangle",
                                     "R8 over the bytes"};
    return names[static_cast<u32>(v)];
}
Surface ViewOf(View view, const Surface& target) {
    switch (view) {
    case View::Same:
        return target;
    case View::SubRectangle:
        return MakeSurface(target.tile_mode, 48, 40, target.pitch, 4).At(target.at);
    case View::R8:
        return MakeSurface(target.tile_mode, target.pitch * 4, target.height, target.pitch * 4, 1)
            .At(target.at);
    }
    return target;
}

struct Row {
    Order order;
    Writer writer;
    View view;
    u32 tile_mode;
    /// DrawPartWriteDrawAgain: from byte 256 to the end, else a middle
    /// range. WriteStraddlesTheTarget: over its start, else over its end.
    /// TargetsOverlapInPart: A, B, A, else B, A, B. ImageStoreAndDraw: the
    /// draw first, else the store.
    bool first_variant = true;
    /// GameStoreBesideTheTarget: the store beside is after the target's
    /// end, on its last page (and the one into it there).
    bool after_the_end = false;
    /// DmaStraddlesTwoTargets: 0 a fill, 1 a copy out, 2 a copy in.
    /// StoreOfBytesMemoryAlreadyHolds: 1 a read before the second draw.
    /// CommandProcessorReadsADrawnTarget: 1 a game store after each draw,
    /// 2 a target of the other kind beside it, 3 WAIT_REG_MEM, 4 a game
    /// store after the first draw only, 5 WAIT_REG_MEM on the compute ring
    /// submitted before the draw that writes the awaited dword.
    /// StencilTestOfATakenInPlane, DepthStencilPlaneStoredThenRead,
    /// DepthAndStencilOnlyOverOneMemory: see the order.
    /// CommandProcessorReadsADrawnStencilPlane: see the order.
    /// StencilPlaneWithAStoreBeside: 1 the store into bytes 512..768, 2
    /// there and a store before each draw.
    u32 variant = 0;
};

constexpr Writer kWriters[] = {Writer::GameStore, Writer::DmaCopy, Writer::DmaCopyOfGpuBytes,
                               Writer::DmaFill,   Writer::BufferStore, Writer::WriteData};

std::vector<Row> Table(Order order) {
    std::vector<Row> rows;
    for (const u32 mode : {8u, 13u, 14u}) {
        switch (order) {
        case Order::DrawPartWriteDrawAgain:
            for (const Writer writer : kWriters) {
                for (const View view : {View::Same, View::R8}) {
                    for (const bool from_256 : {true, false}) {
                        rows.push_back({order, writer, view, mode, from_256});
                    }
                }
                rows.push_back({order, writer, View::SubRectangle, mode, true});
            }
            break;
        case Order::ReadPartWriteReadAgain:
            for (const Writer writer : kWriters) {
                rows.push_back({order, writer, View::R8, mode});
            }
            break;
        case Order::WriteStraddlesTheTarget:
            for (const Writer writer : kWriters) {
                for (const bool over_start : {true, false}) {
                    rows.push_back({order, writer, View::R8, mode, over_start});
                }
            }
            break;
        case Order::TargetsOverlapInPart:
            for (const bool aba : {true, false}) {
                rows.push_back({order, Writer::GameStore, View::R8, mode, aba});
            }
            break;
        case Order::DmaCopyFromADrawnTarget:
            rows.push_back({order, Writer::DmaCopy, View::Same, mode});
            break;
        case Order::GameStoreBesideTheTarget:
            for (const View view : {View::R8, View::Same}) {
                for (const bool beside : {true, false}) {
                    rows.push_back({order, Writer::GameStore, view, mode, beside});
                }
                rows.push_back({order, Writer::GameStore, view, mode, true, true});
            }
            break;
        case Order::DmaCopyBetweenDrawnTargets:
            for (const View view : {View::Same, View::R8}) {
                rows.push_back({order, Writer::DmaCopy, view, mode});
            }
            break;
        case Order::ImageStoreAndDraw:
            for (const View view : {View::Same, View::SubRectangle}) {
                for (const bool draw_first : {true, false}) {
                    rows.push_back({order, Writer::GameStore, view, mode, draw_first});
                }
            }
            break;
        case Order::StoresOnAPageSharedByTwoTargets:
        case Order::DmaCopyOverlappingItsSource:
            for (const View view : {View::Same, View::R8}) {
                rows.push_back({order, Writer::GameStore, view, mode});
            }
            break;
        case Order::StencilPlaneWithAStoreBeside:
            if (mode == 8) {
                for (const u32 depth_mode : {2u, 5u}) {
                    for (const bool beside : {true, false}) {
                        rows.push_back({order, Writer::GameStore, View::R8, depth_mode, beside});
                    }
                    rows.push_back({order, Writer::GameStore, View::R8, depth_mode, true, false, 1});
                    rows.push_back(
                        {order, Writer::GameStore, View::R8, depth_mode, false, false, 2});
                }
            }
            break;
        case Order::DepthStencilPlaneStoredThenRead:
            if (mode == 8) {
                for (const u32 depth_mode : {2u, 5u}) {
                    for (u32 variant = 0; variant <= 11; ++variant) {
                        rows.push_back(
                            {order, Writer::GameStore, View::R8, depth_mode, true, false, variant});
                    }
                }
            }
            break;
        case Order::Z16DrawnStoredDrawnAgain:
            if (mode == 8) {
                for (const u32 depth_mode : {2u, 5u}) {
                    for (const u32 variant : {0u, 1u}) {
                        rows.push_back(
                            {order, Writer::GameStore, View::R8, depth_mode, true, false, variant});
                    }
                }
            }
            break;
        case Order::Z16StandInMeetsMemory:
            if (mode == 8) {
                for (const u32 depth_mode : {2u, 5u}) {
                    for (u32 variant = 0; variant <= 15; ++variant) {
                        rows.push_back(
                            {order, Writer::GameStore, View::R8, depth_mode, true, false, variant});
                    }
                }
            }
            break;
        case Order::SrgbTargetDrawn:
            if (mode == 8) {
                for (const u32 variant : {0u, 1u, 2u, 3u}) {
                    rows.push_back({order, Writer::GameStore, View::R8, 8, true, false, variant});
                }
            }
            break;
        case Order::StencilTestOfATakenInPlane:
        case Order::DepthAndStencilOnlyOverOneMemory:
        case Order::CommandProcessorReadsADrawnStencilPlane:
            if (mode == 8) {
                for (const u32 depth_mode : {2u, 5u}) {
                    for (const u32 variant : {0u, 1u, 2u}) {
                        if (variant == 2 && order == Order::StencilTestOfATakenInPlane) {
                            continue;
                        }
                        rows.push_back(
                            {order, Writer::GameStore, View::R8, depth_mode, true, false, variant});
                    }
                }
            }
            break;
        case Order::DepthStencilPlaneWrittenBetweenDraws:
            if (mode == 8) {
                for (const u32 depth_mode : {2u, 5u}) {
                    for (const Writer writer : kWriters) {
                        rows.push_back({order, writer, View::R8, depth_mode, true, false, 0});
                    }
                    // Dispatches' stores beside the plane (1), over its
                    // first bytes and the bytes before (2), and with the
                    // draws in one submission (4), as the other writers.
                    for (const Writer writer :
                         {Writer::DmaFill, Writer::BufferStore, Writer::DmaCopyOfGpuBytes}) {
                        rows.push_back({order, writer, View::R8, depth_mode, true, false, 1});
                    }
                    for (const Writer writer : {Writer::DmaFill, Writer::DmaCopy,
                                                Writer::BufferStore, Writer::DmaCopyOfGpuBytes}) {
                        rows.push_back({order, writer, View::R8, depth_mode, true, false, 2});
                    }
                    rows.push_back(
                        {order, Writer::GameStore, View::R8, depth_mode, true, false, 3});
                    for (const Writer writer : {Writer::DmaFill, Writer::BufferStore,
                                                Writer::WriteData, Writer::DmaCopyOfGpuBytes}) {
                        rows.push_back({order, writer, View::R8, depth_mode, true, false, 4});
                    }
                }
            }
            break;
        case Order::TwoDepthTargetsShareAStencilPlane:
        case Order::DepthTargetRedescribedOverItsMemory:
        case Order::StencilPlaneOverAColourTarget:
            if (mode == 8) {
                for (const u32 depth_mode : {2u, 5u}) {
                    for (const u32 variant : {0u, 1u, 2u, 3u, 4u}) {
                        if ((variant == 3 && order == Order::TwoDepthTargetsShareAStencilPlane) ||
                            (variant == 4 && order != Order::DepthTargetRedescribedOverItsMemory)) {
                            continue;
                        }
                        rows.push_back(
                            {order, Writer::GameStore, View::R8, depth_mode, true, false, variant});
                    }
                }
            }
            break;
        case Order::FenceWritesIntoADrawnTarget:
            for (const View view : {View::Same, View::R8}) {
                rows.push_back({order, Writer::GameStore, view, mode});
            }
            break;
        case Order::StencilPlaneOfOtherLayouts:
            if (mode == 8) {
                for (const u32 depth_mode : {2u, 5u, 0u, 4u}) {
                    for (const u32 variant : {0u, 1u, 2u, 3u, 4u, 5u}) {
                        // Z32_FLOAT two macro tile rows tall in mode 2 is
                        // more than a cell.
                        if (variant == 5 ? depth_mode == 5
                                         : variant < 2 || depth_mode == 2 || depth_mode == 5) {
                            rows.push_back({order, Writer::GameStore, View::R8, depth_mode, true,
                                            false, variant});
                        }
                    }
                }
            }
            break;
        case Order::DrawIndirectArgumentsOverADrawnTarget:
            for (const Writer writer : {Writer::GameStore, Writer::DmaFill, Writer::BufferStore}) {
                for (const u32 variant : {0u, 1u, 2u, 3u, 4u}) {
                    rows.push_back({order, writer, View::R8, mode, true, false, variant});
                }
            }
            break;
        case Order::IntegerViewsOfADrawnDepthTarget:
            if (mode == 8) {
                for (const u32 depth_mode : {2u, 5u}) {
                    for (const u32 variant : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
                        rows.push_back(
                            {order, Writer::GameStore, View::R8, depth_mode, true, false, variant});
                    }
                }
            }
            break;
        case Order::IndirectBufferOverADrawnTarget:
        case Order::DispatchArgumentsOverADrawnTarget:
            rows.push_back({order, Writer::GameStore, View::R8, mode});
            break;
        case Order::CommandProcessorReadsADrawnTarget:
            for (const u32 variant : {0u, 1u, 2u, 3u, 4u, 5u}) {
                rows.push_back({order, Writer::DmaCopy, View::R8, mode, true, false, variant});
            }
            break;
        case Order::DmaCopyThroughGds:
            rows.push_back({order, Writer::DmaCopy, View::R8, mode});
            break;
        case Order::StoreBesideIntoBesideAgain:
        case Order::WriteDataBesideTheTarget:
            for (const View view : {View::Same, View::R8}) {
                for (const bool after : {false, true}) {
                    rows.push_back({order, Writer::GameStore, view, mode, true, after});
                }
            }
            break;
        case Order::DmaStraddlesTwoTargets:
            for (const u32 variant : {0u, 1u, 2u}) {
                rows.push_back({order, Writer::DmaCopy, View::R8, mode, true, false, variant});
            }
            break;
        case Order::StoreOfBytesMemoryAlreadyHolds:
            for (const View view : {View::Same, View::R8}) {
                for (const u32 variant : {0u, 1u}) {
                    rows.push_back(
                        {order, Writer::GameStore, view, mode, true, false, variant});
                }
            }
            break;
        case Order::WritesBetweenDrawsInOneSubmission:
        case Order::DrawWriteAndReadInOneSubmission:
            for (const Writer writer : kWriters) {
                if (writer != Writer::GameStore) {
                    rows.push_back({order, writer, View::R8, mode});
                }
            }
            break;
        case Order::ArgumentsAndIndicesInADrawnTarget:
            for (const Writer writer : {Writer::GameStore, Writer::BufferStore}) {
                for (const u32 variant : {0u, 1u, 2u, 3u, 5u, 6u}) {
                    rows.push_back({order, writer, View::R8, mode, true, false, variant});
                }
            }
            break;
        case Order::TexelBufferOfAnotherElementSize:
            for (const Writer writer : {Writer::GameStore, Writer::BufferStore}) {
                for (const u32 variant : {0u, 1u, 2u, 3u, 4u, 5u}) {
                    rows.push_back({order, writer, View::R8, mode, true, false, variant});
                }
            }
            break;
        case Order::ThreeNumberFormatsInOneDispatch:
            rows.push_back({order, Writer::GameStore, View::Same, mode});
            break;
        case Order::RetiledLargerOrSmaller:
            if (mode == 8) {
                for (const Writer writer : {Writer::GameStore, Writer::BufferStore}) {
                    for (u32 variant = 0; variant < 6; ++variant) {
                        rows.push_back({order, writer, View::R8, 8, true, false, variant});
                    }
                }
            }
            break;
        case Order::ColourAndDepthOfOtherLayouts:
            if (mode == 8) {
                for (u32 variant = 0; variant < 16; ++variant) {
                    rows.push_back({order, Writer::GameStore, View::R8, 8, true, false, variant});
                }
            }
            break;
        case Order::DepthTestedOnlyBetweenWrites:
            if (mode == 8) {
                for (const u32 depth_mode : {2u, 5u}) {
                    for (const Writer writer :
                         {Writer::GameStore, Writer::DmaFill, Writer::BufferStore}) {
                        for (const u32 variant : {0u, 1u}) {
                            rows.push_back(
                                {order, writer, View::R8, depth_mode, true, false, variant});
                        }
                    }
                }
            }
            break;
        case Order::ImageInADepthTargetsPaddedRows:
            if (mode == 8) {
                for (const u32 depth_mode : {2u, 5u, 4u}) {
                    for (u32 variant = 0; variant < 6; ++variant) {
                        rows.push_back(
                            {order, Writer::GameStore, View::R8, depth_mode, true, false, variant});
                    }
                }
                // Frame-sized: 1280x720 and 1920x1080 (several cells each).
                for (const u32 variant : {6u, 7u}) {
                    rows.push_back({order, Writer::GameStore, View::R8, 2, true, false, variant});
                }
            }
            break;
        case Order::StencilPlaneStoredTwiceInOneSubmission:
            if (mode == 8) {
                for (const u32 depth_mode : {2u, 5u}) {
                    for (u32 variant = 0; variant < 4; ++variant) {
                        rows.push_back({order, Writer::BufferStore, View::R8, depth_mode, true,
                                        false, variant});
                    }
                }
            }
            break;
        case Order::RetiledAgainAfterAWrite:
            if (mode == 8) {
                for (const Writer writer :
                     {Writer::GameStore, Writer::DmaFill, Writer::BufferStore}) {
                    for (u32 variant = 0; variant < 3; ++variant) {
                        rows.push_back({order, writer, View::R8, 8, true, false, variant});
                    }
                }
            }
            break;
        case Order::SrgbTargetsMore:
            if (mode == 8) {
                for (u32 variant = 0; variant < 8; ++variant) {
                    rows.push_back({order, Writer::GameStore, View::R8, 8, true, false, variant});
                }
            }
            break;
        case Order::Z16DepthComparedInSixteenBits:
            if (mode == 8) {
                for (u32 variant = 0; variant < 7; ++variant) {
                    rows.push_back({order, Writer::GameStore, View::R8, 2, true, false, variant});
                }
            }
            break;
        }
    }
    return rows;
}

/// Cells of the window a row's bytes take (from its own on).
u32 CellsOf(const Row& row) {
    if (row.order == Order::ImageInADepthTargetsPaddedRows && row.variant >= 6) {
        return row.variant == 6 ? 16 : 33;
    }
    return 1;
}

/// Rows that still fail in the mode, with what they get wrong: the case
/// skips them and the disabled suite below runs only them, so that they stay
/// in view.
const char* KnownFailure(const Row& row, const Mode& mode) {
    switch (row.order) {
    case Order::DepthTargetRedescribedOverItsMemory:
        return row.tile_mode == 2 && row.variant == 3
                   ? "a Z32_FLOAT+S8 target 64x64 in depth tile mode 2 (pitch 128 as the layout "
                     "pads it), drawn, then 128x64 over the same bases (laid out alike: pitch "
                     "128, 64 rows): the 128x64 depth read by R32 of its own layout reads 0 or "
                     "garbage (0x9090909) where memory holds 0.25 from column 64 on (3328 to "
                     "4096 of 8192 texels, e.g. texel (64, 0)); guest memory is right. Not the "
                     "rows' padding (neither description pads them): a depth target takes a "
                     "cached depth image of its layout as its own whatever their extents"
                   : nullptr;
    case Order::ImageInADepthTargetsPaddedRows:
        return row.variant == 7
                   ? "a Z32_FLOAT 1920x1080 target in depth tile mode 2 (8294400 bytes by its "
                     "registers, 8355840 as laid out: rows padded to 1088), drawn twice, its "
                     "last row of macro tiles (rows 1024..1087) read by R32: the padding rows "
                     "1080..1087, which no draw writes, read other bytes than the guest's "
                     "(15360 of 122880 texels, texel (0, 56) 0x3e8341e0 for 0x3e81a912) and "
                     "guest memory there is overwritten (43971 of 8355840 bytes, e.g. byte "
                     "7892992 holds 236 for 106); again after the store past the registers' "
                     "share and a draw. The write-back of a tiled level over 4 MiB tiles on "
                     "the GPU into staging not filled from memory and lands every byte, the "
                     "padding included; 1280x720 (3932160 bytes, tiled on the CPU) is right. "
                     "Every mode, after the order's other rows; run alone (this suite) the "
                     "row passes: the staging it lands from then holds the guest's bytes"
                   : nullptr;
    case Order::SrgbTargetsMore:
        switch (row.variant) {
        case 0:
            return "an R8 sRGB target held in its unorm twin, 0.25 drawn (137), then 0.25 "
                   "blended ONE + ONE over 16 columns: the blend adds the encoded values "
                   "(137 + 137, clamped) and stores 255 where the guest adds linear ones and "
                   "stores 188 (128 of 512 texels, guest memory the same); every mode";
        case 5:
            return "an R8 sRGB target held in its unorm twin, drawn 0.5 (188), read by an R8 "
                   "texture of the sRGB number format: it reads 0.7372549 (188 / 255, the "
                   "encoded value) where the guest's texture decodes 0.50289 (512 of 512 "
                   "texels; after 0.25 over 16 columns 0.5372549 for 0.25016); the unorm "
                   "texture and guest memory are right; every mode";
        case 7:
            return "a fast clear (CMASK filled by DMA, the clear eliminated) of an RGBA8 sRGB "
                   "target, which the device renders natively: the clear word's encoded bytes "
                   "0x20, 0x40 are encoded again (0x20 stored as 0x63 = 99; 1024 of 2048 "
                   "bytes, texels and guest memory); the same clear of an R8 sRGB target held "
                   "in its unorm twin (variant 6) is right; every mode";
        default:
            return nullptr;
        }
    case Order::Z16DepthComparedInSixteenBits:
        switch (row.variant) {
        case 0:
            return "a Z16 target with a stencil plane (held in D32_SFLOAT_S8_UINT), 1000.3 "
                   "steps drawn, then 1000.45 tested EQUAL: the host compares floats and the "
                   "test fails where the guest's 16-bit values (1000 and 1000) are equal: "
                   "colour, stencil (0x41 for 0x4f) and the plane's guest bytes keep the older "
                   "draw at 2048 of 4096 texels; then 1000.49 GREATER passes where the guest's "
                   "fails (colour 0x16401616 for 0xf400f0f), 999.52 GEQUAL fails and 1000.2 "
                   "NOT_EQUAL passes where the guest's do the other; the same target without "
                   "stencil (native D16, variant 1) is right; every mode";
        case 2:
            return "a Z16 target with a stencil plane (held in D32_SFLOAT_S8_UINT), 16384 "
                   "steps drawn, then with a constant depth offset of 2 units GREATER: the "
                   "offset is taken in the float format's units (next to nothing), the test "
                   "fails and the depth stays 16384 (0x4000) where the guest's is 16386, "
                   "colour and stencil keep the older draw (4096 of 4096 texels); every mode";
        case 3:
            return "a Z16 target without stencil (native D16), 16384 steps drawn, then with a "
                   "constant depth offset of 2 units GREATER: the depth lands on 16388 "
                   "(0x4004) where the guest's is 16386, and of -1 unit on 16382 where the "
                   "guest's is 16383 (4096 of 4096 texels): the offset goes to the device "
                   "unscaled, in the device's own units for the format; every mode";
        default:
            return nullptr;
        }
    default:
        return nullptr;
    }
}

struct Param {
    Mode mode;
    Order order;
};

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
    return std::string{kOrderNames[static_cast<u32>(info.param.order)]} + "_" +
           info.param.mode.name;
}

class WriteOrderMoreTest : public WriteOrderFixture, public ::testing::WithParamInterface<Param> {
protected:
    Mode RunMode() const override {
        return GetParam().mode;
    }

    /// A draw of a new value over the left half of the target.
    void DrawHalf(u64 address, const Surface& target, Bytes& bytes, u32 value) {
        Pm4Builder b;
        Draw(b, address, target, value, target.width / 2);
        Run(b);
        bytes.Draw(target, value, target.width / 2, true);
    }
    /// A draw into a depth target of `z_format` (1 Z16, 3 Z32_FLOAT) with a
    /// stencil plane, both in `depth.tile_mode`, the registers giving
    /// `depth`'s pitch and the rows `rows`: depth `z` (the test always
    /// passing) and stencil `value` (REPLACE) over the columns left of
    /// `covered`; the colour goes to the scratch target.
    void DepthStencilDraw(Pm4Builder& b, u64 depth_address, u64 stencil_address,
                          const Surface& depth, u32 rows, u32 z_format, float z, u32 value,
                          u32 covered, std::optional<float> clear = std::nullopt) {
        using namespace Vulkan::RasterizerRegs;
        const auto set = [&](u32 reg, u32 word) {
            b.SetContextReg(reg - AmdGpu::Reg::ContextBase, {word});
        };
        const float vertices[3][4] = {{-1, -1, z, 1}, {3, -1, z, 1}, {-1, 3, z, 1}};
        const u64 at = base + kVertices + 0x100;
        std::memcpy(reinterpret_cast<void*>(at), vertices, sizeof(vertices));
        // With `clear`, the DB's clear value clears the depth first.
        set(DbRenderControl, clear ? 1u : 0u);
        if (clear) {
            set(DbDepthClear, std::bit_cast<u32>(*clear));
        }
        set(DbDepthControl, 0x1 | 0x2u | 0x4u | (7u << 4) | (7u << 8));
        set(DbStencilControl, 4u << 4);
        const u32 ref_mask = value | (0xFFu << 8) | (0xFFu << 16) | (value << 24);
        set(DbStencilRefMask, ref_mask);
        set(DbStencilRefMaskBf, ref_mask);
        set(DbDepthView, 0);
        set(DbHtileDataBase, 0);
        const u32 pitch = depth.pitch;
        const u32 z_base = static_cast<u32>(depth_address >> 8);
        const u32 s_base = static_cast<u32>(stencil_address >> 8);
        b.SetContextReg(DbZInfo - AmdGpu::Reg::ContextBase,
                        {z_format | (depth.tile_mode << 20), 1u | (depth.tile_mode << 20), z_base,
                         s_base, z_base, s_base, (pitch / 8 - 1) | ((rows / 8 - 1) << 11)});
        b.SetContextReg(DbZInfo + 7 - AmdGpu::Reg::ContextBase, {pitch * rows / 64 - 1});
        const Surface colour = MakeSurface(8, depth.width, depth.height, depth.width, 4);
        ks::test::AppendR32TargetDraw(b, {.vertex_program = base + kVertexProgram,
                                          .pixel_program = base + kPixelProgram,
                                          .vertices = at,
                                          .address = base + kScratchTarget,
                                          .tile_mode = 8,
                                          .width = colour.width,
                                          .height = colour.height,
                                          .pitch = colour.layout.mips[0].pitch,
                                          .rows = colour.layout.mips[0].height,
                                          .value = 0x5C5C5C5C,
                                          .covered = covered});
    }
    /// Depth texels of `bytes_per_element` bytes the draws never write:
    /// valid depths (Z32_FLOAT in [0.25, 0.5)), a different one each.
    static std::vector<u8> DepthPattern(u64 size, u32 bytes_per_element, u32 cell) {
        std::vector<u8> bytes(size);
        for (u64 i = 0; i + bytes_per_element <= size; i += bytes_per_element) {
            const u32 n = static_cast<u32>(i / bytes_per_element) * 2654435761u + cell;
            const u32 word = bytes_per_element == 4 ? 0x3E800000u | (n >> 13) : (n >> 16);
            std::memcpy(bytes.data() + i, &word, bytes_per_element);
        }
        return bytes;
    }
    /// A draw inverting the plane's texels that hold `test` (the stencil
    /// plane of the depth target `depth` at its place in the cell, Z16 when
    /// its elements are two bytes), the depth written (0) where the test
    /// passes. Returns how many texels pass.
    size_t InvertWhere(u64 address, Bytes& bytes, const Surface& plane, const Surface& depth,
                       u32 test) {
        Pm4Builder d;
        const size_t passing = AppendInvertWhere(d, address, bytes, plane, depth, test);
        Run(d);
        return passing;
    }
    /// The same draw appended to `b`.
    size_t AppendInvertWhere(Pm4Builder& d, u64 address, Bytes& bytes, const Surface& plane,
                             const Surface& depth, u32 test) {
        const u32 inverted = ~test & 0xFF;
        std::vector<std::pair<u32, u32>> passing;
        for (u32 y = 0; y < plane.height; ++y) {
            for (u32 x = 0; x < plane.width; ++x) {
                if (bytes.Texel(plane, x, y, false) == test) {
                    passing.emplace_back(x, y);
                }
            }
        }
        StencilDraw(d, address + plane.at, plane.At(0), inverted, plane.width, test,
                    address + depth.at, 0, depth.bytes_per_element);
        for (const auto& [x, y] : passing) {
            bytes.DrawTexel(plane, x, y, inverted, true);
            bytes.DrawTexel(depth, x, y, 0, true);
        }
        return passing.size();
    }
    /// A draw of stencil `value` over the plane's columns left of `covered`
    /// and depth 0 there, into the depth target `depth` with that plane.
    void DrawStencilAndDepth(u64 address, Bytes& bytes, const Surface& plane,
                             const Surface& depth, u32 value, u32 covered) {
        Pm4Builder b;
        StencilDraw(b, address + plane.at, plane.At(0), value, covered, std::nullopt,
                    address + depth.at, 0, depth.bytes_per_element);
        Run(b);
        bytes.Draw(plane, value, covered, true);
        bytes.Draw(depth, 0, covered, true);
    }
    /// Runs every row of the case's order, each in a cell of its own: the
    /// rows that pass, or with `failing` those that still fail.
    void RunTable(bool failing = false) {
        u32 cell = 0;
        u32 ran = 0;
        for (const Row& row : Table(GetParam().order)) {
            ASSERT_LE(cell + CellsOf(row), kMaxCells);
            const char* known = KnownFailure(row, GetParam().mode);
            if ((known != nullptr) == failing) {
                SCOPED_TRACE(failing ? known : "");
                RunRow(row, cell);
                ++ran;
            }
            cell += CellsOf(row);
        }
        RecordProperty("cells", static_cast<int>(ran));
    }
    /// Runs a row in cell `cell` of the window.
    void RunRow(const Row& row, u32 cell) {
        const Order order = row.order;
        const u64 address = base + kCells + cell * kCellBytes;
        const u64 half = kCellBytes / 2; // DMA sources and copies
        const u64 source = address + half;
        u32 event = 0;
        const auto next = [&] { return Value(cell, event++); };
        switch (order) {
        case Order::DrawPartWriteDrawAgain:
        case Order::ReadPartWriteReadAgain:
        case Order::WritesBetweenDrawsInOneSubmission:
        case Order::DrawWriteAndReadInOneSubmission: {
            const Surface target = TargetOf(row.tile_mode);
            const Surface view = ViewOf(row.view, target);
            const bool own = row.view == View::Same;
            const u64 offset = row.first_variant ? 256 : target.Bytes() / 4 + 256;
            const u64 length =
                row.first_variant ? target.Bytes() - 256 : target.Bytes() / 2 - 512;
            SCOPED_TRACE(fmt::format("tile mode {}: {} over bytes {}..{} of {}, read as {}",
                                     row.tile_mode, WriterName(row.writer), offset,
                                     offset + length, target.Bytes(), ViewName(row.view)));
            const u64 size = std::max(target.Bytes(), view.Bytes());
            ASSERT_LE(size, half);
            Bytes bytes{Initial(address, size, cell)};
            if (order == Order::DrawWriteAndReadInOneSubmission) {
                const u32 drawn = next();
                Pm4Builder b;
                Draw(b, address, target, drawn, target.width / 2);
                bytes.Draw(target, drawn, target.width / 2, true);
                ASSERT_TRUE(
                    AppendWrite(b, row.writer, address, offset, length, next(), bytes, source));
                ReadAndCheckAfter(b, "read in the submission", address, bytes, view, !own);
                break;
            }
            if (order == Order::WritesBetweenDrawsInOneSubmission) {
                const u32 first = next();
                const u32 written = next();
                const u32 again = next();
                Pm4Builder b;
                Draw(b, address, target, first, target.width / 2);
                bytes.Draw(target, first, target.width / 2, true);
                ASSERT_TRUE(
                    AppendWrite(b, row.writer, address, offset, length, written, bytes, source));
                Draw(b, address, target, again, target.width / 2);
                bytes.Draw(target, again, target.width / 2, true);
                Run(b);
                ReadAndCheck("read after the submission", address, bytes, view, !own);
                break;
            }
            DrawHalf(address, target, bytes, next());
            if (order == Order::ReadPartWriteReadAgain) {
                ReadAndCheck("read after the draw", address, bytes, view, !own);
            }
            Write(row.writer, address, offset, length, next(), bytes, source);
            if (order == Order::ReadPartWriteReadAgain) {
                ReadAndCheck("read after the write", address, bytes, view, !own);
            }
            DrawHalf(address, target, bytes, next());
            ReadAndCheck("read after the draw again", address, bytes, view, !own);
            break;
        }
        case Order::WriteStraddlesTheTarget: {
            const Surface target = TargetOf(row.tile_mode).At(0x1000);
            const Surface view = ViewOf(row.view, target);
            const u64 end = target.at + target.Bytes();
            const u64 offset = row.first_variant ? target.at - 0x800 : end - 0x400;
            const u64 length = row.first_variant ? 0x1000 : 0x800;
            SCOPED_TRACE(fmt::format("tile mode {}: a target at bytes {}..{}, {} over bytes "
                                     "{}..{}, read as {}",
                                     row.tile_mode, target.at, end, WriterName(row.writer),
                                     offset, offset + length, ViewName(row.view)));
            const u64 size = std::max(end + 0x400, view.at + view.Bytes());
            ASSERT_LE(size, half);
            Bytes bytes{Initial(address, size, cell)};
            DrawHalf(address, target, bytes, next());
            Write(row.writer, address, offset, length, next(), bytes, source);
            ReadAndCheck("read after the write", address, bytes, view, true);
            DrawHalf(address, target, bytes, next());
            ReadAndCheck("read after the draw again", address, bytes, view, true);
            break;
        }
        case Order::TargetsOverlapInPart: {
            const Surface a = TargetOf(row.tile_mode);
            const Surface b_target = a.At(a.Bytes() / 2);
            // R8 over both: as many rows again as half the target's.
            const Surface view = MakeSurface(row.tile_mode, a.pitch * 4, a.height * 3 / 2,
                                             a.pitch * 4, 1);
            const u64 size = std::max(b_target.at + b_target.Bytes(), view.Bytes());
            ASSERT_LE(size, half);
            SCOPED_TRACE(fmt::format("tile mode {}: targets at bytes 0 and {} ({} bytes each) "
                                     "drawn {}, read as R8 over both",
                                     row.tile_mode, b_target.at, a.Bytes(),
                                     row.first_variant ? "A, B, A" : "B, A, B"));
            Bytes bytes{Initial(address, size, cell)};
            for (u32 turn = 0; turn < 3; ++turn) {
                const bool is_a = (turn % 2 == 0) == row.first_variant;
                DrawHalf(address, is_a ? a : b_target, bytes, next());
            }
            ReadAndCheck("read after the third draw", address, bytes, view, true);
            break;
        }
        case Order::DmaCopyFromADrawnTarget: {
            const Surface target = TargetOf(row.tile_mode);
            ASSERT_LE(target.Bytes(), half);
            SCOPED_TRACE(fmt::format("tile mode {}: draw, a DMA copy of the target's {} bytes, "
                                     "the copy read as the target",
                                     row.tile_mode, target.Bytes()));
            Bytes bytes{Initial(address, target.Bytes(), cell)};
            Bytes copy{Initial(source, target.Bytes(), cell + 1)};
            for (u32 time = 0; time < 2; ++time) {
                SCOPED_TRACE(fmt::format("time {}", time));
                DrawHalf(address, target, bytes, next());
                Pm4Builder b;
                b.DmaData(0, 0, address, source, static_cast<u32>(target.Bytes()));
                Run(b);
                std::vector<u8> copied(target.Bytes());
                for (u64 i = 0; i < copied.size(); ++i) {
                    copied[i] = bytes.Newest(i);
                }
                copy.MemoryWrite(0, copied);
                ReadAndCheck("read of the copy", source, copy, target, true);
            }
            break;
        }
        case Order::DmaCopyBetweenDrawnTargets: {
            const Surface target = TargetOf(row.tile_mode);
            const Surface view = ViewOf(row.view, target);
            const u64 size = std::max(target.Bytes(), view.Bytes());
            ASSERT_LE(size, half);
            SCOPED_TRACE(fmt::format("tile mode {}: two targets drawn, a DMA copy of the "
                                     "second's bytes 256..{} over the first's, read as {}",
                                     row.tile_mode, target.Bytes(), ViewName(row.view)));
            Bytes bytes{Initial(address, size, cell)};
            Bytes other{Initial(source, size, cell + 1)};
            DrawHalf(address, target, bytes, next());
            DrawHalf(source, target, other, next());
            Pm4Builder b;
            b.DmaData(0, 0, source + 256, address + 256,
                      static_cast<u32>(target.Bytes() - 256));
            Run(b);
            std::vector<u8> copied(target.Bytes() - 256);
            for (u64 i = 0; i < copied.size(); ++i) {
                copied[i] = other.Newest(256 + i);
            }
            bytes.MemoryWrite(256, copied);
            const bool own = row.view == View::Same;
            ReadAndCheck("read after the copy", address, bytes, view, !own);
            DrawHalf(address, target, bytes, next());
            ReadAndCheck("read after the draw again", address, bytes, view, !own);
            break;
        }
        case Order::ImageStoreAndDraw: {
            const Surface target = TargetOf(row.tile_mode);
            const Surface storage = ViewOf(View::R8, target);
            const Surface view = ViewOf(row.view, target);
            const u64 size = std::max(target.Bytes(), storage.Bytes());
            ASSERT_LE(size, half);
            SCOPED_TRACE(fmt::format("tile mode {}: {}, read as {}", row.tile_mode,
                                     row.first_variant ? "draw, then an R8 image store"
                                                       : "an R8 image store, then a draw",
                                     ViewName(row.view)));
            Bytes bytes{Initial(address, size, cell)};
            const auto store = [&] {
                // A value the one-byte texel holds (a wider one saturates).
                const u32 value = next() & 0xFF;
                Pm4Builder b;
                StoreImage(b, address, storage, value, storage.width / 2);
                Run(b);
                bytes.Draw(storage, value, storage.width / 2, true);
            };
            if (row.first_variant) {
                DrawHalf(address, target, bytes, next());
                store();
            } else {
                store();
                DrawHalf(address, target, bytes, next());
            }
            ReadAndCheck("read after both", address, bytes, view, row.view != View::Same);
            DrawHalf(address, target, bytes, next());
            ReadAndCheck("read as R8 after the draw again", address, bytes, storage, true);
            break;
        }
        case Order::StoresOnAPageSharedByTwoTargets: {
            const Surface a = TargetOf(row.tile_mode).At(0x800);
            const u64 a_end = a.at + a.Bytes();
            const Surface b_target = TargetOf(row.tile_mode).At(a_end + 0x400);
            const u64 b_end = b_target.at + b_target.Bytes();
            const Surface view_a = ViewOf(row.view, a);
            const Surface view_b = ViewOf(row.view, b_target);
            const u64 size = std::max({b_end + 0x100, view_a.at + view_a.Bytes(),
                                       view_b.at + view_b.Bytes()});
            ASSERT_LE(size, kCellBytes);
            SCOPED_TRACE(fmt::format("tile mode {}: targets at bytes {}..{} and {}..{}, read as "
                                     "{}",
                                     row.tile_mode, a.at, a_end, b_target.at, b_end,
                                     ViewName(row.view)));
            const bool other = row.view != View::Same;
            Bytes bytes{Initial(address, size, cell)};
            for (u32 frame = 0; frame < 3; ++frame) {
                SCOPED_TRACE(fmt::format("frame {}", frame));
                DrawHalf(address, a, bytes, next());
                DrawHalf(address, b_target, bytes, next());
                Write(Writer::GameStore, address, a_end + 0x100, 0x100, next(), bytes, source);
                ReadAndCheck("first read after the store between", address, bytes, view_a,
                             false);
                ReadAndCheck("second read after the store between", address, bytes, view_b,
                             other);
                Write(Writer::GameStore, address, a_end - 0x100, 0x100, next(), bytes, source);
                Write(Writer::GameStore, address, b_target.at, 0x100, next(), bytes, source);
                ReadAndCheck("first read after the stores into both", address, bytes, view_a,
                             false);
                ReadAndCheck("second read after the stores into both", address, bytes, view_b,
                             other);
            }
            break;
        }
        case Order::StoreBesideIntoBesideAgain:
        case Order::WriteDataBesideTheTarget: {
            const Writer writer = order == Order::StoreBesideIntoBesideAgain ? Writer::GameStore
                                                                            : Writer::WriteData;
            const Surface target = TargetOf(row.tile_mode).At(0x800);
            const Surface view = ViewOf(row.view, target);
            const u64 end = target.at + target.Bytes();
            const u64 size = std::max(end + 0x400, view.at + view.Bytes());
            ASSERT_LE(size, half);
            const u64 beside = row.after_the_end ? end : 0;
            const u64 beside_again = row.after_the_end ? end + 0x200 : 0x400;
            const u64 into = row.after_the_end ? end - 512 : target.at + 256;
            SCOPED_TRACE(fmt::format("tile mode {}: a target at bytes {}..{}, {} beside it at "
                                     "{}, into it at {}, beside again at {}; read as {}",
                                     row.tile_mode, target.at, end, WriterName(writer), beside,
                                     into, beside_again, ViewName(row.view)));
            const bool other = row.view != View::Same;
            Bytes bytes{Initial(address, size, cell)};
            for (u32 frame = 0; frame < 3; ++frame) {
                SCOPED_TRACE(fmt::format("frame {}", frame));
                DrawHalf(address, target, bytes, next());
                Write(writer, address, beside, 0x100, next(), bytes, source);
                ReadAndCheck("read after the write beside", address, bytes, view, other);
                Write(writer, address, into, 256, next(), bytes, source);
                ReadAndCheck("read after the write into it", address, bytes, view, other);
                if (order == Order::StoreBesideIntoBesideAgain) {
                    Write(writer, address, beside_again, 0x100, next(), bytes, source);
                    ReadAndCheck("read after the write beside again", address, bytes, view,
                                 other);
                }
            }
            break;
        }
        case Order::DmaCopyOverlappingItsSource: {
            const Surface target = TargetOf(row.tile_mode);
            const Surface view = ViewOf(row.view, target);
            const u64 size = std::max(target.Bytes(), view.Bytes());
            ASSERT_LE(size, half);
            SCOPED_TRACE(fmt::format("tile mode {}: a DMA copy of the target's bytes 256..{} "
                                     "over its bytes 0..{}, read as {}",
                                     row.tile_mode, target.Bytes(), target.Bytes() - 256,
                                     ViewName(row.view)));
            const bool other = row.view != View::Same;
            Bytes bytes{Initial(address, size, cell)};
            for (u32 time = 0; time < 2; ++time) {
                SCOPED_TRACE(fmt::format("time {}", time));
                DrawHalf(address, target, bytes, next());
                Pm4Builder b;
                b.DmaData(0, 0, address + 256, address, static_cast<u32>(target.Bytes() - 256));
                Run(b);
                std::vector<u8> copied(target.Bytes() - 256);
                for (u64 i = 0; i < copied.size(); ++i) {
                    copied[i] = bytes.Newest(256 + i);
                }
                bytes.MemoryWrite(0, copied);
                ReadAndCheck("read after the copy", address, bytes, view, other);
            }
            break;
        }
        case Order::DmaStraddlesTwoTargets: {
            const Surface a = TargetOf(row.tile_mode);
            const u64 a_end = a.Bytes();
            const Surface b_target = TargetOf(row.tile_mode).At(a_end);
            const u64 b_end = b_target.at + b_target.Bytes();
            const Surface view_a = ViewOf(row.view, a);
            const Surface view_b = ViewOf(row.view, b_target);
            const u64 size = std::max({b_end, view_a.at + view_a.Bytes(),
                                       view_b.at + view_b.Bytes()});
            ASSERT_LE(size, half);
            const u64 from = a_end - 0x800;
            constexpr u64 kLength = 0x1000;
            constexpr const char* kWhat[] = {"a DMA fill of", "a DMA copy elsewhere from",
                                             "a DMA copy of a third drawn target over"};
            SCOPED_TRACE(fmt::format("tile mode {}: targets at bytes 0..{} and {}..{}, {} bytes "
                                     "{}..{}; read as {}",
                                     row.tile_mode, a_end, b_target.at, b_end,
                                     kWhat[row.variant], from, from + kLength,
                                     ViewName(row.view)));
            Bytes bytes{Initial(address, size, cell)};
            DrawHalf(address, a, bytes, next());
            DrawHalf(address, b_target, bytes, next());
            if (row.variant == 0) {
                const u32 value = next();
                Pm4Builder b;
                b.DmaData(2, 0, value, address + from, static_cast<u32>(kLength));
                Run(b);
                const std::vector<u32> words(kLength / 4, value);
                bytes.MemoryWrite(from, {reinterpret_cast<const u8*>(words.data()), kLength});
            } else if (row.variant == 1) {
                Bytes copy{Initial(source, kLength, cell + 1)};
                Pm4Builder b;
                b.DmaData(0, 0, address + from, source, static_cast<u32>(kLength));
                Run(b);
                std::vector<u8> copied(kLength);
                for (u64 i = 0; i < kLength; ++i) {
                    copied[i] = bytes.Newest(from + i);
                }
                copy.MemoryWrite(0, copied);
                const Surface line = MakeSurface(8, 1024, 4, 1024, 1);
                ReadAndCheck("read of the copy", source, copy, line, true);
            } else {
                const Surface third = TargetOf(row.tile_mode);
                Bytes other{Initial(source, third.Bytes(), cell + 1)};
                DrawHalf(source, third, other, next());
                Pm4Builder b;
                b.DmaData(0, 0, source, address + from, static_cast<u32>(kLength));
                Run(b);
                std::vector<u8> copied(kLength);
                for (u64 i = 0; i < kLength; ++i) {
                    copied[i] = other.Newest(i);
                }
                bytes.MemoryWrite(from, copied);
            }
            ReadAndCheck("read of the first", address, bytes, view_a, false);
            ReadAndCheck("read of the second", address, bytes, view_b, true);
            DrawHalf(address, a, bytes, next());
            DrawHalf(address, b_target, bytes, next());
            ReadAndCheck("read of the first after both drawn again", address, bytes, view_a,
                         false);
            ReadAndCheck("read of the second after both drawn again", address, bytes, view_b,
                         true);
            break;
        }
        case Order::StoreOfBytesMemoryAlreadyHolds: {
            const Surface target = TargetOf(row.tile_mode).At(0x800);
            const Surface view = ViewOf(row.view, target);
            const u64 end = target.at + target.Bytes();
            const u64 size = std::max(end + 0x100, view.at + view.Bytes());
            ASSERT_LE(size, half);
            const u64 into = target.at + 256;
            SCOPED_TRACE(fmt::format("tile mode {}: a target at bytes {}..{}; draw, a store "
                                     "beside it, {}draw again, a store into bytes {}..{} of the "
                                     "first draw's bytes; read as {}",
                                     row.tile_mode, target.at, end,
                                     row.variant == 1 ? "a read, " : "", into, into + 0x600,
                                     ViewName(row.view)));
            const bool other = row.view != View::Same;
            Bytes bytes{Initial(address, size, cell)};
            DrawHalf(address, target, bytes, next());
            Write(Writer::GameStore, address, 0, 0x100, next(), bytes, source);
            // What the first draw left there: the bytes the game stores back
            // after the second draw (as a copy it kept of them would).
            std::vector<u8> first(0x600);
            for (u64 i = 0; i < first.size(); ++i) {
                first[i] = bytes.Newest(into + i);
            }
            if (row.variant == 1) {
                ReadAndCheck("read after the store beside", address, bytes, view, other);
            }
            DrawHalf(address, target, bytes, next());
            Store(address + into, first);
            bytes.MemoryWrite(into, first);
            ReadAndCheck("read after the store of the first draw's bytes", address, bytes, view,
                         other);
            DrawHalf(address, target, bytes, next());
            ReadAndCheck("read after a third draw", address, bytes, view, other);
            break;
        }
        case Order::CommandProcessorReadsADrawnTarget: {
            const Surface target = TargetOf(row.tile_mode);
            const Surface view = ViewOf(row.view, target);
            const u64 size = std::max(target.Bytes(), view.Bytes());
            // Variant 2: a target of the other kind right behind the bytes.
            const Surface beside = TargetOf(row.tile_mode == 8 ? 14 : 8).At(size);
            const Surface beside_view = ViewOf(row.view, beside);
            const u64 cell_bytes =
                row.variant == 2 ? beside.at + std::max(beside.Bytes(), beside_view.Bytes())
                                 : size;
            ASSERT_LE(cell_bytes, half);
            constexpr const char* kHow[] = {"COND_EXEC on the target's first byte",
                                            "a game store into its first dword, then COND_EXEC",
                                            ("a target of the other kind drawn behind it, then "
                                             "COND_EXEC on both first bytes"),
                                            "WAIT_REG_MEM for the drawn first dword",
                                            ("a game store into its first dword after the "
                                             "first draw only, then COND_EXEC"),
                                            ("WAIT_REG_MEM on the compute ring, submitted "
                                             "before the draw, for the drawn first dword")};
            SCOPED_TRACE(fmt::format("tile mode {}: draw, {}, then a WRITE_DATA of a mark",
                                     row.tile_mode, kHow[row.variant]));
            Bytes bytes{Initial(address, cell_bytes, cell)};
            const u64 mark = source;
            const u32 before = 0x5A5A5A5Au;
            // COND_EXEC on the byte at `at` over a WRITE_DATA of the mark;
            // the mark is written exactly when the newest byte there is not 0.
            const auto cond_exec = [&](u64 at, u32 mark_value) {
                Store(mark, {reinterpret_cast<const u8*>(&before), 4});
                Pm4Builder mark_write;
                mark_write.WriteData(mark, {mark_value});
                Pm4Builder c;
                c.CondExec(address + at, mark_write.Size());
                c.WriteData(mark, {mark_value});
                Run(c);
                u32 read = 0;
                std::memcpy(&read, reinterpret_cast<const void*>(mark), 4);
                EXPECT_EQ(read, bytes.Newest(at) != 0 ? mark_value : before)
                    << "the newest byte at " << at << " is " << u32{bytes.Newest(at)};
            };
            for (u32 time = 0; time < 3; ++time) {
                SCOPED_TRACE(fmt::format("time {}", time));
                // The first byte zero, or not. (A zero word is no draw of
                // its own: the register writes leave zero registers out.)
                const u32 value = time == 1 ? next() : next() & ~0xFFu;
                const u32 mark_value = 0x4D000000u | (cell << 8) | time;
                if (row.variant == 5) {
                    // The compute ring waits for the dword the draw after
                    // it writes; were it to read older bytes only, a store
                    // of the drawn dword releases it.
                    Store(mark, {reinterpret_cast<const u8*>(&before), 4});
                    Pm4Builder w;
                    w.WaitRegMemMemory(3, address, value);
                    w.WriteData(mark, {mark_value});
                    cp->gpu->SubmitAsc(1, w.Span());
                    Pm4Builder d;
                    Draw(d, address, target, value, target.width / 2);
                    Fence(d);
                    cp->gpu->SubmitGfx(d.Span(), AmdGpu::CommandSpan{});
                    bytes.Draw(target, value, target.width / 2, true);
                    u32 read = before;
                    const auto deadline =
                        std::chrono::steady_clock::now() + std::chrono::seconds(30);
                    while (read != mark_value && std::chrono::steady_clock::now() < deadline) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        std::memcpy(&read, reinterpret_cast<const void*>(mark), 4);
                    }
                    EXPECT_EQ(read, mark_value)
                        << "WAIT_REG_MEM on the compute ring did not see the drawn dword";
                    if (read != mark_value) {
                        Store(address, {reinterpret_cast<const u8*>(&value), 4});
                        bytes.MemoryWrite(0, {reinterpret_cast<const u8*>(&value), 4});
                    }
                    cp->gpu->WaitGpuIdle();
                    continue;
                }
                Pm4Builder b;
                Draw(b, address, target, value, target.width / 2);
                Run(b);
                bytes.Draw(target, value, target.width / 2, true);
                if (row.variant == 1 || (row.variant == 4 && time == 0)) {
                    // The other first byte: the store, newer, decides.
                    const u32 stored = time == 1 ? next() & ~0xFFu : next();
                    Store(address, {reinterpret_cast<const u8*>(&stored), 4});
                    bytes.MemoryWrite(0, {reinterpret_cast<const u8*>(&stored), 4});
                }
                if (row.variant == 2) {
                    const u32 other = time == 1 ? next() & ~0xFFu : next();
                    Pm4Builder d;
                    Draw(d, address, beside, other, beside.width / 2);
                    Run(d);
                    bytes.Draw(beside, other, beside.width / 2, true);
                    cond_exec(beside.at, mark_value ^ 0x00100000u);
                }
                if (row.variant != 3) {
                    cond_exec(0, mark_value);
                    continue;
                }
                // The wait passes only on the drawn dword; were it to read
                // older bytes, a store of the drawn dword releases it.
                Store(mark, {reinterpret_cast<const u8*>(&before), 4});
                Pm4Builder w;
                w.WaitRegMemMemory(3, address, value);
                w.WriteData(mark, {mark_value});
                Fence(w);
                cp->gpu->SubmitGfx(w.Span(), AmdGpu::CommandSpan{});
                u32 read = before;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (read != mark_value && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    std::memcpy(&read, reinterpret_cast<const void*>(mark), 4);
                }
                EXPECT_EQ(read, mark_value) << "WAIT_REG_MEM did not see the drawn dword";
                if (read != mark_value) {
                    Store(address, {reinterpret_cast<const u8*>(&value), 4});
                    bytes.MemoryWrite(0, {reinterpret_cast<const u8*>(&value), 4});
                }
                cp->gpu->WaitGpuIdle();
            }
            ReadAndCheck("read after the draws", address, bytes, view, true);
            if (row.variant == 2) {
                ReadAndCheck("read of the target behind it", address, bytes, beside_view, true);
            }
            break;
        }
        case Order::DmaCopyThroughGds: {
            const Surface target = TargetOf(row.tile_mode);
            ASSERT_LE(target.Bytes(), half);
            constexpr u64 kLength = 0x1000;
            SCOPED_TRACE(fmt::format("tile mode {}: draw, a DMA copy of the target's bytes "
                                     "256..{} into GDS and from GDS elsewhere",
                                     row.tile_mode, 256 + kLength));
            Bytes bytes{Initial(address, target.Bytes(), cell)};
            Bytes copy{Initial(source, kLength, cell + 1)};
            const Surface line = MakeSurface(8, 1024, 4, 1024, 1);
            for (u32 time = 0; time < 2; ++time) {
                SCOPED_TRACE(fmt::format("time {}", time));
                DrawHalf(address, target, bytes, next());
                Pm4Builder b;
                b.DmaData(0, 1, address + 256, 0, static_cast<u32>(kLength));
                b.DmaData(1, 0, 0, source, static_cast<u32>(kLength));
                Run(b);
                std::vector<u8> copied(kLength);
                for (u64 i = 0; i < kLength; ++i) {
                    copied[i] = bytes.Newest(256 + i);
                }
                copy.MemoryWrite(0, copied);
                ReadAndCheck("read of the copy", source, copy, line, true);
            }
            break;
        }
        case Order::StencilPlaneWithAStoreBeside: {
            const Surface plane = MakeSurface(row.tile_mode, 64, 64, 64, 1).At(0x800);
            const u64 end = plane.at + plane.Bytes();
            const u64 size = end + 0x100;
            ASSERT_LE(size, half);
            const u64 into = plane.at + (row.variant == 0 ? 256 : 512);
            SCOPED_TRACE(fmt::format("a stencil-only target in depth tile mode {}, its plane at "
                                     "bytes {}..{}, {}{}a game store into it at {}..{}, read by "
                                     "R8 of its layout",
                                     row.tile_mode, plane.at, end,
                                     row.variant == 2 ? "a store into it before each draw, " : "",
                                     row.first_variant ? "a game store beside it at 0..256, "
                                                       : "",
                                     into, into + 256));
            // The guest's stencil bytes: 3 everywhere.
            const std::vector<u8> threes(size, 3);
            Store(address, threes);
            Bytes bytes{threes};
            constexpr u32 kCovered = 16;
            for (const u32 drawn : {5u, 9u}) {
                SCOPED_TRACE(fmt::format("drawn {}", drawn));
                if (row.variant == 2) {
                    Write(Writer::GameStore, address, into, 256, next(), bytes, source);
                }
                Pm4Builder b;
                StencilDraw(b, address + plane.at, plane.At(0), drawn, kCovered);
                Run(b);
                bytes.Draw(plane, drawn, kCovered, true);
                if (row.variant == 2) {
                    ReadAndCheck("read after the draw over the store", address, bytes, plane,
                                 false);
                }
                if (row.first_variant) {
                    Write(Writer::GameStore, address, 0, 0x100, next(), bytes, source);
                    ReadAndCheck("read after the store beside", address, bytes, plane, false);
                }
                Write(Writer::GameStore, address, into, 256, next(), bytes, source);
                ReadAndCheck("read after the store into it", address, bytes, plane, false);
            }
            break;
        }
        case Order::IndirectBufferOverADrawnTarget: {
            const Surface target = TargetOf(row.tile_mode);
            const Surface view = ViewOf(row.view, target);
            const u64 size = std::max(target.Bytes(), view.Bytes());
            ASSERT_LE(size, half);
            constexpr u32 kIbDwords = 16;
            constexpr u32 kFiller = 0x80000000u; // a type-2 packet: one dword, nothing done
            SCOPED_TRACE(fmt::format("tile mode {}: an indirect buffer of the target's first {} "
                                     "bytes, the game's packets or a draw of fillers",
                                     row.tile_mode, kIbDwords * 4));
            Bytes bytes{Initial(address, size, cell)};
            const u64 mark = source;
            const u32 before = 0x5A5A5A5Au;
            const auto store_packets = [&](u32 mark_value) {
                Pm4Builder p;
                p.WriteData(mark, {mark_value});
                std::vector<u32> words = p.Words();
                words.resize(kIbDwords, kFiller);
                const std::span<const u8> as_bytes{reinterpret_cast<const u8*>(words.data()),
                                                   words.size() * 4};
                Store(address, as_bytes);
                bytes.MemoryWrite(0, as_bytes);
            };
            const auto run_buffer = [&](const char* what, bool marks, u32 mark_value) {
                SCOPED_TRACE(what);
                Store(mark, {reinterpret_cast<const u8*>(&before), 4});
                Pm4Builder c;
                c.IndirectBuffer(address, kIbDwords);
                Run(c);
                u32 read = 0;
                std::memcpy(&read, reinterpret_cast<const void*>(mark), 4);
                EXPECT_EQ(read, marks ? mark_value : before)
                    << (marks ? "the game's packets did not run"
                              : "the packets under the draw of fillers ran");
            };
            store_packets(0x4D000001u | (cell << 8));
            for (u32 time = 0; time < 2; ++time) {
                SCOPED_TRACE(fmt::format("time {}", time));
                Pm4Builder b;
                Draw(b, address, target, kFiller, target.width);
                Run(b);
                bytes.Draw(target, kFiller, target.width, true);
                run_buffer("after the draw of fillers", false, 0);
                const u32 mark_value = 0x4D000010u | (cell << 8) | time;
                store_packets(mark_value);
                run_buffer("after the game stored the packets again", true, mark_value);
            }
            ReadAndCheck("read after the buffers", address, bytes, view, true);
            break;
        }
        case Order::DispatchArgumentsOverADrawnTarget: {
            const Surface target = TargetOf(row.tile_mode);
            const Surface view = ViewOf(row.view, target);
            const u64 size = std::max(target.Bytes(), view.Bytes());
            ASSERT_LE(size, half);
            SCOPED_TRACE(fmt::format("tile mode {}: DISPATCH_INDIRECT of group counts in the "
                                     "target's first dwords",
                                     row.tile_mode));
            Bytes bytes{Initial(address, size, cell)};
            constexpr u32 kOutDwords = 4 * kThreads;
            constexpr u32 kFilled = 0xF1F1F1F1u;
            const u64 out = source;
            const auto store_counts = [&](u32 groups) {
                const u32 counts[3] = {groups, groups, groups};
                const std::span<const u8> as_bytes{reinterpret_cast<const u8*>(counts), 12};
                Store(address, as_bytes);
                bytes.MemoryWrite(0, as_bytes);
            };
            const auto dispatch = [&](const char* what, u32 groups) {
                SCOPED_TRACE(what);
                const std::vector<u8> zeros(kOutDwords * 4, 0);
                Store(out, zeros);
                std::vector<u32> user_data = Words(Dwords(out, kOutDwords));
                user_data.push_back(kFilled);
                Pm4Builder b;
                DispatchIndirect(b, base + kFillProgram, user_data, address);
                Run(b);
                std::vector<u32> words(kOutDwords);
                std::memcpy(words.data(), reinterpret_cast<const void*>(out), kOutDwords * 4);
                const auto filled = std::count(words.begin(), words.end(), kFilled);
                EXPECT_EQ(filled, groups * kThreads)
                    << "the dispatch ran " << filled / kThreads << " groups wide, the newest "
                    << "count is " << groups;
            };
            store_counts(1);
            for (const u32 drawn : {2u, 3u}) {
                SCOPED_TRACE(fmt::format("drawn {}", drawn));
                Pm4Builder b;
                Draw(b, address, target, drawn, target.width);
                Run(b);
                bytes.Draw(target, drawn, target.width, true);
                dispatch("after the draw", drawn);
                store_counts(1);
                dispatch("after the game stored the counts", 1);
            }
            ReadAndCheck("read after the dispatches", address, bytes, view, true);
            break;
        }
        case Order::StencilTestOfATakenInPlane: {
            const Surface plane = MakeSurface(row.tile_mode, 64, 64, 64, 1);
            const Surface wide = MakeSurface(row.tile_mode, 128, 64, 128, 1);
            const u64 size = std::max(plane.Bytes(), wide.Bytes());
            ASSERT_LE(size, half);
            SCOPED_TRACE(fmt::format("a stencil-only target in depth tile mode {}: {}7 stored "
                                     "at bytes 512..768, draws inverting where 7 is, then where 0xF8 is",
                                     row.tile_mode,
                                     row.variant == 1 ? "a draw of 5 over 16 columns, " : ""));
            const std::vector<u8> threes(size, 3);
            Store(address, threes);
            Bytes bytes{threes};
            if (row.variant == 1) {
                Pm4Builder b;
                StencilDraw(b, address, plane, 5, 16);
                Run(b);
                bytes.Draw(plane, 5, 16, true);
            }
            const std::vector<u8> sevens(256, 7);
            Store(address + 512, sevens);
            bytes.MemoryWrite(512, sevens);
            for (const u32 test : {7u, 0xF8u}) {
                const u32 value = ~test & 0xFF;
                SCOPED_TRACE(fmt::format("a draw inverting where the plane holds {}", test));
                Pm4Builder b;
                StencilDraw(b, address, plane, value, plane.width, test);
                Run(b);
                bytes.DrawWhereEqual(plane, value, plane.width, test, true);
                ReadAndCheck("read by R8 of the plane's layout", address, bytes, plane, false);
                ReadAndCheck("read by a 128-wide R8", address, bytes, wide, true);
            }
            break;
        }
        case Order::DepthStencilPlaneStoredThenRead: {
            // Variants 7 and 8 are 2 and 3 over Z16.
            const bool z16 = row.variant >= 7;
            const u32 as = z16 ? row.variant - 5 : row.variant;
            const u32 depth_bytes = z16 ? 2 : 4;
            const Surface depth = MakeSurface(row.tile_mode, 64, 64, 64, depth_bytes);
            const Surface plane = MakeSurface(row.tile_mode, 64, 64, 64, 1).At(0x10000);
            const u64 size = plane.at + plane.Bytes();
            ASSERT_LE(size, half);
            const u32 times = as >= 2 && as <= 4 ? 2 : 1;
            const bool stored = as <= 4;
            const bool depth_stored = as == 3 || as == 4;
            SCOPED_TRACE(fmt::format(
                "a {} target with a stencil plane in depth tile mode {}, variant {}: a draw of "
                "stencil and depth 0 over 16 columns, {}{}{}",
                z16 ? "Z16" : "Z32_FLOAT", row.tile_mode, row.variant,
                stored ? "a store into the plane's bytes 512..768, " : "",
                depth_stored ? (as == 3 ? "then into the depth's bytes 1024..1280, "
                                                 : "after one into the depth's bytes 1024..1280, ")
                             : "",
                times == 2 ? "twice" : "once"));
            // Depth 0.25 everywhere, the guest's stencil 3: the plane takes
            // them in at the target's first use.
            std::vector<u8> initial(size, 3);
            const u32 quarter = z16 ? 0x4000u : 0x3E800000u;
            for (u64 i = 0; i + depth_bytes <= depth.Bytes(); i += depth_bytes) {
                std::memcpy(initial.data() + i, &quarter, depth_bytes);
            }
            Store(address, initial);
            Bytes bytes{initial};
            const auto read_both = [&](const char* what) {
                SCOPED_TRACE(what);
                ReadAndCheck("read of the stencil plane by R8", address, bytes, plane, true);
                ReadAndCheck(z16 ? "read of the depth plane by R16" : "read of the depth plane by R32",
                             address, bytes, depth, true);
            };
            // A draw inverting where the plane holds `test`, the depth
            // written where the stencil test passes.
            const auto invert_where = [&](u32 test) {
                return InvertWhere(address, bytes, plane, depth, test);
            };
            for (u32 time = 0; time < times; ++time) {
                const u32 drawn = time == 0 ? 5 : 9;
                const u8 value = time == 0 ? 7 : 6;
                SCOPED_TRACE(fmt::format("stencil {} drawn, {} stored", drawn, value));
                Pm4Builder b;
                StencilDraw(b, address + plane.at, plane.At(0), drawn, 16, std::nullopt, address, 0,
                            depth_bytes);
                Run(b);
                bytes.Draw(plane, drawn, 16, true);
                bytes.Draw(depth, 0, 16, true);
                if (as == 5 || as == 6) {
                    if (as == 6) {
                        read_both("read after the draw");
                    }
                    EXPECT_EQ(invert_where(drawn), 16u * plane.height);
                    read_both("read after the draw inverting where the draw is");
                    continue;
                }
                const std::vector<u8> values(256, value);
                const u32 half_float = 0x3F000000u | (time << 8);
                const std::vector<u32> depths(64, half_float);
                const std::span<const u8> depth_store{reinterpret_cast<const u8*>(depths.data()),
                                                      256};
                if (as == 4) {
                    Store(address + 1024, depth_store);
                    bytes.MemoryWrite(1024, depth_store);
                }
                Store(address + plane.at + 512, values);
                bytes.MemoryWrite(plane.at + 512, values);
                if (as == 3) {
                    Store(address + 1024, depth_store);
                    bytes.MemoryWrite(1024, depth_store);
                }
                read_both("read after the stores");
                if (as >= 1) {
                    EXPECT_EQ(invert_where(value), 256u);
                    read_both("read after the draw inverting where the store is");
                }
            }
            break;
        }
        case Order::Z16DrawnStoredDrawnAgain: {
            const bool stencil = row.variant == 0;
            const Surface depth = MakeSurface(row.tile_mode, 64, 64, 64, 2);
            const Surface plane = MakeSurface(row.tile_mode, 64, 64, 64, 1).At(0x10000);
            const u64 size = plane.at + plane.Bytes();
            ASSERT_LE(size, half);
            SCOPED_TRACE(fmt::format("a Z16 target {} a stencil plane in depth tile mode {}",
                                     stencil ? "with" : "without", row.tile_mode));
            std::vector<u8> initial(size, 3);
            for (u64 i = 0; i + 2 <= depth.Bytes(); i += 2) {
                initial[i] = 0x00;
                initial[i + 1] = 0x40; // 0.25
            }
            Store(address, initial);
            Bytes bytes{initial};
            // Every byte of the depth by a one-byte texture of its tile mode.
            const Surface depth_bytes = MakeSurface(row.tile_mode, 128, 64, 128, 1);
            const auto read = [&](const char* what) {
                SCOPED_TRACE(what);
                // The R16 texture may take the texels on the device, the
                // target keeping them newer than memory; a texture of
                // another layout takes them through memory.
                ReadAndCheck("read of the depth by R16", address, bytes, depth, false);
                ReadAndCheck("read of every depth byte by a 128-wide R8", address, bytes,
                             depth_bytes, true);
                if (stencil) {
                    ReadAndCheck("read of the stencil plane by R8", address, bytes, plane, true);
                }
            };
            // Depths whose 16- and 24-bit unorm values agree however the
            // device rounds: 49151.25 and 40959.375 steps of 1/65535.
            constexpr std::pair<float, u32> kDrawn[] = {{0.75f, 0xBFFFu}, {0.625f, 0x9FFFu}};
            for (u32 time = 0; time < 2; ++time) {
                const auto [z, d16] = kDrawn[time];
                const u32 columns = time == 0 ? 32 : 16;
                const u32 drawn = time == 0 ? 5 : 9;
                SCOPED_TRACE(fmt::format("time {}: depth {} drawn over {} columns", time, z,
                                         columns));
                Pm4Builder b;
                if (stencil) {
                    const u64 vertices = DepthVertices(z);
                    StencilDraw(b, address + plane.at, plane.At(0), drawn, columns, std::nullopt,
                                address, vertices, 2);
                    bytes.Draw(plane, drawn, columns, true);
                } else {
                    DepthDraw(b, address, depth, z, columns);
                }
                Run(b);
                bytes.Draw(depth, d16, columns, true);
                read("read after the draw");
                std::vector<u8> stored(256);
                for (u32 i = 0; i < stored.size(); i += 2) {
                    const u16 value = static_cast<u16>(0x1357u + time * 0x2000u + i * 0x81u);
                    stored[i] = static_cast<u8>(value);
                    stored[i + 1] = static_cast<u8>(value >> 8);
                }
                Store(address + 1024, stored);
                bytes.MemoryWrite(1024, stored);
                read("read after the game's store into the depth");
            }
            break;
        }
        case Order::Z16StandInMeetsMemory: {
            const Surface depth = MakeSurface(row.tile_mode, 64, 64, 64, 2);
            const Surface plane = MakeSurface(row.tile_mode, 64, 64, 64, 1).At(0x10000);
            const u64 copy_at = half; // where variant 5 copies the depth
            const u64 size = row.variant == 5 ? copy_at + depth.Bytes() : plane.at + plane.Bytes();
            ASSERT_LE(size, kCellBytes);
            SCOPED_TRACE(fmt::format("depth tile mode {}, variant {}", row.tile_mode, row.variant));
            std::vector<u8> initial(size, 3);
            for (u64 i = 0; i + 2 <= depth.Bytes(); i += 2) {
                initial[i] = 0x00;
                initial[i + 1] = 0x40; // 0.25
            }
            Store(address, initial);
            Bytes bytes{initial};
            const Surface depth_bytes = MakeSurface(row.tile_mode, 128, 64, 128, 1);
            const auto read = [&](const char* what, bool stencil) {
                SCOPED_TRACE(what);
                ReadAndCheck("read of the depth by R16", address, bytes, depth, false);
                ReadAndCheck("read of every depth byte by a 128-wide R8", address, bytes,
                             depth_bytes, true);
                if (stencil) {
                    ReadAndCheck("read of the stencil plane by R8", address, bytes, plane, true);
                }
            };
            // The guest's 16-bit depth of `z`: the nearest step.
            const auto d16_of = [](float z) {
                return static_cast<u32>(std::lround(static_cast<double>(z) * 65535.0));
            };
            // A draw of `z` over `columns`, with the stencil plane (`value`)
            // or without; the depth cleared first to `clear`.
            const auto draw = [&](bool stencil, float z, u32 columns, u32 value,
                                  std::optional<float> clear) {
                SCOPED_TRACE(fmt::format("{} drawn over {} columns{}{}", z, columns,
                                         stencil ? ", with stencil" : ", without stencil",
                                         clear ? fmt::format(", cleared to {}", *clear) : ""));
                Pm4Builder b;
                if (stencil) {
                    DepthStencilDraw(b, address, address + plane.at, depth, 64, 1, z, value,
                                     columns, clear);
                    bytes.Draw(plane, value, columns, true);
                } else {
                    ASSERT_FALSE(clear.has_value());
                    DepthDraw(b, address, depth, z, columns);
                }
                Run(b);
                // A draw clearing the depth leaves the clear value in every
                // texel and writes no depth of its own.
                if (clear) {
                    bytes.Draw(depth, d16_of(*clear), depth.width, true);
                } else {
                    bytes.Draw(depth, d16_of(z), columns, true);
                }
                read("read after the draw", stencil);
            };
            switch (row.variant) {
            case 0:
                draw(true, 1.0f, 32, 5, 0.0f);
                draw(true, 1.0f, 32, 9, std::nullopt);
                break;
            case 1:
                draw(true, 0.0f, 32, 5, 1.0f);
                draw(true, 0.0f, 32, 9, std::nullopt);
                break;
            case 2: {
                // 291.5 steps, a thousandth of a step under and over: the
                // guest's depths are 291 and 292.
                const float under = static_cast<float>((291.5 - 0.001) / 65535.0);
                const float over = static_cast<float>((291.5 + 0.001) / 65535.0);
                ASSERT_EQ(d16_of(under), 291u);
                ASSERT_EQ(d16_of(over), 292u);
                draw(true, over, 32, 5, under);
                draw(true, over, 32, 9, std::nullopt);
                draw(true, under, 16, 11, over);
                draw(true, under, 16, 13, std::nullopt);
                break;
            }
            case 7: {
                // Textures of other layouts of the depth's bytes: a 48x40
                // R16 of its pitch, an R16 of twice its pitch.
                const Surface sub = MakeSurface(row.tile_mode, 48, 40, 64, 2);
                const Surface wide = MakeSurface(row.tile_mode, 128, 32, 128, 2);
                for (const auto& [z, columns, value] :
                     {std::tuple{0.75f, 32u, 5u}, std::tuple{0.625f, 16u, 9u}}) {
                    draw(true, z, columns, value, std::nullopt);
                    ReadAndCheck("read by a 48x40 R16", address, bytes, sub, true);
                    ReadAndCheck("read by a 128-wide R16", address, bytes, wide, true);
                    std::vector<u8> stored(256);
                    for (u32 i = 0; i < stored.size(); ++i) {
                        stored[i] = static_cast<u8>(0x31 + i * 7 + value);
                    }
                    Store(address + 512, stored);
                    bytes.MemoryWrite(512, stored);
                    ReadAndCheck("read by a 48x40 R16 after a store", address, bytes, sub, true);
                }
                break;
            }
            case 8:
            case 9:
            case 14:
            case 15: {
                // A linear R32 colour target over the depth's first bytes;
                // 14 and 15: the colour and the depth drawn a second time.
                const Surface colour = MakeSurface(8, 64, 8, 64, 4);
                const bool stencil = row.variant == 8 || row.variant == 14;
                const u32 times = row.variant >= 14 ? 2 : 1;
                draw(stencil, 0.75f, 32, 5, std::nullopt);
                for (u32 time = 0; time < times; ++time) {
                    const u32 word = 0x1A2B3C4Du + time * 0x01010101u;
                    const u32 columns = 16 - time * 4;
                    {
                        SCOPED_TRACE(fmt::format("a linear R32 colour target drawn over {} "
                                                 "columns",
                                                 columns));
                        Pm4Builder b;
                        Draw(b, address, colour, word, columns);
                        Run(b);
                        bytes.Draw(colour, word, columns, true);
                        read("read after the colour draw", stencil);
                    }
                    draw(stencil, time == 0 ? 0.875f : 0.625f, 8 - time * 2, 9 + time * 2,
                         std::nullopt);
                }
                break;
            }
            case 10:
            case 11: {
                // A DMA fill (10) or a dispatch's buffer store (11) into the
                // depth's bytes between two draws.
                const Writer writer = row.variant == 10 ? Writer::DmaFill : Writer::BufferStore;
                draw(true, 0.75f, 32, 5, std::nullopt);
                {
                    SCOPED_TRACE(fmt::format("{} over depth bytes 1024..3072", WriterName(writer)));
                    Write(writer, address, 1024, 2048, 0x3C3C3C3Cu, bytes, source);
                    read("read after the write", true);
                }
                draw(true, 0.625f, 16, 9, std::nullopt);
                break;
            }
            case 12:
            case 13: {
                // Near 1, where a float's step is a 250th of a 16-bit one:
                // a hundredth of a step under and over 65000.5 steps, with
                // stencil (drawn and cleared) or without (drawn).
                const bool stencil = row.variant == 12;
                const float under = static_cast<float>((65000.5 - 0.01) / 65535.0);
                const float over = static_cast<float>((65000.5 + 0.01) / 65535.0);
                ASSERT_EQ(d16_of(under), 65000u);
                ASSERT_EQ(d16_of(over), 65001u);
                draw(stencil, under, 32, 5, stencil ? std::optional{over} : std::nullopt);
                draw(stencil, over, 16, 9, std::nullopt);
                draw(stencil, under, 8, 11, std::nullopt);
                if (stencil) {
                    draw(true, over, 8, 13, under);
                }
                break;
            }
            case 6: {
                // The same depths drawn without a stencil plane.
                const float under = static_cast<float>((291.5 - 0.001) / 65535.0);
                const float over = static_cast<float>((291.5 + 0.001) / 65535.0);
                draw(false, over, 32, 0, std::nullopt);
                draw(false, under, 16, 0, std::nullopt);
                break;
            }
            case 3:
            case 4: {
                const bool a_first = row.variant == 3;
                draw(a_first, 0.75f, 48, 5, std::nullopt);
                draw(!a_first, 0.625f, 32, 9, std::nullopt);
                draw(a_first, 0.625f, 16, 7, std::nullopt);
                draw(a_first, 0.875f, 8, 11, std::nullopt);
                break;
            }
            case 5: {
                draw(true, 0.75f, 32, 5, std::nullopt);
                const Surface copied = depth.At(copy_at);
                {
                    SCOPED_TRACE("the depth copied by DMA elsewhere");
                    Pm4Builder b;
                    b.DmaData(0, 0, address, address + copy_at,
                              static_cast<u32>(depth.Bytes()));
                    Run(b);
                    std::vector<u8> newest(depth.Bytes());
                    for (u64 i = 0; i < newest.size(); ++i) {
                        newest[i] = bytes.Newest(i);
                    }
                    bytes.MemoryWrite(copy_at, newest);
                    ReadAndCheck("read of the copy by R16", address, bytes, copied, true);
                }
                std::vector<u8> stored(256);
                for (u32 i = 0; i < stored.size(); i += 2) {
                    const u16 value = static_cast<u16>(0x2468u + i * 0x93u);
                    stored[i] = static_cast<u8>(value);
                    stored[i + 1] = static_cast<u8>(value >> 8);
                }
                Store(address + copy_at + 1024, stored);
                bytes.MemoryWrite(copy_at + 1024, stored);
                {
                    SCOPED_TRACE("the copy, stored into, copied back by DMA");
                    Pm4Builder b;
                    b.DmaData(0, 0, address + copy_at, address,
                              static_cast<u32>(depth.Bytes()));
                    Run(b);
                    std::vector<u8> newest(depth.Bytes());
                    for (u64 i = 0; i < newest.size(); ++i) {
                        newest[i] = bytes.Newest(copy_at + i);
                    }
                    bytes.MemoryWrite(0, newest);
                    read("read after the copy back", true);
                }
                draw(true, 0.625f, 16, 9, std::nullopt);
                break;
            }
            }
            break;
        }
        case Order::SrgbTargetDrawn: {
            constexpr u32 kChannels[] = {1, 2, 4, 1};
            const u32 channels = kChannels[row.variant];
            const Surface target = MakeSurface(8, 64, 8, 64, channels);
            const Surface texels = MakeSurface(8, 64 * channels, 8, 64 * channels, 1);
            SCOPED_TRACE(fmt::format("an sRGB target of {} channels", channels));
            Bytes bytes{Initial(address, target.Bytes(), cell)};
            struct Drawn {
                float value;
                u32 encoded; // of 255; alpha keeps round(value * 255)
                u32 columns;
            };
            // Linear 0.5 and 0.25 encoded: 187.5 and 137.0 of 255. Variant
            // 2: 0.8 and 0.15 (231.1 and 108.0; alpha 204 and 38.3), whose
            // encodings are far from half a step. Variant 3: 0.002 on the
            // encoding's linear segment (6.6), then past both ends (clamped
            // to 255 and 0).
            const std::vector<Drawn> draws =
                row.variant == 3   ? std::vector<Drawn>{{0.002f, 7, 32},
                                                        {1.5f, 255, 16},
                                                        {-0.25f, 0, 8}}
                : row.variant == 2 ? std::vector<Drawn>{{0.8f, 231, 32}, {0.15f, 108, 16}}
                                   : std::vector<Drawn>{{0.5f, 188, 32}, {0.25f, 137, 16}};
            // COLOR_8, COLOR_8_8, COLOR_8_8_8_8.
            const u32 data_format = channels == 1 ? 1u : channels == 2 ? 3u : 10u;
            for (const Drawn& d : draws) {
                SCOPED_TRACE(fmt::format("{} drawn over {} columns", d.value, d.columns));
                Pm4Builder b;
                ks::test::AppendR32TargetDraw(
                    b, {.vertex_program = base + kVertexProgram,
                        .pixel_program = base + kPixelProgram,
                        .vertices = base + kVertices,
                        .address = address,
                        .tile_mode = 8,
                        .width = target.width,
                        .height = target.height,
                        .pitch = target.layout.mips[0].pitch,
                        .rows = target.layout.mips[0].height,
                        .value = std::bit_cast<u32>(d.value),
                        .covered = d.columns,
                        // sRGB; 32-bit ABGR exports.
                        .color_info = (data_format << 2) | (6u << 8),
                        .col_format = 9});
                Run(b);
                u32 word = 0;
                for (u32 c = 0; c < channels; ++c) {
                    const u32 byte = c == 3 ? static_cast<u32>(std::lround(d.value * 255.0))
                                            : d.encoded;
                    word |= byte << (8 * c);
                }
                bytes.Draw(target, word, d.columns, true);
                ReadAndCheck("read of its bytes by R8", address, bytes, texels, true);
            }
            break;
        }
        case Order::DepthAndStencilOnlyOverOneMemory: {
            const Surface depth = MakeSurface(row.tile_mode, 64, 64, 64, 4);
            const Surface plane = MakeSurface(row.tile_mode, 64, 64, 64, 1);
            const u64 size = std::max(depth.Bytes(), plane.Bytes());
            ASSERT_LE(size, half);
            const bool stencil_first = row.variant == 0;
            if (row.variant == 2) {
                // The depth plane read by R32 (uint) of its own layout.
                SCOPED_TRACE(fmt::format("depth tile mode {}: a Z32_FLOAT target drawn, read by "
                                         "R32 uint of its layout, drawn again, read again",
                                         row.tile_mode));
                std::vector<u8> initial(size);
                for (u64 i = 0; i + 4 <= size; i += 4) {
                    const u32 quarter = 0x3E800000u;
                    std::memcpy(initial.data() + i, &quarter, 4);
                }
                Store(address, initial);
                Bytes bytes{initial};
                // Twice: the target drawn again after the read.
                for (const auto& [z, columns] : {std::pair{0.5f, 32u}, std::pair{0.75f, 16u}}) {
                    SCOPED_TRACE(fmt::format("{} drawn over {} columns", z, columns));
                    Pm4Builder b;
                    DepthDraw(b, address, depth, z, columns);
                    Run(b);
                    bytes.Draw(depth, std::bit_cast<u32>(z), columns, true);
                    ReadAndCheck("read of the depth by R32", address, bytes, depth, false);
                }
                break;
            }
            SCOPED_TRACE(fmt::format("depth tile mode {}: a Z32_FLOAT target and a stencil-only "
                                     "one over the same bytes, {} drawn first",
                                     row.tile_mode, stencil_first ? "the stencil" : "the depth"));
            std::vector<u8> initial(size);
            for (u64 i = 0; i + 4 <= size; i += 4) {
                const u32 quarter = 0x3E800000u;
                std::memcpy(initial.data() + i, &quarter, 4);
            }
            Store(address, initial);
            Bytes bytes{initial};
            const auto draw_stencil = [&](u32 value) {
                Pm4Builder b;
                StencilDraw(b, address, plane, value, 16);
                Run(b);
                bytes.Draw(plane, value, 16, true);
            };
            const auto draw_depth = [&](float z) {
                Pm4Builder b;
                DepthDraw(b, address, depth, z, 32);
                Run(b);
                bytes.Draw(depth, std::bit_cast<u32>(z), 32, true);
            };
            if (stencil_first) {
                draw_stencil(5);
                draw_depth(0.5f);
            } else {
                draw_depth(0.5f);
                draw_stencil(5);
            }
            // Every byte of the depth plane by a one-byte texture of its own
            // layout: each image lands its newer bytes first.
            const Surface bytes_view = MakeSurface(row.tile_mode, 256, 64, 256, 1);
            ReadAndCheck("read of the plane after both", address, bytes, plane, false);
            ReadAndCheck("read of every byte after both", address, bytes, bytes_view, true);
            if (stencil_first) {
                draw_stencil(9);
            } else {
                draw_depth(0.75f);
            }
            ReadAndCheck("read of the plane after the first again", address, bytes, plane, false);
            ReadAndCheck("read of every byte after the first again", address, bytes, bytes_view,
                         true);
            break;
        }
        case Order::CommandProcessorReadsADrawnStencilPlane: {
            const Surface plane = MakeSurface(row.tile_mode, 64, 64, 64, 1);
            const Surface depth = MakeSurface(row.tile_mode, 64, 64, 64, 4);
            const bool with_depth = row.variant != 0;
            // Variant 2: no COND_EXEC, the plane only read after the draws.
            const bool cond_exec = row.variant != 2;
            // The plane after the depth plane, with depth.
            const u64 plane_at = with_depth ? 0x10000 : 0;
            const u64 size = plane_at + plane.Bytes();
            ASSERT_LE(size, half);
            SCOPED_TRACE(fmt::format("{} in depth tile mode {}: stencil 0, 5, 0 drawn over every "
                                     "texel, {}",
                                     with_depth ? "the stencil plane of a Z32_FLOAT target"
                                                : "a stencil-only target",
                                     row.tile_mode,
                                     cond_exec ? "COND_EXEC on the plane's first byte after each"
                                               : "no COND_EXEC"));
            std::vector<u8> initial(size, 3);
            for (u64 i = 0; with_depth && i + 4 <= depth.Bytes(); i += 4) {
                const u32 quarter = 0x3E800000u;
                std::memcpy(initial.data() + i, &quarter, 4);
            }
            Store(address, initial);
            Bytes bytes{initial};
            const u64 mark = source;
            const u32 before = 0x5A5A5A5Au;
            for (u32 time = 0; time < 3; ++time) {
                const u32 drawn = time == 1 ? 5 : 0;
                SCOPED_TRACE(fmt::format("drawn {}", drawn));
                Pm4Builder b;
                StencilDraw(b, address + plane_at, plane, drawn, plane.width, std::nullopt,
                            with_depth ? address : 0);
                Run(b);
                bytes.Draw(plane.At(plane_at), drawn, plane.width, true);
                if (with_depth) {
                    bytes.Draw(depth, 0, depth.width, true);
                }
                if (!cond_exec) {
                    continue;
                }
                const u32 mark_value = 0x4D000000u | (cell << 8) | time;
                Store(mark, {reinterpret_cast<const u8*>(&before), 4});
                Pm4Builder mark_write;
                mark_write.WriteData(mark, {mark_value});
                Pm4Builder c;
                c.CondExec(address + plane_at, mark_write.Size());
                c.WriteData(mark, {mark_value});
                Run(c);
                u32 read = 0;
                std::memcpy(&read, reinterpret_cast<const void*>(mark), 4);
                EXPECT_EQ(read, drawn != 0 ? mark_value : before)
                    << "COND_EXEC read the plane's first byte as other than the drawn " << drawn;
            }
            ReadAndCheck("read of the plane", address, bytes, plane.At(plane_at), false);
            break;
        }
        case Order::DepthStencilPlaneWrittenBetweenDraws: {
            const Surface depth = MakeSurface(row.tile_mode, 64, 64, 64, 4);
            const Surface plane = MakeSurface(row.tile_mode, 64, 64, 64, 1).At(0x10000);
            const Surface wide = MakeSurface(row.tile_mode, 128, 64, 128, 1).At(0x10000);
            const u64 size = plane.at + std::max(plane.Bytes(), wide.Bytes());
            ASSERT_LE(size, half);
            ASSERT_LE(depth.Bytes(), plane.at);
            const bool image_store = row.variant == 3;
            const bool into_plane_only = row.variant == 0 || row.variant == 4;
            const u64 offset = into_plane_only    ? plane.at + 512
                               : row.variant == 1 ? 1024
                                                  : depth.Bytes() - 256;
            const u64 length = row.variant == 2 ? plane.at + 256 - offset : 256;
            const bool into_plane = row.variant != 1;
            SCOPED_TRACE(fmt::format(
                "a Z32_FLOAT target with a stencil plane in depth tile mode {}: stencil 5 drawn "
                "over 16 columns, then twice {} and a draw inverting where it wrote; read",
                row.tile_mode,
                image_store ? std::string{"an image store into every texel of the plane"}
                            : fmt::format("{} over bytes {:#x}..{:#x} (the plane at {:#x})",
                                          WriterName(row.writer), offset, offset + length,
                                          plane.at)));
            std::vector<u8> initial(size, 3);
            for (u64 i = 0; i + 4 <= depth.Bytes(); i += 4) {
                const u32 quarter = 0x3E800000u;
                std::memcpy(initial.data() + i, &quarter, 4);
            }
            Store(address, initial);
            Bytes bytes{initial};
            DrawStencilAndDepth(address, bytes, plane, depth, 5, 16);
            if (row.variant == 4) {
                // The writes and the draws testing for them in one submission.
                Pm4Builder b;
                for (const u32 byte : {7u, 6u}) {
                    ASSERT_TRUE(AppendWrite(b, row.writer, address, offset, length,
                                            byte * 0x01010101u, bytes, source));
                    EXPECT_EQ(AppendInvertWhere(b, address, bytes, plane, depth, byte), 256u);
                }
                Run(b);
            }
            u32 test = 5;
            for (const u32 byte : {7u, 6u}) {
                if (row.variant == 4) {
                    break; // written above
                }
                SCOPED_TRACE(fmt::format("{} written", byte));
                if (image_store) {
                    Pm4Builder b;
                    StoreImage(b, address, plane, byte, plane.width);
                    Run(b);
                    bytes.Draw(plane, byte, plane.width, true);
                } else {
                    Write(row.writer, address, offset, length, byte * 0x01010101u, bytes, source);
                }
                const u32 where = into_plane ? byte : test;
                EXPECT_GT(InvertWhere(address, bytes, plane, depth, where), 0u);
                test = ~where & 0xFF;
            }
            {
                // A DMA copy of the plane's bytes elsewhere: the newest
                // writer's, before any texture read landed them.
                Pm4Builder b;
                b.DmaData(0, 0, address + plane.at, source, static_cast<u32>(plane.Bytes()));
                Run(b);
                std::vector<u8> copied(plane.Bytes());
                std::memcpy(copied.data(), reinterpret_cast<const void*>(source), copied.size());
                u64 wrong = 0;
                u64 first = 0;
                for (u64 i = 0; i < copied.size(); ++i) {
                    if (copied[i] != bytes.Newest(plane.at + i) && wrong++ == 0) {
                        first = i;
                    }
                }
                EXPECT_EQ(wrong, 0u) << "bytes of the DMA copy of the plane's " << copied.size()
                                     << " wrong; byte " << first << " holds "
                                     << u32{copied[first]} << ", the newest "
                                     << u32{bytes.Newest(plane.at + first)};
            }
            ReadAndCheck("read of the plane by R8", address, bytes, plane, true);
            ReadAndCheck("read of the plane by a 128-wide R8", address, bytes, wide, true);
            ReadAndCheck("read of the depth by R32", address, bytes, depth, true);
            DrawStencilAndDepth(address, bytes, plane, depth, 9, 8);
            ReadAndCheck("read of the plane after a draw of 9", address, bytes, plane, true);
            break;
        }
        case Order::TwoDepthTargetsShareAStencilPlane: {
            const Surface depth_a = MakeSurface(row.tile_mode, 64, 64, 64, 4);
            const Surface depth_b = depth_a.At(0x8000);
            const Surface plane = MakeSurface(row.tile_mode, 64, 64, 64, 1).At(0x10000);
            const u64 size = plane.at + plane.Bytes();
            ASSERT_LE(size, half);
            ASSERT_LE(depth_a.Bytes(), depth_b.at);
            SCOPED_TRACE(fmt::format(
                "two Z32_FLOAT targets in depth tile mode {}, depth at 0 and {:#x}, one stencil "
                "plane at {:#x}, drawn A, B, A, variant {}",
                row.tile_mode, depth_b.at, plane.at, row.variant));
            std::vector<u8> initial(size, 3);
            for (const Surface* d : {&depth_a, &depth_b}) {
                for (u64 i = 0; i + 4 <= d->Bytes(); i += 4) {
                    const u32 quarter = 0x3E800000u;
                    std::memcpy(initial.data() + d->at + i, &quarter, 4);
                }
            }
            Store(address, initial);
            Bytes bytes{initial};
            DrawStencilAndDepth(address, bytes, plane, depth_a, 5, 16);
            if (row.variant == 1) {
                EXPECT_EQ(InvertWhere(address, bytes, plane, depth_b, 5), 16u * plane.height);
                EXPECT_EQ(InvertWhere(address, bytes, plane, depth_a, 0xFA), 16u * plane.height);
            } else {
                DrawStencilAndDepth(address, bytes, plane, depth_b, 9, 32);
                if (row.variant == 2) {
                    const std::vector<u8> sevens(256, 7);
                    Store(address + plane.at + 512, sevens);
                    bytes.MemoryWrite(plane.at + 512, sevens);
                    EXPECT_EQ(InvertWhere(address, bytes, plane, depth_a, 7), 256u);
                } else {
                    DrawStencilAndDepth(address, bytes, plane, depth_a, 6, 8);
                }
            }
            ReadAndCheck("read of the plane by R8", address, bytes, plane, true);
            ReadAndCheck("read of A's depth by R32", address, bytes, depth_a, true);
            ReadAndCheck("read of B's depth by R32", address, bytes, depth_b, true);
            break;
        }
        case Order::DepthTargetRedescribedOverItsMemory: {
            const Surface depth_a = MakeSurface(row.tile_mode, 64, 64, 64, 4);
            const Surface plane_a = MakeSurface(row.tile_mode, 64, 64, 64, 1).At(0x10000);
            const u32 width_b = row.variant == 1 ? 64 : 128;
            const u32 height_b = row.variant == 3 ? 64 : 32;
            const Surface depth_b = MakeSurface(row.tile_mode, width_b, height_b, width_b, 4);
            const Surface plane_b =
                MakeSurface(row.tile_mode, width_b, height_b, width_b, 1).At(0x10000);
            const u64 size = plane_a.at + std::max(plane_a.Bytes(), plane_b.Bytes());
            ASSERT_LE(size, half);
            ASSERT_LE(std::max(depth_a.Bytes(), depth_b.Bytes()), plane_a.at);
            SCOPED_TRACE(fmt::format(
                "a Z32_FLOAT target with a stencil plane in depth tile mode {}, 64x64, drawn; the "
                "next frame {}x{} over the same bases {}{}",
                row.tile_mode, width_b, height_b,
                row.variant == 2 ? "inverting where 5 is" : "drawing 9 over 8 columns",
                row.variant == 4 ? "; then 64x64 again drawing 6 over 4 columns" : ""));
            std::vector<u8> initial(size, 3);
            for (u64 i = 0; i + 4 <= std::max(depth_a.Bytes(), depth_b.Bytes()); i += 4) {
                const u32 quarter = 0x3E800000u;
                std::memcpy(initial.data() + i, &quarter, 4);
            }
            Store(address, initial);
            Bytes bytes{initial};
            DrawStencilAndDepth(address, bytes, plane_a, depth_a, 5, 16);
            if (row.variant == 2) {
                EXPECT_GT(InvertWhere(address, bytes, plane_b, depth_b, 5), 0u);
            } else {
                DrawStencilAndDepth(address, bytes, plane_b, depth_b, 9, 8);
            }
            ReadAndCheck("read of the plane by R8 of the second layout", address, bytes, plane_b,
                         true);
            ReadAndCheck("read of the plane by R8 of the first layout", address, bytes, plane_a,
                         true);
            ReadAndCheck("read of the second depth by R32", address, bytes, depth_b, true);
            if (row.variant == 4) {
                // The first description again, over the second's draw.
                DrawStencilAndDepth(address, bytes, plane_a, depth_a, 6, 4);
                ReadAndCheck("read of the plane by R8 of the first layout again", address, bytes,
                             plane_a, true);
                ReadAndCheck("read of the first depth by R32", address, bytes, depth_a, true);
            }
            break;
        }
        case Order::StencilPlaneOverAColourTarget: {
            const Surface depth = MakeSurface(row.tile_mode, 64, 64, 64, 4);
            const Surface plane = MakeSurface(row.tile_mode, 64, 64, 64, 1).At(0x10000);
            // Variant 2: the colour target right after the plane's bytes.
            const Surface colour =
                TargetOf(8).At(row.variant == 2 ? plane.at + plane.Bytes() : plane.at);
            const u64 size = std::max(plane.at + plane.Bytes(), colour.at + colour.Bytes());
            ASSERT_LE(size, half);
            SCOPED_TRACE(fmt::format(
                "a Z32_FLOAT target's stencil plane in depth tile mode {} at {:#x}, an R32 colour "
                "target at {:#x}, drawn {}",
                row.tile_mode, plane.at, colour.at,
                row.variant == 0 || row.variant == 2 ? "colour, stencil, colour"
                : row.variant == 1                   ? "stencil, colour, stencil"
                                                     : "stencil, colour, stencil, colour, stencil"));
            std::vector<u8> initial(size, 3);
            for (u64 i = 0; i + 4 <= depth.Bytes(); i += 4) {
                const u32 quarter = 0x3E800000u;
                std::memcpy(initial.data() + i, &quarter, 4);
            }
            Store(address, initial);
            Bytes bytes{initial};
            const auto draw_colour = [&](u32 covered) {
                const u32 value = next();
                Pm4Builder b;
                // No depth target: the stencil draws' registers stay set.
                using namespace Vulkan::RasterizerRegs;
                b.SetContextReg(DbDepthControl - AmdGpu::Reg::ContextBase, {0u});
                b.SetContextReg(DbZInfo - AmdGpu::Reg::ContextBase, {0u, 0u});
                Draw(b, address, colour, value, covered);
                Run(b);
                bytes.Draw(colour, value, covered, true);
            };
            if (row.variant == 0 || row.variant == 2) {
                draw_colour(32);
                DrawStencilAndDepth(address, bytes, plane, depth, 5, 16);
                draw_colour(16);
            } else {
                DrawStencilAndDepth(address, bytes, plane, depth, 5, 16);
                draw_colour(32);
                DrawStencilAndDepth(address, bytes, plane, depth, 9, 8);
            }
            ReadAndCheck("read of the plane by R8", address, bytes, plane, true);
            ReadAndCheck("read of the colour target", address, bytes, colour, true);
            if (row.variant == 3) {
                // The second time: each image read over the other's draw.
                draw_colour(16);
                ReadAndCheck("read of the colour target again", address, bytes, colour, true);
                DrawStencilAndDepth(address, bytes, plane, depth, 6, 4);
                ReadAndCheck("read of the plane again", address, bytes, plane, true);
                ReadAndCheck("read of the colour target last", address, bytes, colour, true);
            }
            break;
        }
        case Order::FenceWritesIntoADrawnTarget: {
            const Surface target = TargetOf(row.tile_mode);
            const Surface view = ViewOf(row.view, target);
            const u64 size = std::max(target.Bytes(), view.Bytes());
            ASSERT_LE(size, half);
            const bool own = row.view == View::Same;
            SCOPED_TRACE(fmt::format("tile mode {}: draw, EVENT_WRITE_EOP of 8 bytes at byte 256, "
                                     "RELEASE_MEM on the compute ring of 8 bytes at byte 1024, "
                                     "read as {}; twice",
                                     row.tile_mode, ViewName(row.view)));
            Bytes bytes{Initial(address, size, cell)};
            for (u32 time = 0; time < 2; ++time) {
                SCOPED_TRACE(fmt::format("time {}", time));
                DrawHalf(address, target, bytes, next());
                const u64 eop = (u64{next()} << 32) | next();
                Pm4Builder b;
                b.EventWriteEop(address + 256, 2, 0, eop);
                Run(b);
                bytes.MemoryWrite(256, {reinterpret_cast<const u8*>(&eop), 8});
                ReadAndCheck("read after the end-of-pipe write", address, bytes, view, !own);
                const u64 release = (u64{next()} << 32) | next();
                Pm4Builder acb;
                acb.ReleaseMem(address + 1024, 2, 0, release);
                cp->gpu->SubmitAsc(1, acb.Span());
                cp->gpu->WaitGpuIdle();
                bytes.MemoryWrite(1024, {reinterpret_cast<const u8*>(&release), 8});
                ReadAndCheck("read after the release", address, bytes, view, !own);
            }
            break;
        }
        case Order::StencilPlaneOfOtherLayouts: {
            struct Layout {
                u32 depth_bytes, width, height;
            };
            constexpr Layout kLayouts[] = {{4, 64, 40}, {2, 64, 40}, {4, 96, 72}, {2, 96, 40},
                                           {2, 64, 64}, {4, 64, 64}};
            const u32 mode = row.tile_mode;
            // Variants 4 and 5: an R8 texture from one macro tile row (or 8
            // rows) into the plane on; the plane two such rows tall at least.
            const bool inside = row.variant >= 4;
            const VideoCore::MacroTileExtent macro =
                VideoCore::GetMacroTileExtents(static_cast<AmdGpu::TileMode>(mode), 8, 1, false);
            const u32 skipped = inside ? std::max(8u, macro.height) : 0;
            Layout l = kLayouts[row.variant];
            l.height = std::max(l.height, 2 * skipped);
            l.width = std::max(l.width, inside ? macro.width : 0u);
            // The registers give a pitch and rows both planes' layouts keep.
            const Surface depth_min = MakeSurface(mode, l.width, l.height, l.width, l.depth_bytes);
            const Surface plane_min = MakeSurface(mode, l.width, l.height, l.width, 1);
            const u32 pitch = std::max(depth_min.layout.mips[0].pitch, plane_min.layout.mips[0].pitch);
            const u32 rows =
                std::max(depth_min.layout.mips[0].height, plane_min.layout.mips[0].height);
            const Surface depth = MakeSurface(mode, l.width, l.height, pitch, l.depth_bytes);
            const u64 plane_at = (depth.Bytes() + 0xFFFF) & ~u64{0xFFFF};
            const Surface plane = MakeSurface(mode, l.width, l.height, pitch, 1).At(plane_at);
            const Surface view = MakeSurface(mode, l.width, l.height - skipped, pitch, 1)
                                     .At(plane_at + u64{pitch} * skipped);
            // The cell's source half is not used here.
            const u64 size = plane_at + plane.Bytes();
            ASSERT_LE(size, kCellBytes);
            ASSERT_LE(view.at + view.Bytes(), size);
            SCOPED_TRACE(fmt::format("a {} target {}x{} (pitch {}, {} rows) with a stencil plane "
                                     "at byte {} in depth tile mode {}, read by R8 {}",
                                     l.depth_bytes == 4 ? "Z32_FLOAT" : "Z16", l.width, l.height,
                                     pitch, rows, plane_at, mode,
                                     skipped != 0 ? fmt::format("from the plane's row {}", skipped)
                                                  : std::string{"of the plane's layout"}));
            std::vector<u8> initial = DepthPattern(size, l.depth_bytes, cell);
            std::fill(initial.begin() + plane_at, initial.end(), u8{3});
            Store(address, initial);
            Bytes bytes{initial};
            for (const auto [value, covered] : {std::pair{5u, l.width}, std::pair{9u, l.width / 2}}) {
                SCOPED_TRACE(fmt::format("stencil {} over {} columns", value, covered));
                Pm4Builder b;
                DepthStencilDraw(b, address, address + plane_at, depth, rows,
                                 l.depth_bytes == 4 ? 3u : 1u, 0.0f, value, covered);
                Run(b);
                bytes.Draw(plane, value, covered, true);
                bytes.Draw(depth, 0, covered, true);
                ReadAndCheck("read of the plane", address, bytes, view, false);
            }
            break;
        }
        case Order::DrawIndirectArgumentsOverADrawnTarget: {
            const Surface target = TargetOf(row.tile_mode);
            const Surface view = ViewOf(row.view, target);
            const u64 size = std::max(target.Bytes(), view.Bytes());
            ASSERT_LE(size, half);
            const bool count = row.variant == 1;
            // The second target, and the record a count counts.
            const u64 drawn_into = source + 0x8000;
            const u64 record_at = source + 0x18000;
            const Surface second = MakeSurface(8, 64, 64, 64, 4);
            // Variant 3: the write lies past the record (bytes 256..512);
            // 4: it covers every byte of the target.
            const u64 written_at = row.variant == 3 ? 256 : 0;
            const u64 written = row.variant == 4 ? target.Bytes() : 256;
            const bool still_drawn = row.variant == 3;
            SCOPED_TRACE(fmt::format("tile mode {}: an indirect draw's {} in the target's first "
                                     "dword(s), drawn, then {} writes 0 over bytes {}..{}; twice",
                                     row.tile_mode,
                                     row.variant == 2 ? "no indirect draw: record"
                                     : count          ? "count"
                                                      : "record",
                                     WriterName(row.writer), written_at, written_at + written));
            // Two copies of the triangle: a record's first vertex 3 draws it too.
            float vertices[6][4] = {{-1, -1, 0, 1}, {3, -1, 0, 1}, {-1, 3, 0, 1}};
            std::copy(&vertices[0][0], &vertices[0][0] + 12, &vertices[3][0]);
            const u64 six = base + kVertices + 0x200;
            Store(six, {reinterpret_cast<const u8*>(vertices), sizeof(vertices)});
            const u32 one_triangle[4] = {3, 1, 0, 0};
            Store(record_at, {reinterpret_cast<const u8*>(one_triangle), 16});
            Bytes bytes{Initial(address, size, cell)};
            Bytes second_bytes{Initial(drawn_into, second.Bytes(), cell + 1)};
            const auto indirect_draw = [&](const char* what, bool draws, u32 value) {
                SCOPED_TRACE(what);
                Pm4Builder b;
                ks::test::AppendR32TargetDraw(
                    b, {.vertex_program = base + kVertexProgram,
                        .pixel_program = base + kPixelProgram,
                        .vertices = six,
                        .address = drawn_into,
                        .tile_mode = 8,
                        .width = second.width,
                        .height = second.height,
                        .pitch = second.layout.mips[0].pitch,
                        .rows = second.layout.mips[0].height,
                        .value = value,
                        .covered = second.width,
                        .vertex_records = 6,
                        .indirect_record = count ? record_at : address,
                        .indirect_count = count ? address : 0});
                Run(b);
                if (draws) {
                    second_bytes.Draw(second, value, second.width, true);
                }
                ReadAndCheck(draws ? "the second target read: drawn"
                                   : "the second target read: not drawn",
                             drawn_into, second_bytes, second, false);
            };
            for (u32 time = 0; time < 2; ++time) {
                SCOPED_TRACE(fmt::format("time {}", time));
                const u32 drawn = count ? 1u : 3u;
                Pm4Builder b;
                Draw(b, address, target, drawn, target.width);
                Run(b);
                bytes.Draw(target, drawn, target.width, true);
                if (row.variant != 2) {
                    indirect_draw("after the target was drawn", true, next());
                }
                Write(row.writer, address, written_at, written, 0, bytes, source);
                if (row.variant != 2) {
                    indirect_draw(still_drawn ? "after the writer wrote 0 past the record"
                                              : "after the writer wrote 0",
                                  still_drawn, next());
                }
            }
            ReadAndCheck("read of the target", address, bytes, view, true);
            break;
        }
        case Order::IntegerViewsOfADrawnDepthTarget: {
            const bool z16 = row.variant == 2;
            const u32 element = z16 ? 2 : 4;
            const u32 z_format = z16 ? 1 : 3;
            Surface depth = MakeSurface(row.tile_mode, 64, 64, 64, element);
            depth.signed_ints = row.variant == 1;
            const Surface every_byte = MakeSurface(row.tile_mode, 64 * element, 64, 64 * element, 1);
            const u64 size = std::max(depth.Bytes(), every_byte.Bytes());
            ASSERT_LE(size, half);
            constexpr const char* kViews[] = {"R32 uint", "R32 sint", "R16 uint over Z16",
                                              "R32 uint, a DMA fill and a colour draw between",
                                              "R32 uint, a colour draw between",
                                              "R32 uint, a DMA fill between",
                                              "R32 uint, first read after a colour draw",
                                              "a colour draw between, no integer read",
                                              "R32 uint, a colour draw between with the depth "
                                              "target bound read only"};
            SCOPED_TRACE(fmt::format("depth tile mode {}: {}", row.tile_mode, kViews[row.variant]));
            Bytes bytes{DepthPattern(size, element, cell)};
            Store(address, DepthPattern(size, element, cell));
            const auto draw_depth = [&](float z, u32 covered, bool read = true) {
                SCOPED_TRACE(fmt::format("depth {} over {} columns", z, covered));
                Pm4Builder b;
                DepthDraw(b, address, depth, z, covered, z_format);
                Run(b);
                bytes.Draw(depth, z16 ? static_cast<u32>(z * 65535.0f) : std::bit_cast<u32>(z),
                           covered, true);
                if (read) {
                    ReadAndCheck("read by the integer texture", address, bytes, depth, false);
                }
            };
            // Variant 6: the texture first read after the colour draw; 7:
            // never (only every byte by R8 at the end).
            draw_depth(z16 ? 1.0f : 0.5f, 32, row.variant < 6 || row.variant == 8);
            if (row.variant >= 3) {
                if (row.variant == 3 || row.variant == 5) {
                    Write(Writer::DmaFill, address, 1024, 1024, next(), bytes, source);
                    ReadAndCheck("read after the DMA fill", address, bytes, depth, false);
                }
                if (row.variant != 5) {
                    const Surface colour = MakeSurface(8, 64, 64, 64, 4);
                    const u32 value = next();
                    Pm4Builder b;
                    // Variant 8: the depth target stays bound, read only.
                    NoDepthWrites(b, row.variant == 8);
                    Draw(b, address, colour, value, 16);
                    Run(b);
                    bytes.Draw(colour, value, 16, true);
                    if (row.variant != 7) {
                        ReadAndCheck("read after the colour draw", address, bytes, depth, false);
                    }
                }
                draw_depth(0.75f, 48, row.variant != 7);
            } else {
                const u32 stored = next();
                Write(Writer::GameStore, address, 512, 256, stored, bytes, source);
                ReadAndCheck("read after the game store", address, bytes, depth, false);
                draw_depth(z16 ? 0.0f : 0.75f, 16);
            }
            ReadAndCheck("every byte read by R8", address, bytes, every_byte, true);
            break;
        }
        case Order::GameStoreBesideTheTarget: {
            const Surface target = TargetOf(row.tile_mode).At(0x800);
            const Surface view = ViewOf(row.view, target);
            const u64 end = target.at + target.Bytes();
            const u64 size = std::max(end + 0x100, view.at + view.Bytes());
            ASSERT_LE(size, half);
            const u64 beside = row.after_the_end ? end : 0;
            const u64 into = row.after_the_end ? end - 512 : target.at + 256;
            SCOPED_TRACE(fmt::format(
                "tile mode {}: a target at bytes {}..{}, {}a game store into bytes {}..{}; read "
                "as {}; two frames",
                row.tile_mode, target.at, end,
                row.first_variant
                    ? fmt::format("a game store beside it on that page at bytes {}..{}, ", beside,
                                  beside + 0x100)
                    : "",
                into, into + 256, ViewName(row.view)));
            Bytes bytes{Initial(address, size, cell)};
            for (u32 frame = 0; frame < 2; ++frame) {
                SCOPED_TRACE(fmt::format("frame {}", frame));
                DrawHalf(address, target, bytes, next());
                if (row.first_variant) {
                    Write(Writer::GameStore, address, beside, 0x100, next(), bytes, source);
                }
                Write(Writer::GameStore, address, into, 256, next(), bytes, source);
                ReadAndCheck("read after the stores", address, bytes, view,
                             row.view != View::Same);
            }
            break;
        }
        case Order::ArgumentsAndIndicesInADrawnTarget: {
            const Surface target = TargetOf(row.tile_mode);
            const Surface view = ViewOf(View::R8, target);
            const u64 size = std::max(target.Bytes(), view.Bytes());
            ASSERT_LE(size, half);
            const bool record = row.variant >= 4;
            const u32 where = row.variant % 4;
            const u64 mid = target.ByteOf(0, 8, 0);
            const u64 read_at = where == 1 || where == 2 ? mid : 0;
            const u64 written_at = where == 1 || where == 3 ? mid : 0;
            const u64 drawn_into = source + 0x8000;
            const Surface second = MakeSurface(8, 64, 64, 64, 4);
            float vertices[6][4] = {{-1, -1, 0, 1}, {3, -1, 0, 1}, {-1, 3, 0, 1}};
            std::copy(&vertices[0][0], &vertices[0][0] + 12, &vertices[3][0]);
            const u64 six = base + kVertices + 0x200;
            Store(six, {reinterpret_cast<const u8*>(vertices), sizeof(vertices)});
            SCOPED_TRACE(fmt::format("tile mode {}: {} at byte {} of a drawn target, {} writes 0 "
                                     "over bytes {}..{}; twice",
                                     row.tile_mode,
                                     record ? "an indirect draw's record" : "three 16-bit indices",
                                     read_at, WriterName(row.writer), written_at,
                                     written_at + 256));
            Bytes bytes{Initial(address, size, cell)};
            Bytes second_bytes{Initial(drawn_into, second.Bytes(), cell + 1)};
            const auto dword = [&](u64 at) {
                u32 value = 0;
                for (u32 i = 0; i < 4; ++i) {
                    value |= u32{bytes.Newest(at + i)} << (8 * i);
                }
                return value;
            };
            // Whether the newest bytes at `read_at` draw the triangle.
            const auto draws = [&]() -> bool {
                if (record) {
                    const u32 count = dword(read_at);
                    const u32 instances = dword(read_at + 4);
                    // The first vertex 1 or 3 (a tiled row's second texels follow).
                    const bool one = count == 3 && instances == 1 && dword(read_at + 8) <= 3 &&
                                     dword(read_at + 12) <= 3;
                    EXPECT_TRUE(one || count == 0 || instances == 0)
                        << "the record the model holds draws something else";
                    return one;
                }
                u32 seen = 0;
                for (u32 i = 0; i < 3; ++i) {
                    const u32 index = dword(read_at + 2 * i) & 0xFFFF;
                    if (index >= 3 || (seen & (1u << index)) != 0) {
                        return false;
                    }
                    seen |= 1u << index;
                }
                return true;
            };
            const auto reader_draw = [&](const char* what) {
                SCOPED_TRACE(what);
                const bool drawn = draws();
                const u32 value = next();
                Pm4Builder b;
                ks::test::AppendR32TargetDraw(
                    b, {.vertex_program = base + kVertexProgram,
                        .pixel_program = base + kPixelProgram,
                        .vertices = six,
                        .address = drawn_into,
                        .tile_mode = 8,
                        .width = second.width,
                        .height = second.height,
                        .pitch = second.layout.mips[0].pitch,
                        .rows = second.layout.mips[0].height,
                        .value = value,
                        .covered = second.width,
                        .vertex_records = 6,
                        .indirect_record = record ? address + read_at : 0,
                        .indices = record ? 0 : address + read_at});
                Run(b);
                if (drawn) {
                    second_bytes.Draw(second, value, second.width, true);
                }
                ReadAndCheck(drawn ? "the second target read: drawn"
                                   : "the second target read: not drawn",
                             drawn_into, second_bytes, second, false);
            };
            // Indices 0, 1, 2 (texel 0 holds 0 and 1, texel 1 holds 2), or the
            // record 3, 1, 1, 1 (vertices 1 to 3 of two copies of the
            // triangle; 3, 1, 3, 1 where the next row's texels follow), in
            // the first texels of each row. (A draw of 0 would
            // leave the pixel stage's user data as it was.)
            const std::vector<std::pair<u32, u32>> pattern =
                record ? std::vector<std::pair<u32, u32>>{{1, target.width}, {3, 1}}
                       : std::vector<std::pair<u32, u32>>{{2, target.width}, {0x10000, 1}};
            for (u32 time = 0; time < 2; ++time) {
                SCOPED_TRACE(fmt::format("time {}", time));
                Pm4Builder b;
                for (const auto& [value, covered] : pattern) {
                    Draw(b, address, target, value, covered);
                    bytes.Draw(target, value, covered, true);
                }
                Run(b);
                reader_draw("after the target was drawn");
                Write(row.writer, address, written_at, 256, 0, bytes, source);
                reader_draw("after the writer wrote 0");
            }
            ReadAndCheck("every byte read by R8", address, bytes, view, true);
            break;
        }
        case Order::TexelBufferOfAnotherElementSize: {
            const bool before = row.variant >= 4;
            const Surface target = TargetOf(row.tile_mode).At(before ? 0x1000 : 0);
            const Surface every_byte = ViewOf(View::R8, target);
            const u64 size = target.at + std::max(target.Bytes(), every_byte.Bytes());
            ASSERT_LE(size, half);
            const bool wide = row.variant == 2 || row.variant == 3 || row.variant == 5;
            const u64 read_at = before               ? target.at - 2048
                                : row.variant % 2 == 0 ? 0
                                                       : target.ByteOf(0, 8, 0);
            const u32 stride = wide ? 16 : 1;
            const u32 elements = 4096 / stride;
            ASSERT_LE(read_at + 4096, target.at + target.Bytes());
            SCOPED_TRACE(fmt::format("tile mode {}: a texel buffer of {} over bytes {}..{} of a "
                                     "drawn target, {} writes bytes {}..{}; twice",
                                     row.tile_mode, wide ? "R32G32B32A32" : "R8", read_at,
                                     read_at + 4096, WriterName(row.writer), read_at + 256,
                                     read_at + 512));
            PlaceTexelBufferProgram();
            Bytes bytes{Initial(address, size, cell)};
            const auto read = [&](const char* what) {
                SCOPED_TRACE(what);
                using Shader::Testing::PackBuffer;
                const AmdGpu::Buffer out =
                    PackBuffer({.base = base + kOutput, .stride = 16, .num_records = elements,
                                .nfmt = AmdGpu::NumberFormat::Uint,
                                .dfmt = AmdGpu::DataFormat::Format32_32_32_32});
                const AmdGpu::Buffer in = PackBuffer(
                    {.base = address + read_at, .stride = stride, .num_records = elements,
                     .nfmt = AmdGpu::NumberFormat::Uint,
                     .dfmt = wide ? AmdGpu::DataFormat::Format32_32_32_32
                                  : AmdGpu::DataFormat::Format8});
                std::vector<u32> user_data = Words(out);
                const std::vector<u32> in_words = Words(in);
                user_data.insert(user_data.end(), in_words.begin(), in_words.end());
                Pm4Builder b;
                Dispatch(b, base + kTexelBufferProgram, user_data, elements / kThreads);
                Run(b);
                std::vector<u32> read(elements * 4);
                std::memcpy(read.data(), reinterpret_cast<const void*>(base + kOutput),
                            read.size() * 4);
                u32 wrong = 0;
                std::string first;
                // Of an R8 element, the first channel (the others are as the
                // buffer's channel selects say).
                for (u32 e = 0; e < elements; ++e) {
                    for (u32 c = 0; c < (wide ? 4u : 1u); ++c) {
                        u32 expected = 0;
                        if (wide) {
                            for (u32 i = 0; i < 4; ++i) {
                                expected |= u32{bytes.Newest(read_at + e * 16 + c * 4 + i)}
                                            << (8 * i);
                            }
                        } else {
                            expected = bytes.Newest(read_at + e);
                        }
                        if (read[e * 4 + c] != expected && wrong++ == 0) {
                            first = fmt::format("element {} channel {} reads {:#x}, expected {:#x}",
                                                e, c, read[e * 4 + c], expected);
                        }
                    }
                }
                EXPECT_EQ(wrong, 0u) << "channels of " << elements * (wide ? 4 : 1) << " wrong; "
                                     << first;
                std::vector<u8> memory(bytes.Size());
                std::memcpy(memory.data(), reinterpret_cast<const void*>(address), memory.size());
                u64 at = 0;
                EXPECT_EQ(bytes.WrongBytes(memory.data(), false, &at), 0u)
                    << "bytes of guest memory older than allowed; byte " << at << " holds "
                    << u32{memory[at]};
            };
            for (u32 time = 0; time < 2; ++time) {
                SCOPED_TRACE(fmt::format("time {}", time));
                const u32 drawn = next();
                Pm4Builder b;
                Draw(b, address, target, drawn, target.width);
                Run(b);
                bytes.Draw(target, drawn, target.width, true);
                read("read after the draw");
                Write(row.writer, address, read_at + 256, 256, next(), bytes, source);
                read("read after the write");
                DrawHalf(address, target, bytes, next());
                read("read after the draw over the left half");
            }
            ReadAndCheck("every byte read by R8", address, bytes, every_byte, true);
            break;
        }
        case Order::RetiledLargerOrSmaller: {
            constexpr u32 kModes[3][2] = {{14, 13}, {13, 8}, {8, 14}};
            const u32* modes = kModes[row.variant % 3];
            const bool larger = row.variant < 3;
            const Surface target = MakeSurface(modes[0], 64, 64, 64, 4);
            const Surface texture = larger ? MakeSurface(modes[1], 128, 64, 128, 4)
                                           : MakeSurface(modes[1], 32, 32, 32, 4);
            const u64 size = (std::max(target.Bytes(), texture.Bytes()) + 255) & ~u64{255};
            ASSERT_LE(size, half);
            const Surface every_byte =
                MakeSurface(8, 256, static_cast<u32>(size / 256), 256, 1);
            SCOPED_TRACE(fmt::format("an R32 target in tile mode {} drawn, read by a {}x{} R32 "
                                     "texture in tile mode {} at its first byte, {} between",
                                     modes[0], texture.width, texture.height, modes[1],
                                     WriterName(row.writer)));
            Bytes bytes{Initial(address, size, cell)};
            Pm4Builder b;
            const u32 drawn = next();
            Draw(b, address, target, drawn, target.width);
            Run(b);
            bytes.Draw(target, drawn, target.width, true);
            ReadAndCheck("read after the draw", address, bytes, texture, true);
            Write(row.writer, address, 256, 256, next(), bytes, source);
            ReadAndCheck("read after the write", address, bytes, texture, true);
            DrawHalf(address, target, bytes, next());
            ReadAndCheck("read after the draw over the left half", address, bytes, texture, true);
            Pm4Builder again;
            const u32 last = next();
            Draw(again, address, target, last, 16);
            Run(again);
            bytes.Draw(target, last, 16, true);
            ReadAndCheck("every byte read by R8", address, bytes, every_byte, true);
            break;
        }
        case Order::ThreeNumberFormatsInOneDispatch: {
            const Surface target = MakeSurface(row.tile_mode, 64, 64, 64, 4);
            const u64 size = target.Bytes();
            ASSERT_LE(size, half);
            SCOPED_TRACE(fmt::format("tile mode {}: a drawn target read as R32 uint, sint and "
                                     "float in one dispatch",
                                     row.tile_mode));
            PlaceViewsProgram();
            Bytes bytes{Initial(address, size, cell)};
            std::vector<u32> table;
            for (const AmdGpu::NumberFormat number :
                 {AmdGpu::NumberFormat::Uint, AmdGpu::NumberFormat::Sint,
                  AmdGpu::NumberFormat::Float}) {
                AmdGpu::Image tsharp = Shader::Testing::PackImage(
                    {.base = address, .dfmt = AmdGpu::DataFormat::Format32, .nfmt = number,
                     .width = 64, .height = 64, .pitch = 64});
                tsharp.words[3] |= row.tile_mode << 20;
                table.insert(table.end(), tsharp.words.begin(), tsharp.words.end());
            }
            Store(base + kViewsTable,
                  {reinterpret_cast<const u8*>(table.data()), table.size() * 4});
            const auto read = [&](const char* what) {
                SCOPED_TRACE(what);
                const AmdGpu::Buffer out = Shader::Testing::PackBuffer(
                    {.base = base + kOutput, .stride = 16, .num_records = 64 * 64,
                     .nfmt = AmdGpu::NumberFormat::Uint,
                     .dfmt = AmdGpu::DataFormat::Format32_32_32_32});
                std::vector<u32> user_data = Words(out);
                user_data.push_back(static_cast<u32>(base + kViewsTable));
                user_data.push_back(static_cast<u32>((base + kViewsTable) >> 32));
                Pm4Builder b;
                Dispatch(b, base + kViewsProgram, user_data, 1, 64);
                Run(b);
                std::vector<u32> read(64 * 64 * 4);
                std::memcpy(read.data(), reinterpret_cast<const void*>(base + kOutput),
                            read.size() * 4);
                u32 wrong = 0;
                std::string first;
                for (u32 y = 0; y < 64; ++y) {
                    for (u32 x = 0; x < 64; ++x) {
                        const u32 expected = bytes.Texel(target, x, y, false);
                        for (u32 view = 0; view < 3; ++view) {
                            const u32 got = read[(y * 64 + x) * 4 + view];
                            if (got != expected && wrong++ == 0) {
                                first = fmt::format("texel ({}, {}) of view {} reads {:#x}, "
                                                    "expected {:#x}",
                                                    x, y, view, got, expected);
                            }
                        }
                    }
                }
                EXPECT_EQ(wrong, 0u) << "texels of 3 x 4096 wrong; " << first;
            };
            Pm4Builder b;
            const u32 drawn = next();
            Draw(b, address, target, drawn, target.width);
            Run(b);
            bytes.Draw(target, drawn, target.width, true);
            read("read after the draw");
            Write(Writer::GameStore, address, 256, 256, next(), bytes, source);
            read("read after the game store");
            DrawHalf(address, target, bytes, next());
            read("read after the draw over the left half");
            ReadAndCheck("every byte read by R8", address, bytes, ViewOf(View::R8, target), true);
            break;
        }
        case Order::ColourAndDepthOfOtherLayouts: {
            constexpr u32 kLayouts[4][3] = {{2, 13, 8}, {2, 8, 14}, {5, 14, 8}, {5, 13, 14}};
            const u32* layouts = kLayouts[row.variant % 4];
            const bool colour_first = (row.variant / 4) % 2 == 1;
            const bool read_only = row.variant >= 8;
            const Surface depth = MakeSurface(layouts[0], 64, 64, 64, 4);
            const Surface colour = MakeSurface(layouts[1], 64, 64, 64, 4);
            const Surface third = MakeSurface(layouts[2], 64, 64, 64, 4);
            const u64 size =
                (std::max({depth.Bytes(), colour.Bytes(), third.Bytes()}) + 255) & ~u64{255};
            ASSERT_LE(size, half);
            const Surface every_byte =
                MakeSurface(8, 256, static_cast<u32>(size / 256), 256, 1);
            SCOPED_TRACE(fmt::format("a Z32_FLOAT target in depth tile mode {} and an R32 colour "
                                     "target in tile mode {} over one memory, drawn in turn ({} "
                                     "first), read by R32 in tile mode {} between; the colour "
                                     "draws {}",
                                     layouts[0], layouts[1], colour_first ? "colour" : "depth",
                                     layouts[2],
                                     read_only ? "with the depth target bound for testing only"
                                               : "without a depth target"));
            Bytes bytes{DepthPattern(size, 4, cell)};
            Store(address, DepthPattern(size, 4, cell));
            constexpr u32 kCovered[] = {48, 32, 16, 40};
            for (u32 turn = 0; turn < 4; ++turn) {
                const bool is_depth = (turn % 2 == 0) != colour_first;
                const u32 covered = kCovered[turn];
                SCOPED_TRACE(fmt::format("turn {}: the {} drawn over {} columns", turn,
                                         is_depth ? "depth" : "colour", covered));
                Pm4Builder b;
                if (is_depth) {
                    const float z = turn < 2 ? 0.5f : 0.75f;
                    DepthDraw(b, address, depth, z, covered);
                    bytes.Draw(depth, std::bit_cast<u32>(z), covered, true);
                } else {
                    const u32 value = next();
                    if (read_only) {
                        DepthTestDraw(b, address, 0, depth, 0.0f, false, 0, address, colour, value,
                                      covered, 7);
                    } else {
                        NoDepthWrites(b);
                        Draw(b, address, colour, value, covered);
                    }
                    bytes.Draw(colour, value, covered, true);
                }
                Run(b);
                ReadAndCheck("read by R32 of the third tile mode", address, bytes, third, true);
            }
            ReadAndCheck("the depth read by R32 of its own layout", address, bytes, depth, false);
            ReadAndCheck("the colour target read by its own description", address, bytes, colour,
                         false);
            ReadAndCheck("every byte read by R8", address, bytes, every_byte, true);
            break;
        }
        case Order::DepthTestedOnlyBetweenWrites: {
            const bool stencil = row.variant == 1;
            const Surface depth = MakeSurface(row.tile_mode, 64, 64, 64, 4);
            const Surface plane = MakeSurface(row.tile_mode, 64, 64, 64, 1).At(0x10000);
            const Surface every_byte = MakeSurface(row.tile_mode, 256, 64, 256, 1);
            const u64 size = stencil ? plane.at + plane.Bytes() : depth.Bytes();
            ASSERT_LE(size, half);
            ASSERT_LE(every_byte.Bytes(), size);
            const u64 colour_at = source + 0x8000;
            const Surface colour = MakeSurface(8, 64, 64, 64, 4);
            SCOPED_TRACE(fmt::format("a Z32_FLOAT target{} in depth tile mode {} bound for "
                                     "testing only between its draws and {}",
                                     stencil ? " with a stencil plane" : "", row.tile_mode,
                                     WriterName(row.writer)));
            std::vector<u8> initial = DepthPattern(size, 4, cell);
            if (stencil) {
                std::fill(initial.begin() + plane.at, initial.end(), u8{3});
            }
            Store(address, initial);
            Bytes bytes{initial};
            Bytes colour_bytes{Initial(colour_at, colour.Bytes(), cell + 1)};
            // A: tested at `z`, nothing but the stencil written where it passes.
            const auto tested = [&](const char* what, float z) {
                SCOPED_TRACE(what);
                const u32 value = next();
                const u32 stencil_value = (value & 0x3F) | 0x40;
                std::vector<std::pair<u32, u32>> passing;
                for (u32 y = 0; y < depth.height; ++y) {
                    for (u32 x = 0; x < depth.width; ++x) {
                        if (std::bit_cast<float>(bytes.Texel(depth, x, y, false)) > z) {
                            passing.emplace_back(x, y);
                        }
                    }
                }
                Pm4Builder b;
                DepthTestDraw(b, address, stencil ? address + plane.at : 0, depth, z, false,
                              stencil_value, colour_at, colour, value);
                Run(b);
                for (const auto& [x, y] : passing) {
                    colour_bytes.DrawTexel(colour, x, y, value, true);
                    if (stencil) {
                        bytes.DrawTexel(plane, x, y, stencil_value, true);
                    }
                }
                ReadAndCheck("the colour target read", colour_at, colour_bytes, colour, false);
            };
            // B: depth `z` written over the columns left of `covered`.
            const auto written = [&](float z, u32 covered) {
                const u32 value = next();
                Pm4Builder b;
                DepthTestDraw(b, address, stencil ? address + plane.at : 0, depth, z, true, 9,
                              colour_at, colour, value, covered);
                Run(b);
                colour_bytes.Draw(colour, value, covered, true);
                bytes.Draw(depth, std::bit_cast<u32>(z), covered, true);
                if (stencil) {
                    bytes.Draw(plane, 9, covered, true);
                }
            };
            tested("A before any write", 0.375f);
            Write(row.writer, address, 512, 256, std::bit_cast<u32>(0.25f), bytes, source);
            tested("A after the first write", 0.375f);
            written(0.5f, 32);
            tested("A after B", 0.375f);
            Write(row.writer, address, 1024, 256, std::bit_cast<u32>(0.3125f), bytes, source);
            tested("A after the second write", 0.375f);
            written(0.75f, 16);
            tested("A after B again", 0.625f);
            ReadAndCheck("the depth read by R32", address, bytes, depth, false);
            ReadAndCheck("every depth byte read by R8", address, bytes, every_byte, true);
            if (stencil) {
                ReadAndCheck("the plane read by R8", address, bytes, plane, true);
            }
            break;
        }
        case Order::ImageInADepthTargetsPaddedRows: {
            if (row.variant >= 6) {
                FrameSizedDepthTarget(row, address, cell);
                break;
            }
            constexpr u32 kShapes[3][3] = {{128, 32, 4}, {64, 40, 4}, {128, 40, 2}};
            const u32* shape = kShapes[row.variant % 3];
            const bool colour_target = row.variant < 3;
            const Surface depth = MakeSurface(row.tile_mode, shape[0], shape[1], shape[0], shape[2]);
            const u64 share = u64{shape[0]} * shape[1] * shape[2];
            const Surface image = MakeSurface(8, 64, 16, 64, 4).At(share);
            const u64 size =
                (std::max(depth.Bytes(), image.at + image.Bytes()) + 255) & ~u64{255};
            ASSERT_LE(size, half);
            ASSERT_EQ(share % 256, 0u);
            const Surface every_byte =
                MakeSurface(8, 256, static_cast<u32>(size / 256), 256, 1);
            SCOPED_TRACE(fmt::format(
                "a {} {}x{} depth target in depth tile mode {} ({} bytes by its registers, {} "
                "as laid out), a linear R32 {} at byte {:#x}",
                shape[2] == 2 ? "Z16" : "Z32_FLOAT", shape[0], shape[1], row.tile_mode, share,
                depth.Bytes(), colour_target ? "colour target" : "texture of stored bytes",
                image.at));
            const std::vector<u8> initial = DepthPattern(size, shape[2], cell);
            Store(address, initial);
            Bytes bytes{initial};
            // Depths a Z16 target holds exactly.
            const auto depth_draw = [&](u32 step, u32 covered) {
                const float z = shape[2] == 2 ? static_cast<float>(step) / 65535.0f
                                              : static_cast<float>(step) / 65536.0f;
                const u32 stored = shape[2] == 2 ? step : std::bit_cast<u32>(z);
                Pm4Builder b;
                DepthDraw(b, address, depth, z, covered);
                Run(b);
                bytes.Draw(depth, stored, covered, true);
            };
            const auto image_write = [&](u32 covered) {
                const u32 value = next();
                if (colour_target) {
                    Pm4Builder b;
                    NoDepthWrites(b);
                    Draw(b, address, image, value, covered);
                    Run(b);
                    bytes.Draw(image, value, covered, true);
                    return;
                }
                // The game's store over the columns left of `covered`.
                for (u32 y = 0; y < image.height; ++y) {
                    const std::vector<u32> words(covered, value);
                    const u64 at = image.ByteOf(0, y, 0);
                    Store(address + at, {reinterpret_cast<const u8*>(words.data()), covered * 4});
                    bytes.MemoryWrite(
                        at, {reinterpret_cast<const u8*>(words.data()), covered * 4});
                }
            };
            // Each read: every texel the newest, no byte of memory older
            // than before; the read over every byte: memory the newest.
            depth_draw(32768, depth.width);
            image_write(image.width);
            ReadAndCheck("the image read after its write", address, bytes, image, false);
            depth_draw(49152, depth.width / 2);
            ReadAndCheck("the image read after the second depth draw", address, bytes, image,
                         false);
            ReadAndCheck("the depth read by its integer texture", address, bytes, depth, false);
            image_write(16);
            depth_draw(16384, 8);
            ReadAndCheck("the depth read again", address, bytes, depth, false);
            ReadAndCheck("the image read again", address, bytes, image, false);
            ReadAndCheck("every byte read by R8", address, bytes, every_byte, true);
            break;
        }
        case Order::StencilPlaneStoredTwiceInOneSubmission: {
            const Surface depth = MakeSurface(row.tile_mode, 64, 64, 64, 4);
            const Surface plane = MakeSurface(row.tile_mode, 64, 64, 64, 1).At(0x10000);
            const u64 size = plane.at + plane.Bytes() + 256;
            ASSERT_LE(size, half);
            ASSERT_LE(depth.Bytes(), plane.at - 256);
            SCOPED_TRACE(fmt::format("a Z32_FLOAT target with a stencil plane in depth tile "
                                     "mode {}, stores by dispatches in one submission, variant {}",
                                     row.tile_mode, row.variant));
            std::vector<u8> initial(size, 3);
            for (u64 i = 0; i + 4 <= depth.Bytes(); i += 4) {
                const u32 quarter = 0x3E800000u;
                std::memcpy(initial.data() + i, &quarter, 4);
            }
            Store(address, initial);
            Bytes bytes{initial};
            DrawStencilAndDepth(address, bytes, plane, depth, 5, 16);
            Pm4Builder b;
            const u64 p = plane.at;
            switch (row.variant) {
            case 0:
                ASSERT_TRUE(AppendWrite(b, Writer::BufferStore, address, p + 512, 256,
                                        0x07070707u, bytes, source));
                ASSERT_TRUE(AppendWrite(b, Writer::BufferStore, address, p + 512, 256,
                                        0x06060606u, bytes, source));
                break;
            case 1:
                ASSERT_TRUE(AppendWrite(b, Writer::BufferStore, address, p + 512, 256,
                                        0x07070707u, bytes, source));
                ASSERT_TRUE(AppendWrite(b, Writer::BufferStore, address, p + 640, 256,
                                        0x06060606u, bytes, source));
                break;
            case 2:
                AppendWrite(b, Writer::GameStore, address, p + 512, 256, 0x07070707u, bytes,
                            source);
                ASSERT_TRUE(AppendWrite(b, Writer::BufferStore, address, p - 256, 256,
                                        0x07070707u, bytes, source));
                ASSERT_TRUE(AppendWrite(b, Writer::BufferStore, address, p + plane.Bytes(), 256,
                                        0x07070707u, bytes, source));
                break;
            default:
                ASSERT_TRUE(AppendWrite(b, Writer::BufferStore, address, p, plane.Bytes(),
                                        0x07070707u, bytes, source));
                ASSERT_TRUE(AppendWrite(b, Writer::DmaFill, address, p + 512, 256, 0x06060606u,
                                        bytes, source));
                break;
            }
            Run(b);
            const size_t sixes = InvertWhere(address, bytes, plane, depth, 6);
            const size_t sevens = InvertWhere(address, bytes, plane, depth, 7);
            EXPECT_EQ(sixes, row.variant == 2 ? 0u : 256u);
            EXPECT_EQ(sevens, row.variant == 0 ? 0u
                              : row.variant == 1 ? 128u
                              : row.variant == 2 ? 256u
                                                 : 4096u - 256u);
            ReadAndCheck("read of the plane by R8", address, bytes, plane, true);
            ReadAndCheck("read of the depth by R32", address, bytes, depth, true);
            DrawStencilAndDepth(address, bytes, plane, depth, 9, 8);
            ReadAndCheck("read of the plane after a draw of 9", address, bytes, plane, true);
            break;
        }
        case Order::RetiledAgainAfterAWrite: {
            constexpr u32 kModes[3][3] = {{14, 13, 8}, {13, 8, 14}, {8, 14, 13}};
            const u32* modes = kModes[row.variant % 3];
            const Surface target = MakeSurface(modes[0], 64, 64, 64, 4);
            const Surface second = MakeSurface(modes[1], 64, 64, 64, 4);
            const Surface third = MakeSurface(modes[2], 64, 64, 64, 4);
            const u64 size =
                (std::max({target.Bytes(), second.Bytes(), third.Bytes()}) + 255) & ~u64{255};
            ASSERT_LE(size, half);
            const Surface every_byte =
                MakeSurface(8, 256, static_cast<u32>(size / 256), 256, 1);
            SCOPED_TRACE(fmt::format("an R32 target in tile mode {} drawn, read by R32 in tile "
                                     "modes {} and {} at its first byte, {} between",
                                     modes[0], modes[1], modes[2], WriterName(row.writer)));
            Bytes bytes{Initial(address, size, cell)};
            Pm4Builder b;
            const u32 drawn = next();
            Draw(b, address, target, drawn, target.width);
            Run(b);
            bytes.Draw(target, drawn, target.width, true);
            ReadAndCheck("read by the second layout", address, bytes, second, true);
            Write(row.writer, address, 256, 256, next(), bytes, source);
            ReadAndCheck("read by the third layout after the write", address, bytes, third,
                         true);
            ReadAndCheck("read by the second layout after the write", address, bytes, second,
                         true);
            DrawHalf(address, target, bytes, next());
            ReadAndCheck("read by the second layout after the draw", address, bytes, second,
                         true);
            ReadAndCheck("read by the third layout after the draw", address, bytes, third,
                         true);
            Write(row.writer, address, 1024, 256, next(), bytes, source);
            ReadAndCheck("read by the third layout after the second write", address, bytes,
                         third, true);
            ReadAndCheck("every byte read by R8", address, bytes, every_byte, true);
            break;
        }
        case Order::SrgbTargetsMore: {
            using namespace Vulkan::RasterizerRegs;
            struct Target {
                u64 at;
                u32 channels;
                bool srgb;
            };
            // COLOR_8, COLOR_8_8, COLOR_8_8_8_8.
            const auto data_format = [](u32 channels) {
                return channels == 1 ? 1u : channels == 2 ? 3u : 10u;
            };
            const auto target_surface = [](const Target& t) {
                return MakeSurface(8, 64, 8, 64, t.channels).At(t.at);
            };
            // Its bytes, one R8 texel each.
            const auto bytes_surface = [](const Target& t) {
                return MakeSurface(8, 64 * t.channels, 8, 64 * t.channels, 1).At(t.at);
            };
            // CB number type 6 is sRGB, 0 unorm; fast clears on with `cmask`.
            const auto info = [&](const Target& t, bool fast_clear) {
                return (data_format(t.channels) << 2) | ((t.srgb ? 6u : 0u) << 8) |
                       (fast_clear ? 1u << 13 : 0u);
            };
            // The byte the guest's target stores for a linear `value` in
            // `channel`: colour encoded on an sRGB target, alpha linear.
            const auto stored = [](const Target& t, float value, u32 channel) -> u32 {
                if (std::isnan(value)) {
                    return 0;
                }
                const double c = std::clamp(static_cast<double>(value), 0.0, 1.0);
                const bool encoded = t.srgb && channel != 3;
                const double e = !encoded         ? c
                                 : c <= 0.0031308 ? c * 12.92
                                                  : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
                return static_cast<u32>(std::lround(e * 255.0));
            };
            const u64 cmask_at = 0x2000;
            constexpr u32 kClearWord = 0x80FF4020; // bytes 0x20, 0x40, 0xFF, 0x80
            Bytes bytes{Initial(address, 0x4000, cell)};
            const auto read = [&](const char* what, const Target& t) {
                ReadAndCheck(fmt::format("{}: the {}-channel {} target at byte {} read by R8",
                                         what, t.channels, t.srgb ? "sRGB" : "unorm", t.at),
                             address, bytes, bytes_surface(t), true);
            };
            struct Drawn {
                float value;
                u32 covered;
                u32 target_mask = 0xFF;
                u32 blend = 0;
                /// The linear value the guest's blend leaves (else `value`).
                std::optional<float> blended = std::nullopt;
                bool fast_clear = false;
                /// CB_COLOR_CONTROL mode 2: the draw eliminates the fast clear.
                bool eliminate = false;
            };
            // One draw into `targets` (one or two), the model after it.
            const auto draw = [&](std::vector<Target> targets, const Drawn& d) {
                SCOPED_TRACE(fmt::format("{} drawn over {} columns", d.value, d.covered));
                const auto set = [&](Pm4Builder& b, u32 reg, u32 word) {
                    b.SetContextReg(reg - AmdGpu::Reg::ContextBase, {word});
                };
                const Target& first = targets[0];
                const Surface s = target_surface(first);
                const bool two = targets.size() == 2;
                Pm4Builder b;
                ks::test::AppendR32TargetState(
                    b, {.vertex_program = base + kVertexProgram,
                        .pixel_program = base + (two ? kTwoTargetsProgram : kPixelProgram),
                        .vertices = base + kVertices,
                        .address = address + first.at,
                        .tile_mode = 8,
                        .width = s.width,
                        .height = s.height,
                        .pitch = s.layout.mips[0].pitch,
                        .rows = s.layout.mips[0].height,
                        .value = std::bit_cast<u32>(d.value),
                        .covered = d.covered,
                        .color_info = info(first, d.fast_clear),
                        // 32-bit ABGR exports.
                        .col_format = two ? 0x99u : 9u});
                const u32 cb0 = AmdGpu::Reg::CbColor0Base;
                const u32 cb1 = cb0 + AmdGpu::Reg::CbColorStride;
                using W = AmdGpu::ColorBuffer;
                if (d.fast_clear) {
                    set(b, cb0 + W::Cmask, static_cast<u32>((address + cmask_at) >> 8));
                    set(b, cb0 + W::ClearWord0, kClearWord);
                }
                if (two) {
                    const Target& second = targets[1];
                    const Surface t = target_surface(second);
                    b.SetContextReg(cb1 - AmdGpu::Reg::ContextBase,
                                    {static_cast<u32>((address + second.at) >> 8),
                                     static_cast<u32>(t.layout.mips[0].pitch / 8 - 1),
                                     static_cast<u32>(t.layout.mips[0].pitch *
                                                          t.layout.mips[0].height / 64 -
                                                      1),
                                     0,
                                     info(second, false), 8})
                        .SizeHint((t.height << 16) | t.width);
                    set(b, Vulkan::KeyReg::CbShaderMask, 0xFF);
                }
                set(b, CbTargetMask, d.target_mask & (two ? 0xFFu : 0xFu));
                set(b, Vulkan::KeyReg::CbBlend0Control, d.blend);
                if (d.eliminate) {
                    set(b, CbColorControl, (2u << 4) | (0xCCu << 16));
                }
                b.DrawIndexAuto(3);
                // The state other draws take as theirs.
                set(b, Vulkan::KeyReg::CbBlend0Control, 0);
                set(b, CbColorControl, (1u << 4) | (0xCCu << 16));
                if (two) {
                    set(b, cb1 + W::Info, 0);
                    set(b, cb1 + W::Base, 0);
                }
                Run(b);
                for (u32 k = 0; k < targets.size(); ++k) {
                    const Target& t = targets[k];
                    const Surface each = bytes_surface(t);
                    for (u32 c = 0; c < t.channels; ++c) {
                        if (((d.target_mask >> (4 * k + c)) & 1) == 0) {
                            continue;
                        }
                        const u32 byte = d.eliminate
                                             ? (kClearWord >> (8 * c)) & 0xFF
                                             : stored(t, d.blended.value_or(d.value), c);
                        const u32 columns = d.eliminate ? 64 : d.covered;
                        for (u32 y = 0; y < 8; ++y) {
                            for (u32 x = 0; x < columns; ++x) {
                                bytes.DrawTexel(each, x * t.channels + c, y, byte, true);
                            }
                        }
                    }
                }
            };
            const Target r8{0, 1, true};
            switch (row.variant) {
            case 0: {
                SCOPED_TRACE("an R8 sRGB target blended ONE + ONE");
                draw({r8}, {0.25f, 64});
                read("drawn", r8);
                // SRCBLEND ONE, DESTBLEND ONE, DST_PLUS_SRC, alpha the same, on.
                draw({r8}, {.value = 0.25f, .covered = 16, .blend = 1u | (1u << 8) | (1u << 30),
                            .blended = 0.5f});
                read("blended", r8);
                break;
            }
            case 1: {
                SCOPED_TRACE("an R8G8 sRGB target, channel 1 written alone");
                const Target rg{0, 2, true};
                draw({rg}, {0.5f, 32});
                read("drawn", rg);
                draw({rg}, {.value = 0.25f, .covered = 16, .target_mask = 0x2});
                read("channel 1 drawn", rg);
                break;
            }
            case 2: {
                SCOPED_TRACE("an R8 unorm and an R8 sRGB target drawn in turn");
                const Target unorm{0, 1, false};
                const Target srgb{0x1000, 1, true};
                for (const auto& [value, covered] : {std::pair{0.75f, 64u}, {0.25f, 16u}}) {
                    draw({unorm}, {value, covered});
                    read("the unorm one drawn", unorm);
                    draw({srgb}, {value, covered});
                    read("the sRGB one drawn", srgb);
                    read("the sRGB one drawn", unorm);
                }
                break;
            }
            case 3: {
                SCOPED_TRACE("values at the encoding's edges");
                const float nan = std::bit_cast<float>(0x7FC00000u);
                const float inf = std::numeric_limits<float>::infinity();
                u32 covered = 64;
                for (const float value : {nan, 0.00313f, 0.0034f, 0.003f, inf, -0.0f}) {
                    draw({r8}, {value, covered});
                    read("drawn", r8);
                    covered -= 8;
                }
                break;
            }
            case 4: {
                SCOPED_TRACE("two sRGB targets in one draw");
                const std::vector<u32> words = ks::test::WithBinaryInfo(
                    Assemble("v_mov_b32 v2, s0\n"
                             "exp mrt0 v2, v2, v2, v2 vm\n"
                             "exp mrt1 v2, v2, v2, v2 done vm\n"
                             "s_endpgm\n"),
                    0x0D08);
                Store(base + kTwoTargetsProgram,
                      {reinterpret_cast<const u8*>(words.data()), words.size() * 4});
                const Target one{0, 1, true};
                const Target four{0x1000, 4, true};
                draw({one, four}, {0.8f, 32});
                read("drawn", one);
                read("drawn", four);
                const Target four_first{0, 4, true};
                const Target one_second{0x1000, 1, true};
                draw({four_first, one_second}, {0.15f, 16});
                read("drawn with the formats swapped", four_first);
                read("drawn with the formats swapped", one_second);
                break;
            }
            case 5: {
                SCOPED_TRACE("an R8 sRGB target read by sRGB and unorm textures");
                for (const auto& [value, covered] : {std::pair{0.5f, 64u}, {0.25f, 16u}}) {
                    draw({r8}, {value, covered});
                    read("drawn", r8);
                    for (const bool as_srgb : {true, false}) {
                        SCOPED_TRACE(as_srgb ? "read by R8 sRGB" : "read by R8 unorm");
                        AmdGpu::Image tsharp = Shader::Testing::PackImage(
                            {.base = address,
                             .dfmt = AmdGpu::DataFormat::Format8,
                             .nfmt = as_srgb ? AmdGpu::NumberFormat::Srgb
                                             : AmdGpu::NumberFormat::Unorm,
                             .width = 64,
                             .height = 8,
                             .pitch = 64});
                        tsharp.words[3] |= 8u << 20;
                        Pm4Builder b;
                        ReadImage(b, tsharp, 64, 8);
                        Run(b);
                        const auto* texels = reinterpret_cast<const float*>(base + kOutput);
                        u32 wrong = 0;
                        std::string first;
                        for (u32 y = 0; y < 8; ++y) {
                            for (u32 x = 0; x < 64; ++x) {
                                const double byte = bytes.Newest(y * 64 + x) / 255.0;
                                const double expected =
                                    !as_srgb           ? byte
                                    : byte <= 0.04045 ? byte / 12.92
                                                       : std::pow((byte + 0.055) / 1.055, 2.4);
                                const float got = texels[y * Stride(64) + x];
                                if (!(std::abs(got - expected) < 1.0 / 1024) && wrong++ == 0) {
                                    first = fmt::format("texel ({}, {}) reads {}, expected {}",
                                                        x, y, got, expected);
                                }
                            }
                        }
                        EXPECT_EQ(wrong, 0u) << "texels of 512 wrong; " << first;
                    }
                }
                break;
            }
            case 6:
            case 7: {
                const Target t = row.variant == 6 ? r8 : Target{0, 4, true};
                SCOPED_TRACE(fmt::format("a fast clear of a {}-channel sRGB target", t.channels));
                draw({t}, {.value = 0.25f, .covered = 64, .fast_clear = true});
                read("drawn", t);
                {
                    SCOPED_TRACE("the CMASK filled and the clear eliminated");
                    Pm4Builder b;
                    b.DmaData(2, 0, 0, address + cmask_at, 0x40);
                    Run(b);
                    bytes.MemoryWrite(cmask_at, std::vector<u8>(0x40, 0));
                    draw({t}, {.value = 0.0f, .covered = 64, .fast_clear = true,
                               .eliminate = true});
                    read("cleared", t);
                }
                draw({t}, {.value = 0.8f, .covered = 16, .fast_clear = true});
                read("drawn after the clear", t);
                break;
            }
            }
            break;
        }
        case Order::Z16DepthComparedInSixteenBits: {
            using namespace Vulkan::RasterizerRegs;
            const bool stencil = row.variant % 2 == 0;
            const bool offsets = row.variant == 2 || row.variant == 3;
            const Surface depth = MakeSurface(row.tile_mode, 64, 64, 64, 2);
            const Surface plane = MakeSurface(row.tile_mode, 64, 64, 64, 1).At(0x10000);
            const u64 size = plane.at + plane.Bytes();
            ASSERT_LE(size, half);
            const u64 colour_at = source + 0x8000;
            const Surface colour = MakeSurface(8, 64, 64, 64, 4);
            SCOPED_TRACE(fmt::format("a Z16 target {} a stencil plane in depth tile mode {}",
                                     stencil ? "with" : "without", row.tile_mode));
            std::vector<u8> initial(size, 3);
            for (u64 i = 0; i + 2 <= depth.Bytes(); i += 2) {
                initial[i] = 0x00;
                initial[i + 1] = 0x40; // 0.25
            }
            Store(address, initial);
            Bytes bytes{initial};
            Bytes colour_bytes{Initial(colour_at, colour.Bytes(), cell + 1)};
            // ZFUNC: 1 LESS, 2 EQUAL, 4 GREATER, 5 NOT_EQUAL, 6 GEQUAL, 7 ALWAYS.
            const auto passes = [](u32 func, u32 fragment, u32 held) {
                switch (func) {
                case 1: return fragment < held;
                case 2: return fragment == held;
                case 4: return fragment > held;
                case 5: return fragment != held;
                case 6: return fragment >= held;
                default: return true;
                }
            };
            constexpr const char* kFuncs[] = {"NEVER", "LESS",     "EQUAL",  "LEQUAL",
                                              "GREATER", "NOT_EQUAL", "GEQUAL", "ALWAYS"};
            // Depth `steps` / 65535 tested by `func` and written where it
            // passes (and stencil `value`, colour `value`), over `covered`
            // columns; with `units`, a constant depth offset of that many.
            // With `clear` (DB_RENDER_CONTROL bit 0: depth, bit 1: stencil),
            // the draw clears with the DB's clear values (depth `steps`,
            // stencil 7), its depth test always passing and writes on (a
            // depth clear takes them), the stencil test off; a stencil-only
            // clear writes its depth.
            const auto tested = [&](double steps, u32 func, u32 covered, float units,
                                    u32 clear = 0) {
                const float z = static_cast<float>(steps / 65535.0);
                // The guest's 16-bit depth: offset by units of one step, rounded once.
                const u32 fragment =
                    static_cast<u32>(std::lround(static_cast<double>(z) * 65535.0 + units));
                SCOPED_TRACE(fmt::format("{} steps{} tested {} over {} columns", steps,
                                         units != 0 ? fmt::format(" offset by {} units", units)
                                                    : std::string{},
                                         kFuncs[func], covered));
                const u32 value = next();
                const u32 stencil_value = (value & 0x3F) | 0x40;
                std::vector<std::pair<u32, u32>> passing;
                for (u32 y = 0; y < depth.height; ++y) {
                    for (u32 x = 0; x < covered; ++x) {
                        if (passes(func, fragment, bytes.Texel(depth, x, y, false))) {
                            passing.emplace_back(x, y);
                        }
                    }
                }
                Pm4Builder b;
                const auto set = [&](u32 reg, u32 word) {
                    b.SetContextReg(reg - AmdGpu::Reg::ContextBase, {word});
                };
                const u64 at = DepthVertices(z);
                set(DbRenderControl, clear);
                set(DbDepthClear, std::bit_cast<u32>(z));
                set(DbStencilClear, 7);
                set(DbDepthControl,
                    clear != 0 ? 0x2u | 0x4u | (7u << 4)
                               : 0x2u | 0x4u | (func << 4) | (stencil ? 0x1u | (7u << 8) : 0u));
                set(DbStencilControl, stencil ? 4u << 4 : 0u);
                const u32 ref_mask =
                    stencil_value | (0xFFu << 8) | (0xFFu << 16) | (stencil_value << 24);
                set(DbStencilRefMask, ref_mask);
                set(DbStencilRefMaskBf, ref_mask);
                set(DbDepthView, 0);
                set(DbHtileDataBase, 0);
                // POLY_OFFSET_FRONT_ENABLE and BACK; the offset in units of
                // a 16-bit step (POLY_OFFSET_NEG_NUM_DB_BITS -16).
                set(PaSuScModeCntl, units != 0 ? (1u << 11) | (1u << 12) : 0u);
                set(PaSuPolyOffsetClamp, 0);
                set(PaSuPolyOffsetFrontScale, 0);
                set(PaSuPolyOffsetBackScale, 0);
                set(PaSuPolyOffsetFrontOffset, std::bit_cast<u32>(units));
                set(PaSuPolyOffsetBackOffset, std::bit_cast<u32>(units));
                set(PaSuPolyOffsetClamp - 1, 0xF0);
                const u32 z_base = static_cast<u32>(address >> 8);
                const u32 s_base = static_cast<u32>((address + plane.at) >> 8);
                b.SetContextReg(DbZInfo - AmdGpu::Reg::ContextBase,
                                {1u | (depth.tile_mode << 20),
                                 (stencil ? 1u : 0u) | (depth.tile_mode << 20), z_base,
                                 stencil ? s_base : 0u, z_base, stencil ? s_base : 0u,
                                 (depth.pitch / 8 - 1) | ((depth.height / 8 - 1) << 11)});
                b.SetContextReg(DbZInfo + 7 - AmdGpu::Reg::ContextBase,
                                {depth.pitch * depth.height / 64 - 1});
                ks::test::AppendR32TargetDraw(b, {.vertex_program = base + kVertexProgram,
                                                  .pixel_program = base + kPixelProgram,
                                                  .vertices = at,
                                                  .address = colour_at,
                                                  .tile_mode = 8,
                                                  .width = colour.width,
                                                  .height = colour.height,
                                                  .pitch = colour.layout.mips[0].pitch,
                                                  .rows = colour.layout.mips[0].height,
                                                  .value = value,
                                                  .covered = covered});
                set(PaSuScModeCntl, 0);
                Run(b);
                for (const auto& [x, y] : passing) {
                    colour_bytes.DrawTexel(colour, x, y, value, true);
                    if ((clear & 1) == 0) {
                        bytes.DrawTexel(depth, x, y, fragment, true);
                    }
                    if (clear == 0 && stencil) {
                        bytes.DrawTexel(plane, x, y, stencil_value, true);
                    }
                }
                if ((clear & 1) != 0) {
                    bytes.Draw(depth, fragment, depth.width, true);
                }
                if ((clear & 2) != 0) {
                    bytes.Draw(plane, 7, plane.width, true);
                }
                ReadAndCheck("the colour read", colour_at, colour_bytes, colour, false);
                ReadAndCheck("the depth read by R16", address, bytes, depth, false);
                if (stencil) {
                    ReadAndCheck("the plane read by R8", address, bytes, plane, true);
                }
            };
            if (row.variant == 4 || row.variant == 5) {
                // The depth read by an R16 unorm texture: the guest's
                // 16-bit value over 65535.
                for (const auto& [steps, covered] : {std::pair{49151.25, 64u}, {16384.0, 32u}}) {
                    tested(steps, 7, covered, 0.0f);
                    AmdGpu::Image tsharp = Shader::Testing::PackImage(
                        {.base = address,
                         .dfmt = AmdGpu::DataFormat::Format16,
                         .nfmt = AmdGpu::NumberFormat::Unorm,
                         .width = 64,
                         .height = 64,
                         .pitch = 64});
                    tsharp.words[3] |= row.tile_mode << 20;
                    Pm4Builder b;
                    ReadImage(b, tsharp, 64, 64);
                    Run(b);
                    const auto* texels = reinterpret_cast<const float*>(base + kOutput);
                    u32 wrong = 0;
                    std::string first;
                    for (u32 y = 0; y < 64; ++y) {
                        for (u32 x = 0; x < 64; ++x) {
                            const float expected =
                                static_cast<float>(bytes.Texel(depth, x, y, false) / 65535.0);
                            const float got = texels[y * Stride(64) + x];
                            if (std::abs(got - expected) > 1e-7f && wrong++ == 0) {
                                first = fmt::format("texel ({}, {}) reads {}, expected {}", x, y,
                                                    got, expected);
                            }
                        }
                    }
                    EXPECT_EQ(wrong, 0u) << "texels of 4096 of the R16 unorm read wrong; " << first;
                }
                break;
            }
            if (row.variant == 6) {
                // A stencil-only clear, then a depth-only clear.
                tested(49151.0, 7, 64, 0.0f);
                tested(30000.0, 7, 32, 0.0f, 2);
                tested(16384.0, 7, 16, 0.0f, 1);
                tested(20000.0, 1, 32, 0.0f);
                break;
            }
            if (offsets) {
                tested(16384.0, 7, 64, 0.0f);
                tested(16384.0, 4, 64, 2.0f);
                tested(16384.0, 1, 16, -1.0f);
                break;
            }
            for (u32 time = 0; time < 2; ++time) {
                SCOPED_TRACE(fmt::format("time {}", time));
                tested(1000.3, 7, 64, 0.0f);
                tested(1000.1, 1, 48, 0.0f);
                tested(1000.45, 2, 32, 0.0f);
                tested(1000.49, 4, 24, 0.0f);
                tested(999.52, 6, 16, 0.0f);
                tested(1000.2, 5, 8, 0.0f);
            }
            break;
        }
        }
    }

    /// A Z32_FLOAT target of a frame's size (1280x720, or 1920x1080 with
    /// variant 7) in depth tile mode 2, its rows short of a whole row of
    /// macro tiles: drawn over every column, then over the left half; its
    /// last row of macro tiles read by an R32 texture of that row (its
    /// texels past the registers' rows the padding, the guest's); the game
    /// stores over 4 KiB from the first byte past the registers' share;
    /// drawn over 8 columns; read again. Guest memory byte by byte.
    void FrameSizedDepthTarget(const Row& row, u64 address, u32 cell) {
        const u32 width = row.variant == 6 ? 1280 : 1920;
        const u32 height = row.variant == 6 ? 720 : 1080;
        const Surface depth = MakeSurface(2, width, height, width, 4);
        const u64 share = u64{width} * height * 4;
        const VideoCore::MacroTileExtent macro =
            VideoCore::GetMacroTileExtents(static_cast<AmdGpu::TileMode>(2), 32, 1, false);
        const u32 last_row = height / macro.height * macro.height;
        const Surface last =
            MakeSurface(2, width, macro.height, width, 4).At(u64{last_row} * width * 4);
        ASSERT_LE(depth.Bytes(), CellsOf(row) * kCellBytes);
        ASSERT_EQ(last.at + last.Bytes(), depth.Bytes());
        SCOPED_TRACE(fmt::format("a Z32_FLOAT {}x{} target in depth tile mode 2 ({} bytes by "
                                 "its registers, {} as laid out), its rows {}..{} read by R32",
                                 width, height, share, depth.Bytes(), last_row,
                                 last_row + macro.height));
        const std::vector<u8> initial = DepthPattern(depth.Bytes(), 4, cell);
        Store(address, initial);
        Bytes bytes{initial};
        const auto depth_draw = [&](float z, u32 covered) {
            Pm4Builder b;
            DepthDraw(b, address, depth, z, covered);
            Run(b);
            bytes.Draw(depth, std::bit_cast<u32>(z), covered, true);
        };
        depth_draw(0.5f, width);
        depth_draw(0.75f, width / 2);
        ReadAndCheck("the last row of macro tiles read", address, bytes, last, true);
        const std::vector<u32> words(1024, 0x3E900000u);
        const std::span<const u8> stored{reinterpret_cast<const u8*>(words.data()), 4096};
        Store(address + share, stored);
        bytes.MemoryWrite(share, stored);
        depth_draw(0.25f, 8);
        ReadAndCheck("the last row read after a store past the registers' share and a draw",
                     address, bytes, last, true);
    }
    /// Texel (thread, group y) of the T#s at dwords 0, 8 and 16 of the table
    /// user data 4-5 points at into channels x, y, z of element y x 64 +
    /// thread of the R32G32B32A32 buffer in user data 0-3.
    void PlaceViewsProgram() {
        const std::vector<u32> words = ks::test::WithBinaryInfo(
            Assemble("s_load_dwordx8 s[16:23], s[4:5], 0x0\n"
                     "s_load_dwordx8 s[24:31], s[4:5], 0x8\n"
                     "s_load_dwordx8 s[32:39], s[4:5], 0x10\n"
                     "v_mov_b32 v1, v0\n"
                     "v_mov_b32 v2, s7\n"
                     "s_lshl_b32 s10, s7, 6\n"
                     "v_add_i32 v7, vcc, s10, v0\n"
                     "s_waitcnt lgkmcnt(0)\n"
                     "image_load v3, v[1:2], s[16:23] dmask:0x1 unorm\n"
                     "image_load v4, v[1:2], s[24:31] dmask:0x1 unorm\n"
                     "image_load v5, v[1:2], s[32:39] dmask:0x1 unorm\n"
                     "v_mov_b32 v6, 0\n"
                     "s_waitcnt vmcnt(0)\n"
                     "buffer_store_format_xyzw v[3:6], v7, s[0:3], 0 idxen\n"
                     "s_endpgm\n"),
            0x0D07);
        Store(base + kViewsProgram, {reinterpret_cast<const u8*>(words.data()), words.size() * 4});
    }
    /// Element (group x 64 + thread) of the texel buffer in user data 4-7
    /// into element of the R32G32B32A32 buffer in 0-3, four channels.
    void PlaceTexelBufferProgram() {
        const std::vector<u32> words = ks::test::WithBinaryInfo(
            Assemble("s_lshl_b32 s9, s8, 6\n"
                     "v_add_i32 v0, vcc, s9, v0\n"
                     "buffer_load_format_xyzw v[1:4], v0, s[4:7], 0 idxen\n"
                     "s_waitcnt vmcnt(0)\n"
                     "buffer_store_format_xyzw v[1:4], v0, s[0:3], 0 idxen\n"
                     "s_endpgm\n"),
            0x0D06);
        Store(base + kTexelBufferProgram,
              {reinterpret_cast<const u8*>(words.data()), words.size() * 4});
    }
    /// A draw at depth `z` into the Z32_FLOAT target `depth` at
    /// `depth_address` (with a stencil plane at `stencil_address` unless 0):
    /// with `write`, the test always passing and the depth written (and
    /// stencil 9); else the test `func` (LESS, or 7 ALWAYS), the depth not
    /// written and stencil `stencil_value` REPLACEd where it passes. The
    /// colour `value` goes to the R32 target `colour` at `colour_address`
    /// (where it lies there), over the columns left of `covered`.
    void DepthTestDraw(Pm4Builder& b, u64 depth_address, u64 stencil_address,
                       const Surface& depth, float z, bool write, u32 stencil_value,
                       u64 colour_address, const Surface& colour, u32 value,
                       u32 covered = ~0u, u32 func = 1) {
        using namespace Vulkan::RasterizerRegs;
        const auto set = [&](u32 reg, u32 word) {
            b.SetContextReg(reg - AmdGpu::Reg::ContextBase, {word});
        };
        const u64 at = DepthVertices(z);
        const bool stencil = stencil_address != 0;
        const u32 depth_control = write ? 0x2u | 0x4u | (7u << 4) : 0x2u | (func << 4);
        set(DbRenderControl, 0);
        set(DbDepthControl, depth_control | (stencil ? 0x1u | (7u << 8) : 0u));
        // REPLACE where both tests pass.
        set(DbStencilControl, stencil ? 4u << 4 : 0u);
        const u32 ref_mask = stencil_value | (0xFFu << 8) | (0xFFu << 16) | (stencil_value << 24);
        set(DbStencilRefMask, ref_mask);
        set(DbStencilRefMaskBf, ref_mask);
        set(DbDepthView, 0);
        set(DbHtileDataBase, 0);
        const u32 z_base = static_cast<u32>(depth_address >> 8);
        const u32 s_base = static_cast<u32>(stencil_address >> 8);
        b.SetContextReg(DbZInfo - AmdGpu::Reg::ContextBase,
                        {3u | (depth.tile_mode << 20),
                         (stencil ? 1u : 0u) | (depth.tile_mode << 20), z_base, s_base, z_base,
                         s_base, (depth.pitch / 8 - 1) | ((depth.height / 8 - 1) << 11)});
        b.SetContextReg(DbZInfo + 7 - AmdGpu::Reg::ContextBase,
                        {depth.pitch * depth.height / 64 - 1});
        ks::test::AppendR32TargetDraw(b, {.vertex_program = base + kVertexProgram,
                                          .pixel_program = base + kPixelProgram,
                                          .vertices = at,
                                          .address = colour_address + colour.at,
                                          .tile_mode = colour.tile_mode,
                                          .width = colour.width,
                                          .height = colour.height,
                                          .pitch = colour.layout.mips[0].pitch,
                                          .rows = colour.layout.mips[0].height,
                                          .value = value,
                                          .covered = std::min(covered, colour.width)});
    }
};

TEST_P(WriteOrderMoreTest, EveryTexelAndGuestByteHoldsTheNewestWriters) {
    RunTable();
}

// The rows KnownFailure names, failing as it says (run with
// --gtest_also_run_disabled_tests).
class DISABLED_WriteOrderMoreFailingTest : public WriteOrderMoreTest {};

TEST_P(DISABLED_WriteOrderMoreFailingTest, EveryTexelAndGuestByteHoldsTheNewestWriters) {
    RunTable(true);
}

std::vector<Param> Params() {
    std::vector<Param> params;
    for (u32 order = 0; order < std::size(kOrderNames); ++order) {
        for (const Mode& mode : ks::test::kRasterizerModes) {
            params.push_back({mode, static_cast<Order>(order)});
        }
    }
    return params;
}

INSTANTIATE_TEST_SUITE_P(Modes, WriteOrderMoreTest, ::testing::ValuesIn(Params()), ParamName);

std::vector<Param> FailingParams() {
    std::vector<Param> params;
    for (const Param& param : Params()) {
        const std::vector<Row> rows = Table(param.order);
        if (std::any_of(rows.begin(), rows.end(),
                        [&](const Row& row) {
                            return KnownFailure(row, param.mode) != nullptr;
                        })) {
            params.push_back(param);
        }
    }
    return params;
}

INSTANTIATE_TEST_SUITE_P(Modes, DISABLED_WriteOrderMoreFailingTest,
                         ::testing::ValuesIn(FailingParams()), ParamName);
// Empty while no row fails.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DISABLED_WriteOrderMoreFailingTest);

} // namespace
