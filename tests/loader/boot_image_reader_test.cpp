// The reader on its own: every accepted version and magic, and every broken
// file of the shared table that the reader itself must refuse.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "boot_failure_cases.h"
#include "boot_image/boot_image_builder.h"
#include "loader/boot/boot_image.h"

namespace ks::test {
namespace {

using loader::BootImage;
using loader::BootMessage;

// Keeps the outcome of one read together with the memory the loaded image lives in, so tests can
// look at boot after read_spec() has returned.
struct ReadResult {
    BootMessage message;
    BootImage boot;
    std::vector<uint64_t> started; // runtime_start arguments
    // Held through a shared pointer so that the buffer keeps its address when the result is copied
    // or moved; boot.image is read through it later.
    std::shared_ptr<std::vector<uint8_t>> storage = std::make_shared<std::vector<uint8_t>>();
};

// Builds the file in memory and reads it through a stdio stream, so no file on disk is needed. The
// stream is opened read-only, which is why casting away const does no harm, and it is closed
// before bytes goes out of scope.
ReadResult read_spec(const BootSpec& spec, bool strict = false) {
    const std::vector<uint8_t> bytes = build_boot_image(spec);
    std::FILE* f = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
    ReadResult r;
    auto storage = r.storage;
    loader::BootReadOptions options;
    options.strict_imports = strict;
    // Captures r by reference, so it may be called only while the read below is running.
    options.start_runtime = [&](uint64_t flags) { r.started.push_back(flags); };
    // Hands the reader a zero-filled buffer of the size it asks for. A second call would resize
    // the same vector and could move the earlier buffer.
    options.allocate_image = [storage](uint64_t size) {
        storage->assign(size, 0);
        return storage->data();
    };
    // An empty file never reaches the reader, since fmemopen may refuse a size of zero and return
    // null; the result is set to what a file too short for its magic gives.
    r.message = bytes.empty() ? BootMessage::BadSignature : loader::read_boot_image(f, options, r.boot);
    if (f) std::fclose(f);
    return r;
}

// The last two fields follow from the others. start_flag is 1 only with capability 1 and no strict
// imports; linked also needs a module, so version 2 with capability 1 gives flag 1 but linked
// false.
struct VersionCase {
    const char* family;
    unsigned version;
    uint64_t capabilities;
    bool strict;
    size_t modules;
    bool linked;
    uint64_t start_flag;
};

class BootVersions : public ::testing::TestWithParam<VersionCase> {};

TEST_P(BootVersions, AreReadWithTheirOwnHeader) {
    const VersionCase& c = GetParam();
    BootSpec spec = minimal_boot_spec(c.version);
    spec.family = c.family;
    spec.capabilities = c.capabilities;
    // A marker byte, checked below to prove that the image contents reached the allocated buffer.
    spec.image[0x10] = 0x5A;
    spec.names = {"AAAAAAAAAAA#q#q"};
    spec.relocs = {{0x20, 0, 0x10, 0}};
    // Only versions 4 and 5 are given executable TLS here; the last check expects a size of 0 for
    // the others.
    if (c.version == 4 || c.version == 5) spec.tls = {0x100, 4, 8, 8};
    const ReadResult r = read_spec(spec, c.strict);
    ASSERT_EQ(r.message, BootMessage::Ok) << loader::boot_message_text(r.message);
    EXPECT_EQ(r.boot.version, c.version);
    EXPECT_EQ(r.boot.image_size, spec.image.size());
    EXPECT_EQ(r.boot.modules.size(), c.modules);
    EXPECT_EQ(r.boot.linked_modules, c.linked);
    // Comparing with a one-element list also proves that the runtime was started exactly once.
    EXPECT_EQ(r.started, std::vector<uint64_t>{c.start_flag});
    EXPECT_EQ(r.boot.image[0x10], 0x5A);
    EXPECT_STREQ(r.boot.import_name(0), "AAAAAAAAAAA#q#q");
    EXPECT_EQ(r.boot.tls.memsz, c.version >= 4 ? 8u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    EveryMagic, BootVersions,
    ::testing::Values(VersionCase{"KSPROBE", 1, 0, false, 0, false, 0},
                      VersionCase{"DHPROBE", 1, 0, false, 0, false, 0},
                      VersionCase{"KSPROBE", 2, 1, false, 0, false, 1},
                      VersionCase{"DHPROBE", 2, 1, true, 0, false, 0},
                      VersionCase{"KSPROBE", 3, 1, false, 1, true, 1},
                      VersionCase{"DHPROBE", 3, 0, false, 1, false, 0},
                      VersionCase{"KSPROBE", 4, 1, false, 1, true, 1},
                      VersionCase{"DHPROBE", 4, 1, true, 1, false, 0},
                      VersionCase{"KSPROBE", 5, 1, false, 1, true, 1},
                      VersionCase{"DHPROBE", 5, 1, false, 1, true, 1}),
    [](const auto& info) {
        return std::string(info.param.family) + std::to_string(info.param.version) +
               (info.param.strict ? "Strict" : "");
    });

// The TLS id follows from the TLS size: 0 bytes gives id 0, and 16 bytes gives id 2.
TEST(BootImageReader, VersionThreeModuleWithoutTlsHasNoTlsId) {
    BootSpec spec = minimal_boot_spec(3);
    const ReadResult r = read_spec(spec);
    ASSERT_EQ(r.message, BootMessage::Ok);
    EXPECT_EQ(r.boot.modules[0].tls_module, 0u);
    spec.modules[0].tls_address = spec.modules[0].base;
    spec.modules[0].tls_memsz = 16;
    const ReadResult with_tls = read_spec(spec);
    ASSERT_EQ(with_tls.message, BootMessage::Ok);
    EXPECT_EQ(with_tls.boot.modules[0].tls_module, 2u);
}

// An init of 0 is accepted although it lies below the module's base, where the table's 0x800 is
// refused.
TEST(BootImageReader, ModuleWithoutInitialiserIsAccepted) {
    BootSpec spec = valid_linked_title();
    spec.modules[0].init = 0;
    EXPECT_EQ(read_spec(spec).message, BootMessage::Ok);
}

// The lists have one element per import, not per binding, so the unbound import 1 reads as 0 in
// both.
TEST(BootImageReader, BindingsAreKeptPerImport) {
    const ReadResult r = read_spec(valid_linked_title());
    ASSERT_EQ(r.message, BootMessage::Ok);
    EXPECT_EQ(r.boot.binding_address, (std::vector<uint64_t>{0x1800, 0}));
    EXPECT_EQ(r.boot.binding_type, (std::vector<uint64_t>{1, 0}));
    EXPECT_EQ(r.boot.relocs[2].addend, 8);
}

class BrokenBootFile : public ::testing::TestWithParam<BootFailureCase> {};

TEST_P(BrokenBootFile, IsRefusedWithItsMessage) {
    BootSpec spec = valid_linked_title();
    GetParam().mutate(spec);
    const ReadResult r = read_spec(spec);
    EXPECT_EQ(r.message, GetParam().expected)
        << "got \"" << loader::boot_message_text(r.message) << "\", want \""
        << loader::boot_message_text(GetParam().expected) << "\"";
}

// Leaves out the cases that show up only when the title is mapped or run, as the reader alone
// cannot give their message.
std::vector<BootFailureCase> reader_cases() {
    std::vector<BootFailureCase> out;
    for (auto& c : boot_failure_cases())
        if (c.found_by_reader) out.push_back(c);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Table, BrokenBootFile, ::testing::ValuesIn(reader_cases()),
                         [](const auto& info) { return info.param.name; });

// Uses the overload that takes a path, which read_spec() does not exercise.
TEST(BootImageReader, MissingFileCannotBeOpened) {
    BootImage boot;
    EXPECT_EQ(loader::read_boot_image("/nonexistent/gamecore.so", {}, boot),
              BootMessage::CannotOpen);
}

} // namespace
} // namespace ks::test
