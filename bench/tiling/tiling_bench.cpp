// Detile and tile throughput of the tile manager on the test device, for
// every tiled mode at 8, 16, 32, 64, 96 and 128 bits per element (16 MiB of
// guest bytes: 4096 x 4096 down to 1024 x 1024 elements, the height divided
// by the thickness of thick modes; 15.9 MiB at 96 bits). Each iteration
// records the conversion and waits for the GPU; pipelines are built before
// timing. The floor is a single-thread memcpy of the same 16 MiB. Tiling
// includes the image-to-buffer copy, which BM_ImageCopy times alone; the CPU
// reference of the addressing converts the same image for comparison.
//
// BM_CpuDetile and BM_CpuTile time the tile manager's CPU converter on the
// same images (host memory to host memory, one thread). The /size/ series
// time both converters on one image shape at sizes from 16 KiB to 16 MiB:
// where their CPU-ms cross is the tile manager's CPU threshold (on the test
// device the GPU's work runs on the CPU too, so cpu_ms is the comparison).
// The CPU converters also report of_memcpy: their speed as a share of a
// memcpy of the same bytes between the same buffers, timed right after. Their
// buffers start on 64-byte lines, as the texture host's do.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "gcn_tiling/element_format.h"
#include "gcn_tiling/gcn_tiling.h"
#include "gpu/video_core/buffer_cache/stream_buffer.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/texture_cache/image.h"
#include "gpu/video_core/texture_cache/tile_manager.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

using AmdGpu::TileMode;
using VideoCore::MemoryType;

constexpr u64 kBytes = 16ull << 20;

/// CPU seconds of every thread of the process (the driver's workers too):
/// steadier than wall time on a loaded machine when comparing shaders.
double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void ReportCpu(benchmark::State& state, double cpu_start, u64 bytes) {
    const double cpu = ProcessCpuSeconds() - cpu_start;
    if (state.iterations() > 0 && cpu > 0.0) {
        state.counters["cpu_ms"] = cpu * 1e3 / static_cast<double>(state.iterations());
        state.counters["GB_per_cpu_s"] =
            static_cast<double>(bytes) * static_cast<double>(state.iterations()) / cpu / 1e9;
    }
}

struct Device {
    Vulkan::Instance* instance = nullptr;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<VideoCore::StreamBuffer> stream;
    std::unique_ptr<VideoCore::TileManager> tiles;
    std::string why_not;
};

Device& SharedDevice() {
    static Device device = [] {
        Device d;
        d.instance = ks::test::SharedVulkanInstance(&d.why_not);
        if (d.instance != nullptr) {
            d.scheduler = std::make_unique<Vulkan::Scheduler>(*d.instance);
            d.runtime = std::make_unique<Vulkan::Runtime>(*d.instance, *d.scheduler);
            Vulkan::Runtime* runtime = d.runtime.get();
            d.scheduler->SetSubmitInfoHook(
                [runtime](Vulkan::SubmitInfo&) { runtime->FlushOnSubmit(); });
            d.stream = std::make_unique<VideoCore::StreamBuffer>(*d.instance, *d.scheduler,
                                                                 MemoryType::Stream, 1u << 20);
            d.tiles = std::make_unique<VideoCore::TileManager>(*d.instance, *d.scheduler,
                                                               *d.runtime, *d.stream);
        }
        return d;
    }();
    return device;
}

/// A single-level image of about `bytes` guest bytes, `layers` slices.
std::optional<VideoCore::ImageInfo> DescribeShape(TileMode mode, u32 bits, u32 width, u32 height,
                                                  u32 layers) {
    const VideoCore::ImageLayout layout = VideoCore::ComputeImageSize({
        .pitch = width,
        .height = height,
        .layer_count = layers,
        .element_bits = bits,
        .tile_mode = mode,
    });
    if (!layout.valid) {
        return std::nullopt;
    }
    return VideoCore::ImageInfo{
        .format = ks::test::gcn::UintFormatOfBits(bits),
        .width = width,
        .height = height,
        .layer_count = static_cast<u16>(layers),
        .guest_size = layout.size_bytes,
        .tile_mode = static_cast<u32>(mode),
        .element_bits = bits,
        .micro_tiled_mips = layout.micro_tiled_mips,
        .mip_layout = layout.mips,
    };
}

