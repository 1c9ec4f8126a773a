#include "import/import_driver.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "records/bib_fileblock.h"
#include "records/record_keys.h"
#include "records/record_ops.h"

namespace tomo::import {
namespace {

constexpr records::Field kWorkLines[] = {records::Field::kAuthor1, records::Field::kAuthor2,
                                         records::Field::kTitle1,  records::Field::kTitle2,
                                         records::Field::kTitle3,  records::Field::kPublisher2};

// The year of Publisher1: its last run of four digits ("Reading, MA: Addison-Wesley, 1984").
std::string PublisherYear(const records::BibRecord& r) {
  const std::string p = r.Text(records::Field::kPublisher1);
  std::size_t run = 0;
  std::string year;
  for (std::size_t i = 0; i < p.size(); ++i) {
    run = p[i] >= '0' && p[i] <= '9' ? run + 1 : 0;
    if (run == 4 && (i + 1 == p.size() || p[i + 1] < '0' || p[i + 1] > '9'))
      year = p.substr(i - 3, 4);
  }
  return year;
}

// The exact citation key a note line gives when LiCode cannot hold it (the exchange mapping's
// "Key: " line), else empty.
std::string KeyNote(const records::BibRecord& r) {
  constexpr std::string_view kKeyPrefix = "Key: ";
  const std::string first = r.Note(1);
  return first.starts_with(kKeyPrefix) ? first.substr(kKeyPrefix.size()) : std::string();
}

bool HasKey(const records::BibRecord& r) {
  const std::string li = r.Text(records::Field::kLiCode);
  return std::any_of(li.begin(), li.end(), [](char c) { return c != 0; });
}

// Two records of the same work: the same citation key where both have one, else the same
// authors, title, year and container line (journal or book title, volume, number, pages).
bool SameWork(const records::BibRecord& a, const records::BibRecord& b) {
  if (HasKey(a) && HasKey(b)) {
    return a.Text(records::Field::kLiCode) == b.Text(records::Field::kLiCode) &&
           KeyNote(a) == KeyNote(b);
  }
  for (records::Field f : kWorkLines) {
    if (a.Text(f) != b.Text(f)) return false;
  }
  return PublisherYear(a) == PublisherYear(b);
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
      if (records::RecordIsLive(stored) && SameWork(stored, r)) return number;
    }
    store::KeyStepNext(fb, records::kAuthorTitleKeyNo, number, key);
  }
  return 0;
}

namespace {

// An entry read from the source whose report waits for the release of its batch's lock.
struct Pending {
  EntryReport rep;
  // Filled only when to_add is set, and moved out by Flush, after which just rep is usable.
  records::BibRecord record;
  bool to_add = false;
};

class Importer {
 public:
  Importer(store::Fileblock* fb, store::LockRetry& retry, const ImportOptions& options)
      : fb_(fb), retry_(retry), options_(options) {}

  ImportSummary Run(RecordSource& source) {
    while (!sum_.lock_given_up) {
      SourceStep step = source.Next();
      if (step.kind == SourceStep::Kind::kEnd) break;
      if (step.kind == SourceStep::Kind::kFailed) {
        sum_.source_failed = true;
        sum_.source_refused = step.refused;
        sum_.source_error = step.reason;
        break;
      }
      Take(step);
      if (to_add_ >= std::max(1, options_.batch_records)) Flush();
      if (options_.stop && pending_.empty() && !sum_.lock_given_up && options_.stop()) {
        sum_.stopped = true;
        break;
      }
    }
    if (!sum_.lock_given_up) Flush();
    return sum_;
  }

 private:
  void Take(SourceStep& step) {
    Pending p;
    p.rep.index = ++sum_.entries;
    p.rep.where = std::move(step.where);
    p.rep.notes = std::move(step.notes);
    if (step.kind == SourceStep::Kind::kRejected) {
      p.rep.outcome = EntryOutcome::kRejected;
      p.rep.reason = std::move(step.reason);
      ++sum_.rejected;
      Queue(std::move(p));
      return;
    }
    // Waiting records count as if stored: with 200 added and 3 waiting, 204 is announced. This
    // runs before the duplicate check, so the number of a skipped entry can be announced again for
    // the next record.
    if (options_.counter) options_.counter(sum_.added + to_add_ + 1);
    if (options_.skip_duplicates) {
      if (WaitsInBatch(step.record)) Flush();
      // Flush has already set the entry count back to the record it could not reach, so this entry
      // drops out unreported.
      if (sum_.lock_given_up) return;
      if (const store::RecNo dup = FindDuplicate(fb_, step.record); dup != 0) {
        p.rep.outcome = EntryOutcome::kSkippedDuplicate;
        p.rep.number = dup;
        ++sum_.duplicates;
        Queue(std::move(p));
        return;
      }
    }
    ++to_add_;
    Pending& queued = pending_.emplace_back();  // in place: a record is not copied twice more
    queued.rep = std::move(p.rep);
    queued.record = step.record;
    queued.to_add = true;
  }

