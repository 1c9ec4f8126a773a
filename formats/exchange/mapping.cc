#include "formats/exchange/mapping.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "formats/exchange/entry_types.h"
#include "formats/exchange/packing.h"

namespace tomo::exchange {
namespace {

using records::BibRecord;
using records::Field;

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Note items in their order; an item starts on a new note line with its prefix.
constexpr std::string_view kKeyPrefix = "Key: ";
struct NoteItem {
  std::string_view field;
  std::string_view prefix;
};
constexpr NoteItem kNoteItems[] = {{"note", ""},         {"url", "URL: "},
                                   {"doi", "DOI: "},     {"crossref", "Crossref: "},
                                   {"price", "Price: "}, {"abstract", "Abstract: "}};

// Lower case of ASCII letters: what tolower gives in the C and UTF-8 locales the programs run
// in (bytes above 127 stay), without its call per character.
char LowerChar(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerChar(c);
  return out;
}

// s without its leading and trailing blanks.
std::string_view TrimView(std::string_view s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

std::string Trim(std::string_view s) {
  return std::string(TrimView(s));
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    out.emplace_back(s.substr(start, at - start));
    if (at == std::string_view::npos) break;
    start = at + sep.size();
  }
  return out;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Four digits at the start of s ("1998", "1998-05-01", "1990a"): the year, else empty.
std::string LeadingYear(std::string_view s) {
  if (s.size() >= 4 && std::all_of(s.begin(), s.begin() + 4, IsDigit) &&
      (s.size() == 4 || !IsDigit(s[4]))) {
    return std::string(s.substr(0, 4));
  }
  return {};
}

// Whether the first three characters of a and b are the same but for case.
bool SameThree(std::string_view a, std::string_view b) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  }
  return true;
}

int MonthNumber(std::string_view name) {
  if (name.size() < 3) return 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (SameThree(name, kMonths[i])) return static_cast<int>(i) + 1;
  }
  return 0;
}

bool ParseNumber(std::string_view s, int* v) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *v);
  return ec == std::errc() && p == s.data() + s.size();
}

std::string MakeCreated(int day, int month, int year) {
  if (day < 1 || day > 31 || month < 1 || month > 12 || year < 1000) return {};
  std::string out;
  out += static_cast<char>('0' + day / 10);
  out += static_cast<char>('0' + day % 10);
  out += kMonths[static_cast<std::size_t>(month - 1)];
  out += static_cast<char>('0' + (year / 10) % 10);
  out += static_cast<char>('0' + year % 10);
  return out;
}

// The text split at blanks, slashes, dashes, dots, commas, colons and 'T'.
std::vector<std::string> DateTokens(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c != '\0' && std::strchr(" /-.,:T", c)) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Keywords as the record keeps them: in a list delimited by commas or semicolons the blanks
// inside a term become '-' (the keyword index splits at blanks too), the terms are joined by
// their delimiter and one blank. A list without delimiters is kept as it is.
std::string KeywordsText(std::string_view text) {
  if (text.find_first_of(",;") == std::string_view::npos) return Trim(text);
  std::string out;
  std::string term;
  auto flush = [&](char delimiter) {
    std::string t = Trim(term);
    term.clear();
    if (t.empty()) return;
    std::string hyphened;
    for (char c : t) {
      if (c == ' ') {
        if (hyphened.empty() || hyphened.back() != '-') hyphened += '-';
      } else {
        hyphened += c;
      }
    }
    if (!out.empty()) out += ' ';
    out += hyphened;
    if (delimiter) out += delimiter;
  };
  for (char c : text) {
    if (c == ',' || c == ';') {
      flush(c);
    } else {
      term += c;
    }
  }
  flush(0);
  while (!out.empty() && (out.back() == ',' || out.back() == ';')) out.pop_back();
  return out;
}

// Text cut to `width` at the last delimiter (a blank, comma or semicolon) before it.
std::string CutAtTerm(const std::string& text, std::size_t width) {
  if (text.size() <= width) return text;
  std::size_t at = text.find_last_of(" ,;", width);
  if (at == std::string::npos || at == 0) at = width;
  std::string out = text.substr(0, at);
  while (!out.empty() && std::strchr(" ,;", out.back())) out.pop_back();
  return out;
}

