/*
 * Stores a new parameter value in a patch file while disturbing as little of the file as it can.
 * UpdatePatchParamInFile formats the value for its type, edits the one value line as text, and
 * parses the result to see that TOML reads back the intended value. When the line edit finds no
 * line or fails that test, the document is written out from its parsed form and tested the same
 * way. The file is replaced as the last step, so a failure before it leaves the file as it was.
 */
#include "launcher/ui/patch_writeback.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "launcher/ui/patch_catalogue.h"

namespace ks {
namespace {

std::string_view TrimLeadingBlanks(std::string_view line) {
    const size_t begin = line.find_first_not_of(" \t");
    return begin == std::string_view::npos ? std::string_view() : line.substr(begin);
}

// Expects a line without leading blanks. "value = 3" and "value=3" match; "value_max = 3" does
// not, because '_' follows instead of '='.
bool IsValueLine(std::string_view trimmed) {
    if (!trimmed.starts_with("value")) return false;
    const std::string_view rest = TrimLeadingBlanks(trimmed.substr(5));
    return !rest.empty() && rest.front() == '=';
}

// The comment after a value: from the first '#' outside a quoted string.
std::string_view CommentAfter(std::string_view text) {
    // Holds the quote character of the string being scanned, or 0 outside one. A backslash skips
    // the next character in double quotes only, since TOML's single-quoted strings have no
    // escapes. From "a#b" # note the result is # note.
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote == '"') {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quote = 0;
        } else if (quote == '\'') {
            if (c == '\'') quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '#') {
            return text.substr(i);
        }
    }
    return {};
}

// Needs a line that IsValueLine accepted, so an '=' is there. Indentation and key spacing stay,
// and the gap before a comment shrinks to one space: "  value = 30   # fps" with 60 becomes "
// value = 60 # fps".
std::string RewriteValueLine(std::string_view line, std::string_view value) {
    const size_t equals = line.find('=');
    std::string out(line.substr(0, equals + 1));
    out += ' ';
    out += value;
    const std::string_view comment = CommentAfter(line.substr(equals + 1));
    if (!comment.empty()) {
        out += ' ';
        out += comment;
    }
    return out;
}

// A float text is written as it stands, so it must be a TOML number and
// nothing else; its value is the number TOML reads from it ("1_000.5" is
// 1000.5), which the whole-document rewrite stores.
std::optional<double> TomlNumber(const std::string& text) {
    // Filtering the characters first keeps line breaks, comments and further keys out of the probe
    // document below. It also turns away inf, nan and hexadecimal.
    if (text.empty() || text.find_first_not_of("0123456789+-._eE") != std::string::npos)
        return std::nullopt;
    try {
        const toml::table probe = toml::parse("v = " + text);
        const toml::node* v = probe.get("v");
        // The character filter lets a date such as 1979-05-27 through, and TOML parses it; the
        // type test rejects it.
        if (v == nullptr || !(v->is_floating_point() || v->is_integer())) return std::nullopt;
        return v->value<double>();
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

// Whether `text` parses and gives the parameter the value that was meant:
// the line edit works on lines, and a value line inside a multi-line string
// or a value that continues on the next line would not be the one TOML reads.
bool ValueReadsBack(const std::string& text, const std::string& param_name, const toml::node& expected) {
    try {
        const toml::table root = toml::parse(text);
        // Looking up a missing key gives an empty view instead of throwing, so a null node covers
        // a gap at any of the three levels.
        const toml::node* value = root["param"][param_name]["value"].node();
        if (value == nullptr) return false;
        if (const auto* number = expected.as_floating_point())  // a float's text may be an integer
            return (value->is_floating_point() || value->is_integer()) && value->value<double>() == number->get();
        // Types must agree before values are compared: the string "5" does not pass for the
        // integer 5.
        if (value->type() != expected.type()) return false;
        if (const auto* integer = expected.as_integer()) return value->value<int64_t>() == integer->get();
        return value->value<std::string>() == expected.value<std::string>();
    } catch (const toml::parse_error&) {
        return false;
    }
}

}  // namespace

// Returns the text with its surrounding quotes, ready to stand after an '='. A line break becomes
// \n, so the result stays on one line, as the line edit requires.
std::string TomlBasicString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                out += fmt::format("\\u{:04X}", static_cast<unsigned char>(c));
            else
                out += c;
        }
    }
    out += '"';
    return out;
}

// Returns the number, or nothing with a message in `error`, which must be non-null. The message
// quotes the text as given, before blanks and sign are dropped. "+7" gives 7, but in "+-7" the '+'
// stays and the text is refused.
std::optional<int64_t> ParseParamInteger(std::string_view text, std::string* error) {
    std::string_view rest = text;
    while (!rest.empty() && (rest.front() == ' ' || (rest.front() >= '\t' && rest.front() <= '\r')))
        rest.remove_prefix(1);
    // A '+' goes before digits only; from_chars takes a '-' itself.
    if (rest.size() >= 2 && rest[0] == '+' && rest[1] >= '0' && rest[1] <= '9') rest.remove_prefix(1);
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec == std::errc::result_out_of_range) {
        *error = "\"" + std::string(text) + "\" is out of range: a whole number from " +
                 std::to_string(std::numeric_limits<int64_t>::min()) + " to " +
                 std::to_string(std::numeric_limits<int64_t>::max()) + " is needed";
        return std::nullopt;
    }
    if (ec != std::errc()) {
        *error = "\"" + std::string(text) + "\" is not a whole number";
        return std::nullopt;
    }
    return value;
}

