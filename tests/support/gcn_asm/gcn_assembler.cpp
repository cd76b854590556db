/*
 * Turns assembly text into instruction words by running llvm-mc as a child process, with temporary
 * files for its input and output. The listing functions read the encodings printed beside each
 * instruction, while Assemble has an object file written and extracts its .text section. Each of
 * the three ends its source with a newline and uses that text as the key of its own memo, so the
 * tool runs when no result is stored yet. Failures surface as std::runtime_error, except that
 * AssembleEach turns refused lines into empty entries.
 */
#include "gcn_asm/gcn_assembler.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace Shader::Gcn::Testing {
namespace {

// The build supplies this path as a macro; AssemblerAvailable takes an empty one to mean that
// there is no assembler.
constexpr const char* kLlvmMc = KS_LLVM_MC;

/// A temporary file removed when it goes out of scope.
class TempFile {
public:
    TempFile() {
        const char* dir = std::getenv("TMPDIR");
        path_ = std::string(dir != nullptr ? dir : "/tmp") + "/ks_gcn_asm_XXXXXX";
        // mkstemp replaces the X characters in place, so path_ names the real file from here on.
        // The descriptor is closed at once because later users open the file by its path.
        const int fd = mkstemp(path_.data());
        if (fd < 0) {
            throw std::runtime_error("cannot create a temporary file in " + path_);
        }
        close(fd);
    }
    ~TempFile() { std::remove(path_.c_str()); }
    // A copy would share the path, and the first destructor to run would remove the file under the
    // other object.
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
        // These pointers reach into `args`, so its strings must stay unchanged until the process
        // has been spawned.
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both files exist already, so the flags need no O_CREAT and the mode is 0. With files instead
    // of pipes the child cannot block on a full pipe while this process waits for it to end.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.path().c_str(),
                                     O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.path().c_str(),
                                     O_WRONLY | O_TRUNC, 0);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so args[0] has to be a usable path. It returns an error
    // number instead of setting errno.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + args[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    ToolOutput output;
    // The files are read after the child has ended, when its output is complete.
    output.out = out.Read();
    output.err = err.Read();
    // A warning is enough to clear this flag, even when the exit status is 0.
    output.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0 && output.err.empty();
    return output;
}

/// Runs a tool with `args` and returns its standard output; a non-zero exit
/// or any diagnostic on standard error is an error.
std::string RunTool(std::vector<std::string> args) {
    // The name is copied first because `args` is moved away before the error message needs it.
    const std::string tool = args[0];
    ToolOutput output = RunToolOutput(std::move(args));
    if (!output.succeeded) {
        throw std::runtime_error(tool + ": " + output.err);
    }
    // A member of a local object is not moved implicitly on return, hence the explicit move.
    return std::move(output.out);
}

// Gives the start shared by the llvm-mc command lines; callers append their options and the input
// path. Checking here yields a clear error before any process is spawned.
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
        // Lines without this marker carry no instruction and are skipped. The marker is 13
        // characters long, which is the step used below to reach the first byte.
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
            // Base 16 accepts the "0x" prefix, and `used` counts it too: for "0x7e,0x02" it is 4,
            // which leaves pos on the comma.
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
            // Bytes are listed lowest first: 0x03, 0x00, 0x02, 0x7e make the word 0x7e020003. An
            // eight-byte encoding gives two words.
            inst.words.push_back(std::uint32_t{bytes[i]} | std::uint32_t{bytes[i + 1]} << 8 |
                                 std::uint32_t{bytes[i + 2]} << 16 |
                                 std::uint32_t{bytes[i + 3]} << 24);
        }
        insts.push_back(std::move(inst));
    }
    return insts;
}

