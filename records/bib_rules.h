// What the fileblock checker must know of a bibliographic database: its parameters and the
// index entries each live record must have under the key rules of the bibliographic record.
#pragma once

#include "store/check/checker.h"

namespace tomo::tomotool {

// Record length 1403 and the four keys (15, 15, 20, 15), all with duplicates.
store::check::ExpectedLayout BibLayout();

// The entries of one live 1403-byte record:
//   key 1 the author key, key 2 the title key: required when not empty; an empty one is
//     optional (adding, importing and rebuilding insert it, an edit that empties the field
//     erases it and inserts none);
//   key 3 one entry per keyword word of two or more characters (first nine words);
//   key 4 the packed author-title key, always.
std::vector<store::check::KeyEntry> BibExpectedKeys(std::span<const std::uint8_t> record);

}  // namespace tomo::tomotool
