#include "tools/ks_prepare/prepare_game.h"

#include "tools/ks_prepare/base_image_builder.h"
#include "tools/ks_prepare/content_profile.h"
#include "tools/ks_prepare/file_io.h"
#include "tools/ks_prepare/game_inputs.h"
#include "platform/file_write_rule.h"
#include "tools/ks_prepare/image_digest.h"
#include "tools/ks_prepare/link_manifest.h"
#include "tools/ks_prepare/mapped_file.h"
#include "tools/ks_prepare/module_linker.h"
#include "tools/ks_prepare/parsed_module.h"
#include "tools/ks_prepare/self_reader.h"
#include "tools/ks_prepare/sha256.h"
#include "tools/ks_prepare/sfo_reader.h"
#include "tools/ks_prepare/trophy_icons.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <future>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace ks {
namespace {

constexpr const char* kExpectedTitle = "CUSA55501";

std::string hex(uint64_t v) {
    std::ostringstream s;
    s << std::hex << v;
    return s.str();
}

// The game's parameters. None when param.sfo is not there (or its bytes are
// no parameter file); one that is there, or may be, but cannot be read or
// reached (a link to nothing at its place or on the way to it), or is no
// regular file (a pipe, a device, a folder), stops the preparation: a
// content profile made without it would stand in for the game's own
// without a word.
SfoDictionary read_param_sfo(const std::filesystem::path& game_dir) {
    const auto path = game_dir / "sce_sys" / "param.sfo";
    if (const std::string why = unreachable_reason(path); !why.empty())
        throw std::runtime_error("param.sfo cannot be reached: " + path.string() + " (" + why + ")");
    std::string why;
    const int fd = open_input(path, &why);
    if (fd < 0 && why.empty()) return {};
    if (fd < 0) throw std::runtime_error("param.sfo cannot be read: " + path.string() + " (" + why + ")");
    const std::vector<uint8_t> bytes = read_input(fd, path);  // a failed read says so
    try {
        return parse_sfo(bytes);
    } catch (const std::exception&) {
        return {};
    }
}

void log_integrity(const std::string& digest, const LogFn& log) {
    if (digest == reference_image_sha256())
        log("[OK] Verified reference CUSA55501 v1.09 image (SHA256: " + digest.substr(0, 12) + "...)");
    else
        log("[INFO] Image SHA256: " + digest.substr(0, 12) + "... (custom or modified dump; proceeding)");
}

void prepare(const std::filesystem::path& game_dir, const std::filesystem::path& out_dir, const MappedFile& eboot_file,
             const LogFn& log) {
    // Before anything is read on, swept or written: an output that is one
    // of the game's own files (a link to it, another name of it) would put
    // the prepared image in the place of the game.
    // Every output asks again where it lands.
    const KeptGame game = keep_game(game_dir, out_dir);
    const GameKeptFromOutputs kept(game);
    for (const char* name : kOutputs) refuse_output_over_input(out_dir / name, game);
    const SfoDictionary info = read_param_sfo(game_dir);
    const std::string title = sfo_string(info, "TITLE_ID", "UNKNOWN");
    const std::string title_name = sfo_string(info, "TITLE", "Zarvik & Brimbo");

    // A run killed while writing leaves its temporary files; they are as
    // large as the images.
    std::vector<std::filesystem::path> outputs;
    for (const char* name : kOutputs) outputs.push_back(out_dir / name);
    const size_t stale = remove_stale_temporaries(outputs, {out_dir / "trophies" / "icons"});

    log("=== Kestrane Offline Preparation ===");
    log("Target: " + title_name + " [" + title + "]");
    if (title != kExpectedTitle)
        log("[NOTICE] Title ID '" + title + "' differs from expected '" + kExpectedTitle + "'. Proceeding anyway.");
    if (stale > 0)
        log("[NOTICE] Removed " + std::to_string(stale) + " temporary file(s) left by an interrupted run");
    // Converted once; the integrity line, the base image and the linker
    // share it. A plain ELF's image is a view of the mapped file.
    ConvertedElf eboot = convert_self_or_elf(eboot_file.bytes());
    const auto check_eboot = [&] { eboot_file.check_unchanged(); };
    // Declared before the digest task, so that the task is done with its
    // bytes before they go away whatever way this function is left.
    std::optional<ParsedModule> main;
    // The integrity digest reads the executable's bytes while the base image
    // is built and the modules are linked: the base builder and the linker
    // only read those bytes, and taking them over for the linker keeps them
    // where they are. The log lines still come in their order once the
    // digest is there, and a digest error comes first (the base image
    // refuses the same image before writing anything).
    std::future<std::string> digest =
        std::async(std::launch::async, [bytes = std::span<const uint8_t>(eboot.elf), ph = eboot.ph] {
            return memory_image_digest(bytes, ph);
        });
    // The launcher ties the image to the game it came from by the file's
    // digest, taken beside the image digest.
    std::future<std::string> file_digest = std::async(std::launch::async, [bytes = eboot_file.bytes()] {
        return SHA256::hash_bytes(bytes.data(), bytes.size());
    });
    const auto log_digest_and_step = [&] {
        const std::string image_digest = digest.get();
        check_eboot();  // the digest read the bytes as they were
        log_integrity(image_digest, log);
        log("Preparing base boot image (KSPROBE2)...");
    };
    // boot.bin goes on being written from the executable's bytes during the
    // link (declared after `main`, which may own those bytes); gamecore.so is
    // committed only once boot.bin is, and a boot.bin failure is the one
    // reported, as it comes first.
    BaseInProgress base;
    try {
        base = start_base(game_dir, out_dir, eboot, check_eboot);
    } catch (...) {
        log_digest_and_step();
        throw;
    }
    const auto boot_written_or_log = [&] {
        try {
            base.boot_written.get();
        } catch (...) {
            log_digest_and_step();
            throw;
        }
    };
    const BaseResult& laid_out = base.base;
    const std::string base_line = "  Entry: 0x" + hex(laid_out.entry) + " | Size: " + std::to_string(laid_out.size) +
                                  " bytes" + " | Imports: " + std::to_string(laid_out.num_imports) +
                                  " | Relocations: " + std::to_string(laid_out.num_relocs);
    const auto log_through_linking = [&] {
        log_digest_and_step();
        log(base_line);
        log("Linking system modules (KSPROBE5)...");
    };
    LinkResult link;
    try {
        main = parse_module("eboot.bin", std::move(eboot));
        link = link_probe(game_dir, out_dir, std::move(base.base), kSystemModules, *main,
                          [&] { base.boot_written.get(); });
    } catch (...) {
        boot_written_or_log();
        log_through_linking();
        throw;
    }
    boot_written_or_log();
    log_through_linking();
    std::string modules = "  Linked modules: ";
    for (size_t i = 0; i < link.table.size(); ++i)
        modules += (i ? ", " : "") + link.table[i].file + "@0x" + hex(link.table[i].base);
    log(modules);
    log("  Native bindings: " + std::to_string(link.num_bindings) + " | Host imports: " +
        std::to_string(link.num_unresolved) + " | fs->gs patched: " + std::to_string(link.fs_patched));
    if (link.fs_remaining > 0)
        log("  [WARN] fs-relative operands left in code: " + std::to_string(link.fs_remaining) +
            " (thread-pointer reads the rewrite does not cover)");

    const PreparedFrom origin{eboot_file.bytes().size(), file_digest.get()};
    check_eboot();
    write_dovo4_meta(game_dir, out_dir, kSystemModules, &origin);
    write_content_bin(out_dir, info);
    extract_trophy_icons(game_dir, out_dir, log);

    log("\n[SUCCESS] Successfully generated boot assets in " + out_dir.string() + ":");
    for (const char* name : {"gamecore.so", "content.bin", "dovo4-link.json"})
        log("  - " + (out_dir / name).string());
}

void run(const std::filesystem::path& game_dir, const std::filesystem::path& out_dir, const LogFn& log) {
    // Mapped rather than read into a buffer; the mapping outlives every
    // reader of its bytes.
    const MappedFile eboot_file(game_dir / "eboot.bin");
    try {
        prepare(game_dir, out_dir, eboot_file, log);
    } catch (...) {
        // A file cut or rewritten meanwhile can show as any error (zeros
        // where bytes were, a failed write): name the cause instead.
        eboot_file.check_unchanged();
        throw;
    }
}

} // namespace

