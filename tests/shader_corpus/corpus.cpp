/*
 * Compiles a folder of compute shaders to SPIR-V at two optimization levels, has RADV turn them
 * into GCN code, and prepares that code and its data to run in guest memory. BuildCorpus drives
 * the first half: it reads the layout each source declares, runs the external compilers through a
 * shell and passes RADV's printed text to the parser, which fills in code and register use.
 * MapToConsoleConventions, MakeData and PlaceBuffers then work on a finished CorpusShader. They
 * share one register agreement: the full descriptor set address in s[0:1], its low half again in
 * s2, and push constants from s3 on. Whatever does not fit this agreement is rejected with an
 * exception while parsing.
 */
#include "corpus.h"

#include "shader_records/descriptors.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace ks::test::corpus {

namespace {

// The compile helper's closing line for a module. ParseRadvOutput moves on to the next shader when
// it sees it, so the text must match the helper's output exactly.
constexpr std::string_view kEndOfModule = "ks_radv_compile: end of module";

/// Runs a shell command and returns its standard output and error.
std::string Run(const std::string& command, int& status) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("cannot run " + command);
    }
    char buffer[4096];
    std::size_t read = 0;
    // The pipe is drained to its end before pclose, so the child cannot stall on a full pipe while
    // this process waits for it.
    while ((read = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output.append(buffer, read);
    }
    // This is the wait status from pclose, not a plain exit code; callers only compare it with 0.
    status = ::pclose(pipe);
    return output;
}

