// CSL-JSON (the citation style language's item format, as pandoc and reference managers
// write it), read with nlohmann-json; written as text in the library's layout (json_text.h).
//
// A file is an array of items (a single item object is read as one); an item is an object
// with a "type" (a CSL item type) and an "id". Variables to entry fields (docs/exchange.md):
// title; container-title (journal of an article, else booktitle); publisher; publisher-place
// address; volume; issue number; page pages; ISBN; ISSN; call-number callnumber; keyword
// keywords; note; abstract; URL url; DOI doi; edition; issued year (and date); author and
// editor names ({"family", "given", "non-dropping-particle", "suffix"} as "particle family,
// suffix, given", or "literal"); citation-key wins over id as the key; categories[0] subject,
// and the entry type when it names one of the item's CSL type (written so for the types that
// share a CSL type: MvBook, Manual, ...).
// Any other variable is kept under its own name (so the import names it as not kept).
//
// A file that is not JSON is not read at all (kFailed, with the line and column of the
// fault); an element of the array that is not a CSL item is rejected, the others are read.
// So is an element nested deeper than kMaxDepth (an item needs 4: item, issued, date-parts,
// a date): reading its values as text, and writing them as JSON, goes down every level; and
// an element holding a number beyond a double's range (1e400, a 5,000-digit integer), which
// nlohmann-json refuses with an exception for the whole file. Both are found by a scan of the
// text before it is parsed (GuardJson), which puts null in the place of such an element, so
// the parser never builds a value deeper than kMaxDepth + 1 and never meets such a number.
// The text is checked whole without building values (JsonCheck), then each item is parsed
// when it is read. A file that can be read twice (not standard input) whose top is an array
// is not held: the check runs over the stream as GuardJson would leave it (GuardedStream),
// then the reader goes back to the start and cuts out one element at a time (ElementCutter:
// strings, escapes and brackets, where GuardJson finds them), which is guarded and parsed
// alone. Elsewhere the reader holds the file's text and one item, not every item's values.
//
// Writing: an array of items, one per line group, with the same table backwards; "issued" as
// {"date-parts": [[year]]} ([[year, month]] with a month), names as family/given (a name
// without a comma as literal). A date's month part is read as the entry's month.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <istream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "formats/exchange/csl_json_scan.h"
#include "formats/exchange/entry_types.h"
#include "formats/exchange/formats.h"
#include "formats/exchange/json_text.h"
#include "formats/exchange/packing.h"

namespace tomo::exchange {
namespace {

using csl::ElementRefusal;
using csl::ElementStream;
using csl::GuardedJson;
using csl::GuardedStream;
using csl::GuardJson;
using csl::JsonCheck;
using csl::kMaxDepth;
using nlohmann::json;

struct VarField {
  std::string_view var;
  std::string_view field;
};
constexpr VarField kVars[] = {
    {"title", "title"},
    {"publisher", "publisher"},
    {"publisher-place", "address"},
    {"volume", "volume"},
    {"issue", "number"},
    {"page", "pages"},
    {"ISBN", "isbn"},
    {"ISSN", "issn"},
    {"call-number", "callnumber"},
    {"keyword", "keywords"},
    {"note", "note"},
    {"abstract", "abstract"},
    {"URL", "url"},
    {"DOI", "doi"},
    {"edition", "edition"},
};

// Whether v has values nested deeper than `limit` (walked with a stack of its own, so a
// hostile depth cannot exhaust the program's).
bool Deeper(const json& v, std::size_t limit) {
  std::vector<std::pair<const json*, std::size_t>> todo{{&v, 1}};
  while (!todo.empty()) {
    const auto [x, depth] = todo.back();
    todo.pop_back();
    if (!x->is_structured()) continue;
    if (depth > limit) return true;
    for (const json& child : *x) todo.emplace_back(&child, depth + 1);
  }
  return false;
}

// A scalar as text ("12" for 12); arrays of scalars joined by "; "; objects as their JSON.
std::string Text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number() || v.is_boolean()) return v.dump();
  if (v.is_array()) {
    std::string out;
    for (const json& x : v) {
      const std::string t = Text(x);
      if (!t.empty()) out += (out.empty() ? "" : "; ") + t;
    }
    return out;
  }
  if (v.is_null()) return {};
  return v.dump();
}

