#include "records/record_ops.h"

#include "records/text_index.h"

#include <algorithm>
#include <array>

#include "platform/system.h"
#include "records/bib_fileblock.h"
#include "records/record_keys.h"
#include "records/text_index.h"

namespace tomo::records {
namespace {

// The fileblock lock of one operation, taken under the retry rule and released (which writes
// everything out) by Release or, on an early way out, by the destructor.
class WriteLock {
 public:
  WriteLock(store::Fileblock* fb, store::LockRetry& retry) : fb_(fb) {
    store::WithLockRetry(retry, [fb] { store::FileblockLock(fb); });
    error_ = store::IsamError();
    held_ = error_ == 0;
  }
  ~WriteLock() { Release(); }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  bool held() const { return held_; }
  int error() const { return error_; }
  // The fileblock was closed, which released the lock with it.
  void Forget() { held_ = false; }
  // The unlock's error number (0 when it wrote everything out), or 0 when not held.
  int Release() {
    if (!held_) return 0;
    held_ = false;
    store::FileblockUnlock(fb_);
    return store::IsamError();
  }

 private:
  store::Fileblock* fb_;
  bool held_ = false;
  int error_ = 0;
};

// The lock was given up on (a lock conflict), or refused for another reason (a store error).
RecordOutcome LockOutcome(int error) {
  return store::IsLockConflict(error) ? RecordOutcome::kLockNotObtained
                                      : RecordOutcome::kStoreError;
}

RecordResult NotLocked(const WriteLock& lock) {
  RecordResult r;
  r.outcome = LockOutcome(lock.error());
  r.error = lock.error();
  return r;
}

RecordResult Failed(int error, bool made, store::RecNo number) {
  RecordResult r;
  r.outcome = RecordOutcome::kStoreError;
  r.error = error;
  r.made = made;
  r.number = number;
  return r;
}

RecordResult Outcome(RecordOutcome outcome, store::RecNo number) {
  RecordResult r;
  r.outcome = outcome;
  r.number = number;
  r.made = outcome == RecordOutcome::kDone;
  return r;
}

// The change was made: the release decides whether it is done.
RecordResult Released(WriteLock& lock, store::RecNo number) {
  const int unlock_error = lock.Release();
  if (unlock_error != 0) return Failed(unlock_error, true, number);
  return Outcome(RecordOutcome::kDone, number);
}

BibRecord CleanLive(const BibRecord& source) {
  BibRecord clean;
  CopyRecordClean(clean, source);
  clean.SetDeleteMark(0);
  return clean;
}

// The stored record under the lock, compared with the caller's copy: kDone when it may be
// changed, otherwise why not (the store's error number in *error).
RecordOutcome CompareStored(store::Fileblock* fb, store::RecNo number, const BibRecord& expected,
                            BibRecord& stored, int* error) {
  store::RecordRead(fb, number, stored.data(), false);
  *error = store::IsamError();
  if (*error != 0) return RecordOutcome::kStoreError;
  if (!RecordIsLive(stored)) return RecordOutcome::kDeletedByOther;
  if (!RecordsEqual(stored, expected)) return RecordOutcome::kChangedByOther;
  return RecordOutcome::kDone;
}

RebuildResult& Fail(RebuildResult& result, RecordOutcome outcome, int error) {
  result.outcome = outcome;
  result.error = error;
  return result;
}

// The walk over every slot under the lock held, then the write-out and the release.
RebuildResult Walk(store::Fileblock* fb, WriteLock& lock, const RebuildProgress& progress,
                   RebuildResult& result) {
  const std::int32_t slots = store::RecordSlots(fb);
  if (!store::IsamSucceeded()) return Fail(result, RecordOutcome::kStoreError, store::IsamError());
  const std::int32_t total = slots > 1 ? slots - 1 : 0;
  if (progress) progress(0, total);
  BibRecord record;
  int key_error = 0;
  for (store::RecNo n = 1; n <= total && key_error == 0; ++n) {
    store::RecordRead(fb, n, record.data(), false);
    if (!store::IsamSucceeded()) {
      ++result.unreadable;
    } else if (RecordIsLive(record)) {
      key_error = InsertRecordKeys(fb, n, record);
      if (key_error != 0) {
        result.failed_record = n;
      } else {
        ++result.indexed;
      }
    }
    if (progress) progress(n, total);
  }
  // The text index is made anew under the same lock; without it the searches scan.
  if (key_error == 0) result.text_index_error = BuildTextIndex(fb);
  // A refused entry (a full disk, say) leaves the index counted as damaged: the write-out and
  // the release still succeed, keeping the UpdateFlag set, so the walk's failure is the result.
  store::FileblockFlushAll();
  if (!store::IsamSucceeded()) return Fail(result, RecordOutcome::kStoreError, store::IsamError());
  if (const int error = lock.Release(); error != 0) {
    return Fail(result, RecordOutcome::kStoreError, error);
  }
  if (key_error != 0) return Fail(result, RecordOutcome::kStoreError, key_error);
  return result;
}

}  // namespace

namespace {

// Records whose slots go out in one write at most (45 KB, one transfer).
constexpr std::size_t kSlotRun = 32;
static_assert(sizeof(BibRecord) == kRecordLength, "a vector of records is one buffer of slots");

// Stores clean records (CleanLive already applied) in new or reused slots, their slots in one
// write where the store can, then the keys of each stored record in order. numbers receives
// the numbers of the *stored first records; the result is the store's error number of the
// first record not stored, or 0.
int InsertCleanUnderLock(store::Fileblock* fb, std::span<const BibRecord> clean,
                         store::RecNo* numbers, std::size_t* stored) {
  std::int32_t n = 0;
  store::RecordInsertRun(fb, static_cast<std::int32_t>(clean.size()), clean.data(), numbers, n);
  const int error = store::IsamError();
  *stored = static_cast<std::size_t>(n);
  for (std::size_t k = 0; k < *stored; ++k) InsertRecordKeys(fb, numbers[k], clean[k]);
  return error;
}

// The records the next run takes under a lock bounded by max_hold_ms, held held_ms so far
// with `stored` records stored: as many as the time per record so far says fit before the
// bound, at most twice the previous run (the clock counts whole milliseconds) and kSlotRun.
std::size_t NextRun(std::size_t previous, std::size_t stored, std::int64_t held_ms,
                    std::int64_t max_hold_ms) {
  if (max_hold_ms <= 0) return kSlotRun;
  if (stored == 0) return 1;
  std::size_t run = std::min(kSlotRun, 2 * previous);
  if (held_ms > 0) {
    const std::int64_t fit = (max_hold_ms - held_ms) * static_cast<std::int64_t>(stored) / held_ms;
    run = std::min(run, static_cast<std::size_t>(std::max<std::int64_t>(1, fit)));
  }
  return run;
}

}  // namespace

int InsertRecordUnderLock(store::Fileblock* fb, const BibRecord& record, store::RecNo* number) {
  const BibRecord clean = CleanLive(record);
  std::size_t stored = 0;
  return InsertCleanUnderLock(fb, std::span<const BibRecord>(&clean, 1), number, &stored);
}

namespace {

constexpr int kFlushEvery = 5;

OwnerStampBytes StampBytes(std::string_view stamp) {
  OwnerStampBytes bytes{' ', ' ', ' '};
  for (std::size_t i = 0; i < bytes.size() && i < stamp.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(stamp[i]);
  return bytes;
}

}  // namespace

BibRecord RecordToFile(const BibRecord& entry, std::string_view user_stamp) {
  BibRecord record;
  CopyRecordClean(record, entry);
  if (record.Text(Field::kValue) == kValuePicture) record.SetText(Field::kValue, "");
  record.SetDeleteMark(0);
  record.SetOwnerStamp(StampBytes(user_stamp));
  return record;
}

std::string KeywordsToFile(std::string_view keywords) {
  return ReplaceAll(ReplaceAll(keywords, ",", " "), "  ", " ");
}

std::string KeywordsToRefile(std::string_view keywords) {
  return ReplaceAll(keywords, "  ", " ");
}

void CountedFlush() {
  static int calls = 0;
  if (++calls < kFlushEvery) return;
  calls = 0;
  store::FileblockFlushAll();
}

ReadResult ReadRecord(store::Fileblock* fb, store::RecNo number, BibRecord& record,
                      store::LockRetry& retry, bool no_lock_check) {
  store::WithLockRetry(retry, [&] { store::RecordRead(fb, number, record.data(), no_lock_check); });
  ReadResult result;
  result.ok = store::IsamSucceeded();
  result.error = store::IsamError();
  result.lock_given_up = store::IsamLockConflict();
  return result;
}

RecordResult AddRecord(store::Fileblock* fb, const BibRecord& record, store::LockRetry& retry) {
  return AddRecords(fb, std::span<const BibRecord>(&record, 1), retry);
}

RecordResult AddRecords(store::Fileblock* fb, std::span<const BibRecord> records,
                        store::LockRetry& retry, std::vector<store::RecNo>* numbers,
                        std::int64_t max_hold_ms) {
  if (numbers != nullptr) numbers->clear();
  WriteLock lock(fb, retry);
  if (!lock.held()) return NotLocked(lock);
  const std::int64_t locked_at = platform::NowMs();
  store::RecNo last = 0;
  std::vector<BibRecord> clean;
  std::array<store::RecNo, kSlotRun> got{};
  std::size_t run = 0;
  std::size_t at = 0;
  while (at < records.size()) {
    const std::int64_t held = platform::NowMs() - locked_at;
    if (at > 0 && max_hold_ms > 0 && held >= max_hold_ms) break;
    run = std::min(NextRun(run, at, held, max_hold_ms), records.size() - at);
    clean.resize(run);
    for (std::size_t i = 0; i < run; ++i) {
      CopyRecordClean(clean[i], records[at + i]);
      clean[i].SetDeleteMark(0);
    }
    std::size_t stored = 0;
    const int error = InsertCleanUnderLock(fb, clean, got.data(), &stored);
    if (stored > 0) last = got[stored - 1];
    if (numbers != nullptr) numbers->insert(numbers->end(), got.begin(), got.begin() + stored);
    at += stored;
    if (error != 0) {
      lock.Release();  // writes out the records stored before this one
      RecordResult r = Failed(error, at > 0, last);
      r.refused = true;
      return r;
    }
  }
  return Released(lock, last);
}

RecordResult RewriteRecord(store::Fileblock* fb, store::RecNo number, const BibRecord& original,
                           const BibRecord& edited, store::LockRetry& retry) {
  if (RecordsEqual(original, edited)) return Outcome(RecordOutcome::kUnchanged, number);
  WriteLock lock(fb, retry);
  if (!lock.held()) return NotLocked(lock);
  BibRecord stored;
  int error = 0;
  const RecordOutcome compared = CompareStored(fb, number, original, stored, &error);
  if (compared == RecordOutcome::kStoreError) return Failed(error, false, number);
  if (compared != RecordOutcome::kDone) return Outcome(compared, number);
  const BibRecord clean = CleanLive(edited);
  store::RecordWrite(fb, number, clean.data(), false);
  if (!store::IsamSucceeded()) return Failed(store::IsamError(), false, number);
  UpdateRecordKeys(fb, number, stored, clean);
  return Released(lock, number);
}

RecordResult ChangeRecord(store::Fileblock* fb, store::RecNo number,
                          const std::function<bool(BibRecord& fresh)>& change,
                          store::LockRetry& retry) {
  WriteLock lock(fb, retry);
  if (!lock.held()) return NotLocked(lock);
  BibRecord stored;
  store::RecordRead(fb, number, stored.data(), false);
  if (!store::IsamSucceeded()) return Failed(store::IsamError(), false, number);
  if (!RecordIsLive(stored)) return Outcome(RecordOutcome::kDeletedByOther, number);
  BibRecord changed = stored;
  if (!change(changed) || RecordsEqual(changed, stored))
    return Outcome(RecordOutcome::kUnchanged, number);
  const BibRecord clean = CleanLive(changed);
  store::RecordWrite(fb, number, clean.data(), false);
  if (!store::IsamSucceeded()) return Failed(store::IsamError(), false, number);
  UpdateRecordKeys(fb, number, stored, clean);
  return Released(lock, number);
}

RecordResult EraseRecord(store::Fileblock* fb, store::RecNo number, const BibRecord& shown,
                         store::LockRetry& retry) {
  WriteLock lock(fb, retry);
  if (!lock.held()) return NotLocked(lock);
  BibRecord stored;
  int error = 0;
  const RecordOutcome compared = CompareStored(fb, number, shown, stored, &error);
  if (compared == RecordOutcome::kStoreError) return Failed(error, false, number);
  if (compared != RecordOutcome::kDone) return Outcome(compared, number);
  EraseRecordKeys(fb, number, stored);
  store::RecordErase(fb, number);
  if (!store::IsamSucceeded()) return Failed(store::IsamError(), false, number);
  return Released(lock, number);
}

RebuildResult RebuildIndex(store::Fileblock*& fb, store::LockRetry& retry,
                           const RebuildProgress& progress, const ReopenFn& reopen) {
  RebuildResult result;
  {
    WriteLock lock(fb, retry);
    if (!lock.held()) return Fail(result, LockOutcome(lock.error()), lock.error());
    store::FileblockFlushAll();
    if (!store::IsamSucceeded())
      return Fail(result, RecordOutcome::kStoreError, store::IsamError());
    for (int key = 1; key <= kBibKeyCount; ++key) {
      store::KeyIndexClear(fb, key);
      if (!store::IsamSucceeded()) {
        result.failed_key = key;
        return Fail(result, RecordOutcome::kStoreError, store::IsamError());
      }
    }
    store::FileblockFlushAll();
    if (!store::IsamSucceeded())
      return Fail(result, RecordOutcome::kStoreError, store::IsamError());
    if (!reopen) return Walk(fb, lock, progress, result);
    lock.Forget();  // the close releases the lock with the fileblock
    if (!reopen(fb)) {
      result.reopen_failed = true;
      const int error = store::IsamError();
      const bool locked_out = error == 0 || store::IsLockConflict(error);  // 0: the user gave up
      return Fail(result, locked_out ? RecordOutcome::kLockNotObtained : RecordOutcome::kStoreError,
                  error);
    }
  }
  WriteLock lock(fb, retry);
  if (!lock.held()) return Fail(result, LockOutcome(lock.error()), lock.error());
  return Walk(fb, lock, progress, result);
}

}  // namespace tomo::records
