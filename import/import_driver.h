// The import loop of every format (library tomo_import, UI-free): records from a RecordSource
// go into a bibliographic database through records::AddRecords, which takes the fileblock lock
// (under the caller's lock-retry rule), stores each record with its keys 1, 2, 4 and keyword
// entries, and releases the lock, so other stations work between locks and no index rebuild
// is needed afterwards. The screens' import locks for each record (batch_records 1); a bulk
// import gathers batch_records entries and stores them under one lock, which it lets go once
// it has been held batch_hold_ms, going on with the rest of the batch under the next lock: on
// a network share a lock costs a dozen round trips to the server, a record a few. An entry's
// report waits for the release of the lock its record was stored under, so nothing is reported
// added before it is written out, and the reports come in the order of the source.
//
// For each entry of the source, in order:
//   1. a rejected entry is reported (kRejected) and counted; nothing is stored;
//   2. the counter callback is told the number of the record about to be added (added + 1);
//   3. with skip_duplicates, a stored record of the same work makes the entry a duplicate
//      (kSkippedDuplicate): nothing is stored. Among the stored records with the same
//      author-title key (key 4), one is of the same work when both have a citation key
//      (LiCode, and the "Key: " note line that gives it exactly) and it is the same; else when
//      Author1, Author2, Title1..Title3, Publisher2 (journal or book title, volume, number,
//      pages) and the year of Publisher1 are the same.
//      The check reads without the lock (the store refreshes and read-locks for it), so a
//      record another station adds between the check and the add is not seen;
//      With batches, an entry that matches a record waiting in the batch has the batch stored
//      first, so the check sees it;
//   4. AddRecords: kAdded, or kNotStored with the store's error (the import goes on with the
//      next entry, as the TIX import does). A lock that is given up on (kLockNotObtained)
//      ends the import with the entry whose record was not reached: the rest of the source is
//      not read, entries of its batch after it are not reported, and the summary says so.
// A source failure (kFailed) ends the import with everything before it stored. So does a stop
// asked for (ImportOptions::stop, asked whenever every entry read so far is stored and
// reported): the rest of the source is not read.
// Records are always added otherwise: importing a file twice stores its records twice.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "import/record_source.h"
#include "records/bibrecord.h"
#include "store/isam.h"
#include "store/lock_retry.h"

namespace tomo::import {

enum class EntryOutcome {
  kAdded,
  kRejected,          // the source could not read it
  kSkippedDuplicate,  // --skip-duplicates found it stored already
  kNotStored,         // the store refused it (error)
  kNotReached,        // the import ended (lock given up) before it; only for the last report
};

// What became of one entry of the source.
struct EntryReport {
  std::int64_t index = 0;  // 1-based position in the source
  std::string where;
  EntryOutcome outcome = EntryOutcome::kAdded;
  store::RecNo number = 0;         // kAdded: the record's number; duplicate: the stored one's
  int error = 0;                   // kNotStored / kNotReached: the store's error number
  std::string reason;              // kRejected: the source's reason
  std::vector<std::string> notes;  // what was changed or not kept (kAdded, duplicates too)
};

struct ImportOptions {
  bool skip_duplicates = false;
  // Called with the number of the record about to be added (the "Records Added: " counter).
  std::function<void(std::int64_t adding)> counter;
  // Called once per entry with what became of it.
  std::function<void(const EntryReport&)> report;
  // Asked after each entry once everything read is stored and reported (with batch_records 1:
  // after each record); true ends the import there (a key that stops a screen's import).
  std::function<bool()> stop;
  // Records stored under one fileblock lock (1: a lock for each record).
  int batch_records = 1;
  // A batch lets the lock go once it has held it this long (0: no bound but batch_records).
  // On a network share a station taking the lock after another's batch reads again every page
  // it needs (the change set names every key), so when several stations import at once most
  // of a lock's time goes to those reads: a short bound would make batches of a few records,
  // each paying the commits and drops of a lock of its own. A station alone reaches the
  // record bound first.
  std::int64_t batch_hold_ms = 200;
};

// The bound of `tomotool import`: 100 records or 200 ms under one lock.
constexpr int kBulkBatchRecords = 100;

struct ImportSummary {
  std::int64_t entries = 0;  // entries the source gave (records and rejected ones)
  std::int64_t added = 0;
  std::int64_t rejected = 0;
  std::int64_t duplicates = 0;
  std::int64_t not_stored = 0;
  std::int64_t with_notes = 0;  // added records that lost or changed something
  bool lock_given_up = false;   // the import ended at a lock held elsewhere
  int lock_error = 0;
  bool source_failed = false;   // reading ended early
  bool source_refused = false;  // ... at once: the file is not read at all (its encoding)
  std::string source_error;
  bool stopped = false;  // the stop asked for ended the import before the end of the source

  // Every entry came in unchanged in full (and the whole source was read).
  bool Complete() const {
    return !lock_given_up && !source_failed && !stopped && rejected == 0 && not_stored == 0;
  }
  // Nothing came in although there was something to bring in, or the source held no entry at
  // all (an empty file, bytes of no record), or reading failed. Not when every entry was left
  // out as a duplicate: all of them are in the database.
  bool Nothing() const {
    return added == 0 && (entries == 0 || entries > duplicates || !Complete());
  }
  bool AllDuplicates() const { return entries > 0 && duplicates == entries; }
};

// Runs the loop above. fb is an open bibliographic database.
ImportSummary ImportRecords(store::Fileblock* fb, RecordSource& source, store::LockRetry& retry,
                            const ImportOptions& options = {});

// The duplicate rule alone: the number of a stored live record of the same work as the record
// (the same-work rule of skip_duplicates above), or 0. Reads without the lock.
store::RecNo FindDuplicate(store::Fileblock* fb, const records::BibRecord& r);

// "added", "rejected", ... for reports.
const char* OutcomeName(EntryOutcome outcome);

}  // namespace tomo::import
