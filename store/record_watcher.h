// A watcher of a fileblock's record changes: something kept beside the data file (a text
// index) that must follow every record the fileblock stores or erases, and that learns when
// the change is wholly in the files while the fileblock lock is still held.
//
// The store calls it from inside its operations, so a watcher never calls the store; it works
// on files of its own. Order within one change period (a fileblock lock, or an unshared
// fileblock from its open or last write-out on):
//   Changing()   before the period's first write to NAME.DAT (an UpdateFlag, a slot, a link)
//   Stored(), Erased() after each record write or erase that succeeded
//   Failed()     after one that failed: what the slot now holds is not known
//   WrittenOut() after the period's changes are all written, before the lock is released
// A watcher is attached only to a fileblock whose data file is local (Remote() false).
#pragma once

#include <cstdint>

namespace tomo::store {

class RecordWatcher {
 public:
  virtual ~RecordWatcher() = default;
  virtual void Changing() = 0;
  // Slot `number` now holds `now`; `before` is what it held (null for a slot new to the file).
  virtual void Stored(std::int32_t number, const std::uint8_t* before, const std::uint8_t* now) = 0;
  // Slot `number`, which held `before`, is erased.
  virtual void Erased(std::int32_t number, const std::uint8_t* before) = 0;
  virtual void Failed() = 0;
  virtual void WrittenOut() = 0;
};

}  // namespace tomo::store
