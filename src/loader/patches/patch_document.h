#pragma once
// A patch file read into plain records: its title, its parameters (and the
// variables they give), and its rules as written. Nothing here touches an
// image; the runtime applies the rules, the launcher lists and edits them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "loader/patches/variables.h"

namespace ks::patch {

// A rule key that may hold a number: what TOML type it had, and its value.
struct NumberKey {
    enum class Type { Absent, Integer, Float, Boolean, Other };
    Type type = Type::Absent;
    int64_t integer = 0;
    double floating = 0;
    bool boolean = false;

    bool present() const { return type != Type::Absent; }
};

// The typed values a `write` table may hold, in the order they are looked for.
#define KS_PATCH_WIDTHS(X)                                                                         \
    X(F32, "f32", 4)                                                                               \
    X(F64, "f64", 8)                                                                               \
    X(U8, "u8", 1)                                                                                 \
    X(U16, "u16", 2)                                                                               \
    X(U32, "u32", 4)                                                                               \
    X(U64, "u64", 8)                                                                               \
    X(U32Pair, "u32_pair", 4)

enum class TypedWidth {
#define KS_PATCH_WIDTH_ENUM(name, key, bytes) name,
    KS_PATCH_WIDTHS(KS_PATCH_WIDTH_ENUM)
#undef KS_PATCH_WIDTH_ENUM
};
const char* WidthKey(TypedWidth width);
unsigned WidthBytes(TypedWidth width);

// One expression of a typed value; `text` is empty when the TOML value was
// not a string.
struct TypedExpression {
    std::optional<std::string> text;
};

struct RuleWrite {
    enum class Form { Absent, HexString, Table, Other };
    Form form = Form::Absent;
    std::optional<std::string> hex; // the string, or the table's `hex` string
    std::optional<TypedWidth> typed;
    // One expression, or two for `u32_pair`; empty for a `u32_pair` that is
    // not an array of at least two elements (it appends nothing).
    std::vector<TypedExpression> expressions;
};

struct PatchRule {
    std::string name = "unnamed_rule";
    bool has_pattern = false;
    std::string pattern; // empty when `pattern` is not a string
    NumberKey offset;
    NumberKey address;
    bool has_expect = false;
    std::string expect; // empty when `expect` is not a string
    RuleWrite write;
};

// One user parameter as the file declares it.
struct PatchParam {
    std::string name;
    bool preset = false;
    std::string choice;               // the selected value as text
    std::vector<std::string> presets; // presets only: the names under `options`
};

struct PatchDocument {
    std::string title;
    std::string file_name;          // with extension
    std::vector<PatchParam> params; // by name, ascending
    Variables variables;
    std::vector<PatchRule> rules; // elements of `patch` that are tables
};

struct PatchFileRead {
    enum class Status { Ok, NotFound, ParseError };
    Status status = Status::Ok;
    std::string parse_error; // the TOML parser's description
    PatchDocument document;
};

PatchFileRead ReadPatchFile(const std::filesystem::path& path);
// The same from text already in memory; `path` names the file for the title.
PatchFileRead ParsePatchText(std::string_view text, const std::filesystem::path& path);

} // namespace ks::patch
