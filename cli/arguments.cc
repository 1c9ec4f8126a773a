/*
 * Reads a command line word by word against the caller's option table and formats that same table
 * as help text. Parse looks each word up with Find, collects the value or the run of words the
 * option takes, and at the first fault returns through Failed, which keeps the arguments read so
 * far. Each option found is held as a pointer into the table, so the table must outlive the
 * Parsed.
 */
#include "cli/arguments.h"

#include <algorithm>

namespace tomo::cli {
namespace {

const Option* Find(std::span<const Option> table, std::string_view word) {
  const auto it =
      std::find_if(table.begin(), table.end(), [&](const Option& o) { return o.name == word; });
  return it == table.end() ? nullptr : &*it;
}

Parsed Failed(Parsed p, Fault fault, std::string_view word, std::size_t at) {
  p.fault = fault;
  p.word = word;
  p.at = at;
  return p;
}

}  // namespace

std::string Parsed::Message() const {
  switch (fault) {
    case Fault::kUnknownOption:
      return "unknown option " + word;
    case Fault::kNeedsValue:
      return word + " needs a value";
    case Fault::kNone:
      break;
  }
  return {};
}

bool IsOptionWord(std::string_view word) {
  // A bare "--" is too short to end a run of words.
  return word.size() > 2 && word.starts_with("--");
}

Parsed Parse(std::span<const std::string> line, std::span<const Option> table, PlainWords plain) {
  Parsed p;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const std::string& word = line[i];
    const Option* option = Find(table, word);
    if (option == nullptr) {
      if (word.starts_with("--") || plain == PlainWords::kRefused)
        return Failed(std::move(p), Fault::kUnknownOption, word, i);
      p.arguments.push_back({nullptr, word, {}});
      continue;
    }
    Argument a{option, {}, {}};
    if (option->takes == Takes::kValue) {
      // The next word is taken unseen, so one that looks like an option still becomes the value.
      if (i + 1 >= line.size()) return Failed(std::move(p), Fault::kNeedsValue, word, i);
      a.value = line[++i];
    } else if (option->takes == Takes::kWords) {
      while (i + 1 < line.size() && !IsOptionWord(line[i + 1])) a.words.push_back(line[++i]);
    }
    p.arguments.push_back(std::move(a));
  }
  return p;
}

std::string HelpLines(std::span<const Option> table, std::size_t column) {
  std::string text;
  for (const Option& o : table) {
    if (o.help.empty()) continue;
    std::string left = "  " + std::string(o.name);
    if (!o.value.empty()) left.append(" ").append(o.value);
    // With column 20, "  --limit N" (11 characters) is padded to 20, while a left part of 20
    // becomes 22.
    left.resize(left.size() < column ? column : left.size() + 2, ' ');
    text.append(left).append(o.help).append("\n");
  }
  return text;
}

}  // namespace tomo::cli
