// Citation keys: author-year keys of records and the unique keys of an export.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "formats/exchange/mapping.h"
#include "formats/exchange/mapping_parts.h"
#include "formats/exchange/packing.h"

namespace tomo::exchange {
namespace {

using mapping::LeadingYear;
using mapping::Lower;
using mapping::RecordYear;
using mapping::Trim;
using records::BibRecord;
using records::Field;

// The author-year key of a record whose Publisher1 year (its four digits, else empty) is known.
std::string AuthorYearKey(const BibRecord& r, std::string year) {
  // The first author's (or editor's) last name: Author1 up to the first ',' or ';' (or its
  // last word when it has neither), as plain ASCII letters.
  std::string a = Cp437ToUtf8(r.Text(Field::kAuthor1));
  a.resize(std::min(a.size(), a.find(';')));  // the first name, without an editor's mark
  for (std::string_view mark : {kEditorMark, std::string_view(" (eds.)")}) {
    if (a.ends_with(mark)) a.resize(a.size() - mark.size());
  }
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
  if (year.empty()) {
    const std::string iso = CreatedToIso(r.Text(Field::kCreated));
    if (!iso.empty()) year = iso.substr(0, 4);
  }
  return name + year;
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

std::string KeyCandidate(const std::string& key, std::size_t c) {
  std::string out = key;
  AppendCandidateSuffix(out, c);
  return out;
}

}  // namespace

std::string SafeKey(std::string_view key) {
  std::string out;
  for (char c : key) out += std::strchr(" ,{}()\"#%'=\\~\t", c) && c ? '-' : c;
  return out;
}

std::string KeyFromAuthorYear(const BibRecord& r) {
  return AuthorYearKey(r, RecordYear(r));
}

std::string CitationKeys::Assign(const BibRecord& r) {
  return Assign(r, RecordToEntry(r).key);
}

std::string CitationKeys::Assign(const BibRecord& r, const std::string& stored) {
  return stored.empty() ? Unique(KeyFromAuthorYear(r), true) : Unique(stored, false);
}

std::string CitationKeys::Assign(const BibRecord& r, const Entry& e) {
  // The entry's year is the record's Publisher1 year in UTF-8: the same four digits.
  return e.key.empty() ? Unique(AuthorYearKey(r, LeadingYear(e.Get("year"))), true)
                       : Unique(e.key, false);
}

std::string CitationKeys::Unique(std::string key, bool generated) {
  if (generated) ++generated_;
  key = SafeKey(key);
  // The suffix is lower case already, so the lower-case candidate is the lower-case key's.
  const std::string lower = Lower(key);
  std::size_t& tried = tried_[lower];
  // The first candidate not taken is taken by this record (one lookup a try).
  std::string candidate = KeyCandidate(lower, tried);
  while (!taken_.insert(candidate).second) {
    candidate.resize(lower.size());
    AppendCandidateSuffix(candidate, ++tried);
  }
  if (tried != 0) ++renamed_;
  std::string unique = std::move(key);
  AppendCandidateSuffix(unique, tried);
  ++tried;
  return unique;
}

}  // namespace tomo::exchange
