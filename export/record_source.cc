/*
 * Turns a key or the data file into a stream of live records, and the entries of a key into a
 * stream of key texts. Record reads go through Attempt, which repeats a call on a lock conflict
 * and keeps the final failure in error_. The key-order walk fixes its list of record numbers first
 * and then reads batch by batch; the slot-order walk asks for the slot count once and reads runs
 * up to it. A null or false result means either the end or a failure, so a caller has to look at
 * error() afterwards.
 */
#include "export/record_source.h"

#include <algorithm>
#include <limits>

#include "store/errors.h"

namespace tomo::exports {
namespace {

// The store fills batch_.data() as one block of records, so a padding byte in BibRecord would
// shift each record after the first.
static_assert(sizeof(records::BibRecord) == records::kRecordLength,
              "a vector of records is the store's record buffer");

bool Live(const records::BibRecord& r) {
  return records::RecordIsLive(r);
}

}  // namespace

// The call may run several times, so a lambda passed here must be harmless to repeat. Each Attempt
// builds its own LockRetry, so the silent repeats are counted afresh for each store call, not over
// the whole walk.
bool RecordSource::Attempt(const std::function<void()>& call) {
  store::LockRetry retry(ask_);
  if (notice_) retry.SetWaitNotice(notice_);
  if (store::WithLockRetry(retry, call)) return true;
  error_ = store::IsamError();
  return false;
}

// ---- KeyOrderSource -----------------------------------------------------------------------

KeyOrderSource::KeyOrderSource(store::Fileblock* fileblock, int key_no, std::int32_t batch)
    : fileblock_(fileblock), key_no_(key_no), batch_size_(std::max<std::int32_t>(1, batch)) {}

bool KeyOrderSource::Collect() {
  // Set before the call so that a key without entries, which leaves numbers_ empty, is not
  // collected again at each Next.
  collected_ = true;
  return Attempt([&] {
    store::KeyCollectRange(fileblock_, key_no_, std::string(), true,
                           std::numeric_limits<std::int32_t>::max(), numbers_);
    // The walk reads every record the key names: through the mapping from the first batch.
    if (store::IsamSucceeded()) {
      store::RecordListPlanned(fileblock_, static_cast<std::int64_t>(numbers_.size()));
    }
  });
}

bool KeyOrderSource::ReadOneByOne(std::size_t first, std::size_t count) {
  for (std::size_t i = first; i < first + count; ++i) {
    bool ok =
        Attempt([&] { store::RecordRead(fileblock_, batch_numbers_[i], batch_[i].data(), false); });
    // For a single record this error means the slot does not exist: the entry is marked
    // unreadable, to be counted as stale later, and error_ is cleared so the walk goes on. Other
    // errors stay in error_ and end the source.
    if (!ok && error_ == store::err::kReadError) {  // past the end of the data file
      error_ = 0;
      ok = false;
      batch_readable_[i] = false;
      continue;
    }
    if (!ok) return false;
  }
  return true;
}

bool KeyOrderSource::ReadBatch() {
  // The last batch is shorter: 150 entries at 64 a batch are read as 64, 64 and 22.
  const std::size_t count =
      std::min<std::size_t>(static_cast<std::size_t>(batch_size_), numbers_.size() - next_number_);
  batch_numbers_.assign(numbers_.begin() + static_cast<std::ptrdiff_t>(next_number_),
                        numbers_.begin() + static_cast<std::ptrdiff_t>(next_number_ + count));
  next_number_ += count;
  batch_.resize(count);
  batch_readable_.assign(count, true);
  batch_pos_ = 0;
  // Slot 0 is the data header; an entry naming it, or a number below, is damage.
  for (std::size_t i = 0; i < count; ++i) {
    if (batch_numbers_[i] <= 0) batch_readable_[i] = false;
  }
  // One bad number would spoil the list read for the whole batch, so such a batch goes straight to
  // the record-by-record loop below, which passes over the marked entries.
  const bool all_numbers_valid =
      std::all_of(batch_readable_.begin(), batch_readable_.end(), [](bool b) { return b; });
  if (all_numbers_valid) {
    if (Attempt([&] { store::RecordReadList(fileblock_, batch_numbers_, batch_.data()); })) {
      return true;
    }
    if (error_ != store::err::kReadError) return false;
    error_ = 0;  // a slot past the end: find it record by record
  }
  // Reads each remaining entry again, so nothing depends on how far a failed list read had filled
  // batch_.
  for (std::size_t i = 0; i < count; ++i) {
    if (!batch_readable_[i]) continue;
    if (!ReadOneByOne(i, 1)) return false;
  }
  return true;
}

const records::BibRecord* KeyOrderSource::Next() {
  if (error_ != 0) return nullptr;
  if (!collected_ && !Collect()) return nullptr;
  for (;;) {
    while (batch_pos_ < batch_.size()) {
      const std::size_t i = batch_pos_++;
      // Tested before Live because an unreadable slot of batch_ may still hold a record of an
      // earlier batch, which could look live.
      if (!batch_readable_[i]) {
        ++stale_;
        continue;
      }
      if (!Live(batch_[i])) {
        ++stale_;  // the entry's slot was erased
        continue;
      }
      recno_ = batch_numbers_[i];
      return &batch_[i];
    }
    if (next_number_ >= numbers_.size()) return nullptr;
    if (!ReadBatch()) return nullptr;
  }
}

bool KeyOrderSource::NextBatch(std::vector<records::BibRecord>* records) {
  if (error_ != 0 || (!collected_ && !Collect())) {
    records->clear();
    return false;
  }
  for (;;) {
    // What *records held comes back as the source's batch: ReadBatch sizes it again, which
    // constructs records only where it was shorter.
    if (next_number_ >= numbers_.size() || !ReadBatch()) {
      records->clear();
      return false;
    }
    // The live records close up in place (a copy only after a skipped one).
    std::size_t live = 0;
    // With A, an erased record and C in the batch, C has i = 2 and live = 1 and is copied to index
    // 1; the batch then shrinks to two.
    for (std::size_t i = 0; i < batch_.size(); ++i) {
      if (!batch_readable_[i] || !Live(batch_[i])) {
        ++stale_;  // an entry past the data file, or its slot was erased
        continue;
      }
      if (live != i) batch_[live] = batch_[i];
      ++live;
    }
    // A batch of stale entries alone must not be returned, since the caller takes an empty result
    // for the end.
    if (live == 0) continue;
    batch_.resize(live);
    records->swap(batch_);
    batch_pos_ = batch_.size();  // nothing left for Next
    return true;
  }
}

// ---- SlotOrderSource ----------------------------------------------------------------------

SlotOrderSource::SlotOrderSource(store::Fileblock* fileblock, std::int32_t run)
    : fileblock_(fileblock), run_(std::max<std::int32_t>(1, run)) {}

bool SlotOrderSource::ReadRun() {
  // With 100 slots and runs of 46 this reads slots 1 to 46, 47 to 92 and 93 to 99; slots_ itself
  // is one past the last slot.
  const std::int32_t count = std::min<std::int32_t>(run_, slots_ - next_slot_);
  batch_.resize(static_cast<std::size_t>(count));
  if (!Attempt([&] { store::RecordReadRange(fileblock_, next_slot_, count, batch_.data()); })) {
    return false;
  }
  batch_first_ = next_slot_;
  batch_count_ = static_cast<std::size_t>(count);
  batch_pos_ = 0;
  next_slot_ += count;
  return true;
}

const records::BibRecord* SlotOrderSource::Next() {
  if (error_ != 0) return nullptr;
  if (slots_ < 0) {
    std::int32_t slots = 0;
    if (!Attempt([&] { slots = store::RecordSlots(fileblock_); })) return nullptr;
    // The minimum of 1 equals the first next_slot_, so an empty data file ends at once, and the
    // value is no longer negative, so the count is not asked for again.
    slots_ = std::max<std::int32_t>(1, slots);
  }
  for (;;) {
    while (batch_pos_ < batch_count_) {
      const std::size_t i = batch_pos_++;
      if (!Live(batch_[i])) continue;  // a deleted slot
      // Index 3 of the run that starts at slot 47 is record 50.
      recno_ = batch_first_ + static_cast<store::RecNo>(i);
      return &batch_[i];
    }
    if (next_slot_ >= slots_) return nullptr;
    if (!ReadRun()) return nullptr;
  }
}

// ---- ListSource ---------------------------------------------------------------------------

const records::BibRecord* ListSource::Next() {
  while (pos_ < records_.size()) {
    const records::BibRecord& r = records_[pos_++];
    if (Live(r)) return &r;
  }
  return nullptr;
}

// ---- key sources --------------------------------------------------------------------------

KeyStepSource::KeyStepSource(store::Fileblock* fileblock, int key_no)
    : fileblock_(fileblock), key_no_(key_no) {}

// The rewind happens once, at the first call, and each call then steps one entry. Stepping past
// the end is the normal end and leaves error_ at 0; ended_ keeps later calls from stepping again.
bool KeyStepSource::Next(std::string* key) {
  if (ended_ || error_ != 0) return false;
  if (!started_) {
    started_ = true;
    store::KeyRewind(fileblock_, key_no_);
    if (!store::IsamSucceeded()) {
      error_ = store::IsamError();
      return false;
    }
  }
  store::KeyStepNext(fileblock_, key_no_, recno_, key_);
  if (!store::IsamSucceeded()) {
    const int e = store::IsamError();
    ended_ = true;
    if (e != store::err::kStepPastEnd) error_ = e;
    return false;
  }
  *key = key_;
  return true;
}

bool KeyListSource::Next(std::string* key) {
  if (pos_ >= keys_.size()) return false;
  *key = keys_[pos_++];
  return true;
}

}  // namespace tomo::exports
