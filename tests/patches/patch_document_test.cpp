// Patch files read into records: titles, parameters and presets give
// variables, and substitution follows name order.
#include <gtest/gtest.h>

#include "loader/patches/patch_document.h"
#include "loader/patches/payload.h"

namespace ks::patch {
namespace {

// Reads TOML text into a PatchDocument and follows it to the bytes a rule writes. ParsePatchText
// yields the variables and rules, SubstituteVariables replaces the names in a text, and
// BuildPayload turns a rule's write into bytes or an error. The tests take these steps in that
// order, first alone and then together, with payload cases that start from TOML text. This helper
// uses EXPECT because ASSERT cannot be used in a function that returns a value.
PatchDocument parse(const std::string& text, const char* file = "folder/speed.toml") {
    const PatchFileRead read = ParsePatchText(text, file);
    EXPECT_EQ(read.status, PatchFileRead::Status::Ok) << read.parse_error;
    return read.document;
}

TEST(PatchDocument, TitleComesFromMetaOrTheFileName) {
    EXPECT_EQ(parse("").title, "speed");
    EXPECT_EQ(parse("").file_name, "speed.toml");
    EXPECT_EQ(parse("[meta]\ntitle = \"Faster\"\n").title, "Faster");
    // A title of the wrong type counts as absent and does not make the file fail.
    EXPECT_EQ(parse("[meta]\ntitle = 3\n").title, "speed");
}

TEST(PatchDocument, ParametersAndPresetsGiveVariables) {
    const PatchDocument doc = parse(R"(
[param.fov]
type = "preset"
value = "wide"
[param.fov.options.wide.constants]
scale = 1.5
label = "W"
[param.fov.options.narrow.constants]
scale = 0.5

[param.count]
default = 7
[param.ratio]
value = 0.1234567
default = 2
[param.big]
value = 1e20
[param.name]
value = "AB"
[param.flag]
value = true
[param.mode]
type = "preset"
default = "fast"
)");
    // Floats become text with six significant digits, so 0.1234567 turns into 0.123457. A value
    // beats a default, as for ratio. The constants of the chosen option appear both as "fov.scale"
    // and as plain "scale", and those of "narrow" do not appear. The boolean flag gives no
    // variable.
    const Variables expected = {{"big", "1e+20"},   {"count", "7"},       {"fov", "wide"},
                                {"fov.label", "W"}, {"fov.scale", "1.5"}, {"label", "W"},
                                {"mode", "fast"},   {"name", "AB"},       {"ratio", "0.123457"},
                                {"scale", "1.5"}};
    EXPECT_EQ(doc.variables, expected);
    // The flag is still listed as a parameter, which makes seven.
    ASSERT_EQ(doc.params.size(), 7u);
    // Parameters are sorted by name, not kept in file order: big, count, flag, then fov.
    EXPECT_EQ(doc.params[3].name, "fov");
    EXPECT_TRUE(doc.params[3].preset);
    EXPECT_EQ(doc.params[3].presets, (std::vector<std::string>{"narrow", "wide"}));
}

TEST(PatchDocument, RulesKeepTheTypesOfTheirKeys) {
    const PatchDocument doc = parse(R"(
patch = [
  { name = "a", pattern = "48 ??", offset = -4, expect = "48", write = "90" },
  { address = 0x10, offset = 2.0, write = { hex = "48 b8", u32_pair = ["1", 2] } },
  { name = 5, pattern = 7, expect = 1, write = 3, offset = true },
  "not a table",
])");
    // The string in the array is skipped without an error. ASSERT is needed here because the lines
    // below index the first three rules.
    ASSERT_EQ(doc.rules.size(), 3u);
    const PatchRule& a = doc.rules[0];
    EXPECT_EQ(a.name, "a");
    EXPECT_TRUE(a.has_pattern);
    EXPECT_EQ(a.pattern, "48 ??");
    EXPECT_EQ(a.offset.type, NumberKey::Type::Integer);
    EXPECT_EQ(a.offset.integer, -4);
    EXPECT_EQ(a.write.form, RuleWrite::Form::HexString);
    const PatchRule& b = doc.rules[1];
    // A rule with no name, or with one that is not a string, gets this placeholder.
    EXPECT_EQ(b.name, "unnamed_rule");
    EXPECT_EQ(b.address.integer, 0x10);
    EXPECT_EQ(b.offset.type, NumberKey::Type::Float);
    EXPECT_EQ(b.write.form, RuleWrite::Form::Table);
    ASSERT_EQ(b.write.expressions.size(), 2u);
    EXPECT_EQ(b.write.expressions[0].text, "1");
    // An element that is not a string stays in the list without text, so BuildPayload can later
    // report it instead of seeing a shorter pair.
    EXPECT_FALSE(b.write.expressions[1].text);
    const PatchRule& c = doc.rules[2];
    EXPECT_EQ(c.name, "unnamed_rule");
    // A pattern of the wrong type still counts as present, with empty text. This keeps it distinct
    // from a rule that has no pattern key.
    EXPECT_TRUE(c.has_pattern);
    EXPECT_EQ(c.pattern, "");
    EXPECT_TRUE(c.has_expect);
    EXPECT_EQ(c.write.form, RuleWrite::Form::Other);
    EXPECT_EQ(c.offset.type, NumberKey::Type::Boolean);
}

TEST(PatchDocument, ASyntaxErrorCarriesTheParsersDescription) {
    const PatchFileRead read = ParsePatchText("patch = [", "bad.toml");
    EXPECT_EQ(read.status, PatchFileRead::Status::ParseError);
    // The wording belongs to the TOML parser, so only its presence is checked.
    EXPECT_FALSE(read.parse_error.empty());
}

struct SubstitutionCase {
    const char* text;
    const char* result;
};

class Substitution : public ::testing::TestWithParam<SubstitutionCase> {};

TEST_P(Substitution, VisitsNamesInOrder) {
    // "a" comes before "b": text inserted for "a" is scanned again for "b",
    // text inserted for "b" is not scanned for "a".
    const Variables variables = {{"a", "{b}"}, {"b", "{a}5"}, {"c", "{c}"}};
    std::string result;
    ASSERT_TRUE(SubstituteVariables(GetParam().text, variables, &result));
    EXPECT_EQ(result, GetParam().result);
}

// "{a}" becomes "{b}" on the visit to a and "{a}5" on the visit to b, where it stops because a is
// already done. The variable c inserts its own name, which shows that inserted text is not scanned
// again for the same name; otherwise it would never end. Unknown names such as "{d}" stay as they
// are.
INSTANTIATE_TEST_SUITE_P(Table, Substitution,
                         ::testing::Values(SubstitutionCase{"{a}", "{a}5"},
                                           SubstitutionCase{"{b}", "{a}5"},
                                           SubstitutionCase{"{c}{c}", "{c}{c}"},
                                           SubstitutionCase{"x{d}y", "x{d}y"},
                                           SubstitutionCase{"{a}{a}", "{a}5{a}5"}));

TEST(Substitution, TextThatDoublesAtEachNameStopsAtTheLimit) {
    Variables variables;
    // Each of the 25 names from a to y inserts its successor twice, and name order visits them all
    // in one pass. Full growth would be 2^25 copies of "{z}". The limit is passed long before:
    // after s there would be 2^19 copies of "{t}", or 1572864 bytes.
    for (char c = 'a'; c < 'z'; ++c) {
        const std::string next(1, static_cast<char>(c + 1));
        variables[std::string(1, c)] = "{" + next + "}{" + next + "}";
    }
    variables["z"] = "90 ";
    RuleWrite hex;
    hex.form = RuleWrite::Form::HexString;
    hex.hex = "{a}";
    EXPECT_EQ(BuildPayload(hex, variables).error,
              "'write' grows beyond 1048576 bytes with its variables");
    RuleWrite typed;
    typed.form = RuleWrite::Form::Table;
    typed.typed = TypedWidth::U8;
    typed.expressions = {{"{a}"}};
    // The same limit holds for typed expressions, and the message quotes the expression as
    // written, before its names are replaced.
    EXPECT_EQ(BuildPayload(typed, variables).error,
              "'u8' expression '{a}': text grows beyond 1048576 bytes with its variables");
    hex.hex = "{t}"; // 2^6 copies of "90"
    EXPECT_EQ(BuildPayload(hex, variables).bytes, std::vector<uint8_t>(64, 0x90));
}

struct PayloadCase {
    const char* name;
    std::string write; // the TOML value of `write`
    std::vector<uint8_t> bytes;
    std::string error;
};

class WritePayload : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(WritePayload, BuildsTheBytesOrTheReasonToFail) {
    // The case's text goes last, inside [[patch]], so that the key belongs to the rule. The lines
    // before it define scale and fov.scale as 1.5 and op as 90.
    const PatchDocument doc = parse(std::string("[param.fov]\ntype = \"preset\"\nvalue = \"wide\"\n"
                                                "[param.fov.options.wide.constants]\nscale = 1.5\n"
                                                "[param.op]\nvalue = \"90\"\n"
                                                "[[patch]]\nwrite = ") +
                                    GetParam().write + "\n");
    ASSERT_EQ(doc.rules.size(), 1u);
    const Payload payload = BuildPayload(doc.rules[0].write, doc.variables);
    // Errors and bytes are both compared in each case, so a failing write must also return no
    // bytes. For "48 zz" the valid 48 is dropped too.
    EXPECT_EQ(payload.error, GetParam().error);
    EXPECT_EQ(payload.bytes, GetParam().bytes);
}

// Values are stored lowest byte first: 0x10 << 4 is 0x100, so the bytes begin 00 01. Integer
// widths truncate toward zero and keep the low bytes, so -2.7 becomes -2 and starts with FE. When
// two typed keys are present, f32 is taken over u8 although it is written second. A write that is
// a plain number gives neither bytes nor an error. In the f32 failure the product is 2^156, beyond
// the largest 32-bit float.
INSTANTIATE_TEST_SUITE_P(
    Table, WritePayload,
    ::testing::Values(
        PayloadCase{"HexString", R"("90 {op} 1FF")", {0x90, 0x90, 0xFF}, ""},
        PayloadCase{"HexAndU64",
                    R"({ hex = "48 b8", u64 = "0x10 << 4" })",
                    {0x48, 0xB8, 0x00, 0x01, 0, 0, 0, 0, 0, 0},
                    ""},
        PayloadCase{"U8MinusOne", R"({ u8 = "-1" })", {0xFF}, ""},
        PayloadCase{"U8KeepsLowByte", R"({ u8 = "0x1234" })", {0x34}, ""},
        PayloadCase{"U16DivideByZero", R"({ u16 = "7 / 0" })", {0, 0}, ""},
        PayloadCase{"U32Truncates", R"({ u32 = "-2.7" })", {0xFE, 0xFF, 0xFF, 0xFF}, ""},
        PayloadCase{"U64High",
                    R"({ u64 = "0x8000000000000000 + 0x800" })",
                    {0x00, 0x08, 0, 0, 0, 0, 0, 0x80},
                    ""},
        PayloadCase{"F32Preset", R"({ f32 = "{fov.scale} * 2" })", {0, 0, 0x40, 0x40}, ""},
        PayloadCase{"F32BareConstant", R"({ f32 = "{scale}" })", {0, 0, 0xC0, 0x3F}, ""},
        PayloadCase{"F64", R"({ f64 = "-2" })", {0, 0, 0, 0, 0, 0, 0, 0xC0}, ""},
        PayloadCase{"U32Pair", R"({ u32_pair = ["1", "0x2"] })", {1, 0, 0, 0, 2, 0, 0, 0}, ""},
        PayloadCase{"FirstTypedKeyWins", R"({ u8 = "1", f32 = "1" })", {0, 0, 0x80, 0x3F}, ""},
        PayloadCase{"ShortPairAppendsNothing", R"({ hex = "90", u32_pair = ["1"] })", {0x90}, ""},
        PayloadCase{"NotATable", "5", {}, ""},
        PayloadCase{
            "U32NotAString", R"({ u32 = 5 })", {}, "'u32' value is not a string expression"},
        PayloadCase{"PairElementNotAString",
                    R"({ u32_pair = ["1", 2] })",
                    {},
                    "'u32_pair' value is not a string expression"},
        PayloadCase{"BadHexToken",
                    R"({ hex = "48 zz", u8 = "1" })",
                    {},
                    "invalid hex token 'zz' in 'write'"},
        PayloadCase{
            "UnknownPlaceholder", R"("{nope}")", {}, "invalid hex token '{nope}' in 'write'"},
        PayloadCase{"ExpressionError",
                    R"({ u16 = "{nope} + 1" })",
                    {},
                    "'u16' expression '{nope} + 1': unknown variable '{nope}' at position 0"},
        PayloadCase{"LongExpressionQuotedByItsStart",
                    "{ u8 = \"" + std::string(100000, '(') + "\" }",
                    {},
                    "'u8' expression '" + std::string(60, '(') +
                        "...' (100000 characters): expression nested too deeply at position 256"},
        PayloadCase{"F32OutOfRange",
                    R"({ f32 = "0x10000000000000 * 0x10000000000000 * 0x10000000000000" })",
                    {},
                    "'f32' value does not fit a 32-bit float"},
        PayloadCase{"U64OutOfRange",
                    R"({ u64 = "0x8000000000000000 * 2" })",
                    {},
                    "'u64' value is outside the 64-bit range"}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace ks::patch