// Single quotes make the shell pass the text as one word, spaces included. RadvCommand sends its
// whole path@kinds@bytes argument through here too.
std::string Quote(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

// The assignments stand before the program name, so they apply to that one process. The forced
// family lets RADV compile for Bonaire without such a card. The disassemble form makes RADV print
// the NIR, LLVM IR and disassembly that ParseRadvOutput reads; both forms turn the cache off so
// that every pipeline is really compiled.
std::string RadvEnvironment(bool disassemble) {
    std::string env =
        "RADV_FORCE_FAMILY=bonaire VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/radeon_icd.x86_64.json "
        "MESA_SHADER_CACHE_DISABLE=true XDG_RUNTIME_DIR=/tmp ";
    env += disassemble ? "RADV_DEBUG=shaders,llvm,nocache " : "RADV_DEBUG=nocache ";
    return env;
}

// Builds one argument per shader, in vector order, and ParseRadvOutput relies on that order to
// match output to shaders. A uniform, an input and an output with two push words give
// "<path>@USS@8", the last number being bytes. A repeat of 0 leaves the flag out.
std::string RadvCommand(const std::vector<CorpusShader>& shaders, bool disassemble,
                        int repeat = 0) {
    std::string command = RadvEnvironment(disassemble) + KS_RADV_COMPILE;
    if (repeat > 0) {
        command += " --repeat " + std::to_string(repeat);
    }
    for (const CorpusShader& shader : shaders) {
        std::string kinds;
        for (const BindingKind kind : shader.bindings) {
            // Inputs and outputs are both storage buffers to the helper; the difference matters
            // only to MakeData.
            kinds += kind == BindingKind::Uniform ? 'U' : 'S';
        }
        command += " " + Quote(shader.spirv_path.string() + "@" + kinds + "@" +
                               std::to_string(shader.push_words * 4));
    }
    return command;
}

// Only whole words are kept, so up to three trailing bytes are dropped. A file that cannot be
// opened gives an empty vector.
std::vector<std::uint32_t> ReadWords(const std::filesystem::path& path) {
    std::ifstream file{path, std::ios::binary};
    const std::vector<char> bytes{std::istreambuf_iterator<char>{file},
                                  std::istreambuf_iterator<char>{}};
    std::vector<std::uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

/// The layout a source declares: its bindings ("binding = N) uniform" or
/// "... buffer", readonly buffers being inputs), its push-constant words
/// ("// push: N"), its dispatch ("// dispatch: X Y"), its tolerance, its
/// unordered ranges and whether the host runs it ("// native: none").
void ReadSourceLayout(CorpusShader& shader) {
    std::ifstream file{shader.source};
    std::string line;
    // Keyed by binding number, so the source may declare its bindings in any order; the loop after
    // the file is read sees them sorted.
    std::map<std::uint32_t, BindingKind> bindings;
    // Returns the text after "// name: ", and only when the line begins with it, so an indented or
    // reworded tag is ignored.
    const auto tag = [&](std::string_view name) -> std::optional<std::string> {
        const std::string prefix = "// " + std::string{name} + ": ";
        if (line.starts_with(prefix)) {
            return line.substr(prefix.size());
        }
        return std::nullopt;
    };
    while (std::getline(file, line)) {
        if (const auto ulp = tag("compare")) {
            shader.ulp = static_cast<std::uint32_t>(std::stoul(ulp->substr(ulp->find("ulp ") + 4)));
        } else if (const auto range = tag("unordered")) {
            std::istringstream numbers{*range};
            CorpusShader::Unordered words;
            numbers >> words.binding >> words.first >> words.end;
            // A missing number leaves the stream failed, and an empty range is refused too: "1 4
            // 4" throws because first is not below end.
            if (!numbers || words.first >= words.end) {
                throw std::runtime_error(shader.source.string() + ": a bad unordered range");
            }
            shader.unordered.push_back(words);
        } else if (const auto native = tag("native")) {
            shader.native = !native->starts_with("none");
        } else if (const auto push = tag("push")) {
            shader.push_words = static_cast<std::uint32_t>(std::stoul(*push));
        } else if (const auto groups = tag("dispatch")) {
            // Only the X and Y counts come from the tag. The third count keeps the default of
            // CorpusShader, and MakeData multiplies by it as well.
            std::istringstream numbers{*groups};
            numbers >> shader.groups[0] >> shader.groups[1];
        } else if (const std::size_t at = line.find("binding = "); at != std::string::npos &&
                                                                   line.starts_with("layout(")) {
            // The offset 10 is the length of "binding = "; stoul stops at the first character
            // after the digits.
            const auto binding = static_cast<std::uint32_t>(std::stoul(line.substr(at + 10)));
            // Only the text between the layout's closing bracket and the opening brace decides the
            // kind, so names inside the block cannot affect it. "layout(std430, binding = 1)
            // readonly buffer In {" becomes an Input; without readonly it would be an Output.
            const std::string rest = line.substr(line.find(')', at) + 1);
            const std::string declaration = rest.substr(0, rest.find('{'));
            bindings[binding] = declaration.find("uniform") != std::string::npos
                                    ? BindingKind::Uniform
                                : declaration.find("readonly") != std::string::npos
                                    ? BindingKind::Input
                                    : BindingKind::Output;
        }
    }
    for (const auto& [binding, kind] : bindings) {
        // The position in shader.bindings serves as the binding number later on, so a gap would
        // shift every buffer after it. Bindings 0 and 2 throw at 2, where only one entry exists so
        // far.
        if (binding != shader.bindings.size()) {
            throw std::runtime_error(shader.source.string() + ": bindings must be 0, 1, 2 ...");
        }
        shader.bindings.push_back(kind);
    }
    // A zero count would make MakeData produce input and output buffers without any words.
    if (shader.groups[0] == 0 || shader.groups[1] == 0) {
        throw std::runtime_error(shader.source.string() + ": an empty dispatch");
    }
}

/// The scalar arguments of RADV's LLVM function ("define amdgpu_cs void
/// @main(...)"): the SGPR count of each inreg argument and its type.
struct ScalarArgument {
    // The LLVM spelling with its attributes cut off, such as "ptr addrspace(4)".
    std::string type;
    std::uint32_t sgprs = 0;
};

// Splits the argument list at its top-level commas and keeps the inreg arguments, the ones passed
// in SGPRs. The order is kept, because DeriveRegisters works out register numbers from it.
std::vector<ScalarArgument> ScalarArguments(const std::string& define) {
    std::vector<ScalarArgument> arguments;
    std::string list = define.substr(define.find("@main(") + 6);
    list = list.substr(0, list.rfind(')'));
    std::size_t depth = 0;
    std::string current;
    // Closes the argument collected so far. It runs at each separating comma and once more after
    // the loop, since no comma follows the last argument.
    const auto finish = [&] {
        if (current.find(" inreg") != std::string::npos) {
            ScalarArgument argument;
            argument.type = current.substr(current.find_first_not_of(' '));
            argument.type = argument.type.substr(0, argument.type.find(" inreg"));
            if (argument.type == "i32" || argument.type == "float" ||
                argument.type == "ptr addrspace(6)") {
                // Address space 6 holds 32-bit constant pointers, which take one SGPR, while the
                // pointers of address space 4 are 64 bits wide and take two. Any other type
                // throws, because a guessed size would shift all registers after it.
                argument.sgprs = 1;
            } else if (argument.type == "i64" || argument.type == "ptr addrspace(4)") {
                argument.sgprs = 2;
            } else {
                throw std::runtime_error("a scalar argument of an unknown size: " + current);
            }
            arguments.push_back(argument);
        }
        current.clear();
    };
    for (const char c : list) {
        // Commas inside brackets belong to a type or attribute: "<3 x i32>" and "ptr addrspace(6)"
        // must stay in one piece.
        if (c == '<' || c == '(') {
            ++depth;
        } else if (c == '>' || c == ')') {
            --depth;
        } else if (c == ',' && depth == 0) {
            finish();
            continue;
        }
        current += c;
    }
    finish();
    return arguments;
}

/// The components of RADV's workgroup id the NIR reads ("ssa_1.y", or the
/// whole vector).
std::array<bool, 3> WorkgroupIdComponents(const std::string& nir) {
    std::array<bool, 3> used{};
    std::istringstream lines{nir};
    std::string line;
    std::vector<std::string> names;
    // The first pass collects the SSA names that load_workgroup_id defines. The second searches
    // the whole text for uses of those names.
    while (std::getline(lines, line)) {
        if (line.find("intrinsic load_workgroup_id ") != std::string::npos) {
            const std::size_t start = line.find("ssa_");
            names.push_back(line.substr(start, line.find(' ', start) - start));
        }
    }
    for (const std::string& name : names) {
        for (std::size_t at = nir.find(name); at != std::string::npos; at = nir.find(name, at + 1)) {
            const std::size_t end = at + name.size();
            if (end < nir.size() && std::isdigit(static_cast<unsigned char>(nir[end]))) {
                continue; // ssa_10 is not ssa_1
            }
            if (nir.compare(end, 3, " = ") == 0) {
                continue; // the definition
            }
            // A use without a component suffix reads the whole vector, so all three components
            // count as used.
            if (end >= nir.size() || nir[end] != '.') {
                used = {true, true, true};
                continue;
            }
            // Walks the letters after the dot: "ssa_1.xz" marks entries 0 and 2, and the first
            // character other than x, y or z ends the walk.
            for (std::size_t c = end + 1;
                 c < nir.size() && std::string_view{"xyz"}.find(nir[c]) != std::string_view::npos;
                 ++c) {
                used[static_cast<std::size_t>(nir[c] - 'x')] = true;
            }
        }
    }
    return used;
}

/// User and system SGPRs from one module's NIR and LLVM function. The LLVM
/// back end puts Mesa's implicit buffer pointer in s[0:1] when the module
/// declares it; RADV's arguments follow: the descriptor set pointer, inline
/// push constants, and after the user SGPRs one workgroup id per component
/// read and the wave's place in its group when the code asks for its
/// invocation index or subgroup id.
void DeriveRegisters(CorpusShader& shader, const std::string& nir, const std::string& llvm) {
    const std::size_t define = llvm.find("define amdgpu_cs");
    if (define == std::string::npos) {
        throw std::runtime_error(shader.name + ": RADV's output has no LLVM function");
    }
    const std::vector<ScalarArgument> arguments =
        ScalarArguments(llvm.substr(define, llvm.find('\n', define) - define));
    shader.workgroup_id = WorkgroupIdComponents(nir);
    shader.wave_in_group = nir.find("load_local_invocation_index") != std::string::npos ||
                           nir.find("load_subgroup_id") != std::string::npos ||
                           nir.find("load_num_subgroups") != std::string::npos;
    // These arguments sit at the end of the list, so their number tells where the user SGPRs stop.
    // Reading x and y plus the wave's place gives 3, and the last three arguments are system ones.
    const std::size_t system =
        static_cast<std::size_t>(
            std::count(shader.workgroup_id.begin(), shader.workgroup_id.end(), true)) +
        (shader.wave_in_group ? 1 : 0);
    // The extra one is the descriptor set pointer, which every shader must have.
    if (arguments.size() < system + 1) {
        throw std::runtime_error(shader.name + ": fewer scalar arguments than system SGPRs");
    }
    // Register number of the next argument; it starts after s[0:1] when the implicit buffer
    // pointer occupies that pair.
    std::uint32_t sgpr =
        llvm.find("@llvm.amdgcn.implicit.buffer.ptr") != std::string::npos ? 2 : 0;
    bool set_seen = false;
    for (std::size_t i = 0; i < arguments.size() - system; ++i) {
        const ScalarArgument& argument = arguments[i];
        if (argument.type == "ptr addrspace(6)" && !set_seen) {
            // PlaceBuffers writes the set address to user data word 2, and MapToConsoleConventions
            // looks for loads through s[2:3], so a set pointer in any other register cannot be
            // run.
            if (sgpr != 2) {
                throw std::runtime_error(shader.name + ": the descriptor set is not in s2");
            }
            set_seen = true;
        } else if (argument.type == "i32" && set_seen) {
            // Each i32 after the set pointer is one inline push constant. With the set in s2 and
            // two push words in s3 and s4, the count of user SGPRs comes to 5.
            ++shader.inline_push_words;
        } else {
            throw std::runtime_error(shader.name + ": a user SGPR argument the runner does not set: " +
                                     argument.type);
        }
        sgpr += argument.sgprs;
    }
    for (std::size_t i = arguments.size() - system; i < arguments.size(); ++i) {
        if (arguments[i].type != "i32") {
            throw std::runtime_error(shader.name + ": a system SGPR of type " + arguments[i].type);
        }
    }
    // This comparison needs push_words from the source's tag, so ReadSourceLayout must have run on
    // the shader first.
    if (!set_seen || shader.inline_push_words != shader.push_words) {
        throw std::runtime_error(shader.name + ": RADV passes " +
                                 std::to_string(shader.inline_push_words) + " of " +
                                 std::to_string(shader.push_words) +
                                 " push-constant words in SGPRs; the runner sets only inline ones");
    }
    shader.user_sgprs = sgpr;
}

/// The printed encodings of branches carry no offset (the label is fixed up
/// later): each SOPP branch gets the distance to its label in dwords.
void ResolveBranches(std::vector<std::uint32_t>& code, const std::map<std::string, std::size_t>& labels,
                     const std::vector<std::pair<std::size_t, std::string>>& branches) {
    for (const auto& [at, label] : branches) {
        const auto target = labels.find(label);
        if (target == labels.end()) {
            throw std::runtime_error("branch to unknown label " + label);
        }
        // The hardware counts from the dword after the branch, hence the -1. A branch at dword 10
        // to a label at 14 gets 3; one back to dword 4 gets -7, stored as 0xFFF9 in the low 16
        // bits.
        const auto distance = static_cast<std::int64_t>(target->second) -
                              static_cast<std::int64_t>(at) - 1;
        code[at] = (code[at] & 0xFFFF0000u) | (static_cast<std::uint32_t>(distance) & 0xFFFFu);
    }
}

} // namespace

std::vector<std::filesystem::path> CorpusSources() {
    std::vector<std::filesystem::path> sources;
    // KS_CORPUS_ONLY keeps the sources whose file stem contains its text, and KS_CORPUS_SOURCES
    // replaces the built-in folder. Unset variables leave the full default corpus.
    const char* only = std::getenv("KS_CORPUS_ONLY");
    const char* other_dir = std::getenv("KS_CORPUS_SOURCES");
    const std::filesystem::path dir = other_dir != nullptr ? other_dir : KS_CORPUS_DIR;
    for (const auto& entry : std::filesystem::directory_iterator{dir}) {
        if (entry.path().extension() == ".comp" &&
            (only == nullptr || entry.path().stem().string().find(only) != std::string::npos)) {
            sources.push_back(entry.path());
        }
    }
    // Directory iteration has no fixed order; sorting gives the corpus the same order on every
    // run.
    std::sort(sources.begin(), sources.end());
    return sources;
}

// Reads the text line by line as a small state machine: index selects the shader being filled, and
// in_llvm and in_code tell which section the line belongs to. The shaders must be in the order
// given to RadvCommand, with their source layouts already read.
void ParseRadvOutput(const std::string& output, std::vector<CorpusShader>& shaders) {
    std::istringstream stream{output};
    std::string line;
    std::size_t index = 0;
    bool in_code = false;
    std::map<std::string, std::size_t> labels;
    std::vector<std::pair<std::size_t, std::string>> branches;
    std::string nir;
    std::string llvm;
    bool in_llvm = false;
    while (std::getline(stream, line)) {
        if (index >= shaders.size()) {
            break;
        }
        CorpusShader& shader = shaders[index];
        if (line.starts_with(kEndOfModule)) {
            // Branches wait until the module ends because a forward branch names a label that has
            // not been printed yet.
            ResolveBranches(shader.gcn, labels, branches);
            DeriveRegisters(shader, nir, llvm);
            nir.clear();
            llvm.clear();
            in_code = false;
            in_llvm = false;
            ++index;
            continue;
        }
        if (line.find("LLVM IR:") != std::string::npos) {
            in_llvm = true;
        }
        // Text before the disassembly is kept in two parts, since DeriveRegisters looks for
        // workgroup id reads in the NIR and for the argument list in the LLVM IR.
        if (!in_code) {
            (in_llvm ? llvm : nir) += line + "\n";
        }
        if (line.starts_with("workgroup-size:")) {
            std::sscanf(line.c_str(), "workgroup-size: %u, %u, %u", &shader.workgroup_size[0],
                        &shader.workgroup_size[1], &shader.workgroup_size[2]);
        } else if (line.starts_with("shared-size:")) {
            std::sscanf(line.c_str(), "shared-size: %u", &shader.lds_bytes);
        } else if (line.starts_with("disasm:")) {
            in_code = true;
            in_llvm = false;
            // Everything gathered from code is cleared here, so if a module prints more than one
            // disassembly, the last one counts.
            shader.gcn.clear();
            shader.starts.clear();
            shader.mnemonics.clear();
            labels.clear();
            branches.clear();
        } else if (in_code) {
            // A label stands for the dword about to be added, which is the current size of gcn.
            if (!line.empty() && line[0] != '\t' && line.back() == ':') {
                // A block label: "BB0_2:", referred to as ".LBB0_2".
                labels[line.substr(0, line.size() - 1)] = shader.gcn.size();
                continue;
            }
            // Instruction lines start with a tab and carry their encoding after the last
            // semicolon; other lines within the disassembly are skipped.
            const std::size_t semicolon = line.rfind(';');
            if (line.empty() || line[0] != '\t' || semicolon == std::string::npos) {
                continue;
            }
            // When there is no ".L", find returns npos, which is never below the semicolon's
            // position. Dropping the two characters turns ".LBB0_2" into "BB0_2", the form used as
            // the label key.
            if (const std::size_t label = line.find(".L"); label < semicolon) {
                const std::size_t end = line.find_first_of(" \t,", label);
                branches.emplace_back(shader.gcn.size(), line.substr(label + 2, end - label - 2));
            }
            // Recorded before the words are added, so it is the index of the instruction's first
            // dword. The starts and mnemonics vectors grow together, one entry per instruction,
            // while gcn can grow by more, as with a literal.
            shader.starts.push_back(shader.gcn.size());
            {
                std::istringstream text{line};
                std::string mnemonic;
                text >> mnemonic;
                shader.mnemonics.push_back(mnemonic);
            }
            std::istringstream words{line.substr(semicolon + 1)};
            std::string word;
            while (words >> word) {
                shader.gcn.push_back(static_cast<std::uint32_t>(std::stoul(word, nullptr, 16)));
            }
        }
    }
    // Too few modules is an error, and the full output goes into the message to show where RADV
    // stopped.
    if (index != shaders.size()) {
        throw std::runtime_error("RADV's output ends after " + std::to_string(index) +
                                 " of the pipelines:\n" + output);
    }
}

// Returns two shaders per source, -O0 and then -O, in the sorted order of the sources. Without
// with_gcn the RADV step is skipped, and the fields it fills keep their defaults.
std::vector<CorpusShader> BuildCorpus(const std::filesystem::path& out_dir, bool with_gcn) {
    std::filesystem::create_directories(out_dir);
    const std::vector<std::filesystem::path> sources = CorpusSources();
    // One glslc run per level over every source: a run's start costs more
    // than most of its compiles, and each file compiles as it does alone.
    // The run writes <source>.spv into a folder of this process's own, so
    // that processes building the corpus at once never read each other's
    // half-written files; each file then takes its place by a rename.
    const std::filesystem::path scratch = out_dir / ("glslc." + std::to_string(::getpid()));
    for (const bool optimized : {false, true}) {
        // Both levels write the same file names, so each starts from an empty folder; this also
        // clears what an earlier process with the same id may have left.
        std::filesystem::remove_all(scratch);
        std::filesystem::create_directories(scratch);
        // glslc writes its results into the current folder, hence the cd. Source paths are then
        // resolved from there, so they need to be absolute.
        std::string command = "cd " + Quote(scratch) +
                              " && glslc -fshader-stage=comp --target-env=vulkan1.2 -c " +
                              (optimized ? "-O" : "-O0");
        for (const std::filesystem::path& source : sources) {
            command += " " + Quote(source);
        }
        int status = 0;
        const std::string output = Run(command, status);
        if (status != 0) {
            std::filesystem::remove_all(scratch);
            throw std::runtime_error(std::string("glslc fails on the corpus at ") +
                                     (optimized ? "-O" : "-O0") + ":\n" + output);
        }
        for (const std::filesystem::path& source : sources) {
            const std::filesystem::path spirv_path =
                out_dir / (source.stem().string() + (optimized ? ".O.spv" : ".O0.spv"));
            // The scratch folder lies inside out_dir, so the rename stays on one file system and
            // replaces an older file in a single step. For the first level, a.comp.spv becomes
            // a.O0.spv.
            std::filesystem::rename(scratch / (source.filename().string() + ".spv"), spirv_path);
        }
    }
    std::filesystem::remove_all(scratch);
    std::vector<CorpusShader> shaders;
    for (const std::filesystem::path& source : sources) {
        for (const bool optimized : {false, true}) {
            CorpusShader shader;
            shader.source = source;
            shader.optimized = optimized;
            shader.name = source.stem().string() + (optimized ? " -O" : " -O0");
            shader.spirv_path =
                out_dir / (source.stem().string() + (optimized ? ".O.spv" : ".O0.spv"));
            // Must come before the RADV run: the bindings and push words go into the command line,
            // and the parser checks the push words again.
            ReadSourceLayout(shader);
            shader.spirv = ReadWords(shader.spirv_path);
            shaders.push_back(std::move(shader));
        }
    }
    if (with_gcn) {
        int status = 0;
        const std::string output = Run(RadvCommand(shaders, true), status);
        if (status != 0) {
            throw std::runtime_error("RADV fails:\n" + output);
        }
        ParseRadvOutput(output, shaders);
    }
    return shaders;
}

namespace {

// MapToConsoleConventions puts these two moves in front of the code, so the set address survives
// later writes to s0 and s1. This holds as long as the compiled code leaves s100 and s101 alone.
constexpr std::uint32_t kCopyLow = 0xBEE40300;  // s_mov_b32 s100, s0
constexpr std::uint32_t kCopyHigh = 0xBEE50301; // s_mov_b32 s101, s1
// The base field of an SMRD instruction counts register pairs, so s100 is written as 100 / 2 = 50.
constexpr std::uint32_t kPointerPair = 50;      // s[100:101] as an SMRD base
// User data word of the first push constant, right after the set pointer in s2.
constexpr std::uint32_t kFirstInlinePush = 3;

bool LoadsThroughSetPointer(std::uint32_t word) {
    return (word >> 27) == 0x18 && ((word >> 9) & 0x3F) == 1; // SMRD with sbase s[2:3]
}

/// s_mov_b32 s<dst>, <source> (SOP1, `source` an operand code).
std::uint32_t ScalarMove(std::uint32_t dst, std::uint32_t source) {
    // The destination goes into bits 16 to 22: register 100 with source 0 gives 0xBEE40300, the
    // same word as kCopyLow.
    return 0xBE800300u | (dst << 16) | source;
}
constexpr std::uint32_t kSetPointerLow = 2; // s2
// Operand code for the constant 0, not a register number.
constexpr std::uint32_t kInlineZero = 0x80;
constexpr std::uint32_t kConsolePointerLow = 100; // s100

std::uint32_t NextWord(std::uint32_t& state) {
    // The arithmetic wraps modulo 2^32, and the mixed value is returned while the plain state
    // carries on. Equal seeds therefore give equal data on every run.
    state = state * 1664525u + 1013904223u;
    return state ^ (state >> 13);
}

} // namespace

std::vector<std::uint32_t> MapToConsoleConventions(const CorpusShader& shader) {
    // The two moves shift all code by the same amount and every later edit replaces a dword in
    // place, so the relative branch distances stay valid.
    std::vector<std::uint32_t> mapped{kCopyLow, kCopyHigh};
    mapped.insert(mapped.end(), shader.gcn.begin(), shader.gcn.end());
    // Only the first dwords of instructions are examined, so a literal that happens to look like a
    // load or a move is never rewritten. The + 2 skips the two added moves.
    for (std::size_t k = 0; k < shader.starts.size(); ++k) {
        std::uint32_t& word = mapped[shader.starts[k] + 2];
        if (LoadsThroughSetPointer(word)) {
            // Swaps only the six base bits; destination, offset and opcode stay as they were.
            word = (word & ~(0x3Fu << 9)) | (kPointerPair << 9);
            continue;
        }
        // A copy of the set pointer into another even pair, its high half
        // made 0 right after: the copy takes the console's pair.
        if (k + 1 == shader.starts.size()) {
            continue;
        }
        std::uint32_t& next = mapped[shader.starts[k + 1] + 2];
        const std::uint32_t pair = (word >> 16) & 0x7F;
        // Both moves must match exactly before either is changed. "s_mov_b32 s4, s2" followed by
        // "s_mov_b32 s5, 0" becomes copies of s100 and s101, so s[4:5] holds the full 64-bit
        // address instead of a low half with a zero on top.
        if (pair % 2 == 0 && pair < kConsolePointerLow && word == ScalarMove(pair, kSetPointerLow) &&
            next == ScalarMove(pair + 1, kInlineZero)) {
            word = ScalarMove(pair, kConsolePointerLow);
            next = ScalarMove(pair + 1, kConsolePointerLow + 1);
        }
    }
    return mapped;
}

CorpusData MakeData(const CorpusShader& shader) {
    CorpusData data;
    const std::uint32_t groups = shader.groups[0] * shader.groups[1] * shader.groups[2];
    for (std::size_t binding = 0; binding < shader.bindings.size(); ++binding) {
        std::vector<std::uint32_t> words;
        // Each binding gets its own seed. For binding 0 the subtraction wraps, which is well
        // defined for unsigned values, and yields 12345 - 7919 = 4426; binding 1 starts at 12345
        // and binding 2 at 20264.
        std::uint32_t state = 12345 + static_cast<std::uint32_t>(binding - 1) * 7919;
        switch (shader.bindings[binding]) {
        case BindingKind::Uniform:
            // Sixteen fixed words; the ninth holds the bit pattern of a float, because the buffer
            // is a plain word array.
            words = {3, 1000, 5, 7, 10, 3, 0, 0, std::bit_cast<std::uint32_t>(0.75f), 0, 0, 0, 0, 0, 4, 1};
            break;
        case BindingKind::Input:
            words.resize(std::size_t{kInputWordsPerGroup} * groups);
            for (std::uint32_t& word : words) {
                word = NextWord(state);
            }
            break;
        case BindingKind::Output:
            // Outputs start at zero, so a word the shader does not write reads back as 0.
            words.assign(std::size_t{kOutputWordsPerGroup} * groups, 0);
            break;
        }
        data.buffers.push_back(std::move(words));
    }
    std::uint32_t state = 777;
    for (std::uint32_t i = 0; i < shader.push_words; ++i) {
        data.push.push_back(NextWord(state));
    }
    return data;
}

// Places each buffer, then a table of their descriptors in binding order, and points the user data
// at that table. The returned bases follow the same order, so results can be read back by binding
// number.
GuestBuffers PlaceBuffers(GuestArena& memory, const CorpusShader& shader, const CorpusData& data) {
    GuestBuffers guest;
    std::vector<std::uint32_t> set;
    for (const std::vector<std::uint32_t>& words : data.buffers) {
        const std::uint64_t base = memory.Place(std::span<const std::uint32_t>{words});
        guest.bases.push_back(base);
        // The record count is given in bytes: the 16 words of a uniform buffer make 64.
        const AmdGpu::Buffer descriptor = Shader::Testing::PackBuffer(
            {.base = base, .num_records = static_cast<std::uint32_t>(words.size() * 4),
             .nfmt = AmdGpu::NumberFormat::Float, .dfmt = AmdGpu::DataFormat::Format32});
        set.insert(set.end(), descriptor.words.begin(), descriptor.words.end());
    }
    const std::uint64_t set_address = memory.Place(std::span<const std::uint32_t>{set});
    // Words 0 and 1 carry the full address that the added moves copy to s[100:101]. Word 2 repeats
    // the low half in s2, where RADV's code expects its set pointer.
    guest.user_data[0] = static_cast<std::uint32_t>(set_address);
    guest.user_data[1] = static_cast<std::uint32_t>(set_address >> 32);
    guest.user_data[2] = static_cast<std::uint32_t>(set_address);
    // Checked before the copy, which would otherwise run past the end of the user data array.
    if (kFirstInlinePush + shader.inline_push_words > guest.user_data.size()) {
        throw std::runtime_error(shader.name + ": more push constants than user data");
    }
    // MakeData creates push_words values, and DeriveRegisters has made sure that inline_push_words
    // is the same number, so the source range is long enough.
    std::copy_n(data.push.begin(), shader.inline_push_words,
                guest.user_data.begin() + kFirstInlinePush);
    return guest;
}

// Runs the helper without the debug dumps, so that printing them does not add to the measured
// time, and returns the median that it reports.
double MeasureRadvPipelineBuilds(const std::vector<CorpusShader>& shaders, int repeat) {
    int status = 0;
    const std::string output = Run(RadvCommand(shaders, false, repeat), status);
    constexpr std::string_view kMedian = "ks_radv_compile: median round ";
    const std::size_t at = output.find(kMedian);
    if (status != 0 || at == std::string::npos) {
        throw std::runtime_error("RADV fails:\n" + output);
    }
    // stod reads the number right after the marker and ignores what follows it.
    return std::stod(output.substr(at + kMedian.size()));
}

} // namespace ks::test::corpus