// The amount in a price text ("US\$24.95", "24,95 EUR"): digits with one decimal point.
std::string Amount(std::string_view price) {
  std::string out;
  for (std::size_t i = 0; i < price.size(); ++i) {
    if (IsDigit(price[i])) {
      while (i < price.size() && (IsDigit(price[i]) || price[i] == '.' || price[i] == ',')) {
        out += price[i] == ',' ? '.' : price[i];
        ++i;
      }
      break;
    }
  }
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

// A note item: its field, its text with its prefix ("URL: ..."), the prefix's length.
struct NoteText {
  std::string field;
  std::string text;
  std::size_t prefix = 0;
};

class Mapper {
 public:
  Mapper(const Entry& e, MappedRecord* m) : e_(e), m_(m) {}

  // The text of the first of the fields that is present and not empty; it is marked used
  // (and *which names it).
  std::string First(std::initializer_list<std::string_view> names, std::string* which = nullptr) {
    for (std::string_view n : names) {
      const std::string& v = e_.Get(n);
      if (!v.empty()) {
        used_.emplace_back(n);
        if (which) *which = std::string(n);
        return v;
      }
    }
    return {};
  }
  // A part cut to `kept` of its `total` characters (nothing left: not kept).
  void ReportCut(const std::string& field, std::size_t kept, std::size_t total) {
    if (kept >= total) return;
    if (kept == 0) {
      m_->not_kept.push_back(field);
    } else {
      m_->cut.push_back(field + " (" + std::to_string(kept) + " of " + std::to_string(total) +
                        " characters)");
    }
  }
  std::string Cp(std::string_view utf8) { return Utf8ToCp437(utf8, &m_->text); }

  // Sets a one-line field, cut at a word when it does not fit (and the cut reported).
  void SetLine(Field f, std::string_view label, const std::string& text) {
    const std::size_t max = records::Describe(f).max_length;
    const std::string kept = CutAtTerm(text, max);
    if (kept.size() < text.size()) {
      m_->cut.push_back(std::string(label) + " (" + std::to_string(kept.size()) + " of " +
                        std::to_string(text.size()) + " characters)");
    }
    m_->record.SetText(f, kept);
  }
  // Fills text into consecutive fields of kLineWidth, reporting a cut.
  void SetLines(std::span<const Field> fields, std::string_view label, const std::string& text) {
    bool cut = false;
    const std::vector<std::string> lines = FillLines(text, fields.size(), kLineWidth, &cut);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      m_->record.SetText(fields[i], lines[i]);
      kept += lines[i].size() + (i > 0 ? 1 : 0);
    }
    if (cut) {
      m_->cut.push_back(std::string(label) + " (" + std::to_string(std::min(kept, text.size())) +
                        " of " + std::to_string(text.size()) + " characters)");
    }
  }

  void ReportUnused() {
    for (const auto& [name, value] : e_.fields) {
      if (value.empty()) continue;
      if (std::find(used_.begin(), used_.end(), name) != used_.end()) continue;
      if (std::find(m_->not_kept.begin(), m_->not_kept.end(), name) == m_->not_kept.end()) {
        m_->not_kept.push_back(name);
      }
    }
  }

 private:
  const Entry& e_;
  MappedRecord* m_;
  std::vector<std::string> used_;
};

constexpr Field kAuthorFields[] = {Field::kAuthor1, Field::kAuthor2};
constexpr Field kTitleFields[] = {Field::kTitle1, Field::kTitle2, Field::kTitle3};

// The field of the entry that Publisher1's publisher goes back into, by the entry type.
std::string_view PublisherField(std::string_view type) {
  if (type == "techreport" || type == "report" || type == "thesis") return "institution";
  if (type == "phdthesis" || type == "mastersthesis") return "school";
  if (type == "manual") return "organization";
  return "publisher";
}
// And Publisher2's container.
std::string_view ContainerField(std::string_view type) {
  return type == "article" || type == "periodical" || type == "review" ? "journal" : "booktitle";
}

// The year of a record's Publisher1 (its four digits), else empty.
std::string RecordYear(const BibRecord& r) {
  return LeadingYear(UnpackPublisher(Trim(r.Text(Field::kPublisher1))).year);
}

// Cuts `text` at a term to at most `width` characters (width 0: nothing left).
std::string CutTo(const std::string& text, std::size_t width) {
  return width == 0 ? std::string() : CutAtTerm(text, width);
}

// Author1/Author2: the authors, then the editors marked; a list that does not fit in the two
// lines keeps the names that fit whole and ends in "et al.".
void MapNames(const Entry& e, Mapper* map, MappedRecord* m) {
  std::vector<std::string> authors, editors;
  for (const std::string& n : e.authors) authors.push_back(map->Cp(n));
  for (const std::string& n : e.editors) editors.push_back(map->Cp(n));
  auto fits = [](const std::vector<std::string>& a, const std::vector<std::string>& ed) {
    bool cut = false;
    FillLines(PackNames(a, ed), std::size(kAuthorFields), kLineWidth, &cut);
    return !cut;
  };
  auto real = [](const std::vector<std::string>& list) {
    return static_cast<std::size_t>(
        std::count_if(list.begin(), list.end(), [](const std::string& n) { return n != kOthers; }));
  };
  const std::size_t all_authors = real(authors), all_editors = real(editors);
  // Names past what two lines could ever hold go at once (a list of thousands of names costs
  // no more than a short one); the list they leave ends in "others".
  std::size_t room = std::size(kAuthorFields) * (kLineWidth + 1);
  for (std::vector<std::string>* list : {&authors, &editors}) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      const std::size_t need = (*list)[i].size() + 2 + (list == &editors ? kEditorMark.size() : 0);
      if (need <= room) {
        room -= need;
        continue;
      }
      list->resize(i + 1);
      list->back() = std::string(kOthers);
      if (list == &authors) editors.clear();
      room = 0;
      break;
    }
  }
  // Names leave from the end of the list; the list they leave ends in "others".
  while (!fits(authors, editors)) {
    std::vector<std::string>& list = editors.empty() ? authors : editors;
    if (list.size() >= 2 && list.back() == kOthers) list.pop_back();
    list.back() = std::string(kOthers);
    if (list.size() == 1) {
      list.clear();  // "et al." alone names nobody
    }
  }
  auto report = [&](std::string_view field, const std::vector<std::string>& kept,
                    std::size_t total) {
    const std::size_t names = real(kept);
    if (names >= total) return;
    if (names == 0) {
      m->not_kept.push_back(std::string(field));
    } else {
      m->cut.push_back(std::string(field) + " (" + std::to_string(names) + " of " +
                       std::to_string(total) + " names)");
    }
  };
  report("author", authors, all_authors);
  report("editor", editors, all_editors);
  const std::vector<std::string> lines = [&] {
    bool cut = false;
    return FillLines(PackNames(authors, editors), std::size(kAuthorFields), kLineWidth, &cut);
  }();
  for (std::size_t i = 0; i < lines.size(); ++i) m->record.SetText(kAuthorFields[i], lines[i]);
}

