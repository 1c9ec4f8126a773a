/*
 * Walks JSON text byte by byte, tracking only strings, bracket depth and runs of number characters
 * or letters, to find where the elements of a top-level array begin and end. GuardJson does this
 * over text held whole and overwrites refused elements in place. ElementCutter does it as a state
 * machine that keeps its place between calls and passes text to a Sink. ElementRefusal links the
 * two, running one element through GuardJson, so both scans have to agree on element boundaries.
 */
#include "formats/exchange/csl_json_scan.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tomo::exchange::csl {
namespace {

// Whether a JSON number token holds more than a double can (nlohmann-json stores a number that
// fits no 64-bit integer as a double and refuses one that overflows it): the decimal exponent
// of its first significant digit above 308, or at 308 strtod's verdict. Malformed tokens are
// left to the parser's message.
bool NumberTooLarge(std::string_view token) {
  constexpr int kMaxExponent = 308;
  constexpr std::size_t kStrtodLength = 400;  // beyond it, a 308-magnitude number is refused
  std::size_t i = token.starts_with('-') ? 1 : 0;
  long long digits = 0, leading_zeros = 0;
  bool nonzero = false;
  for (; i < token.size() && std::isdigit(static_cast<unsigned char>(token[i])); ++i) {
    if (token[i] != '0') nonzero = true;
    if (nonzero) ++digits;
  }
  if (i < token.size() && token[i] == '.') {
    for (++i; i < token.size() && std::isdigit(static_cast<unsigned char>(token[i])); ++i) {
      if (token[i] != '0') nonzero = true;
      if (!nonzero) ++leading_zeros;
    }
  }
  long long exponent = 0;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    const bool negative = i < token.size() && token[i] == '-';
    if (i < token.size() && (token[i] == '-' || token[i] == '+')) ++i;
    for (; i < token.size() && std::isdigit(static_cast<unsigned char>(token[i])); ++i) {
      // The cap keeps a long run of exponent digits from overflowing long long.
      exponent = std::min<long long>(exponent * 10 + (token[i] - '0'), 1'000'000'000);
    }
    if (negative) exponent = -exponent;
  }
  // Zero stays zero under any exponent, so 0e999 is accepted.
  if (!nonzero) return false;
  // 12e307 gives 1 + 307 = 308 and 0.05e310 gives -2 + 310 = 308, so both go to strtod, which
  // returns 1.2e308 for the first and infinity for the second.
  const long long magnitude = (digits > 0 ? digits - 1 : -(leading_zeros + 1)) + exponent;
  if (magnitude != kMaxExponent) return magnitude > kMaxExponent;
  if (token.size() > kStrtodLength) return true;
  // strtod needs a terminating null, which a view into the larger text does not have.
  const std::string copy(token);
  return !std::isfinite(std::strtod(copy.c_str(), nullptr));
}

}  // namespace

