#include "corpus.h"

#include "shader_records/descriptors.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

namespace ks::test::corpus {

namespace {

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
    while ((read = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output.append(buffer, read);
    }
    status = ::pclose(pipe);
    return output;
}

std::string Quote(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

std::string RadvEnvironment(bool disassemble) {
    std::string env =
        "RADV_FORCE_FAMILY=bonaire VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/radeon_icd.x86_64.json "
        "MESA_SHADER_CACHE_DISABLE=true XDG_RUNTIME_DIR=/tmp ";
    env += disassemble ? "RADV_DEBUG=shaders,llvm,nocache " : "RADV_DEBUG=nocache ";
    return env;
}

std::string RadvCommand(const std::vector<CorpusShader>& shaders, bool disassemble,
                        int repeat = 0) {
    std::string command = RadvEnvironment(disassemble) + KS_RADV_COMPILE;
    if (repeat > 0) {
        command += " --repeat " + std::to_string(repeat);
    }
    for (const CorpusShader& shader : shaders) {
        command += " " + Quote(shader.spirv_path);
    }
    return command;
}

std::vector<std::uint32_t> ReadWords(const std::filesystem::path& path) {
    std::ifstream file{path, std::ios::binary};
    const std::vector<char> bytes{std::istreambuf_iterator<char>{file},
                                  std::istreambuf_iterator<char>{}};
    std::vector<std::uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

std::uint32_t UlpOf(const std::filesystem::path& source) {
    std::ifstream file{source};
    std::string line;
    std::getline(file, line);
    constexpr std::string_view kTag = "// compare: ulp ";
    return line.starts_with(kTag) ? static_cast<std::uint32_t>(std::stoul(line.substr(kTag.size())))
                                  : 0;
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
        const auto distance = static_cast<std::int64_t>(target->second) -
                              static_cast<std::int64_t>(at) - 1;
        code[at] = (code[at] & 0xFFFF0000u) | (static_cast<std::uint32_t>(distance) & 0xFFFFu);
    }
}

} // namespace

std::vector<std::filesystem::path> CorpusSources() {
    std::vector<std::filesystem::path> sources;
    for (const auto& entry : std::filesystem::directory_iterator{KS_CORPUS_DIR}) {
        if (entry.path().extension() == ".comp") {
            sources.push_back(entry.path());
        }
    }
    std::sort(sources.begin(), sources.end());
    return sources;
}

void ParseRadvOutput(const std::string& output, std::vector<CorpusShader>& shaders) {
    std::istringstream stream{output};
    std::string line;
    std::size_t index = 0;
    bool in_code = false;
    std::map<std::string, std::size_t> labels;
    std::vector<std::pair<std::size_t, std::string>> branches;
    while (std::getline(stream, line)) {
        if (index >= shaders.size()) {
            break;
        }
        CorpusShader& shader = shaders[index];
        if (line.starts_with(kEndOfModule)) {
            ResolveBranches(shader.gcn, labels, branches);
            in_code = false;
            ++index;
            continue;
        }
        if (line.starts_with("workgroup-size:")) {
            std::sscanf(line.c_str(), "workgroup-size: %u, %u, %u", &shader.workgroup_size[0],
                        &shader.workgroup_size[1], &shader.workgroup_size[2]);
        } else if (line.starts_with("shared-size:")) {
            std::sscanf(line.c_str(), "shared-size: %u", &shader.lds_bytes);
        } else if (line.starts_with("disasm:")) {
            in_code = true;
            shader.gcn.clear();
            shader.starts.clear();
            labels.clear();
            branches.clear();
        } else if (in_code) {
            if (!line.empty() && line[0] != '\t' && line.back() == ':') {
                // A block label: "BB0_2:", referred to as ".LBB0_2".
                labels[line.substr(0, line.size() - 1)] = shader.gcn.size();
                continue;
            }
            const std::size_t semicolon = line.rfind(';');
            if (line.empty() || line[0] != '\t' || semicolon == std::string::npos) {
                continue;
            }
            if (const std::size_t label = line.find(".L"); label < semicolon) {
                const std::size_t end = line.find_first_of(" \t,", label);
                branches.emplace_back(shader.gcn.size(), line.substr(label + 2, end - label - 2));
            }
            shader.starts.push_back(shader.gcn.size());
            std::istringstream words{line.substr(semicolon + 1)};
            std::string word;
            while (words >> word) {
                shader.gcn.push_back(static_cast<std::uint32_t>(std::stoul(word, nullptr, 16)));
            }
        }
    }
    if (index != shaders.size()) {
        throw std::runtime_error("RADV's output ends after " + std::to_string(index) +
                                 " of the pipelines:\n" + output);
    }
}

std::vector<CorpusShader> BuildCorpus(const std::filesystem::path& out_dir, bool with_gcn) {
    std::filesystem::create_directories(out_dir);
    std::vector<CorpusShader> shaders;
    for (const std::filesystem::path& source : CorpusSources()) {
        CorpusShader shader;
        shader.name = source.stem().string();
        shader.spirv_path = out_dir / (shader.name + ".spv");
        int status = 0;
        const std::string output =
            Run("glslc -fshader-stage=comp --target-env=vulkan1.2 " + Quote(source) + " -o " +
                    Quote(shader.spirv_path),
                status);
        if (status != 0) {
            throw std::runtime_error("glslc fails on " + source.string() + ":\n" + output);
        }
        shader.spirv = ReadWords(shader.spirv_path);
        shader.ulp = UlpOf(source);
        shaders.push_back(std::move(shader));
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

constexpr std::uint32_t kCopyLow = 0xBEE40302;  // s_mov_b32 s100, s2
constexpr std::uint32_t kCopyHigh = 0xBEE50303; // s_mov_b32 s101, s3
constexpr std::uint32_t kPointerPair = 50;      // s[100:101] as an SMRD base

bool LoadsThroughSetPointer(std::uint32_t word) {
    return (word >> 27) == 0x18 && ((word >> 9) & 0x3F) == 1; // SMRD with sbase s[2:3]
}

} // namespace

std::vector<std::uint32_t> MapToConsoleConventions(const CorpusShader& shader) {
    std::vector<std::uint32_t> mapped{kCopyLow, kCopyHigh};
    mapped.insert(mapped.end(), shader.gcn.begin(), shader.gcn.end());
    for (const std::size_t start : shader.starts) {
        std::uint32_t& word = mapped[start + 2];
        if (LoadsThroughSetPointer(word)) {
            word = (word & ~(0x3Fu << 9)) | (kPointerPair << 9);
        }
    }
    return mapped;
}

GuestBuffers PlaceBuffers(GuestArena& memory, std::span<const std::uint32_t> params,
                          std::span<const std::uint32_t> input, std::size_t output_words) {
    GuestBuffers guest;
    const std::vector<std::uint32_t> zeros(output_words, 0);
    const std::uint64_t bases[] = {memory.Place(params), memory.Place(input),
                                   memory.Place(std::span<const std::uint32_t>{zeros})};
    const std::size_t sizes[] = {params.size_bytes(), input.size_bytes(), output_words * 4};
    guest.output = bases[2];
    std::vector<std::uint32_t> set(12);
    for (std::size_t binding = 0; binding < 3; ++binding) {
        const AmdGpu::Buffer descriptor = Shader::Testing::PackBuffer(
            {.base = bases[binding], .num_records = static_cast<std::uint32_t>(sizes[binding]),
             .nfmt = AmdGpu::NumberFormat::Float, .dfmt = AmdGpu::DataFormat::Format32});
        std::memcpy(set.data() + binding * 4, descriptor.words.data(), 16);
    }
    const std::uint64_t set_address = memory.Place(std::span<const std::uint32_t>{set});
    guest.user_data[2] = static_cast<std::uint32_t>(set_address);
    guest.user_data[3] = static_cast<std::uint32_t>(set_address >> 32);
    return guest;
}

double MeasureRadvPipelineBuilds(const std::vector<CorpusShader>& shaders, int repeat) {
    int status = 0;
    const std::string output = Run(RadvCommand(shaders, false, repeat), status);
    constexpr std::string_view kMedian = "ks_radv_compile: median round ";
    const std::size_t at = output.find(kMedian);
    if (status != 0 || at == std::string::npos) {
        throw std::runtime_error("RADV fails:\n" + output);
    }
    return std::stod(output.substr(at + kMedian.size()));
}

} // namespace ks::test::corpus
