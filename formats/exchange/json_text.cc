/*
 * Builds indented JSON directly as text, without a document tree. An object keeps its members as
 * finished JSON text and writes them sorted by key, and an array joins elements that are finished
 * text already, so escaping happens once, when a string is appended. The nlohmann library is
 * called only for strings that are not valid UTF-8.
 */
#include "formats/exchange/json_text.h"

#include <nlohmann/json.hpp>

#include "formats/exchange/bytes16.h"

#include <algorithm>
#include <array>

namespace tomo::exchange {
namespace {

// What a byte below 0x80 becomes: 0 itself, else the second character of a two-character
// escape, or 'u' for \u00xx.
constexpr std::array<char, 128> kEscape = [] {
  std::array<char, 128> t{};
  // All controls get the long form first, then the five with a short escape overwrite theirs, so
  // this loop must stay ahead of those lines.
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

void Indent(std::string& out, std::size_t level) {
  out.append(level, ' ');
}

}  // namespace

// The lead byte sets how many bytes follow and narrows the range of the first of them, which shuts
// out overlong forms, surrogates and values above U+10FFFF. E0 80 80 fails, for example, because
// 80 is below the A0 required after E0.
bool IsStrictUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t more = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the first continuation byte
    if (b >= 0xC2 && b <= 0xDF) {
      more = 1;
    } else if (b == 0xE0) {
      more = 2, lo = 0xA0;
    } else if (b == 0xED) {
      more = 2, hi = 0x9F;
    } else if (b >= 0xE1 && b <= 0xEF) {
      more = 2;
    } else if (b == 0xF0) {
      more = 3, lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      more = 3;
    } else if (b == 0xF4) {
      more = 3, hi = 0x8F;
    } else {
      return false;
    }
    // The length is tested first so that p[i + 1] is inside the string: with two bytes left and
    // more = 2, the sequence is cut off and refused.
    if (n - i <= more || p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k <= more; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    }
    i += more + 1;
  }
  return true;
}

namespace {

// How many bytes at the start of s go out as they are: ASCII but for the controls (below
// 0x20), '"' and '\\'; found sixteen at a time, then byte by byte.
std::size_t PlainJsonPrefix(std::string_view s) {
  std::size_t i = 0;
  while (s.size() - i >= 16) {
    const Bytes16 v = Load16(s.data() + i);
    // A block with any special byte is left to the loop below, which finds the exact place.
    if (Any16((v < 0x20) | (v == '"') | (v == '\\') | (v >= 0x80))) break;
    i += 16;
  }
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The test for 0x80 guards the index, as kEscape has only 128 places.
    if (b >= 0x80 || kEscape[b] != 0) break;
    ++i;
  }
  return i;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  const std::size_t plain = PlainJsonPrefix(s);
  if (plain == s.size()) {  // most strings: one pass
    out += '"';
    out += s;
    out += '"';
    return;
  }
  std::size_t high = plain;  // the first byte above 127 (ASCII before it is valid as it is)
  while (high < s.size() && static_cast<unsigned char>(s[high]) < 0x80) ++high;
  if (high < s.size() && !IsStrictUtf8(s.substr(high))) {
    // The replace handler puts U+FFFD for invalid bytes, where the library's default would throw;
    // the false keeps other non-ASCII text unescaped.
    out += nlohmann::json(std::string(s))
               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // run marks the first byte not yet copied. It starts at 0 although the scan starts at plain, so
  // the plain prefix goes out with the first piece: for a"b the quote at 1 sends out a, then the
  // escape, and b follows after the loop.
  std::size_t run = 0;
  for (std::size_t i = plain; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80 || kEscape[b] == 0) continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    out += '\\';
    out += kEscape[b];
    if (kEscape[b] == 'u') {
      out += "00";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  out.append(s.substr(run));
  out += '"';
}

std::string JsonStringText(std::string_view s) {
  std::string out;
  AppendJsonString(out, s);
  return out;
}

// Returns an emptied text for the key, to be filled with finished JSON. A key already present
// keeps its place and loses its old value, so keys stay unique. Slots past used_ are taken again
// before new ones are added.
std::string& JsonObjectText::Member(std::string_view key) {
  for (std::size_t i = 0; i < used_; ++i) {
    if (members_[i].first == key) {
      members_[i].second.clear();
      return members_[i].second;
    }
  }
  if (used_ == members_.size()) members_.emplace_back();
  auto& [k, v] = members_[used_++];
  k = key;
  v.clear();
  return v;
}

void JsonObjectText::SetString(std::string_view key, std::string_view value) {
  AppendJsonString(Member(key), value);
}

void JsonObjectText::SetInt(std::string_view key, long long value) {
  Member(key) = std::to_string(value);
}

void JsonObjectText::AppendTo(std::string& out) {
  if (used_ == 0) {
    out += "{}";
    return;
  }
  // The members' places sorted by key (their strings stay where they are, capacity and all).
  order_.resize(used_);
  // Sorting positions and not members leaves each string in its slot; as keys are unique, the
  // order is fully determined.
  for (std::size_t i = 0; i < used_; ++i) order_[i] = i;
  std::sort(order_.begin(), order_.end(),
            [&](std::size_t a, std::size_t b) { return members_[a].first < members_[b].first; });
  out += "{\n";
  for (std::size_t n = 0; n < used_; ++n) {
    const auto& [key, value] = members_[order_[n]];
    Indent(out, inner());
    AppendJsonString(out, key);
    out += ": ";
    out += value;
    // JSON allows no comma after the last member.
    out += n + 1 < used_ ? ",\n" : "\n";
  }
  Indent(out, level_);
  out += '}';
}

std::string JsonArrayText(std::size_t level, const std::vector<std::string>& elements) {
  std::string out;
  AppendJsonArray(out, level, elements);
  return out;
}

// Elements go in as they are, so strings must be quoted already and nested text indented for level
// + 1. The opening bracket is not indented, as it continues the caller's line. At level 0, the
// elements 1 and 2 each get a line with one blank before them.
void AppendJsonArray(std::string& out, std::size_t level, std::span<const std::string> elements) {
  if (elements.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    Indent(out, level + 1);
    out += elements[i];
    out += i + 1 < elements.size() ? ",\n" : "\n";
  }
  Indent(out, level);
  out += ']';
}

}  // namespace tomo::exchange