// Integers are normalised, so "+007" is written as 7, while a float keeps its spelling. Any other
// type, presets included, is written as a quoted string.
std::optional<std::string> FormatParamValue(std::string_view type, const std::string& new_val,
                                            std::string* error) {
    if (type == "int") {
        const std::optional<int64_t> value = ParseParamInteger(new_val, error);
        if (!value) return std::nullopt;
        return std::to_string(*value);
    }
    if (type == "float") {
        if (!TomlNumber(new_val)) {
            *error = "\"" + new_val + "\" is not a number";
            return std::nullopt;
        }
        return new_val;
    }
    return TomlBasicString(new_val);
}

// Returns the edited text, or nothing when no value line was found under the parameter's header.
// The header must match exactly: a comment after it or a quoted name in it means no match, and the
// caller falls back to the whole-document rewrite.
std::optional<std::string> EditParamValueLine(std::string_view content, std::string_view param_name,
                                              std::string_view formatted_value) {
    // One CRLF anywhere makes CRLF the ending for every line written, so mixed endings come out
    // uniform.
    const std::string_view newline = content.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    const std::string target = "[param." + std::string(param_name) + "]";
    std::string out;
    out.reserve(content.size() + formatted_value.size() + 16);
    bool in_target = false;
    bool replaced = false;
    bool first = true;
    std::string_view rest = content;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // The break goes before each line but the first, so no break follows the last line here; a
        // final one in the content is put back after the loop.
        if (!first) out += newline;
        first = false;
        const std::string_view trimmed = TrimLeadingBlanks(line);
        if (trimmed.starts_with('[')) {
            // Any line starting with '[' ends the section, a sub-table such as
            // [param.speed.options] too, so a "value" key in there is not taken for the
            // parameter's own.
            in_target = trimmed == target;
        } else if (in_target && !replaced && IsValueLine(trimmed)) {
            out += RewriteValueLine(line, formatted_value);
            replaced = true;
            continue;
        }
        out += line;
    }
    if (!replaced) return std::nullopt;
    if (content.ends_with('\n')) out += newline;
    return out;
}

// A parameter without a table gives NoParam and writes nothing to `errors`; the other failures log
// a reason and give Failed.
ParamWriteResult UpdatePatchParamInFile(const std::filesystem::path& file_path,
                                        const std::string& param_name, const std::string& new_val,
                                        std::ostream& errors, const platform::FileReplaceCalls& calls) {
    const auto fail = [&](const std::string& reason) {
        errors << "[Launcher] Failed to update param in " << file_path << ": " << reason << "\n";
        return ParamWriteResult::Failed;
    };
    std::string content;
    std::string reason;
    if (!ReadPatchFileBytes(file_path, &content, &reason)) return fail(reason);
    toml::table root;
    try {
        root = toml::parse(content, file_path.string());
    } catch (const toml::parse_error& e) {
        return fail(std::string(e.description()));
    }
    toml::table* params = root.get_as<toml::table>("param");
    toml::table* param = params != nullptr ? params->get_as<toml::table>(param_name) : nullptr;
    if (param == nullptr) return ParamWriteResult::NoParam;
    const auto* type_node = param->get_as<std::string>("type");
    const std::string type = type_node != nullptr ? type_node->get() : "int";

    // Must succeed before set_value runs: that lambda dereferences the parsers' results unchecked,
    // relying on the same text having been accepted here.
    const std::optional<std::string> formatted = FormatParamValue(type, new_val, &reason);
    if (!formatted) return fail(reason);
    // The value as TOML should read it back.
    const auto set_value = [&](toml::table& table) {
        if (type == "int")
            table.insert_or_assign("value", *ParseParamInteger(new_val, &reason));
        else if (type == "float")
            table.insert_or_assign("value", *TomlNumber(new_val));
        else
            table.insert_or_assign("value", new_val);
    };
    // A scratch table gives the expected value as a TOML node without touching `root`. `value`
    // refers into it, so it has to live until the last ValueReadsBack call.
    toml::table wanted;
    set_value(wanted);
    const toml::node& value = *wanted.get("value");
    std::string bytes;
    std::optional<std::string> edited = EditParamValueLine(content, param_name, *formatted);
    // The edit is trusted only after parsing: a "value" line inside a multi-line string could have
    // been changed instead of the real one.
    if (edited && ValueReadsBack(*edited, param_name, value)) {
        bytes = std::move(*edited);
    } else {
        // No value line to edit, or one TOML does not read as the value: the
        // whole document from its parsed form.
        set_value(*param);
        // toml++ keeps no comments or layout, so this form loses them, which is why the line edit
        // is tried first.
        std::ostringstream text;
        text << root << "\n";
        bytes = text.str();
        // A text TOML cannot hold (not UTF-8) would be stored as something else.
        if (!ValueReadsBack(bytes, param_name, value))
            return fail("\"" + new_val + "\" cannot be stored as a TOML value");
    }
    // A patch file linked in from elsewhere stays a link: its target gets the value.
    if (const std::error_code ec = platform::ReplaceFileContents(file_path, bytes, {.through_links = true}, calls))
        return fail(ec.message());
    return ParamWriteResult::Written;
}

}  // namespace ks
