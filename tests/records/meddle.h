// What another station does to record 1 of a bibliographic database while this station holds
// a copy of it: retitles it, changes only the case of its title, or erases it, each through
// the record operations under the lock.
#pragma once

#include <string_view>

#include "records/record_ops.h"

namespace tomo::records::testing {

enum class Meddle { kChangeTitle, kChangeCaseOnly, kErase };

inline constexpr std::string_view kTheirTitle = "Their title";

// case_only_title: record 1's title in other capitals. True when the change was made.
inline bool DoMeddle(store::Fileblock* fb, Meddle m, std::string_view case_only_title) {
  store::LockRetry retry;
  BibRecord r;
  store::RecordRead(fb, 1, r.data(), false);
  if (!store::IsamSucceeded()) return false;
  if (m == Meddle::kErase) return EraseRecord(fb, 1, r, retry).ok();
  BibRecord changed = r;
  changed.SetText(Field::kTitle1, m == Meddle::kChangeTitle ? kTheirTitle : case_only_title);
  return RewriteRecord(fb, 1, r, changed, retry).ok();
}

}  // namespace tomo::records::testing
