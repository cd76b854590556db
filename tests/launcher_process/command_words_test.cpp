// Custom launch commands split into words the way a POSIX shell quotes them,
// with nothing expanded.
#include <gtest/gtest.h>

#include "launcher/launcher_process/command_words.h"

namespace ks {
namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;
using Argv = std::vector<std::string>;

struct WordsCase {
  const char* command;
  Vars env;
  Argv argv;
};

// Compares both halves of the split in order: the leading assignments and the words from the
// program on.
TEST(CommandWords, SplitsWithQuotesAndEscapes) {
  // An assignment counts only before the program, with its name and equals sign unquoted and the
  // name a valid identifier; otherwise it is the program word, as with 1A=1 or 'A=1'. The value
  // starts after the first equals sign, so A=b=c gives b=c. Inside double quotes a backslash goes
  // only before a quote, backslash, dollar sign or backtick, hence "keep\n\z" stays whole. Outside
  // quotes, a backslash that ends the command is kept.
  const WordsCase cases[] = {
      {"./dovo4-probe gamecore.so", {}, {"./dovo4-probe", "gamecore.so"}},
      {"  a \t b\r\nc  ", {}, {"a", "b", "c"}},
      {"a 'b c' \"d e\"", {}, {"a", "b c", "d e"}},
      {"a x'y'\"z\"w", {}, {"a", "xyzw"}},
      {"a '' \"\"", {}, {"a", "", ""}},
      {R"(a 'it'\''s' "q\"uote" "back\\slash" "keep\n\z")", {}, {"a", "it's", "q\"uote", "back\\slash", "keep\\n\\z"}},
      {R"(a b\ c \"d \\e f\)", {}, {"a", "b c", "\"d", "\\e", "f\\"}},
      {R"x(a "$(rm -rf ~)" ; `id` | x && y > z $HOME *)x", {},
       {"a", "$(rm -rf ~)", ";", "`id`", "|", "x", "&&", "y", ">", "z", "$HOME", "*"}},
      {R"(a "\$x \`y\`")", {}, {"a", "$x `y`"}},
      {"KS_A=1 B_2= C=\"x y\" ./run --opt=v", {{"KS_A", "1"}, {"B_2", ""}, {"C", "x y"}}, {"./run", "--opt=v"}},
      {"A=1 ./run B=2", {{"A", "1"}}, {"./run", "B=2"}},
      {"A=b=c run", {{"A", "b=c"}}, {"run"}},
      {"'A=1' run", {}, {"A=1", "run"}},
      {"\"A\"=1 run", {}, {"A=1", "run"}},
      {"A\\=1 run", {}, {"A=1", "run"}},
      {"1A=1 run", {}, {"1A=1", "run"}},
      {"A-B=1 run", {}, {"A-B=1", "run"}},
      {"=1 run", {}, {"=1", "run"}},
  };
  for (const WordsCase& c : cases) {
    SCOPED_TRACE(c.command);
    CommandWords words;
    std::string error;
    ASSERT_TRUE(SplitCommandWords(c.command, &words, &error)) << error;
    EXPECT_EQ(words.env, c.env);
    EXPECT_EQ(words.argv, c.argv);
  }
}

TEST(CommandWords, RefusesWhatCannotRun) {
  // A quote of one kind is plain text inside the other, so in "it's the double quote is the open
  // one. An escaped quote does not close: "a\" is still open at the end.
  const std::pair<const char*, const char*> cases[] = {
      {"", "Custom command names no program to run."},
      {"  \t\n", "Custom command names no program to run."},
      {"A=1 B=2", "Custom command names no program to run."},
      {"run 'open", "Custom command has an unbalanced single quote."},
      {"run \"open", "Custom command has an unbalanced double quote."},
      {"run \"a\\\"", "Custom command has an unbalanced double quote."},
      {"run \"it's", "Custom command has an unbalanced double quote."},
      {"run 'say \"hi'\"", "Custom command has an unbalanced double quote."},
  };
  for (const auto& [command, message] : cases) {
    SCOPED_TRACE(command);
    // Filled beforehand so that a split which clears or partly fills the result before refusing is
    // noticed.
    CommandWords words{{{"KEEP", "1"}}, {"kept"}};
    std::string error;
    EXPECT_FALSE(SplitCommandWords(command, &words, &error));
    EXPECT_EQ(error, message);
    EXPECT_EQ(words.argv, Argv{"kept"}) << "a refused split leaves the result alone";
  }
}

// Checks the round trip and not the exact text of the joined line, so the quoting style may change
// as long as the same words come back. The words include empty ones, control characters and a byte
// that is not valid UTF-8.
TEST(CommandWords, JoinedLineSplitsBackIntoTheSameWords) {
  const CommandWords cases[] = {
      {{}, {"./dovo4-probe", "gamecore.so"}},
      {{{"KS_A", "x y"}, {"KS_B", ""}}, {"/a b/run", "", "it's", "\"q\"", "$(id);`x`", "\\", "tab\there", "new\nline"}},
      {{}, {"ünïcode", "\x01\xff", "a=b"}},
  };
  for (const CommandWords& words : cases) {
    const std::string line = JoinCommandWords(words);
    SCOPED_TRACE(line);
    CommandWords back;
    std::string error;
    ASSERT_TRUE(SplitCommandWords(line, &back, &error)) << error;
    EXPECT_EQ(back, words);
  }
}

}  // namespace
}  // namespace ks
