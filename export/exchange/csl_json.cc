// CSL-JSON (the citation style language's item format, as pandoc and reference managers
// write it), read and written with nlohmann-json.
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
// a date): reading its values as text, and writing them as JSON, goes down every level.
//
// Writing: an array of items, one per line group, with the same table backwards; "issued" as
// {"date-parts": [[year]]} ([[year, month]] with a month), names as family/given (a name
// without a comma as literal). A date's month part is read as the entry's month.
#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

#include "export/exchange/entry_types.h"
#include "export/exchange/formats.h"
#include "export/exchange/packing.h"

namespace tomo::exchange {
namespace {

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

// An element's values nested to at most this depth are read (the element itself is 1).
constexpr std::size_t kMaxDepth = 16;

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
      : file_(ShownFileName(std::move(file_name))) {
    // Read through the stream (not its buffer), so a read error leaves the stream bad.
    std::string text;
    char block[16384];
    while (in.read(block, sizeof block) || in.gcount() > 0) {
      text.append(block, static_cast<std::size_t>(in.gcount()));
    }
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    TextReport bytes;
    const std::string clean = CleanUtf8(text, &bytes);
    try {
      doc_ = json::parse(clean);
    } catch (const json::parse_error& e) {
      failed_ = true;
      reason_ = "not JSON (line " + std::to_string(LineOf(clean, e.byte)) + "): " + e.what();
      return;
    }
    if (doc_.is_object()) doc_ = json::array({doc_});
    if (!doc_.is_array()) {
      failed_ = true;
      reason_ = "not CSL-JSON: the file holds no array of items";
    }
    invalid_ = bytes.invalid;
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
    if (done_ || next_ >= doc_.size()) return step;
    const json& item = doc_[next_++];
    Entry& e = step.entry;
    e.index = next_;
    if (next_ == 1) e.text.invalid = invalid_;
    if (Deeper(item, kMaxDepth)) {
      step.kind = ReadStep::Kind::kRejected;
      step.reason = "not a CSL item: nested deeper than " + std::to_string(kMaxDepth) + " levels";
      return step;
    }
    if (!item.is_object() || !item.contains("type") || !item["type"].is_string()) {
      step.kind = ReadStep::Kind::kRejected;
      if (item.is_object() && item.contains("id")) e.key = Text(item["id"]);
      step.reason = "not a CSL item (an object with a \"type\")";
      return step;
    }
    step.kind = ReadStep::Kind::kEntry;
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
    return step;
  }

 private:
  std::string file_;
  json doc_;
  std::size_t next_ = 0;
  bool failed_ = false;
  bool done_ = false;
  std::string reason_;
  std::size_t invalid_ = 0;
};

json NameJson(const std::string& name) {
  const std::size_t comma = name.find(", ");
  if (comma == std::string::npos) return json{{"literal", name}};
  json n;
  n["family"] = name.substr(0, comma);
  std::string rest = name.substr(comma + 2);
  const std::size_t second = rest.find(", ");
  if (second != std::string::npos) {
    n["suffix"] = rest.substr(0, second);
    rest = rest.substr(second + 2);
  }
  n["given"] = rest;
  return n;
}

class CslJsonWriter : public StreamEntryWriter {
 public:
  explicit CslJsonWriter(std::ostream& out) : StreamEntryWriter(out) {}
  void Begin() override { out_ << "["; }
  void Write(const Entry& e) override {
    const EntryType* t = TypeByBibtex(e.type);
    json item;
    item["id"] = e.key;
    item["citation-key"] = e.key;
    item["type"] = std::string(t ? t->csl : MiscType().csl);
    auto names = [&](const char* var, const std::vector<std::string>& list) {
      if (list.empty()) return;
      json a = json::array();
      for (const std::string& n : list) {
        if (n != kOthers) a.push_back(NameJson(n));  // "and others" is nobody's name
      }
      item[var] = a;
    };
    names("author", e.authors);
    names("editor", e.editors);
    for (const VarField& v : kVars) {
      if (e.Has(v.field)) item[std::string(v.var)] = e.Get(v.field);
    }
    if (e.Has("library")) item["call-number"] = e.Get("library");
    if (!e.Has("publisher")) {
      for (const char* f : {"institution", "school", "organization"}) {
        if (e.Has(f)) item["publisher"] = e.Get(f);
      }
    }
    const std::string container = e.Has("journal") ? e.Get("journal") : e.Get("booktitle");
    if (!container.empty()) item["container-title"] = container;
    if (const std::string y = e.Get("year"); !y.empty()) {
      int year = 0;
      try {
        year = std::stoi(y);
      } catch (...) {
      }
      json parts = json::array({year});
      if (const int month = MonthNumberOf(e.Get("month")); month > 0) parts.push_back(month);
      item["issued"] = year ? json{{"date-parts", json::array({parts})}} : json{{"raw", y}};
    }
    // A type that its CSL type does not give back when read (Manual, a document, reads as
    // Misc) goes along as the category that names it.
    std::string category = e.Get("subject");
    if (category.empty() && t && TypeByCsl(t->csl) != t) category = std::string(t->subject);
    if (!category.empty()) item["categories"] = json::array({category});
    out_ << (count_++ ? ",\n" : "\n") << item.dump(1, ' ', false, json::error_handler_t::replace);
  }
  bool End() override {
    out_ << (count_ ? "\n]\n" : "]\n");
    return StreamEntryWriter::End();
  }

 private:
  std::size_t count_ = 0;
};

}  // namespace

std::unique_ptr<EntryReader> MakeCslJsonReader(std::istream& in, std::string file_name) {
  return std::make_unique<CslJsonReader>(in, std::move(file_name));
}

std::unique_ptr<EntryWriter> MakeCslJsonWriter(std::ostream& out) {
  return std::make_unique<CslJsonWriter>(out);
}

}  // namespace tomo::exchange
