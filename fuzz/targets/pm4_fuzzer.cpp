// The command processor over one submission per input: a draw and a
// constant command buffer on the graphics queue and a buffer on a compute
// queue (no ring), then the frame end, waiting until the processor is idle.
//
// Input: constant-buffer dwords (2 bytes, little-endian), compute-buffer
// dwords (2), then the words: constant buffer, compute buffer, and the draw
// buffer gets the rest. Streams are vetted first (pm4_stream_vetting.h).
//
// The command buffers live in host memory and no guest memory is mapped (the
// console's range lies in the sanitizer's shadow memory): every fence, wait
// target, semaphore and memory write a packet names reaches the memory
// front's checked calls and is refused there as unmapped. The rasterizer
// counts its calls and reads every byte a write hands it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "gpu/video_core/amdgpu/liverpool.h"
#include "pm4_stream_vetting.h"

namespace {

constexpr size_t kHeaderBytes = 4;
constexpr size_t kMaxInput = 8 * 1024;

class CountingRasterizer final : public AmdGpu::RasterizerInterface {
public:
    void Draw(bool, u32) override { ++calls; }
    void DrawIndirect(bool, u64, u32, u32, u32, u64, u32, u32) override { ++calls; }
    void DispatchDirect() override { ++calls; }
    void DispatchIndirect(u64, u32, u32) override { ++calls; }
    void FillBuffer(u64, u32, u32, bool) override { ++calls; }
    void CopyBuffer(u64, u64, u32, bool, bool) override { ++calls; }
    u32 ReadDataFromGds(u32) override { return 0; }
    // Reads what it is handed, as a rasterizer copying it into a buffer
    // would, then leaves the write to the memory front.
    bool TryCpWriteBacking(u64, const void* data, u32 bytes) override {
        const auto* bytes_in = static_cast<const volatile uint8_t*>(data);
        uint8_t sum = 0;
        for (u32 i = 0; i < bytes; ++i) sum += bytes_in[i];
        calls += sum & 1;
        return false;
    }
    void OnFence() override {}
    void ReadBackGpuWrites() override {}
    void OnSubmit() override {}
    void Flush() override {}
    bool Finish() override { return true; }
    void BeginPacketRun() override {}
    void EndPacketRun() override {}
    void DropCopyHoldForCommands() override {}
    void ScopeMarkerBegin(std::string_view, bool) override { ++calls; }
    void ScopeMarkerEnd(bool) override { ++calls; }
    void ScopedMarkerInsertColor(std::string_view, u32, bool) override { ++calls; }

    u64 calls = 0; // the processor's thread only
};

AmdGpu::Liverpool& Processor() {
    static CountingRasterizer rasterizer;
    static AmdGpu::Liverpool* const gpu = [] {
        AmdGpu::Liverpool::Settings settings;
        settings.core_reserve = false;
        settings.cp_spin_us = 0;
        // Kept for the whole process: its thread serves every input.
        auto* processor = new AmdGpu::Liverpool(settings);
        processor->BindRasterizer(&rasterizer);
        return processor;
    }();
    return *gpu;
}

uint16_t Read16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

AmdGpu::CommandSpan SpanOf(const std::vector<u32>& words) {
    return {words.empty() ? 0 : reinterpret_cast<u64>(words.data()),
            static_cast<u32>(words.size())};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeaderBytes || size > kMaxInput) return -1;
    const size_t total = (size - kHeaderBytes) / 4;
    const size_t constant_words = std::min<size_t>(Read16(data), total);
    const size_t compute_words = std::min<size_t>(Read16(data + 2), total - constant_words);
    const size_t draw_words = total - constant_words - compute_words;
    // Each buffer is an allocation of its own, so reading past one is reported.
    auto take = [cursor = data + kHeaderBytes](size_t words) mutable {
        std::vector<u32> buffer(words);
        if (words != 0) std::memcpy(buffer.data(), cursor, words * 4);
        cursor += words * 4;
        return buffer;
    };
    std::vector<u32> constant = take(constant_words);
    std::vector<u32> compute = take(compute_words);
    std::vector<u32> draw = take(draw_words);
    using ks::fuzz::Pm4Engine;
    if (!ks::fuzz::VetPm4Stream(draw, Pm4Engine::Draw) ||
        !ks::fuzz::VetPm4Stream(constant, Pm4Engine::Constant) ||
        !ks::fuzz::VetPm4Stream(compute, Pm4Engine::Compute)) {
        return -1;
    }
    AmdGpu::Liverpool& gpu = Processor();
    if (!draw.empty() || !constant.empty()) gpu.SubmitGfx(SpanOf(draw), SpanOf(constant));
    if (!compute.empty()) gpu.SubmitAsc(1, SpanOf(compute));
    gpu.SubmitDone();
    gpu.WaitGpuIdle();
    return 0;
}
