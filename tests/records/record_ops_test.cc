// The record operations against real store files, shared in network mode: add, rewrite,
// erase and the index rebuild; other stations (child processes) changing, erasing or locking
// the record; store errors injected through the file layer.
#include "records/record_ops.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/system.h"
#include "records/bib_fileblock.h"
#include "records/record_keys.h"
#include "store/isam.h"
#include "store/testing.h"
#include "tests/records/meddle.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/other_station.h"
#include "tests/support/temp_dir.h"

namespace tomo::records {
namespace {

using tomo::testing::OtherStation;

using Entry = std::pair<std::string, store::RecNo>;
using Entries = std::vector<Entry>;
using Outcome = RecordOutcome;

constexpr std::int64_t kMemory = std::int64_t{1} << 22;

BibRecord Make(std::string_view author, std::string_view title, std::string_view keywords) {
  BibRecord r;
  r.SetText(Field::kAuthor1, author);
  r.SetText(Field::kTitle1, title);
  r.SetText(Field::kKeywords, keywords);
  r.SetText(Field::kCreated, "05Mar93");
  return r;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void StartStore() {
  store::BTInitIsam(1, kMemory - 400000, false);
  ASSERT_TRUE(store::IsamSucceeded()) << store::IsamError();
}

class RecordOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetFreeMemoryForTesting(kMemory);
    name_ = dir_ / "BOOKS";
    StartStore();
    const BibFileblockParameters& p = kBibFileblock;
    store::FileblockCreate(name_, p.record_length, p.key_count, p.keys);
    ASSERT_TRUE(store::IsamSucceeded()) << store::IsamError();
    Open();
  }
  void TearDown() override {
    store::FileblockCloseAll();
    store::IsamShutdown();
    platform::SetFreeMemoryForTesting(std::nullopt);
  }
  void Open() {
    store::FileblockOpen(fb_, name_, false, false, false, true);
    ASSERT_TRUE(store::IsamSucceeded()) << store::IsamError();
  }

  // A child station must not inherit the store's files and state: it is started while this
  // process has the store down, which is then started again with the database open.
  std::unique_ptr<OtherStation> StartOther(std::function<bool(store::Fileblock*)> work) {
    store::FileblockCloseAll();
    store::IsamShutdown();
    auto other = std::make_unique<OtherStation>(name_, std::move(work), kMemory);
    StartStore();
    Open();
    return other;
  }

  store::RecNo Add(const BibRecord& r) {
    const RecordResult result = AddRecord(fb_, r, retry_);
    EXPECT_EQ(result.outcome, Outcome::kDone) << result.error;
    return result.number;
  }
  BibRecord Read(store::RecNo n) {
    BibRecord r;
    store::RecordRead(fb_, n, r.data(), false);
    EXPECT_TRUE(store::IsamSucceeded()) << store::IsamError();
    return r;
  }
  Entries All(int key_no) {
    Entries out;
    store::RecNo n = 0;
    std::string key;
    store::KeyRewind(fb_, key_no);
    for (store::KeyStepNext(fb_, key_no, n, key); store::IsamSucceeded();
         store::KeyStepNext(fb_, key_no, n, key)) {
      out.emplace_back(key, n);
    }
    EXPECT_EQ(store::IsamError(), store::err::kStepPastEnd);
    return out;
  }
  std::vector<Entries> AllKeys() {
    std::vector<Entries> keys;
    for (int k = 1; k <= kBibKeyCount; ++k) keys.push_back(All(k));
    return keys;
  }
  // The entries the keys of exactly these live records give.
  static std::vector<Entries> ExpectedKeys(
      const std::vector<std::pair<store::RecNo, BibRecord>>& rs) {
    std::vector<Entries> keys(kBibKeyCount);
    for (const auto& [n, r] : rs) {
      keys[kAuthorKeyNo - 1].emplace_back(MakeAuthorKey(r), n);
      keys[kTitleKeyNo - 1].emplace_back(MakeTitleKey(r), n);
      keys[kAuthorTitleKeyNo - 1].emplace_back(MakeAuthorTitleKey(r), n);
      for (const std::string& w : SplitKeywords(r.Text(Field::kKeywords)))
        if (IsIndexedKeyword(w)) keys[kKeywordKeyNo - 1].emplace_back(w, n);
    }
    for (Entries& e : keys) {  // a keyword word given twice is one entry
      std::sort(e.begin(), e.end());
      e.erase(std::unique(e.begin(), e.end()), e.end());
    }
    return keys;
  }

