// Entries to records (EntryToRecord), and a record's shared lines read back as an entry's
// parts. The other ways and parts of the mapping: mapping_parts.h.
#include "formats/exchange/mapping.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "formats/exchange/entry_types.h"
#include "formats/exchange/mapping_parts.h"
#include "formats/exchange/packing.h"

namespace tomo::exchange {
namespace {

using mapping::Amount;
using mapping::CutAtTerm;
using mapping::JoinLine;
using mapping::kAuthorFields;
using mapping::KeywordsText;
using mapping::kKeyPrefix;
using mapping::kNoteItems;
using mapping::kTitleFields;
using mapping::LeadingYear;
using mapping::Lower;
using mapping::NoteItem;
using mapping::ReadShared;
using mapping::RecordType;
using mapping::SharedBack;
using mapping::Trim;
using mapping::TrimView;
using records::BibRecord;
using records::Field;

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

// The year of a record's Publisher1 (its four digits), else empty.
std::string mapping::RecordYear(const BibRecord& r) {
  return LeadingYear(UnpackPublisher(Trim(r.Text(Field::kPublisher1))).year);
}

// Appends line to a text joined as JoinLines joins (*glue: the last line was a piece of a
// word longer than a line; *any: the text has a line already); as UTF-8 when utf8.
void mapping::JoinLine(std::string& out, std::string_view line, bool utf8, bool* any, bool* glue) {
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

void mapping::JoinCp(std::string& out, std::string_view line, bool* any, bool* glue) {
  JoinLine(out, line, true, any, glue);
}

const EntryType& mapping::RecordType(const BibRecord& r) {
  const EntryType* type = TypeBySubject(r.TextView(Field::kSubject));
  return type ? *type : MiscType();
}

void mapping::ReadShared(const BibRecord& r, const EntryType& record_type, SharedBack* out) {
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

SharedBack mapping::ReadShared(const BibRecord& r, const EntryType& record_type) {
  SharedBack b;
  ReadShared(r, record_type, &b);
  return b;
}

SharedBack mapping::ReadShared(const BibRecord& r) {
  return ReadShared(r, RecordType(r));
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

}  // namespace tomo::exchange
