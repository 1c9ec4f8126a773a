// The import loop against real store files: records from a scripted source and from TIX go in
// with their keys, one lock each or in batches under one lock; rejected entries, store refusals,
// duplicates, a failing source and a lock held by another station end as the summary and the
// reports say.
#include "import/import_driver.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.h"
#include "records/bib_fileblock.h"
#include "records/record_keys.h"
#include "store/testing.h"
#include "tests/support/client_cache_file_system.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/other_station.h"
#include "tests/support/temp_dir.h"

namespace tomo::import {
namespace {

using records::BibRecord;
using records::Field;
using Kind = SourceStep::Kind;

constexpr std::int64_t kMemory = std::int64_t{1} << 22;

BibRecord Make(std::string_view author, std::string_view title, std::string_view title2 = "") {
  BibRecord r;
  r.SetText(Field::kAuthor1, author);
  r.SetText(Field::kTitle1, title);
  r.SetText(Field::kTitle2, title2);
  r.SetText(Field::kKeywords, "cats; dogs");
  r.SetText(Field::kCreated, "05Mar93");
  return r;
}

SourceStep Rec(const BibRecord& r, std::string where, std::vector<std::string> notes = {}) {
  SourceStep s;
  s.kind = Kind::kRecord;
  s.record = r;
  s.where = std::move(where);
  s.notes = std::move(notes);
  return s;
}
SourceStep Step(Kind kind, std::string where, std::string reason) {
  SourceStep s;
  s.kind = kind;
  s.where = std::move(where);
  s.reason = std::move(reason);
  return s;
}

// A source that gives a fixed list of steps, then the end; counts how often it was asked.
class ScriptedSource : public RecordSource {
 public:
  explicit ScriptedSource(std::vector<SourceStep> steps) : steps_(std::move(steps)) {}
  SourceStep Next() override {
    ++asked_;
    if (pos_ >= steps_.size()) return {};
    return steps_[pos_++];
  }
  std::size_t asked() const { return asked_; }

 private:
  std::vector<SourceStep> steps_;
  std::size_t pos_ = 0;
  std::size_t asked_ = 0;
};

void StartStore() {
  store::BTInitIsam(1, kMemory - 400000, false);
  ASSERT_TRUE(store::IsamSucceeded()) << store::IsamError();
}

class ImportDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetFreeMemoryForTesting(kMemory);
    name_ = dir_ / "BOOKS";
    StartStore();
    Create();
  }
  void TearDown() override {
    store::FileblockCloseAll();
    store::IsamShutdown();
    platform::SetFreeMemoryForTesting(std::nullopt);
  }
  void Create() {
    const records::BibFileblockParameters& p = records::kBibFileblock;
    store::FileblockErase(name_);  // made anew: the store never creates over a database
    store::FileblockCreate(name_, p.record_length, p.key_count, p.keys);
    ASSERT_TRUE(store::IsamSucceeded()) << store::IsamError();
    Open();
  }
  void Open() {
    store::FileblockOpen(fb_, name_, false, false, false, true);
    ASSERT_TRUE(store::IsamSucceeded()) << store::IsamError();
  }
  ImportSummary Run(RecordSource& source, bool skip = false, int batch = 1) {
    ImportOptions o;
    o.skip_duplicates = skip;
    o.batch_records = batch;
    o.counter = [this](std::int64_t n) { counter_.push_back(n); };
    o.report = [this](const EntryReport& r) { reports_.push_back(r); };
    return ImportRecords(fb_, source, retry_, o);
  }
  std::vector<EntryOutcome> Outcomes() const {
    std::vector<EntryOutcome> out;
    for (const EntryReport& r : reports_) out.push_back(r.outcome);
    return out;
  }
  BibRecord Read(store::RecNo n) {
    BibRecord r;
    store::RecordRead(fb_, n, r.data(), false);
    EXPECT_TRUE(store::IsamSucceeded()) << store::IsamError();
    return r;
  }
  // The record numbers of one key's entries equal to key.
  std::vector<store::RecNo> Find(int key_no, const std::string& key) {
    std::vector<store::RecNo> out;
    std::string k = key;
    store::RecNo n = 0;
    for (store::KeyFindAtLeast(fb_, key_no, n, k); store::IsamSucceeded() && k == key;
         store::KeyStepNext(fb_, key_no, n, k)) {
      out.push_back(n);
    }
    return out;
  }

