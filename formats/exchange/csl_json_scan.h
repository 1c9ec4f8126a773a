// The scan of a CSL-JSON text before it is parsed, and the two passes over a file that can be
// read twice (csl_json.cc describes why): the elements refused before the parser meets them
// (GuardJson), the check of the whole text without building values (JsonCheck), and the cut of
// a top-level array into its elements as the file is read (ElementCutter).
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <deque>
#include <istream>
#include <map>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/exchange/text_codec.h"

namespace tomo::exchange::csl {

using nlohmann::json;

// An element's values nested to at most this depth are read (the element itself is 1).
constexpr std::size_t kMaxDepth = 16;

// The text to parse, the places of its items, and the items put out of the parser's way.
struct GuardedJson {
  struct Element {
    std::size_t begin = 0, end = 0;  // bytes of text
  };
  std::string text;
  std::vector<Element> elements;               // of the top-level array, or the one object
  std::map<std::size_t, std::string> refused;  // element number (1-based) -> reason
  enum class Top { kOther, kArray, kObject } top = Top::kOther;
};

// Scans the JSON text once, strings and escapes honoured: the place of every element of the
// top-level array (or of the top-level object, the one item), and over every element that
// nests deeper than max_depth or holds a number NumberTooLarge, null and blanks written in the
// text (its line ends kept), so neither the check of the whole text nor any later parse meets
// it, and the parser's lines and bytes are the file's. Text that is not JSON is left as it is
// from where the scan loses its way (an unclosed string, a stray bracket), for the parser to
// report.
GuardedJson GuardJson(std::string text, std::size_t max_depth);

// Checks a whole JSON text without building any value of it: the byte and the message of the
// first fault, if any.
class JsonCheck {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t, const string_t&) { return true; }
  bool string(string_t&) { return true; }
  bool binary(binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t byte, const std::string&, const nlohmann::detail::exception& e) {
    fault_byte = byte;
    fault = e.what();
    return false;
  }
  std::size_t fault_byte = 0;
  std::string fault;
};

// The lines of a stream with their line ends, the byte-order mark left out, as CleanUtf8
// gives them (a UTF-8 sequence never holds a line end, so line by line is the same as whole).
class CleanLines {
 public:
  explicit CleanLines(std::istream& in) : in_(in) {}
  bool Next(std::string* out) {
    std::string line;
    if (!std::getline(in_, line)) return false;
    if (!in_.eof()) line += '\n';
    if (first_ && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    first_ = false;
    *out = CleanUtf8(line, &report_);
    return true;
  }
  std::size_t invalid() const { return report_.invalid; }

 private:
  std::istream& in_;
  bool first_ = true;
  TextReport report_;
};

// Cuts the elements of a top-level array out of text fed to it in turn, where GuardJson
// finds them (strings and escapes honoured, brackets counted); the text between them goes
// on as it is. An element is given whole; text after where the scan loses its way, and an
// element the text ends in, go on as plain text.
class ElementCutter {
 public:
  class Sink {
   public:
    virtual ~Sink() = default;
    virtual void Plain(char c) = 0;
    virtual void Element(std::string text) = 0;
  };

  void Feed(std::string_view text, Sink& sink) {
    for (char c : text) Step(c, sink);
  }

  void Finish(Sink& sink) {
    if ((mode_ == Mode::kNumber || mode_ == Mode::kWord) && token_starts_element_) End(sink);
    Stop(sink);
  }

  // Whether the text's first character other than a blank is not '['.
  bool not_array() const { return not_array_; }

 private:
  enum class Mode { kStart, kScan, kString, kNumber, kWord, kStopped };

  void Step(char c, Sink& sink);

  void Scan(char c, Sink& sink);

  void Begin() {
    token_starts_element_ = depth_ == 1 && !in_element_;
    if (token_starts_element_) in_element_ = true;
  }
  void Put(char c, Sink& sink) {
    if (in_element_) {
      element_ += c;
    } else {
      sink.Plain(c);
    }
  }
  void End(Sink& sink) {
    in_element_ = false;
    token_starts_element_ = false;
    sink.Element(std::exchange(element_, {}));
  }
  void Stop(Sink& sink) {
    mode_ = Mode::kStopped;
    for (char c : std::exchange(element_, {})) sink.Plain(c);
    in_element_ = false;
  }

  Mode mode_ = Mode::kStart;
  std::size_t depth_ = 0;
  bool in_element_ = false;
  bool token_starts_element_ = false;
  bool escape_ = false;
  bool not_array_ = false;
  std::string element_;
};

// Why GuardJson refuses an element alone, empty when it does not.
std::string ElementRefusal(const std::string& element);

// The file's text as GuardJson leaves it (every refused element null and blanks), made as it
// is read, for the check of the whole text.
class GuardedStream : public std::streambuf, private ElementCutter::Sink {
 public:
  explicit GuardedStream(std::istream& in) : lines_(in) {}
  bool not_array() const { return cutter_.not_array(); }
  std::size_t invalid() const { return lines_.invalid(); }

 protected:
  int_type underflow() override {
    out_.clear();
    std::string line;
    while (out_.empty() && !ended_) {
      if (lines_.Next(&line)) {
        cutter_.Feed(line, *this);
      } else {
        cutter_.Finish(*this);
        ended_ = true;
      }
    }
    if (out_.empty()) return traits_type::eof();
    setg(out_.data(), out_.data(), out_.data() + out_.size());
    return traits_type::to_int_type(out_[0]);
  }

 private:
  void Plain(char c) override { out_ += c; }
  void Element(std::string text) override {
    if (!ElementRefusal(text).empty()) {
      for (char& c : text) {
        if (c != '\n') c = ' ';
      }
      text.replace(0, 4, "null");
    }
    out_ += text;
  }

  CleanLines lines_;
  ElementCutter cutter_;
  std::string out_;
  bool ended_ = false;
};

// The elements of the file's top-level array one at a time, as they are read.
class ElementStream : private ElementCutter::Sink {
 public:
  explicit ElementStream(std::istream& in) : lines_(in) {}
  bool Next(std::string* element) {
    std::string line;
    while (ready_.empty() && !ended_) {
      if (lines_.Next(&line)) {
        cutter_.Feed(line, *this);
      } else {
        cutter_.Finish(*this);
        ended_ = true;
      }
    }
    if (ready_.empty()) return false;
    *element = std::move(ready_.front());
    ready_.pop_front();
    return true;
  }

 private:
  void Plain(char) override {}
  void Element(std::string text) override { ready_.push_back(std::move(text)); }

  CleanLines lines_;
  ElementCutter cutter_;
  std::deque<std::string> ready_;
  bool ended_ = false;
};

}  // namespace tomo::exchange::csl
