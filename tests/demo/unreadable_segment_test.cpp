// The demo title prepared by ks_prepare, then one segment of gamecore.so
// stripped of all access (flags 0, which the boot file allows): whatever
// module start would read there (an initialiser array, a TLS template, the
// process parameters) must end start-up with its message and exit code 1
// before the game runs, never with a fault.
#include "run_program.h"
#include "temp_dir/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "loader/boot/boot_image.h"
#include "loader/boot/link_manifest.h"

namespace ks::testing {
namespace {

namespace fs = std::filesystem;
using loader::BootMessage;

std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The prepared title: gamecore.so as read by the runtime's own reader, its
// manifest, and where its segment table lies in the file.
struct PreparedTitle {
    fs::path out;
    std::vector<uint8_t> file;
    loader::BootImage boot;
    std::vector<loader::ManifestEntry> manifest;
    size_t segment_table = 0;
};

// A version 5 file: 104 header bytes, 56 per module, the binding count, 24
// per binding, then the segments.
size_t segment_table_offset(const loader::BootImage& boot) {
    return 104 + 56 * boot.modules.size() + 8 + 24 * boot.bindings.size();
}

class UnreadableSegment : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        unsetenv("DISPLAY");
        dir_ = new TempDir("ks_unreadable_segment");
        title_ = new PreparedTitle;
        const fs::path game = dir_->path() / "game";
        title_->out = dir_->path() / "out";
        ASSERT_EQ(run_program({KS_DUMP_TOOL, "--demo", game.string()}, dir_->path(), dir_->path()).exit_code, 0);
        const ProgramRun prepare =
            run_program({KS_PREPARE_TOOL, game.string(), title_->out.string()}, dir_->path(), dir_->path());
        ASSERT_EQ(prepare.exit_code, 0) << prepare.out << prepare.err;
        title_->file = read_bytes(title_->out / "gamecore.so");
        loader::BootReadOptions options;
        options.allocate_image = [](uint64_t size) { return static_cast<uint8_t*>(std::calloc(size, 1)); };
        std::FILE* file = std::fopen((title_->out / "gamecore.so").c_str(), "rb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(loader::read_boot_image(file, options, title_->boot), BootMessage::Ok);
        std::fclose(file);
        title_->manifest = loader::load_link_manifest((title_->out / "gamecore.so").string());
        title_->segment_table = segment_table_offset(title_->boot);
    }
    static void TearDownTestSuite() {
        if (title_) std::free(title_->boot.image);
        delete title_;
        delete dir_;
    }

    // Runs the prepared title with the segment holding `offset` set to no
    // access, from a copy of the output folder.
    ProgramRun RunWithoutAccessAt(uint64_t offset, const std::string& name) {
        const PreparedTitle& t = *title_;
        size_t index = t.boot.segments.size();
        for (size_t i = 0; i < t.boot.segments.size(); ++i)
            if (offset >= t.boot.segments[i].vaddr && offset - t.boot.segments[i].vaddr < t.boot.segments[i].memsz) {
                index = i;
                break;
            }
        EXPECT_LT(index, t.boot.segments.size()) << "no segment holds 0x" << std::hex << offset;
        if (index == t.boot.segments.size()) return {};
        const fs::path out = dir_->path() / name;
        fs::copy(t.out, out, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        std::vector<uint8_t> file = t.file;
        const uint64_t no_access = 0;
        std::memcpy(file.data() + t.segment_table + 24 * index + 16, &no_access, 8);
        std::ofstream(out / "gamecore.so", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        return run_program({KS_PROBE_TOOL, "gamecore.so", "--cpu-only"}, out, dir_->path());
    }

    static TempDir* dir_;
    static PreparedTitle* title_;
};

TempDir* UnreadableSegment::dir_ = nullptr;
PreparedTitle* UnreadableSegment::title_ = nullptr;

TEST_F(UnreadableSegment, EndsStartUpWithItsMessage) {
    const PreparedTitle& t = *title_;
    ASSERT_EQ(t.boot.modules.size(), 2u);
    ASSERT_GE(t.manifest.size(), 2u);
    ASSERT_NE(t.manifest[1].init_count, 0u) << "libSceFios2 has an initialiser array";
    ASSERT_NE(t.boot.modules[0].tls_module, 0u) << "libc has TLS";
    struct Case {
        const char* name;
        uint64_t offset;
        BootMessage message;
    };
    const Case cases[] = {
        {"fios2_init_array", t.boot.modules[1].base + t.manifest[1].init_array,
         BootMessage::ManifestArrayUnreadable},
        {"libc_tls_template", t.boot.modules[0].tls_address, BootMessage::TlsTemplateUnreadable},
        {"procparam", t.boot.procparam, BootMessage::ProcparamUnreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = RunWithoutAccessAt(c.offset, c.name);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
        EXPECT_NE(run.err.find(std::string("ERROR: ") + loader::boot_message_text(c.message) + "\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.out.find("Entering original x86-64 code"), std::string::npos) << run.out;
    }
}

} // namespace
} // namespace ks::testing