// Publisher1 "address: publisher, month year". When it does not fit, the date stays whole;
// the publisher gives way first (down to kPublisherFloor), then the address, then the rest of
// the publisher.
void MapPublisher(const Entry& e, const std::string& year, Mapper* map, MappedRecord* m) {
  constexpr std::size_t kPublisherFloor = 24;
  std::string publisher_field = "publisher";
  PublisherParts p;
  p.publisher =
      map->Cp(map->First({"publisher", "institution", "school", "organization"}, &publisher_field));
  p.address = map->Cp(map->First({"address", "location"}));
  p.month = map->Cp(map->First({"month"}));
  p.year = map->Cp(year);
  const std::size_t max = records::Describe(Field::kPublisher1).max_length;
  const PublisherParts whole = p;
  auto over = [&] {
    const std::size_t size = PackPublisher(p).size();
    return size > max ? size - max : 0;
  };
  auto shrink = [&](std::string* part, std::size_t floor) {
    if (const std::size_t o = over(); o > 0 && part->size() > floor) {
      *part = CutTo(*part, std::max(floor, part->size() > o ? part->size() - o : 0));
    }
  };
  shrink(&p.publisher, kPublisherFloor);
  shrink(&p.address, 0);
  shrink(&p.publisher, 0);
  if (over() > 0) p.month.clear();
  shrink(&p.year, 0);
  // An address with ": " of its own would take the publisher's place: it is left out.
  if (UnpackPublisher(PackPublisher(p)) != p && p.address.find(": ") != std::string::npos) {
    p.address.clear();
  }
  map->ReportCut(publisher_field, p.publisher.size(), whole.publisher.size());
  map->ReportCut(e.Has("address") ? "address" : "location", p.address.size(), whole.address.size());
  map->ReportCut("month", p.month.size(), whole.month.size());
  map->ReportCut(e.Has("year") ? "year" : "date", p.year.size(), whole.year.size());
  m->record.SetText(Field::kPublisher1, PackPublisher(p));
}

// Publisher2 "container, V(N), P" or labelled: the numbers stay whole, the name gives way.
void MapContainer(Mapper* map, MappedRecord* m) {
  std::string name_field = "journal";
  ContainerParts p;
  p.name = map->Cp(map->First({"journal", "journaltitle", "booktitle"}, &name_field));
  p.volume = map->Cp(map->First({"volume"}));
  p.number = map->Cp(map->First({"number"}));
  p.pages = map->Cp(map->First({"pages"}));
  const std::size_t max = records::Describe(Field::kPublisher2).max_length;
  const ContainerParts whole = p;
  auto over = [&] {
    const std::size_t size = PackContainer(p).size();
    return size > max ? size - max : 0;
  };
  for (std::string* part : {&p.name, &p.pages, &p.number, &p.volume}) {
    if (const std::size_t o = over(); o > 0) {
      *part = CutTo(*part, part->size() > o ? part->size() - o : 0);
    }
  }
  map->ReportCut(name_field, p.name.size(), whole.name.size());
  map->ReportCut("volume", p.volume.size(), whole.volume.size());
  map->ReportCut("number", p.number.size(), whole.number.size());
  map->ReportCut("pages", p.pages.size(), whole.pages.size());
  m->record.SetText(Field::kPublisher2, PackContainer(p));
}

// Appends line to a text joined as JoinLines joins (*glue: the last line was a piece of a
// word longer than a line; *any: the text has a line already); as UTF-8 when utf8.
void JoinLine(std::string& out, std::string_view line, bool utf8, bool* any, bool* glue) {
  if (line.empty()) return;
  if (*any && !*glue) out += ' ';
  if (utf8) {
    AppendCp437AsUtf8(out, line);
  } else {
    out += line;
  }
  *any = true;
  *glue = line.size() == kLineWidth && line.find(' ') == std::string_view::npos;
}

void JoinCp(std::string& out, std::string_view line, bool* any, bool* glue) {
  JoinLine(out, line, true, any, glue);
}

// The record's shared lines read back as the entry's parts, in code page 437: the names, and
// the fields they go back into for an entry of the record's type, in the order written.
struct SharedBack {
  std::vector<std::string> authors, editors;
  std::string names;  // the name lines joined, as read
  std::vector<std::pair<std::string_view, std::string>> fields;
  std::string_view Get(std::string_view name) const {
    for (const auto& [n, v] : fields) {
      if (n == name) return v;
    }
    return {};
  }
};

const EntryType& RecordType(const BibRecord& r) {
  const EntryType* type = TypeBySubject(r.TextView(Field::kSubject));
  return type ? *type : MiscType();
}

// The same for a record whose entry type is known, into *out (its vectors reused).
void ReadShared(const BibRecord& r, const EntryType& record_type, SharedBack* out) {
  SharedBack& b = *out;
  b.authors.clear();
  b.editors.clear();
  b.fields.clear();
  const std::string_view type = record_type.bibtex;
  std::string& names = b.names;
  names.clear();
  bool any = false, glue = false;
  for (Field f : kAuthorFields) JoinLine(names, r.TextView(f), false, &any, &glue);
  UnpackNames(names, &b.authors, &b.editors);
  auto add = [&](std::string_view field, std::string value) {
    if (!value.empty()) b.fields.emplace_back(field, std::move(value));
  };
  PublisherParts pub = UnpackPublisher(TrimView(r.TextView(Field::kPublisher1)));
  add(PublisherField(type), std::move(pub.publisher));
  add("address", std::move(pub.address));
  add("year", std::move(pub.year));
  add("month", std::move(pub.month));
  ContainerParts box = UnpackContainer(TrimView(r.TextView(Field::kPublisher2)));
  add(ContainerField(type), std::move(box.name));
  add("volume", std::move(box.volume));
  add("number", std::move(box.number));
  add("pages", std::move(box.pages));
}

