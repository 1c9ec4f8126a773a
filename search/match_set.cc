/*
 * Collects record numbers in a fixed array and hands them out by 1-based position. Add refuses
 * match 1001, whereas AddScanMatch still counts it, which is what marks an overrun.
 */
#include "search/match_set.h"

namespace tomo::search {

void MatchSet::Clear() {
  entries.fill(0);
  count = 0;
}

bool MatchSet::Add(store::RecNo number) {
  if (count >= kMatchLimit) return false;
  entries[static_cast<std::size_t>(count++)] = number;
  return true;
}

void MatchSet::AddScanMatch(store::RecNo number) {
  if (count >= kMatchCountExceeded) return;
  // Match 1000 fills entry 999; match 1001 raises the count without a store.
  ++count;
  if (count <= kMatchLimit) entries[static_cast<std::size_t>(count - 1)] = number;
}

store::RecNo MatchSet::At(int i) const {
  if (i < 1 || i > Browsable()) return 0;
  return entries[static_cast<std::size_t>(i - 1)];
}

void SearchState::SetTitle(std::string_view text) {
  title.assign(text.substr(0, kSearchTitleLength));
}

SearchState& TheSearchState() {
  static SearchState state;
  return state;
}

}  // namespace tomo::search
