// The performance report's text: each block for fixed counters against its
// expected text, the blocks that appear only with their profile, the frame
// rate's edge cases, the top-entry lists and the packet line's breakdown.
#include <string>

#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/rasterizer/perf_report.h"

namespace {

using namespace Vulkan::Perf;

/// One tick is a microsecond: 1000 ticks print as 1 ms.
Report FixedReport() {
    // Nearly every counter gets its own value, so two fields swapped in the formatter change the
    // text. A new field needs a distinct value here and its place in the expected block below.
    Report r;
    r.tsc_hz = 1'000'000;
    // The rate comes from flips over wall time: 150 flips in 5 s give fps=30.0. The ts pair prints
    // timestamps over submissions, 290/310.
    r.frame = {.frame = 300, .flips = 150, .frames = 300, .wall_ns = 5'000'000'000,
               .gpu_ns = 12'340'000, .timestamps = 290, .drops = 2, .submit_ticks = 4500,
               .draws = 1000, .dispatches = 20, .submissions = 310};
    // Each pair is a count and its ticks, so {4, 8000} prints as 4/8ms.
    r.cp = {.busy_ticks = 2'000'000, .idle_ticks = 3'000'000, .video_out_waits = {4, 8000},
            .register_waits = {5, 10000}, .idle_visits = 6, .submit_lock_waits = {7, 14000},
            .submit_and_flips = 150, .submit_dones = 300};
    // Positional, so the order must match the struct: flips, idle count, then six times, where
    // 1000 prints as 1ms.
    r.present = {150, 3, 1000, 2000, 3000, 4000, 5000, 6000};
    // Two units meet here. The pairs print 1000 as 1ms, while the fields ending in _ns need
    // 1'000'000 for the same text.
    r.waits = {.finish = {1, 1000}, .ring = {2, 2000}, .fault = {3, 3000},
               .image_download = {4, 4000}, .readbacks_offloaded = 5,
               .readback_round_trip_ns = 6'000'000, .readback_wait_ns = 7'000'000,
               .readbacks_busy = 8, .readbacks_sync = 9, .readback_sync_ns = 10'000'000};
    // The inner list holds the nine "why" reasons. The rest runs on from 10 to 31 in printed
    // order, so a field inserted in the struct shifts every number after it.
    r.cuts = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
              21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
    // 9216 is a byte count (9KB) and 11000 a time (11ms); the others print as they are. Nothing
    // here sets the values behind cpu_tile and cpu_detile, which print 0.
    r.misc = {1, 2, 3, 4, 5, 6, 7, 8, 9216, 10, 11000, 12, 13, 14, 15, 16, 17, 18, 19};
    // The VEH total is not stored: it is the sum of both kinds, 3 + 4 = 7.
    r.veh.write_faults = 3;
    r.veh.read_faults = 4;
    r.veh.pages = {{0x7000, 5}, {0x8000, 2}};
    r.veh.instructions = {{0x401000, 6}};
    // ring_full appears under the label inline_full. The resident bytes and the sync wait are
    // scaled to KB and ms but printed without a unit: res=3/4 and sync=5/6.
    r.stream = {.jobs = 40, .bytes = 8192, .min_bytes = 192, .ring_full = 1, .unresolved = 2,
                .resident = 3, .resident_bytes = 4096, .sync_waits = 5,
                .sync_wait_ns = 6'000'000};
    r.copy_shader = {.count = 7, .isolated = 2, .bytes = 20480};
    r.small_timer_yields = 9;
    // Already formatted text, which goes into the line unchanged after eq=.
    r.event_queues = "flip:2/1ms(ev=2)";
    return r;
}

TEST(PerfReport, TheFrameBlockEqualsItsTextForFixedCounters) {
    const std::vector<std::string> blocks = FormatBlocks(FixedReport());
    ASSERT_EQ(blocks.size(), 1u); // no profile collected: one block
    // The whole block is compared, so changing a label, a blank or a precision in the formatter
    // means changing this text too.
    EXPECT_EQ(blocks[0],
              "[Perf] FRAME frame=300 flips=150 fps=30.0 wall=5000ms gpu=12.3ms(ts=290/310 "
              "drop=2) sub_cpu=4.5ms (draws=1000 disp=20 sub=310) per300t\n"
              "[Perf] CP active=2000ms sleep=3000ms volabel=4/8ms wait=5/10ms poll=6 "
              "gnm_idle=7/14ms (flips=150 done=300) per300f\n"
              "[Perf] PRESENT flips=150 idle=3 getframe=1ms acq=2ms prep=3ms lock=4ms khr=5ms "
              "sub=6ms per300f\n"
              "[Perf] WAITS finish=1/1ms ring=2/2ms fault=3/3ms dlimg=4/4ms "
              "dlbuf_off=5/send=6ms/wait=7ms(busy=8) dlbuf_sync=9/10ms per300f\n"
              "[Perf] GPU_CUTS why[endf=1 drain=2 ivl=3 wr=4 rb=5 wait=6 fin=7 host=8 oth=9] "
              "rpass=10/11/12 bar=13(endr=14 eall=15 img=16) buf[raw=17(cp=18 cs=19 gx=20) "
              "war=21 dma=22 sub=23 img_only=24 db_kept=25] img_src[tex=26 stor=27 fbl=28 rt=29 "
              "db=30 xfer=31] per300t\n"
              "[Perf] GPU_MISC copy=1 fill=2 upimg=3 dnimg=4 fault_d=5 tile=6 detile=7 "
              "cpu_tile=0 cpu_detile=0 async_img=8/9KB(bg=10/11ms) desc[push=12 hit=13 heap=14 upd=15 reuse=16 fresh=17 "
              "live=18 pool=19] per300f\n"
              "[Perf] VEH total=7 (write=3 read=4) hot_pg: 0x7000/5 0x8000/2 top_rip: 0x401000/6 "
              "per300f\n"
              "[Perf] STREAM jobs=40 bytes=8 KB (min_b=192 inline_full=1 unres=2) res=3/4 "
              "sync=5/6 per300f\n"
              "[Perf] HLE_COPY sh:c52f5136 count=7 (isolated=2) bytes=20 KB per300f\n"
              "[Perf] GUEST_EQ small_y=9 eq=flip:2/1ms(ev=2) per300f\n");
}

TEST(PerfReport, ProfileBlocksFollowInOrderWhenCollected) {
    Report r = FixedReport();
    Vulkan::GpuProfSummary g;
    g.valid = true;
    g.frame_ms = 16.5;
    // The printed zones figure is the sum of the five zone times: 10 + 2 + 0.5 + 1.25 + 0.25 =
    // 14.00ms. It is separate from frame_gpu.
    g.gfx_ms = 10.0;
    g.gfx_count = 3;
    g.comp_ms = 2.0;
    g.comp_count = 2;
    g.detile_ms = 0.5;
    g.detile_count = 1;
    g.xfer_ms = 1.25;
    g.xfer_count = 4;
    g.bar_ms = 0.25;
    g.bar_count = 5;
    g.drops = 1;
    // Class order is cp, fl, up, dn, ci. The times add up to 1.3 and not to xfer_ms, as each is
    // printed as given; ci shows its time even with a count of 0.
    g.xfer_class_ms = {0.5, 0.25, 0.25, 0.1, 0.2};
    g.xfer_class_count = {1, 1, 1, 1, 0};
    g.xfer_class_bytes = {1024, 2048, 4096, 0, 0};
    g.top_rpasses[0] = {0xabc, 3, 2, 1920, 1080, 10.0};
    g.top_compute[0] = {0x1234, 2, 0, 0, 0, 2.0};
    // Transfers reuse the entry's fields: the first holds the bytes (4096 is 4KB) and the fourth
    // the class index, where 2 is "up".
    g.top_xfers[0] = {4096, 1, 0, 2, 0, 0.25};
    r.gpu_profile = g;

    VideoCore::UpimgFrameProfile u{};
    u.valid = 1;
    u.uploads = 3;
    u.upload_bytes = 3072;
    u.cause_counts = {1, 1, 1, 0};
    u.cause_bytes = {1024, 1024, 1024, 0};
    // The two arrays order their kinds differently: rt is index 2 among the sites but index 1
    // among the uses.
    u.site_counts = {1, 0, 2, 0, 0};
    u.use_counts = {1, 2, 0, 0};
    u.gpu_modified = 1;
    u.tiled = 2;
    u.arena_source = 1;
    u.registered = 4;
    u.freed = 1;
    u.gpu_invalidations = 2;
    u.cpu_invalidations = 3;
    // The indices print as names: cause 2 is gpu, site 2 is rt and tag kind 1 is cs.
    u.top[0] = {.address = 0x10000, .tag = 0x20000, .tag_size = 8192, .size = 4096, .count = 2,
                .width = 64, .height = 16, .cause = 2, .site = 2, .tag_kind = 1};
    // With no tag set, the "<=" part is left out. The unset cause and site are 0, which print as
    // new and tx.
    u.top[1] = {.address = 0x30000, .size = 2048, .count = 1, .width = 32, .height = 16};
    u.top_count = 2;
    r.uploads = u;

    // A reference, so the later change to wall_ticks reaches the report. The two profiles above
    // were copied in, and a later change to them must go through r.
    CpProfile& p = r.cp_profile;
    p.valid = true;
    p.wall_ticks = 20000;
    p.draws = 100;
    p.dispatches = 5;
    // The eleven phases add up to 10750 ticks. "oth" is what remains of the wall time: 20000 -
    // 10750 = 9250 ticks, or 9.25.
    p.phase_ticks = {1000, 2000, 3000, 500, 0, 250, 0, 0, 4000, 0, 0};
    p.calls = 10;
    p.slots = 20;
    p.speculative = 3;
    p.vsharps = 4;
    p.written = 5;
    p.clamp_ticks = 100;
    p.obtain_ticks = 200;
    p.access_ticks = 300;
    p.lane_ticks = 400;
    p.lane_count = 6;
    p.lane_bytes = 2048;
    p.inline_ticks = 500;
    p.inline_count = 7;
    p.inline_bytes = 1024;
    p.arena_ticks = 600;
    p.arena_count = 8;
    p.arena_hits = 9;
    p.arena_clean = 10;
    // Splits arena_clean by reason, in the order w, s, t, b, c: 1 + 2 + 3 + 4 + 0 = 10.
    p.arena_clean_by = {1, 2, 3, 4, 0};
    p.arena_sync = 11;
    p.arena_sync_bytes = 3072;

    const std::vector<std::string> blocks = FormatBlocks(r);
    // An assertion that stops the test, since the checks below index up to blocks[3].
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[1],
              "[Perf] GPU_PROF frame_gpu=16.50ms (zones=14.00ms: gfx=10.00ms/3 comp=2.00ms/2 "
              "detile=0.50ms/1 xfer=1.25ms/4 bar=0.25ms/5 drops=1)\n"
              "[Perf] GPU_TOP rp[0xabc(1920x1080/c3/d2)=10.00ms] cs[0x1234(c2)=2.00ms]\n"
              "[Perf] GPU_XFER cp=0.50ms/1/1KB fl=0.25ms/1/2KB up=0.25ms/1/4KB dn=0.10ms/1/0KB "
              "ci=0.20ms/0/0KB top[up:4KB/c1=0.25ms]\n");
    EXPECT_EQ(blocks[2],
              "[Perf] GPU_UPIMG n=3/3KB cause[new=1/1KB cpu=1/1KB gpu=1/1KB mb=0/0KB] "
              "site[tx=1 st=0 rt=2 db=0 oth=0] use[tx=1 rt=2 db=0 st=0] gmod=1 tiled=2 gbuf=1 "
              "churn[+4 -1 igpu=2 icpu=3]\n"
              "[Perf] GPU_UPIMG_SRC [0x10000(64x16/gpu/rt/c2/4KB<=cs:0x20000/8KB) "
              "0x30000(32x16/new/tx/c1/2KB)]\n");
    EXPECT_EQ(blocks[3],
              "[Perf] CP_PROF wall=20.00ms draws=100 disp=5 (pop=1.00 pipe=2.00 rt=3.00 "
              "bbuf=0.50 btex=0.00 vtx=0.25 bar=0.00 desc=0.00 draw=4.00 cs=0.00 copy=0.00 "
              "oth=9.25)\n"
              "[Perf] CP_BBUF calls=10 slots=20 spec=3 vsharp=4 wr=5 t[clamp=0.10ms obt=0.20ms "
              "acc=0.30ms] obt[lane=0.40ms/6/2KB inl=0.50ms/7/1KB arena=0.60ms/8(hit=9 "
              "cln=10(w=1 s=2 t=3 b=4 c=0) syn=11/3KB)]\n");

