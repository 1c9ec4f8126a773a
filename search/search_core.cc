#include "search/search_core.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "records/bib_fileblock.h"
#include "store/key_range.h"
#include "store/lock_retry.h"

namespace tomo::search {
namespace {

namespace st = tomo::store;
using records::BibRecord;
using records::Field;

constexpr int kLockClass = 2;

// The cut comes last, so blanks in front use up none of the length: five blanks and 60 letters, at
// length 50, give the first 50 letters.
std::string TypedQuery(std::string_view typed, std::size_t length) {
  const std::size_t first = typed.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  typed = typed.substr(first, typed.find_last_not_of(' ') - first + 1);
  std::string q = records::KeyUpperCase(typed);
  if (q.size() > length) q.resize(length);
  return q;
}

// Runs call until it does not fail with a lock conflict, or the caller gives up.
template <class Call>
int WithRetry(const LockRetry& retry, Call call) {
  // call may run several times, so it must start afresh each time. An empty retry counts as a
  // refusal, and retry is asked only about lock conflicts.
  for (;;) {
    call();
    if (st::IsamSucceeded()) return 0;
    if (st::IsamErrorKind() != kLockClass || !retry || !retry()) return st::IsamError();
  }
}

// What a near-match slot shows for an entry.
bool SlotText(st::Fileblock* fb, int key_no, st::RecNo number, const std::string& key,
              std::string& out) {
  if (key_no == records::kKeywordKeyNo) {
    out = key;
    return true;
  }
  BibRecord r;
  st::RecordRead(fb, number, r.data(), true);
  // On failure out is left as it was, so a slot passed in directly stays empty.
  if (!st::IsamSucceeded()) return false;
  out = records::KeyUpperCase(
      r.Text(key_no == records::kAuthorKeyNo ? Field::kAuthor1 : Field::kTitle1));
  if (out.size() > kNearMatchLength) out.resize(kNearMatchLength);
  return true;
}

// What the test found at a slot; the matching records are copied out in order (MatchCopies).
enum class SlotSeen : std::uint8_t { kDeleted, kLive, kMatch };

// What the test finds at a slot's bytes. DeleteMark, the first 4 bytes: 0 in a live record
// (RecordIsLive).
SlotSeen Judge(const std::uint8_t* r, const RecordTest& test) {
  if (r[0] != 0 || r[1] != 0 || r[2] != 0 || r[3] != 0) return SlotSeen::kDeleted;
  return test(r) ? SlotSeen::kMatch : SlotSeen::kLive;
}

// The matches' bytes, copied while their slots are in view, for the observer's Match; for an
// observer that keeps only slot numbers nothing is copied and Match is handed a blank record.
// Room for `capacity` copies is made up front: Keep runs inside a store view and must not
// allocate.
class MatchCopies {
 public:
  MatchCopies(bool wanted, std::size_t capacity) : wanted_(wanted) {
    if (wanted_) records_.reserve(capacity);
  }
  void Clear() {
    records_.clear();
    next_ = 0;
  }
  void Keep(const std::uint8_t* r) {
    if (!wanted_) return;
    records_.emplace_back();
    std::memcpy(records_.back().data(), r, records::kRecordLength);
  }
  // The copies in the order they were kept.
  const BibRecord& Next() { return wanted_ ? records_[next_++] : Blank(); }

