// The text form of a gather routine: one Intel-syntax line per instruction,
// decoded with the process's decoder; written to the shader dumps folder as
// "{stage}_{hash}.srtprogram.txt" when shader dumps are on.
#include <filesystem>

#include <fmt/format.h>
#include <Zydis/Zydis.h>

#include "gpu/common/decoder.h"
#include "gpu/common/io_file.h"
#include "gpu/common/path_util.h"
#include "gpu/common/settings.h"
#include "gpu/common/singleton.h"
#include "gpu/shader_recompiler/srt_walker/srt_walker.h"
#include "gpu/shim/log.h"

namespace Shader::Srt {

// Walks the code in place from the routine's address, each decoded length giving the next
// instruction's start.
std::string DisassembleWalker(const WalkerRoutine& routine) {
    std::string text;
    auto& decoder = *Common::Singleton<Common::DecoderImpl>::Instance();
    const u64 end = routine.address + routine.code_size;
    for (u64 at = routine.address; at < end;) {
        ZydisDecodedInstruction inst;
        ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
        // The length is capped at the bytes left, so the decoder never reads past the routine:
        // with 4 bytes remaining it gets 4, not the 15 an x86 instruction may take.
        if (!ZYAN_SUCCESS(decoder.decodeInstruction(inst, operands, reinterpret_cast<const void*>(at),
                                                    std::min<u64>(ZYDIS_MAX_INSTRUCTION_LENGTH, end - at)))) {
            // Without a decoded length there is no next address, so the text ends here and keeps
            // the lines made so far.
            break;
        }
        text += decoder.disassembleInst(inst, operands, at);
        text += '\n';
        at += inst.length;
    }
    return text;
}

void DumpSrtProgram(std::string_view stage_name, u64 pgm_hash, const WalkerRoutine& routine) {
    // Tested first, so that with dumps off neither the folder nor the text is made.
    if (!EmulatorSettingsImpl::GetInstance().IsDumpShaders()) {
        return;
    }
    const std::filesystem::path folder =
        Common::FS::GetUserPath(Common::FS::PathType::ShaderDir) / "dumps";
    // With an error code the call reports failure without throwing; a folder that already exists
    // is no error.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        LOG_ERROR(Common_Filesystem, "Failed to create the folder {}: {}", folder.string(),
                  ec.message());
        return;
    }
    const std::string text = DisassembleWalker(routine);
    // The width of 18 counts the 0x prefix, so hash 0x1234 is written as 0x0000000000001234 and
    // names have equal-length hashes.
    const Common::FS::IOFile file{folder / fmt::format("{}_{:#018x}.srtprogram.txt", stage_name, pgm_hash),
                                  Common::FS::FileAccessMode::Write, Common::FS::FileType::TextFile};
    if (file.IsOpen()) {
        file.WriteString(text);
    }
}

} // namespace Shader::Srt