GuardedJson GuardJson(std::string text, std::size_t max_depth) {
  GuardedJson out;
  out.text = std::move(text);
  std::string& t = out.text;
  std::size_t pos = t.find_first_not_of(" \t\r\n");
  if (pos == std::string::npos || (t[pos] != '[' && t[pos] != '{')) return out;
  out.top = t[pos] == '{' ? GuardedJson::Top::kObject : GuardedJson::Top::kArray;
  // The depth at which an element opens: a lone object is itself the element, while array elements
  // sit inside one bracket.
  const std::size_t elem_depth = out.top == GuardedJson::Top::kObject ? 0 : 1;
  std::size_t depth = 0;
  bool in_elem = false;
  std::string reason;
  // True only for the token that opens an element; scalar branches use this to know that the same
  // token also closes it.
  const auto begin = [&](std::size_t at) {
    if (depth != elem_depth || in_elem) return false;
    in_elem = true;
    out.elements.push_back({at, at});
    return true;
  };
  const auto end = [&](std::size_t at) {
    in_elem = false;
    GuardedJson::Element& e = out.elements.back();
    e.end = at;
    if (reason.empty()) return;
    // Overwriting keeps the length, so the offsets already recorded and the scan position stay
    // valid.
    for (std::size_t i = e.begin; i < e.end; ++i) {
      if (t[i] != '\n') t[i] = ' ';
    }
    t.replace(e.begin, 4, "null");  // every refused element is 5 bytes or more
    out.refused.emplace(out.elements.size(), "not a CSL item: " + std::move(reason));
    reason.clear();
  };
  // Keeps the first reason only, and needs begin to have run so that in_elem is set.
  const auto fault = [&](std::string why) {
    if (in_elem && reason.empty()) reason = std::move(why);
  };
  while (pos < t.size()) {
    const char c = t[pos];
    if (c == '"') {
      const bool scalar = begin(pos);
      std::size_t i = pos + 1;
      while (i < t.size() && t[i] != '"') i += t[i] == '\\' ? 2 : 1;
      // An escape advances by two, so i can pass the end of the text.
      if (i >= t.size()) break;  // an unclosed string: the parser says so
      pos = i + 1;
      if (scalar) end(pos);
    } else if (c == '{' || c == '[') {
      begin(pos);
      ++depth;
      // In an array, an element's own bracket makes depth 2, and 2 - 1 counts it as level 1.
      if (depth - elem_depth > max_depth) {
        fault("nested deeper than " + std::to_string(max_depth) + " levels");
      }
      ++pos;
    } else if (c == '}' || c == ']') {
      if (depth == 0) break;  // a stray bracket: the parser says so
      --depth;
      ++pos;
      if (in_elem && depth == elem_depth) end(pos);
    } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
      const bool scalar = begin(pos);
      // strchr also matches the terminating null of its list, hence the separate test for a null
      // byte.
      std::size_t i = pos;
      while (i < t.size() && t[i] != '\0' && std::strchr("0123456789+-.eE", t[i])) ++i;
      const std::string_view token(t.data() + pos, i - pos);
      if (NumberTooLarge(token)) {
        fault("the number " + std::string(token.substr(0, 24)) + (token.size() > 24 ? "..." : "") +
              " is beyond the range of a number");
      }
      pos = i;
      if (scalar) end(pos);
    } else if (std::isalpha(static_cast<unsigned char>(c))) {
      const bool scalar = begin(pos);
      while (pos < t.size() && std::isalpha(static_cast<unsigned char>(t[pos]))) ++pos;
      if (scalar) end(pos);
    } else {
      ++pos;
    }
  }
  // Only end records a refusal, so dropping the open element leaves no stale entry in refused.
  if (in_elem) out.elements.pop_back();  // the text ends inside it: not JSON
  return out;
}

void ElementCutter::Step(char c, Sink& sink) {
  switch (mode_) {
    case Mode::kStopped:
      sink.Plain(c);
      return;
    case Mode::kStart:
      if (std::strchr(" \t\r\n", c) && c != '\0') {
        sink.Plain(c);
        return;
      }
      if (c != '[') {
        not_array_ = true;
        mode_ = Mode::kStopped;
        sink.Plain(c);
        return;
      }
      // The opening bracket goes on to Scan, which raises depth_ to 1, where Begin starts
      // elements.
      mode_ = Mode::kScan;
      break;
    case Mode::kString:
      Put(c, sink);
      if (escape_) {
        escape_ = false;
      } else if (c == '\\') {
        escape_ = true;
      } else if (c == '"') {
        mode_ = Mode::kScan;
        // False for a string inside an object or nested array, whose element closes at its bracket
        // instead.
        if (token_starts_element_) End(sink);
      }
      return;
    case Mode::kNumber:
      if (c != '\0' && std::strchr("0123456789+-.eE", c)) {
        Put(c, sink);
        return;
      }
      // A number ends only at the first character outside it. In [12,3] the comma first hands over
      // "12", then goes through Scan as plain text.
      mode_ = Mode::kScan;
      if (token_starts_element_) End(sink);
      break;
    case Mode::kWord:
      if (std::isalpha(static_cast<unsigned char>(c))) {
        Put(c, sink);
        return;
      }
      mode_ = Mode::kScan;
      if (token_starts_element_) End(sink);
      break;
    case Mode::kScan:
      break;
  }
  Scan(c, sink);
}

void ElementCutter::Scan(char c, Sink& sink) {
  if (c == '"') {
    Begin();
    mode_ = Mode::kString;
    escape_ = false;
  } else if (c == '{' || c == '[') {
    Begin();
    ++depth_;
  } else if (c == '}' || c == ']') {
    if (depth_ == 0) {  // a stray bracket: the rest is the parser's to report
      Stop(sink);
      sink.Plain(c);
      return;
    }
    --depth_;
    // Put comes before End so that the closing bracket is part of the element handed over.
    Put(c, sink);
    if (in_element_ && depth_ == 1) End(sink);
    return;
  } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
    Begin();
    mode_ = Mode::kNumber;
  } else if (std::isalpha(static_cast<unsigned char>(c))) {
    Begin();
    mode_ = Mode::kWord;
  }
  Put(c, sink);
}

std::string ElementRefusal(const std::string& element) {
  // The added brackets make the text an array element, so a bare scalar is scanned too and depth
  // counts as in the file.
  GuardedJson g = GuardJson("[" + element + "]", kMaxDepth);
  return g.refused.empty() ? std::string() : std::move(g.refused.begin()->second);
}

}  // namespace tomo::exchange::csl
