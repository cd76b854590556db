#include "gcn_asm/gcn_assembler.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace Shader::Gcn::Testing {
namespace {

constexpr const char* kLlvmMc = KS_LLVM_MC;
constexpr const char* kLlvmObjcopy = KS_LLVM_OBJCOPY;

/// A temporary file removed when it goes out of scope.
class TempFile {
public:
    TempFile() {
        const char* dir = std::getenv("TMPDIR");
        path_ = std::string(dir != nullptr ? dir : "/tmp") + "/ks_gcn_asm_XXXXXX";
        const int fd = mkstemp(path_.data());
        if (fd < 0) {
            throw std::runtime_error("cannot create a temporary file in " + path_);
        }
        close(fd);
    }
    ~TempFile() { std::remove(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }

    void Write(std::string_view text) const {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) {
            throw std::runtime_error("cannot write " + path_);
        }
    }

    std::string Read() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string path_;
};

struct ToolOutput {
    bool succeeded = false; ///< exit status 0 and nothing on standard error
    std::string out;
    std::string err;
};

/// Runs a tool with `args` and returns what it printed.
ToolOutput RunToolOutput(std::vector<std::string> args) {
    TempFile out, err;
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.path().c_str(),
                                     O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.path().c_str(),
                                     O_WRONLY | O_TRUNC, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + args[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    ToolOutput output;
    output.out = out.Read();
    output.err = err.Read();
    output.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0 && output.err.empty();
    return output;
}

/// Runs a tool with `args` and returns its standard output; a non-zero exit
/// or any diagnostic on standard error is an error.
std::string RunTool(std::vector<std::string> args) {
    const std::string tool = args[0];
    ToolOutput output = RunToolOutput(std::move(args));
    if (!output.succeeded) {
        throw std::runtime_error(tool + ": " + output.err);
    }
    return std::move(output.out);
}

std::vector<std::string> LlvmMc() {
    if (!AssemblerAvailable()) {
        throw std::runtime_error("llvm-mc was not found when the tests were configured");
    }
    return {kLlvmMc, "-arch=amdgcn", "-mcpu=bonaire"};
}

/// Runs llvm-mc over `input` with its encoding listing.
std::string RunLlvmMc(std::string_view input) {
    TempFile in;
    in.Write(input);
    auto args = LlvmMc();
    args.emplace_back("-show-encoding");
    args.push_back(in.path());
    return RunTool(std::move(args));
}

std::string Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

/// Reads the "; encoding: [0x.., ...]" listing of llvm-mc.
std::vector<AssembledInst> ParseListing(const std::string& output) {
    std::vector<AssembledInst> insts;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const auto marker = line.find("; encoding: [");
        if (marker == std::string::npos) {
            continue;
        }
        AssembledInst inst;
        inst.text = Trim(std::string_view(line).substr(0, marker));
        std::vector<std::uint8_t> bytes;
        std::size_t pos = marker + 13;
        while (pos < line.size() && line[pos] != ']') {
            std::size_t used = 0;
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(pos), &used, 16)));
            pos += used;
            while (pos < line.size() && (line[pos] == ',' || line[pos] == ' ')) {
                ++pos;
            }
        }
        if (bytes.size() % 4 != 0) {
            throw std::runtime_error("llvm-mc printed an encoding of odd size: " + line);
        }
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            inst.words.push_back(std::uint32_t{bytes[i]} | std::uint32_t{bytes[i + 1]} << 8 |
                                 std::uint32_t{bytes[i + 2]} << 16 |
                                 std::uint32_t{bytes[i + 3]} << 24);
        }
        insts.push_back(std::move(inst));
    }
    return insts;
}

} // namespace

bool AssemblerAvailable() {
    return kLlvmMc[0] != '\0' && access(kLlvmMc, X_OK) == 0 && kLlvmObjcopy[0] != '\0' &&
           access(kLlvmObjcopy, X_OK) == 0;
}

std::vector<AssembledInst> AssembleListing(std::string_view source) {
    std::string text(source);
    text += '\n';
    return ParseListing(RunLlvmMc(text));
}

std::vector<std::optional<AssembledInst>> AssembleEach(const std::vector<std::string>& lines) {
    TempFile in;
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    in.Write(text);
    auto args = LlvmMc();
    args.emplace_back("-show-encoding");
    args.push_back(in.path());
    const ToolOutput output = RunToolOutput(std::move(args));
    // Diagnostics read "<file>:<line>:<column>: error: ..."; the listing holds
    // the other lines in order.
    std::vector<bool> refused(lines.size(), false);
    const std::string marker = in.path() + ":";
    std::size_t pos = 0;
    while ((pos = output.err.find(marker, pos)) != std::string::npos) {
        pos += marker.size();
        const std::size_t line = std::stoul(output.err.substr(pos));
        if (line >= 1 && line <= lines.size()) {
            refused[line - 1] = true;
        }
    }
    std::vector<AssembledInst> listing = ParseListing(output.out);
    std::vector<std::optional<AssembledInst>> result(lines.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!refused[i]) {
            if (next == listing.size()) {
                throw std::runtime_error("llvm-mc listed fewer instructions than it accepted");
            }
            result[i] = std::move(listing[next++]);
        }
    }
    if (next != listing.size()) {
        throw std::runtime_error("llvm-mc listed more instructions than it accepted");
    }
    return result;
}

std::vector<std::uint32_t> Assemble(std::string_view source) {
    // Through an object file, so that branches to labels are resolved.
    TempFile in, object, text;
    in.Write(std::string(source) + "\n");
    auto args = LlvmMc();
    args.insert(args.end(), {"-filetype=obj", "-o", object.path(), in.path()});
    RunTool(std::move(args));
    RunTool({kLlvmObjcopy, "-O", "binary", "--only-section=.text", object.path(), text.path()});
    const std::string bytes = text.Read();
    if (bytes.size() % 4 != 0) {
        throw std::runtime_error("assembled code is not a whole number of dwords");
    }
    std::vector<std::uint32_t> words(bytes.size() / 4);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + i * 4);
        words[i] = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
                   std::uint32_t{b[3]} << 24;
    }
    return words;
}

} // namespace Shader::Gcn::Testing
