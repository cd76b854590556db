// Constant reads from guest memory that no bound buffer covers, on the
// device: the page table gives a page's device address and the read goes
// there; a page without one reads 0 and sets its bit in the fault buffer.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compute_programs.h"
#include "gpu_bench/compute_runner.h"
#include "gpu_bench/gpu_test.h"

namespace ks::test {
namespace {

using DirectMemory = GpuTest;

constexpr std::uint32_t kPageBits = 12;
constexpr std::uint32_t kPages = 64;
constexpr std::uint64_t kMappedPage = 5;  // backed by the addressed buffer
constexpr std::uint64_t kMissingPage = 41; // no device address

void AddBuffer(Shader::Info& info, Shader::BufferType type, Shader::IR::Type used, bool written) {
    Shader::BufferResource buffer{};
    buffer.used_types = used;
    buffer.buffer_type = type;
    buffer.is_written = written;
    ASSERT_TRUE(info.buffers.push_back(buffer));
}

std::vector<std::byte> Words(std::span<const std::uint32_t> words) {
    std::vector<std::byte> bytes(words.size_bytes());
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

TEST_F(DirectMemory, ReadsGoThroughThePageTableAndMissingPagesFault) {
    ComputeProgram p;
    p.profile.dma_page_bits = kPageBits;
    Shader::Info& info = p.builder.Info();
    AddBuffer(info, Shader::BufferType::Flatbuf, Shader::IR::Type::U32, false);
    AddBuffer(info, Shader::BufferType::BdaPagetable, Shader::IR::Type::U64, true);
    AddBuffer(info, Shader::BufferType::FaultBuffer, Shader::IR::Type::U32, true);
    info.uses_dma = true;
    info.dma_types = 3;
    // Two reads, base (low, high) and dword offset from the input words.
    for (std::uint32_t read = 0; read < 2; ++read) {
        const Value base =
            p.Op(Opcode::CompositeConstructU32x2, {p.In(3 * read), p.In(3 * read + 1)});
        p.Out(read, p.Op(Opcode::ReadConst, {base, p.In(3 * read + 2)}));
    }
    const std::vector<std::uint32_t> spirv = p.Emit();

    std::vector<std::uint32_t> guest(1024);
    for (std::uint32_t i = 0; i < guest.size(); ++i) guest[i] = 0xA000 + i;
    const std::uint64_t mapped = kMappedPage << kPageBits, missing = kMissingPage << kPageBits;
    const std::uint32_t input[6] = {static_cast<std::uint32_t>(mapped + 0x10), 0, 3,
                                    static_cast<std::uint32_t>(missing), 0, 1};
    const std::vector<std::vector<std::byte>> buffers{
        std::vector<std::byte>(64),              // flat user data
        std::vector<std::byte>(kPages * 8),      // page table
        std::vector<std::byte>(kPages / 8),      // fault bits
    };
    const std::vector<std::byte> addressed = Words(guest);
    const Shader::PushData push{};
    const ComputeJob job{
        .spirv = spirv,
        .input = std::as_bytes(std::span{input}),
        .output_size = 8,
        .push_data = std::as_bytes(std::span{&push, 1}),
        .buffers = buffers,
        .addressed = addressed,
        .prepare = [](vk::DeviceAddress address, std::span<const std::span<std::byte>> bytes) {
            std::memcpy(bytes[1].data() + kMappedPage * 8, &address, sizeof(address));
        },
    };
    const ComputeResult result = RunComputeBuffers(Gpu(), job);
    std::uint32_t out[2];
    std::memcpy(out, result.output.data(), sizeof(out));
    // 0x10 bytes into the page plus 3 dwords: guest word 4 + 3.
    EXPECT_EQ(out[0], 0xA000u + 7);
    EXPECT_EQ(out[1], 0u);
    std::vector<std::uint32_t> faults(kPages / 32);
    std::memcpy(faults.data(), result.buffers[2].data(), faults.size() * 4);
    EXPECT_EQ(faults[kMissingPage / 32], 1u << (kMissingPage % 32));
    EXPECT_EQ(faults[kMappedPage / 32], 0u);
    for (const std::string& message : Gpu().TakeMessages()) ADD_FAILURE() << message;
}

} // namespace
} // namespace ks::test
