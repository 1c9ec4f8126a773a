#include "import/import_driver.h"

#include "records/bib_fileblock.h"
#include "records/record_keys.h"
#include "records/record_ops.h"

namespace tomo::import {
namespace {

constexpr records::Field kTitleLines[] = {records::Field::kTitle1, records::Field::kTitle2,
                                          records::Field::kTitle3};

bool SameTitle(const records::BibRecord& a, const records::BibRecord& b) {
  for (records::Field f : kTitleLines) {
    if (a.Text(f) != b.Text(f)) return false;
  }
  return true;
}

}  // namespace

const char* OutcomeName(EntryOutcome outcome) {
  switch (outcome) {
    case EntryOutcome::kAdded:
      return "added";
    case EntryOutcome::kRejected:
      return "rejected";
    case EntryOutcome::kSkippedDuplicate:
      return "duplicate";
    case EntryOutcome::kNotStored:
      return "not stored";
    case EntryOutcome::kNotReached:
      return "not reached";
  }
  return "?";
}

store::RecNo FindDuplicate(store::Fileblock* fb, const records::BibRecord& r) {
  const std::string wanted = records::MakeAuthorTitleKey(r);
  std::string key = wanted;
  store::RecNo number = 0;
  std::vector<std::uint8_t> bytes(records::kRecordLength);
  store::KeyFindAtLeast(fb, records::kAuthorTitleKeyNo, number, key);
  while (store::IsamSucceeded() && key == wanted) {
    store::RecordRead(fb, number, bytes.data(), false);
    if (store::IsamSucceeded()) {
      const records::BibRecord stored = records::BibRecord::FromBytes(bytes);
      if (records::RecordIsLive(stored) && SameTitle(stored, r)) return number;
    }
    store::KeyStepNext(fb, records::kAuthorTitleKeyNo, number, key);
  }
  return 0;
}

ImportSummary ImportRecords(store::Fileblock* fb, RecordSource& source, store::LockRetry& retry,
                            const ImportOptions& options) {
  ImportSummary sum;
  for (;;) {
    SourceStep step = source.Next();
    if (step.kind == SourceStep::Kind::kEnd) break;
    if (step.kind == SourceStep::Kind::kFailed) {
      sum.source_failed = true;
      sum.source_error = step.reason;
      break;
    }
    EntryReport rep;
    rep.index = ++sum.entries;
    rep.where = std::move(step.where);
    rep.notes = std::move(step.notes);
    if (step.kind == SourceStep::Kind::kRejected) {
      rep.outcome = EntryOutcome::kRejected;
      rep.reason = std::move(step.reason);
      ++sum.rejected;
      if (options.report) options.report(rep);
      continue;
    }
    if (options.counter) options.counter(sum.added + 1);
    if (options.skip_duplicates) {
      if (const store::RecNo dup = FindDuplicate(fb, step.record); dup != 0) {
        rep.outcome = EntryOutcome::kSkippedDuplicate;
        rep.number = dup;
        ++sum.duplicates;
        if (options.report) options.report(rep);
        continue;
      }
    }
    retry.Reset();
    const records::RecordResult res = records::AddRecord(fb, step.record, retry);
    rep.number = res.number;
    rep.error = res.error;
    if (res.outcome == records::RecordOutcome::kLockNotObtained) {
      rep.outcome = EntryOutcome::kNotReached;
      sum.lock_given_up = true;
      sum.lock_error = res.error;
      if (options.report) options.report(rep);
      break;
    }
    if (res.made) {
      // A failed write-out after the add still leaves the record in the files.
      rep.outcome = EntryOutcome::kAdded;
      ++sum.added;
      if (!rep.notes.empty()) ++sum.with_notes;
    } else {
      rep.outcome = EntryOutcome::kNotStored;
      ++sum.not_stored;
    }
    if (options.report) options.report(rep);
  }
  return sum;
}

}  // namespace tomo::import