std::string NameOf(const json& n) {
  if (n.is_string()) return n.get<std::string>();
  if (!n.is_object()) return {};
  if (n.contains("literal")) return Text(n["literal"]);
  std::string family;
  for (const char* part : {"dropping-particle", "non-dropping-particle", "family"}) {
    if (n.contains(part)) {
      const std::string t = Text(n[part]);
      if (!t.empty()) family += (family.empty() ? "" : " ") + t;
    }
  }
  std::string out = family;
  if (n.contains("suffix") && !Text(n["suffix"]).empty()) out += ", " + Text(n["suffix"]);
  if (n.contains("given") && !Text(n["given"]).empty()) {
    out += (out.empty() ? "" : ", ") + Text(n["given"]);
  }
  return out;
}

// The year and the ISO date of a CSL date: date-parts, else raw / literal text.
void ReadDate(const json& d, Entry* e) {
  if (d.is_object() && d.contains("date-parts") && d["date-parts"].is_array() &&
      !d["date-parts"].empty() && d["date-parts"][0].is_array() && !d["date-parts"][0].empty()) {
    const json& p = d["date-parts"][0];
    std::string iso = Text(p[0]);
    e->Set("year", iso);
    for (std::size_t i = 1; i < p.size() && i < 3; ++i) {
      std::string part = Text(p[i]);
      if (part.size() == 1) part = "0" + part;
      iso += "-" + part;
    }
    if (p.size() > 1) e->Set("date", iso);
    if (p.size() > 1 && !e->Has("month")) e->Set("month", Text(p[1]));
    return;
  }
  std::string raw;
  if (d.is_object()) {
    if (d.contains("raw"))
      raw = Text(d["raw"]);
    else if (d.contains("literal"))
      raw = Text(d["literal"]);
  } else {
    raw = Text(d);
  }
  if (raw.empty()) return;
  e->Set("date", raw);
  if (raw.size() >= 4) e->Set("year", raw.substr(0, 4));
}

std::size_t LineOf(const std::string& text, std::size_t byte) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < byte && i < text.size(); ++i) line += text[i] == '\n';
  return line;
}

class CslJsonReader : public EntryReader {
 public:
  CslJsonReader(std::istream& in, std::string file_name)
      : file_(ShownFileName(std::move(file_name))), in_(in) {
    const std::istream::pos_type start = in.tellg();
    if (start == std::istream::pos_type(-1)) {
      in.clear(in.rdstate() & ~std::ios::failbit);
      ReadWhole();
      return;
    }
    if (CheckStream(start) && Rewind(start)) {
      elements_.emplace(in);
      return;
    }
    if (Rewind(start)) ReadWhole();
  }

  ReadStep Next() override {
    ReadStep step;
    if (failed_) {
      step.kind = ReadStep::Kind::kFailed;
      step.reason = reason_;
      failed_ = false;
      done_ = true;
      return step;
    }
    if (done_) return step;
    std::string element;
    std::string refused;
    if (elements_) {
      if (!elements_->Next(&element)) return step;
      refused = ElementRefusal(element);
    } else {
      if (next_ >= guarded_.elements.size()) return step;
      const GuardedJson::Element place = guarded_.elements[next_];
      element = guarded_.text.substr(place.begin, place.end - place.begin);
      if (auto it = guarded_.refused.find(next_ + 1); it != guarded_.refused.end()) {
        refused = it->second;
      }
    }
    ++next_;
    step.entry.index = next_;
    if (next_ == 1) step.entry.text.invalid = invalid_;
    if (!refused.empty()) {
      step.kind = ReadStep::Kind::kRejected;
      step.reason = std::move(refused);
      return step;
    }
    ReadItem(element, &step);
    return step;
  }

 private:
  // The whole text held (standard input, or a file whose top is no array): checked whole,
  // each element parsed when it is read.
  void ReadWhole() {
    // Read through the stream (not its buffer), so a read error leaves the stream bad.
    std::string text;
    char block[16384];
    while (in_.read(block, sizeof block) || in_.gcount() > 0) {
      text.append(block, static_cast<std::size_t>(in_.gcount()));
    }
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    TextReport bytes;
    std::string clean = CleanUtf8(text, &bytes);
    std::string().swap(text);
    guarded_ = GuardJson(std::move(clean), kMaxDepth);
    invalid_ = bytes.invalid;
    JsonCheck check;
    if (!json::sax_parse(guarded_.text, &check)) {
      failed_ = true;
      reason_ = "not JSON (line " + std::to_string(LineOf(guarded_.text, check.fault_byte)) +
                "): " + check.fault;
      return;
    }
    if (guarded_.top == GuardedJson::Top::kOther) {
      failed_ = true;
      reason_ = "not CSL-JSON: the file holds no array of items";
    }
  }

