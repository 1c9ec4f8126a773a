// The mapping between an exchange entry and the record (docs/exchange.md has the table):
//
//   Author1, Author2   author names ("Last, First; Last, First"), then the editors marked
//                      " (ed.)"; whole names filled into two lines of 70, a list cut at the
//                      end in "et al." (packing.h)
//   Title1..Title3     title (": " subtitle), filled into three lines of 70 at blanks
//   Publisher1         "address: publisher, month year": publisher | institution | school |
//                      organization, address | location, month, year (or the year of date)
//   Publisher2         "container, volume(number), pages" (labelled where needed): journal |
//                      journaltitle | booktitle and its numbers (packing.h has the forms)
//   Location           library | lccn | callnumber | call-number, else isbn, else issn
//   Subject            the entry type's name ("Article", "InProceedings"); a misc entry
//                      with a subject field: that subject (a record's Subject that names no
//                      entry type is written as misc with subject, so it comes back)
//   Keywords           keywords; the blanks inside one term of a delimited list become '-'
//   LiCode             the citation key (six-bit packed: capitals, 40 characters)
//   Created            timestamp | creationdate | date-added | bibdate | added-at, as ddnnnyy;
//                      else the publication date (date, or 1 January of year); else today
//   Value              the amount in price
//   Note 1..10         "Key: " key when LiCode cannot hold it exactly (lower case, more than
//                      40 characters, characters outside the six-bit set), note, then
//                      "URL: " url, "DOI: " doi, "Crossref: " crossref, "Price: " a price
//                      that is more than its amount, "Abstract: " abstract, each from
//                      a new line, filled at blanks (a word longer than a line is cut into
//                      70-character pieces)
//
// Every other field is not kept and is named in the result; text that does not fit is cut at
// a name, term or word and said so, under the entry's own field name. The record made is read
// back, and a shared part that does not come back as it went in is reported as changed.
// Writing a record takes the same table backwards, so a record read from what was written has
// every field above back as it was; lines of Title and Note come back filled by the rule
// above (typed line breaks are not kept).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/exchange/entry.h"
#include "formats/exchange/key_table.h"
#include "formats/exchange/text_codec.h"
#include "records/bibrecord.h"

namespace tomo::exchange {

inline constexpr std::size_t kLineWidth = 70;

struct MappedRecord {
  records::BibRecord record;
  std::vector<std::string> not_kept;  // field names of the entry the record has no place for
  std::vector<std::string> cut;       // what did not fit, e.g. "Title (93 of 250 characters)"
  std::vector<std::string> changed;   // a part that reads back otherwise, e.g. "pages (...)"
  std::string unknown_type;           // an entry type without a row of its own (kept as Misc)
  TextReport text;
  // The import report's lines for this entry (none when nothing was lost or changed).
  std::vector<std::string> Notes() const;
};

MappedRecord EntryToRecord(const Entry& entry, std::string_view today);
// The entry of a record; key is the unpacked LiCode (empty when LiCode is empty).
Entry RecordToEntry(const records::BibRecord& r);
// The same into *e, its strings reused (a walk over many records keeps one entry).
void RecordToEntry(const records::BibRecord& r, Entry* e);

// Text filled into at most `lines` lines of `width` characters at blanks; *cut tells whether
// text was left over. FillLines and JoinLines are inverses for single-blank text.
std::vector<std::string> FillLines(std::string_view text, std::size_t lines, std::size_t width,
                                   bool* cut);
std::string JoinLines(const std::vector<std::string>& lines, std::size_t width);

// Created ("05Mar93") as an ISO date "1993-03-05": the two digits name the latest year that
// is not after the current one ("02Nov54" is 1954, "21Dec26" 2026 in 2027); empty when it is
// not such a date. And any usual date text as ddnnnyy (empty when none).
std::string CreatedToIso(std::string_view created);
std::string CreatedToIso(std::string_view created, int current_year);
std::string DateToCreated(std::string_view text);

// Citation keys for the records of one export: the stored key (LiCode) when there is one,
// otherwise the first author's last name and the year ("Knuth1984"); a key already given in
// this export gets a suffix a, b, ... z, aa, ab, ... (keys are compared without case): the
// first suffix, in that order, that makes a key not yet given.
//
// A record's base key (before the suffix) depends on the record alone, so it may be worked out
// on any thread (MakeBase); the keys are given (Give) in the order of the records.
struct KeyBase {
  std::string safe;        // the stored or made key, its unsafe characters '-' (SafeKey)
  std::string lower;       // safe in lower case
  std::uint64_t hash = 0;  // of lower (KeyTable::Hash)
  bool generated = false;  // made from author and year
};

class CitationKeys {
 public:
  std::string Assign(const records::BibRecord& r);
  // The same when the record's entry is at hand: stored is its key (RecordToEntry(r).key).
  std::string Assign(const records::BibRecord& r, const std::string& stored);
  // The same when the record's entry is at hand (RecordToEntry(r)): its key and its year.
  std::string Assign(const records::BibRecord& r, const Entry& e);
  // The same into the entry: e->key (the stored key) becomes the key given.
  void AssignTo(const records::BibRecord& r, Entry* e);

  // The base key of a record whose entry is at hand, into *base (its strings reused).
  static void MakeBase(const records::BibRecord& r, const Entry& e, KeyBase* base);
  // The key given for the next record's base, into *key.
  void Give(const KeyBase& base, std::string* key);
  // Room for the keys of this many records made at once (the table need not grow as it fills).
  void Expect(std::size_t records) { table_.MakeRoom(records + records / 4); }
  // A hint that base will be given soon (its place in the table is asked for).
  void Prefetch(const KeyBase& base) const { table_.Prefetch(base.hash); }

  std::size_t generated() const { return generated_; }
  std::size_t renamed() const { return renamed_; }

 private:
  // Per key given or tried (lower case): marked when it was given; its count, as a base key,
  // how many of its candidates (the key itself, then each suffix in turn) are known to be
  // taken. Keys are only ever added, so a later search for the same base starts there: an
  // export stays linear when many records make one key.
  KeyTable table_;
  KeyBase base_;           // kept from record to record
  std::string candidate_;  // likewise
  std::size_t generated_ = 0;
  std::size_t renamed_ = 0;
};
// The key made from a record's author and year (before the uniqueness suffix).
std::string KeyFromAuthorYear(const records::BibRecord& r);
// ISBN-10 / ISBN-13 (digits, a final X, hyphens, blanks) and ISSN ("0025-5610") shapes.
bool LooksLikeIsbn(std::string_view s);
bool LooksLikeIssn(std::string_view s);
// A key as the formats accept it: blanks and , { } ( ) " # % ' = \ ~ become '-'.
std::string SafeKey(std::string_view key);

}  // namespace tomo::exchange
