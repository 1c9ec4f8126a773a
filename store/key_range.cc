#include "store/key_range.h"

#include <algorithm>
#include <utility>

namespace tomo::store {

KeyRangeReader::KeyRangeReader(Fileblock* handle, int keyNo, std::string prefix, std::int32_t batch)
    : handle_(handle), keyNo_(keyNo), prefix_(std::move(prefix)), batch_(std::max(batch, 1)) {}

bool KeyRangeReader::Fetch() {
  KeyCollectEntries(handle_, keyNo_, prefix_, started_ ? &last_ : nullptr, batch_, entries_);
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
  if (entries_.size() < static_cast<std::size_t>(batch_)) ended_ = true;
  return !entries_.empty();
}

bool KeyRangeReader::Next(IndexEntry* out) {
  if (next_ == entries_.size()) {
    if (ended_ || !Fetch()) return false;
  }
  last_ = entries_[next_++];
  *out = last_;
  return true;
}

}  // namespace tomo::store
