// RIS, the tagged-line format of reference managers and publishers' "export citation".
//
// A line "XY  - value" (two tag characters, capitals or digits, two blanks, '-', a blank; the
// value may be empty) sets tag XY; "TY" starts a record, "ER" ends it. Lines end at CR LF or
// LF; a byte-order mark before the first line is skipped; text is UTF-8 (other bytes are read
// as Latin-1 and counted). Inside a record a line that is not a tag line continues the value
// before it (some writers wrap long abstracts); outside a record such lines are ignored.
// A record without its ER line ends at the next TY line (read, with a warning) or at the end
// of the file (rejected: the file may have been cut inside it).
//
// Tags to entry fields (docs/exchange.md): TY type, ID key, AU A1 authors, A2 ED editors, TI T1
// title, T2 BT container (journal of an article, else booktitle), JO JF JA J2 journal, PY Y1
// year, DA date, PB publisher, CY address, SN isbn or issn by shape, CN callnumber, VL volume,
// IS number, SP EP pages ("SP--EP"; written split only at "--"), KW keywords (one a line, joined by
// "; "), N1 note, AB N2 abstract, UR url, DO doi, ET edition. Any other tag is kept as field "ris
// XY" (so the import names it as not kept).
//
// This reader is written here, not taken from a library: the library that reads RIS
// (bibutils) turns records into its own intermediate tags without line numbers, so it could
// not name the line of a faulty record nor tell a record cut off at the end of the file.
#include <map>

#include "formats/exchange/entry_types.h"
#include "formats/exchange/formats.h"
#include "formats/exchange/mapping.h"
#include "formats/exchange/packing.h"

