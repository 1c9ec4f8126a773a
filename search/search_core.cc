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
  if (!st::IsamSucceeded()) return false;
  out = records::KeyUpperCase(
      r.Text(key_no == records::kAuthorKeyNo ? Field::kAuthor1 : Field::kTitle1));
  if (out.size() > kNearMatchLength) out.resize(kNearMatchLength);
  return true;
}

// What the test of a run found at each slot; the matching records are copied out in order.
// kPassed: not named by the text index, so not read (it cannot pass the test).
enum class SlotSeen : std::uint8_t { kDeleted, kLive, kMatch, kPassed };

// The slots the text index names (bit j: slot j), or null: every slot.
bool Named(const std::uint64_t* named, st::RecNo j) {
  return named == nullptr || (named[static_cast<std::size_t>(j) / 64] >> (j % 64) & 1) != 0;
}

// The named slots among first .. first + count - 1.
std::int32_t NamedIn(const std::uint64_t* named, st::RecNo first, std::int32_t count) {
  std::int32_t n = 0;
  for (st::RecNo j = first; j < first + count;) {
    const std::size_t w = static_cast<std::size_t>(j) / 64;
    const int from = j % 64;
    const int to = static_cast<int>(std::min<st::RecNo>(64, from + (first + count - j)));
    std::uint64_t bits = named[w] >> from;
    if (to - from < 64) bits &= (1ull << (to - from)) - 1;
    n += __builtin_popcountll(bits);
    j += to - from;
  }
  return n;
}

void TestSlots(st::RecNo first, const std::uint8_t* run, std::int32_t count, const RecordTest& test,
               const std::uint64_t* named, SlotSeen* seen, std::vector<BibRecord>& matched) {
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint8_t* r = run + static_cast<std::size_t>(i) * records::kRecordLength;
    SlotSeen& s = seen[static_cast<std::size_t>(i)];
    // DeleteMark, the first 4 bytes: 0 in a live record (RecordIsLive).
    if (!Named(named, first + i)) {
      s = SlotSeen::kPassed;
    } else if (r[0] != 0 || r[1] != 0 || r[2] != 0 || r[3] != 0) {
      s = SlotSeen::kDeleted;
    } else if (test(r)) {
      s = SlotSeen::kMatch;
      matched.emplace_back();
      std::memcpy(matched.back().data(), r, records::kRecordLength);
    } else {
      s = SlotSeen::kLive;
    }
  }
}

// The slots first .. first + count - 1 (named ones only, unless named is null) tested in place
// under one read lock; the matches copied to matched in order. 0 or the store's error.
int TestRun(st::Fileblock* fb, st::RecNo first, std::int32_t count, const RecordTest& test,
            const std::uint64_t* named, std::vector<SlotSeen>& seen,
            std::vector<BibRecord>& matched, const LockRetry& retry) {
  return WithRetry(retry, [&] {
    matched.clear();
    st::RecordViewRange(fb, first, count,
                        [&](st::RecNo from, std::int32_t n, const std::uint8_t* slots) {
                          TestSlots(from, slots, n, test, named,
                                    &seen[static_cast<std::size_t>(from - first)], matched);
                        });
  });
}