SharedBack ReadShared(const BibRecord& r, const EntryType& record_type) {
  SharedBack b;
  ReadShared(r, record_type, &b);
  return b;
}

SharedBack ReadShared(const BibRecord& r) {
  return ReadShared(r, RecordType(r));
}

// The parts of an entry that share the record's lines, under the names they may have.
struct SharedPart {
  std::array<std::string_view, 4> in;   // read from the first present
  std::array<std::string_view, 4> out;  // written back as one of these
};
constexpr SharedPart kSharedParts[] = {
    {{"publisher", "institution", "school", "organization"},
     {"publisher", "institution", "school", "organization"}},
    {{"address", "location"}, {"address"}},
    {{"year"}, {"year"}},
    {{"month"}, {"month"}},
    {{"journal", "journaltitle", "booktitle"}, {"journal", "booktitle"}},
    {{"volume"}, {"volume"}},
    {{"number"}, {"number"}},
    {{"pages"}, {"pages"}},
};

bool Reported(const MappedRecord& m, std::string_view field) {
  auto names = [&](const std::string& line) {
    return line == field ||
           (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ' ');
  };
  return std::any_of(m.not_kept.begin(), m.not_kept.end(), names) ||
         std::any_of(m.cut.begin(), m.cut.end(), names);
}

// What the record gives back is compared with what went in, part by part: a part that does
// not come back as it was and is not reported yet as cut or not kept is reported here, so
// that no value is lost or moved without a line in the report.
void CheckReadBack(const Entry& e, MappedRecord* m) {
  const SharedBack back = ReadShared(m->record);
  TextReport ignored;
  auto cp = [&](std::string_view s) { return Utf8ToCp437(s, &ignored); };
  for (const SharedPart& part : kSharedParts) {
    std::string_view field;
    for (std::string_view n : part.in) {
      if (!n.empty() && !e.Get(n).empty()) {
        field = n;
        break;
      }
    }
    if (field.empty() || Reported(*m, field)) continue;
    std::string_view back_field;
    for (std::string_view n : part.out) {
      if (!n.empty() && !back.Get(n).empty()) back_field = n;
    }
    const std::string was = cp(e.Get(field));
    // BibLaTeX's names are written as BibTeX's; any other field that comes back under another
    // name (an organization as publisher, a journal of a misc entry as booktitle) is said so.
    const std::string_view same_name = field == "journaltitle" ? "journal"
                                       : field == "location"   ? "address"
                                                               : field;
    if (back_field.empty()) {
      m->not_kept.push_back(std::string(field));
    } else if (back.Get(back_field) != was) {
      m->changed.push_back(std::string(field) + " (reads back as \"" +
                           Cp437ToUtf8(back.Get(back_field)) + "\")");
    } else if (back_field != same_name) {
      m->changed.push_back(std::string(field) + " (reads back as " + std::string(back_field) + ")");
    }
  }
  auto names = [&](const std::vector<std::string>& list) {
    std::vector<std::string> out;
    for (const std::string& n : list) out.push_back(cp(n));
    return out;
  };
  if (!Reported(*m, "author") && names(e.authors) != back.authors) {
    m->changed.push_back("author");
  }
  if (!Reported(*m, "editor") && names(e.editors) != back.editors) {
    m->changed.push_back("editor");
  }
}
}  // namespace

std::vector<std::string> FillLines(std::string_view text, std::size_t lines, std::size_t width,
                                   bool* cut) {
  std::vector<std::string> out;
  *cut = false;
  std::string line;
  auto push = [&]() -> bool {
    if (out.size() == lines) {
      *cut = true;
      return false;
    }
    out.push_back(line);
    line.clear();
    return true;
  };
  for (const std::string& word : Split(text, " ")) {
    if (word.empty()) continue;
    if (!line.empty() && line.size() + 1 + word.size() <= width) {
      line += ' ';
      line += word;
      continue;
    }
    if (!line.empty() && !push()) return out;
    if (word.size() <= width) {
      line = word;
      continue;
    }
    // A word longer than a line: 70-character pieces, the last one left to continue.
    std::size_t pos = 0;
    while (word.size() - pos > width) {
      line = word.substr(pos, width);
      if (!push()) return out;
      pos += width;
    }
    line = word.substr(pos);
  }
  if (!line.empty()) push();
  return out;
}

std::string JoinLines(const std::vector<std::string>& lines, std::size_t width) {
  std::string out;
  bool glue = false;  // the last line was a piece of a word longer than a line
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    if (!out.empty() && !glue) out += ' ';
    out += line;
    glue = line.size() == width && line.find(' ') == std::string::npos;
  }
  return out;
}

namespace {

// The current year from today's Created: "ddnnnyy" gives its last two digits only, and a
// record is never created after today. Worked out again only when the clock's second moved
// (an export asks once a record).
int CurrentYear() {
  thread_local std::time_t known = -1;
  thread_local int year = 0;
  if (const std::time_t now = std::time(nullptr); now != known) {
    const std::string today = records::Today();
    year = 2000 + (today[5] - '0') * 10 + (today[6] - '0');
    known = now;
  }
  return year;
}

}  // namespace