 private:
  static const BibRecord& Blank() {
    static const BibRecord blank;
    return blank;
  }
  bool wanted_;
  std::vector<BibRecord> records_;
  std::size_t next_ = 0;
};

// Appends the named slots among first .. first + count - 1 to out, in order, a word of 64
// slots at a time.
void AppendNamed(const std::uint64_t* named, st::RecNo first, std::int32_t count,
                 std::vector<st::RecNo>& out) {
  const st::RecNo end = first + count;
  for (st::RecNo base = first / 64 * 64; base < end; base += 64) {
    std::uint64_t bits = named[static_cast<std::size_t>(base) / 64];
    if (base < first) bits &= ~0ull << (first - base);
    if (end - base < 64) bits &= (1ull << (end - base)) - 1;
    for (; bits != 0; bits &= bits - 1) out.push_back(base + __builtin_ctzll(bits));
  }
}

// The slots first .. first + count - 1 tested in place under one read lock; the matches kept
// in matched in order. 0 or the store's error.
int TestRun(st::Fileblock* fb, st::RecNo first, std::int32_t count, const RecordTest& test,
            std::vector<SlotSeen>& seen, MatchCopies& matched, const LockRetry& retry) {
  return WithRetry(retry, [&] {
    matched.Clear();
    st::RecordViewRange(
        fb, first, count, [&](st::RecNo from, std::int32_t n, const std::uint8_t* slots) {
          for (std::int32_t i = 0; i < n; ++i) {
            const std::uint8_t* r = slots + static_cast<std::size_t>(i) * records::kRecordLength;
            SlotSeen& s = seen[static_cast<std::size_t>(from - first + i)];
            s = Judge(r, test);
            if (s == SlotSeen::kMatch) matched.Keep(r);
          }
        });
  });
}

// The scan of the slots the text index names: gathered in record-number order, kListBatch at
// least (the named slots of whole runs), and tested in place as one list under one read lock
// (RecordViewList: one consistent view, as a run's). Lists leave the pages they touched
// mapped, so a program that searches again finds them there. The observer hears of every
// slot in record-number order: of those not named through Passed, as slots that cannot pass.
class NamedScan {
 public:
  NamedScan(st::Fileblock* fb, const RecordTest& test, const std::uint64_t* named,
            ScanObserver& observer, const LockRetry& retry, st::RecNo slots, ScanOutcome& out)
      : fb_(fb),
        test_(test),
        named_(named),
        observer_(observer),
        retry_(retry),
        slots_(slots),
        out_(out),
        matched_(observer.WantsRecords(), kMostPending) {
    seen_.resize(kMostPending);
    pending_.reserve(kMostPending);
  }

  void Run() {
    for (st::RecNo first = 1; first < slots_; first += kScanRunSlots) {
      const std::int32_t count = std::min(kScanRunSlots, slots_ - first);
      AppendNamed(named_, first, count, pending_);
      gathered_to_ = first + count;
      if (pending_.size() >= kListBatch && !Flush()) return;
    }
    if (Flush()) PassTo(slots_);
  }

 private:
  static constexpr std::size_t kListBatch = 1024;
  // The most slots of one list: a batch not yet full, then every slot of one more run.
  static constexpr std::size_t kMostPending = kListBatch + static_cast<std::size_t>(kScanRunSlots);

  bool Fail(ScanOutcome::End end) {
    out_.end = end;
    return false;
  }

  // Slots next_ .. end - 1 were not named.
  bool PassTo(st::RecNo end) {
    if (next_ < end && !observer_.Passed(next_, end, slots_))
      return Fail(ScanOutcome::End::kAbandoned);
    next_ = std::max(next_, end);
    return true;
  }

  bool Deliver(st::RecNo j, SlotSeen s) {
    if (!PassTo(j)) return false;
    next_ = j + 1;
    if (!observer_.Slot(j, slots_)) return Fail(ScanOutcome::End::kAbandoned);
    if (s == SlotSeen::kDeleted) return true;
    ++out_.examined;
    if (s == SlotSeen::kMatch && !observer_.Match(j, matched_.Next()))
      return Fail(ScanOutcome::End::kStopped);
    return true;
  }

  // Tests the gathered slots and tells the observer of every slot up to the end of the runs
  // they came from.
  bool Flush() {
    if (!pending_.empty()) {
      out_.error = WithRetry(retry_, [&] {
        matched_.Clear();
        st::RecordViewList(fb_, pending_, [&](std::size_t i, const std::uint8_t* r) {
          seen_[i] = Judge(r, test_);
          if (seen_[i] == SlotSeen::kMatch) matched_.Keep(r);
        });
      });
      if (out_.error != 0) return Fail(ScanOutcome::End::kFailed);
      for (std::size_t i = 0; i < pending_.size(); ++i) {
        if (!Deliver(pending_[i], seen_[i])) return false;
      }
      pending_.clear();
    }
    return PassTo(gathered_to_);
  }

