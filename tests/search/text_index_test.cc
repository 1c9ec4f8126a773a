// The text index beside the data file: a scan narrowed by it finds exactly what the full scan
// finds, on every kind of query, after every kind of change, and it is never trusted once the
// data file may have changed without it.
#include "records/text_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "platform/privilege.h"
#include "records/bib_open.h"
#include "records/record_ops.h"
#include "repair/tfix.h"
#include "search/boolean.h"
#include "search/record_test.h"
#include "search/search_core.h"
#include "search/text_need.h"
#include "tests/search/search_fixture.h"
#include "tests/support/as_station.h"

namespace tomo::search::testing {
namespace {

using records::TextNeed;
using store::RecNo;
using Numbers = std::vector<RecNo>;

// The matches a scan hands over: their numbers, and the records with them unless the
// observer asks for numbers only.
class Collector : public ScanObserver {
 public:
  explicit Collector(bool records = true) : records_(records) {}
  bool WantsRecords() const override { return records_; }
  void ReadsEveryRecord() override { ++told_every; }
  bool Match(RecNo j, const BibRecord& r) override {
    found.push_back(j);
    if (records_) handed.push_back(r);
    return true;
  }
  Numbers found;
  std::vector<BibRecord> handed;
  int told_every = 0;  // ReadsEveryRecord calls

