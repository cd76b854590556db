// Real compiled compute programs, mutated a word at a time, through the
// whole shader path as the pipeline cache runs it: the stage limits, the
// translation, the direct reads, the SPIR-V back end, and SPIRV-Tools'
// validator over what it emits. The seeds are RADV's code for the
// differential corpus's GLSL (seeds/gcn_corpus_fuzzer, see the README).
//
// An input is 6 header words, a descriptor table of 16 words and the code:
//   word 0  bits 0-7 the device profile (below), bits 8-15 the user-data
//           register that holds the table's address (its pair follows; 0xFF
//           or above 14: no pointer)
//   word 1  COMPUTE_PGM_RSRC1, word 2 COMPUTE_PGM_RSRC2
//   words 3-5 COMPUTE_NUM_THREAD_X/Y/Z
// The other user-data registers are 0. Code the translation refuses is a
// normal outcome; a translated program the back end cannot emit, or emits
// as an invalid module, is a finding (the translation has to fail the
// shader instead), and so is anything that ends the process.
//
// KS_GCN_CORPUS_DUMP=1: the final IR program of a rejected input on standard
// error.
//
// KS_GCN_CORPUS_COUNT=<n> with a seed folder as the only argument: instead
// of fuzzing, applies n pseudo-random word mutations to the seeds (the same
// list on every run), counts the outcomes and prints them; the back end's
// rejections are counted rather than aborted on, and their inputs written to
// KS_GCN_CORPUS_KEEP=<folder> when it is set.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <signal.h>
#include <spirv-tools/libspirv.hpp>

#include "gpu/shader_recompiler/backend/bindings.h"
#include "gpu/shader_recompiler/backend/spirv/emit_error.h"
#include "gpu/shader_recompiler/backend/spirv/emit_spirv.h"
#include "gpu/shader_recompiler/ir/dump.h"
#include "gpu/shader_recompiler/recompiler.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/signal_dispatch.h"
#include "gpu/video_core/renderer_vulkan/programs/runtime_info_builder.h"
#include "gpu/video_core/renderer_vulkan/programs/stage_limits.h"
#include "platform/fault_dispatcher.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

constexpr size_t kHeaderWords = 6;
constexpr size_t kTableWords = 16;
constexpr size_t kPrefixBytes = (kHeaderWords + kTableWords) * 4;
constexpr size_t kMaxCodeWords = 8192;
constexpr size_t kMaxInput = kPrefixBytes + kMaxCodeWords * 4;

/// The devices a translation is made for: lavapipe (8-wide subgroups), a
/// 32-wide device without fp64, and a 64-wide one that runs a wave as one
/// subgroup.
Shader::Profile MakeProfile(u32 index) {
    Shader::Profile profile{};
    profile.supports_int8 = true;
    profile.supports_int16 = true;
    profile.supports_int64 = true;
    profile.supports_fp16 = true;
    switch (index % 3) {
    case 0:
        profile.max_shared_memory_size = 32768;
        profile.subgroup_size = 8;
        profile.supports_fp64 = true;
        profile.needs_lds_barriers = true;
        profile.supports_buffer_int64_atomics = true;
        profile.supports_shared_int64_atomics = true;
        break;
    case 1:
        profile.max_shared_memory_size = 65536;
        profile.subgroup_size = 32;
        profile.needs_lds_barriers = true;
        break;
    default:
        profile.max_shared_memory_size = 65536;
        profile.subgroup_size = 64;
        profile.supports_fp64 = true;
        profile.supports_buffer_int64_atomics = true;
        break;
    }
    return profile;
}

enum class Outcome {
    Refused,          ///< beyond the device's limits, or too short
    TranslationFails, ///< the shader failed cleanly
    Emitted,          ///< a valid module
    EmissionThrows,   ///< the back end threw on a translated program
    EmissionCheck,    ///< a check of the back end failed (counting only)
    InvalidModule,    ///< spirv-val rejects the emitted module
};
constexpr const char* kOutcomeNames[] = {"refused",        "translation fails",
                                         "emitted, valid", "back end throws",
                                         "back end check", "invalid SPIR-V"};

/// The runtime's fault chain in short: a fault goes to the GPU side's
/// handlers first (a gather routine's load through a pointer the guest wrote
/// reads 0 and goes on), then to the sanitizer's handler.
struct sigaction g_previous_segv{};

