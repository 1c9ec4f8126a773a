// The record operations of a bibliographic database, as every screen and tool performs them
// (library tomo_record_ops, UI-free): add, rewrite, erase and the index rebuild walk.
//
// Each change is made under the fileblock lock, taken under the caller's lock-retry rule
// (store/lock_retry.h), and the lock's release writes everything out, so the next operation
// of any other station sees it. A rewrite or erase reads the record again under the lock and
// compares it with the copy the caller started from: a record changed or erased by another
// station meanwhile is left as that station left it. Keys follow the record by the rules of
// records/record_keys.h; as there, the results of the key insertions and erasures are not
// tested (the next rebuild restores agreement), only those of the record transfers, the lock
// and its release.
//
// Every record written goes through CopyRecordClean with DeleteMark 0.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/bibrecord.h"
#include "store/isam.h"
#include "store/lock_retry.h"

namespace tomo::records {

enum class RecordOutcome {
  kDone,             // the change was made and written out
  kUnchanged,        // rewrite of an edit that changed nothing: nothing locked or written
  kChangedByOther,   // the stored record is no longer the one the caller started from
  kDeletedByOther,   // the stored record was erased meanwhile
  kLockNotObtained,  // the lock-retry rule gave up; nothing written (error: the lock's number)
  kStoreError,       // a store operation (the lock too) failed otherwise (error: its number;
                     // see `made`)
};

struct RecordResult {
  RecordOutcome outcome = RecordOutcome::kDone;
  int error = 0;            // the store's error number of kLockNotObtained / kStoreError
  store::RecNo number = 0;  // the record's number (add: the number it was given)
  // The change itself was made in the files: with kDone, and with a kStoreError of the
  // release of the lock (the write-out after the change failed).
  bool made = false;
  // AddRecords: the record after those stored was refused (error: the insert's number); a
  // kStoreError without it is the lock's or its release's.
  bool refused = false;
  bool ok() const { return outcome == RecordOutcome::kDone; }
};

// ---- filing from the entry form ---------------------------------------------------------------
// The entry form's Value before anything is typed there; a record filed with it stores Value
// empty.
inline constexpr std::string_view kValuePicture = "000.00";
// Adding: the record filed from an entry buffer: a clean copy, live, stamped with the user's
// stamp (its first three characters, blank padded), Value kValuePicture stored empty.
BibRecord RecordToFile(const BibRecord& entry, std::string_view user_stamp);
// Adding: commas become blanks, then runs of blanks one blank ('ai,expert  systems' gives
// 'ai expert systems').
std::string KeywordsToFile(std::string_view keywords);
// Editing: runs of blanks become one blank; commas stay.
std::string KeywordsToRefile(std::string_view keywords);
// Editing and deleting: every fifth call writes out all fileblocks (FileblockFlushAll); the
// count lasts the run.
void CountedFlush();

// ---- reading --------------------------------------------------------------------------------
// The last attempt of a read under the lock-retry rule.
struct ReadResult {
  bool ok = false;
  bool lock_given_up = false;  // another station's lock outlasted the rule
  int error = 0;               // the store's error number (0 with ok)
};

// Reads record `number` into `record` (no_lock_check as store::RecordRead). A read that meets
// another station's lock is repeated under `retry`; any other failure is not repeated. The
// rule's run of conflicts ends with the read, whatever its result (its wait notice too).
ReadResult ReadRecord(store::Fileblock* fb, store::RecNo number, BibRecord& record,
                      store::LockRetry& retry, bool no_lock_check);

// Stores a new record and all its keys (1, 2, 4, then the keyword entries) under one lock.
RecordResult AddRecord(store::Fileblock* fb, const BibRecord& record, store::LockRetry& retry);

// Several new records under one lock: each stored with its keys, in order, until one cannot be
// stored. numbers (cleared first) receives the numbers of those stored. The result's number is
// the last stored; a store error of one record ends the batch with the records before it kept.
// The slots of records stored one after another go out in runs of one write each (of at most
// 32 records). max_hold_ms above 0 bounds the lock: no run is begun once the lock has been
// held that long, and a run takes only as many records as the time per record so far says fit
// before the bound (the first run one record), so a kDone with fewer numbers than records
// leaves the rest to the caller's next lock (the first record is always stored).
RecordResult AddRecords(store::Fileblock* fb, std::span<const BibRecord> records,
                        store::LockRetry& retry, std::vector<store::RecNo>* numbers = nullptr,
                        std::int64_t max_hold_ms = 0);

// Stores a new record and all its keys under the fileblock lock the caller holds already (a
// caller that holds or times the lock itself: test drivers, the benchmark); AddRecords is this
// under a lock of its own. The store's error number of the insert, or 0 (*number: the record's
// number). The release of the caller's lock writes it out.
int InsertRecordUnderLock(store::Fileblock* fb, const BibRecord& record, store::RecNo* number);

// Files an edit of record `number`: `original` is the record as the editing began, `edited`
// the result. When they are RecordsEqual the result is kUnchanged and nothing happens.
// Otherwise under the lock the stored record is read again; erased: kDeletedByOther, not
// RecordsEqual to `original`: kChangedByOther; else `edited` is written and the keys follow
// the change from the stored record to it.
RecordResult RewriteRecord(store::Fileblock* fb, store::RecNo number, const BibRecord& original,
                           const BibRecord& edited, store::LockRetry& retry);

// Changes record `number` as it is stored now: under the lock the record is read again and
// `change` applied to that fresh copy. Erased: kDeletedByOther; `change` answering false (the
// fresh copy no longer calls for the change): kUnchanged, nothing written. Otherwise the
// changed record is written and the keys follow the change from the stored record to it. For
// changes decided on an earlier reading that must not undo another station's edit made since.
RecordResult ChangeRecord(store::Fileblock* fb, store::RecNo number,
                          const std::function<bool(BibRecord& fresh)>& change,
                          store::LockRetry& retry);

// Erases record `number`, which the caller showed as `shown`: under the lock it is read again;
// erased: kDeletedByOther, not RecordsEqual to `shown`: kChangedByOther; else its keyword
// entries (those present) and its key 1, 2 and 4 entries are erased, then the record.
RecordResult EraseRecord(store::Fileblock* fb, store::RecNo number, const BibRecord& shown,
                         store::LockRetry& retry);

// ---- the index rebuild ------------------------------------------------------------------------

// Called with done = 0 before the walk, then once after each slot (done = its number), with
// total = RecordSlots - 1.
using RebuildProgress = std::function<void(std::int32_t done, std::int32_t total)>;
// Closes the fileblock and opens it again (fb is replaced); false when it could not be opened.
using ReopenFn = std::function<bool(store::Fileblock*& fb)>;

struct RebuildResult {
  RecordOutcome outcome = RecordOutcome::kDone;  // kDone, kLockNotObtained or kStoreError
  int error = 0;
  int failed_key = 0;  // kStoreError while emptying: the key number, else 0
  // The reopen answered false: kLockNotObtained when it was locked out (or given up), else
  // kStoreError; nothing is open or locked afterwards as far as the reopen left it.
  bool reopen_failed = false;
  std::int64_t indexed = 0;     // live records whose keys were inserted
  std::int64_t unreadable = 0;  // slots that could not be read (the walk goes on)
  int text_index_error = 0;     // NAME.TXI could not be made (records/text_index.h), else 0
  // kStoreError in the walk: the record whose index entries the store refused (the walk
  // stopped there; the index is left damaged and the next open asks for a rebuild), else 0.
  store::RecNo failed_record = 0;
  bool ok() const { return outcome == RecordOutcome::kDone; }
};

// Builds the four keys again from the records. Under the fileblock lock: everything is written
// out, the keys are emptied and written out; then `reopen` (when given) closes and opens the
// fileblock, and the lock is taken again; the walk reads slots 1 .. RecordSlots - 1 and
// inserts the keys of every live record (InsertRecordKeys: each key is a tree of its own, so
// the order of the keys makes no difference to the files), and stops at the first record
// whose entries the store refuses (kStoreError with that error number and failed_record);
// everything is written out and the lock released. The lock is held from the emptying to the
// end of the walk except across the reopen, where closing the fileblock releases it.
RebuildResult RebuildIndex(store::Fileblock*& fb, store::LockRetry& retry,
                           const RebuildProgress& progress = nullptr,
                           const ReopenFn& reopen = nullptr);

}  // namespace tomo::records