bool PrepareGame(const std::filesystem::path& game_dir, const std::filesystem::path& out_dir,
                 std::string* error_msg, std::function<void(const std::string&)> log_cb) {
    // Not there, there but out of reach, and there but no file are told
    // apart.
    const std::filesystem::path eboot = game_dir / "eboot.bin";
    std::string why;
    std::error_code open_error;
    const int fd = open_input(eboot, &why, &open_error);
    if (fd >= 0) ::close(fd);
    if (fd < 0) {
        const std::string in = "eboot.bin in " + game_dir.string();
        std::string error = "eboot.bin not found in " + game_dir.string();
        if (const std::string unreachable = unreachable_reason(eboot); !unreachable.empty())
            error = in + " cannot be reached (" + unreachable + ")";
        else if (open_error == platform::WriteRefusal::kFolder)
            error = in + " is a folder, not a file";
        else if (open_error.category() == platform::WriteRefusalCategory())
            error = in + " is no file (" + why + ")";
        else if (!why.empty())
            error = in + " cannot be read (" + why + ")";
        if (error_msg) *error_msg = error;
        return false;
    }
    const LogFn log = [&](const std::string& line) { if (log_cb) log_cb(line); };
    try {
        run(game_dir, out_dir, log);
    } catch (const std::exception& error) {
        if (error_msg) *error_msg = error.what();
        return false;
    }
    return true;
}

} // namespace ks