 private:
  bool records_;
};

// Each record handed with a match is the record its slot holds.
void ExpectTheMatchesRecords(store::Fileblock* fb, const Collector& c) {
  ASSERT_EQ(c.handed.size(), c.found.size());
  for (std::size_t i = 0; i < c.found.size(); ++i) {
    BibRecord r;
    store::RecordRead(fb, c.found[i], r.data(), false);
    ASSERT_EQ(r.bytes(), c.handed[i].bytes()) << "slot " << c.found[i];
  }
}

struct Scanned {
  Numbers found;
  bool indexed = false;
  int told_every = 0;
};

// The scan with the records handed over, checked against the slots, and again for numbers
// only: the same matches.
Scanned Scan(store::Fileblock* fb, const RecordTest& test, const TextNeed& need) {
  Collector c;
  const ScanOutcome out = ScanRecords(fb, test, need, c, {});
  EXPECT_EQ(out.end, ScanOutcome::End::kCompleted) << out.error;
  ExpectTheMatchesRecords(fb, c);
  Collector numbers(false);
  EXPECT_EQ(ScanRecords(fb, test, need, numbers, {}).indexed, out.indexed);
  EXPECT_EQ(numbers.found, c.found);
  EXPECT_TRUE(numbers.handed.empty());
  return {c.found, out.indexed, c.told_every};
}

// Every slot tested: the scan as it is without an index.
Numbers FullScan(store::Fileblock* fb, const RecordTest& test) {
  Collector c;
  EXPECT_EQ(ScanRecords(fb, test, c, {}).end, ScanOutcome::End::kCompleted);
  ExpectTheMatchesRecords(fb, c);
  Collector numbers(false);
  ScanRecords(fb, test, numbers, {});
  EXPECT_EQ(numbers.found, c.found);
  EXPECT_EQ(c.told_every + numbers.told_every, 0);  // it needs nothing an index could narrow
  return c.found;
}

// A query of the table: a single-field or full-record target with a query, or a boolean one.
struct Query {
  ScanTarget target;
  std::string text;  // typed (single-field targets)
  BooleanQuery boolean;
  bool narrows;  // the index names the slots (terms of three bytes or more)
};

Query Single(ScanTarget t, std::string text, bool narrows) {
  return {t, std::move(text), {}, narrows};
}
Query Bool(Connector c, std::array<std::string, 4> terms, bool full, bool narrows) {
  BooleanQuery q;
  q.connector = c;
  for (std::size_t i = 0; i < terms.size(); ++i) q.terms[i] = BooleanTerm(terms[i]);
  q.full_record = full;
  return {ScanTarget::kBoolean, {}, q, narrows};
}

// The query's test and need, as the screens and tomotool search make them.
struct Prepared {
  std::optional<TextFinder> finder;
  std::optional<BooleanMatcher> matcher;
  RecordTest test;
  TextNeed need;
};
void Prepare(const Query& q, Prepared& p) {
  if (q.target == ScanTarget::kBoolean) {
    p.matcher.emplace(q.boolean);
    p.test = [&p](const std::uint8_t* r) { return p.matcher->Matches(r); };
    p.need = NeedOf(q.boolean);
  } else {
    const std::string query = ScanQuery(q.text);
    p.finder.emplace(query);
    p.test = [&p, t = q.target](const std::uint8_t* r) { return TargetHasText(t, *p.finder, r); };
    p.need = NeedOf(q.target, query);
  }
}

const std::vector<Query>& QueryTable() {
  static const std::vector<Query> table = {
      Single(ScanTarget::kFull, "oxford", true),
      Single(ScanTarget::kFull, "OxFoRd", true),  // any case
      Single(ScanTarget::kPublisher, "oxford", true),
      Single(ScanTarget::kSubject, "art", true),  // inside PARTICLES
      Single(ScanTarget::kLocation, "shelf 4", true),
      Single(ScanTarget::kFull, "oxford univ", true),  // across Publisher1 / Publisher2
      Single(ScanTarget::kFull, "d univ", true),
      Single(ScanTarget::kFull, "m\x84rchen", true),  // a small a-umlaut, upper-cased
      Single(ScanTarget::kFull,
             "M\x8E"
             "RCHEN",
             true),  // the capital one
      Single(ScanTarget::kFull, "line ten of the note", true),
      Single(ScanTarget::kFull, "qqqzzz", true),  // in no record
      Single(ScanTarget::kFull, "ar", false),     // shorter than a gram
      Single(ScanTarget::kFull, "x", false),
      Single(ScanTarget::kFull, "abc", true),  // the random records' alphabet
      Single(ScanTarget::kFull, "bcab", true),
      Single(ScanTarget::kFull, "cabbage", true),
      Single(ScanTarget::kSubject, "aa", false),
      Bool(Connector::kAnd, {"oxford", "physics", "", ""}, true, true),
      Bool(Connector::kAnd, {"abc", "", "cab", ""}, true, true),
      Bool(Connector::kAnd, {"abc", "ba", "", ""}, true, true),  // a short term narrows less
      Bool(Connector::kOr, {"oxford", "cabbage", "", ""}, true, true),
      Bool(Connector::kOr, {"oxford", "ab", "", ""}, true, false),  // a short alternative
      Bool(Connector::kOr, {"bca", "acb", "cca", "bbb"}, true, true),
      Bool(Connector::kNot, {"abc", "cab", "", ""}, true, true),
      Bool(Connector::kNot, {"ab", "cab", "", ""}, true, false),
      Bool(Connector::kAnd, {"optics", "lasers", "", ""}, false, true),  // keywords only
      Bool(Connector::kOr, {"optic", "abcab", "", ""}, false, true),
  };
  return table;
}

class TextIndexSearch : public BibDatabase {
 protected:
  void SetUp() override {
    BibDatabase::SetUp();
    Add({{Field::kAuthor1, "Hart, A."},
         {Field::kPublisher1, "Oxford"},
         {Field::kPublisher2, "Univ. Press"},
         {Field::kSubject, "Particles"},
         {Field::kKeywords, "physics, optics, lasers"}});
    Add({{Field::kTitle1, "Oxford Univ Studies"}, {Field::kLocation, "Shelf 4"}});
    Add({{Field::kTitle1, "M\x84rchen"}, {Field::kNote10, "Line ten of the note"}});
    Add({{Field::kAuthor1, "Cabbage, C."}, {Field::kKeywords, "optics"}});
    // Records of a small alphabet, across several blocks and scan runs, so that grams are
    // shared widely and the bits of many records meet.
    std::mt19937 rng(31);
    std::vector<BibRecord> run;
    for (int i = 0; i < 2600; ++i) run.push_back(RandomRecord(rng));
    store::FileblockLock(fb_);
    std::vector<RecNo> numbers(run.size());
    std::int32_t stored = 0;
    store::RecordInsertRun(fb_, static_cast<std::int32_t>(run.size()), run.data(), numbers.data(),
                           stored);
    ASSERT_EQ(stored, static_cast<std::int32_t>(run.size()));
    store::FileblockUnlock(fb_);
    Erase(7);
    Erase(1500);
  }

  static BibRecord RandomRecord(std::mt19937& rng) {
    const auto text = [&](std::size_t n) {
      std::string s;
      for (std::size_t i = 0; i < n; ++i) s += "abcABC "[rng() % 7];
      return s;
    };
    return MakeBib({{Field::kTitle1, text(rng() % 12)},
                    {Field::kSubject, text(rng() % 6)},
                    {Field::kNote3, text(rng() % 20)}});
  }

  void Build() {
    store::FileblockLock(fb_);
    ASSERT_EQ(records::BuildTextIndex(fb_), 0);
    store::FileblockUnlock(fb_);
    ASSERT_TRUE(store::IsamSucceeded()) << store::IsamError();
  }

