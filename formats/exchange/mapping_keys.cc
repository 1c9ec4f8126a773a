// Citation keys: author-year keys of records and the unique keys of an export.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "formats/exchange/key_table.h"
#include "formats/exchange/mapping.h"
#include "formats/exchange/mapping_parts.h"
#include "formats/exchange/packing.h"

namespace tomo::exchange {
namespace {

using mapping::LeadingYearView;
using mapping::LowerChar;
using mapping::RecordYear;
using mapping::TrimView;
using records::BibRecord;
using records::Field;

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
  } else {
    a = TrimView(a);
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
