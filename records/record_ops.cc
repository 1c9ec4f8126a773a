#include "records/record_ops.h"

#include "platform/system.h"
#include "records/bib_fileblock.h"
#include "records/record_keys.h"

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
  for (store::RecNo n = 1; n <= total; ++n) {
    store::RecordRead(fb, n, record.data(), false);
    if (!store::IsamSucceeded()) {
      ++result.unreadable;
    } else if (RecordIsLive(record)) {
      InsertRecordKeys(fb, n, record);
      ++result.indexed;
    }
    if (progress) progress(n, total);
  }
  store::FileblockFlushAll();
  if (!store::IsamSucceeded()) return Fail(result, RecordOutcome::kStoreError, store::IsamError());
  if (const int error = lock.Release(); error != 0) {
    return Fail(result, RecordOutcome::kStoreError, error);
  }
  return result;
}

}  // namespace

int InsertRecordUnderLock(store::Fileblock* fb, const BibRecord& record, store::RecNo* number) {
  const BibRecord clean = CleanLive(record);
  store::RecNo n = 0;
  store::RecordInsert(fb, n, clean.data());
  if (!store::IsamSucceeded()) return store::IsamError();
  InsertRecordKeys(fb, n, clean);
  *number = n;
  return 0;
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
  bool made = false;
  for (const BibRecord& record : records) {
    if (made && max_hold_ms > 0 && platform::NowMs() - locked_at >= max_hold_ms) break;
    store::RecNo n = 0;
    if (const int error = InsertRecordUnderLock(fb, record, &n); error != 0) {
      lock.Release();  // writes out the records stored before this one
      RecordResult r = Failed(error, made, last);
      r.refused = true;
      return r;
    }
    made = true;
    last = n;
    if (numbers != nullptr) numbers->push_back(n);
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