std::optional<VideoCore::ImageInfo> Describe(TileMode mode, u32 bits) {
    const u32 thickness = AmdGpu::GetMicroTileThickness(AmdGpu::GetArrayMode(mode));
    // 16 MiB: 4096 x 4096 bytes, 4096 x 2048 pairs, 2048 x 2048 words ...;
    // 12-byte elements 1024 x 1360 (15.9 MiB, a height all thicknesses divide).
    const u32 width = bits <= 16 ? 4096 : (bits <= 64 ? 2048 : 1024);
    const u32 height = bits == 96 ? 1360 : static_cast<u32>(kBytes / (bits / 8) / width);
    return DescribeShape(mode, bits, width, height / thickness, thickness);
}

/// A square-ish thin image of `bytes` guest bytes (a power of two, at
/// least 16 KiB).
std::optional<VideoCore::ImageInfo> DescribeSized(TileMode mode, u32 bits, u64 bytes) {
    const u64 elements = bytes / (bits / 8);
    const u32 width = std::bit_floor(static_cast<u32>(std::sqrt(static_cast<double>(elements))));
    return DescribeShape(mode, bits, width, static_cast<u32>(elements / width), 1);
}

void BM_Memcpy16MiB(benchmark::State& state) {
    std::vector<u8> from(kBytes, 0x5A);
    std::vector<u8> to(kBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Memcpy16MiB)->Unit(benchmark::kMillisecond);

/// Whether the device and the description are there; if not, the benchmark
/// is skipped with the reason.
bool Ready(benchmark::State& state, const Device& device,
           const std::optional<VideoCore::ImageInfo>& info) {
    if (device.instance == nullptr || !info) {
        state.SkipWithError(device.instance == nullptr ? device.why_not.c_str() : "no layout");
        return false;
    }
    return true;
}

/// Whether the tile manager has a pipeline for the description (12-byte
/// elements under a tile split that parts them unevenly have none).
bool Tileable(benchmark::State& state, const Device& device, const VideoCore::ImageInfo& info,
              bool is_tiler) {
    if (!device.tiles->GetTilingPipeline(info, is_tiler)) {
        state.SkipWithError("no tiling");
        return false;
    }
    return true;
}

/// The copy of level 0 of `info`'s image into packed linear data.
vk::BufferImageCopy LevelZeroCopy(const VideoCore::ImageInfo& info) {
    const VideoCore::MipInfo& mip = info.mip_layout[0];
    return {
        .bufferRowLength = mip.pitch,
        .bufferImageHeight = mip.height,
        .imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, info.layer_count},
        .imageExtent = {info.width, info.height, 1},
    };
}

