// Reading one patch file into a card: the launcher's one toml++ reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>

#include <toml++/toml.h>

#include "launcher/config/path_state.h"
#include "launcher/config/regular_file_read.h"
#include "launcher/ui/patch_catalogue.h"

namespace ks {
namespace {

namespace fs = std::filesystem;

// Patch files are a few kilobytes; anything past this is not one.
constexpr size_t kMaxPatchFileBytes = size_t{16} << 20;

}  // namespace

// Both pointers must be non-null. On failure `text` keeps what it held.
bool ReadPatchFileBytes(const fs::path& file, std::string* text, std::string* error) {
    RegularFileRead read = ReadRegularFile(file, kMaxPatchFileBytes);
    // Gives a missing file a reason, so the test below reports it as a failure instead of handing
    // back an empty text.
    if (read.Missing()) read.reason = ErrorWords(ENOENT);
    if (!read.reason.empty()) {
        *error = std::move(read.reason);
        return false;
    }
    *text = std::move(read.bytes);
    return true;
}

namespace {

// A missing node, a boolean, a date, an array or a table gives empty text, the same as an empty
// string does. Numbers are formatted anew, so the spelling in the file can be lost: 0.50 becomes
// "0.5".
std::string ValueText(const toml::node* node) {
    if (node == nullptr) return {};
    if (const auto* i = node->as_integer()) return std::to_string(i->get());
    if (const auto* f = node->as_floating_point()) return FloatingText(f->get());
    if (const auto* s = node->as_string()) return s->get();
    return {};
}

// A value of another type counts as absent, so the callers' value_or fallbacks also cover a key
// that holds, say, a number.
std::optional<std::string> StringAt(const toml::table& table, std::string_view key) {
    if (const auto* s = table.get_as<std::string>(key)) return s->get();
    return std::nullopt;
}

// An array's string elements, else a single string, else the fallback key's string.
std::vector<std::string> Conditions(const toml::table& meta, std::string_view list_key,
                                    std::string_view single_key) {
    std::vector<std::string> out;
    // An array settles the matter even when it is empty or holds no strings: with requires = []
    // and require = "x" the result is empty. The fallback key is looked at when the list key is
    // neither an array nor a string.
    if (const toml::array* list = meta.get_as<toml::array>(list_key)) {
        for (const toml::node& element : *list)
            if (const auto* s = element.as_string()) out.push_back(s->get());
    } else if (std::optional<std::string> one = StringAt(meta, list_key)) {
        out.push_back(*one);
    } else if (std::optional<std::string> fallback = StringAt(meta, single_key)) {
        out.push_back(*fallback);
    }
    return out;
}

// Leaves the field alone when the node has no exact int32_t value, so the defaults in PatchParam
// stand. 5.0 stores 5, true stores 1, and 5.5 or 3000000000 stores nothing.
void ReadIntField(const toml::node* node, int32_t* field) {
    if (node == nullptr) return;
    constexpr double kLow = std::numeric_limits<int32_t>::min();
    constexpr double kHigh = std::numeric_limits<int32_t>::max();
    if (const auto* i = node->as_integer()) {
        if (i->get() >= kLow && i->get() <= kHigh) *field = static_cast<int32_t>(i->get());
    } else if (const auto* f = node->as_floating_point()) {
        const double v = f->get();
        if (std::isfinite(v) && std::trunc(v) == v && v >= kLow && v <= kHigh)
            *field = static_cast<int32_t>(v);
    } else if (const auto* b = node->as_boolean()) {
        *field = b->get() ? 1 : 0;
    }
}

// Like ReadIntField, keeps the default for what it cannot use, but booleans are ignored here.
void ReadFloatField(const toml::node* node, float* field) {
    if (node == nullptr) return;
    constexpr double kLargest = std::numeric_limits<float>::max();
    if (const auto* f = node->as_floating_point()) {
        // A value a float cannot hold keeps the default rather than an
        // undefined narrowing.
        const double v = f->get();
        if (std::isfinite(v) && std::fabs(v) <= kLargest) *field = static_cast<float>(v);
    } else if (const auto* i = node->as_integer()) {
        // A double holds every whole number up to 2^53 exactly; larger ones keep the default. The
        // step to float may still round: 16777217 becomes 16777216.
        constexpr int64_t kExact = int64_t{1} << 53;
        if (i->get() >= -kExact && i->get() <= kExact)
            *field = static_cast<float>(static_cast<double>(i->get()));
    }
}

// The label falls back from "label" to "name" to the table's key, and a parameter without a type
// is an "int".
PatchParam ReadParam(const std::string& name, const toml::table& table) {
    PatchParam param;
    param.name = name;
    param.label = StringAt(table, "label").value_or(StringAt(table, "name").value_or(name));
    param.type = StringAt(table, "type").value_or("int");
    // Each bound is offered to both the integer and the float field, whatever the type. min = 0.5
    // sets float_min and leaves int_min at its default; max = 300 sets both.
    for (auto [key, int_field, float_field] :
         {std::tuple{"min", &param.int_min, &param.float_min},
          std::tuple{"max", &param.int_max, &param.float_max},
          std::tuple{"step", &param.int_step, &param.float_step}}) {
        ReadIntField(table.get(key), int_field);
        ReadFloatField(table.get(key), float_field);
    }
    // A preset's current value names an option, so only strings are taken; a numeric "value" falls
    // through to "default".
    if (param.type == "preset") {
        param.current_value =
            StringAt(table, "value").value_or(StringAt(table, "default").value_or(""));
        if (const toml::table* options = table.get_as<toml::table>("options")) {
            std::vector<std::string> keys;
            for (const auto& [key, node] : *options) keys.emplace_back(key.str());
            std::sort(keys.begin(), keys.end());
            for (const std::string& key : keys) {
                PatchParamOption option;
                option.label = key;
                // An option that is not a table is still listed, with its key as label and no
                // constants.
                if (const toml::table* entry = options->get_as<toml::table>(key)) {
                    option.label = StringAt(*entry, "label").value_or(key);
                    if (const toml::table* constants = entry->get_as<toml::table>("constants"))
                        for (const auto& [constant, value] : *constants)
                            option.constants[std::string(constant.str())] = ValueText(&value);
                }
                param.option_keys.push_back(key);
                param.options[key] = std::move(option);
            }
        }
    } else {
        const toml::node* value = table.get("value");
        // The default stands in only when "value" is absent. A value of a kind ValueText does not
        // convert gives empty text, not the default.
        param.current_value = ValueText(value != nullptr ? value : table.get("default"));
    }
    return param;
}

}  // namespace

// The classic locale keeps the decimal point a '.' whatever the global locale is. The stream's
// default precision is six significant digits, so 0.1234567 becomes "0.123457".
std::string FloatingText(double value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << value;
    return text.str();
}

// Here `error` may be null, so the reading step reports into a local string first. A wrong type in
// a field does not fail the card; that field falls back or stays empty.
std::optional<PatchCardInfo> ReadPatchCard(const fs::path& file, const PatchNameSet& active,
                                           std::string* error) {
    std::string text;
    std::string reason;
    if (!ReadPatchFileBytes(file, &text, &reason)) {
        if (error != nullptr) *error = reason;
        return std::nullopt;
    }
    toml::table root;
    try {
        root = toml::parse(text, file.string());
    } catch (const toml::parse_error& e) {
        if (error != nullptr) *error = std::string(e.description());
        return std::nullopt;
    }

    PatchCardInfo card;
    card.file_path = file;
    card.filename = file.filename().string();
    // The title when "meta" gives none: speed.toml shows as "speed".
    card.title = file.stem().string();
    if (const toml::table* meta = root.get_as<toml::table>("meta")) {
        if (std::optional<std::string> title = StringAt(*meta, "title")) card.title = *title;
        card.author = StringAt(*meta, "author").value_or("");
        card.description =
            StringAt(*meta, "description").value_or(StringAt(*meta, "note").value_or(""));
        card.requires_settings = Conditions(*meta, "requires", "require");
        card.incompatible_settings = Conditions(*meta, "incompatible", "conflict");
    }
    if (const toml::table* params = root.get_as<toml::table>("param")) {
        std::vector<std::string> names;
        // Entries that are not tables are skipped, which is what makes the dereference in the loop
        // below valid.
        for (const auto& [key, node] : *params)
            if (node.is_table()) names.emplace_back(key.str());
        std::sort(names.begin(), names.end());
        for (const std::string& name : names)
            card.params.push_back(ReadParam(name, *params->get_as<toml::table>(name)));
    }
    // Compares the whole name with its extension; ParseActivePatchList appends a missing ".toml",
    // so both sides have the same form.
    card.is_active = active.contains(card.filename);
    return card;
}

}  // namespace ks