  // The first pass over a file that can be read again: the whole text checked as it is read,
  // nothing of it held. False when the text is to be read whole after all (its top is no
  // array, or it could not be read to its end).
  bool CheckStream(std::istream::pos_type start) {
    GuardedStream guarded(in_);
    std::istream text(&guarded);
    JsonCheck check;
    const bool ok = json::sax_parse(text, &check);
    if (guarded.not_array() || in_.bad()) return false;
    invalid_ = guarded.invalid();
    if (ok) return true;
    // The line of the fault: its bytes counted again from the start.
    std::size_t line = 1;
    if (Rewind(start)) {
      GuardedStream again(in_);
      for (std::size_t i = 0; i < check.fault_byte; ++i) {
        const auto c = again.sbumpc();
        if (c == std::streambuf::traits_type::eof()) break;
        line += c == '\n';
      }
    }
    failed_ = true;
    reason_ = "not JSON (line " + std::to_string(line) + "): " + check.fault;
    return true;
  }

  bool Rewind(std::istream::pos_type start) {
    in_.clear();
    in_.seekg(start);
    if (!in_.fail()) return true;
    in_.setstate(std::ios::badbit);
    return false;
  }

  void ReadItem(const std::string& text, ReadStep* step) {
    Entry& e = step->entry;
    // One item at a time: never all of the file's values.
    json item;
    try {
      item = json::parse(text);
    } catch (const json::exception& x) {  // the whole text was checked: not expected
      step->kind = ReadStep::Kind::kRejected;
      step->reason = std::string("not a CSL item: ") + x.what();
      return;
    }
    if (Deeper(item, kMaxDepth)) {
      step->kind = ReadStep::Kind::kRejected;
      step->reason = "not a CSL item: nested deeper than " + std::to_string(kMaxDepth) + " levels";
      return;
    }
    if (!item.is_object() || !item.contains("type") || !item["type"].is_string()) {
      step->kind = ReadStep::Kind::kRejected;
      if (item.is_object() && item.contains("id")) e.key = Text(item["id"]);
      step->reason = "not a CSL item (an object with a \"type\")";
      return;
    }
    step->kind = ReadStep::Kind::kEntry;
    const std::string type = item["type"].get<std::string>();
    const EntryType* t = TypeByCsl(type);
    if (!t) {
      e.warnings.push_back("unknown CSL type " + type + " (read as document)");
      t = &MiscType();
    }
    e.type = std::string(t->bibtex);
    if (item.contains("id")) e.key = Text(item["id"]);
    if (item.contains("citation-key")) e.key = Text(item["citation-key"]);
    for (const auto& [var, value] : item.items()) {
      if (var == "type" || var == "id" || var == "citation-key") continue;
      if (var == "author" || var == "editor") {
        auto& list = var == "author" ? e.authors : e.editors;
        if (value.is_array()) {
          for (const json& n : value) {
            const std::string name = NameOf(n);
            if (!name.empty()) list.push_back(name);
          }
        }
      } else if (var == "issued") {
        ReadDate(value, &e);
      } else if (var == "container-title") {
        e.Set(e.type == "article" ? "journal" : "booktitle", Text(value));
      } else if (var == "categories" && value.is_array() && !value.empty()) {
        // A category naming an entry type of this item's CSL type ("MvBook" of a book) is
        // that type, as the writer gives it.
        const std::string subject = Text(value[0]);
        if (const EntryType* named = TypeBySubject(subject); named && named->csl == type) {
          e.type = std::string(named->bibtex);
        }
        e.Set("subject", subject);
      } else {
        std::string field = var;
        for (const VarField& v : kVars) {
          if (v.var == var) field = std::string(v.field);
        }
        e.Set(field, Text(value));
      }
    }
  }

  std::string file_;
  std::istream& in_;
  std::optional<ElementStream> elements_;  // the file read a second time, element by element
  GuardedJson guarded_;                    // else the whole text
  std::size_t next_ = 0;
  bool failed_ = false;
  bool done_ = false;
  std::string reason_;
  std::size_t invalid_ = 0;
};

