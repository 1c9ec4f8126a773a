// A program's options as a table, and a command line read against it.
//
// Each option is a word beginning with "--" (or one the table names, such as "-h") and takes
// nothing, the next word whatever it is, or the run of words up to the next option word. A
// word the table does not name is an unknown option when it begins with "--", else a plain
// word (or, for a program that takes none, an unknown option too). Parsing stops at the first
// fault; what came before it is kept, in order, so a program checks the values it was given
// in the order they were typed and only then reports the fault.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tomo::cli {

enum class Takes {
  kNothing,
  kValue,  // the next word, whatever it is
  kWords,  // the words up to the next option word (none at the end of the line)
};

struct Option {
  std::string_view name;  // "--limit"
  Takes takes = Takes::kNothing;
  std::string_view value;  // the value's name in the help lines ("N"); empty: not shown
  std::string_view help;   // empty: the option has no help line
};

// One option with what it took, or one plain word.
struct Argument {
  const Option* option = nullptr;  // nullptr: a plain word
  std::string value;               // Takes::kValue: the value; a plain word: the word
  std::vector<std::string> words;  // Takes::kWords
  bool Is(std::string_view name) const { return option != nullptr && option->name == name; }
};

enum class Fault { kNone, kUnknownOption, kNeedsValue };

struct Parsed {
  std::vector<Argument> arguments;  // in the order typed, up to the fault
  Fault fault = Fault::kNone;
  std::string word;    // the word at fault
  std::size_t at = 0;  // its index in the line
  bool ok() const { return fault == Fault::kNone; }
  // "unknown option W" or "W needs a value".
  std::string Message() const;
};

// Whether the table takes plain words (NAME, FILE) beside its options.
enum class PlainWords { kTaken, kRefused };

// A word that ends a run of words (Takes::kWords): "--" and at least one more character.
bool IsOptionWord(std::string_view word);

Parsed Parse(std::span<const std::string> line, std::span<const Option> table,
             PlainWords plain = PlainWords::kTaken);

// The help lines of the options that have help: "  NAME VALUE", padded with blanks to column
// (or two blanks past it), then the help, one line each.
std::string HelpLines(std::span<const Option> table, std::size_t column);

}  // namespace tomo::cli
