// What guest shaders the buffer path cannot take or cannot bind end as: a
// null or garbage descriptor reads zeros with one warning and drops stores;
// code the passes cannot follow fails its shader with one log line, and the
// next shader translates.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "buffer_test_support.h"

namespace ks::test {
namespace {

using ::testing::HasSubstr;
using BufferFailures = ShaderBufferGpuTest;

// Counts matches that do not overlap: each search resumes behind the previous match, so "aa" is
// found twice in "aaaa", not three times. The needle must not be empty, because an empty match
// gives nothing to step over and the loop would never end.
std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

// s[0:3] the descriptor under test, s[4:7] the output (stride 64).
constexpr const char* kNullShader = R"(
    v_mov_b32 v2, 1.0
    v_mov_b32 v3, 2.0
    v_mov_b32 v4, 3.0
    v_mov_b32 v5, 4.0
    buffer_store_format_xyzw v[2:5], v0, s[0:3], 0 idxen
    buffer_load_format_xyzw v[2:5], v0, s[0:3], 0 idxen
    buffer_store_dwordx4 v[2:5], v0, s[4:7], 0 idxen
    buffer_load_dword v6, v0, s[0:3], 0 idxen
    buffer_store_dword v6, v0, s[4:7], 0 idxen offset:16
    s_endpgm
)";

// Runs kNullShader once per unusable descriptor, each time with a new output area filled with
// 0xAAAAAAAA. A zero in the result therefore proves that the shader ran and stored it, not that
// the slot was left alone.
TEST_F(BufferFailures, NullAndGarbageDescriptorsReadZerosWithOneWarning) {
    struct Case {
        const char* name;
        std::array<std::uint32_t, 4> descriptor;
    };
    const Case cases[] = {
        {"null descriptor", {0, 0, 0, 0}},
        {"type bits set", {0x1000, 0, 64, 0xC0000000u | (10u << 15)}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const std::vector<std::uint32_t> fill(kThreads * kSlots, 0xAAAAAAAA);
        const std::uint64_t out = memory.Place(std::span<const std::uint32_t>{fill});
        // The first entry only holds the place of s[0:3], so that the output descriptor lands in
        // s[4:7] where the shader expects it. Its packed words are overwritten below.
        const std::array descriptors{
            BufferFields{},
            BufferFields{.base = out, .stride = 64, .num_records = kThreads,
                         .nfmt = AmdGpu::NumberFormat::Uint, .dfmt = AmdGpu::DataFormat::Format32},
        };
        auto user_data = UserData(descriptors);
        // The row's words go in raw, past PackBuffer, so a row can use a bit pattern that is not
        // built from BufferFields.
        std::copy(row.descriptor.begin(), row.descriptor.end(), user_data.begin());
        ::testing::internal::CaptureStderr();
        RunShader(Gpu(), memory, {.source = kNullShader, .user_data = user_data});
        const std::string log = ::testing::internal::GetCapturedStderr();
        // The shader uses s[0:3] three times, in a format store, a format load and a raw load.
        // Exactly two messages are expected for the three.
        EXPECT_EQ(Count(log, "Skipping lowering for null buffer sharp"), 2u) << log;
        const auto result = memory.Read<std::uint32_t>(out, kThreads * kSlots);
        for (std::uint32_t t = 0; t < kThreads; ++t) {
            // Words 0 to 3 come from the format load into v2 to v5, which held 1.0 to 4.0 before,
            // so zeros show that the load replaced them. Word 4 is the raw load, stored at byte
            // offset 16.
            for (std::uint32_t c = 0; c < 5; ++c) {
                EXPECT_EQ(result[t * kSlots + c], 0u) << "thread " << t << ", word " << c;
            }
            // Word 5 starts at byte 20, just behind the last store, so it must keep the fill.
            EXPECT_EQ(result[t * kSlots + 5], 0xAAAAAAAAu);
        }
    }
}

struct Refusal {
    const char* name;
    std::string source;
    // Fragment of the log line that must occur exactly once while the row's source is translated.
    const char* reason;
};

TEST_F(BufferFailures, ShadersThePassesCannotFollowFailAndTheNextTranslates) {
    std::string too_many;
    // The bound is inclusive: i runs from 0 to 56 and gives 57 loads, one more than the 56
    // bindings named in the expected message. The base differs in each pass (0, 256, up to 14336),
    // so no two of the descriptors are equal.
    for (std::uint32_t i = 0; i <= 56; ++i) {
        too_many += fmt::format("s_mov_b32 s20, {}\ns_mov_b32 s21, 0\ns_mov_b32 s22, 64\n"
                                "s_mov_b32 s23, 0\nbuffer_load_dword v1, v0, s[20:23], 0 idxen\n",
                                i * 256);
    }
    const std::vector<Refusal> cases = {
        {"unflattened constant read",
         "s_getpc_b64 s[0:1]\ns_load_dword s20, s[0:1], 0x4\nv_mov_b32 v1, s20\n"
         "buffer_store_dword v1, v0, s[4:7], 0 idxen\ns_endpgm\n",
         "reads constant memory that was not flattened"},
        {"descriptor through a pointer whose high half is a constant",
         "s_mov_b32 s1, 0\ns_load_dwordx4 s[4:7], s[0:1], 0x0\ns_waitcnt lgkmcnt(0)\n"
         "buffer_store_dword v0, v0, s[4:7], 0 idxen\ns_endpgm\n",
         "The descriptor of StoreBufferU32 is read through a pointer the user-data gather does "
         "not follow"},
        {"two such descriptors, one loaded and one stored",
         "s_mov_b32 s1, 0\ns_load_dwordx8 s[4:11], s[0:1], 0x0\ns_waitcnt lgkmcnt(0)\n"
         "buffer_load_dword v1, v0, s[4:7], 0 idxen\ns_waitcnt vmcnt(0)\n"
         "buffer_store_dword v1, v0, s[8:11], 0 idxen\ns_endpgm\n",
         "is read through a pointer the user-data gather does not follow"},
        {"descriptor from the program counter",
         "s_getpc_b64 s[0:1]\nbuffer_load_dword v1, v0, s[0:3], 0 idxen\ns_endpgm\n",
         "not from user data or constants"},
        {"data format without raw form",
         "tbuffer_load_format_x v1, off, s[0:3], dfmt:15, nfmt:4, 0\ns_endpgm\n",
         "Unsupported buffer data format: 15"},
        {"number format without conversion",
         "tbuffer_load_format_x v1, off, s[0:3], dfmt:4, nfmt:6, 0\ns_endpgm\n",
         "num_fmt = SnormNz, data_fmt = 4"},
        {"float bytes", "tbuffer_load_format_xy v[1:2], off, s[0:3], dfmt:3, nfmt:7, 0\ns_endpgm\n",
         "Unsupported buffer data format: 3"},
        {"57 buffers", too_many + "s_endpgm\n", "More than 56 buffer bindings"},
    };
    for (const Refusal& row : cases) {
        SCOPED_TRACE(row.name);
        ::testing::internal::CaptureStderr();
        // Nothing is dispatched here. A refused shader still comes back as an object, with an
        // empty program and the failure flag set in its info.
        auto shader = TranslateCompute(memory, {.source = row.source});
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(shader->program.has_value());
        EXPECT_TRUE(shader->info->translation_failed);
        // Exactly one match also holds for the row with two descriptors that cannot be followed:
        // the second one must not add another line. That row's reason leaves out the operation, so
        // it fits whether the load or the store is named.
        EXPECT_EQ(Count(log, row.reason), 1u) << log;
        EXPECT_EQ(Count(log, "Shader translation has failed"), 1u) << log;
        EXPECT_THAT(log, ::testing::Not(HasSubstr("Assertion Failed!")));
    }
    // Translated after all the refusals against the same guest memory, to show that a failed
    // shader leaves nothing behind that stops a plain load and store from translating and being
    // emitted.
    auto next = TranslateCompute(memory, {.source = "buffer_load_dword v1, v0, s[0:3], 0 idxen\n"
                                                    "buffer_store_dword v1, v0, s[4:7], 0 idxen\n"
                                                    "s_endpgm\n"});
    ASSERT_TRUE(next->program.has_value());
    EXPECT_NO_THROW(EmitModule(*next));
}

} // namespace
} // namespace ks::test