  tomo::testing::TempDir dir_;
  std::string name_;
  store::Fileblock* fb_ = nullptr;
  store::LockRetry retry_;
};

// ---- filing from the entry form ---------------------------------------------------------------

TEST(RecordFiling, PureRulesOfFiling) {
  BibRecord entry;
  entry.SetText(Field::kValue, "000.00");
  EXPECT_EQ(RecordToFile(entry, "ad").Text(Field::kValue), "");
  entry.SetText(Field::kValue, "0.00");
  EXPECT_EQ(RecordToFile(entry, "ad").Text(Field::kValue), "0.00");
  EXPECT_EQ(RecordToFile(entry, "ad").OwnerStamp(), (OwnerStampBytes{'a', 'd', ' '}));
  entry.SetDeleteMark(7);
  EXPECT_TRUE(RecordIsLive(RecordToFile(entry, "ADM")));
  EXPECT_EQ(KeywordsToFile("ai,expert  systems"), "ai expert systems");
  EXPECT_EQ(KeywordsToFile(",,a ,, b"), " a b");
  EXPECT_EQ(KeywordsToRefile("a,  b   c"), "a, b c");
}

// ---- reading under the retry rule ------------------------------------------------------------

// A read that meets another station's lock is repeated under the rule and given up on as the
// rule says; a read that fails otherwise is not repeated; a read that gets through ends the
// run of conflicts (the count and the wait notice), however many repeats it took.
TEST_F(RecordOpsTest, ReadRecordRepeatsOnlyALockAndEndsTheRunOfConflicts) {
  const BibRecord stored = Make("Smith", "Fuzzy sets", "logic");
  const store::RecNo n = Add(stored);
  const BibRecord start = Read(n);
  store::SetLockWaitScaleForTesting(1);
  struct Trace {
    int asked = 0;
    std::vector<bool> notices;
  };
  auto rule = [](Trace& trace, bool answer_yes_once) {
    auto retry = std::make_unique<store::LockRetry>(
        [&trace, answer_yes_once] { return ++trace.asked == 1 && answer_yes_once; }, 2);
    retry->SetWaitNotice([&trace](bool waiting) { trace.notices.push_back(waiting); });
    return retry;
  };

  {  // nothing in the way: read at once, the rule untouched
    Trace trace;
    auto retry = rule(trace, false);
    BibRecord record;
    const ReadResult read = ReadRecord(fb_, n, record, *retry, false);
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.error, 0);
    EXPECT_EQ(record, start);
    EXPECT_EQ(trace.asked, 0);
    EXPECT_TRUE(trace.notices.empty());
  }
  {  // a slot beyond the file: failed at once, not a lock, not repeated
    Trace trace;
    auto retry = rule(trace, true);
    BibRecord record;
    const ReadResult read = ReadRecord(fb_, n + 50, record, *retry, false);
    EXPECT_FALSE(read.ok);
    EXPECT_FALSE(read.lock_given_up);
    EXPECT_NE(read.error, 0);
    EXPECT_FALSE(store::IsLockConflict(read.error));
    EXPECT_EQ(trace.asked, 0);
    EXPECT_TRUE(trace.notices.empty());
  }