std::string CreatedToIso(std::string_view created) {
  return CreatedToIso(created, CurrentYear());
}

std::string CreatedToIso(std::string_view created, int current_year) {
  if (created.size() != 7 || !IsDigit(created[0]) || !IsDigit(created[1]) || !IsDigit(created[5]) ||
      !IsDigit(created[6])) {
    return {};
  }
  const int month = MonthNumber(created.substr(2, 3));
  if (month == 0 || !SameThree(created.substr(2, 3), kMonths[month - 1])) return {};
  const int yy = (created[5] - '0') * 10 + (created[6] - '0');
  // Two digits name the latest such year that is not after the current one.
  const int century = current_year / 100 * 100;
  const int year = century + yy > current_year ? century - 100 + yy : century + yy;
  std::string out = std::to_string(year) + "-";
  out += static_cast<char>('0' + month / 10);
  out += static_cast<char>('0' + month % 10);
  out += '-';
  out += created.substr(0, 2);
  return out;
}

std::string DateToCreated(std::string_view text) {
  const std::vector<std::string> t = DateTokens(text);
  if (t.empty()) return {};
  int year = 0, month = 0, day = 0;
  if (t[0].size() == 4 && ParseNumber(t[0], &year)) {
    // 2017-08-25, 2017/08/25, 2017-08, 2017
    month = 1, day = 1;
    if (t.size() > 1 && !ParseNumber(t[1], &month)) month = MonthNumber(t[1]);
    if (t.size() > 2 && !ParseNumber(t[2], &day)) day = 1;
    return MakeCreated(day, month, year);
  }
  // "Fri Aug 25 18:30:45 2017", "25 Aug 2017", "Aug 25, 2017", "25.08.2017": a month (by
  // name, else the middle number), a day and a four-digit year.
  std::vector<int> numbers;
  for (const std::string& s : t) {
    int v = 0;
    if (ParseNumber(s, &v)) {
      if (s.size() == 4) {
        year = v;
      } else {
        numbers.push_back(v);
      }
    } else if (month == 0) {
      month = MonthNumber(s);
    }
  }
  if (year == 0 || numbers.empty()) return {};
  if (month == 0) {
    if (numbers.size() < 2) return {};
    day = numbers[0], month = numbers[1];
  } else {
    day = numbers[0];
  }
  return MakeCreated(day, month, year);
}

std::vector<std::string> MappedRecord::Notes() const {
  std::vector<std::string> out;
  if (!not_kept.empty()) {
    std::string line = "not kept:";
    for (const std::string& n : not_kept) line += " " + n;
    out.push_back(line);
  }
  if (!unknown_type.empty()) out.push_back("unknown entry type " + unknown_type + ": kept as Misc");
  for (const std::string& c : cut) out.push_back("cut: " + c);
  for (const std::string& c : changed) out.push_back("changed: " + c);
  if (text.folded || text.replaced) {
    out.push_back("code page 437: " + std::to_string(text.folded) + " characters folded, " +
                  std::to_string(text.replaced) + " replaced by '?'");
  }
  if (text.invalid) {
    out.push_back(std::to_string(text.invalid) + " bytes not UTF-8, read as Latin-1");
  }
  if (text.tex) out.push_back(std::to_string(text.tex) + " TeX commands kept as their names");
  return out;
}

