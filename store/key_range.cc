/*
 * Walks the entries of one key that begin with a prefix, fetching them in batches and handing them
 * out singly or as the rest of a batch. Both ways share one position, and Fetch runs only when the
 * batch is used up. The last entry handed out tells the next fetch where to resume.
 */
#include "store/key_range.h"

#include <algorithm>
#include <utility>

namespace tomo::store {

KeyRangeReader::KeyRangeReader(Fileblock* handle, int keyNo, std::string prefix, std::int32_t batch)
    : handle_(handle), keyNo_(keyNo), prefix_(std::move(prefix)), batch_(std::max(batch, 1)) {}

bool KeyRangeReader::Fetch() {
  const std::int64_t left = limit_ - read_;
  if (left <= 0) {
    ended_ = true;
    return false;
  }
  // With a limit of 25 and batches of 10, the fetches ask for 10, 10 and 5.
  const auto ask = static_cast<std::int32_t>(std::min<std::int64_t>(batch_, left));
  auto collect = [&] {
    KeyCollectEntries(handle_, keyNo_, prefix_, started_ ? &last_ : nullptr, ask, entries_);
  };
  if (retry_ != nullptr) {
    WithLockRetry(*retry_, collect);
  } else {
    collect();
  }
  started_ = true;
  ++batches_;
  next_ = 0;
  if (!IsamSucceeded()) {
    error_ = IsamError();
    entries_.clear();
    ended_ = true;
    return false;
  }
  read_ += static_cast<std::int64_t>(entries_.size());
  // A short batch is the end of the range: no further call is needed.
  if (entries_.size() < static_cast<std::size_t>(ask)) ended_ = true;
  return !entries_.empty();
}

bool KeyRangeReader::Next(IndexEntry* out) {
  if (next_ == entries_.size()) {
    if (ended_ || !Fetch()) return false;
  }
  // Kept as a copy, since KeyCollectEntries clears entries_ before reading the resume entry.
  last_ = entries_[next_++];
  *out = last_;
  return true;
}

bool KeyRangeReader::NextBatch(std::vector<IndexEntry>* out) {
  if (next_ == entries_.size()) {
    if (ended_ || !Fetch()) return false;
  }
  out->assign(entries_.begin() + static_cast<std::ptrdiff_t>(next_), entries_.end());
  next_ = entries_.size();
  last_ = entries_.back();
  return true;
}

}  // namespace tomo::store