  auto other = StartOther([](store::Fileblock* fb) {
    store::FileblockLock(fb);
    return store::IsamSucceeded();
  });
  other->RunWork();  // the other station now holds the fileblock lock
  {                  // two silent repeats, the question answered yes, two more, then no: given up
    Trace trace;
    auto retry = rule(trace, true);
    BibRecord record;
    const ReadResult read = ReadRecord(fb_, n, record, *retry, false);
    EXPECT_FALSE(read.ok);
    EXPECT_TRUE(read.lock_given_up);
    EXPECT_TRUE(store::IsLockConflict(read.error)) << read.error;
    EXPECT_EQ(trace.asked, 2);
    EXPECT_EQ(trace.notices, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(retry->count(), 0);
  }
  {  // the other station lets go during the first silent repeat: read, and the run ended
    Trace trace;
    store::LockRetry retry(nullptr, 2);
    retry.SetWaitNotice([&](bool waiting) {
      trace.notices.push_back(waiting);
      if (waiting) {
        EXPECT_EQ(other->Finish(), 0);
      }
    });
    BibRecord record;
    const ReadResult read = ReadRecord(fb_, n, record, retry, false);
    EXPECT_TRUE(read.ok) << read.error;
    EXPECT_EQ(record, start);
    EXPECT_EQ(trace.notices, (std::vector<bool>{true, false}));
    EXPECT_EQ(retry.count(), 0);
    EXPECT_FALSE(retry.waiting());
  }
  store::SetLockWaitScaleForTesting(100);
}

// ---- add --------------------------------------------------------------------------------------

TEST_F(RecordOpsTest, AddStoresACleanLiveRecordWithAllItsKeys) {
  BibRecord r = Make("Kosko, Bart", "Neural networks", "neural-networks, Fuzzy;logic  x");
  r.SetDeleteMark(77);
  r.data()[43 + 20] = 'Z';  // a byte after the end of Author1's text
  const RecordResult result = AddRecord(fb_, r, retry_);
  ASSERT_EQ(result.outcome, Outcome::kDone) << result.error;
  EXPECT_TRUE(result.made);
  EXPECT_EQ(result.number, 1);
  BibRecord clean;
  CopyRecordClean(clean, r);
  clean.SetDeleteMark(0);
  EXPECT_EQ(Read(1), clean);
  EXPECT_EQ(AllKeys(), ExpectedKeys({{1, clean}}));
  EXPECT_EQ(All(kKeywordKeyNo), (Entries{{"FUZZY", 1}, {"LOGIC", 1}, {"NEURAL-NETWORKS", 1}}));
  // Written out at the release: a fresh open sees it, the UpdateFlag is clear.
  store::FileblockClose(fb_);
  Open();
  EXPECT_EQ(store::RecordsInUse(fb_), 1);
}

TEST_F(RecordOpsTest, AddOfEmptyAuthorAndTitleStillGivesKeys124) {
  const store::RecNo n = Add(Make("", "", ""));
  EXPECT_EQ(All(kAuthorKeyNo), (Entries{{"", n}}));
  EXPECT_EQ(All(kTitleKeyNo), (Entries{{"", n}}));
  EXPECT_EQ(All(kAuthorTitleKeyNo).size(), 1u);
  EXPECT_TRUE(All(kKeywordKeyNo).empty());
}

TEST_F(RecordOpsTest, BatchAddStoresEveryRecordUnderOneLockAndReusesErasedSlots) {
  const store::RecNo first = Add(Make("A", "T1", "k1"));
  Add(Make("B", "T2", "k2"));
  ASSERT_EQ(EraseRecord(fb_, first, Read(first), retry_).outcome, Outcome::kDone);
  const std::vector<BibRecord> batch = {Make("C", "T3", "aa bb"), Make("D", "T4", "cc"),
                                        Make("E", "T5", "")};
  std::vector<store::RecNo> numbers;
  const RecordResult result = AddRecords(fb_, batch, retry_, &numbers);
  ASSERT_EQ(result.outcome, Outcome::kDone) << result.error;
  EXPECT_EQ(numbers, (std::vector<store::RecNo>{1, 3, 4}));  // the erased slot first
  EXPECT_EQ(result.number, 4);
  std::vector<std::pair<store::RecNo, BibRecord>> live = {{2, Make("B", "T2", "k2")}};
  for (std::size_t i = 0; i < batch.size(); ++i) live.emplace_back(numbers[i], batch[i]);
  EXPECT_EQ(AllKeys(), ExpectedKeys(live));
  for (const auto& [n, r] : live) EXPECT_EQ(Read(n), r) << n;
}

// A batch stores its slots in runs of one write: the files come out byte for byte as those of
// the same records stored one insert at a time under one lock.
TEST_F(RecordOpsTest, SlotRunsOfABatchGiveTheFilesOfOneInsertAtATime) {
  std::vector<BibRecord> batch;
  for (int i = 0; i < 150; ++i) {
    BibRecord r = Make("Author " + std::to_string(i * 37 % 150), "Title " + std::to_string(i),
                       "kw" + std::to_string(i % 9) + " word" + std::to_string(i % 4));
    r.SetDeleteMark(i % 2);  // cleaned to a live record on both ways
    batch.push_back(r);
  }
  std::vector<store::RecNo> numbers;
  const RecordResult result = AddRecords(fb_, batch, retry_, &numbers);
  ASSERT_EQ(result.outcome, Outcome::kDone) << result.error;
  ASSERT_EQ(numbers.size(), batch.size());
  for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], store::RecNo(i + 1));
  store::FileblockCloseAll();

  const std::string one = dir_ / "ONEBYONE";
  const BibFileblockParameters& p = kBibFileblock;
  store::FileblockCreate(one, p.record_length, p.key_count, p.keys);
  store::Fileblock* fb = nullptr;
  store::FileblockOpen(fb, one, false, false, false, true);
  ASSERT_TRUE(store::IsamSucceeded()) << store::IsamError();
  store::FileblockLock(fb);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    store::RecNo n = 0;
    ASSERT_EQ(InsertRecordUnderLock(fb, batch[i], &n), 0);
    EXPECT_EQ(n, store::RecNo(i + 1));
  }
  store::FileblockUnlock(fb);
  ASSERT_TRUE(store::IsamSucceeded()) << store::IsamError();
  store::FileblockCloseAll();
  EXPECT_TRUE(ReadWhole(name_ + ".DAT") == ReadWhole(one + ".DAT"));
  EXPECT_TRUE(ReadWhole(name_ + ".IX") == ReadWhole(one + ".IX"));
  EXPECT_EQ(ReadWhole(one + ".DAT").size(), (batch.size() + 1) * kRecordLength);
  Open();
}