MappedRecord EntryToRecord(const Entry& e, std::string_view today) {
  MappedRecord m;
  Mapper map(e, &m);
  BibRecord& r = m.record;

  MapNames(e, &map, &m);

  std::string title = map.First({"title"});
  if (const std::string sub = map.First({"subtitle"}); !sub.empty()) {
    title += ": " + sub;
    m.changed.push_back("subtitle (joined to the title)");
  }
  map.SetLines(kTitleFields, "title", map.Cp(title));

  std::string year = map.First({"year"});
  const std::string date = map.First({"date"});
  if (year.empty()) year = LeadingYear(date);
  MapPublisher(e, year, &map, &m);
  MapContainer(&map, &m);
  map.SetLine(Field::kLocation, "Location",
              map.Cp(map.First({"library", "lccn", "callnumber", "call-number", "isbn", "issn"})));

  const EntryType* type = TypeByBibtex(e.type);
  if (!type) {
    type = &MiscType();
    m.unknown_type = e.type;
  }
  // A subject field is the Subject of a misc entry, and of any entry whose type it names
  // (in its own spelling: "Mvbook").
  // A misc entry with an empty subject field is a record without Subject.
  std::string subject(type->subject);
  if (const std::string& s = e.Get("subject");
      (type == &MiscType() && e.Has("subject")) || (!s.empty() && TypeBySubject(s) == type)) {
    subject = map.Cp(map.First({"subject"}));
  }
  map.SetLine(Field::kSubject, "Subject", subject);

  const std::string keywords = KeywordsText(map.Cp(map.First({"keywords"})));
  const std::size_t kw_max = records::Describe(Field::kKeywords).max_length;
  if (keywords.size() > kw_max) {
    const std::string kept = CutAtTerm(keywords, kw_max);
    m.cut.push_back("keywords (" + std::to_string(kept.size()) + " of " +
                    std::to_string(keywords.size()) + " characters)");
    r.SetText(Field::kKeywords, kept);
  } else {
    r.SetText(Field::kKeywords, keywords);
  }

  // The citation key: in LiCode, and in a note line when LiCode cannot hold it as it is.
  std::vector<NoteText> note_items;
  if (!e.key.empty()) {
    const std::string key = map.Cp(e.key);
    r.SetText(Field::kLiCode, records::Pack6(key, records::Describe(Field::kLiCode).max_length));
    // Written back as the lower-cased LiCode unless a note line gives it.
    if (Lower(Trim(records::Unpack6(r.Text(Field::kLiCode)))) != key) {
      note_items.push_back({"key", std::string(kKeyPrefix) + key, kKeyPrefix.size()});
    }
  }

  std::string created =
      DateToCreated(map.First({"timestamp", "creationdate", "date-added", "bibdate", "added-at"}));
  // A date that is no day ("1988/summer/") still leaves the year to go by, not today.
  if (created.empty()) created = DateToCreated(date);
  if (created.empty()) created = DateToCreated(LeadingYear(year));
  if (created.empty()) created = std::string(today);
  r.SetText(Field::kCreated, created);

  if (const std::string price = map.First({"price"}); !price.empty()) {
    map.SetLine(Field::kValue, "price", Amount(price));
  }

  for (const NoteItem& item : kNoteItems) {
    const std::string v = map.Cp(map.First({item.field}));
    // A price that is its amount alone is all in Value; any other ("US\$24.95") in a note.
    if (!v.empty() && (item.field != "price" || v != Amount(v))) {
      note_items.push_back(
          {std::string(item.field), std::string(item.prefix) + v, item.prefix.size()});
    }
  }
  // Each item from a new line; what finds no line left is not kept.
  std::size_t line = 1;
  for (const NoteText& item : note_items) {
    if (line > records::kNoteLines) {
      m.not_kept.push_back(item.field);
      continue;
    }
    bool cut = false;
    const std::size_t room = item.field == "key" ? 1 : records::kNoteLines + 1 - line;
    const std::vector<std::string> lines = FillLines(item.text, room, kLineWidth, &cut);
    for (const std::string& l : lines) r.SetNote(static_cast<int>(line++), l);
    if (cut) {
      const std::size_t kept = JoinLines(lines, kLineWidth).size();
      map.ReportCut(item.field, kept > item.prefix ? kept - item.prefix : 0,
                    item.text.size() - item.prefix);
    }
  }
  map.ReportUnused();
  CheckReadBack(e, &m);
  return m;
}

namespace {

// Whether created is what reading an entry of this year back makes of its date (and of no
// other): 1 January of the year's four leading digits, "01Jan84" (DateToCreated of them).
bool IsFirstOfYear(std::string_view created, std::string_view year) {
  if (year.size() < 4 || !std::all_of(year.begin(), year.begin() + 4, IsDigit) ||
      (year.size() > 4 && IsDigit(year[4])) || year[0] == '0') {
    return false;  // no year (or one before 1000): no date made of it
  }
  return created.size() == 7 && created.substr(0, 5) == "01Jan" &&
         created.substr(5) == year.substr(2, 2);
}

// Fills an entry's fields in place: the strings of the entry's last use are written over, so
// a walk that reuses one entry allocates only where a text outgrows its string. Set as
// Entry::Set does (a name set again keeps its place); Done drops what is left over.
class EntryFill {
 public:
  explicit EntryFill(Entry* e) : e_(*e) {}
  // The field's text, emptied, to be written.
  std::string& Field(std::string_view name) {
    if (std::string* v = Find(name)) {
      v->clear();
      return *v;
    }
    if (used_ == e_.fields.size()) e_.fields.emplace_back();
    auto& [n, v] = e_.fields[used_++];
    n.assign(name);
    v.clear();
    return v;
  }
  std::string* Find(std::string_view name) {
    for (std::size_t i = 0; i < used_; ++i) {
      const std::string& n = e_.fields[i].first;
      // Lengths first: most names differ in length.
      if (n.size() == name.size() && std::memcmp(n.data(), name.data(), n.size()) == 0) {
        return &e_.fields[i].second;
      }
    }
    return nullptr;
  }
  void SetCp(std::string_view name, std::string_view cp437) {
    AppendCp437AsUtf8(Field(name), cp437);
  }
  void Done() { e_.fields.resize(used_); }

 private:
  Entry& e_;
  std::size_t used_ = 0;
};

void AssignCp(std::vector<std::string>& to, const std::vector<std::string>& cp437) {
  to.resize(cp437.size());
  for (std::size_t i = 0; i < cp437.size(); ++i) {
    to[i].clear();
    AppendCp437AsUtf8(to[i], cp437[i]);
  }
}

// The note items of a record into the entry: the note lines grouped at the lines that start
// with a prefix, each group joined (JoinLines) under its field; a second group of a field is
// joined to the first with a blank; the key's group is the entry's key.
void FillNoteItems(const BibRecord& r, EntryFill& fill, Entry* e) {
  std::string_view group;  // the field of the group being read ("": none yet)
  bool any = false, glue = false;
  std::string* text = nullptr;
  std::array<std::string_view, records::kNoteLines> seen{};  // the groups' fields so far
  std::size_t groups = 0;
  for (int i = 1; i <= static_cast<int>(records::kNoteLines); ++i) {
    const std::string_view line = r.TextView(records::NoteField(i));
    if (line.empty()) continue;
    std::string_view field;
    std::string_view rest = line;
    if (line.starts_with(kKeyPrefix)) {
      field = "key";
      rest = line.substr(kKeyPrefix.size());
    } else {
      // "URL:" alone: the item's text is a word too long for the rest of the line.
      for (const NoteItem& item : kNoteItems) {
        if (item.prefix.empty()) continue;
        if (line.starts_with(item.prefix) ||
            line == item.prefix.substr(0, item.prefix.size() - 1)) {
          field = item.field;
          rest = line.size() > item.prefix.size() ? line.substr(item.prefix.size()) : "";
        }
      }
    }
    // The key is one line of its own; other lines continue the item before them.
    if (field.empty() && groups > 0 && group != "key") {
      JoinCp(*text, rest, &any, &glue);
      continue;
    }
    group = field.empty() ? std::string_view("note") : field;
    const bool again =
        std::find(seen.begin(), seen.begin() + groups, group) != seen.begin() + groups;
    seen[groups++] = group;
    if (group == "key") {
      text = &e->key;
    } else {
      text = again ? fill.Find(group) : &fill.Field(group);
    }
    if (again) {
      *text += ' ';  // a second item of a field: joined to the first
    } else {
      text->clear();
    }
    any = false, glue = false;
    JoinCp(*text, rest, &any, &glue);
  }
}

}  // namespace