/// Times `convert` (recorded work), each run waited for, after one untimed
/// run (the driver compiles a pipeline on first use).
template <typename Fn>
void TimeRecorded(benchmark::State& state, Device& device, u64 bytes, Fn&& convert) {
    convert();
    (void)device.scheduler->Finish();
    const double cpu_start = ProcessCpuSeconds();
    for (auto _ : state) {
        convert();
        if (!device.scheduler->Finish()) {
            state.SkipWithError("wait failed");
            break;
        }
        device.runtime->TickFrame();
    }
    ReportCpu(state, cpu_start, bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    device.scheduler->DrainPendingOperations();
}

void Detile(benchmark::State& state, std::optional<VideoCore::ImageInfo> info) {
    Device& device = SharedDevice();
    if (!Ready(state, device, info)) {
        return;
    }
    auto source = std::make_unique<VideoCore::Buffer>(*device.instance, 0, info->guest_size,
                                                      MemoryType::DeviceLocal, "tiled");
    if (!Tileable(state, device, *info, false)) {
        return;
    }
    TimeRecorded(state, device, info->guest_size, [&] {
        const auto [buffer, offset] = device.tiles->DetileImage(source.get(), 0, *info);
        benchmark::DoNotOptimize(buffer);
    });
}

void Tile(benchmark::State& state, std::optional<VideoCore::ImageInfo> info) {
    Device& device = SharedDevice();
    if (!Ready(state, device, info)) {
        return;
    }
    auto image = std::make_unique<VideoCore::Image>(*device.instance, *info);
    auto destination = std::make_unique<VideoCore::Buffer>(*device.instance, 0, info->guest_size,
                                                           MemoryType::DeviceLocal, "guest");
    if (!Tileable(state, device, *info, true)) {
        return;
    }
    TimeRecorded(state, device, info->guest_size, [&] {
        vk::BufferImageCopy copy = LevelZeroCopy(*info);
        device.tiles->TileImage(*image, std::span{&copy, 1}, destination.get(), 0);
    });
    image.reset();
}

/// The image-to-buffer copy that TileImage records before it tiles: the
/// same image into device-local linear data, with no tiling dispatch.
void ImageCopy(benchmark::State& state, u32 bits) {
    Device& device = SharedDevice();
    const auto info = Describe(TileMode::Thin2DThin, bits);
    if (!Ready(state, device, info)) {
        return;
    }
    auto image = std::make_unique<VideoCore::Image>(*device.instance, *info);
    auto linear = std::make_unique<VideoCore::Buffer>(*device.instance, 0, info->guest_size,
                                                      MemoryType::DeviceLocal, "linear");
    TimeRecorded(state, device, info->guest_size, [&] {
        const vk::BufferImageCopy copy = LevelZeroCopy(*info);
        device.runtime->DownloadImage(image.get(), linear.get(), std::span{&copy, 1});
    });
    image.reset();
}

/// Times a memcpy of `bytes` from `from` into `to` as many times as the
/// conversion ran, right after it, and reports the conversion's speed as a
/// share of it ("of_memcpy"): the floor over the very bytes and buffers the
/// converter moved (a small image's guest layout may be padded well past
/// the size its series names).
void ReportOfMemcpy(benchmark::State& state, double convert_seconds, u8* to, const u8* from,
                    u64 bytes) {
    const u64 runs = std::max<u64>(state.iterations(), 1);
    const auto start = std::chrono::steady_clock::now();
    for (u64 i = 0; i < runs; ++i) {
        std::memcpy(to, from, bytes);
        benchmark::DoNotOptimize(to);
        benchmark::ClobberMemory();
    }
    const double copy_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (convert_seconds > 0.0) {
        state.counters["of_memcpy"] = copy_seconds / convert_seconds;
    }
}

/// Host bytes that start on a 64-byte line, as the texture host hands the
/// converters their guest copy and staging.
class LineBytes {
public:
    LineBytes(u64 size, u8 fill) : lines((size + 63) / 64), size_{size} {
        std::memset(data(), fill, size_);
    }
    u8* data() {
        return lines.front().bytes;
    }
    std::span<u8> span() {
        return {data(), size_};
    }

private:
    struct alignas(64) Line {
        u8 bytes[64];
    };
    std::vector<Line> lines;
    u64 size_;
};

/// The CPU converter: tiled host bytes into packed linear host bytes.
void CpuDetile(benchmark::State& state, std::optional<VideoCore::ImageInfo> info) {
    if (!info || !VideoCore::TileManager::CpuTilingOf(*info, 1)) {
        state.SkipWithError(!info ? "no layout" : "no CPU tiling");
        return;
    }
    LineBytes tiled{info->guest_size, 0x3C};
    LineBytes linear{info->guest_size, 0};
    const double cpu_start = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!VideoCore::TileManager::DetileOnCpu(*info, tiled.span(), linear.span())) {
            state.SkipWithError("refused");
            break;
        }
        benchmark::DoNotOptimize(linear.data());
        benchmark::ClobberMemory();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ReportCpu(state, cpu_start, info->guest_size);
    ReportOfMemcpy(state, seconds, linear.data(), tiled.data(), info->guest_size);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * info->guest_size));
}

void CpuTile(benchmark::State& state, std::optional<VideoCore::ImageInfo> info) {
    if (!info || !VideoCore::TileManager::CpuTilingOf(*info, 1)) {
        state.SkipWithError(!info ? "no layout" : "no CPU tiling");
        return;
    }
    LineBytes linear{info->guest_size, 0x3C};
    LineBytes tiled{info->guest_size, 0};
    const double cpu_start = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!VideoCore::TileManager::TileOnCpu(*info, 1, linear.span(), tiled.span())) {
            state.SkipWithError("refused");
            break;
        }
        benchmark::DoNotOptimize(tiled.data());
        benchmark::ClobberMemory();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ReportCpu(state, cpu_start, info->guest_size);
    ReportOfMemcpy(state, seconds, tiled.data(), linear.data(), info->guest_size);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * info->guest_size));
}

