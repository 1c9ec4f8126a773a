#include "formats/exchange/mapping.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <initializer_list>

#include "formats/exchange/entry_types.h"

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
constexpr NoteItem kNoteItems[] = {
    {"note", ""}, {"url", "URL: "}, {"doi", "DOI: "}, {"abstract", "Abstract: "}};

// Fields the readers consume themselves or that carry nothing of the entry.
constexpr std::string_view kSilentFields[] = {"crossref"};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Trim(std::string_view s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(' ');
  return std::string(s.substr(b, e - b + 1));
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

std::string JoinNonEmpty(std::initializer_list<std::string_view> parts, std::string_view sep) {
  std::string out;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += sep;
    out += p;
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

// A year as Publisher1 ends with it: four digits, perhaps a letter ("1990a").
bool LooksLikeYear(std::string_view s) {
  return (s.size() == 4 || (s.size() == 5 && std::isalpha(static_cast<unsigned char>(s[4])))) &&
         std::all_of(s.begin(), s.begin() + 4, IsDigit);
}

// Pages as Publisher2 ends with them: "64--76", "xvi + 169", "200": digits, roman numerals,
// dashes, "+" and blanks, with a digit, or a lower-case roman number alone.
bool LooksLikePages(std::string_view s) {
  if (s.empty() || s.size() > 24) return false;
  bool digit = false;
  for (char c : s) {
    if (IsDigit(c)) {
      digit = true;
    } else if (c == '\0' || !std::strchr("-+ ivxlcdmIVXLCDM", c)) {
      return false;
    }
  }
  return digit || (s.size() <= 8 && s.find_first_not_of("ivxlcdm") == std::string_view::npos);
}

bool LooksLikeVolume(std::string_view s) {
  return !s.empty() && s.size() <= 10 && IsDigit(s[0]) && s.find(' ') == std::string_view::npos;
}

int MonthNumber(std::string_view name) {
  if (name.size() < 3) return 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (Lower(name.substr(0, 3)) == Lower(kMonths[i])) return static_cast<int>(i) + 1;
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

// Names and the lines of Author1/Author2.
std::string NamesText(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (n.empty()) continue;
    if (!out.empty()) out += "; ";
    out += n;
  }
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

class Mapper {
 public:
  Mapper(const Entry& e, MappedRecord* m) : e_(e), m_(m) {}

  // The text of the first of the fields that is present and not empty; it is marked used.
  std::string First(std::initializer_list<std::string_view> names) {
    for (std::string_view n : names) {
      const std::string& v = e_.Get(n);
      if (!v.empty()) {
        used_.emplace_back(n);
        return v;
      }
    }
    return {};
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
      if (std::find(std::begin(kSilentFields), std::end(kSilentFields), name) !=
          std::end(kSilentFields)) {
        continue;
      }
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

std::vector<std::string> RecordLines(const BibRecord& r, std::span<const Field> fields) {
  std::vector<std::string> out;
  for (Field f : fields) out.push_back(r.Text(f));
  return out;
}

// The year a record's Publisher1 ends with, else empty.
std::string RecordYear(const BibRecord& r) {
  const std::vector<std::string> parts = Split(r.Text(Field::kPublisher1), ", ");
  return LooksLikeYear(parts.back()) ? parts.back().substr(0, 4) : std::string();
}

// The note items of a record: the note lines grouped at the lines that start with a prefix.
std::vector<std::pair<std::string, std::string>> NoteItems(const BibRecord& r) {
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  for (int i = 1; i <= static_cast<int>(records::kNoteLines); ++i) {
    const std::string line = r.Note(i);
    if (line.empty()) continue;
    std::string field;
    std::string rest = line;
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
    if (field.empty() && !groups.empty() && groups.back().first != "key") {
      groups.back().second.push_back(rest);
    } else {
      groups.push_back({field.empty() ? "note" : field, {rest}});
    }
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& [field, lines] : groups) {
    std::string text = JoinLines(lines, kLineWidth);
    bool merged = false;
    for (auto& o : out) {
      if (o.first == field) {  // a second note item: joined to the first
        o.second += " " + text;
        merged = true;
      }
    }
    if (!merged) out.emplace_back(field, std::move(text));
  }
  return out;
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

std::string CreatedToIso(std::string_view created) {
  if (created.size() != 7 || !IsDigit(created[0]) || !IsDigit(created[1]) || !IsDigit(created[5]) ||
      !IsDigit(created[6])) {
    return {};
  }
  const int month = MonthNumber(created.substr(2, 3));
  if (month == 0 || Lower(created.substr(2, 3)) != Lower(kMonths[month - 1])) return {};
  const int yy = (created[5] - '0') * 10 + (created[6] - '0');
  const int year = yy >= 70 ? 1900 + yy : 2000 + yy;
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

  // Names: the authors, else the editors.
  const std::vector<std::string>& names = e.authors.empty() ? e.editors : e.authors;
  if (!e.authors.empty() && !e.editors.empty()) m.not_kept.push_back("editor");
  std::vector<std::string> cp_names;
  for (const std::string& n : names) cp_names.push_back(map.Cp(n));
  map.SetLines(kAuthorFields, e.authors.empty() ? "Editor" : "Author", NamesText(cp_names));

  std::string title = map.First({"title"});
  if (const std::string sub = map.First({"subtitle"}); !sub.empty()) title += ": " + sub;
  map.SetLines(kTitleFields, "Title", map.Cp(title));

  std::string year = map.First({"year"});
  const std::string date = map.First({"date"});
  if (year.empty()) year = LeadingYear(date);
  map.SetLine(
      Field::kPublisher1, "Publisher",
      map.Cp(JoinNonEmpty({map.First({"publisher", "institution", "school", "organization"}),
                           map.First({"address", "location"}), year},
                          ", ")));
  map.SetLine(Field::kPublisher2, "Journal",
              map.Cp(JoinNonEmpty({map.First({"journal", "journaltitle", "booktitle"}),
                                   map.First({"volume"}), map.First({"pages"})},
                                  ", ")));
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
    m.cut.push_back("Keywords (" + std::to_string(kept.size()) + " of " +
                    std::to_string(keywords.size()) + " characters)");
    r.SetText(Field::kKeywords, kept);
  } else {
    r.SetText(Field::kKeywords, keywords);
  }

  // The citation key: in LiCode, and in a note line when LiCode cannot hold it as it is.
  std::vector<std::string> note_items;
  if (!e.key.empty()) {
    const std::string key = map.Cp(e.key);
    r.SetText(Field::kLiCode, records::Pack6(key, records::Describe(Field::kLiCode).max_length));
    // Written back as the lower-cased LiCode unless a note line gives it.
    if (Lower(Trim(records::Unpack6(r.Text(Field::kLiCode)))) != key) {
      note_items.push_back(std::string(kKeyPrefix) + key);
    }
  }

  std::string created =
      DateToCreated(map.First({"timestamp", "creationdate", "date-added", "bibdate", "added-at"}));
  // A date that is no day ("1988/summer/") still leaves the year to go by, not today.
  if (created.empty()) created = DateToCreated(date);
  if (created.empty()) created = DateToCreated(year);
  if (created.empty()) created = std::string(today);
  r.SetText(Field::kCreated, created);

  if (const std::string price = map.First({"price"}); !price.empty()) {
    map.SetLine(Field::kValue, "Value", Amount(price));
  }

  for (const NoteItem& item : kNoteItems) {
    if (const std::string v = map.First({item.field}); !v.empty()) {
      note_items.push_back(std::string(item.prefix) + map.Cp(v));
    }
  }
  std::size_t line = 1;
  for (const std::string& item : note_items) {
    bool cut = false;
    const std::size_t room = item.starts_with(kKeyPrefix) ? 1 : records::kNoteLines + 1 - line;
    const std::vector<std::string> lines = FillLines(item, room, kLineWidth, &cut);
    for (const std::string& l : lines) r.SetNote(static_cast<int>(line++), l);
    if (cut) {
      std::string label;  // the item's prefix ("Abstract: "); a note has none
      for (const NoteItem& n : kNoteItems) {
        if (!n.prefix.empty() && item.starts_with(n.prefix)) label = std::string(n.prefix);
      }
      m.cut.push_back("Note (" + label + std::to_string(item.size()) +
                      " characters, not all fit in 10 lines)");
    }
    if (line > records::kNoteLines) break;
  }
  map.ReportUnused();
  return m;
}

Entry RecordToEntry(const BibRecord& r) {
  Entry e;
  const std::string subject = r.Text(Field::kSubject);
  const EntryType* type = TypeBySubject(subject);
  e.type = std::string(type ? type->bibtex : MiscType().bibtex);
  if (!type || subject != type->subject) e.Set("subject", Cp437ToUtf8(subject));

  const std::string names = JoinLines(RecordLines(r, kAuthorFields), kLineWidth);
  if (!names.empty()) {
    for (const std::string& n : Split(names, "; ")) {
      if (!Trim(n).empty()) e.authors.push_back(Cp437ToUtf8(Trim(n)));
    }
  }
  const std::string title = JoinLines(RecordLines(r, kTitleFields), kLineWidth);
  if (!title.empty()) e.Set("title", Cp437ToUtf8(title));

  // Publisher1: everything before a closing year is the publisher (a joined address stays in
  // it); the year alone is the year.
  std::vector<std::string> pub = Split(r.Text(Field::kPublisher1), ", ");
  std::string year;
  if (pub.size() >= 1 && LooksLikeYear(pub.back())) {
    year = pub.back();
    pub.pop_back();
  }
  std::string publisher;
  for (const std::string& p : pub) publisher += (publisher.empty() ? "" : ", ") + p;
  if (!publisher.empty()) {
    const std::string_view field =
        e.type == "techreport" || e.type == "report"                               ? "institution"
        : e.type == "phdthesis" || e.type == "mastersthesis" || e.type == "thesis" ? "school"
                                                                                   : "publisher";
    e.Set(field, Cp437ToUtf8(publisher));
  }
  if (!year.empty()) e.Set("year", year);

  // Publisher2: journal (or book title), volume, pages.
  std::vector<std::string> p2 = Split(r.Text(Field::kPublisher2), ", ");
  std::string pages, volume;
  if (!p2.back().empty() && LooksLikePages(p2.back())) {
    pages = p2.back();
    p2.pop_back();
    if (!p2.empty() && LooksLikeVolume(p2.back())) {
      volume = p2.back();
      p2.pop_back();
    }
  }
  std::string container;
  for (const std::string& p : p2) container += (container.empty() ? "" : ", ") + p;
  if (!container.empty()) {
    const bool article = e.type == "article" || e.type == "periodical" || e.type == "review";
    e.Set(article ? "journal" : "booktitle", Cp437ToUtf8(container));
  }
  if (!volume.empty()) e.Set("volume", volume);
  if (!pages.empty()) e.Set("pages", Cp437ToUtf8(pages));

  if (const std::string loc = r.Text(Field::kLocation); !loc.empty()) {
    e.Set(LooksLikeIsbn(loc) ? "isbn" : LooksLikeIssn(loc) ? "issn" : "library", Cp437ToUtf8(loc));
  }
  if (const std::string kw = r.Text(Field::kKeywords); !kw.empty()) {
    e.Set("keywords", Cp437ToUtf8(kw));
  }
  if (const std::string v = r.Text(Field::kValue); !v.empty()) e.Set("price", Cp437ToUtf8(v));

  const std::string li = Trim(records::Unpack6(r.Text(Field::kLiCode)));
  e.key = Lower(li);
  for (auto& [field, text] : NoteItems(r)) {
    if (field == "key") {
      e.key = Cp437ToUtf8(text);
    } else {
      e.Set(field, Cp437ToUtf8(text));
    }
  }
  // Created: written when it is not what reading the entry back would make of its date.
  const std::string created = r.Text(Field::kCreated);
  if (!created.empty() && DateToCreated(year) != created) {
    const std::string iso = CreatedToIso(created);
    e.Set("timestamp", iso.empty() ? Cp437ToUtf8(created) : iso);
  }
  return e;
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

std::string SafeKey(std::string_view key) {
  std::string out;
  for (char c : key) out += std::strchr(" ,{}()\"#%'=\\~\t", c) && c ? '-' : c;
  return out;
}

std::string KeyFromAuthorYear(const BibRecord& r) {
  // The first author's last name: Author1 up to the first ',' or ';' (or its last word when
  // it has neither), as plain ASCII letters.
  std::string a = Cp437ToUtf8(r.Text(Field::kAuthor1));
  const std::size_t end = a.find_first_of(",;");
  if (end != std::string::npos) {
    a.resize(end);
  } else if (const std::size_t sp = Trim(a).rfind(' '); sp != std::string::npos) {
    a = Trim(a).substr(sp + 1);
  }
  std::string name;
  for (std::size_t pos = 0; pos < a.size();) {
    const char32_t c = DecodeUtf8(a, &pos, nullptr);
    if (c < 128) {
      if (std::isalnum(static_cast<int>(c))) name += static_cast<char>(c);
    } else {
      for (char p : PlainLatin(c)) {
        if (std::isalnum(static_cast<unsigned char>(p))) name += p;
      }
    }
  }
  if (name.empty()) name = "anon";
  std::string year = RecordYear(r);
  if (year.empty()) {
    const std::string iso = CreatedToIso(r.Text(Field::kCreated));
    if (!iso.empty()) year = iso.substr(0, 4);
  }
  return name + year;
}

std::string CitationKeys::Assign(const BibRecord& r) {
  return Assign(r, RecordToEntry(r).key);
}

namespace {

// Candidate c of a base key: 0 the key itself, then a .. z, aa, ab, ... (lower case letters).
std::string KeyCandidate(const std::string& key, std::size_t c) {
  if (c == 0) return key;
  std::string suffix;
  std::size_t k = c - 1;
  do {
    suffix.insert(suffix.begin(), static_cast<char>('a' + k % 26));
    k = k / 26;
  } while (k-- > 0);
  return key + suffix;
}

}  // namespace

std::string CitationKeys::Assign(const BibRecord& r, const std::string& stored) {
  std::string key = stored;
  if (key.empty()) {
    key = KeyFromAuthorYear(r);
    ++generated_;
  }
  key = SafeKey(key);
  // The suffix is lower case already, so the lower-case candidate is the lower-case key's.
  const std::string lower = Lower(key);
  std::size_t& tried = tried_[lower];
  std::string candidate = KeyCandidate(lower, tried);
  while (taken_.count(candidate)) candidate = KeyCandidate(lower, ++tried);
  if (tried != 0) ++renamed_;
  const std::string unique = tried == 0 ? key : KeyCandidate(key, tried);
  taken_.insert(std::move(candidate));
  ++tried;
  return unique;
}

}  // namespace tomo::exchange
