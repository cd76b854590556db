#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "gpu/shader_recompiler/ir/dump.h"
#include "gpu/shim/log.h"

namespace Shader::IR {

namespace {

bool WriteTextFile(const std::filesystem::path& path, std::string_view text) {
    std::ofstream file{path, std::ios::binary | std::ios::trunc};
    if (!file) {
        LOG_ERROR(Common_Filesystem, "Failed to open the file at path={}, error_message={}",
                  path.string(), std::strerror(errno));
        return false;
    }
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.flush();
    if (!file) {
        LOG_ERROR(Common_Filesystem, "Failed to write to file at path={}", path.string());
        return false;
    }
    return true;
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
    const bool ir_ok = WriteTextFile(
        base / fmt::format("{}_{:#018x}.{}irprogram.txt", stage_name, pgm_hash, phase), text.ir);
    const bool asl_ok = WriteTextFile(
        base / fmt::format("{}_{:#018x}.{}asl.txt", stage_name, pgm_hash, phase), text.asl);
    return ir_ok && asl_ok;
}

} // namespace Shader::IR