// A run whose write fails is taken back as a failed insert is: the file cut to where it was,
// no number given out, the first record of the run refused with the write's error; the next
// batch stores them all where they would have gone.
TEST_F(RecordOpsTest, ASlotRunThatCannotBeWrittenIsTakenBack) {
  using platform::DosError;
  using platform::FileOp;
  store::FileblockCloseAll();
  store::IsamShutdown();
  {
    platform::ScopedFaultFiles faults;
    StartStore();
    Open();
    Add(Make("Smith", "Fuzzy sets", "logic"));
    const auto batch_of = [](const std::string& tag) {
      std::vector<BibRecord> batch;
      for (int i = 0; i < 5; ++i) batch.push_back(Make(tag + std::to_string(i), "T", "kw"));
      return batch;
    };
    const auto data_bytes = [&] { return ReadWhole(name_ + ".DAT").size(); };
    // The lock's first data file write is the UpdateFlag, the second the run: it comes up
    // short (a full disk), once, or (refused) from then on.
    const platform::Fault faults_of_run[] = {
        {FileOp::kWrite, 2, false, DosError::kNone, true, ".DAT"},
        {FileOp::kWrite, 2, true, DosError::kAccessDenied, false, ".DAT"}};
    const int errors[] = {store::err::kWriteError, store::err::kLockPrevents};
    std::vector<std::pair<store::RecNo, BibRecord>> live = {
        {1, Make("Smith", "Fuzzy sets", "logic")}};
    for (int c = 0; c < 2; ++c) {
      SCOPED_TRACE(c);
      const std::vector<BibRecord> batch = batch_of("Batch" + std::to_string(c));
      const std::size_t bytes_before = data_bytes();
      const std::vector<Entries> keys_before = AllKeys();
      std::vector<store::RecNo> numbers;
      faults.fs().Arm(faults_of_run[c]);
      RecordResult result = AddRecords(fb_, batch, retry_, &numbers);
      EXPECT_GE(faults.fs().Injected(), 1u);
      faults.fs().Disarm();
      EXPECT_EQ(result.outcome, Outcome::kStoreError);
      EXPECT_TRUE(result.refused);
      EXPECT_FALSE(result.made);
      EXPECT_EQ(result.error, errors[c]);
      EXPECT_TRUE(numbers.empty());
      EXPECT_EQ(data_bytes(), bytes_before);
      EXPECT_EQ(AllKeys(), keys_before);
      result = AddRecords(fb_, batch, retry_, &numbers);
      ASSERT_EQ(result.outcome, Outcome::kDone) << result.error;
      ASSERT_EQ(numbers.size(), batch.size());
      for (std::size_t i = 0; i < batch.size(); ++i) {
        EXPECT_EQ(numbers[i], store::RecNo(live.size() + 1));
        live.emplace_back(numbers[i], batch[i]);
      }
      EXPECT_EQ(data_bytes(), (live.size() + 1) * kRecordLength);
    }
    EXPECT_EQ(AllKeys(), ExpectedKeys(live));
    for (const auto& [n, r] : live) EXPECT_EQ(Read(n), r) << n;
    store::FileblockCloseAll();
    store::IsamShutdown();
  }  // the files opened through the fault layer are closed before it goes
  StartStore();
  Open();
}

// ---- rewrite ----------------------------------------------------------------------------------