// The scan of the slots the text index names. A run where many slots are named is tested in
// place as the full scan tests it; the named slots of sparser runs are gathered, kListBatch at
// most, and read as one list under one read lock (RecordReadList: one consistent view, as a
// run's). The observer hears of every slot in record-number order: of those not named through
// Passed, as slots that cannot pass.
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
        out_(out) {
    seen_.resize(static_cast<std::size_t>(kScanRunSlots));
    matched_.reserve(static_cast<std::size_t>(kScanRunSlots));
    pending_.reserve(kListBatch);
  }

  void Run() {
    for (st::RecNo first = 1; first < slots_; first += kScanRunSlots) {
      const std::int32_t count = std::min(kScanRunSlots, slots_ - first);
      const std::int32_t n = NamedIn(named_, first, count);
      if (n * kDenseShare >= count) {
        if (!Flush() || !InPlace(first, count)) return;
        continue;
      }
      for (st::RecNo j = first; j < first + count && n > 0; ++j) {
        if (Named(named_, j)) pending_.push_back(j);
      }
      gathered_to_ = first + count;
      if (pending_.size() >= kListBatch && !Flush()) return;
    }
    if (Flush()) PassTo(slots_);
  }

 private:
  // Runs with at least one slot in kDenseShare named are read in place (no copy); sparser
  // ones are read as lists, which leave the pages they touched mapped.
  static constexpr std::int32_t kDenseShare = 4;
  static constexpr std::size_t kListBatch = 1024;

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

  bool Deliver(st::RecNo j, SlotSeen s, const BibRecord* r) {
    if (!PassTo(j)) return false;
    next_ = j + 1;
    if (!observer_.Slot(j, slots_)) return Fail(ScanOutcome::End::kAbandoned);
    if (s == SlotSeen::kDeleted || s == SlotSeen::kPassed) return true;
    ++out_.examined;
    if (s == SlotSeen::kMatch && !observer_.Match(j, *r)) return Fail(ScanOutcome::End::kStopped);
    return true;
  }

  // Reads and tests the gathered slots and tells the observer of every slot up to the end of
  // the runs they came from.
  bool Flush() {
    if (!pending_.empty()) {
      records_.resize(pending_.size());
      out_.error = WithRetry(retry_, [&] { st::RecordReadList(fb_, pending_, records_.data()); });
      if (out_.error != 0) return Fail(ScanOutcome::End::kFailed);
      for (std::size_t i = 0; i < pending_.size(); ++i) {
        const BibRecord& r = records_[i];
        const SlotSeen s = !records::RecordIsLive(r) ? SlotSeen::kDeleted
                           : test_(r.data())         ? SlotSeen::kMatch
                                                     : SlotSeen::kLive;
        if (!Deliver(pending_[i], s, &r)) return false;
      }
      pending_.clear();
    }
    return PassTo(gathered_to_);
  }

  bool InPlace(st::RecNo first, std::int32_t count) {
    out_.error = TestRun(fb_, first, count, test_, named_, seen_, matched_, retry_);
    if (out_.error != 0) return Fail(ScanOutcome::End::kFailed);
    std::size_t next_match = 0;
    for (std::int32_t i = 0; i < count; ++i) {
      const SlotSeen s = seen_[static_cast<std::size_t>(i)];
      if (s == SlotSeen::kPassed) continue;
      const BibRecord* r = s == SlotSeen::kMatch ? &matched_[next_match++] : nullptr;
      if (!Deliver(first + i, s, r)) return false;
    }
    gathered_to_ = first + count;
    return PassTo(gathered_to_);
  }

  st::Fileblock* fb_;
  const RecordTest& test_;
  const std::uint64_t* named_;
  ScanObserver& observer_;
  const LockRetry& retry_;
  st::RecNo slots_;
  ScanOutcome& out_;
  st::RecNo next_ = 1;         // the first slot the observer has not heard of
  st::RecNo gathered_to_ = 1;  // the end of the runs whose named slots are gathered or done
  std::vector<SlotSeen> seen_;
  std::vector<BibRecord> matched_;
  std::vector<st::RecNo> pending_;
  std::vector<BibRecord> records_;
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
  if (query.empty() || limit <= 0) return 0;
  // The caller's question is asked at every conflict: no silent repeats of the reader's own.
  st::LockRetry rule(retry, 0);
  st::KeyRangeReader reader(fb, key_no, query, batch);
  reader.SetRetry(&rule);
  reader.SetLimit(limit);
  std::vector<st::IndexEntry> entries;
  while (reader.NextBatch(&entries)) {
    if (!sink(entries)) return 0;
  }
  return reader.error();
}

int CollectPrefix(st::Fileblock* fb, int key_no, const std::string& query, std::int64_t limit,
                  std::vector<st::RecNo>& numbers, const LockRetry& retry) {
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
  st::KeyFindAtLeast(fb, key_no, number, key);
  number = 0;
  key = query;
  std::string last_seen;
  bool seen_any = false;
  std::size_t filled = 0;
  while (filled < kNearMatchSlots) {
    st::KeyStepPrev(fb, key_no, number, key);
    if (!st::IsamSucceeded()) break;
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
    std::vector<std::uint64_t> scratch(words);
    out.error = WithRetry(retry, [&] {
      out.indexed = false;
      st::RecordViewRange(fb, 1, 1, [&](st::RecNo, std::int32_t, const std::uint8_t*) {
        out.indexed = index->Candidates(need, slots, named.data(), scratch.data());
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
  std::vector<SlotSeen> seen(static_cast<std::size_t>(kScanRunSlots));
  std::vector<BibRecord> matched;
  matched.reserve(static_cast<std::size_t>(kScanRunSlots));  // no allocation while testing
  for (st::RecNo first = 1; first < slots; first += kScanRunSlots) {
    const std::int32_t count = std::min(kScanRunSlots, slots - first);
    out.error = TestRun(fb, first, count, test, nullptr, seen, matched, retry);
    if (out.error != 0) {
      out.end = ScanOutcome::End::kFailed;
      return out;
    }
    std::size_t next_match = 0;
    for (std::int32_t i = 0; i < count; ++i) {
      const st::RecNo j = first + i;
      if (!observer.Slot(j, slots)) {
        out.end = ScanOutcome::End::kAbandoned;
        return out;
      }
      const SlotSeen s = seen[static_cast<std::size_t>(i)];
      if (s == SlotSeen::kDeleted) continue;
      ++out.examined;
      if (s == SlotSeen::kMatch && !observer.Match(j, matched[next_match++])) {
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

MatchRule ScanMatchRule(RecordTest test) {
  return {0, {}, std::move(test)};
}

bool StillMatches(const MatchRule& rule, const records::BibRecord& r) {
  if (!records::RecordIsLive(r)) return false;
  if (!IsIndexedSearchKey(rule.key_no)) return rule.test && rule.test(r.data());
  const std::string_view prefix =
      std::string_view(rule.query).substr(0, static_cast<std::size_t>(st::kMaxKeyLength));
  if (prefix.empty()) return false;
  const auto begins = [&](std::string_view key) { return key.starts_with(prefix); };
  if (rule.key_no == records::kAuthorKeyNo) return begins(records::MakeAuthorKey(r));
  if (rule.key_no == records::kTitleKeyNo) return begins(records::MakeTitleKey(r));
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