namespace tomo::exchange {
namespace {

struct TagField {
  std::string_view tag;
  std::string_view field;
};
constexpr TagField kTags[] = {
    {"TI", "title"},   {"T1", "title"},      {"JO", "journal"},   {"JF", "journal"},
    {"JA", "journal"}, {"J2", "journal"},    {"BT", "booktitle"}, {"PB", "publisher"},
    {"CY", "address"}, {"CN", "callnumber"}, {"VL", "volume"},    {"IS", "number"},
    {"N1", "note"},    {"AB", "abstract"},   {"N2", "abstract"},  {"UR", "url"},
    {"DO", "doi"},     {"ET", "edition"},    {"DA", "date"},
};

bool IsTagLine(std::string_view line) {
  auto tagc = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  return line.size() >= 5 && tagc(line[0]) && tagc(line[1]) && line.substr(2, 3) == "  -" &&
         (line.size() == 5 || line[5] == ' ');
}

std::string TrimText(std::string_view s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

class RisReader : public EntryReader {
 public:
  RisReader(std::istream& in, std::string file_name)
      : in_(in), file_(ShownFileName(std::move(file_name))) {}

  ReadStep Next() override {
    std::string line;
    while (Line(&line)) {
      if (!IsTagLine(line)) {
        if (open_ && !last_field_.empty()) Append(TrimText(line));
        continue;
      }
      const std::string tag = line.substr(0, 2);
      const std::string value = TrimText(line.size() > 6 ? line.substr(6) : "");
      if (tag == "TY") {
        if (open_) {
          // The record before has no ER: it ends here, and this line starts the next.
          pending_ty_ = value;
          pending_line_ = line_no_;
          current_.warnings.push_back("no ER line: the record ends at the TY of line " +
                                      std::to_string(line_no_));
          return Finish();
        }
        Start(value, line_no_);
        continue;
      }
      if (!open_) continue;  // a tag outside a record
      if (tag == "ER") return Finish();
      Tag(tag, value);
    }
    if (open_) {
      open_ = false;
      ReadStep step;
      step.kind = ReadStep::Kind::kRejected;
      step.entry.line = current_.line;
      step.entry.index = current_.index;
      step.entry.key = current_.key;
      step.reason = "the file ends inside the record (no ER line)";
      return step;
    }
    return {};
  }

 private:
  bool Line(std::string* line) {
    if (!pending_ty_.empty() || pending_line_ != 0) {
      // The TY line that ended the record before starts this one.
      Start(pending_ty_, pending_line_);
      pending_ty_.clear();
      pending_line_ = 0;
    }
    if (!std::getline(in_, *line)) return false;
    ++line_no_;
    if (!line->empty() && line->back() == '\r') line->pop_back();
    if (line_no_ == 1 && line->starts_with("\xEF\xBB\xBF")) line->erase(0, 3);
    *line = CleanUtf8(*line, &text_);
    return true;
  }

  void Start(const std::string& type, std::size_t line) {
    current_ = Entry();
    current_.line = line;
    current_.index = ++count_;
    const EntryType* t = TypeByRis(type);
    if (!t) {
      current_.warnings.push_back("unknown RIS type " + type + " (read as GEN)");
      t = &MiscType();
    }
    current_.type = std::string(t->bibtex);
    open_ = true;
    last_field_.clear();
    start_page_.clear();
    end_page_.clear();
  }

  void Append(const std::string& more) {
    if (more.empty()) return;
    if (last_field_ == "+author" || last_field_ == "+editor") {
      auto& list = last_field_ == "+author" ? current_.authors : current_.editors;
      if (!list.empty()) list.back() += " " + more;
      return;
    }
    std::string v = current_.Get(last_field_);
    current_.Set(last_field_, v.empty() ? more : v + " " + more);
  }

  void Add(const std::string& field, const std::string& value, std::string_view sep) {
    last_field_ = field;
    if (value.empty()) return;
    const std::string v = current_.Get(field);
    current_.Set(field, v.empty() ? value : v + std::string(sep) + value);
  }

  void Tag(const std::string& tag, const std::string& value) {
    if (tag == "AU" || tag == "A1" || tag == "A2" || tag == "ED") {
      const bool author = tag == "AU" || tag == "A1";
      last_field_ = author ? "+author" : "+editor";
      if (!value.empty()) (author ? current_.authors : current_.editors).push_back(value);
    } else if (tag == "ID") {
      current_.key = value;
      last_field_.clear();
    } else if (tag == "PY" || tag == "Y1") {
      last_field_.clear();
      // "1985", "1985/05/01/": the year is the part before the first slash.
      const std::string year = value.substr(0, value.find('/'));
      if (!year.empty()) current_.Set("year", year);
      if (year.size() < value.size() && !current_.Has("date")) current_.Set("date", value);
    } else if (tag == "T2") {
      Add(current_.type == "article" ? "journal" : "booktitle", value, " ");
    } else if (tag == "SN") {
      Add(LooksLikeIssn(value) ? "issn" : "isbn", value, "; ");
    } else if (tag == "SP" || tag == "EP") {
      (tag == "SP" ? start_page_ : end_page_) = value;
      last_field_.clear();
      current_.Set("pages", end_page_.empty() || start_page_.empty()
                                ? start_page_ + end_page_
                                : start_page_ + "--" + end_page_);
    } else if (tag == "KW") {
      Add("keywords", value, "; ");
    } else if (tag == "UR" && current_.Has("url")) {
      // One link per UR line: a second one is no part of the first (and is named not kept).
      Add("ris UR", value, " ");
    } else if (tag == "DA") {
      // "1988/summer/", "2005/03/12/": the month part is the entry's month.
      Add("date", value, " ");
      const std::size_t slash = value.find('/');
      const std::size_t end = slash == std::string::npos ? slash : value.find('/', slash + 1);
      if (end != std::string::npos && end > slash + 1 && !current_.Has("month")) {
        current_.Set("month", value.substr(slash + 1, end - slash - 1));
      }
    } else {
      std::string field = "ris " + tag;
      for (const TagField& t : kTags) {
        if (t.tag == tag) field = std::string(t.field);
      }
      Add(field, value, " ");
    }
  }

  ReadStep Finish() {
    open_ = false;
    ReadStep step;
    step.kind = ReadStep::Kind::kEntry;
    current_.text.Add(text_);
    text_ = {};
    step.entry = std::move(current_);
    current_ = Entry();
    return step;
  }

  std::istream& in_;
  std::string file_;
  std::size_t line_no_ = 0;
  std::size_t count_ = 0;
  bool open_ = false;
  Entry current_;
  TextReport text_;
  std::string last_field_;
  std::string start_page_, end_page_;
  std::string pending_ty_;
  std::size_t pending_line_ = 0;
};

// A month as RIS dates have it: a month's name as BibTeX's macros give it ("November") as its
// number ("11"); any other text as it is (a RIS file's own "may" goes back as it came).
std::string RisMonth(std::string_view month) {
  static constexpr std::string_view kNames[] = {"January",   "February", "March",    "April",
                                                "May",       "June",     "July",     "August",
                                                "September", "October",  "November", "December"};
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (month == kNames[i]) return (i < 9 ? "0" : "") + std::to_string(i + 1);
  }
  return std::string(month);
}

class RisFormatter final : public EntryFormatter {
 public:
  void AppendEntry(const Entry& e, std::size_t /*index*/, std::string& s) override {
    const EntryType* t = TypeByBibtex(e.type);
    auto tag = [&](std::string_view tag, const std::string& value) {
      if (value.empty()) return;
      s += tag;
      s += "  - ";
      s += value;
      s += "\r\n";
    };
    tag("TY", std::string(t ? t->ris : MiscType().ris));
    tag("ID", e.key);
    // RIS has no "and others": the names only.
    for (const std::string& a : e.authors) tag("AU", a == kOthers ? "" : a);
    for (const std::string& a : e.editors) tag("ED", a == kOthers ? "" : a);
    tag("TI", e.Get("title"));
    tag(e.type == "article" ? "JO" : "T2",
        e.Has("journal") ? e.Get("journal") : e.Get("booktitle"));
    tag("PY", e.Get("year"));
    if (const std::string year = e.Get("year"); !year.empty()) {
      tag("DA", year + "/" + RisMonth(e.Get("month")) + "/");
    }
    tag("PB", e.Has("publisher")     ? e.Get("publisher")
              : e.Has("institution") ? e.Get("institution")
              : e.Has("school")      ? e.Get("school")
                                     : e.Get("organization"));
    tag("SN", e.Has("isbn") ? e.Get("isbn") : e.Get("issn"));
    tag("CN", e.Get("library"));
    tag("CY", e.Get("address"));
    tag("VL", e.Get("volume"));
    tag("IS", e.Get("number"));
    // Split only where reading joins them back the same: "3--17" as SP 3, EP 17; any other
    // text ("55-65", "3--") whole in SP.
    const std::string pages = e.Get("pages");
    const std::size_t dash = pages.find("--");
    if (dash == std::string::npos || dash == 0 || dash + 2 == pages.size()) {
      tag("SP", pages);
    } else {
      tag("SP", pages.substr(0, dash));
      tag("EP", pages.substr(dash + 2));
    }
    std::string kw = e.Get("keywords");
    std::size_t start = 0;
    while (start <= kw.size()) {
      std::size_t end = kw.find_first_of(",;", start);
      if (end == std::string::npos) end = kw.size();
      std::string term = TrimText(kw.substr(start, end - start));
      tag("KW", term);
      start = end + 1;
    }
    tag("N1", e.Get("note"));
    tag("AB", e.Get("abstract"));
    tag("UR", e.Get("url"));
    tag("DO", e.Get("doi"));
    s += "ER  - \r\n";
  }
};

}  // namespace

std::unique_ptr<EntryReader> MakeRisReader(std::istream& in, std::string file_name) {
  return std::make_unique<RisReader>(in, std::move(file_name));
}

std::unique_ptr<EntryFormatter> MakeRisFormatter() {
  return std::make_unique<RisFormatter>();
}

std::unique_ptr<EntryWriter> MakeRisWriter(std::ostream& out) {
  return std::make_unique<StreamEntryWriter>(out, MakeRisFormatter());
}

}  // namespace tomo::exchange