  st::Fileblock* fb_;
  const RecordTest& test_;
  const std::uint64_t* named_;
  ScanObserver& observer_;
  const LockRetry& retry_;
  st::RecNo slots_;
  ScanOutcome& out_;
  st::RecNo next_ = 1;          // the first slot the observer has not heard of
  st::RecNo gathered_to_ = 1;   // the end of the runs whose named slots are gathered or done
  std::vector<SlotSeen> seen_;  // of the pending list's slots
  MatchCopies matched_;
  std::vector<st::RecNo> pending_;
};

}  // namespace

std::string IndexedQuery(std::string_view typed) {
  return TypedQuery(typed, kIndexedQueryLength);
}

std::string ScanQuery(std::string_view typed) {
  return TypedQuery(typed, kScanQueryLength);
}

bool IsIndexedSearchKey(int key_no) {
  return key_no == records::kAuthorKeyNo || key_no == records::kTitleKeyNo ||
         key_no == records::kKeywordKeyNo;
}

int ReadPrefixBatches(st::Fileblock* fb, int key_no, const std::string& query, std::int64_t limit,
                      std::int32_t batch, const LockRetry& retry, const EntryBatchSink& sink) {
  // An empty string begins every key, so an empty query is answered here as no entries.
  if (query.empty() || limit <= 0) return 0;
  // The caller's question is asked at every conflict: no silent repeats of the reader's own.
  st::LockRetry rule(retry, 0);
  st::KeyRangeReader reader(fb, key_no, query, batch);
  reader.SetRetry(&rule);
  reader.SetLimit(limit);
  std::vector<st::IndexEntry> entries;
  while (reader.NextBatch(&entries)) {
    // A sink that stops the reading is a success, not an error.
    if (!sink(entries)) return 0;
  }
  return reader.error();
}

int CollectPrefix(st::Fileblock* fb, int key_no, const std::string& query, std::int64_t limit,
                  std::vector<st::RecNo>& numbers, const LockRetry& retry) {
  // Cleared before the read, so an empty query leaves no old numbers. If a later batch fails, the
  // numbers of the batches before it stay.
  numbers.clear();
  return ReadPrefixBatches(fb, key_no, query, limit, kPrefixBatch, retry,
                           [&](const std::vector<st::IndexEntry>& batch) {
                             for (const st::IndexEntry& e : batch) numbers.push_back(e.Number);
                             return true;
                           });
}

int CollectIndexed(st::Fileblock* fb, int key_no, const std::string& query, MatchSet& matches,
                   const LockRetry& retry, const std::function<void(int count)>& progress) {
  matches.Clear();
  return ReadPrefixBatches(fb, key_no, query, kMatchLimit, kIndexedBatch, retry,
                           [&](const std::vector<st::IndexEntry>& batch) {
                             for (const st::IndexEntry& e : batch) matches.Add(e.Number);
                             if (progress) progress(matches.count);
                             return true;
                           });
}

NearMatches FindNearMatches(st::Fileblock* fb, int key_no, const std::string& query) {
  NearMatches near;
  // Entries before: stepping back from the first entry above the query (or from the end).
  st::RecNo number = 0;
  std::string key = query;
  // The status is not tested: with nothing at or above the query, the walk back starts from the
  // end of the index.
  st::KeyFindAtLeast(fb, key_no, number, key);
  number = 0;
  key = query;
  std::string last_seen;
  bool seen_any = false;
  std::size_t filled = 0;
  while (filled < kNearMatchSlots) {
    st::KeyStepPrev(fb, key_no, number, key);
    if (!st::IsamSucceeded()) break;
    // A run of equal keys fills one slot. Stepping back over C, B, B, A fills before[4] with C,
    // before[3] with B and before[2] with A. seen_any keeps the first key from being compared with
    // the still empty last_seen.
    if (seen_any && key == last_seen) continue;
    std::string text;
    if (!SlotText(fb, key_no, number, key, text)) break;
    near.before[kNearMatchSlots - 1 - filled++] = std::move(text);
    last_seen = key;
    seen_any = true;
  }
  // Entries after: each the first key above every key equal to the one before.
  std::string k = query;
  for (std::size_t i = 0; i < kNearMatchSlots; ++i) {
    st::RecNo n = 0;
    // k goes in as the key to pass and comes back as the key found, which carries the loop from
    // slot to slot.
    st::KeyFindAbove(fb, key_no, n, k);
    if (!st::IsamSucceeded()) break;
    if (!SlotText(fb, key_no, n, k, near.after[i])) break;
  }
  return near;
}

ScanOutcome ScanRecords(st::Fileblock* fb, const RecordTest& test, ScanObserver& observer,
                        const LockRetry& retry) {
  return ScanRecords(fb, test, records::TextNeed{records::TextNeed::Kind::kAny, {}}, observer,
                     retry);
}

ScanOutcome ScanRecords(st::Fileblock* fb, const RecordTest& test, const records::TextNeed& need,
                        ScanObserver& observer, const LockRetry& retry) {
  ScanOutcome out;
  std::int32_t slots = 0;
  out.error = WithRetry(retry, [&] { slots = st::RecordSlots(fb); });
  if (out.error != 0) {
    out.end = ScanOutcome::End::kFailed;
    return out;
  }
  out.slots = slots;
  std::vector<std::uint64_t> named;
  records::TextIndex* index = records::TextIndexOf(fb);
  if (index != nullptr && slots > 1 && records::TextIndex::Narrows(need)) {
    // The slots that can pass, under one read lock (that of a view of slot 1).
    const std::size_t words = (static_cast<std::size_t>(slots) + 63) / 64;
    named.resize(words);
    out.error = WithRetry(retry, [&] {
      out.indexed = false;
      st::RecordViewRange(fb, 1, 1, [&](st::RecNo, std::int32_t, const std::uint8_t*) {
        out.indexed = index->Candidates(need, slots, named.data());
      });
    });
    if (out.error != 0) {
      out.end = ScanOutcome::End::kFailed;
      return out;
    }
    if (!out.indexed) named.clear();
  }
  if (out.indexed) {
    NamedScan(fb, test, named.data(), observer, retry, slots, out).Run();
    return out;
  }
  if (TextIndexWanted(fb, need, out)) observer.ReadsEveryRecord();
  std::vector<SlotSeen> seen(static_cast<std::size_t>(kScanRunSlots));
  // No allocation while testing: room for a run of matches.
  MatchCopies matched(observer.WantsRecords(), static_cast<std::size_t>(kScanRunSlots));
  for (st::RecNo first = 1; first < slots; first += kScanRunSlots) {
    const std::int32_t count = std::min(kScanRunSlots, slots - first);
    out.error = TestRun(fb, first, count, test, seen, matched, retry);
    if (out.error != 0) {
      out.end = ScanOutcome::End::kFailed;
      return out;
    }
    for (std::int32_t i = 0; i < count; ++i) {
      const st::RecNo j = first + i;
      if (!observer.Slot(j, slots)) {
        out.end = ScanOutcome::End::kAbandoned;
        return out;
      }
      const SlotSeen s = seen[static_cast<std::size_t>(i)];
      if (s == SlotSeen::kDeleted) continue;
      ++out.examined;
      if (s == SlotSeen::kMatch && !observer.Match(j, matched.Next())) {
        out.end = ScanOutcome::End::kStopped;
        return out;
      }
    }
  }
  return out;
}

bool TextIndexWanted(st::Fileblock* fb, const records::TextNeed& need, const ScanOutcome& outcome) {
  return !outcome.indexed && outcome.slots > 1 && records::TextIndex::Narrows(need) &&
         records::TextIndexKeptHere(fb);
}

MatchRule IndexedMatchRule(int key_no, std::string query) {
  return {key_no, std::move(query), {}};
}

// Key number 0 is no indexed key, which is what sends StillMatches to the test.
MatchRule ScanMatchRule(RecordTest test) {
  return {0, {}, std::move(test)};
}

bool StillMatches(const MatchRule& rule, const records::BibRecord& r) {
  if (!records::RecordIsLive(r)) return false;
  // An empty test answers false, since calling an empty std::function would throw.
  if (!IsIndexedSearchKey(rule.key_no)) return rule.test && rule.test(r.data());
  const std::string_view prefix =
      std::string_view(rule.query).substr(0, static_cast<std::size_t>(st::kMaxKeyLength));
  // Without this line the empty prefix would let every live record with an indexed rule's author
  // or title key pass.
  if (prefix.empty()) return false;
  const auto begins = [&](std::string_view key) { return key.starts_with(prefix); };
  if (rule.key_no == records::kAuthorKeyNo) return begins(records::MakeAuthorKey(r));
  if (rule.key_no == records::kTitleKeyNo) return begins(records::MakeTitleKey(r));
  // One word that begins with the query is enough, but it must also be one that IsIndexedKeyword
  // accepts.
  for (const std::string& word : records::SplitKeywords(r.Text(records::Field::kKeywords)))
    if (records::IsIndexedKeyword(word) && begins(word)) return true;
  return false;
}

MatchIdentity IdentityOf(const records::BibRecord& r) {
  const records::FieldDescriptor& li = records::Describe(Field::kLiCode);
  const std::uint8_t* b = r.data() + li.offset;
  return {r.OwnerStamp(), r.Text(Field::kCreated), std::string(b, b + li.size)};
}

MatchState StateOfMatch(const MatchRule& rule, const MatchIdentity* found,
                        const records::BibRecord& now) {
  if (!records::RecordIsLive(now)) return MatchState::kGone;
  if (StillMatches(rule, now)) return MatchState::kMatch;
  if (found != nullptr && *found == IdentityOf(now)) return MatchState::kEditedOut;
  return MatchState::kGone;
}

}  // namespace tomo::search