  // Entries that need no lock are reported at once when nothing waits before them.
  void Queue(Pending p) {
    if (!p.to_add && pending_.empty()) {
      Report(p.rep);
      return;
    }
    pending_.push_back(std::move(p));
  }

  bool WaitsInBatch(const records::BibRecord& r) const {
    const std::string key = records::MakeAuthorTitleKey(r);
    return std::any_of(pending_.begin(), pending_.end(), [&](const Pending& p) {
      return p.to_add && records::MakeAuthorTitleKey(p.record) == key && SameWork(p.record, r);
    });
  }

  void Report(const EntryReport& rep) {
    if (options_.report) options_.report(rep);
  }

  // Stores the batch's records under as many bounded locks as it takes, then reports its
  // entries in order.
  void Flush() {
    std::vector<records::BibRecord>& recs = recs_;
    std::vector<std::size_t>& at = at_;  // pending_ index of each record
    recs.clear();
    at.clear();
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      if (!pending_[i].to_add) continue;
      recs.push_back(std::move(pending_[i].record));
      // With add, rejected, add, add waiting, at becomes 0, 2, 3, so recs[1] reports through
      // pending_[2].
      at.push_back(i);
    }
    std::size_t done = 0;
    std::size_t reported_up_to = pending_.size();
    while (done < recs.size()) {
      retry_.Reset();
      std::vector<store::RecNo>& numbers = numbers_;
      const records::RecordResult res =
          records::AddRecords(fb_, std::span<const records::BibRecord>(recs).subspan(done), retry_,
                              &numbers, options_.batch_hold_ms);
      if (res.outcome == records::RecordOutcome::kLockNotObtained) {
        EntryReport& rep = pending_[at[done]].rep;
        rep.outcome = EntryOutcome::kNotReached;
        rep.error = res.error;
        sum_.lock_given_up = true;
        sum_.lock_error = res.error;
        reported_up_to = at[done] + 1;
        sum_.entries = rep.index;  // the entries after it were never looked at
        break;
      }
      for (std::size_t k = 0; k < numbers.size(); ++k) {
        EntryReport& rep = pending_[at[done + k]].rep;
        rep.outcome = EntryOutcome::kAdded;
        rep.number = numbers[k];
        ++sum_.added;
        if (!rep.notes.empty()) ++sum_.with_notes;
      }
      done += numbers.size();
      if (res.outcome == records::RecordOutcome::kDone) continue;
      // done now stands at the first record without a number. If three were sent and one was
      // stored before a refusal, recs[1] is marked not stored and the next round starts at
      // recs[2], so one refusal does not hold back the rest.
      if (res.refused || numbers.empty()) {
        // The record after the stored ones was refused, or the lock itself was.
        EntryReport& rep = pending_[at[done]].rep;
        rep.outcome = EntryOutcome::kNotStored;
        rep.error = res.error;
        ++sum_.not_stored;
        ++done;
      } else {
        // The write-out at the release failed: the records are in the files all the same.
        pending_[at[done - 1]].rep.error = res.error;
      }
    }
    for (std::size_t i = 0; i < reported_up_to; ++i) Report(pending_[i].rep);
    pending_.clear();
    to_add_ = 0;
  }

  store::Fileblock* fb_;
  store::LockRetry& retry_;
  const ImportOptions& options_;
  ImportSummary sum_;
  std::vector<Pending> pending_;
  int to_add_ = 0;
  // Kept from batch to batch, so a batch allocates nothing once the first has been stored.
  std::vector<records::BibRecord> recs_;
  std::vector<std::size_t> at_;
  std::vector<store::RecNo> numbers_;
};

}  // namespace

ImportSummary ImportRecords(store::Fileblock* fb, RecordSource& source, store::LockRetry& retry,
                            const ImportOptions& options) {
  return Importer(fb, retry, options).Run(source);
}

}  // namespace tomo::import
