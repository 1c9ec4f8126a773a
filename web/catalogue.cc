#include "web/catalogue.h"

#include <algorithm>
#include <memory>

#include "records/bib_fileblock.h"
#include "search/boolean.h"
#include "search/record_test.h"

namespace tomo::web {
namespace {

namespace se = tomo::search;
namespace st = tomo::store;

// Entries of the keyword key read per store call while the list is counted.
constexpr std::int32_t kKeywordBatch = 512;
// The most entries one slice of the keyword list walks: a bound on one request's work.
constexpr std::int64_t kKeywordWalkLimit = 2'000'000;

se::LockRetry Attempts() {
  auto left = std::make_shared<int>(kLockAttempts);
  return [left] { return --*left > 0; };
}

// Runs a store call again while it meets a lock conflict and attempts are left.
template <class Call>
int Retried(Call call) {
  const se::LockRetry retry = Attempts();
  for (;;) {
    call();
    if (st::IsamSucceeded()) return 0;
    if (!st::IsamLockConflict() || !retry()) return st::IsamError();
  }
}

// Keeps the first 1000 matches' numbers, the records of the window, and counts to 1001.
class WindowObserver : public se::ScanObserver {
 public:
  WindowObserver(std::size_t first, std::size_t count, SearchResult& out)
      : first_(first), end_(first + count), out_(out) {}
  bool Match(st::RecNo j, const records::BibRecord& r) override {
    ++seen_;
    if (seen_ > static_cast<std::size_t>(se::kMatchLimit)) {
      out_.limit_exceeded = true;
      return false;
    }
    const std::size_t i = seen_ - 1;
    if (i >= first_ && i < end_) out_.window.push_back({j, r});
    out_.total = seen_;
    return true;
  }

 private:
  std::size_t first_, end_;
  std::size_t seen_ = 0;
  SearchResult& out_;
};

}  // namespace

int Catalogue::ReadRecords(const std::vector<st::RecNo>& numbers, std::vector<Match>& out) {
  if (numbers.empty()) return 0;
  std::vector<records::BibRecord> records(numbers.size());
  int e = Retried([&] { st::RecordReadList(fb_, numbers, records.data()); });
  if (e != 0 && !st::IsamLockConflict()) {
    // A list read refused as a whole (an entry past the end of a shortened file): each
    // record read on its own, and the unreadable ones left out as the exporters leave them.
    e = 0;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      const int one = Retried([&] { st::RecordRead(fb_, numbers[i], records[i].data(), false); });
      if (one != 0 && st::IsamLockConflict()) return one;
      if (one != 0) records[i].SetDeleteMark(-1);
    }
  }
  if (e != 0) return e;
  for (std::size_t i = 0; i < numbers.size(); ++i)
    if (records::RecordIsLive(records[i])) out.push_back({numbers[i], records[i]});
  return 0;
}

SearchResult Catalogue::Indexed(const WebQuery& q, std::size_t first, std::size_t count) {
  SearchResult out;
  // The entries a search may collect, their record numbers only, in one store call (one read
  // lock): the prefix collection of the search core (CollectPrefix) without the key strings.
  std::vector<st::RecNo> numbers;
  out.error =
      Retried([&] { st::KeyCollectRange(fb_, q.key_no, q.query, true, se::kMatchLimit, numbers); });
  if (out.error != 0) return out;
  out.total = numbers.size();
  out.first = first;
  if (numbers.empty()) {
    out.near = se::FindNearMatches(fb_, q.key_no, q.query);
    return out;
  }
  if (first >= numbers.size()) return out;
  const auto from = numbers.begin() + static_cast<std::ptrdiff_t>(first);
  const std::vector<st::RecNo> wanted(
      from, from + static_cast<std::ptrdiff_t>(std::min(count, numbers.size() - first)));
  out.error = ReadRecords(wanted, out.window);
  // Between the two reads another station may have erased a match and filed another record in
  // its slot: the window keeps only records the search still finds (the match browser's rule).
  const se::MatchRule rule = se::IndexedMatchRule(q.key_no, q.query);
  std::erase_if(out.window, [&](const Match& m) { return !se::StillMatches(rule, m.record); });
  return out;
}

SearchResult Catalogue::Scan(const WebQuery& q, std::size_t first, std::size_t count) {
  SearchResult out;
  out.first = first;
  se::RecordTest test;
  std::optional<se::BooleanMatcher> boolean;
  std::optional<se::TextFinder> finder;
  const se::ScanTarget target = *q.target;
  if (target == se::ScanTarget::kBoolean) {
    boolean.emplace(q.boolean);
    test = [&](const std::uint8_t* record) { return boolean->Matches(record); };
  } else {
    finder.emplace(q.query);
    test = [&](const std::uint8_t* record) { return se::TargetHasText(target, *finder, record); };
  }
  WindowObserver observer(first, count, out);
  const se::ScanOutcome o = se::ScanRecords(fb_, test, observer, Attempts());
  if (o.end == se::ScanOutcome::End::kFailed) out.error = o.error;
  return out;
}

SearchResult Catalogue::Search(const WebQuery& q, std::size_t first, std::size_t count) {
  const std::lock_guard<FairGate> hold(mutex_);
  return q.indexed() ? Indexed(q, first, count) : Scan(q, first, count);
}

RecordLookup Catalogue::Record(st::RecNo n) {
  const std::lock_guard<FairGate> hold(mutex_);
  RecordLookup out;
  std::int32_t slots = 0;
  out.error = Retried([&] { slots = st::RecordSlots(fb_); });
  if (out.error != 0) {
    out.state = RecordLookup::State::kFailed;
    return out;
  }
  if (n < 1 || n >= slots) return out;
  out.error = Retried([&] { st::RecordRead(fb_, n, out.record.data(), false); });
  if (out.error != 0) {
    out.state = RecordLookup::State::kFailed;
    return out;
  }
  out.state =
      records::RecordIsLive(out.record) ? RecordLookup::State::kFound : RecordLookup::State::kNone;
  return out;
}

KeywordSlice Catalogue::Keywords(const std::string& from, std::size_t count) {
  const std::lock_guard<FairGate> hold(mutex_);
  KeywordSlice out;
  // The entry (from, record 0) is never stored: the walk begins at the first key >= from.
  st::IndexEntry after{from, 0};
  bool started = !from.empty();
  std::vector<st::IndexEntry> batch;
  std::int64_t walked = 0;
  for (;;) {
    out.error = Retried([&] {
      st::KeyCollectEntries(fb_, records::kKeywordKeyNo, "", started ? &after : nullptr,
                            kKeywordBatch, batch);
    });
    if (out.error != 0) return out;
    for (const st::IndexEntry& e : batch) {
      if (out.keywords.empty() || out.keywords.back().keyword != e.Key) {
        if (out.keywords.size() == count) {
          out.next = e.Key;
          return out;
        }
        out.keywords.push_back({e.Key, 0});
      }
      ++out.keywords.back().entries;
    }
    walked += static_cast<std::int64_t>(batch.size());
    if (batch.size() < static_cast<std::size_t>(kKeywordBatch) || walked >= kKeywordWalkLimit)
      return out;
    after = batch.back();
    started = true;
  }
}

}  // namespace tomo::web
