// Number conversions, strings, error texts and the kernel/file-system stubs.
#include <bit>
#include <cerrno>
#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu/common/error.h"
#include "gpu/common/number_utils.h"
#include "gpu/common/string_util.h"
#include "gpu/shim/file_sys_stubs.h"
#include "gpu/shim/kernel_sigset.h"

namespace {

using namespace NumberUtils;

// Compares floats by their bits, so that NaN payloads and the sign of zero count. With == a NaN
// would differ even from itself, and -0 would equal +0.
u32 Bits(f32 value) {
    return std::bit_cast<u32>(value);
}

// Both formats have no sign and keep five exponent bits on top, above six mantissa bits in the
// 11-bit form and five in the 10-bit form. For 0x7BF, e = 30 and m = 63 give 2^15 * (1 + 63/64) =
// 65024. With e = 0 there is no implied 1, so 0x001 is 2^-14 / 64 = 2^-20, or 2^-14 / 32 = 2^-19
// in the shorter form.
TEST(SmallFloats, ElevenAndTenBitValues) {
    struct Case {
        f32 (*fn)(u16);
        u16 input;
        u32 bits;
    };
    const Case cases[] = {
        {Uf11ToF32, 0x7C0, 0x7F800000},          // e = 31, m = 0: infinity
        {Uf11ToF32, 0x7C1, 0x7F800001},          // e = 31, m = 1: NaN with that payload
        {Uf11ToF32, 0x3C0, Bits(1.0f)},          // e = 15, m = 0
        {Uf11ToF32, 0x001, Bits(std::ldexp(1.0f, -20))},
        {Uf11ToF32, 0x03F, Bits(63.0f * std::ldexp(1.0f, -20))},
        {Uf11ToF32, 0x000, 0},
        {Uf11ToF32, 0x3E0, Bits(1.5f)},          // m = 32: 1 + 32/64
        {Uf11ToF32, 0x7BF, Bits(65024.0f)},      // largest finite
        {Uf10ToF32, 0x3E0, 0x7F800000},
        {Uf10ToF32, 0x3E5, 0x7F800005},
        {Uf10ToF32, 0x1E0, Bits(1.0f)},
        {Uf10ToF32, 0x001, Bits(std::ldexp(1.0f, -19))},
        {Uf10ToF32, 0x1F0, Bits(1.5f)},
        {Uf10ToF32, 0x3DF, Bits(64512.0f)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Bits(c.fn(c.input)), c.bits) << std::hex << c.input;
    }
}

// Reference: the value the binary16 fields stand for, computed independently.
u32 HalfReference(u16 h) {
    const u32 sign = (h >> 15) & 1;
    const int exponent = (h >> 10) & 0x1F;
    const u32 mantissa = h & 0x3FF;
    // Infinity and NaN are put together from bits, since arithmetic cannot carry a NaN payload.
    // The mantissa moves up by 23 - 10 = 13 places.
    if (exponent == 31) {
        return (sign << 31) | 0x7F800000u | (mantissa << 13);
    }
    // With exponent 0 the mantissa counts steps of 2^-24 and has no implied 1. Otherwise 0x3C00,
    // for example, has exponent 15 and mantissa 0, which gives 1.0 * 2^0 = 1.
    const double magnitude = exponent == 0 ? std::ldexp(static_cast<double>(mantissa), -24)
                                           : std::ldexp(1.0 + mantissa / 1024.0, exponent - 15);
    // The cast loses nothing, because at most 11 significant bits have to fit into the 24 of an
    // f32. Negating a zero magnitude gives -0, so 0x8000 keeps its sign bit.
    return Bits(static_cast<f32>(sign ? -magnitude : magnitude));
}

TEST(HalfFloat, EveryEncodingConvertsExactly) {
    // The counter is wider than the input on purpose: a u16 would wrap from 0xFFFF to 0 and the
    // loop would never end.
    for (u32 h = 0; h <= 0xFFFF; ++h) {
        ASSERT_EQ(Bits(Uf16ToF32(static_cast<u16>(h))), HalfReference(static_cast<u16>(h)))
            << std::hex << h;
    }
    EXPECT_EQ(Uf16ToF32(0x3C00), 1.0f);
    EXPECT_EQ(Bits(Uf16ToF32(0x8000)), 0x80000000u);
    EXPECT_EQ(Uf16ToF32(0x0001), std::ldexp(1.0f, -24));
}

// An unsigned value of n bits is scaled by 1 / (2^n - 1), a signed one by 1 / (2^(n-1) - 1).
// Several expected values are written as a product with the reciprocal, because the comparison is
// by bits and a plain division may round differently.
TEST(Normalised, UnsignedAndSignedTables) {
    struct Case {
        f32 value;
        f32 expected;
    };
    const Case cases[] = {
        {U2ToUnorm(3), 1.0f},
        {U2ToUnorm(1), 0.33333334f},
        {U4ToUnorm(15), 1.0f},
        {U5ToUnorm(31), 1.0f},
        {U6ToUnorm(63), 1.0f},
        {U8ToUnorm(255), 1.0f},
        {U8ToUnorm(1), 0.003921569f},
        {U8ToUnorm(128), 128.0f * (1.0f / 255.0f)},
        {U10ToUnorm(1023), 1.0f},
        {U16ToUnorm(65535), 1.0f},
        {U16ToUnorm(0), 0.0f},
        {S2ToSnorm(-2), -2.0f},
        {S2ToSnorm(1), 1.0f},
        {S4ToSnorm(7), 1.0f},
        {S4ToSnorm(-1), -1.0f / 7.0f},
        {S4ToSnorm(15), 15.0f * (1.0f / 7.0f)}, // not sign-extended by the caller
        {S5ToSnorm(-15), -1.0f},
        {S6ToSnorm(31), 1.0f},
        {S8ToSnorm(127), 1.0f},
        {S8ToSnorm(-128), -128.0f * (1.0f / 127.0f)},
        {S10ToSnorm(511), 1.0f},
        {S10ToSnorm(-512), -512.0f * (1.0f / 511.0f)},
        {S16ToSnorm(32767), 1.0f},
        {S16ToSnorm(-32768), -32768.0f * (1.0f / 32767.0f)},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(Bits(cases[i].value), Bits(cases[i].expected)) << "case " << i;
    }
    // -128 / 127 is about -1.008: the most negative input is not clamped to -1.
    EXPECT_LT(S8ToSnorm(-128), -1.0f);
}

TEST(Strings, SplitLowerAndUtf) {
    struct SplitCase {
        const char* text;
        std::vector<std::string> pieces;
    };
    // A separator ends a piece, so one at the very end adds no empty piece: "a,,b," gives three
    // pieces and "," gives one empty piece. Empty text gives no piece at all.
    const SplitCase cases[] = {
        {"a,,b,", {"a", "", "b"}}, {"a,b", {"a", "b"}}, {"", {}}, {",", {""}},
        {",a", {"", "a"}},         {"abc", {"abc"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Common::SplitString(c.text, ','), c.pieces) << c.text;
    }
    // Lowering touches ASCII letters only. The bytes of the umlaut must come through unchanged, or
    // the UTF-8 text would break.
    EXPECT_EQ(Common::ToLower("MiXeD 123 ÄB"), "mixed 123 Äb");
    std::string in_place = "ABC";
    Common::ToLowerInPlace(in_place);
    EXPECT_EQ(in_place, "abc");
    EXPECT_EQ(Common::U8stringToString(u8"zaž"), "zaž");
    // The characters take one, two, three and four bytes in UTF-8, so each sequence length is
    // converted here and back again below.
    EXPECT_EQ(Common::UTF16ToUTF8(L"zaž€😀"), "zaž€😀");
    EXPECT_EQ(Common::UTF8ToUTF16W("zaž€😀"), L"zaž€😀");
    // 0xC3 opens a two-byte sequence that the end of the text cuts off. One bad sequence empties
    // the whole result; the good start of the text is not returned.
    EXPECT_EQ(Common::UTF8ToUTF16W("bad \xC3"), L"");
    // 0xC0 0xAF would spell a slash in two bytes where one is enough, which UTF-8 forbids.
    EXPECT_EQ(Common::UTF8ToUTF16W("overlong \xC0\xAF"), L"");
    // These three bytes would decode to 0xD800, half of a surrogate pair, which is no character by
    // itself. The next check refuses the same value in the other direction.
    EXPECT_EQ(Common::UTF8ToUTF16W("surrogate \xED\xA0\x80"), L"");
    EXPECT_EQ(Common::UTF16ToUTF8(std::wstring(1, static_cast<wchar_t>(0xD800))), "");
}

TEST(ErrorText, EnglishSystemMessages) {
    EXPECT_EQ(Common::NativeErrorToString(ENOENT), "No such file or directory");
    EXPECT_EQ(Common::NativeErrorToString(ENOSPC), "No space left on device");
    // A number the system has no message for gives this fixed text instead of an empty string.
    EXPECT_EQ(Common::NativeErrorToString(99999), "(FormatMessageA failed to format error)");
    // The message is made from the calling thread's errno, so no call that could change errno may
    // come between this line and the next.
    errno = EACCES;
    EXPECT_EQ(Common::GetLastErrorMsg(), "Permission denied");
}

TEST(KernelSigset, ConsoleSignalSetBits) {
    using namespace Libraries::Kernel;
    Sigset set{};
    EXPECT_EQ(posix_sigfillset(&set), 0);
    for (int n = 1; n <= 128; ++n) {
        ASSERT_EQ(posix_sigismember(&set, n), 1) << n;
    }
    EXPECT_EQ(posix_sigemptyset(&set), 0);
    EXPECT_TRUE(posix_sigisemptyset(&set));
    struct Case {
        int signum;
        u32 word;
        u32 bit;
    };
    // Signal n sits in word (n - 1) / 32 at bit (n - 1) % 32. Signal 32 is therefore the top bit
    // of word 0, 33 the lowest bit of word 1, and 128 the top bit of word 3.
    const Case cases[] = {{1, 0, 1u}, {32, 0, 1u << 31}, {33, 1, 1u}, {128, 3, 1u << 31}};
    for (const auto& c : cases) {
        Sigset one{};
        EXPECT_EQ(posix_sigaddset(&one, c.signum), 0);
        EXPECT_EQ(one.bits[c.word], c.bit) << c.signum;
        EXPECT_EQ(posix_sigismember(&one, c.signum), 1);
        EXPECT_EQ(posix_sigdelset(&one, c.signum), 0);
        EXPECT_TRUE(posix_sigisemptyset(&one));
    }
    // Signals run from 1 to 128. Outside that range adding still returns 0 but must leave the set
    // empty, and a membership query answers 0.
    for (int bad : {0, 129, -1}) {
        Sigset s{};
        EXPECT_EQ(posix_sigaddset(&s, bad), 0);
        EXPECT_TRUE(posix_sigisemptyset(&s));
        EXPECT_EQ(posix_sigismember(&set, bad), 0);
    }
    // A null set is tolerated: adding does nothing and returns 0, no signal is a member, and the
    // set counts as empty.
    EXPECT_EQ(posix_sigaddset(nullptr, 3), 0);
    EXPECT_EQ(posix_sigismember(nullptr, 3), 0);
    EXPECT_TRUE(posix_sigisemptyset(nullptr));
    EXPECT_EQ(posix_pthread_sigmask(3, &set, &set), 0);
}

TEST(FileSysStubs, NoArchivesAndNoGuestPathsReachTheHost) {
    // Starts as false so that the true expected below proves the call wrote the flag.
    bool read_only = false;
    EXPECT_EQ(Core::FileSys::MntPoints::GetHostPath("/app0/../../etc/passwd", &read_only),
              std::filesystem::path{});
    EXPECT_TRUE(read_only);
    EXPECT_EQ(Core::FileSys::MntPoints::GetHostPath("/app0/eboot.bin"), std::filesystem::path{});
    // /bin/sh is a file that a Linux host normally has, so the empty answers here and below do not
    // merely come from a missing file.
    EXPECT_FALSE(Core::FileSys::IsZArchiveFile("/bin/sh"));
    EXPECT_TRUE(Core::FileSys::ReadGameFile("/bin/sh", "x").empty());
    EXPECT_EQ(Core::FileSys::MntPoints::Open("/bin/sh"), nullptr);
}

} // namespace
