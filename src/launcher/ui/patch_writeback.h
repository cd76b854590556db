#pragma once
// Writing a changed parameter value back into its patch file, as the "value"
// of the parameter's table, so the runtime uses it at the next start. Only
// the value on the first "value =" line of the "[param.<name>]" section
// changes (indentation, key, comment and every other line kept, line ends
// as the file had them); when no such line exists, or TOML would not read
// the edited line as the new value (a line inside a multi-line string, a
// value going on over several lines), the whole document is rewritten from
// its parsed form. Either way the file is replaced through a
// temporary file and a rename, so a reader never sees half of it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/file_replace.h"

namespace ks {

// An int parameter's value: the leading whole number of `text` after any
// blanks ("12abc" is 12, "+7" is 7), 64 bits wide. Nothing, with a sentence
// in `error`, when the text starts with no number or one out of range.
std::optional<int64_t> ParseParamInteger(std::string_view text, std::string* error);

// `new_val` as the text the value line gets: an int parameter's decimal
// (`ParseParamInteger`), a float's text as handed, any other type as a TOML
// basic string. Nothing, with the reason in `error`, when an int or float
// text holds no number (or an int one out of range).
std::optional<std::string> FormatParamValue(std::string_view type, const std::string& new_val,
                                            std::string* error);

// `text` as a TOML basic string: quotes, backslashes and control characters
// escaped.
std::string TomlBasicString(std::string_view text);

// `content` with the first value line of "[param.<param_name>]" set to the
// formatted value, or nothing when the section has no value line.
std::optional<std::string> EditParamValueLine(std::string_view content, std::string_view param_name,
                                              std::string_view formatted_value);

enum class ParamWriteResult {
    Written,
    NoParam,  // the file has no such parameter table: nothing written, nothing said
    Failed,   // reported on `errors`; the file is unchanged
};

// Writes `new_val` into the patch file. Failures give one line on `errors`:
// [Launcher] Failed to update param in "<path>": <reason>
ParamWriteResult UpdatePatchParamInFile(const std::filesystem::path& file_path,
                                        const std::string& param_name, const std::string& new_val,
                                        std::ostream& errors,
                                        const platform::FileReplaceCalls& calls = {});

}  // namespace ks