  tomo::testing::TempDir dir_;
  std::string name_;
  store::Fileblock* fb_ = nullptr;
  store::LockRetry retry_;
  std::vector<std::int64_t> counter_;
  std::vector<EntryReport> reports_;
};

TEST_F(ImportDriverTest, RecordsGoInWithTheirKeysAndRejectedEntriesAreReported) {
  const BibRecord a = Make("Jones, Mary", "Catalogues in practice");
  const BibRecord b = Make("Smith, Ann", "Fuzzy sets");
  ScriptedSource source({Rec(a, "entry 1", {"not kept: isbn"}),
                         Step(Kind::kRejected, "line 9, entry 2", "unbalanced braces"),
                         Rec(b, "entry 3")});
  const ImportSummary sum = Run(source);
  EXPECT_EQ(sum.entries, 3);
  EXPECT_EQ(sum.added, 2);
  EXPECT_EQ(sum.rejected, 1);
  EXPECT_EQ(sum.with_notes, 1);
  EXPECT_FALSE(sum.Complete());
  EXPECT_FALSE(sum.Nothing());
  // The counter shows the number of the record being added; rejected entries do not count.
  EXPECT_EQ(counter_, (std::vector<std::int64_t>{1, 2}));
  ASSERT_EQ(Outcomes(), (std::vector<EntryOutcome>{EntryOutcome::kAdded, EntryOutcome::kRejected,
                                                   EntryOutcome::kAdded}));
  EXPECT_EQ(reports_[0].notes, (std::vector<std::string>{"not kept: isbn"}));
  EXPECT_EQ(reports_[1].where, "line 9, entry 2");
  EXPECT_EQ(reports_[1].reason, "unbalanced braces");
  EXPECT_EQ(reports_[1].index, 2);
  EXPECT_EQ(store::RecordsInUse(fb_), 2);
  EXPECT_EQ(Read(reports_[0].number), a);
  EXPECT_EQ(Read(reports_[2].number), b);
  // Keys 1, 2, 4 and the keywords of each record are there: no rebuild is needed.
  const store::RecNo nb = reports_[2].number;
  EXPECT_EQ(Find(records::kAuthorKeyNo, records::MakeAuthorKey(b)), std::vector{nb});
  EXPECT_EQ(Find(records::kTitleKeyNo, records::MakeTitleKey(b)), std::vector{nb});
  EXPECT_EQ(Find(records::kAuthorTitleKeyNo, records::MakeAuthorTitleKey(b)), std::vector{nb});
  EXPECT_EQ(Find(records::kKeywordKeyNo, "DOGS").size(), 2u);
}

TEST_F(ImportDriverTest, TixFileGoesInRecordByRecordAndTwiceGivesEverythingTwice) {
  const std::string text =
      "**\r\nA1: Jones, Mary\r\nT1: Catalogues\r\nDT: 05Mar93\r\n**\r\n"
      "A1: Smith\r\nT1: Sets\r\n**\r\nA1: Lost\r\nT1: no closing line\r\n";
  for (int round = 1; round <= 2; ++round) {
    tix::StringSource bytes(text);
    TixRecordSource source(bytes, [] { return std::string("21Dec26"); });
    const ImportSummary sum = Run(source);
    EXPECT_EQ(sum.added, 2);  // the record without its "**" line is lost, as in TIX reading
    EXPECT_TRUE(sum.Complete());
  }
  EXPECT_EQ(store::RecordsInUse(fb_), 4);
  EXPECT_EQ(reports_[1].where, "record 2");
  EXPECT_EQ(Read(reports_[1].number).Text(Field::kCreated), "21Dec26");
  EXPECT_EQ(Read(reports_[0].number).OwnerStamp(), (records::OwnerStampBytes{0, 0, 0}));
}