Entry RecordToEntry(const BibRecord& r) {
  Entry e;
  RecordToEntry(r, &e);
  return e;
}

void RecordToEntry(const BibRecord& r, Entry* out) {
  Entry& e = *out;
  e.line = 0;
  e.index = 0;
  e.warnings.clear();
  e.text = {};
  EntryFill fill(&e);
  const std::string_view subject = r.TextView(Field::kSubject);
  const EntryType& type = RecordType(r);
  e.type.assign(type.bibtex);
  if (subject != type.subject) fill.SetCp("subject", subject);

  // One for each thread that makes entries, reused record by record.
  thread_local SharedBack shared;
  ReadShared(r, type, &shared);
  AssignCp(e.authors, shared.authors);
  AssignCp(e.editors, shared.editors);
  if (std::any_of(std::begin(kTitleFields), std::end(kTitleFields),
                  [&](Field f) { return !r.TextView(f).empty(); })) {
    std::string& title = fill.Field("title");
    bool any = false, glue = false;
    for (Field f : kTitleFields) JoinCp(title, r.TextView(f), &any, &glue);
  }
  for (const auto& [field, value] : shared.fields) fill.SetCp(field, value);

  if (const std::string_view loc = r.TextView(Field::kLocation); !loc.empty()) {
    fill.SetCp(LooksLikeIsbn(loc) ? "isbn" : LooksLikeIssn(loc) ? "issn" : "library", loc);
  }
  if (const std::string_view kw = r.TextView(Field::kKeywords); !kw.empty()) {
    fill.SetCp("keywords", kw);
  }
  if (const std::string_view v = r.TextView(Field::kValue); !v.empty()) fill.SetCp("price", v);

  const std::string li = records::Unpack6(r.TextView(Field::kLiCode));
  const std::size_t b = li.find_first_not_of(' ');
  e.key.clear();
  if (b != std::string::npos) {
    const std::size_t end = li.find_last_not_of(' ');
    for (std::size_t i = b; i <= end; ++i) e.key += LowerChar(li[i]);
  }
  FillNoteItems(r, fill, &e);
  // Created: written when it is not what reading the entry back would make of its date (the
  // year's four digits are the same in code page 437 and UTF-8).
  const std::string_view created = r.TextView(Field::kCreated);
  if (!created.empty() && !IsFirstOfYear(created, shared.Get("year"))) {
    const std::string iso = CreatedToIso(created);
    if (iso.empty()) {
      fill.SetCp("timestamp", created);
    } else {
      fill.Field("timestamp") = iso;
    }
  }
  fill.Done();
}

bool LooksLikeIsbn(std::string_view s) {
  std::size_t digits = 0;
  for (char c : s) {
    if (IsDigit(c) || ((c == 'X' || c == 'x') && digits >= 9)) {
      ++digits;
    } else if (c != '-' && c != ' ') {
      return false;
    }
  }
  return digits == 10 || digits == 13;
}

bool LooksLikeIssn(std::string_view s) {
  return s.size() == 9 && s[4] == '-' && std::all_of(s.begin(), s.begin() + 4, IsDigit) &&
         std::all_of(s.begin() + 5, s.begin() + 8, IsDigit) && (IsDigit(s[8]) || s[8] == 'X');
}