void OnSegv(int signal, siginfo_t* info, void* context) {
    ks::platform::FaultContext fault;
    fault.signal = signal;
    fault.info = info;
    fault.uc = static_cast<ucontext_t*>(context);
    fault.fault_address = reinterpret_cast<uintptr_t>(info->si_addr);
    fault.instruction_address = fault.Reg(ks::platform::FaultReg::Rip);
    const Core::SignalDispatch* dispatch = Core::SignalDispatch::Existing();
    if (dispatch != nullptr && dispatch->DispatchAccessViolation(&fault, info->si_addr)) {
        return;
    }
    if ((g_previous_segv.sa_flags & SA_SIGINFO) != 0 && g_previous_segv.sa_sigaction != nullptr) {
        g_previous_segv.sa_sigaction(signal, info, context);
        return;
    }
    ::signal(signal, SIG_DFL);
}

void InstallFaultChain() {
    struct sigaction action{};
    action.sa_sigaction = OnSegv;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &g_previous_segv);
}

/// The table the pointer in user data points at: a page-aligned block of its
/// own, so loads past the 16 words read zeros.
u32* Table() {
    alignas(4096) static u32 table[4096];
    return table;
}

std::string Validate(const std::vector<u32>& words) {
    static spvtools::SpirvTools tools{SPV_ENV_VULKAN_1_3};
    std::string messages;
    tools.SetMessageConsumer([&messages](spv_message_level_t, const char*,
                                         const spv_position_t& position, const char* message) {
        messages += "word " + std::to_string(position.index) + ": " + message + "\n";
    });
    if (!tools.Validate(words.data(), words.size(), spvtools::ValidatorOptions{}) &&
        messages.empty()) {
        messages = "invalid module\n";
    }
    return messages;
}

std::string g_last_program;

/// One input through the path; `detail` gets the back end's message.
Outcome Run(const uint8_t* data, size_t size, bool count_checks, std::string& detail) {
    if (size < kPrefixBytes + 4 || size > kMaxInput) {
        return Outcome::Refused;
    }
    std::array<u32, kHeaderWords> header;
    std::memcpy(header.data(), data, sizeof(header));
    std::memcpy(Table(), data + kHeaderWords * 4, kTableWords * 4);
    std::vector<u32> code((size - kPrefixBytes) / 4);
    std::memcpy(code.data(), data + kPrefixBytes, code.size() * 4);

    const Shader::Profile profile = MakeProfile(header[0] & 0xFF);
    static AmdGpu::Regs regs{};
    AmdGpu::ComputeProgram group{};
    group.words[Vulkan::kComputeRsrc1Word] = header[1];
    group.words[Vulkan::kComputeRsrc2Word] = header[2];
    for (u32 i = 0; i < 3; ++i) {
        group.words[Vulkan::kComputeNumThreadWord + i] = header[3 + i];
    }
    Shader::RuntimeInfo runtime;
    if (!Vulkan::BuildRuntimeInfo(Shader::HwStage::Compute, Shader::SwStage::Compute,
                                  {.regs = &regs, .compute = &group}, runtime, nullptr)) {
        return Outcome::Refused;
    }
    Vulkan::StageLimits limits;
    limits.max_workgroup_size = {1024, 1024, 64};
    limits.max_workgroup_invocations = 1024;
    limits.max_shared_memory = profile.max_shared_memory_size;
    if (Vulkan::ExceedsStageLimits(runtime, profile, limits)) {
        return Outcome::Refused;
    }

    std::array<u32, Shader::Info::NUM_USER_DATA> user_data{};
    if (const u32 pointer = (header[0] >> 8) & 0xFF; pointer + 1 < user_data.size()) {
        const auto address = reinterpret_cast<std::uintptr_t>(Table());
        user_data[pointer] = static_cast<u32>(address);
        user_data[pointer + 1] = static_cast<u32>(static_cast<u64>(address) >> 32);
    }
    Shader::Info info{Shader::HwStage::Compute, Shader::SwStage::Compute, 0xC0DE, 0x10000,
                      user_data};
    static Shader::Pools pools;
    auto program = Shader::TranslateProgram(code, pools, info, runtime, profile);
    if (!program) {
        return Outcome::TranslationFails;
    }
    info.ResolveDirectReads();
    if (std::getenv("KS_GCN_CORPUS_DUMP") != nullptr) {
        const auto text = Shader::IR::DumpProgramText(*program);
        g_last_program = text.ir + "\n" + text.asl;
    }
    Shader::Backend::Bindings bindings{};
    std::vector<u32> spirv;
    try {
        if (count_checks) {
            const Common::CheckFailureScope checks_throw;
            spirv = Shader::Backend::SPIRV::EmitSPIRV(profile, runtime, *program, bindings);
        } else {
            spirv = Shader::Backend::SPIRV::EmitSPIRV(profile, runtime, *program, bindings);
        }
    } catch (const Shader::Backend::SPIRV::GuestStateRefusal&) {
        // The guest's registers or descriptors, not the translation, rule it out.
        return Outcome::TranslationFails;
    } catch (const Common::CheckFailed& failed) {
        detail = failed.what();
        return Outcome::EmissionCheck;
    } catch (const std::exception& error) {
        detail = error.what();
        return Outcome::EmissionThrows;
    }
    detail = Validate(spirv);
    return detail.empty() ? Outcome::Emitted : Outcome::InvalidModule;
}

