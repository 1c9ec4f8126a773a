// The fileblock parameters of a bibliographic database: every NAME.DAT / NAME.IX pair is
// created with them (TOMONET's database creation) and reorganised with them (TFIX, tomotool).
// Only the store's parameter types are used here; nothing links the store.
#pragma once

#include <cstdint>
#include "records/bibrecord.h"
#include "store/isam.h"

namespace tomo::records {

inline constexpr std::int16_t kBibKeyCount = 4;
inline constexpr int kAuthorKeyNo = 1;
inline constexpr int kTitleKeyNo = 2;
inline constexpr int kKeywordKeyNo = 3;
inline constexpr int kAuthorTitleKeyNo = 4;

struct BibFileblockParameters {
  std::int32_t record_length;
  std::int16_t key_count;
  store::KeyDescriptors keys;  // entries 0..3 for keys 1..4, the rest unused (zero)
};

inline constexpr BibFileblockParameters MakeBibFileblockParameters() {
  BibFileblockParameters p{static_cast<std::int32_t>(kRecordLength), kBibKeyCount, {}};
  p.keys[kAuthorKeyNo - 1] = {static_cast<std::uint8_t>(kAuthorKeyLength), 1};
  p.keys[kTitleKeyNo - 1] = {static_cast<std::uint8_t>(kTitleKeyLength), 1};
  p.keys[kKeywordKeyNo - 1] = {static_cast<std::uint8_t>(kKeywordLength), 1};
  p.keys[kAuthorTitleKeyNo - 1] = {static_cast<std::uint8_t>(kAuthorTitleKeyLength), 1};
  return p;
}

// Record length 1403, four keys: (15, duplicates), (15, dup.), (20, dup.), (15, dup.).
inline constexpr BibFileblockParameters kBibFileblock = MakeBibFileblockParameters();

}  // namespace tomo::records
