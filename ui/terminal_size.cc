/*
 * Builds the texts for a terminal that is too small: an escape sequence asking for another size,
 * and a wrapped message. TooSmallLines fills the numbers into the patterns with Fill and passes
 * each paragraph to WrapWords on its own, so paragraphs never share a line. WindowSizeRequest
 * takes rows first while the other functions take columns first; both are int, so a swapped call
 * still compiles.
 */
#include "ui/terminal_size.h"

#include <algorithm>
#include <sstream>

namespace tomo::ui {
namespace {

// The message as paragraphs; each begins on a line of its own.
constexpr const char* kNeeds = "This program needs a terminal of at least %C columns and %R rows;";
constexpr const char* kHas = "this one has %C columns and %R rows.";
constexpr const char* kFix =
    "Make the window larger (drag its edge, or set its size to %Cx%R in the terminal's "
    "settings); the program goes on as soon as it fits.";
constexpr const char* kLeave = "(Ctrl-C ends the program.)";

// Replaces %C and %R and copies everything else, a lone % included: "%Cx%R" with 80 and 25 gives
// "80x25".
std::string Fill(const char* pattern, int cols, int rows) {
  std::string out;
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (p[0] == '%' && (p[1] == 'C' || p[1] == 'R')) {
      out += std::to_string(p[1] == 'C' ? cols : rows);
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace

std::string WindowSizeRequest(int rows, int cols) {
  return "\x1b[8;" + std::to_string(rows) + ";" + std::to_string(cols) + "t";
}

std::vector<std::string> WrapWords(const std::string& text, int width) {
  // At least 1, because with width 0 the cutting loop below would erase nothing and never end.
  const std::size_t w = static_cast<std::size_t>(std::max(width, 1));
  std::vector<std::string> lines;
  std::istringstream words(text);
  std::string word, line;
  // Extraction skips any run of blanks or line breaks, so words are rejoined with single spaces.
  while (words >> word) {
    while (word.size() > w) {  // longer than a line: cut it
      // The pending line goes out first to keep the text in order. At width 4, "abcdefghij" gives
      // "abcd" and "efgh", and "ij" begins a line that later words may join.
      if (!line.empty()) lines.push_back(line), line.clear();
      lines.push_back(word.substr(0, w));
      word.erase(0, w);
    }
    if (word.empty()) continue;
    if (line.empty()) {
      line = word;
    } else if (line.size() + 1 + word.size() <= w) {
      line += ' ' + word;
    } else {
      lines.push_back(line);
      line = word;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> TooSmallLines(int need_cols, int need_rows, int cols, int rows) {
  std::vector<std::string> lines;
  // The same two placeholders carry the needed size in the first sentence and the actual size in
  // the second.
  const std::string first = Fill(kNeeds, need_cols, need_rows) + " " + Fill(kHas, cols, rows);
  for (const std::string& paragraph :
       {first, Fill(kFix, need_cols, need_rows), std::string(kLeave)}) {
    for (std::string& l : WrapWords(paragraph, cols)) lines.push_back(std::move(l));
  }
  return lines;
}

}  // namespace tomo::ui