TEST_F(RecordOpsTest, RewriteFollowsTheKeyRules) {
  const struct {
    const char* what;
    BibRecord after;
  } cases[] = {
      {"author case only", Make("SMITH", "Fuzzy sets", "a,b")},
      {"keyword blanks only", Make("Smith", "Fuzzy sets", "a, b")},
      {"title", Make("Smith", "Crisp sets", "a,b")},
      {"author emptied", Make("", "Fuzzy sets", "a,b")},
      {"keywords", Make("Smith", "Fuzzy sets", "logic, sets")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const BibRecord before = Make("Smith", "Fuzzy sets", "ab,cd");
    const store::RecNo n = Add(before);
    const RecordResult result = RewriteRecord(fb_, n, Read(n), c.after, retry_);
    ASSERT_EQ(result.outcome, Outcome::kDone) << result.error;
    EXPECT_TRUE(result.made);
    EXPECT_EQ(Read(n), c.after);
    // Keys 1 and 2 are not inserted again when emptied by an edit: compare with the add rules
    // but without empty key-1 / key-2 entries that the edit erased.
    std::vector<Entries> expected = ExpectedKeys({{n, c.after}});
    for (int k : {kAuthorKeyNo, kTitleKeyNo}) {
      Entries& e = expected[k - 1];
      if (e.size() == 1 && e[0].first.empty()) e.clear();
    }
    EXPECT_EQ(AllKeys(), expected);
    ASSERT_EQ(EraseRecord(fb_, n, Read(n), retry_).outcome, Outcome::kDone);
  }
}

TEST_F(RecordOpsTest, RewriteOfAnUnchangedEditWritesNothing) {
  const store::RecNo n = Add(Make("Smith", "Title", "kw"));
  BibRecord edited = Read(n);
  edited.SetOwnerStamp({'A', 'B', 'C'});  // not compared: still no change
  store::FileblockClose(fb_);
  const std::string before = ReadWhole(name_ + ".DAT");
  Open();
  // A lock held elsewhere would make any attempt to lock fail: none is made.
  const RecordResult result = RewriteRecord(fb_, n, Read(n), edited, retry_);
  EXPECT_EQ(result.outcome, Outcome::kUnchanged);
  EXPECT_FALSE(result.made);
  store::FileblockClose(fb_);
  EXPECT_EQ(ReadWhole(name_ + ".DAT"), before);
}

TEST_F(RecordOpsTest, RewriteAndEraseOfAnErasedSlotChangeNothing) {
  const store::RecNo n = Add(Make("Smith", "Title", "kw"));
  const store::RecNo other = Add(Make("Jones", "Other", "zz"));
  const BibRecord shown = Read(n);
  ASSERT_EQ(EraseRecord(fb_, n, shown, retry_).outcome, Outcome::kDone);
  const auto keys = AllKeys();
  EXPECT_EQ(keys, ExpectedKeys({{other, Read(other)}}));
  EXPECT_EQ(RewriteRecord(fb_, n, shown, Make("New", "Text", ""), retry_).outcome,
            Outcome::kDeletedByOther);
  EXPECT_EQ(EraseRecord(fb_, n, shown, retry_).outcome, Outcome::kDeletedByOther);
  EXPECT_EQ(AllKeys(), keys);
  EXPECT_EQ(store::RecordsInUse(fb_), 1);
  EXPECT_FALSE(RecordIsLive(Read(n)));  // still on the erased chain, once
  EXPECT_EQ(Add(Make("X", "Y", "")), n);
  EXPECT_EQ(Add(Make("X", "Z", "")), 3);
}

// ---- other stations -----------------------------------------------------------------------

using testing::Meddle;

bool DoMeddle(store::Fileblock* fb, Meddle m) {
  return testing::DoMeddle(fb, m, "FUZZY SETS");
}

TEST_F(RecordOpsTest, ChangesOfAnotherStationWinOverStaleEditsAndErasures) {
  const struct {
    Meddle meddle;
    bool erase;  // the own operation: erase, else rewrite
    Outcome expected;
  } cases[] = {
      {Meddle::kChangeTitle, false, Outcome::kChangedByOther},
      {Meddle::kChangeCaseOnly, false, Outcome::kChangedByOther},
      {Meddle::kErase, false, Outcome::kDeletedByOther},
      {Meddle::kChangeTitle, true, Outcome::kChangedByOther},
      {Meddle::kErase, true, Outcome::kDeletedByOther},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.meddle) * 10 + c.erase);
    const store::RecNo n = Add(Make("Smith", "Fuzzy sets", "logic"));
    ASSERT_EQ(n, 1);
    const BibRecord start = Read(1);
    auto other = StartOther([m = c.meddle](store::Fileblock* fb) { return DoMeddle(fb, m); });
    other->RunWork();
    ASSERT_EQ(other->Finish(), 0);
    const BibRecord theirs = Read(1);
    const auto their_keys = AllKeys();
    ASSERT_NE(theirs, start);
    const RecordResult result =
        c.erase ? EraseRecord(fb_, 1, start, retry_)
                : RewriteRecord(fb_, 1, start, Make("Mine", "My title", "mine"), retry_);
    EXPECT_EQ(result.outcome, c.expected);
    EXPECT_FALSE(result.made);
    EXPECT_EQ(Read(1), theirs);
    EXPECT_EQ(AllKeys(), their_keys);
    // The next case starts from an empty database again.
    if (RecordIsLive(theirs)) {
      ASSERT_TRUE(EraseRecord(fb_, 1, theirs, retry_).ok());
    }
    store::FileblockClose(fb_);
    const BibFileblockParameters& p = kBibFileblock;
    store::FileblockCreate(name_, p.record_length, p.key_count, p.keys);
    Open();
  }
}