/// Run, and with KS_GCN_CORPUS_DUMP set the final program of a rejected one
/// on standard error.
Outcome RunAndDump(const uint8_t* data, size_t size, bool count_checks, std::string& detail) {
    const Outcome outcome = Run(data, size, count_checks, detail);
    if (outcome >= Outcome::EmissionThrows && std::getenv("KS_GCN_CORPUS_DUMP") != nullptr &&
        !g_last_program.empty()) {
        std::fprintf(stderr, "%s\n", g_last_program.c_str());
    }
    return outcome;
}

/// One word-level edit of the code part (rarely of the header and table).
/// `bytes` lets libFuzzer's own byte mutations take a turn.
size_t MutateOnce(uint8_t* data, size_t size, size_t max_size, std::minstd_rand& rng, bool bytes) {
    if (size < kPrefixBytes + 4 || max_size < size) {
        return size;
    }
    size_t words = (size - kPrefixBytes) / 4;
    size = kPrefixBytes + words * 4;
    auto word_at = [&](size_t index) {
        return reinterpret_cast<u32*>(data + kPrefixBytes) + index;
    };
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    auto get = [&](size_t index) {
        u32 value;
        std::memcpy(&value, word_at(index), 4);
        return value;
    };
    auto set = [&](size_t index, u32 value) { std::memcpy(word_at(index), &value, 4); };
    switch (pick(bytes ? 11 : 10)) {
    case 0: { // one bit
        const size_t at = pick(words);
        set(at, get(at) ^ (1u << pick(32)));
        break;
    }
    case 1: { // two nearby words trade places
        const size_t at = pick(words);
        const size_t other = std::min(words - 1, at + 1 + pick(4));
        const u32 value = get(at);
        set(at, get(other));
        set(other, value);
        break;
    }
    case 2: { // any two words trade places
        const size_t at = pick(words), other = pick(words);
        const u32 value = get(at);
        set(at, get(other));
        set(other, value);
        break;
    }
    case 3: // a word of the program over another
        set(pick(words), get(pick(words)));
        break;
    case 4: { // words deleted
        if (words < 2) {
            break;
        }
        const size_t at = pick(words);
        const size_t count = std::min(words - at, 1 + pick(std::min<size_t>(words - 1, 4)));
        std::memmove(word_at(at), word_at(at + count), (words - at - count) * 4);
        words -= count;
        break;
    }
    case 5: { // words of the program copied in
        const size_t count = 1 + pick(4);
        if (size + count * 4 > max_size || words + count > kMaxCodeWords) {
            break;
        }
        const size_t from = pick(words), at = pick(words + 1);
        std::vector<u32> copy(count);
        for (size_t i = 0; i < count; ++i) {
            copy[i] = get(std::min(words - 1, from + i));
        }
        std::memmove(word_at(at + count), word_at(at), (words - at) * 4);
        std::memcpy(word_at(at), copy.data(), count * 4);
        words += count;
        break;
    }
    case 6: { // one half of a word: an operand, an offset, an immediate
        const size_t at = pick(words);
        const u32 half = static_cast<u32>(rng()) & 0xFFFF;
        set(at, pick(2) ? (get(at) & 0xFFFF0000u) | half : (get(at) & 0xFFFFu) | half << 16);
        break;
    }
    case 7: { // one byte of a word: a register field
        const size_t at = pick(words);
        const u32 shift = 8 * static_cast<u32>(pick(4));
        set(at, (get(at) & ~(0xFFu << shift)) | (static_cast<u32>(rng() & 0xFF) << shift));
        break;
    }
    case 8: { // a word the encodings give meaning to
        constexpr u32 kWords[] = {0,          0xFFFFFFFFu, 0xBF810000u /* s_endpgm */,
                                  0xBF820000u /* s_branch +0 */, 0xBF8A0000u /* s_barrier */,
                                  0x80000000u, 0x3F800000u, 0x000000FFu};
        set(pick(words), kWords[pick(std::size(kWords))]);
        break;
    }
    case 9: { // a header or table word
        const size_t at = pick(kHeaderWords + kTableWords);
        u32 value;
        std::memcpy(&value, data + at * 4, 4);
        value ^= 1u << pick(32);
        std::memcpy(data + at * 4, &value, 4);
        break;
    }
    default: { // libFuzzer's byte mutations over the code
        const size_t code_bytes =
            LLVMFuzzerMutate(data + kPrefixBytes, words * 4, max_size - kPrefixBytes);
        return kPrefixBytes + code_bytes;
    }
    }
    return kPrefixBytes + words * 4;
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

/// KS_GCN_CORPUS_COUNT: the fixed list of mutations, counted.
[[noreturn]] void CountMutations(unsigned long count, const char* seed_folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(seed_folder)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "no seeds in %s\n", seed_folder);
        std::exit(2);
    }
    std::vector<std::vector<uint8_t>> seeds;
    for (const auto& file : files) {
        seeds.push_back(ReadFile(file));
    }
    const char* keep = std::getenv("KS_GCN_CORPUS_KEEP");
    if (keep != nullptr) {
        std::filesystem::create_directories(keep);
    }
    std::array<unsigned long, std::size(kOutcomeNames)> outcomes{};
    for (unsigned long i = 0; i < count; ++i) {
        std::minstd_rand rng{static_cast<std::minstd_rand::result_type>(i + 1)};
        const size_t seed_index = i % seeds.size();
        std::vector<uint8_t> input = seeds[seed_index];
        input.resize(kMaxInput);
        size_t size = std::min(seeds[seed_index].size(), kMaxInput);
        for (size_t edits = 1 + rng() % 3; edits > 0; --edits) {
            size = MutateOnce(input.data(), size, kMaxInput, rng, false);
        }
        std::string detail;
        const Outcome outcome = RunAndDump(input.data(), size, true, detail);
        ++outcomes[static_cast<size_t>(outcome)];
        if (outcome >= Outcome::EmissionThrows) {
            const std::string name =
                std::to_string(i) + "-" + files[seed_index].filename().string();
            std::printf("%s: %s: %.300s\n", name.c_str(), kOutcomeNames[static_cast<size_t>(outcome)],
                        detail.c_str());
            if (keep != nullptr) {
                std::ofstream(std::filesystem::path(keep) / name, std::ios::binary)
                    .write(reinterpret_cast<const char*>(input.data()),
                           static_cast<std::streamsize>(size));
            }
        }
    }
    std::printf("%lu mutations of %zu seeds:\n", count, seeds.size());
    for (size_t i = 0; i < outcomes.size(); ++i) {
        std::printf("  %-18s %lu\n", kOutcomeNames[i], outcomes[i]);
    }
    std::fflush(stdout);
    std::_Exit(0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    InstallFaultChain();
    if (const char* count = std::getenv("KS_GCN_CORPUS_COUNT"); count != nullptr) {
        if (*argc < 2) {
            std::fprintf(stderr, "KS_GCN_CORPUS_COUNT needs a seed folder\n");
            std::exit(2);
        }
        CountMutations(std::strtoul(count, nullptr, 10), (*argv)[*argc - 1]);
    }
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
    std::minstd_rand rng{seed == 0 ? 1u : seed};
    if (size < kPrefixBytes + 4) {
        return LLVMFuzzerMutate(data, size, max_size);
    }
    return MutateOnce(data, size, std::min(max_size, kMaxInput), rng, true);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) {
        return -1;
    }
    std::string detail;
    switch (RunAndDump(data, size, false, detail)) {
    case Outcome::EmissionThrows:
    case Outcome::EmissionCheck:
    case Outcome::InvalidModule:
        std::fprintf(stderr, "a translated program the back end rejects:\n%s\n", detail.c_str());
        std::abort();
    default:
        return 0;
    }
}
