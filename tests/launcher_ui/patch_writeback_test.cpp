// Writing a parameter value back into its patch file: the line edit keeps
// the file's layout, the whole-document rewrite stands in when there is no
// line to edit, and failures leave the file as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <toml++/toml.h>

#include "launcher/ui/patch_catalogue.h"
#include "launcher/ui/patch_writeback.h"
#include "temp_dir/temp_dir.h"

namespace ks {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Reads in binary mode, since the line end cases below compare carriage returns byte for byte. A
// file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What one write leaves behind: its result, the file's bytes afterwards and the text sent to the
// error stream. Failure cases need all three, to show that the message came and the file did not
// change.
struct WriteRun {
    ParamWriteResult result;
    std::string file;
    std::string errors;
};

// Each run gets a folder of its own, so no case sees another's file. The file is read back while
// the folder object is still alive. The calls argument lets a test put a failing system call under
// the write.
WriteRun Write(const std::string& before, const std::string& param, const std::string& value,
          const platform::FileReplaceCalls& calls = {}) {
    const TempDir dir("ks_patch_write");
    const fs::path file = dir.Write("p.toml", before);
    std::ostringstream errors;
    const ParamWriteResult result = UpdatePatchParamInFile(file, param, value, errors, calls);
    return {result, ReadFile(file), errors.str()};
}

TEST(PatchWriteBack, LineEditKeepsLineEndsIndentationAndComments) {
    struct Case {
        const char* name;
        std::string before;
        std::string value;
        std::string after;
    };
    // Text up to the equals sign stays as it was, then come one blank, the new value, one blank
    // and the comment: "value=3   # x" becomes "value= 5 # x". A # inside quotes starts no
    // comment, even after an escaped quote. A single CRLF turns every line end in the file into
    // CRLF. In the "first value line only" case neither the other tables, the key "values" nor the
    // bare word inside the string is taken for the line to edit.
    const Case cases[] = {
        {"lf", "[param.n]\nvalue = 3\n", "5", "[param.n]\nvalue = 5\n"},
        {"int over 32 bits", "[param.n]\nvalue = 3\n", "5000000000", "[param.n]\nvalue = 5000000000\n"},
        {"64-bit extremes", "[param.n]\nvalue = 3\n", " -9223372036854775808",
         "[param.n]\nvalue = -9223372036854775808\n"},
        {"crlf", "[param.n]\r\nvalue = 3\r\n# end\r\n", "5", "[param.n]\r\nvalue = 5\r\n# end\r\n"},
        {"mixed", "[param.n]\nvalue = 3\r\nx = 1\n", "5", "[param.n]\r\nvalue = 5\r\nx = 1\r\n"},
        {"no final newline", "[param.n]\nvalue = 3", "5", "[param.n]\nvalue = 5"},
        {"indent and comment", "[param.n]\n\t  value=3   # x\n", "5", "[param.n]\n\t  value= 5 # x\n"},
        {"hash in double quotes", "[param.n]\ntype = \"preset\"\nvalue = \"a#b\" # keep \"q\"\n", "c",
         "[param.n]\ntype = \"preset\"\nvalue = \"c\" # keep \"q\"\n"},
        {"hash in single quotes", "[param.n]\ntype = \"preset\"\nvalue = 'a#b' # k\n", "c",
         "[param.n]\ntype = \"preset\"\nvalue = \"c\" # k\n"},
        {"escaped quote", "[param.n]\ntype = \"x\"\nvalue = \"a\\\"#b\" # k\n", "c",
         "[param.n]\ntype = \"x\"\nvalue = \"c\" # k\n"},
        {"first value line only",
         "value = 1\n[param.o]\nvalue = 2\n[param.n]\nvalues = 9\nt = \"\"\"\nvalue\n\"\"\"\nvalue = 3\n"
         "u = \"\"\"\nvalue = 4\n\"\"\"\n[x]\nvalue = 5\n",
         "7",
         "value = 1\n[param.o]\nvalue = 2\n[param.n]\nvalues = 9\nt = \"\"\"\nvalue\n\"\"\"\nvalue = 7\n"
         "u = \"\"\"\nvalue = 4\n\"\"\"\n[x]\nvalue = 5\n"},
        {"indented header", "  [param.n]\nvalue = 3\n", "4", "  [param.n]\nvalue = 4\n"},
        {"int 12abc", "[param.n]\nvalue = 3\n", "12abc", "[param.n]\nvalue = 12\n"},
        {"int blanks and sign", "[param.n]\nvalue = 3\n", "  -8", "[param.n]\nvalue = -8\n"},
        {"float as handed", "[param.f]\ntype = \"float\"\nvalue = 1.0\n", "1.500000",
         "[param.f]\ntype = \"float\"\nvalue = 1.500000\n"},
        {"preset quote and backslash", "[param.p]\ntype = \"preset\"\nvalue = \"a\"\n", "x\"y\\z",
         "[param.p]\ntype = \"preset\"\nvalue = \"x\\\"y\\\\z\"\n"},
        {"preset control characters", "[param.p]\ntype = \"preset\"\nvalue = \"a\"\n",
         std::string("a\nb\tc\x01\x7f", 7), "[param.p]\ntype = \"preset\"\nvalue = \"a\\nb\\tc\\u0001\\u007F\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table header in the text decides which parameter is written, so a new case needs
        // [param.f] or [param.p] only for those kinds; everything else is written to n.
        const std::string param = c.before.find("[param.f]") != std::string::npos   ? "f"
                                  : c.before.find("[param.p]") != std::string::npos ? "p"
                                                                                     : "n";
        const WriteRun run = Write(c.before, param, c.value);
        EXPECT_EQ(run.result, ParamWriteResult::Written);
        EXPECT_EQ(run.file, c.after);
        EXPECT_EQ(run.errors, "");
    }
}

TEST(PatchWriteBack, WrittenPresetKeysReadBackAsTheyWere) {
    // The key with the zero byte is built with its length, 5, since the literal alone would end at
    // "nul". The others cover quotes, a backslash, line breaks, an escape character, a tab and a
    // letter of two bytes in UTF-8.
    const std::string keys[] = {"plain", "q\"uote", "back\\slash", std::string("nul\0x", 5),
                                "line\r\nbreak", "\x1b[31mred", "tab\there", "caf\xc3\xa9"};
    for (const std::string& key : keys) {
        const TempDir dir("ks_patch_write");
        const fs::path file = dir.Write("p.toml", "[param.p]\ntype = \"preset\"\nvalue = \"a\" # c\n");
        std::ostringstream errors;
        ASSERT_EQ(UpdatePatchParamInFile(file, "p", key, errors), ParamWriteResult::Written);
        std::string error;
        // Reading the card back with the real reader shows that escaping and parsing undo each
        // other, which comparing the escaped text alone would not.
        const std::optional<PatchCardInfo> card = ReadPatchCard(file, {}, &error);
        ASSERT_TRUE(card.has_value()) << error << "\n" << ReadFile(file);
        EXPECT_EQ(card->params.at(0).current_value, key);
        const std::string text = ReadFile(file);
        // The file starts with three line ends. A key such as "line\r\nbreak" written raw would
        // add a fourth, so its break must have been escaped.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << "no line added";
        EXPECT_TRUE(text.ends_with(" # c\n")) << text;
    }
}

TEST(PatchWriteBack, WholeDocumentRewriteWhenNoValueLineCanBeEdited) {
    struct Case {
        const char* name;
        std::string before;
        std::string value;
        std::string must_hold;
    };
    // The line edit finds a header only if nothing but indentation goes with it; a comment,
    // trailing blanks or blanks inside the brackets send the write to the rewrite. The TOML
    // library then prints the values its own way, so 1.500000 becomes 1.5 and the preset gets
    // single quotes.
    const Case cases[] = {
        {"no value line", "[param.n]\nmin = 1\n", "5", "value = 5"},
        {"header with comment", "[param.n] # c\nvalue = 3\n", "5", "value = 5"},
        {"header with trailing spaces", "[param.n]  \nvalue = 3\n", "5", "value = 5"},
        {"spaces inside brackets", "[ param.n ]\nvalue = 3\n", "5", "value = 5"},
        {"float becomes a float", "[param.f]\ntype = \"float\"\n", "1.500000", "value = 1.5"},
        // The number TOML reads from the text, not the text's leading digits.
        {"float with digit separators", "[param.f]\ntype = \"float\"\n", "1_000.5", "value = 1000.5"},
        {"preset string", "[param.p]\ntype = \"preset\"\n", "wide", "value = 'wide'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string param = c.before.find("param.f") != std::string::npos   ? "f"
                                  : c.before.find("param.p") != std::string::npos ? "p"
                                                                                   : "n";
        const WriteRun run = Write(c.before, param, c.value);
        EXPECT_EQ(run.result, ParamWriteResult::Written);
        EXPECT_NE(run.file.find(c.must_hold), std::string::npos) << run.file;
        // A lost comment is the sign that the rewrite ran, because the line edit would have kept
        // it. Only the case with a comment after its header puts this to the test.
        EXPECT_EQ(run.file.find('#'), std::string::npos) << "comments are not kept";
        EXPECT_TRUE(run.file.ends_with("\n"));
    }
}

// The line edit works on lines; where the line it would edit is not the
// value TOML reads, the file is rewritten from its parsed form instead.
TEST(PatchWriteBack, AValueLineTomlReadsOtherwiseIsNotEdited) {
    struct Case {
        const char* name;
        std::string before;
    };
    // In the first case the string holds a copy of the header and a value line; editing that line
    // would change the note and leave the real value at 3. In the second, replacing "value = [1,"
    // would leave "2]" behind as broken TOML.
    const Case cases[] = {
        {"value line inside a multi-line string",
         "[param.n]\nnote = \"\"\"\n[param.n]\nvalue = 1\n\"\"\"\nvalue = 3\n"},
        {"value that goes on over the next line", "[param.n]\nvalue = [1,\n  2]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WriteRun run = Write(c.before, "n", "5");
        EXPECT_EQ(run.result, ParamWriteResult::Written);
        // Parsed again instead of searched as text, because "value = 5" could also stand inside
        // the string, where it would set nothing.
        toml::table root;
        ASSERT_NO_THROW(root = toml::parse(run.file)) << run.file;
        EXPECT_EQ(root["param"]["n"]["value"].value<int64_t>(), 5) << run.file;
    }
}

TEST(PatchWriteBack, FailuresSayWhyAndLeaveTheFileAsItWas) {
    struct Case {
        const char* name;
        std::string before;
        const char* param;
        std::string value;
        ParamWriteResult result;
        // True where a line on the error stream is expected. NoParam is a quiet outcome: the
        // result alone tells the caller that there is nothing to write to.
        bool message;
    };
    // The integer cases lie outside 64 bits on both sides; the lower one, -9223372036854775809, is
    // just one below the smallest value. A float is written as handed, so a line break in it would
    // open a new table [x] in the file; the whole text has to be one number.
    const Case cases[] = {
        {"int without digits", "[param.n]\nvalue = 3\n", "n", "abc", ParamWriteResult::Failed, true},
        {"int past 64 bits", "[param.n]\nvalue = 3\n", "n", "99999999999999999999", ParamWriteResult::Failed, true},
        {"int below 64 bits", "[param.n]\nvalue = 3\n", "n", "-9223372036854775809", ParamWriteResult::Failed,
         true},
        {"float without number", "[param.f]\ntype = \"float\"\nvalue = 1.0\n", "f", "abc",
         ParamWriteResult::Failed, true},
        {"float smuggling a line", "[param.f]\ntype = \"float\"\nvalue = 1.0\n", "f", "1.0\n[x]",
         ParamWriteResult::Failed, true},
        {"not TOML", "[param.n\nvalue = 3\n", "n", "5", ParamWriteResult::Failed, true},
        // TOML strings are UTF-8; such a value would not read back as written.
        {"preset key not UTF-8", "[param.p]\ntype = \"preset\"\nvalue = \"wide\"\n", "p", "na\x8e\x8d",
         ParamWriteResult::Failed, true},
        {"missing table", "[param.m]\nvalue = 3\n", "n", "5", ParamWriteResult::NoParam, false},
        {"param not a table", "[param]\nn = 3\n", "n", "5", ParamWriteResult::NoParam, false},
        {"no param table", "value = 3\n", "n", "5", ParamWriteResult::NoParam, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WriteRun run = Write(c.before, c.param, c.value);
        EXPECT_EQ(run.result, c.result);
        // Holds for both results, Failed and NoParam: the file is compared byte for byte with what
        // it was.
        EXPECT_EQ(run.file, c.before);
        if (c.message) {
            EXPECT_EQ(run.errors.rfind("[Launcher] Failed to update param in \"", 0), 0u) << run.errors;
            // A sentence, not the name of the library call that failed.
            EXPECT_EQ(run.errors.find("stoi"), std::string::npos) << run.errors;
        }
        else
            EXPECT_EQ(run.errors, "");
    }
}

// Stands in for the system's write on a full disk. errno is set before -1 is returned because the
// reason in the error line is taken from it.
ssize_t FailingWrite(int, const void*, size_t) {
    errno = ENOSPC;
    return -1;
}

TEST(PatchWriteBack, AWriteThatFailsIsReportedAndTheOldFileStays) {
    platform::FileReplaceCalls calls;
    calls.write = &FailingWrite;
    // One text for each way of writing: the first has a value line to edit, the second has none
    // and goes through the rewrite. Both must use the calls handed in and keep the old file when
    // these fail.
    for (const char* before : {"[param.n]\nvalue = 3\n", "[param.n]\nmin = 3\n"}) {
        const WriteRun run = Write(before, "n", "5", calls);
        EXPECT_EQ(run.result, ParamWriteResult::Failed);
        EXPECT_EQ(run.file, before);
        EXPECT_NE(run.errors.find("[Launcher] Failed to update param in "), std::string::npos);
        EXPECT_NE(run.errors.find("No space left on device"), std::string::npos) << run.errors;
    }
    const TempDir dir("ks_patch_write");
    std::ostringstream errors;
    // A file that is not there is a failure, and the write must not create it.
    EXPECT_EQ(UpdatePatchParamInFile(dir.path() / "missing.toml", "n", "5", errors),
              ParamWriteResult::Failed);
    EXPECT_FALSE(fs::exists(dir.path() / "missing.toml"));
}

TEST(PatchWriteBack, FormattedValuesAndBasicStrings) {
    std::string error;
    // Leading digits are enough for a whole number: the plus sign and the "x" are dropped. Two
    // signs in a row, as in "+-5" below, leave no number to read.
    EXPECT_EQ(FormatParamValue("int", "+42x", &error), "42");
    EXPECT_EQ(FormatParamValue("int", "", &error), std::nullopt);
    EXPECT_EQ(error, "\"\" is not a whole number");
    EXPECT_EQ(FormatParamValue("int", "+-5", &error), std::nullopt);
    // The largest 64-bit value passes and one more does not. The message for the latter names the
    // range, unlike the one for text without digits.
    EXPECT_EQ(FormatParamValue("int", "9223372036854775807", &error), "9223372036854775807");
    EXPECT_EQ(FormatParamValue("int", "9223372036854775808", &error), std::nullopt);
    EXPECT_EQ(error,
              "\"9223372036854775808\" is out of range: a whole number from -9223372036854775808 to "
              "9223372036854775807 is needed");
    // A float keeps its text as handed, zeros and exponent included, as long as TOML can read it.
    // ".5" is refused because TOML wants a digit before the point.
    EXPECT_EQ(FormatParamValue("float", "2.000000", &error), "2.000000");
    EXPECT_EQ(FormatParamValue("float", "1e5", &error), "1e5");
    EXPECT_EQ(FormatParamValue("float", ".5", &error), std::nullopt);
    // A type that is neither "int" nor "float" is written as a quoted string, so an unknown kind
    // still gives valid TOML.
    EXPECT_EQ(FormatParamValue("slider", "a", &error), "\"a\"");
    EXPECT_EQ(TomlBasicString(""), "\"\"");
    EXPECT_EQ(TomlBasicString("\b\f\r"), "\"\\b\\f\\r\"");
    // No result means that there is no line to edit, in an empty text as well as under a header
    // without a value. It is not an error; this is the case in which the rewrite takes over.
    EXPECT_EQ(EditParamValueLine("", "n", "1"), std::nullopt);
    EXPECT_EQ(EditParamValueLine("[param.n]\n", "n", "1"), std::nullopt);
}

}  // namespace
}  // namespace ks
