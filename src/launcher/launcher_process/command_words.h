#pragma once
// Splitting a user's launch command into the words it is run as, without a
// shell: nothing in it is ever expanded or run as code.
//
// The rules are the quoting of a POSIX shell and nothing else:
// - Words are separated by unquoted spaces, tabs, carriage returns and line
//   feeds.
// - '...' keeps everything up to the next single quote as written.
// - "..." keeps everything up to the next unescaped double quote; inside it
//   a backslash followed by \ " $ ` or a line feed stands for that character,
//   any other backslash is kept.
// - Outside quotes a backslash keeps the next character as written (a
//   backslash at the very end is kept).
// - Quotes join with the text around them into one word; "" is an empty word.
// - Leading words of the form NAME=value, where NAME (letters, digits and
//   '_', not starting with a digit) and the '=' are unquoted, are variables
//   for the program's environment; the first other word is the program.
// - $, `, ;, |, &, <, >, *, ~ and the like are ordinary characters.
// An unbalanced quote, or a command with no program, is refused.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ks {

struct CommandWords {
  std::vector<std::pair<std::string, std::string>> env;  // leading NAME=value words
  std::vector<std::string> argv;                        // the program and its arguments

  bool operator==(const CommandWords&) const = default;
};

// Splits `command`; false with `error` set (a sentence for the user) when it
// cannot be run as words.
bool SplitCommandWords(std::string_view command, CommandWords* words, std::string* error);

// The words as one line that splits back into them, for the log.
std::string JoinCommandWords(const CommandWords& words);

}  // namespace ks
