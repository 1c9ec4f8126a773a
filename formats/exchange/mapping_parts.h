// The parts the files of the mapping share: mapping.cc (entries to records, and a record's
// shared lines read back), mapping_text.cc (text, lines, dates), mapping_entry.cc (records to
// entries), mapping_keys.cc (citation keys). The mapping itself is described in mapping.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/exchange/entry_types.h"
#include "formats/exchange/mapping.h"
#include "records/bibrecord.h"

namespace tomo::exchange::mapping {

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
inline char LowerChar(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// s with LowerChar applied to every character.
std::string Lower(std::string_view s);
// s without the blanks at its ends.
// s without its leading and trailing blanks.
std::string_view TrimView(std::string_view s);
std::string Trim(std::string_view s);
// s split at every sep (an empty piece between two seps, or at an end, is kept).
std::vector<std::string> Split(std::string_view s, std::string_view sep);

inline bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Four digits at the start of s ("1998", "1998-05-01", "1990a"): the year, else empty.
std::string LeadingYear(std::string_view s);
// The same without a copy.
std::string_view LeadingYearView(std::string_view s);
// Keywords as the record keeps them: in a list delimited by commas or semicolons the blanks
// inside a term become '-' (the keyword index splits at blanks too), the terms are joined by
// their delimiter and one blank. A list without delimiters is kept as it is.
std::string KeywordsText(std::string_view text);
// Text cut to `width` at the last delimiter (a blank, comma or semicolon) before it.
std::string CutAtTerm(const std::string& text, std::size_t width);
// The amount in a price text ("US\$24.95", "24,95 EUR"): digits with one decimal point.
std::string Amount(std::string_view price);

constexpr records::Field kAuthorFields[] = {records::Field::kAuthor1, records::Field::kAuthor2};
constexpr records::Field kTitleFields[] = {records::Field::kTitle1, records::Field::kTitle2,
                                           records::Field::kTitle3};

// The year of a record's Publisher1 (its four digits), else empty.
std::string RecordYear(const records::BibRecord& r);

// Appends line to a text joined as JoinLines joins (*glue: the last line was a piece of a
// word longer than a line; *any: the text has a line already); as UTF-8 when utf8.
void JoinLine(std::string& out, std::string_view line, bool utf8, bool* any, bool* glue);
// JoinLine as UTF-8.
void JoinCp(std::string& out, std::string_view line, bool* any, bool* glue);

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
// The entry type a record's Subject names (Misc for none).
const EntryType& RecordType(const records::BibRecord& r);
SharedBack ReadShared(const records::BibRecord& r);
// The same for a record whose entry type is known.
SharedBack ReadShared(const records::BibRecord& r, const EntryType& record_type);
// The same into *out (its vectors reused).
void ReadShared(const records::BibRecord& r, const EntryType& record_type, SharedBack* out);

}  // namespace tomo::exchange::mapping