  // Every query of the table: the narrowed scan's matches are the full scan's; narrowed
  // exactly when the query allows it and the index is valid. Returns the matches found.
  std::size_t ExpectEveryQueryAsTheScan(store::Fileblock* fb, bool index_valid) {
    std::size_t found = 0;
    for (const Query& q : QueryTable()) {
      Prepared p;
      Prepare(q, p);
      const Scanned narrowed = Scan(fb, p.test, p.need);
      const std::string what = q.target == ScanTarget::kBoolean
                                   ? BooleanSearchLine(q.boolean)
                                   : std::string(ScanTargetCode(q.target)) + " " + q.text;
      EXPECT_EQ(narrowed.found, FullScan(fb, p.test)) << what;
      EXPECT_EQ(narrowed.indexed, index_valid && q.narrows) << what;
      // Told that every record is read where an index would have narrowed the scan.
      EXPECT_EQ(narrowed.told_every, !index_valid && q.narrows ? 1 : 0) << what;
      found += narrowed.found.size();
    }
    return found;
  }

  bool IndexValid(store::Fileblock* fb) {
    records::TextIndex* ix = records::TextIndexOf(fb);
    return ix != nullptr && ix->Valid();
  }

  // The check: every slot's bits are those its record gives.
  void ExpectEverySlotAgrees(store::Fileblock* fb) {
    records::TextIndex* ix = records::TextIndexOf(fb);
    ASSERT_NE(ix, nullptr);
    const RecNo slots = store::RecordSlots(fb);
    for (RecNo j = 1; j < slots; ++j) {
      BibRecord r;
      store::RecordRead(fb, j, r.data(), false);
      ASSERT_TRUE(ix->SlotAgrees(j, r.data())) << "slot " << j;
    }
  }
};

TEST_F(TextIndexSearch, EveryQueryFindsWhatTheScanFindsWithAndWithoutTheIndex) {
  EXPECT_GT(ExpectEveryQueryAsTheScan(fb_, false), 1000u);  // no index yet: every slot read
  Build();
  EXPECT_TRUE(IndexValid(fb_));
  ExpectEverySlotAgrees(fb_);
  EXPECT_GT(ExpectEveryQueryAsTheScan(fb_, true), 1000u);
}

// Records full to their limits under one lock: their bit changes fill the station's batch many
// times over, and every change reaches the index, whatever the batch it fell in.
TEST_F(TextIndexSearch, ManyFullRecordsUnderOneLockAreAllKept) {
  Build();
  store::FileblockLock(fb_);
  for (int i = 0; i < 300; ++i) {
    BibRecord r;
    for (const Field f : records::kTextFields) {
      const std::size_t max = records::Describe(f).max_length;
      std::string text;
      while (text.size() < max) text += "w" + std::to_string(i * 7 + text.size());
      r.SetText(f, text.substr(0, max));
    }
    RecNo n = 0;
    store::RecordInsert(fb_, n, r.data());
    records::InsertRecordKeys(fb_, n, r);
  }
  store::FileblockUnlock(fb_);
  ASSERT_TRUE(store::IsamSucceeded()) << store::IsamError();
  EXPECT_TRUE(IndexValid(fb_));
  ExpectEverySlotAgrees(fb_);
  ExpectEveryQueryAsTheScan(fb_, true);
}

TEST_F(TextIndexSearch, AddsRewritesErasesAndReusedSlotsKeepTheIndexCurrent) {
  Build();
  const RecNo added = Add({{Field::kPublisher1, "Cabbage Oxford"}});  // erased slot 1500 again
  Rewrite(3, MakeBib({{Field::kTitle1, "no longer a tale"}}));        // its old grams go
  Rewrite(5, MakeBib({{Field::kNote1, "abcabc cabbage"}}));
  Erase(4);                                                           // Cabbage, C.
  const RecNo reused = Add({{Field::kSubject, "Oxford Particles"}});  // slot 4 again
  EXPECT_EQ(added, 1500);
  EXPECT_EQ(reused, 4);
  const RecNo fresh = Add({{Field::kNote2, "Oxford"}});  // slot 7, then a new one
  EXPECT_GT(Add({{Field::kNote9, "cabbage"}}), 2600);
  EXPECT_EQ(fresh, 7);
  EXPECT_TRUE(IndexValid(fb_));
  ExpectEverySlotAgrees(fb_);
  ExpectEveryQueryAsTheScan(fb_, true);
  // Through the record operations every screen and tool uses, too.
  store::LockRetry retry;
  BibRecord r = MakeBib({{Field::kAuthor1, "Oxford"}, {Field::kKeywords, "lasers"}});
  EXPECT_EQ(records::AddRecord(fb_, r, retry).outcome, records::RecordOutcome::kDone);
  EXPECT_TRUE(IndexValid(fb_));
  ExpectEverySlotAgrees(fb_);
  ExpectEveryQueryAsTheScan(fb_, true);
}

TEST_F(TextIndexSearch, AStationThatDoesNotKeepTheIndexMakesItUntrusted) {
  Build();
  // Another station of a build without the index: the store opened without attaching it.
  store::Fileblock* old = nullptr;
  store::FileblockOpen(old, name_, false, false, false, true);
  ASSERT_TRUE(store::IsamSucceeded());
  Rewrite(6, MakeBib({{Field::kTitle1, "Oxford again"}}), old);
  EXPECT_FALSE(IndexValid(fb_));
  ExpectEveryQueryAsTheScan(fb_, false);  // the rewritten record is found by the scan
  // This station's own change does not make it trusted again.
  Add({{Field::kTitle1, "Oxford once more"}});
  EXPECT_FALSE(IndexValid(fb_));
  ExpectEveryQueryAsTheScan(fb_, false);
  store::FileblockClose(old);
  // The rebuild makes it whole again.
  store::LockRetry retry;
  const records::RebuildResult rebuilt = records::RebuildIndex(fb_, retry);
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.error;
  EXPECT_EQ(rebuilt.text_index_error, 0);
  EXPECT_TRUE(IndexValid(fb_));
  ExpectEverySlotAgrees(fb_);
  ExpectEveryQueryAsTheScan(fb_, true);
}

// A rebuild at one station puts a new NAME.TXI in place; another station that has the old one
// open follows it at its next change, so the index stays trusted and whole.
TEST_F(TextIndexSearch, AStationFollowsTheIndexAnotherStationMadeAnew) {
  Build();
  store::Fileblock* second = nullptr;
  ASSERT_EQ(records::OpenBibDatabase(second, name_), records::BibOpenResult::kOpened);
  ASSERT_NE(records::TextIndexOf(second), nullptr);
  Build();  // at this station (fb_): a new file under the same name
  Rewrite(6, MakeBib({{Field::kTitle1, "Oxford from the second station"}}), second);
  Add(MakeBib({{Field::kSubject, "Oxford"}}), second);
  EXPECT_TRUE(IndexValid(fb_));
  EXPECT_TRUE(IndexValid(second));
  ExpectEverySlotAgrees(fb_);
  EXPECT_GT(ExpectEveryQueryAsTheScan(fb_, true), 1000u);
  ExpectEveryQueryAsTheScan(second, true);
  store::FileblockClose(second);
}

TEST_F(TextIndexSearch, AWriteBesideTheStoreOrACopyIsNeverTrusted) {
  Build();
  store::FileblockClose(fb_);
  const std::string data = name_ + ".DAT";
  {
    // Reopened the ordinary way: the index is attached and trusted.
    ASSERT_EQ(records::OpenBibDatabase(fb_, name_), records::BibOpenResult::kOpened);
    EXPECT_TRUE(IndexValid(fb_));
    ExpectEveryQueryAsTheScan(fb_, true);
    store::FileblockClose(fb_);
  }
  // A copy of all the files elsewhere: another data file, not known to match.
  const std::filesystem::path copy = std::filesystem::path(dir_.path()) / "copy";
  std::filesystem::create_directory(copy);
  for (const char* ext : {".DAT", ".IX", ".TXI"})
    std::filesystem::copy_file(name_ + ext, (copy / "BOOKS").string() + ext);
  ASSERT_EQ(records::OpenBibDatabase(fb_, (copy / "BOOKS").string()),
            records::BibOpenResult::kOpened);
  ASSERT_NE(records::TextIndexOf(fb_), nullptr);
  EXPECT_FALSE(IndexValid(fb_));
  ExpectEveryQueryAsTheScan(fb_, false);
  store::FileblockClose(fb_);
  // Another program writes a record's byte in place (the same length, at once).
  {
    std::fstream f(data, std::ios::in | std::ios::out | std::ios::binary);
    const auto offset = static_cast<std::streamoff>(2 * records::kRecordLength +
                                                    records::Describe(Field::kTitle1).offset + 1);
    f.seekp(offset);
    f.put('Q');
  }
  ASSERT_EQ(records::OpenBibDatabase(fb_, name_), records::BibOpenResult::kOpened);
  EXPECT_FALSE(IndexValid(fb_));
  ExpectEveryQueryAsTheScan(fb_, false);
}

// Another program cuts NAME.TXI short while this station has it open: it is no longer
// trusted, and neither a search nor a change touches what the file lost.
TEST_F(TextIndexSearch, AnIndexCutShortIsNotTrustedAndNeverReadBeyondItsEnd) {
  Build();
  ASSERT_TRUE(IndexValid(fb_));
  std::filesystem::resize_file(name_ + ".TXI", records::kTextIndexHeader + 4096);
  EXPECT_FALSE(IndexValid(fb_));
  ExpectEveryQueryAsTheScan(fb_, false);
  Add({{Field::kTitle1, "Oxford after the cut"}});
  EXPECT_FALSE(IndexValid(fb_));
  ExpectEveryQueryAsTheScan(fb_, false);
  store::LockRetry retry;
  ASSERT_TRUE(records::RebuildIndex(fb_, retry).ok());
  EXPECT_TRUE(IndexValid(fb_));
  ExpectEveryQueryAsTheScan(fb_, true);
}

// Another program cuts NAME.TXI short while a station changes records under its lock (after
// the check of the stamp, before the bits are written): the station neither dies of the pages
// the file lost nor mends the file with zeros; the records are stored, the index is not
// trusted, and a rebuild makes it whole.
TEST_F(TextIndexSearch, AnIndexCutShortDuringALockIsNeverWrittenBeyondItsEnd) {
  struct Cut {
    const char* what;
    std::uintmax_t length;
  };
  for (const Cut& cut : {Cut{"to nothing", 0}, Cut{"to its header", records::kTextIndexHeader},
                         Cut{"inside the first block", records::kTextIndexHeader + 4096}}) {
    SCOPED_TRACE(cut.what);
    Build();
    ASSERT_TRUE(IndexValid(fb_));
    const BibRecord before = MakeBib({{Field::kTitle1, "Oxford before the cut"}});
    const BibRecord after = MakeBib({{Field::kTitle1, "Oxford after the cut"}});
    store::FileblockLock(fb_);
    RecNo first = 0;
    store::RecordInsert(fb_, first, before.data());
    records::InsertRecordKeys(fb_, first, before);
    std::filesystem::resize_file(name_ + ".TXI", cut.length);
    RecNo second = 0;
    store::RecordInsert(fb_, second, after.data());
    records::InsertRecordKeys(fb_, second, after);
    store::FileblockUnlock(fb_);
    ASSERT_TRUE(store::IsamSucceeded()) << store::IsamError();
    EXPECT_FALSE(IndexValid(fb_));
    EXPECT_EQ(std::filesystem::file_size(name_ + ".TXI"), cut.length);
    BibRecord read;
    store::RecordRead(fb_, second, read.data(), false);
    EXPECT_EQ(read.Text(Field::kTitle1), "Oxford after the cut");
    ExpectEveryQueryAsTheScan(fb_, false);
    store::LockRetry retry;
    ASSERT_TRUE(records::RebuildIndex(fb_, retry).ok());
    EXPECT_TRUE(IndexValid(fb_));
    ExpectEveryQueryAsTheScan(fb_, true);
    ExpectEverySlotAgrees(fb_);
  }
}

TEST_F(TextIndexSearch, AStationKilledInTheMiddleOfAChangeLeavesTheIndexUntrusted) {
  Build();
  store::FileblockClose(fb_);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    store::Fileblock* fb = nullptr;
    if (records::OpenBibDatabase(fb, name_) != records::BibOpenResult::kOpened) _exit(2);
    if (records::TextIndexOf(fb) == nullptr) _exit(3);
    store::FileblockLock(fb);
    BibRecord old;
    store::RecordRead(fb, 2, old.data(), false);
    BibRecord r = MakeBib({{Field::kTitle1, "Oxford, half written"}});
    store::RecordWrite(fb, 2, r.data(), false);  // data and index bits written, no stamp
    if (!store::IsamSucceeded()) _exit(4);
    records::UpdateRecordKeys(fb, 2, old, r);  // the UpdateFlag is set
    _exit(store::IsamSucceeded() ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  auto ix = records::TextIndex::Open(name_ + ".DAT");
  ASSERT_NE(ix, nullptr);
  EXPECT_FALSE(ix->Valid());
  // The open asks for the repair as ever; after it and the rebuild the index is whole.
  EXPECT_EQ(records::OpenBibDatabase(fb_, name_), records::BibOpenResult::kStoreError);
  EXPECT_EQ(store::IsamError(), store::err::kFileDefect);
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  std::istringstream in("BOOKS\n");
  std::ostringstream out;
  store::IsamShutdown();  // tfix starts the store of its own
  repair::RunTfix({in, out, false});
  std::filesystem::current_path(old);
  EXPECT_NE(out.str().find("records found and repaired"), std::string::npos) << out.str();
  EXPECT_FALSE(std::filesystem::exists(name_ + ".TXI"));
  store::BTInitIsam(1, platform::FreeMemory() - 2'000'000, false);
  ASSERT_EQ(records::OpenBibDatabase(fb_, name_), records::BibOpenResult::kOpened);
  ExpectEveryQueryAsTheScan(fb_, false);  // no index until the rebuild
  store::LockRetry retry;
  ASSERT_TRUE(records::RebuildIndex(fb_, retry).ok());
  EXPECT_TRUE(IndexValid(fb_));
  ExpectEverySlotAgrees(fb_);
  EXPECT_GT(ExpectEveryQueryAsTheScan(fb_, true), 1000u);
}

// The observer of a narrowed scan hears of every slot once, in order (those the index passes
// over too: the progress graph and the key that abandons the search see each of them), and
// abandoning or stopping ends the scan where the full scan would end.
class SlotLog : public ScanObserver {
 public:
  explicit SlotLog(RecNo abandon_at = 0, std::size_t stop_after = 0)
      : abandon_at_(abandon_at), stop_after_(stop_after) {}
  bool Slot(RecNo j, RecNo) override {
    heard.push_back(j);
    return j != abandon_at_;
  }
  bool Match(RecNo j, const BibRecord&) override {
    found.push_back(j);
    return found.size() != stop_after_;
  }
  Numbers heard, found;

 private:
  RecNo abandon_at_;
  std::size_t stop_after_;
};

TEST_F(TextIndexSearch, TheObserverHearsOfEverySlotInOrderAndCanEndTheScan) {
  Build();
  const RecNo slots = store::RecordSlots(fb_);
  for (const char* term : {"OXFORD", "BCAB", "CABBAGE"}) {  // sparse, dense, both
    const TextFinder finder(term);
    const RecordTest test = [&](const std::uint8_t* r) { return RecordHasText(finder, r); };
    const TextNeed need = NeedOf(ScanTarget::kFull, term);
    const Numbers all = FullScan(fb_, test);
    ASSERT_FALSE(all.empty()) << term;
    SlotLog log;
    const ScanOutcome out = ScanRecords(fb_, test, need, log, {});
    EXPECT_TRUE(out.indexed);
    EXPECT_EQ(out.end, ScanOutcome::End::kCompleted);
    ASSERT_EQ(log.heard.size(), static_cast<std::size_t>(slots - 1)) << term;
    for (RecNo j = 1; j < slots; ++j) ASSERT_EQ(log.heard[j - 1], j) << term;
    EXPECT_EQ(log.found, all) << term;
    // Abandoned at the slot of the last match: nothing from there on is reported.
    SlotLog abandoning(all.back());
    EXPECT_EQ(ScanRecords(fb_, test, need, abandoning, {}).end, ScanOutcome::End::kAbandoned);
    EXPECT_EQ(abandoning.heard.back(), all.back());
    EXPECT_EQ(abandoning.found, Numbers(all.begin(), all.end() - 1)) << term;
    // Stopped by the observer at the first match.
    SlotLog stopping(0, 1);
    EXPECT_EQ(ScanRecords(fb_, test, need, stopping, {}).end, ScanOutcome::End::kStopped);
    EXPECT_EQ(stopping.found, Numbers{all.front()}) << term;
    EXPECT_EQ(stopping.heard.back(), all.front());
  }
}

TEST_F(TextIndexSearch, ABuildWithoutLiveRecordsAndTheFileNames) {
  EXPECT_EQ(records::TextIndexPath(name_), name_ + ".TXI");
  EXPECT_EQ(records::TextIndexPath(name_ + ".DAT"), name_ + ".TXI");
  Build();
  EXPECT_TRUE(std::filesystem::exists(name_ + ".TXI"));
  EXPECT_FALSE(std::filesystem::exists(name_ + ".TXI.new"));
  EXPECT_TRUE(records::DropTextIndex(name_));
  EXPECT_FALSE(std::filesystem::exists(name_ + ".TXI"));
  EXPECT_TRUE(records::DropTextIndex(name_));  // none is none
}

// A made index takes the access of its database whoever makes it and whatever the umask: the
// group and bits of the data file (others of the group keep it current; nobody outside the
// database's access may change what the searches trust).
TEST_F(TextIndexSearch, AMadeIndexTakesTheAccessOfItsDatabase) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the data file another group";
  constexpr gid_t kGroup = 4361;
  ASSERT_EQ(::chown((name_ + ".DAT").c_str(), static_cast<uid_t>(-1), kGroup), 0);
  ASSERT_EQ(::chmod((name_ + ".DAT").c_str(), 0664), 0);
  const mode_t old_mask = ::umask(077);
  Build();
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat((name_ + ".TXI").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  EXPECT_EQ(st.st_gid, kGroup);
}

// An installation shared through a group, as it is installed: the directory dir/inst of the
// group, set-group-id, and in it the network database BOOKS of root, 0660 of the group, with
// its text index. Answers the database's name.
std::string MakeSharedDatabase(const tomo::testing::TempDir& tmp, gid_t shared) {
  EXPECT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  const std::string inst = tmp / "inst";
  EXPECT_EQ(::mkdir(inst.c_str(), 0700), 0);
  EXPECT_EQ(::chown(inst.c_str(), 0, shared), 0);
  EXPECT_EQ(::chmod(inst.c_str(), 02775), 0);
  const std::string name = inst + "/BOOKS";
  store::BTInitIsam(1, platform::FreeMemory() - 2'000'000, false);
  const records::BibFileblockParameters& p = records::kBibFileblock;
  store::FileblockCreate(name, p.record_length, p.key_count, p.keys);
  EXPECT_TRUE(store::IsamSucceeded()) << store::IsamError();
  for (const char* ext : {".DAT", ".IX"}) EXPECT_EQ(::chmod((name + ext).c_str(), 0660), 0);
  EXPECT_EQ(records::MakeTextIndex(name), 0);
  store::IsamShutdown();
  struct stat st {};
  EXPECT_EQ(::stat((name + ".TXI").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_gid, shared);
  return name;
}

// In the child: the station's start as a set-group-id tomonet makes it, with the directory of
// `name` as its shared directory, and the store started.
void StartStation(const std::string& name, tomo::testing::StationChecks& c) {
  platform::ResetSharedGroupForTesting();
  platform::DropSharedGroup();
  c.Expect(platform::SetSharedDirectory(std::filesystem::path(name).parent_path().string()),
           "the directory was refused");
  store::BTInitIsam(1, platform::FreeMemory() - 2'000'000, false);
}

// On an installation shared through a group, a station user (no group of its own but the
// set-group-id one, held only as saved group) opens and keeps the index of a network database
// through the group, as the store opens the database's other files.
// A station user's ids and the network database BOOKS of a shared installation (root).
class TextIndexSharedGroup : public ::testing::Test {
 protected:
  static constexpr gid_t kShared = 4363;
  static constexpr uid_t kUser = 4364;
  static constexpr gid_t kUserGroup = 4365;
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to take a station user's ids";
    name = MakeSharedDatabase(tmp, kShared);
  }
  tomo::testing::TempDir tmp;
  std::string name;
};

TEST_F(TextIndexSharedGroup, AStationUsesTheIndexOfANetworkDatabaseThroughTheGroup) {
  ASSERT_FALSE(HasFailure());
  const std::string failures =
      tomo::testing::RunAsStation(kUser, kUserGroup, kShared, [&](tomo::testing::StationChecks& c) {
        StartStation(name, c);
        store::Fileblock* fb = nullptr;
        c.Expect(records::OpenBibDatabase(fb, name) == records::BibOpenResult::kOpened,
                 "open: " + std::to_string(store::IsamError()));
        if (fb == nullptr) return;
        records::BibRecord r;
        r.SetText(Field::kTitle1, "Shared catalogue");
        r.SetText(Field::kCreated, "05Mar93");
        store::FileblockLock(fb);
        store::RecNo n = 0;
        store::RecordInsert(fb, n, r.data());
        records::InsertRecordKeys(fb, n, r);
        store::FileblockUnlock(fb);
        c.Expect(store::IsamSucceeded(), "insert: " + std::to_string(store::IsamError()));
        Collector found;
        const TextFinder finder("CATALOGUE");
        const ScanOutcome out =
            ScanRecords(fb,
                        [&](const std::uint8_t* record) {
                          return TargetHasText(ScanTarget::kFull, finder, record);
                        },
                        NeedOf(ScanTarget::kFull, finder.term()), found, {});
        c.Expect(out.indexed, "the station's scan did not use the index");
        c.Expect(found.found == Numbers{n}, "the station's scan did not find the new record");
        store::FileblockClose(fb);
        store::IsamShutdown();
      });
  EXPECT_EQ(failures, "");
}

// Whether the file system under dir gives a file's second write within a tick another time
// than its first once the first was read (it stamps with the fine clock then).
bool TimesMoveWithinATick(const std::string& dir) {
  const std::string path = dir + "/probe";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool moved = true;
  for (int i = 0; i < 5 && moved; ++i) {
    struct stat a {
    }, b{};
    moved = ::pwrite(fd, "a", 1, 0) == 1 && ::fstat(fd, &a) == 0 && ::pwrite(fd, "b", 1, 0) == 1 &&
            ::fstat(fd, &b) == 0 &&
            (a.st_mtim.tv_sec != b.st_mtim.tv_sec || a.st_mtim.tv_nsec != b.st_mtim.tv_nsec);
  }
  ::close(fd);
  ::unlink(path.c_str());
  return moved;
}

// On a shared installation NAME.DAT belongs to another user than the station's: the station
// may not set the file's times, only set them to now. Its stamp neither waits for the clock's
// tick with the lock held (where the file system stamps a file whose times were read with the
// fine clock), nor misses a write made right after its unlock by a station that does not keep
// the index, however soon.
TEST_F(TextIndexSharedGroup, AStationThatDoesNotOwnTheDataFileNeitherWaitsNorMissesAWrite) {
  ASSERT_FALSE(HasFailure());
  const bool fine_times = TimesMoveWithinATick(tmp.path());

  const std::string failures =
      tomo::testing::RunAsStation(kUser, kUserGroup, kShared, [&](tomo::testing::StationChecks& c) {
        StartStation(name, c);
        store::Fileblock* fb = nullptr;
        store::Fileblock* old = nullptr;  // a station of a build without the index
        c.Expect(records::OpenBibDatabase(fb, name) == records::BibOpenResult::kOpened,
                 "open: " + std::to_string(store::IsamError()));
        store::FileblockOpen(old, name, false, false, false, true);
        c.Expect(store::IsamSucceeded(), "open without the index");
        records::TextIndex* ix = records::TextIndexOf(fb);
        c.Expect(ix != nullptr, "no index attached");
        if (fb == nullptr || old == nullptr || ix == nullptr) return;
        const auto store_note = [](store::Fileblock* at, RecNo n, const std::string& note) {
          records::BibRecord r;
          r.SetText(Field::kTitle1, "Shared catalogue");
          r.SetText(Field::kNote1, note);
          store::FileblockLock(at);
          if (n > store::RecordsInUse(at)) {
            store::RecordInsert(at, n, r.data());
          } else {
            store::RecordWrite(at, n, r.data(), false);
          }
          store::FileblockUnlock(at);
          return store::IsamSucceeded();
        };
        c.Expect(store_note(fb, 1, "first") && store_note(fb, 2, "second"), "the first records");
        int kept = 0;
        int missed = 0;
        std::uint64_t waits = 0;  // each rebuild attaches an index of its own
        for (int round = 0; round < 200; ++round) {
          // Both writes in place: the data file keeps its size.
          c.Expect(store_note(fb, 1, "Kept " + std::to_string(round)), "a write with the index");
          if (ix->Valid()) ++kept;
          c.Expect(store_note(old, 2, "Unseen " + std::to_string(round)), "a write without it");
          if (ix->Valid()) ++missed;
          waits += ix->stamp_waits();
          store::FileblockLock(fb);
          c.Expect(records::BuildTextIndex(fb) == 0, "the rebuild");
          store::FileblockUnlock(fb);
          ix = records::TextIndexOf(fb);
        }
        c.Expect(kept == 200, "the index kept by the station was not trusted: " +
                                  std::to_string(200 - kept) + " times");
        c.Expect(missed == 0,
                 "a write without the index went unnoticed " + std::to_string(missed) + " times");
        waits += ix->stamp_waits();
        if (fine_times) {
          c.Expect(waits == 0, "a stamp waited for the tick " + std::to_string(waits) + " times");
        }
        store::FileblockClose(old);
        store::FileblockClose(fb);
        store::IsamShutdown();
      });
  EXPECT_EQ(failures, "");
  struct stat st {};
  ASSERT_EQ(::stat((name + ".DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);  // the station never owned the data file
}

// A station that does not keep the index writes right after the unlock of one that does, in
// the same tick of the coarse clock the file system stamps writes with: the index must not be
// trusted, however soon the write came (the unlock moves the data file's time off the tick, or
// waits for the tick to pass).
class TextIndexStamp : public BibDatabase {};

TEST_F(TextIndexStamp, AWriteInTheSameTickAfterTheUnlockIsNeverMissed) {
  for (int i = 0; i < 4; ++i) Add({{Field::kTitle1, "Tick " + std::to_string(i)}});
  store::Fileblock* old = nullptr;
  store::FileblockOpen(old, name_, false, false, false, true);
  ASSERT_TRUE(store::IsamSucceeded());
  int missed = 0;
  for (int round = 0; round < 50; ++round) {
    store::FileblockLock(fb_);
    ASSERT_EQ(records::BuildTextIndex(fb_), 0);
    store::FileblockUnlock(fb_);
    records::TextIndex* ix = records::TextIndexOf(fb_);
    ASSERT_NE(ix, nullptr);
    ASSERT_TRUE(ix->Valid());
    // Both writes in place: the data file keeps its size.
    Rewrite(1, MakeBib({{Field::kTitle1, "Kept " + std::to_string(round)}}));
    const BibRecord changed = MakeBib({{Field::kTitle1, "Unseen " + std::to_string(round)}});
    store::FileblockLock(old);
    store::RecordWrite(old, 2, changed.data(), false);
    store::FileblockUnlock(old);
    ASSERT_TRUE(store::IsamSucceeded()) << store::IsamError();
    if (ix->Valid()) ++missed;
  }
  store::FileblockClose(old);
  EXPECT_EQ(missed, 0);
}

}  // namespace
}  // namespace tomo::search::testing
