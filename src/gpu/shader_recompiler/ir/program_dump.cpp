/*
 * Writes a program as two text files, one for the IR and one for the syntax list, when shader
 * dumping is switched on. DumpProgram checks the setting and picks the folder; WriteProgramDump
 * does the work regardless of the setting and reports success.
 */
#include <fmt/format.h>

#include "gpu/common/io_file.h"
#include "gpu/common/path_util.h"
#include "gpu/common/settings.h"
#include "gpu/shader_recompiler/ir/dump.h"
#include "gpu/shim/log.h"

namespace Shader::IR {

namespace {

bool WriteTextFile(const std::filesystem::path& path, std::string_view text) {
    // A file that cannot be opened or written is logged by the file object.
    const Common::FS::IOFile file{path, Common::FS::FileAccessMode::Write,
                                  Common::FS::FileType::TextFile};
    // A short write counts as a failure, not just a file that did not open.
    return file.IsOpen() && file.WriteString(text) == text.size();
}

} // namespace

bool WriteProgramDump(const Program& program, const std::string& folder,
                      std::string_view stage_name, u64 pgm_hash, std::string_view phase) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        LOG_ERROR(Common_Filesystem, "Failed to create the folder {}: {}", folder, ec.message());
        return false;
    }
    const ProgramText text = DumpProgramText(program);
    const std::filesystem::path base{folder};
    // Both results are kept apart so that the second file is attempted even if the first fails.
    // The width of 18 includes the 0x prefix: hash 0x1a2b becomes 0x0000000000001a2b. The phase is
    // inserted without a separator, so it must bring its own trailing dot.
    const bool ir_ok = WriteTextFile(
        base / fmt::format("{}_{:#018x}.{}irprogram.txt", stage_name, pgm_hash, phase), text.ir);
    const bool asl_ok = WriteTextFile(
        base / fmt::format("{}_{:#018x}.{}asl.txt", stage_name, pgm_hash, phase), text.asl);
    return ir_ok && asl_ok;
}

void DumpProgram(const Program& program, std::string_view stage_name, u64 pgm_hash,
                 std::string_view phase) {
    if (!EmulatorSettingsImpl::GetInstance().IsDumpShaders()) {
        return;
    }
    const std::filesystem::path folder =
        Common::FS::GetUserPath(Common::FS::PathType::ShaderDir) / "dumps";
    // The result is dropped: a failed dump does not stop the caller.
    WriteProgramDump(program, folder.string(), stage_name, pgm_hash, phase);
}

} // namespace Shader::IR