TEST_F(ImportDriverTest, SkipDuplicatesLeavesOutRecordsOfTheSameWork) {
  BibRecord stored = Make("Jones, Mary", "Catalogues in practice", "Volume one");
  stored.SetText(Field::kPublisher1, "1993");
  stored.SetText(Field::kPublisher2, "Library Review, v. 42, no. 1, p. 3--17");
  ScriptedSource first({Rec(stored, "e1")});
  Run(first);
  const store::RecNo n = reports_[0].number;
  reports_.clear();
  // The stored record with some of its lines changed.
  auto with = [&](std::initializer_list<std::pair<Field, std::string>> lines) {
    BibRecord r = stored;
    for (const auto& [f, text] : lines) r.SetText(f, text);
    return r;
  };
  const struct {
    const char* what;
    BibRecord record;
    bool duplicate;
  } cases[] = {
      {"equal record", stored, true},
      {"other fields differ",
       with({{Field::kPublisher1, "Library Association, 1993"}, {Field::kKeywords, "cats"}}), true},
      {"another issue of the journal",
       with({{Field::kPublisher2, "Library Review, v. 42, no. 2, p. 3--17"}}), false},
      {"another year", with({{Field::kPublisher1, "1994"}}), false},
      {"a key on one side only: the rest decides",
       with({{Field::kLiCode, records::Pack6("JONES93", 30)}}), true},
      {"key 4 equal, Title2 differs", Make("Jones, Mary", "Catalogues in practice", "Two"), false},
      {"key 4 equal, Title1 differs after 6 characters",
       Make("Jones, Mary", "Catalogues of stars", "Volume one"), false},
      {"other author", Make("Jones, Peter", "Catalogues in practice", "Volume one"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FindDuplicate(fb_, c.record) == n, c.duplicate);
  }
  // Where both have a citation key, the key decides.
  BibRecord keyed = Make("Smith, Ann", "Editorial");
  keyed.SetText(Field::kLiCode, records::Pack6("SMITH:ED1", 30));
  ScriptedSource keyed_source({Rec(keyed, "k1")});
  Run(keyed_source);
  const store::RecNo k = reports_.back().number;
  const struct {
    const char* what;
    std::string key, note;
    const char* issue;
    bool duplicate;
  } keyed_cases[] = {
      {"same key, another container line", "SMITH:ED1", "", "v. 2", true},
      {"another key, all else the same", "SMITH:ED2", "", "", false},
      {"same packed key, another exact key", "SMITH:ED1", "Key: Smith:Ed1", "", false},
  };
  for (const auto& c : keyed_cases) {
    SCOPED_TRACE(c.what);
    BibRecord r = keyed;
    r.SetText(Field::kLiCode, records::Pack6(c.key, 30));
    r.SetText(Field::kPublisher2, c.issue);
    r.SetNote(1, c.note);
    EXPECT_EQ(FindDuplicate(fb_, r) == k, c.duplicate);
  }
  reports_.clear();
  // Within one file: the second of two equal new records is a duplicate of the first.
  const BibRecord fresh = Make("Brown", "Sets");
  ScriptedSource source({Rec(stored, "e1"), Rec(fresh, "e2"), Rec(fresh, "e3")});
  const ImportSummary sum = Run(source, true);
  EXPECT_EQ(sum.added, 1);
  EXPECT_EQ(sum.duplicates, 2);
  EXPECT_TRUE(sum.Complete());
  ASSERT_EQ(Outcomes(),
            (std::vector<EntryOutcome>{EntryOutcome::kSkippedDuplicate, EntryOutcome::kAdded,
                                       EntryOutcome::kSkippedDuplicate}));
  EXPECT_EQ(reports_[0].number, n);
  EXPECT_EQ(reports_[2].number, reports_[1].number);
  EXPECT_EQ(store::RecordsInUse(fb_), 3);  // stored, keyed, fresh
  // Without the flag everything is added.
  ScriptedSource again({Rec(stored, "e1"), Rec(fresh, "e2")});
  EXPECT_EQ(Run(again).added, 2);
  EXPECT_EQ(store::RecordsInUse(fb_), 5);
}

// A source without a single entry is read whole and brings nothing in; so do rejected entries
// alone. Entries that are all duplicates are all in the database: that is not nothing.
TEST_F(ImportDriverTest, AnEmptySourceAndOnlyRejectedEntriesAreNothingButAllDuplicatesAreNot) {
  ScriptedSource empty({});
  const ImportSummary none = Run(empty);
  EXPECT_TRUE(none.Complete());
  EXPECT_TRUE(none.Nothing());
  EXPECT_FALSE(none.AllDuplicates());
  ScriptedSource only_bad({Step(Kind::kRejected, "entry 1", "bad")});
  EXPECT_TRUE(Run(only_bad).Nothing());
  const BibRecord r = Make("Jones, Mary", "Catalogues in practice");
  ScriptedSource first({Rec(r, "e1")});
  ASSERT_EQ(Run(first).added, 1);
  ScriptedSource again({Rec(r, "e1"), Rec(r, "e2")});
  const ImportSummary dups = Run(again, true);
  EXPECT_EQ(dups.duplicates, 2);
  EXPECT_FALSE(dups.Nothing());
  EXPECT_TRUE(dups.AllDuplicates());
}

// A stop asked for ends the import once what was read is stored: after the record with a lock
// for each, after the batch with batches; the rest of the source is not read.
TEST_F(ImportDriverTest, AStopEndsTheImportOnceWhatWasReadIsStored) {
  for (const auto& [batch, stored] : {std::pair{1, 2}, std::pair{3, 3}}) {
    SCOPED_TRACE(batch);
    std::vector<SourceStep> steps;
    for (int i = 0; i < 5; ++i) steps.push_back(Rec(Make("A" + std::to_string(batch), "T"), "e"));
    ScriptedSource source(steps);
    ImportOptions o;
    o.batch_records = batch;
    int asked = 0;
    o.stop = [&] { return ++asked == 2 || batch > 1; };
    const store::RecNo before = store::RecordsInUse(fb_);
    const ImportSummary sum = ImportRecords(fb_, source, retry_, o);
    EXPECT_TRUE(sum.stopped);
    EXPECT_FALSE(sum.Complete());
    EXPECT_EQ(sum.added, stored);
    EXPECT_EQ(sum.entries, stored);
    EXPECT_EQ(store::RecordsInUse(fb_) - before, stored);
    EXPECT_EQ(source.asked(), static_cast<std::size_t>(stored));  // the rest is not read
  }
}

TEST_F(ImportDriverTest, ASourceFailureKeepsWhatCameBefore) {
  ScriptedSource source({Rec(Make("A", "One"), "e1"), Step(Kind::kFailed, "", "read error"),
                         Rec(Make("B", "Two"), "e3")});
  const ImportSummary sum = Run(source);
  EXPECT_TRUE(sum.source_failed);
  EXPECT_EQ(sum.source_error, "read error");
  EXPECT_EQ(sum.added, 1);
  EXPECT_FALSE(sum.Complete());
  EXPECT_EQ(source.asked(), 2u);  // nothing is read after the failure
  EXPECT_EQ(store::RecordsInUse(fb_), 1);
}

TEST_F(ImportDriverTest, ARecordTheStoreRefusesIsReportedAndTheNextOnesStillGoIn) {
  store::FileblockCloseAll();
  store::IsamShutdown();
  platform::ScopedFaultFiles faults;
  StartStore();
  Create();
  // The first data-file write fails once: the first record is not stored.
  faults.fs().Arm(
      {platform::FileOp::kWrite, 1, false, platform::DosError::kAccessDenied, false, ".DAT"});
  ScriptedSource source({Rec(Make("A", "One"), "e1"), Rec(Make("B", "Two"), "e2")});
  const ImportSummary sum = Run(source);
  EXPECT_GT(faults.fs().Injected(), 0u);
  faults.fs().Disarm();
  ASSERT_EQ(Outcomes(),
            (std::vector<EntryOutcome>{EntryOutcome::kNotStored, EntryOutcome::kAdded}));
  EXPECT_NE(reports_[0].error, 0);
  EXPECT_EQ(sum.not_stored, 1);
  EXPECT_EQ(sum.added, 1);
  EXPECT_EQ(store::RecordsInUse(fb_), 1);
  EXPECT_EQ(Find(records::kAuthorKeyNo, records::MakeAuthorKey(Make("A", "One"))).size(), 0u);
  store::FileblockCloseAll();
  store::IsamShutdown();
}

TEST_F(ImportDriverTest, ALockHeldElsewhereThatIsGivenUpOnEndsTheImport) {
  // Another station takes the fileblock lock and keeps it until told to end.
  store::FileblockCloseAll();
  store::IsamShutdown();
  int go[2], ready[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // It opens and locks only once this station has the database open: an open that meets
    // the lock would wait for it.
    char g = 0;
    if (::read(go[0], &g, 1) != 1) ::_exit(4);
    store::BTInitIsam(1, kMemory - 400000, false);
    store::Fileblock* fb = nullptr;
    store::FileblockOpen(fb, name_, false, false, false, true);
    if (store::IsamSucceeded()) store::FileblockLock(fb);
    const char c = store::IsamSucceeded() ? 'y' : 'n';
    if (::write(ready[1], &c, 1) != 1) ::_exit(5);
    char e = 0;
    if (::read(go[0], &e, 1) != 1) ::_exit(6);
    store::FileblockClose(fb);
    store::IsamShutdown();
    ::_exit(0);
  }
  StartStore();
  Open();
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  store::SetLockWaitScaleForTesting(1);
  store::LockRetry quick(nullptr, 1);
  ScriptedSource source({Rec(Make("A", "One"), "e1"), Rec(Make("B", "Two"), "e2")});
  ImportOptions o;
  o.report = [this](const EntryReport& r) { reports_.push_back(r); };
  const ImportSummary sum = ImportRecords(fb_, source, quick, o);
  store::SetLockWaitScaleForTesting(100);
  (void)!::write(go[1], "e", 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  for (int fd : {go[0], go[1], ready[0], ready[1]}) ::close(fd);
  EXPECT_TRUE(sum.lock_given_up);
  EXPECT_EQ(sum.lock_error, store::err::kLockFailed);
  EXPECT_EQ(sum.added, 0);
  EXPECT_TRUE(sum.Nothing());
  ASSERT_EQ(Outcomes(), std::vector{EntryOutcome::kNotReached});
  EXPECT_EQ(source.asked(), 1u);
  EXPECT_EQ(store::RecordsInUse(fb_), 0);
}

// Batches store the same records with the same keys as a lock per record, report every entry
// once in the order of the source, and a refused record in a batch leaves the others stored.
TEST_F(ImportDriverTest, BatchesStoreAndReportAsALockPerRecordDoes) {
  store::FileblockCloseAll();
  store::IsamShutdown();
  for (int batch : {1, 2, 3, 100}) {
    SCOPED_TRACE(batch);
    reports_.clear();
    counter_.clear();
    platform::ScopedFaultFiles faults;
    StartStore();
    Create();
    // The first data-file write (the change mark of the first record) fails once.
    faults.fs().Arm(
        {platform::FileOp::kWrite, 1, false, platform::DosError::kAccessDenied, false, ".DAT"});
    ScriptedSource source({Rec(Make("A", "One"), "e1"), Step(Kind::kRejected, "e2", "bad"),
                           Rec(Make("B", "Two"), "e3"), Rec(Make("C", "Three"), "e4"),
                           Rec(Make("D", "Four"), "e5")});
    const ImportSummary sum = Run(source, false, batch);
    faults.fs().Disarm();
    ASSERT_EQ(Outcomes(), (std::vector<EntryOutcome>{EntryOutcome::kNotStored,
                                                     EntryOutcome::kRejected, EntryOutcome::kAdded,
                                                     EntryOutcome::kAdded, EntryOutcome::kAdded}));
    for (std::size_t i = 0; i < reports_.size(); ++i) EXPECT_EQ(reports_[i].index, i + 1);
    EXPECT_EQ(sum.added, 3);
    EXPECT_EQ(sum.not_stored, 1);
    EXPECT_EQ(sum.rejected, 1);
    // One count per record entry; in a batch it counts on before the refusal is known.
    ASSERT_EQ(counter_.size(), 4u);
    EXPECT_TRUE(std::is_sorted(counter_.begin(), counter_.end()));
    if (batch == 1) {
      EXPECT_EQ(counter_, (std::vector<std::int64_t>{1, 1, 2, 3}));
    }
    EXPECT_EQ(store::RecordsInUse(fb_), 3);
    for (const char* a : {"B", "C", "D"}) {
      const std::vector<store::RecNo> found =
          Find(records::kAuthorKeyNo, records::MakeAuthorKey(Make(a, "")));
      ASSERT_EQ(found.size(), 1u) << a;
      EXPECT_EQ(Read(found[0]).Text(Field::kAuthor1), a);
    }
    EXPECT_EQ(Find(records::kAuthorKeyNo, records::MakeAuthorKey(Make("A", ""))).size(), 0u);
    store::FileblockCloseAll();  // while the fault file system that opened it is still there
    store::IsamShutdown();
  }
}

// A duplicate of a record still waiting in the batch is found: the batch goes in first.
TEST_F(ImportDriverTest, SkipDuplicatesSeesTheRecordsOfItsOwnBatch) {
  ScriptedSource source({Rec(Make("A", "One"), "e1"), Rec(Make("B", "Two"), "e2"),
                         Rec(Make("A", "One"), "e3"), Rec(Make("A", "One", "more"), "e4")});
  const ImportSummary sum = Run(source, true, 100);
  ASSERT_EQ(Outcomes(),
            (std::vector<EntryOutcome>{EntryOutcome::kAdded, EntryOutcome::kAdded,
                                       EntryOutcome::kSkippedDuplicate, EntryOutcome::kAdded}));
  EXPECT_EQ(reports_[2].number, reports_[0].number);
  EXPECT_EQ(sum.duplicates, 1);
  EXPECT_EQ(store::RecordsInUse(fb_), 3);
}

// The calls a remote station makes, each a round trip to the server on a network share: a
// record of a batched import, a lone insert under its own lock, and a browse step that finds
// nothing changed. Counts, not times; they fail when a change of the protocol adds calls.
TEST_F(ImportDriverTest, RoundTripsOfAnInsertAndOfAStepOnARemoteFileblock) {
  constexpr int kRecords = 200;
  constexpr double kPerBatchedRecord = 12;  // four keys, the lock shared by the batch
  // Two of them the drops of NAME.DIA and NAME.DAT at the lock, which reach a FUSE client's
  // daemon (its copies of small files outlive the kernel's pages).
  constexpr std::uint64_t kLoneInsert = 21;
  constexpr std::uint64_t kStep = 3;
  store::FileblockCloseAll();
  store::IsamShutdown();
  platform::ClientCacheFileSystem client(platform::PosixFiles(), true);
  platform::SetFiles(&client);
  StartStore();
  Create();
  std::vector<SourceStep> steps;
  for (int i = 0; i < kRecords; ++i) {
    steps.push_back(Rec(Make("Author" + std::to_string(i % 37), "Title " + std::to_string(i)),
                        "e" + std::to_string(i)));
  }
  ScriptedSource source(steps);
  client.ResetCounters();
  const ImportSummary sum = Run(source, false, 100);
  const double per_record = double(client.counters().RoundTrips()) / kRecords;
  EXPECT_EQ(sum.added, kRecords);
  EXPECT_LE(per_record, kPerBatchedRecord);
  EXPECT_EQ(client.counters().unlocks_with_held_writes, 0u);

  // A station locking again within RemoteRelockWindowMs() of its unlock first tests the turnstile
  // (one call more, once per batch); a lone insert comes later than that.
  std::this_thread::sleep_for(std::chrono::milliseconds(store::RemoteRelockWindowMs() + 1));
  client.ResetCounters();
  ScriptedSource one({Rec(Make("Zed", "Lone"), "z")});
  EXPECT_EQ(Run(one).added, 1);
  const platform::ClientCacheFileSystem::Counters lone = client.counters();
  EXPECT_LE(lone.RoundTrips(), kLoneInsert);
  EXPECT_EQ(lone.unlocks_with_held_writes, 0u);

  std::string key = records::MakeAuthorKey(Make("Author1", ""));
  store::RecNo n = 0;
  store::KeyFindAtLeast(fb_, records::kAuthorKeyNo, n, key);
  ASSERT_TRUE(store::IsamSucceeded());
  client.ResetCounters();
  constexpr int kSteps = 20;
  for (int i = 0; i < kSteps; ++i) {
    store::KeyStepNext(fb_, records::kAuthorKeyNo, n, key);
    ASSERT_TRUE(store::IsamSucceeded()) << store::IsamError();
  }
  const platform::ClientCacheFileSystem::Counters step = client.counters();
  EXPECT_LE(step.RoundTrips(), kStep * kSteps);
  EXPECT_EQ(step.reads, std::uint64_t{kSteps});  // the own area only: nothing changed
  EXPECT_EQ(step.writes + step.syncs, 0u);
  std::printf("round trips: %.2f per batched record, %llu per lone insert, %.2f per step\n",
              per_record, static_cast<unsigned long long>(lone.RoundTrips()),
              double(step.RoundTrips()) / kSteps);
  store::FileblockCloseAll();
  store::IsamShutdown();
  platform::SetFiles(nullptr);
}

// A source that pauses before every batch-th entry, as a parser reading a slow file does.
class PausingSource : public RecordSource {
 public:
  PausingSource(int records, int every, int pause_ms)
      : records_(records), every_(every), pause_ms_(pause_ms) {}
  SourceStep Next() override {
    if (given_ == records_) return {};
    if (given_ > 0 && given_ % every_ == 0) platform::SleepMs(pause_ms_);
    ++given_;
    return Rec(Make("Author" + std::to_string(given_ % 23), "Title " + std::to_string(given_)),
               "e" + std::to_string(given_));
  }

 private:
  int records_, every_, pause_ms_, given_ = 0;
};

// Another station imports in batches of 100 while this one browses: every step gets its read
// lock (no 10399, no other error), the browser gets in between the batches, and it only ever
// sees whole batches (a multiple of 100 records): a batch becomes visible at its unlock.
TEST_F(ImportDriverTest, ABrowserBesideABatchedImportSeesWholeBatchesAndGetsInBetween) {
  constexpr int kRecords = 1000;
  constexpr int kBatch = 100;
  store::FileblockCloseAll();
  store::IsamShutdown();
  tomo::testing::OtherStation importer(
      name_,
      [&](store::Fileblock* fb) {
        PausingSource source(kRecords, kBatch, 20);
        store::LockRetry retry;
        ImportOptions o;
        o.batch_records = kBatch;
        o.batch_hold_ms = 0;  // only the record bound: every batch is exactly 100 records
        return ImportRecords(fb, source, retry, o).added == kRecords;
      },
      kMemory);
  StartStore();
  Open();
  // This thread only waits for the importer; the browsing below is the store's one user here.
  std::thread run([&] { importer.RunWork(); });
  std::vector<std::int32_t> seen;
  int first_error = 0;
  for (std::int32_t n = 0; n < kRecords;) {
    n = store::RecordsInUse(fb_);
    if (!store::IsamSucceeded()) {
      first_error = store::IsamError();
      break;
    }
    if (seen.empty() || seen.back() != n) seen.push_back(n);
    platform::SleepMs(1);
  }
  run.join();
  EXPECT_EQ(importer.Finish(), 0);
  EXPECT_EQ(first_error, 0);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), kRecords);
  for (std::int32_t n : seen) EXPECT_EQ(n % kBatch, 0) << n;
  // The source's pauses between batches are where the browser gets in: it sees most counts.
  EXPECT_GE(seen.size(), 6u);
}

}  // namespace
}  // namespace tomo::import