namespace {

// The characters a key may not hold, each written '-'.
constexpr std::string_view kUnsafeKeyChars = " ,{}()\"#%'=\\~\t";

struct UnsafeKeyTable {
  std::array<bool, 256> unsafe{};
  UnsafeKeyTable() {
    for (char c : kUnsafeKeyChars) unsafe[static_cast<unsigned char>(c)] = true;
  }
};

void AppendSafeKey(std::string& out, std::string_view key) {
  static const UnsafeKeyTable table;
  for (char c : key) out += table.unsafe[static_cast<unsigned char>(c)] ? '-' : c;
}

bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The ASCII letters and digits of each code page 437 byte's plain Latin form ("U" for 0x9A,
// Ü), as a key takes them: ASCII bytes stand for themselves.
struct PlainKeyLetters {
  std::array<std::string, 128> high;  // bytes 128..255
  PlainKeyLetters() {
    for (std::size_t b = 0; b < high.size(); ++b) {
      for (char p : PlainLatin(Cp437ToUnicode(static_cast<std::uint8_t>(128 + b)))) {
        if (IsAsciiAlnum(static_cast<unsigned char>(p))) high[b] += p;
      }
    }
  }
};

// The author-year key of a record whose year (four digits, else empty) is known, into out.
void AppendAuthorYearKey(std::string& out, const BibRecord& r, std::string_view year) {
  static const PlainKeyLetters plain;
  // The first author's (or editor's) last name: Author1 up to the first ',' or ';' (or its
  // last word when it has neither), as plain ASCII letters. The marks and separators are
  // ASCII, which code page 437 and UTF-8 share, so the record's bytes are read as they are.
  std::string_view a = r.TextView(Field::kAuthor1);
  a = a.substr(0, a.find(';'));  // the first name, without an editor's mark
  for (std::string_view mark : {kEditorMark, std::string_view(" (eds.)")}) {
    if (a.ends_with(mark)) a.remove_suffix(mark.size());
  }
  if (const std::size_t end = a.find(','); end != std::string_view::npos) {
    a = a.substr(0, end);
  } else if (const std::size_t b = a.find_first_not_of(' '); b != std::string_view::npos) {
    a = a.substr(b, a.find_last_not_of(' ') - b + 1);
    if (const std::size_t sp = a.rfind(' '); sp != std::string_view::npos) a = a.substr(sp + 1);
  }
  const std::size_t start = out.size();
  for (char ch : a) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 128) {
      if (IsAsciiAlnum(c)) out += ch;
    } else {
      out += plain.high[c - 128];
    }
  }
  if (out.size() == start) out += "anon";
  if (year.empty()) {
    const std::string iso = CreatedToIso(r.TextView(Field::kCreated));
    out.append(std::string_view(iso).substr(0, 4));
  } else {
    out.append(year);
  }
}

// The four digits a year text starts with, else empty (LeadingYear without a copy).
std::string_view LeadingYearView(std::string_view s) {
  if (s.size() >= 4 && std::all_of(s.begin(), s.begin() + 4, IsDigit) &&
      (s.size() == 4 || !IsDigit(s[4]))) {
    return s.substr(0, 4);
  }
  return {};
}

// Candidate c of a base key: 0 the key itself, then a .. z, aa, ab, ... (lower case letters):
// the suffix of candidate c appended to out.
void AppendCandidateSuffix(std::string& out, std::size_t c) {
  if (c == 0) return;
  const std::size_t start = out.size();
  std::size_t k = c - 1;
  do {
    out += static_cast<char>('a' + k % 26);
    k = k / 26;
  } while (k-- > 0);
  std::reverse(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
}

}  // namespace

std::string SafeKey(std::string_view key) {
  std::string out;
  AppendSafeKey(out, key);
  return out;
}

std::string KeyFromAuthorYear(const BibRecord& r) {
  std::string out;
  AppendAuthorYearKey(out, r, RecordYear(r));
  return out;
}

namespace {

// The rest of a base key once its safe text is set.
void FinishBase(bool generated, KeyBase* base) {
  base->generated = generated;
  // The suffix is lower case already, so the lower-case candidate is the lower-case key's.
  base->lower.assign(base->safe);
  for (char& c : base->lower) c = LowerChar(c);
  base->hash = KeyTable::Hash(base->lower);
}

// A base key of the given key text.
void SetBase(std::string_view key, bool generated, KeyBase* base) {
  base->safe.clear();
  AppendSafeKey(base->safe, key);
  FinishBase(generated, base);
}

}  // namespace

std::string CitationKeys::Assign(const BibRecord& r) {
  return Assign(r, RecordToEntry(r).key);
}

std::string CitationKeys::Assign(const BibRecord& r, const std::string& stored) {
  std::string out;
  SetBase(stored.empty() ? KeyFromAuthorYear(r) : stored, stored.empty(), &base_);
  Give(base_, &out);
  return out;
}

std::string CitationKeys::Assign(const BibRecord& r, const Entry& e) {
  std::string out;
  MakeBase(r, e, &base_);
  Give(base_, &out);
  return out;
}

void CitationKeys::AssignTo(const BibRecord& r, Entry* e) {
  MakeBase(r, *e, &base_);
  Give(base_, &e->key);
}

void CitationKeys::MakeBase(const BibRecord& r, const Entry& e, KeyBase* base) {
  if (!e.key.empty()) {
    SetBase(e.key, false, base);
    return;
  }
  // The entry's year is the record's Publisher1 year in UTF-8: the same four digits. The made
  // key is built in base->lower, which FinishBase fills afresh.
  base->lower.clear();
  AppendAuthorYearKey(base->lower, r, LeadingYearView(e.Get("year")));
  base->safe.clear();
  AppendSafeKey(base->safe, base->lower);
  FinishBase(true, base);
}

void CitationKeys::Give(const KeyBase& base, std::string* key) {
  if (base.generated) ++generated_;
  // At most two keys are added below (the base, the candidate taken): their room first, so
  // the base's slot stays where it is.
  table_.MakeRoom(2);
  KeyTable::Slot& slot = table_.Find(base.lower, base.hash);
  std::size_t tried = slot.count;
  KeyTable::Slot* candidate = &slot;
  for (;;) {
    if (tried > 0) {
      candidate_.assign(base.lower);
      AppendCandidateSuffix(candidate_, tried);
      candidate = &table_.Find(candidate_);
    }
    if (!candidate->marked) break;
    ++tried;
  }
  candidate->marked = true;
  if (tried != 0) ++renamed_;
  slot.count = static_cast<std::uint32_t>(tried + 1);
  key->assign(base.safe);
  AppendCandidateSuffix(*key, tried);
}

}  // namespace tomo::exchange