TEST_F(RecordOpsTest, ChangeAppliesToTheStoredCopyAndKeepsAnotherStationsEdit) {
  const store::RecNo n = Add(Make("Smith", "Fuzzy sets", "logic"));
  // The change was decided on this copy; another station then edits the record's title.
  const BibRecord read_before = Read(n);
  auto other = StartOther([](store::Fileblock* fb) {
    store::LockRetry retry;
    BibRecord r;
    store::RecordRead(fb, 1, r.data(), false);
    BibRecord changed = r;
    changed.SetText(Field::kTitle1, "Fuzzy sets and systems");
    return RewriteRecord(fb, 1, r, changed, retry).ok();
  });
  other->RunWork();
  ASSERT_EQ(other->Finish(), 0);
  auto to_jones = [](BibRecord& fresh) {
    if (fresh.Text(Field::kAuthor1) != "Smith") return false;
    fresh.SetText(Field::kAuthor1, "Jones");
    return true;
  };
  const RecordResult changed = ChangeRecord(fb_, n, to_jones, retry_);
  EXPECT_EQ(changed.outcome, Outcome::kDone);
  EXPECT_TRUE(changed.made);
  BibRecord expected = read_before;
  expected.SetText(Field::kAuthor1, "Jones");
  expected.SetText(Field::kTitle1, "Fuzzy sets and systems");
  EXPECT_TRUE(RecordsEqual(Read(n), expected));
  EXPECT_EQ(AllKeys(), ExpectedKeys({{n, expected}}));

  // A change the stored copy no longer calls for writes nothing; an erased record is left.
  const std::string dat_before = ReadWhole(name_ + ".DAT");
  EXPECT_EQ(ChangeRecord(fb_, n, to_jones, retry_).outcome, Outcome::kUnchanged);
  EXPECT_EQ(ReadWhole(name_ + ".DAT"), dat_before);
  ASSERT_TRUE(EraseRecord(fb_, n, expected, retry_).ok());
  bool called = false;
  const RecordResult erased = ChangeRecord(
      fb_, n, [&](BibRecord&) { return called = true; }, retry_);
  EXPECT_EQ(erased.outcome, Outcome::kDeletedByOther);
  EXPECT_FALSE(called);
}

TEST_F(RecordOpsTest, ALockHeldByAnotherStationEndsInLockNotObtained) {
  const store::RecNo n = Add(Make("Smith", "Fuzzy sets", "logic"));
  const BibRecord start = Read(n);
  store::SetLockWaitScaleForTesting(1);
  auto other = StartOther([](store::Fileblock* fb) {
    store::FileblockLock(fb);
    return store::IsamSucceeded();
  });
  other->RunWork();  // the other station now holds the fileblock lock
  // The full rule once (20 silent repeats, the question answered yes, 20 more, then no);
  // the other operations give up after one repeat, to keep the test short.
  int asked = 0;
  std::vector<bool> notices;
  store::LockRetry full([&] { return ++asked < 2; });
  full.SetWaitNotice([&](bool waiting) { notices.push_back(waiting); });
  const RecordResult added = AddRecord(fb_, Make("New", "Record", ""), full);
  EXPECT_EQ(added.outcome, Outcome::kLockNotObtained);
  EXPECT_EQ(added.error, store::err::kLockFailed);
  EXPECT_FALSE(added.made);
  EXPECT_EQ(asked, 2);
  // Each round of silent repeats is announced, and its end told before the question.
  EXPECT_EQ(notices, (std::vector<bool>{true, false, true, false}));

  store::LockRetry quick(nullptr, 1);
  const struct {
    const char* what;
    std::function<int()> op;  // the outcome and error, as outcome * 100000 + error
  } ops[] = {
      {"rewrite",
       [&] {
         const RecordResult r = RewriteRecord(fb_, n, start, Make("Edit", "ed", ""), quick);
         return static_cast<int>(r.outcome) * 100000 + r.error + (r.made ? 1 : 0);
       }},
      {"erase",
       [&] {
         const RecordResult r = EraseRecord(fb_, n, start, quick);
         return static_cast<int>(r.outcome) * 100000 + r.error + (r.made ? 1 : 0);
       }},
      {"rebuild",
       [&] {
         const RebuildResult r = RebuildIndex(fb_, quick);
         return static_cast<int>(r.outcome) * 100000 + r.error;
       }},
  };
  for (const auto& op : ops) {
    EXPECT_EQ(op.op(),
              static_cast<int>(Outcome::kLockNotObtained) * 100000 + store::err::kLockFailed)
        << op.what;
  }
  EXPECT_EQ(other->Finish(), 0);
  store::SetLockWaitScaleForTesting(100);
  EXPECT_EQ(Read(n), start);
  EXPECT_EQ(store::RecordsInUse(fb_), 1);
  EXPECT_EQ(AllKeys(), ExpectedKeys({{n, start}}));
}

// ---- the index rebuild ------------------------------------------------------------------------

