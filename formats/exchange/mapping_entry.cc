// Records to entries (RecordToEntry): the record's fields back under the entry's names.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "formats/exchange/entry_types.h"
#include "formats/exchange/mapping.h"
#include "formats/exchange/mapping_parts.h"
#include "formats/exchange/packing.h"

namespace tomo::exchange {
namespace {

using mapping::IsDigit;
using mapping::JoinCp;
using mapping::kKeyPrefix;
using mapping::kNoteItems;
using mapping::kTitleFields;
using mapping::LeadingYear;
using mapping::LowerChar;
using mapping::NoteItem;
using mapping::ReadShared;
using mapping::RecordType;
using mapping::SharedBack;
using records::BibRecord;
using records::Field;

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

}  // namespace tomo::exchange
