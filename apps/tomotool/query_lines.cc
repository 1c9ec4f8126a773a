/*
 * Takes the queries option out of an argument list, then feeds each non-blank line of the chosen
 * source to a callback. The callback gets the line whole and calls QueryLineWords itself when it
 * wants words. Both steps drop a trailing CR, so files with CR LF line ends read the same as
 * others. No state is kept between calls.
 */
#include "apps/tomotool/query_lines.h"

#include <fstream>

namespace tomo::tomotool {
namespace {

std::string_view WithoutCr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

}  // namespace

bool TakeQueriesOption(const std::vector<std::string>& args, std::vector<std::string>& rest,
                       std::optional<std::string>& file, std::string& why) {
  rest.clear();
  file.reset();
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != kQueriesOption) {
      rest.push_back(args[i]);
      continue;
    }
    if (file) {
      why = std::string(kQueriesOption) + " comes once";
      return false;
    }
    if (i + 1 >= args.size() || args[i + 1].empty()) {
      why = std::string(kQueriesOption) + " needs a FILE (- for standard input)";
      return false;
    }
    // Stepping over the value here keeps it out of rest, even when it looks like an option itself.
    file = args[++i];
  }
  return true;
}

std::vector<std::string> QueryLineWords(std::string_view line) {
  line = WithoutCr(line);
  std::vector<std::string> words;
  if (line.find('\t') != std::string_view::npos) {
    for (std::size_t from = 0;;) {
      const std::size_t tab = line.find('\t', from);
      // For the last piece tab is npos, and substr cuts the oversized length at the line's end.
      // Empty pieces stay: a, TAB, TAB, b gives "a", "" and "b".
      words.emplace_back(line.substr(from, tab - from));
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    return words;
  }
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      // A quote alone starts a word, so "" yields an empty word and ab"c d" yields abc d. An
      // unclosed quote runs to the end of the line.
      in_word = true;
    } else if (c == ' ' && !quoted) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

bool ForEachQueryLine(const std::string& file, std::istream& in, std::ostream& out,
                      const std::function<void(std::size_t number, const std::string& line)>& query,
                      std::string& why) {
  std::ifstream named;
  std::istream* source = &in;
  if (file != "-") {
    named.open(file, std::ios::binary);
    if (!named) {
      why = "cannot read " + file;
      return false;
    }
    source = &named;
  }
  std::string raw;
  // Blank lines are counted too, so number is the line's place in the source.
  for (std::size_t number = 1; std::getline(*source, raw); ++number) {
    const std::string line(WithoutCr(raw));
    if (IsBlank(line)) continue;
    out << kBlockHeader << line << '\n';
    query(number, line);
    out.flush();
  }
  // Plain end of input sets only eof and fail, so bad singles out a real read error.
  if (source->bad()) {
    why = "reading " + file + " failed";
    return false;
  }
  return true;
}

}  // namespace tomo::tomotool
