// The word splitter of custom launch commands.
#include "launcher/launcher_process/command_words.h"

#include "launcher/launcher_process/launch_command.h"

namespace ks {
namespace {

// Turns a custom launch command into environment pairs and an argument list without a shell, and
// turns those two lists back into one line. The split runs in two passes: the first walks the
// characters and collects words, noting how much of each began unquoted, and the second peels
// leading assignments off those words and leaves the rest as arguments. The caller's words are
// written only after both passes succeed, so a refused command leaves them untouched.
bool IsBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

bool IsVariableName(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (const char ch : name) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
    if (!ok) return false;
  }
  return true;
}

// One word with how much of its start was written without quotes or escapes
// (only there can a variable's name and its '=' stand).
struct Word {
  std::string text;
  size_t plain_prefix = 0;
};

}  // namespace

bool SplitCommandWords(std::string_view command, CommandWords* words, std::string* error) {
  std::vector<Word> split;
  Word word;
  bool in_word = false;
  bool quoted_yet = false;
  auto end_word = [&] {
    if (!in_word) return;
    if (!quoted_yet) word.plain_prefix = word.text.size();
    split.push_back(std::move(word));
    word = Word{};
    in_word = false;
    quoted_yet = false;
  };
  // Sets in_word even when nothing gets appended, which is how "" becomes an empty word. Only the
  // first quote or escape of a word fixes plain_prefix; later ones leave it alone.
  auto mark_quoted = [&] {
    if (!quoted_yet) word.plain_prefix = word.text.size();
    quoted_yet = true;
    in_word = true;
  };
  size_t i = 0;
  while (i < command.size()) {
    const char ch = command[i];
    if (IsBlank(ch)) {
      end_word();
      ++i;
    } else if (ch == '\'') {
      const size_t close = command.find('\'', i + 1);
      if (close == std::string_view::npos) {
        if (error) *error = "Custom command has an unbalanced single quote.";
        return false;
      }
      mark_quoted();
      word.text.append(command.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (ch == '"') {
      mark_quoted();
      ++i;
      bool closed = false;
      while (i < command.size()) {
        const char in = command[i];
        if (in == '"') {
          closed = true;
          ++i;
          break;
        }
        // The length test comes first so that command[i + 1] is never read past the end.
        if (in == '\\' && i + 1 < command.size() &&
            std::string_view("\\\"$`\n").find(command[i + 1]) != std::string_view::npos) {
          word.text += command[i + 1];
          i += 2;
          continue;
        }
        word.text += in;
        ++i;
      }
      if (!closed) {
        if (error) *error = "Custom command has an unbalanced double quote.";
        return false;
      }
    } else if (ch == '\\' && i + 1 < command.size()) {
      mark_quoted();
      word.text += command[i + 1];
      i += 2;
    } else {
      in_word = true;
      word.text += ch;
      ++i;
    }
  }
  // The last word may have no blank after it, so it is closed here.
  end_word();

  CommandWords result;
  size_t first = 0;
  for (; first < split.size(); ++first) {
    const Word& w = split[first];
    const size_t equals = w.text.find('=');
    // For A"B"=c the text is AB=c with a plain_prefix of 1; its '=' at 2 lies past that, so the
    // word is taken as the program.
    if (equals == std::string::npos || equals >= w.plain_prefix ||
        !IsVariableName(std::string_view(w.text).substr(0, equals))) {
      break;
    }
    result.env.emplace_back(w.text.substr(0, equals), w.text.substr(equals + 1));
  }
  // Later NAME=value words stay arguments: A=1 prog B=2 gives one variable and the arguments prog
  // and B=2.
  for (size_t k = first; k < split.size(); ++k) result.argv.push_back(std::move(split[k].text));
  if (result.argv.empty()) {
    if (error) *error = "Custom command names no program to run.";
    return false;
  }
  *words = std::move(result);
  return true;
}

std::string JoinCommandWords(const CommandWords& words) {
  std::string line;
  auto add = [&](const std::string& piece) {
    if (!line.empty()) line += ' ';
    line += piece;
  };
  // Name and '=' stay outside the quotes; quoted as a whole, the word would split back as an
  // argument.
  for (const auto& [name, value] : words.env) add(name + "=" + QuoteWord(value));
  for (const std::string& arg : words.argv) add(QuoteWord(arg));
  return line;
}

}  // namespace ks