    // Phases longer than the wall time leave nothing for "oth".
    p.wall_ticks = 1000;
    // 1000 - 10750 would fall below zero; the remainder is held at 0 instead.
    EXPECT_NE(FormatBlocks(r)[3].find(" oth=0.00)"), std::string::npos);
    // An upload profile that was not closed shows nothing.
    r.uploads->valid = 0;
    // The optional still holds a value here, so it is the valid flag that drops the block. The CP
    // profile then moves up to index 2.
    EXPECT_EQ(FormatBlocks(r).size(), 3u);
}

TEST(PerfReport, FrameRateAndTimesFollowTheirRules) {
    struct Case {
        u64 flips, frames, wall_ns, tsc_hz;
        const char* expected;
    } cases[] = {
        {150, 300, 5'000'000'000, 1'000'000, "fps=30.0 wall=5000ms"},
        {0, 300, 5'000'000'000, 1'000'000, "fps=60.0 wall=5000ms"}, // no flips: frames
        {150, 300, 999'999, 1'000'000, "fps=0.0 wall=0ms"},         // under 1 ms
        {150, 300, 5'000'000'000, 0, "sub_cpu=0.0ms"},              // frequency unknown
    };
    for (const Case& c : cases) {
        Report r = FixedReport();
        r.tsc_hz = c.tsc_hz;
        r.frame.flips = c.flips;
        r.frame.frames = c.frames;
        r.frame.wall_ns = c.wall_ns;
        const std::string text = FormatBlocks(r)[0];
        // Only a fragment is searched for, so each row pins its own rule and leaves the rest of
        // the block to the full comparison above.
        EXPECT_NE(text.find(c.expected), std::string::npos) << c.expected << "\n" << text;
    }
    Report r = FixedReport();
    r.tsc_hz = 0;
    // A zero frequency must not be divided by: tick times print as 0ms.
    EXPECT_NE(FormatBlocks(r)[0].find("[Perf] CP active=0ms sleep=0ms"), std::string::npos);
    r.veh = {};
    // With empty lists the hot_pg and top_rip labels vanish as well.
    EXPECT_NE(FormatBlocks(r)[0].find("[Perf] VEH total=0 (write=0 read=0) per300f\n"),
              std::string::npos);
}

TEST(PerfReport, TopEntriesListThoseWithACount) {
    using Entry = Vulkan::GpuProfSummary::TopEntry;
    struct Case {
        // In the second row an empty entry sits between two filled ones: it is skipped and does
        // not end the list. Compute rows leave out the size and the d value, so 9, 1 and 1 never
        // show.
        std::array<Entry, 4> entries;
        bool render_pass;
        std::string start;
        const char* expected;
    } cases[] = {
        {{}, true, "", "none"},
        {{Entry{0x10, 1, 1, 640, 480, 1.5}, Entry{}, Entry{0x20, 2, 0, 320, 240, 0.25}}, true, "",
         "0x10(640x480/c1/d1)=1.50ms 0x20(320x240/c2/d0)=0.25ms"},
        {{Entry{0x30, 4, 9, 1, 1, 3.0}}, false, "", "0x30(c4)=3.00ms"},
        {{Entry{0x30, 4, 9, 1, 1, 3.0}}, false, "x", "x 0x30(c4)=3.00ms"}, // appended with a blank
    };
    for (const Case& c : cases) {
        std::string text = c.start;
        // Appends to the text it is given, and puts a blank first only when that text is not
        // empty.
        FormatTopEntries(text, c.entries, c.render_pass);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(PerfReport, PacketLineNamesTheSixLargestOpcodesAndClearsThem) {
    PacketCounters c;
    c.draws = 1;
    c.predicated = 2;
    c.dispatches = 3;
    c.occlusion = 4;
    c.set_predication = 5;
    c.run_packets = 6;
    c.runs = 7;
    c.outer = 8;
    // Eight opcodes, two more than the line names. 0x10 and 0x37 tie at 9 to show that the lower
    // opcode goes first.
    const std::pair<u32, u64> counts[] = {{0x2d, 5}, {0x10, 9}, {0x37, 9}, {0x46, 1},
                                          {0x58, 2}, {0x69, 3}, {0x7a, 4}, {0x03, 1}};
    for (const auto& [opcode, count] : counts) {
        c.breakers[opcode] = count;
    }
    // Formatting also changes the counters, so the order of the calls from here on matters.
    EXPECT_EQ(FormatPacketLine(c),
              "PACKETS draws=1 predicated=2 dispatch=3 occl=4 setpred=5 run=6 runs=7 outer=8 "
              "brk=0x10:9,0x37:9,0x2d:5,0x7a:4,0x69:3,0x58:2 per300f");
    // The six named are cleared; the two 1s are left, lowest opcode first.
    EXPECT_EQ(c.breakers[0x10], 0u);
    EXPECT_NE(FormatPacketLine(c).find("brk=0x03:1,0x46:1 per300f"), std::string::npos);
    // The call before named and cleared the last two, so this third one has an empty list.
    EXPECT_NE(FormatPacketLine(c).find("brk= per300f"), std::string::npos);
}

} // namespace