/// One llvm-mc run over `text` (the lines joined): which lines it refused,
/// and the listing of the others.
std::vector<std::optional<AssembledInst>> AssembleEachUncached(const std::vector<std::string>& lines,
                                                               const std::string& text) {
    TempFile in;
    in.Write(text);
    auto args = LlvmMc();
    args.emplace_back("-show-encoding");
    args.push_back(in.path());
    // RunTool would throw here, but refused lines make the tool fail as a matter of course, so the
    // raw output is taken instead.
    const ToolOutput output = RunToolOutput(std::move(args));
    // Diagnostics read "<file>:<line>:<column>: error: ..."; the listing holds
    // the other lines in order.
    std::vector<bool> refused(lines.size(), false);
    const std::string marker = in.path() + ":";
    std::size_t pos = 0;
    while ((pos = output.err.find(marker, pos)) != std::string::npos) {
        pos += marker.size();
        // stoul stops at the colon after the number, so "7:3: error" gives 7 and marks refused[6].
        // Several diagnostics for one line set the same flag.
        const std::size_t line = std::stoul(output.err.substr(pos));
        if (line >= 1 && line <= lines.size()) {
            refused[line - 1] = true;
        }
    }
    std::vector<AssembledInst> listing = ParseListing(output.out);
    std::vector<std::optional<AssembledInst>> result(lines.size());
    std::size_t next = 0;
    // Hands the listing entries to the accepted lines in order: if the second of three lines is
    // refused, entries 0 and 1 go to results 0 and 2. The two count checks keep the pairing
    // honest, since one missing or extra entry would shift the later ones to wrong lines. An empty
    // line, neither refused nor listed, therefore ends in an exception.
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

/// The bytes of the ".text" section of the ELF64 relocatable object
/// `object` (what `llvm-objcopy -O binary --only-section=.text` writes),
/// every offset and size checked against the file.
std::string TextSection(const std::string& object) {
    const auto check = [&](std::uint64_t at, std::uint64_t size) {
        // Comparing `size` with the remaining length avoids the sum at + size, which could wrap
        // for a huge offset. The first test keeps the subtraction from wrapping.
        if (at > object.size() || size > object.size() - at) {
            throw std::runtime_error("llvm-mc wrote a truncated object file");
        }
    };
    // Reads a little-endian number of up to 8 bytes, whatever the byte order of the host, after
    // checking that it lies within the file.
    const auto field = [&](std::uint64_t at, std::size_t size) {
        check(at, size);
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            value |= std::uint64_t{static_cast<unsigned char>(object[at + i])} << (8 * i);
        }
        return value;
    };
    // An ELF64 header takes 64 bytes; byte 4 is the class (2 for 64-bit) and byte 5 the data
    // encoding (1 for little-endian).
    if (object.size() < 64 || object.compare(0, 4, "\x7f" "ELF") != 0 || object[4] != 2 || object[5] != 1) {
        throw std::runtime_error("llvm-mc did not write a little-endian ELF64 object");
    }
    // These header fields locate the section table, its entry size and count, and the section that
    // holds the names.
    const std::uint64_t sections = field(0x28, 8), entry_size = field(0x3A, 2);
    const std::uint64_t count = field(0x3C, 2), names_index = field(0x3E, 2);
    if (entry_size < 64 || names_index >= count) {
        throw std::runtime_error("llvm-mc wrote an object without its section names");
    }
    const auto header = [&](std::uint64_t index) { return sections + index * entry_size; };
    // In a section header, 0x18 holds the section's file offset and 0x20 its size.
    const std::uint64_t names = field(header(names_index) + 0x18, 8);
    const std::uint64_t names_size = field(header(names_index) + 0x20, 8);
    check(names, names_size);
    static constexpr std::string_view kText{".text", 6}; // with its terminating zero
    for (std::uint64_t index = 0; index < count; ++index) {
        const std::uint64_t name = field(header(index), 4);
        // Including the terminating zero in the comparison keeps a section such as ".text.hot"
        // from matching. The bounds tests come first so that the name is compared within the name
        // table.
        if (name > names_size || kText.size() > names_size - name ||
            std::string_view(object).substr(names + name, kText.size()) != kText) {
            continue;
        }
        const std::uint64_t offset = field(header(index) + 0x18, 8);
        const std::uint64_t size = field(header(index) + 0x20, 8);
        check(offset, size);
        return object.substr(offset, size);
    }
    throw std::runtime_error("llvm-mc wrote an object without a .text section");
}

/// The words of `source` (a newline at its end), through an object file, so
/// that branches to labels are resolved.
std::vector<std::uint32_t> AssembleUncached(const std::string& source) {
    TempFile in, object;
    in.Write(source);
    auto args = LlvmMc();
    args.insert(args.end(), {"-filetype=obj", "-o", object.path(), in.path()});
    RunTool(std::move(args));
    const std::string bytes = TextSection(object.Read());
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

/// What the assembler made of each text it was given, for the life of the
/// process: a program's fixtures assemble the same shaders for every case
/// (every mode of a table places the same programs), and each assembly
/// starts two LLVM tools that cost more than most cases' own work. Only
/// successful results are kept; a refusal runs the tool again and throws
/// again.
template <typename Result>
class AssemblyMemo {
public:
    // Looks the text up under the lock but runs `make` outside it, so a slow assembly does not
    // hold up other texts. Two threads that miss on the same text both run the tool; emplace keeps
    // the first result and each thread returns its own. If `make` throws, nothing is stored.
    template <typename Make>
    Result Get(const std::string& text, Make&& make) {
        {
            std::lock_guard lock{mutex_};
            if (const auto it = results_.find(text); it != results_.end()) {
                return it->second;
            }
        }
        Result result = make();
        std::lock_guard lock{mutex_};
        results_.emplace(text, result);
        return result;
    }

private:
    std::mutex mutex_;
    std::map<std::string, Result, std::less<>> results_;
};

} // namespace

bool AssemblerAvailable() {
    return kLlvmMc[0] != '\0' && access(kLlvmMc, X_OK) == 0;
}

std::vector<AssembledInst> AssembleListing(std::string_view source) {
    static AssemblyMemo<std::vector<AssembledInst>> memo;
    std::string text(source);
    text += '\n';
    // Capturing by reference works because Get calls the lambda before it returns, while `text` is
    // still alive.
    return memo.Get(text, [&] { return ParseListing(RunLlvmMc(text)); });
}

std::vector<std::optional<AssembledInst>> AssembleEach(const std::vector<std::string>& lines) {
    static AssemblyMemo<std::vector<std::optional<AssembledInst>>> memo;
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return memo.Get(text, [&] { return AssembleEachUncached(lines, text); });
}

std::vector<std::uint32_t> Assemble(std::string_view source) {
    // This memo is separate from the one in AssembleListing, as the same text yields bare words
    // here and listing entries there.
    static AssemblyMemo<std::vector<std::uint32_t>> memo;
    std::string text(source);
    text += '\n';
    return memo.Get(text, [&] { return AssembleUncached(text); });
}

} // namespace Shader::Gcn::Testing
