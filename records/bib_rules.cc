/*
 * Restates the fileblock parameters and the record's key builders in the form the checker compares
 * with, so its expectations follow the same definitions that databases are created from.
 */
#include "records/bib_rules.h"

#include "records/bib_fileblock.h"
#include "records/bibrecord.h"

namespace tomo::tomotool {

namespace rec = tomo::records;
using store::check::KeyEntry;

store::check::ExpectedLayout BibLayout() {
  store::check::ExpectedLayout layout;
  layout.recordLength = rec::kBibFileblock.record_length;
  for (int k = 0; k < rec::kBibFileblock.key_count; ++k) {
    const store::KeyDescriptor& d = rec::kBibFileblock.keys[k];
    layout.keys.push_back({d.KeyLength, d.AllowDuplicates != 0});
  }
  return layout;
}

std::vector<KeyEntry> BibExpectedKeys(std::span<const std::uint8_t> record) {
  const rec::BibRecord r = rec::BibRecord::FromBytes(record);
  std::vector<KeyEntry> out;
  const std::string author = rec::MakeAuthorKey(r);
  const std::string title = rec::MakeTitleKey(r);
  // The last value marks the entry as optional, which holds for an empty author or title.
  out.push_back({rec::kAuthorKeyNo, author, author.empty()});
  out.push_back({rec::kTitleKeyNo, title, title.empty()});
  out.push_back({rec::kAuthorTitleKeyNo, rec::MakeAuthorTitleKey(r), false});
  for (const std::string& word : rec::SplitKeywords(r.Text(rec::Field::kKeywords))) {
    // Words too short for the index are dropped here; a word repeated in the field yields an entry
    // each time.
    if (rec::IsIndexedKeyword(word)) out.push_back({rec::kKeywordKeyNo, word, false});
  }
  return out;
}

}  // namespace tomo::tomotool
