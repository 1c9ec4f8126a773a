// JSON text laid out the way the CSL-JSON file has always been written (nlohmann-json's
// dump(1, ' ') without ASCII escapes), made straight into a string without building values:
//
//   an object "{}" when empty, else "{", then each member on its own line indented one blank
//   per level deeper than the object, "KEY": VALUE, members in byte order of their keys,
//   separated by ",", and "}" on a line of its own at the object's level; an array the same
//   with "[" "]" and its elements in their order; integers in decimal.
//   Strings: '"', '\' and the controls \b \t \n \f \r as two-character escapes, other bytes
//   below 0x20 as \u00xx (lower-case hex), everything else as it is. A string that is not
//   strict UTF-8 is laid out by the library (invalid sequences as U+FFFD).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tomo::exchange {

// Appends s as a JSON string.
void AppendJsonString(std::string& out, std::string_view s);

// Whether s is UTF-8 as the library reads it (no overlong forms, no surrogates, at most
// U+10FFFF).
bool IsStrictUtf8(std::string_view s);

// An object at a level of nesting (0: the outermost); its members' values are JSON texts
// made for level + 1 (inner()). Keys are not copied: they must outlive the object (names in
// the program's text). Clear empties it for the next object, its strings kept for reuse.
class JsonObjectText {
 public:
  explicit JsonObjectText(std::size_t level) : level_(level) {}
  std::size_t inner() const { return level_ + 1; }
  // The member's value text, empty, to be written; a key set again keeps its last value.
  std::string& Member(std::string_view key);
  void Set(std::string_view key, std::string_view text) { Member(key).assign(text); }
  void SetString(std::string_view key, std::string_view value);
  void SetInt(std::string_view key, long long value);
  // Appends the object (members sorted by key).
  void AppendTo(std::string& out);
  std::string Text() {
    std::string out;
    AppendTo(out);
    return out;
  }
  void Clear() { used_ = 0; }

 private:
  std::size_t level_;
  std::vector<std::pair<std::string_view, std::string>> members_;
  std::size_t used_ = 0;            // members_[0, used_) are this object's
  std::vector<std::size_t> order_;  // AppendTo's members by key
};

// An array at a level whose elements are JSON texts made for level + 1.
std::string JsonArrayText(std::size_t level, const std::vector<std::string>& elements);
void AppendJsonArray(std::string& out, std::size_t level, std::span<const std::string> elements);
std::string JsonStringText(std::string_view s);

}  // namespace tomo::exchange
