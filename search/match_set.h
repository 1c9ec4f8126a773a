// The matches of a search: the record numbers collected by an indexed search or a scan, in
// the order the browser pages through them, and the title of the search that made them.
//
// Invariants: count is 0..1001; entries[0 .. min(count, 1000) - 1] are the matches, every other
// entry is 0. A count of 1001 says a scan found more than 1000 matches ("limit exceeded"): the
// first 1000 are kept, the rest only counted up to 1001. Indexed searches stop at 1000.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "store/isam.h"

namespace tomo::search {

inline constexpr int kMatchLimit = 1000;
inline constexpr int kMatchCountExceeded = kMatchLimit + 1;
inline constexpr std::size_t kSearchTitleLength = 29;

struct MatchSet {
  std::array<store::RecNo, kMatchLimit> entries{};
  int count = 0;

  // Every entry 0, count 0: done before every search collects.
  void Clear();
  // The indexed rule: stores while below the limit; false when the set is full.
  bool Add(store::RecNo number);
  // The scan rule: the count rises to at most 1001, the number is kept while the count is at
  // most 1000.
  void AddScanMatch(store::RecNo number);
  bool LimitExceeded() const { return count > kMatchLimit; }
  // The matches the browser offers: the count, at most 1000.
  int Browsable() const { return count < kMatchLimit ? count : kMatchLimit; }
  // Match number i (1-based, 1..Browsable()); 0 outside.
  store::RecNo At(int i) const;
};

// The process-wide state shared by the searches and the match browser.
struct SearchState {
  MatchSet matches;
  std::string title;  // SearchTitle: at most 29 characters
  void SetTitle(std::string_view text);
};
SearchState& TheSearchState();

}  // namespace tomo::search