// A name as a CSL name object at a level: family/suffix/given, or literal without a comma.
// A name as a CSL name object, laid out by n (its level) and appended to out.
void AppendNameText(std::string& out, std::string_view name, JsonObjectText& n) {
  n.Clear();
  const std::size_t comma = name.find(", ");
  if (comma == std::string::npos) {
    n.SetString("literal", name);
  } else {
    n.SetString("family", name.substr(0, comma));
    std::string_view rest = name.substr(comma + 2);
    const std::size_t second = rest.find(", ");
    if (second != std::string_view::npos) {
      n.SetString("suffix", rest.substr(0, second));
      rest = rest.substr(second + 2);
    }
    n.SetString("given", rest);
  }
  n.AppendTo(out);
}

class CslJsonFormatter final : public EntryFormatter {
 public:
  void AppendHead(std::string& out) const override { out += '['; }
  void AppendEntry(const Entry& e, std::size_t index, std::string& out) override {
    const EntryType* t = TypeByBibtex(e.type);
    JsonObjectText& item = item_;
    item.Clear();
    item.SetString("id", e.key);
    item.SetString("citation-key", e.key);
    item.SetString("type", t ? t->csl : MiscType().csl);
    auto names = [&](std::string_view var, const std::vector<std::string>& list) {
      if (list.empty()) return;
      std::size_t count = 0;
      for (const std::string& n : list) {
        if (n == kOthers) continue;  // "and others": nobody
        if (count == names_.size()) names_.emplace_back();
        names_[count].clear();
        AppendNameText(names_[count++], n, name_);
      }
      AppendJsonArray(item.Member(var), item.inner(), std::span(names_.data(), count));
    };
    names("author", e.authors);
    names("editor", e.editors);
    for (const VarField& v : kVars) {
      if (const std::string* value = e.Find(v.field)) item.SetString(v.var, *value);
    }
    if (e.Has("library")) item.SetString("call-number", e.Get("library"));
    if (!e.Has("publisher")) {
      for (const char* f : {"institution", "school", "organization"}) {
        if (e.Has(f)) item.SetString("publisher", e.Get(f));
      }
    }
    const std::string& container = e.Has("journal") ? e.Get("journal") : e.Get("booktitle");
    if (!container.empty()) item.SetString("container-title", container);
    if (const std::string& y = e.Get("year"); !y.empty()) {
      int year = 0;
      try {
        year = std::stoi(y);
      } catch (...) {
      }
      JsonObjectText& issued = issued_;
      issued.Clear();
      if (year) {
        std::vector<std::string> parts = {std::to_string(year)};
        if (const int month = MonthNumberOf(e.Get("month")); month > 0) {
          parts.push_back(std::to_string(month));
        }
        issued.Set("date-parts",
                   JsonArrayText(issued.inner(), {JsonArrayText(issued.inner() + 1, parts)}));
      } else {
        issued.SetString("raw", y);
      }
      issued.AppendTo(item.Member("issued"));
    }
    // A type that its CSL type does not give back when read (Manual, a document, reads as
    // Misc) goes along as the category that names it.
    std::string category = e.Get("subject");
    if (category.empty() && t && TypeByCsl(t->csl) != t) category = std::string(t->subject);
    if (!category.empty()) {
      item.Set("categories", JsonArrayText(item.inner(), {JsonStringText(category)}));
    }
    out += index ? ",\n" : "\n";
    item.AppendTo(out);
  }
  void AppendTail(std::size_t entries, std::string& out) const override {
    out += entries ? "\n]\n" : "]\n";
  }

 private:
  // The item being made, its date and one name, and the names' texts (their strings kept
  // from item to item).
  JsonObjectText item_{0};
  JsonObjectText issued_{item_.inner()};
  JsonObjectText name_{item_.inner() + 1};
  std::vector<std::string> names_;
};

}  // namespace

std::unique_ptr<EntryReader> MakeCslJsonReader(std::istream& in, std::string file_name) {
  return std::make_unique<CslJsonReader>(in, std::move(file_name));
}

std::unique_ptr<EntryFormatter> MakeCslJsonFormatter() {
  return std::make_unique<CslJsonFormatter>();
}

std::unique_ptr<EntryWriter> MakeCslJsonWriter(std::ostream& out) {
  return std::make_unique<StreamEntryWriter>(out, MakeCslJsonFormatter());
}

}  // namespace tomo::exchange