/// A memcpy of `bytes`: the floor at the sizes of the size series.
void MemcpySized(benchmark::State& state, u64 bytes) {
    std::vector<u8> from(bytes, 0x5A);
    std::vector<u8> to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void CpuReferenceDetile(benchmark::State& state, TileMode mode, u32 bits) {
    const auto info = Describe(mode, bits);
    if (!info) {
        state.SkipWithError("no layout");
        return;
    }
    const ks::test::gcn::ImageTiling tiling{.tile_mode = mode,
                                            .bpp = bits,
                                            .micro_tiled_mips = info->micro_tiled_mips,
                                            .mips = info->mip_layout};
    std::vector<u8> tiled(info->guest_size, 0x3C);
    std::vector<u8> linear(ks::test::gcn::LinearSize(tiling, 1));
    for (auto _ : state) {
        ks::test::gcn::DetileLevels(tiling, 1, tiled, linear);
        benchmark::DoNotOptimize(linear.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * info->guest_size));
}

constexpr u32 kElementBits[] = {8, 16, 32, 64, 96, 128};

const bool kRegistered = [] {
    for (const u32 bits : kElementBits) {
        benchmark::RegisterBenchmark(fmt::format("BM_ImageCopy/{}", bits).c_str(), ImageCopy, bits)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.2);
    }
    for (u32 value = 0; value <= 26; ++value) {
        const auto mode = static_cast<TileMode>(value);
        if (mode == TileMode::DisplayLinearAligned) {
            continue;
        }
        for (const u32 bits : kElementBits) {
            const std::string suffix = fmt::format("{}/{}", AmdGpu::NameOf(mode), bits);
            const auto info = Describe(mode, bits);
            benchmark::RegisterBenchmark(("BM_Detile/" + suffix).c_str(), Detile, info)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(0.2);
            benchmark::RegisterBenchmark(("BM_Tile/" + suffix).c_str(), Tile, info)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(0.2);
            benchmark::RegisterBenchmark(("BM_CpuDetile/" + suffix).c_str(), CpuDetile, info)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(0.2);
            benchmark::RegisterBenchmark(("BM_CpuTile/" + suffix).c_str(), CpuTile, info)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(0.2);
            if (bits != 32 && bits != 128) {
                continue;
            }
            benchmark::RegisterBenchmark(("BM_CpuReferenceDetile/" + suffix).c_str(),
                                         CpuReferenceDetile, mode, bits)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(2);
        }
    }
    // Where CPU and GPU cross: one shape per micro/macro kind, 16 KiB to 16 MiB.
    struct Series {
        TileMode mode;
        u32 bits;
    };
    constexpr Series kSeries[] = {{TileMode::Depth2DThin64, 32},
                                  {TileMode::Thin2DThin, 8},
                                  {TileMode::Thin2DThin, 128},
                                  {TileMode::Thin1DThin, 32}};
    for (u64 bytes = 16ull << 10; bytes <= kBytes; bytes *= 4) {
        benchmark::RegisterBenchmark(fmt::format("BM_Memcpy/size/{}", bytes).c_str(), MemcpySized,
                                     bytes)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime()
            ->MinTime(0.1);
        for (const auto [mode, bits] : kSeries) {
            const auto info = DescribeSized(mode, bits, bytes);
            const std::string suffix =
                fmt::format("{}/{}/size/{}", AmdGpu::NameOf(mode), bits, bytes);
            benchmark::RegisterBenchmark(("BM_Detile/" + suffix).c_str(), Detile, info)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime()
                ->MinTime(0.1);
            benchmark::RegisterBenchmark(("BM_CpuDetile/" + suffix).c_str(), CpuDetile, info)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime()
                ->MinTime(0.1);
            benchmark::RegisterBenchmark(("BM_Tile/" + suffix).c_str(), Tile, info)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime()
                ->MinTime(0.1);
            benchmark::RegisterBenchmark(("BM_CpuTile/" + suffix).c_str(), CpuTile, info)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime()
                ->MinTime(0.1);
        }
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
