// The one place that reads TOML: the document tree becomes plain records.
#include "loader/patches/patch_document.h"

#include <algorithm>
#include <locale>
#include <sstream>

#include <toml++/toml.h>

namespace ks::patch {
namespace {

// Integers in decimal, doubles as a stream writes them by default, strings
// unchanged, anything else as empty text.
std::string value_text(const toml::node* node) {
    if (!node) return {};
    if (const auto* i = node->as_integer()) return std::to_string(i->get());
    if (const auto* f = node->as_floating_point()) {
        std::ostringstream text;
        // The classic locale keeps '.' as the decimal point whatever the global locale is. Default
        // precision is six significant digits, so 0.1234567 becomes "0.123457".
        text.imbue(std::locale::classic());
        text << f->get();
        return text.str();
    }
    if (const auto* s = node->as_string()) return s->get();
    return {};
}

// Only a missing `value` key falls back to `default`; a `value` of an unsupported type is still
// returned and becomes empty text in value_text.
const toml::node* value_or_default(const toml::table& param) {
    const toml::node* value = param.get("value");
    return value ? value : param.get("default");
}

// Byte-wise ascending, so "B" sorts before "a". The order matters to callers: when two parameters
// set the same variable, the later name wins.
std::vector<std::string> sorted_keys(const toml::table& table) {
    std::vector<std::string> keys;
    for (const auto& [key, node] : table) keys.emplace_back(key.str());
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Adds one parameter and its variables to `doc`. A plain parameter gives at most one variable; a
// preset gives its own name plus the constants of the chosen option.
void read_param(const std::string& name, const toml::table& table, PatchDocument& doc) {
    PatchParam param;
    param.name = name;
    const toml::node* type = table.get("type");
    param.preset = type && type->is_string() && type->as_string()->get() == "preset";
    if (!param.preset) {
        param.choice = value_text(value_or_default(table));
        // Empty text sets no variable, so a value already stored under this name by an earlier
        // preset's constant stays.
        if (!param.choice.empty()) doc.variables[name] = param.choice;
        doc.params.push_back(std::move(param));
        return;
    }
    // Unlike value_or_default, this passes over a `value` that is not a string and tries `default`
    // next, because a choice has to name an option.
    for (const char* key : {"value", "default"}) {
        const toml::node* node = table.get(key);
        if (node && node->is_string()) {
            param.choice = node->as_string()->get();
            break;
        }
    }
    // Set even when the choice is empty, unlike for a plain parameter.
    doc.variables[name] = param.choice;
    const toml::table* options = table.get_as<toml::table>("options");
    if (options) {
        for (const std::string& preset : sorted_keys(*options))
            if (options->get_as<toml::table>(preset)) param.presets.push_back(preset);
        // A choice that names no option table leaves `chosen` null; the parameter is still
        // recorded, only without constants.
        const toml::table* chosen = options->get_as<toml::table>(param.choice);
        const toml::table* constants = chosen ? chosen->get_as<toml::table>("constants") : nullptr;
        if (constants) {
            for (const std::string& constant : sorted_keys(*constants)) {
                const std::string text = value_text(constants->get(constant));
                // Each constant gets two names: `speed` under the parameter `mode` becomes both
                // "mode.speed" and "speed". A later parameter with its own `speed` replaces the
                // short name, while the qualified one still tells them apart.
                doc.variables[name + "." + constant] = text;
                doc.variables[constant] = text;
            }
        }
    }
    doc.params.push_back(std::move(param));
}

// Records the TOML type along with the value, so that a key of the wrong type stays
// distinguishable from a missing one: present() is true for Other too.
NumberKey read_number(const toml::node* node) {
    NumberKey key;
    if (!node) return key;
    if (const auto* i = node->as_integer()) {
        key.type = NumberKey::Type::Integer;
        key.integer = i->get();
    } else if (const auto* f = node->as_floating_point()) {
        key.type = NumberKey::Type::Float;
        key.floating = f->get();
    } else if (const auto* b = node->as_boolean()) {
        key.type = NumberKey::Type::Boolean;
        key.boolean = b->get();
    } else {
        key.type = NumberKey::Type::Other;
    }
    return key;
}

// A value that is not a string, such as an unquoted 5, gives an expression without text, which
// BuildPayload reports as an error.
TypedExpression read_expression(const toml::node* node) {
    if (node && node->is_string()) return {node->as_string()->get()};
    return {};
}

// Sorts the `write` value by form and keeps its text unevaluated; variables and expressions are
// resolved later, in BuildPayload.
RuleWrite read_write(const toml::node* node) {
    RuleWrite write;
    if (!node) return write;
    if (node->is_string()) {
        write.form = RuleWrite::Form::HexString;
        write.hex = node->as_string()->get();
        return write;
    }
    const toml::table* table = node->as_table();
    if (!table) {
        write.form = RuleWrite::Form::Other;
        return write;
    }
    write.form = RuleWrite::Form::Table;
    if (const toml::node* hex = table->get("hex"); hex && hex->is_string())
        write.hex = hex->as_string()->get();
    // Built from the same list as the enum, so a new row there is searched here as well. Row order
    // is the precedence.
    static constexpr TypedWidth kOrder[] = {
#define KS_PATCH_WIDTH_ROW(name, key, bytes) TypedWidth::name,
        KS_PATCH_WIDTHS(KS_PATCH_WIDTH_ROW)
#undef KS_PATCH_WIDTH_ROW
    };
    // The first key present decides and the rest are ignored: a table with both `u8` and `f32` is
    // read as `f32`, which comes first in the list.
    for (TypedWidth width : kOrder) {
        const toml::node* value = table->get(WidthKey(width));
        if (!value) continue;
        write.typed = width;
        // A pair takes the first two array elements and ignores further ones. `typed` is set even
        // when the value is no such array, leaving `expressions` empty.
        if (width != TypedWidth::U32Pair) {
            write.expressions.push_back(read_expression(value));
        } else if (const toml::array* pair = value->as_array(); pair && pair->size() >= 2) {
            write.expressions.push_back(read_expression(pair->get(0)));
            write.expressions.push_back(read_expression(pair->get(1)));
        }
        break;
    }
    return write;
}

PatchRule read_rule(const toml::table& table) {
    PatchRule rule;
    if (const toml::node* name = table.get("name"); name && name->is_string())
        rule.name = name->as_string()->get();
    // The flag records that the key exists, whatever its type, so a pattern that is not a string
    // differs from no pattern at all. `expect` is handled the same way.
    if (const toml::node* pattern = table.get("pattern")) {
        rule.has_pattern = true;
        if (pattern->is_string()) rule.pattern = pattern->as_string()->get();
    }
    rule.offset = read_number(table.get("offset"));
    rule.address = read_number(table.get("address"));
    if (const toml::node* expect = table.get("expect")) {
        rule.has_expect = true;
        if (expect->is_string()) rule.expect = expect->as_string()->get();
    }
    rule.write = read_write(table.get("write"));
    return rule;
}

// Missing or wrongly typed sections are skipped, so an empty file still gives a document. Its
// title is then the file name without extension: "demo.toml" gives "demo".
PatchDocument read_document(const toml::table& root, const std::filesystem::path& path) {
    PatchDocument doc;
    doc.file_name = path.filename().string();
    doc.title = path.stem().string();
    if (const toml::table* meta = root.get_as<toml::table>("meta")) {
        if (const toml::node* title = meta->get("title"); title && title->is_string())
            doc.title = title->as_string()->get();
    }
    if (const toml::table* params = root.get_as<toml::table>("param")) {
        // Ascending order here gives `doc.params` its order and settles which parameter sets a
        // shared variable last.
        for (const std::string& name : sorted_keys(*params)) {
            if (const toml::table* param = params->get_as<toml::table>(name))
                read_param(name, *param, doc);
        }
    }
    if (const toml::array* rules = root.get_as<toml::array>("patch")) {
        // Rules keep the order they have in the file.
        for (const toml::node& element : *rules)
            if (const toml::table* rule = element.as_table()) doc.rules.push_back(read_rule(*rule));
    }
    return doc;
}

} // namespace

// The cases come from KS_PATCH_WIDTHS, so each enumerator has one; the final return serves only
// values outside the enum.
const char* WidthKey(TypedWidth width) {
    switch (width) {
#define KS_PATCH_WIDTH_KEY(name, key, bytes)                                                       \
    case TypedWidth::name: return key;
        KS_PATCH_WIDTHS(KS_PATCH_WIDTH_KEY)
#undef KS_PATCH_WIDTH_KEY
    }
    return "";
}

// For U32Pair this is the size of one element, 4, not of the whole pair.
unsigned WidthBytes(TypedWidth width) {
    switch (width) {
#define KS_PATCH_WIDTH_BYTES(name, key, bytes)                                                     \
    case TypedWidth::name: return bytes;
        KS_PATCH_WIDTHS(KS_PATCH_WIDTH_BYTES)
#undef KS_PATCH_WIDTH_BYTES
    }
    return 0;
}

namespace {

// Takes the parser as a callable so that it runs inside the try block. When it throws, the
// assignment never happens and `document` keeps its defaults.
template <typename Parse> PatchFileRead parse_with(Parse parse, const std::filesystem::path& path) {
    PatchFileRead read;
    try {
        read.document = read_document(parse(), path);
    } catch (const toml::parse_error& error) {
        read.status = PatchFileRead::Status::ParseError;
        read.parse_error = std::string(error.description());
    }
    return read;
}

} // namespace

// `path` is not opened here; it supplies the source name for the parser and the document's file
// name and title.
PatchFileRead ParsePatchText(std::string_view text, const std::filesystem::path& path) {
    return parse_with([&] { return toml::parse(text, path.string()); }, path);
}

PatchFileRead ReadPatchFile(const std::filesystem::path& path) {
    std::error_code ec;
    // The error_code overload does not throw; a check that fails counts as NotFound. A file that
    // exists but cannot be opened makes the parser throw, which ends as ParseError.
    if (!std::filesystem::exists(path, ec)) {
        PatchFileRead read;
        read.status = PatchFileRead::Status::NotFound;
        return read;
    }
    return parse_with([&] { return toml::parse_file(path.string()); }, path);
}

} // namespace ks::patch