TEST_F(RecordOpsTest, RebuildGivesExactlyTheKeysOfTheLiveRecords) {
  std::vector<std::pair<store::RecNo, BibRecord>> live;
  for (int i = 0; i < 7; ++i) {
    const BibRecord r = Make("Author " + std::to_string(i), "Title " + std::to_string(i % 3),
                             "kw" + std::to_string(i) + " shared");
    live.emplace_back(Add(r), r);
  }
  // Damage the index: a stray entry, lost entries, and a slot erased without its keys.
  store::FileblockLock(fb_);
  store::KeyInsert(fb_, kTitleKeyNo, 99, "STRAY");
  store::KeyErase(fb_, kAuthorKeyNo, live[1].first, MakeAuthorKey(live[1].second));
  store::RecordErase(fb_, live[4].first);
  store::FileblockUnlock(fb_);
  live.erase(live.begin() + 4);
  ASSERT_NE(AllKeys(), ExpectedKeys(live));

  std::vector<std::pair<std::int32_t, std::int32_t>> calls;
  int reopens = 0;
  const RebuildResult result = RebuildIndex(
      fb_, retry_, [&](std::int32_t done, std::int32_t total) { calls.emplace_back(done, total); },
      [&](store::Fileblock*& fb) {
        ++reopens;
        store::FileblockClose(fb);
        if (!store::IsamSucceeded()) return false;
        store::FileblockOpen(fb, name_, false, false, false, true);
        return store::IsamSucceeded();
      });
  ASSERT_EQ(result.outcome, Outcome::kDone) << result.error;
  EXPECT_EQ(reopens, 1);
  EXPECT_EQ(result.indexed, 6);
  EXPECT_EQ(result.unreadable, 0);
  ASSERT_EQ(calls.size(), 8u);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i], (std::pair<std::int32_t, std::int32_t>(static_cast<std::int32_t>(i), 7)));
  }
  EXPECT_EQ(AllKeys(), ExpectedKeys(live));
}

TEST_F(RecordOpsTest, RebuildOfAnEmptyDatabaseEmptiesTheKeys) {
  store::FileblockLock(fb_);
  store::KeyInsert(fb_, kKeywordKeyNo, 5, "ORPHAN");
  store::FileblockUnlock(fb_);
  std::vector<std::int32_t> totals;
  const RebuildResult result =
      RebuildIndex(fb_, retry_, [&](std::int32_t, std::int32_t total) { totals.push_back(total); });
  ASSERT_EQ(result.outcome, Outcome::kDone);
  EXPECT_EQ(totals, std::vector<std::int32_t>{0});
  EXPECT_EQ(AllKeys(), std::vector<Entries>(kBibKeyCount));
}

TEST_F(RecordOpsTest, RebuildWhoseReopenFailsStops) {
  Add(Make("A", "B", "cc"));
  const RebuildResult result = RebuildIndex(fb_, retry_, nullptr, [](store::Fileblock*& fb) {
    store::FileblockClose(fb);
    return false;  // the user gave up on a locked reopen
  });
  EXPECT_EQ(result.outcome, Outcome::kLockNotObtained);
  EXPECT_TRUE(result.reopen_failed);
  Open();
  EXPECT_EQ(AllKeys(), std::vector<Entries>(kBibKeyCount));  // emptied, not rebuilt
}

// A disk that fills while the walk grows the index (after tfix left it empty): the store
// refuses one key entry, counts the index damaged and leaves the UpdateFlag set, while the
// other entries, the write-out and the release succeed. The rebuild must say it failed, and a
// second one on a disk with room must then make the index whole.
TEST_F(RecordOpsTest, RebuildWhoseKeyInsertionFailsIsAFailure) {
  std::vector<std::pair<store::RecNo, BibRecord>> live;
  store::FileblockLock(fb_);
  for (int i = 0; i < 5; ++i) {
    // A keyword given twice: its second entry is already there (10230), which is no failure.
    BibRecord r = Make("Author " + std::to_string(i), "Title " + std::to_string(i),
                       i == 3 ? "kw shared kw" : "kw shared");
    store::RecNo n = 0;
    store::RecordInsert(fb_, n, r.data());  // stored without its index entries
    ASSERT_TRUE(store::IsamSucceeded()) << store::IsamError();
    live.emplace_back(n, r);
  }
  store::FileblockUnlock(fb_);
  ASSERT_TRUE(store::IsamSucceeded()) << store::IsamError();
  {
    store::FileblockCloseAll();
    store::IsamShutdown();
    platform::ScopedFaultFiles faults;  // the files are opened through it
    StartStore();
    Open();
    // The first index write of the walk (a new page at the end of NAME.IX) is cut short.
    const platform::Fault full{platform::FileOp::kWrite,  1,    false,
                               platform::DosError::kNone, true, ".IX"};
    const RebuildResult result = RebuildIndex(fb_, retry_, [&](std::int32_t done, std::int32_t) {
      if (done == 0) faults.fs().Arm(full);
    });
    EXPECT_EQ(faults.fs().Injected(), 1u);
    EXPECT_EQ(result.outcome, Outcome::kStoreError);
    EXPECT_EQ(result.error, store::err::kWriteError);
    EXPECT_EQ(result.failed_record, live[0].first);
    store::FileblockClose(fb_);
    ASSERT_TRUE(store::IsamSucceeded()) << store::IsamError();
    store::IsamShutdown();
  }
  StartStore();
  store::FileblockOpen(fb_, name_, false, false, false, true);
  EXPECT_EQ(store::IsamError(), store::err::kFileDefect);  // the next open asks for a rebuild
  store::FileblockOpen(fb_, name_, false, false, false, false);
  EXPECT_EQ(store::IsamError(), store::err::kFileDefect);

  // Once there is room again, the rebuild from the records makes the index whole.
  const std::string dat = name_ + ".DAT";
  std::string bytes = ReadWhole(dat);
  bytes[20] = 0;  // what tfix's fresh data file would hold: the records, no flag
  std::ofstream(dat, std::ios::binary | std::ios::trunc) << bytes;
  Open();
  const RebuildResult again = RebuildIndex(fb_, retry_);
  ASSERT_EQ(again.outcome, Outcome::kDone) << again.error;
  EXPECT_EQ(again.indexed, 5);
  for (const auto& [n, r] : live) EXPECT_EQ(Read(n), r);
  EXPECT_EQ(AllKeys(), ExpectedKeys(live));
}

