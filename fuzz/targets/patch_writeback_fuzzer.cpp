// The launcher's parameter write-back over a patch file. The input is the
// parameter's name and the new value text (each a u8 length and the bytes),
// then the file. Written: the file must read back as TOML with the
// parameter's value being the number (int, float) or the text (others) that
// was handed; refused or without such a parameter: the file is unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include <toml++/toml.h>

#include "fuzz_support.h"
#include "launcher/ui/patch_writeback.h"

namespace {

constexpr size_t kMaxInput = 64 << 10;

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool Take(const uint8_t*& data, size_t& size, std::string& out) {
    if (size == 0 || size - 1 < data[0]) return false;
    out.assign(reinterpret_cast<const char*>(data + 1), data[0]);
    size -= 1 + data[0];
    data += 1 + data[0];
    return true;
}

// What TOML reads from a number text, as the write-back takes it.
std::optional<double> TomlNumber(const std::string& text) {
    try {
        const toml::table probe = toml::parse("v = " + text);
        const toml::node* v = probe.get("v");
        if (v == nullptr || !(v->is_floating_point() || v->is_integer())) return std::nullopt;
        return v->value<double>();
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return -1;
    std::string param, value;
    if (!Take(data, size, param) || !Take(data, size, value)) return -1;
    const std::string before(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path file = ks::fuzz::ScratchFolder() / "patch.toml";
    ks::fuzz::WriteWholeFile(file, data, size);
    std::ostringstream errors;
    const ks::ParamWriteResult result = ks::UpdatePatchParamInFile(file, param, value, errors);
    const std::string after = ReadAll(file);
    if (result != ks::ParamWriteResult::Written) {
        if (after != before) std::abort();
        return 0;
    }
    toml::table root;
    try {
        root = toml::parse(after);
    } catch (const toml::parse_error&) {
        std::abort(); // written, but no longer TOML
    }
    const toml::table* entry = root["param"][param].as_table();
    if (entry == nullptr) std::abort();
    const std::string type = entry->get_as<std::string>("type") ? entry->get_as<std::string>("type")->get() : "int";
    const toml::node* written = entry->get("value");
    if (written == nullptr) std::abort();
    if (type == "int") {
        std::string reason;
        const std::optional<int64_t> expected = ks::ParseParamInteger(value, &reason);
        if (!expected || written->value<int64_t>() != *expected) std::abort();
    } else if (type == "float") {
        const std::optional<double> expected = TomlNumber(value);
        const std::optional<double> got = written->value<double>();
        if (!expected || !got || !(*got == *expected || (*got != *got && *expected != *expected))) std::abort();
    } else if (written->value<std::string>() != value) {
        std::abort();
    }
    return 0;
}