// ---- injected store errors ----------------------------------------------------------------

enum class Op { kAdd, kRewrite, kErase, kRebuild };

struct Injected {
  const char* what;
  Op op;
  platform::Fault fault;
  int error;  // the result's error number
  bool made;  // the change was made before the failure (it failed in the write-out)
};

TEST_F(RecordOpsTest, StoreErrorsAreReportedWithTheirNumbers) {
  using platform::DosError;
  using platform::FileOp;
  const platform::Fault full_data{FileOp::kWrite, 1, true, DosError::kNone, true, ".DAT"};
  const platform::Fault refused_data{FileOp::kWrite,          1,     true,
                                     DosError::kAccessDenied, false, ".DAT"};
  const platform::Fault bad_data_read{FileOp::kRead, 1,     true, DosError::kInvalidHandle,
                                      false,         ".DAT"};
  const platform::Fault full_index{FileOp::kWrite, 1, true, DosError::kNone, true, ".IX"};
  const Injected cases[] = {
      {"add, data file full", Op::kAdd, full_data, store::err::kWriteError, false},
      {"add, data write refused", Op::kAdd, refused_data, store::err::kLockPrevents, false},
      {"add, index full", Op::kAdd, full_index, store::err::kWriteError, true},
      {"rewrite, data file full", Op::kRewrite, full_data, store::err::kWriteError, false},
      {"rewrite, re-read fails", Op::kRewrite, bad_data_read, store::err::kInvalidHandle, false},
      {"erase, data write refused", Op::kErase, refused_data, store::err::kLockPrevents, false},
      {"erase, re-read fails", Op::kErase, bad_data_read, store::err::kInvalidHandle, false},
      {"rebuild, index full", Op::kRebuild, full_index, store::err::kWriteError, false},
      {"rebuild, data read fails", Op::kRebuild, bad_data_read, store::err::kInvalidHandle, false},
  };
  for (const Injected& c : cases) {
    SCOPED_TRACE(c.what);
    store::FileblockCloseAll();
    store::IsamShutdown();
    platform::ScopedFaultFiles faults;
    StartStore();
    const BibFileblockParameters& p = kBibFileblock;
    store::FileblockErase(name_);  // made anew: the store never creates over a database
    store::FileblockCreate(name_, p.record_length, p.key_count, p.keys);
    Open();
    const store::RecNo n = Add(Make("Smith", "Fuzzy sets", "logic"));
    const BibRecord start = Read(n);
    faults.fs().Arm(c.fault);
    RecordResult result;
    switch (c.op) {
      case Op::kAdd:
        result = AddRecord(fb_, Make("New", "One", "kw"), retry_);
        break;
      case Op::kRewrite:
        result = RewriteRecord(fb_, n, start, Make("Edit", "ed", "x2"), retry_);
        break;
      case Op::kErase:
        result = EraseRecord(fb_, n, start, retry_);
        break;
      case Op::kRebuild: {
        const RebuildResult rebuilt = RebuildIndex(fb_, retry_);
        result.outcome = rebuilt.outcome;
        result.error = rebuilt.error;
        break;
      }
    }
    EXPECT_GT(faults.fs().Injected(), 0u);
    faults.fs().Disarm();
    EXPECT_EQ(result.outcome, Outcome::kStoreError);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.made, c.made);
    // The lock was released and the store goes on: the next change gets through.
    const RecordResult next = AddRecord(fb_, Make("Later", "Two", ""), retry_);
    EXPECT_EQ(next.outcome, Outcome::kDone) << next.error;
    store::FileblockCloseAll();
    store::IsamShutdown();
  }
  StartStore();
}

}  // namespace
}  // namespace tomo::records
