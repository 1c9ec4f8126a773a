#include "bench/store_side.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "bench/export_rows.h"
#include "bench/harness.h"
#include "bench/tool_runs.h"
#include "platform/system.h"
#include "records/bib_fileblock.h"
#include "records/bib_rules.h"
#include "records/record_keys.h"
#include "records/record_ops.h"
#include "records/text_index.h"
#include "search/boolean.h"
#include "search/record_test.h"
#include "search/search_core.h"
#include "search/text_need.h"
#include "store/check/checker.h"
#include "store/isam.h"
#include "store/key_range.h"

namespace tomo::bench {
namespace {

using records::BibRecord;
using records::Field;
namespace store = tomo::store;

// Check fills both members. A Failure built from a text alone keeps lock_conflict false, so a W8
// reader counts it as an error.
struct Failure {
  std::string what;
  bool lock_conflict = false;  // another station held what was needed: worth retrying
};

// Throws with the store's error when the last operation failed.
void Check(std::string_view what) {
  // Must directly follow the operation it judges: another store call in between would replace the
  // outcome read here.
  if (store::IsamSucceeded()) return;
  int e = store::IsamError();
  throw Failure{std::string(what) + ": error " + std::to_string(e) + " " + store::IsamErrorText(e),
                store::IsLockConflict(e)};
}

// After a find or step: true when an entry came back, false for "not found" (class 1).
bool Found(std::string_view what) {
  // Not finding an entry is a normal end of a lookup or a walk, so it is sorted out before Check;
  // any other error still throws.
  if (!store::IsamSucceeded() && store::IsNotFound(store::IsamError())) return false;
  Check(what);
  return true;
}

// Passed by reference from RunStore down to each Session in this process, so a fallback to
// single-user mode made by the first one holds for the later ones and shows in mode_text.
struct Mode {
  std::uint8_t net_mode = 1;
  bool shared = true;
};

// BTInitIsam .. IsamShutdown.
class Session {
 public:
  Session(const StorePool& pool, Mode& mode) {
    // The pool is sized by what start-up must leave free: with 1,000,000 bytes free and a pool of
    // 20,000, leave is 980,000. It is worked out once, so both attempts below ask for the same.
    std::int64_t leave = platform::FreeMemory() - pool.pool_bytes;
    store::BTInitIsam(mode.net_mode, leave, false);
    if (!store::IsamSucceeded() && mode.net_mode == 1) {
      // Set before the second attempt, so the files opened later are opened unshared to match. If
      // that attempt fails too, the Check below throws.
      mode = {0, false};
      store::BTInitIsam(0, leave, false);
    }
    Check("BTInitIsam");
  }
  // An Open declared after the Session in the same scope is destroyed first, so its fileblock is
  // closed while the store still runs.
  ~Session() { store::IsamShutdown(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
};

// FileblockOpen .. FileblockClose.
class Open {
 public:
  // Needs a live Session. The mode is read here, after Session has settled it, so the file is
  // shared exactly when the store started in network mode.
  Open(const std::string& name, const Mode& mode) {
    store::FileblockOpen(fb_, name, false, false, false, mode.shared);
    Check("FileblockOpen " + name);
  }
  ~Open() {
    // Serves the way out by exception; after Close the pointer is null and nothing is closed
    // twice. The outcome is not checked, since a throw from a destructor would end the program.
    if (fb_) store::FileblockClose(fb_);
  }
  Open(const Open&) = delete;
  Open& operator=(const Open&) = delete;
  store::Fileblock* get() const { return fb_; }
  // The normal way to close, because a failing close can be reported from here and not from the
  // destructor.
  void Close() {
    store::FileblockClose(fb_);
    Check("FileblockClose");
    fb_ = nullptr;
  }

 private:
  store::Fileblock* fb_ = nullptr;
};

// FileblockLock, retried while another station holds it (class 2), as the application does.
void Lock(store::Fileblock* fb) {
  // Attempts run from 0 to 100, so a lock that stays held is tried 101 times, without a pause in
  // between, before Check throws. An error other than a conflict leaves the loop at once.
  for (int attempt = 0;; ++attempt) {
    store::FileblockLock(fb);
    if (store::IsamSucceeded() || !store::IsamLockConflict() || attempt == 100) break;
  }
  Check("FileblockLock");
}

void Unlock(store::Fileblock* fb) {
  store::FileblockUnlock(fb);
  Check("FileblockUnlock");
}

// The bench's own database, made anew for each mode: the store never creates over one.
void Create(const std::string& name) {
  const records::BibFileblockParameters& p = records::kBibFileblock;
  // The outcome is left unchecked: there may be no old file to erase, and one that stays behind
  // makes the create below fail.
  store::FileblockErase(name);
  store::FileblockCreate(name, p.record_length, p.key_count, p.keys);
  Check("FileblockCreate " + name);
}

// RecordInsert and all its keys; gives the record number.
store::RecNo Insert(store::Fileblock* fb, const BibRecord& r) {
  // The caller holds the fileblock lock, which keeps the record and its keys together for other
  // stations.
  store::RecNo number = 0;
  records::InsertRecordUnderLock(fb, r, &number);
  Check("RecordInsert");
  return number;
}

// Returns the record by value, so W7 can keep the old contents beside the new ones when it updates
// the keys. The false argument is NoLockCheck.
BibRecord Read(store::Fileblock* fb, store::RecNo number) {
  BibRecord r;
  store::RecordRead(fb, number, r.data(), false);
  Check("RecordRead");
  return r;
}

// Serves both load workloads: W1 takes one lock for the whole load, W2 a lock and unlock for each
// record. ForEachBatch is handed the watch for the batches, so the single lock and unlock of W1,
// which lie outside it, are put on the clock here.
void Load(store::Fileblock* fb, const Plan& plan, bool lock_per_record, Stopwatch& watch) {
  if (!lock_per_record) {
    watch.Start();
    Lock(fb);
    watch.Stop();
  }
  ForEachBatch(
      plan.seed, 0, plan.n, watch, [&](const std::vector<BibRecord>& batch, std::int64_t first) {
        for (std::size_t i = 0; i < batch.size(); ++i) {
          if (lock_per_record) Lock(fb);
          store::RecNo number = Insert(fb, batch[i]);
          // Record numbers start at 1 and first at 0: the record at i = 2 of a batch with first =
          // 1000 must become number 1003. W7 picks its records by number, so a gap here would send
          // its edits and erasures to the wrong ones.
          if (number != first + static_cast<std::int64_t>(i) + 1) {
            throw Failure{"RecordInsert gave record " + std::to_string(number) + " in a new file"};
          }
          if (lock_per_record) Unlock(fb);
        }
      });
  if (!lock_per_record) {
    watch.Start();
    Unlock(fb);
    watch.Stop();
  }
}

// Every record of a key whose entries equal key, as KeyFindExact and KeyStepNext give them.
template <typename Visit>
void ForEachExact(store::Fileblock* fb, int key_no, const std::string& key, Visit visit) {
  store::RecNo number = 0;
  store::KeyFindExact(fb, key_no, number, key);
  if (!Found("KeyFindExact")) return;
  // The step replaces this copy with the key it lands on, while key stays as the value to compare
  // with. The walk ends at the first different key or at the end of the index.
  std::string found = key;
  while (true) {
    visit(number);
    store::KeyStepNext(fb, key_no, number, found);
    if (!Found("KeyStepNext") || found != key) return;
  }
}

// The index narrows the search and the record decides: different authors can share one key, so
// each candidate is read and its whole author text compared, without regard to case.
std::int64_t ExactAuthorMatches(store::Fileblock* fb, const std::string& author) {
  BibRecord query;
  query.SetText(Field::kAuthor1, author);
  std::string upper = records::KeyUpperCase(author);
  std::int64_t matches = 0;
  ForEachExact(fb, records::kAuthorKeyNo, records::MakeAuthorKey(query), [&](store::RecNo number) {
    BibRecord r = Read(fb, number);
    if (records::KeyUpperCase(r.Text(Field::kAuthor1)) == upper) ++matches;
  });
  return matches;
}

Figure ExactAuthors(store::Fileblock* fb, const Plan& plan) {
  return Repeated([&](std::int64_t& ops) {
    std::int64_t matches = 0;
    for (const std::string& author : plan.exact_authors) {
      std::int64_t found = ExactAuthorMatches(fb, author);
      // Every query is the author of a stored record (W3 runs before W7 erases any).
      if (found == 0) throw Failure{"W3: no record has the author " + author};
      matches += found;
    }
    // The operations are queries, however many records each one matched; the matches are returned
    // beside them.
    ops = static_cast<std::int64_t>(plan.exact_authors.size());
    return matches;
  });
}

Figure Prefixes(store::Fileblock* fb, const Plan& plan) {
  std::vector<store::RecNo> found;
  return Repeated([&](std::int64_t& ops) {
    std::int64_t matches = 0;
    for (const std::string& prefix : plan.prefixes) {
      // Clearing keeps the vector's capacity, so later lookups seldom pay for memory within the
      // measured time.
      found.clear();
      store::RecNo number = 0;
      std::string key = prefix;
      // This lands on the first key not below the prefix, which need not begin with it, so the
      // loop tests the key before it counts the entry. For the prefix SMI, SMITH is counted and
      // SMYTH ends the walk; keys come in order, so nothing after it can match.
      store::KeyFindAtLeast(fb, records::kAuthorKeyNo, number, key);
      // The same call judges the find on the first round and the step on the later ones.
      while (Found("KeyFindAtLeast") && key.compare(0, prefix.size(), prefix) == 0) {
        found.push_back(number);
        store::KeyStepNext(fb, records::kAuthorKeyNo, number, key);
      }
      matches += static_cast<std::int64_t>(found.size());
    }
    ops = static_cast<std::int64_t>(plan.prefixes.size());
    return matches;
  });
}

Figure KeywordLookups(store::Fileblock* fb, const Plan& plan) {
  std::vector<store::RecNo> found;
  return Repeated([&](std::int64_t& ops) {
    std::int64_t matches = 0;
    for (const std::string& word : plan.keywords) {
      found.clear();
      // The word serves as the key just as it stands, and an equal entry counts as a match without
      // its record being read, unlike W3.
      ForEachExact(fb, records::kKeywordKeyNo, word,
                   [&](store::RecNo number) { found.push_back(number); });
      matches += static_cast<std::int64_t>(found.size());
    }
    ops = static_cast<std::int64_t>(plan.keywords.size());
    return matches;
  });
}

// The full-record search's scan: every slot read under the short read lock, deleted ones
// skipped, the rest tested with RecordHasText. The rate counts records tested.
Figure FullScan(store::Fileblock* fb, const Plan& plan) {
  BibRecord r;
  return Repeated([&](std::int64_t& ops) {
    std::int64_t matches = 0;
    // Set to zero for each pass, because the loop below adds to it and does not assign it.
    ops = 0;
    for (const std::string& term : plan.scan_terms) {
      std::int32_t slots = store::RecordSlots(fb);
      Check("RecordSlots");
      // Slots are numbered from 1 and the slot count is one above the last: a new file with 3
      // records has 4, and j runs over 1, 2 and 3.
      for (store::RecNo j = 1; j < slots; ++j) {
        store::RecordRead(fb, j, r.data(), false);
        Check("RecordRead");
        if (r.DeleteMark() != 0) continue;
        // Counted per term, so 1000 live records and 2 terms make 2000 operations.
        ++ops;
        if (RecordHasText(term, r.data())) ++matches;
      }
    }
    return matches;
  });
}

// W3 to W6 with the readers that take one read lock for a whole range: the collecting search
// (KeyCollectRange) and the scan in runs of slots (RecordReadRange).
constexpr std::int32_t kMostCollected = 1000000;  // no cut: the same matches as the steps

// One indexed lookup as one reading operation: the record numbers of the author's entries and
// their records under one read lock (KeyCollectRecords), as a query of the programs is made.
std::int64_t ExactAuthorMatchesCollected(store::Fileblock* fb, const std::string& author,
                                         std::vector<store::RecNo>& numbers,
                                         std::vector<std::uint8_t>& found) {
  BibRecord query;
  query.SetText(Field::kAuthor1, author);
  const std::string upper = records::KeyUpperCase(author);
  store::KeyCollectRecords(fb, records::kAuthorKeyNo, records::MakeAuthorKey(query), false,
                           kMostCollected, numbers, found);
  Check("KeyCollectRecords");
  std::int64_t matches = 0;
  BibRecord r;
  for (std::size_t at = 0; at + records::kRecordLength <= found.size();
       at += records::kRecordLength) {
    std::memcpy(r.data(), found.data() + at, records::kRecordLength);
    if (records::KeyUpperCase(r.Text(Field::kAuthor1)) == upper) ++matches;
  }
  return matches;
}

Figure ExactAuthorsCollected(store::Fileblock* fb, const Plan& plan) {
  std::vector<store::RecNo> numbers;
  std::vector<std::uint8_t> found;
  return Repeated([&](std::int64_t& ops) {
    std::int64_t matches = 0;
    for (const std::string& author : plan.exact_authors) {
      matches += ExactAuthorMatchesCollected(fb, author, numbers, found);
    }
    ops = static_cast<std::int64_t>(plan.exact_authors.size());
    return matches;
  });
}

// Every entry of key_no equal to (or beginning with) each text, collected under one lock each.
Figure Collected(store::Fileblock* fb, int key_no, const std::vector<std::string>& texts,
                 bool prefix) {
  std::vector<store::RecNo> numbers;
  return Repeated([&](std::int64_t& ops) {
    std::int64_t matches = 0;
    for (const std::string& text : texts) {
      store::KeyCollectRange(fb, key_no, text, prefix, kMostCollected, numbers);
      Check("KeyCollectRange");
      // The entries alone are counted and no record is read, as in the stepping versions of W4 and
      // W5.
      matches += static_cast<std::int64_t>(numbers.size());
    }
    ops = static_cast<std::int64_t>(texts.size());
    return matches;
  });
}

// The scan of FullScan reading runs of slots that fit one transfer (46 records of 1403 bytes
// in 64,538 bytes) under one read lock each.
Figure FullScanInRuns(store::Fileblock* fb, const Plan& plan) {
  constexpr std::size_t kOneTransfer = 65536 - 16;  // the store's largest read call
  // The division rounds down: 65,520 / 1403 gives 46, as 47 records would take 65,941 bytes.
  constexpr auto kRun = static_cast<std::int32_t>(kOneTransfer / records::kRecordLength);
  std::vector<std::uint8_t> run(static_cast<std::size_t>(kRun) * records::kRecordLength);
  return Repeated([&](std::int64_t& ops) {
    std::int64_t matches = 0;
    ops = 0;
    for (const std::string& term : plan.scan_terms) {
      std::int32_t slots = store::RecordSlots(fb);
      Check("RecordSlots");
      for (store::RecNo first = 1; first < slots; first += kRun) {
        // The last run is cut to what is left. With 101 slots the runs start at 1, 47 and 93, and
        // the last reads 8 records, 93 to 100.
        const std::int32_t count = std::min(kRun, slots - first);
        store::RecordReadRange(fb, first, count, run.data());
        Check("RecordReadRange");
        for (std::int32_t i = 0; i < count; ++i) {
          // Points into the run buffer, so it is good only until the next RecordReadRange.
          const std::uint8_t* r = run.data() + static_cast<std::size_t>(i) * records::kRecordLength;
          // DeleteMark, the first 4 bytes: 0 in a live record
          if (r[0] != 0 || r[1] != 0 || r[2] != 0 || r[3] != 0) continue;
          // Counts live records per term just as FullScan does, so the two rates can be compared.
          ++ops;
          if (RecordHasText(term, r)) ++matches;
        }
      }
    }
    return matches;
  });
}

// W11: the searches of the Search menu through the search core, as the screens run them.
// An indexed search: the matching entries collected (at most 1000), the first match read.
Figure IndexedSearches(store::Fileblock* fb, int key_no, const std::vector<std::string>& queries) {
  search::MatchSet matches;
  BibRecord first;
  return Repeated([&](std::int64_t& ops) {
    std::int64_t found = 0;
    for (const std::string& q : queries) {
      if (search::CollectIndexed(fb, key_no, q, matches, {}) != 0) Check("CollectIndexed");
      if (matches.count > 0) {
        // Matches are numbered from 1. The test above keeps an empty set from being asked for its
        // first match.
        store::RecordRead(fb, matches.At(1), first.data(), false);
        Check("RecordRead");
      }
      found += matches.count;
    }
    ops = static_cast<std::int64_t>(queries.size());
    return found;
  });
}

struct CountMatches final : search::ScanObserver {
  std::int64_t matches = 0;
  bool Passed(store::RecNo, store::RecNo, store::RecNo) override { return true; }
  bool WantsRecords() const override { return false; }  // as SQLite's side, the numbers only
  bool Match(store::RecNo, const BibRecord&) override {
    ++matches;
    return true;
  }
};

// A scan of every slot with the record test; the rate is live records tested per second.
Figure SearchScan(store::Fileblock* fb, const search::RecordTest& test) {
  return Repeated([&](std::int64_t& ops) {
    // Made anew for each pass, so one pass's matches do not run into the next.
    CountMatches count;
    const search::ScanOutcome out = search::ScanRecords(fb, test, count, {});
    if (out.end == search::ScanOutcome::End::kFailed) Check("ScanRecords");
    ops = out.examined;
    return count.matches;
  });
}

// Needs at least two scan terms in the plan, as the "W11 and" row joins the first two.
void Searches(store::Fileblock* fb, const Plan& plan, const std::string& name, SideResults& out) {
  out.figures["W11 author"] =
      IndexedSearches(fb, records::kAuthorKeyNo, SearchPrefixes(plan.prefixes, 2));
  out.figures["W11 keyword"] =
      IndexedSearches(fb, records::kKeywordKeyNo, SearchPrefixes(plan.keywords, 3));
  // Built once, outside the measured scan. The lambda holds it by reference, which is sound
  // because SearchScan has finished with the lambda when it returns.
  const search::TextFinder word(plan.scan_terms[0]);
  out.figures["W11 scan"] = SearchScan(fb, [&](const std::uint8_t* r) {
    return search::TargetHasText(search::ScanTarget::kFull, word, r);
  });
  search::BooleanQuery both;
  both.connector = search::Connector::kAnd;
  both.terms = {plan.scan_terms[0], plan.scan_terms[1], "", ""};
  const search::BooleanMatcher matcher(both);
  out.figures["W11 and"] =
      SearchScan(fb, [&](const std::uint8_t* r) { return matcher.Matches(r); });
  // Reads the data file by its name and not through fb, so this row shows the file without the
  // store's record handling.
  out.figures["W11 read"] = ReadWholeFile(name + ".DAT");
}

// W12: the text index. A database of its own, made with its text index and opened as the
// programs open it (the index attached), loaded under one lock as W1 (the index kept by every
// insert), then the full-record search through the search core for the plan's text terms, one
// query a pass; and the bytes of NAME.TXI.
void TextIndexFigures(const Plan& plan, const std::string& name, const Mode& mode,
                      SideResults& out) {
  Create(name);
  if (const int e = records::MakeTextIndex(name); e != 0) {
    throw Failure{"MakeTextIndex: store error " + std::to_string(e)};
  }
  Open fb(name, mode);
  records::AttachTextIndex(fb.get());
  if (records::TextIndexOf(fb.get()) == nullptr) throw Failure{"W12: no text index attached"};
  Stopwatch watch;
  Load(fb.get(), plan, false, watch);
  out.figures["W12 load"] = Measured(plan.n, watch);
  store::FileblockFlushAll();
  Check("FileblockFlushAll");
  for (std::size_t i = 0; i < kTextSearchRows.size() && i < plan.text_terms.size(); ++i) {
    const search::TextFinder word(plan.text_terms[i]);
    const records::TextNeed need = search::NeedOf(search::ScanTarget::kFull, word.term());
    bool indexed = true;
    const auto pass = [&](std::int64_t& ops) {
      CountMatches count;
      const search::ScanOutcome o = search::ScanRecords(
          fb.get(), [&](const std::uint8_t* r) { return search::RecordHasText(word, r); }, need,
          count, {});
      if (o.end == search::ScanOutcome::End::kFailed) Check("ScanRecords");
      indexed = indexed && o.indexed;
      ops = 1;
      return count.matches;
    };
    Figure first = FirstPass(pass);
    Figure f = Repeated(pass);
    if (!indexed) first.remark = f.remark = "the text index was not used";
    out.figures[kTextSearchRows[i].first] = first;
    out.figures[kTextSearchRows[i].repeated] = f;
  }
  out.figures["W12 size"] = {
      static_cast<double>(std::filesystem::file_size(records::TextIndexPath(name))), -1};
  fb.Close();
}

std::int64_t FileBytes(const std::string& dir, const std::string& stem) {
  std::int64_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    // A match at position 0 means the name begins with the stem and a dot. The dot matters: for
    // the stem o1, o1.DAT is counted and o10.DAT is not.
    if (name.rfind(stem + ".", 0) == 0 && name.find(".DIA") == std::string::npos &&
        name.find(".dia") == std::string::npos) {
      bytes += static_cast<std::int64_t>(entry.file_size());
    }
  }
  return bytes;
}

// The three parts build on each other: the erasures free slots, which the inserts must then fill,
// and the slot count at the end proves it. It changes the loaded file, so workloads that rely on
// the loaded records run before it.
void EditsAndErasures(store::Fileblock* fb, const Plan& plan, const std::string& dir,
                      SideResults& out) {
  Stopwatch edits;
  edits.Start();
  for (std::int32_t number : plan.edit_numbers) {
    // One lock spans the read, the write and the key update, so no other station can change the
    // record between them.
    Lock(fb);
    BibRecord old = Read(fb, number);
    BibRecord now = EditedRecord(plan.seed, old, number);
    store::RecordWrite(fb, number, now.data(), false);
    Check("RecordWrite");
    // Needs both versions, since the old entries can be found only from the old contents, which
    // the write has already replaced in the file.
    records::UpdateRecordKeys(fb, number, old, now);
    Unlock(fb);
  }
  edits.Stop();
  out.figures["W7 edit"] = Measured(std::int64_t(plan.edit_numbers.size()), edits);

  Stopwatch erasures;
  erasures.Start();
  for (std::int32_t number : plan.erase_numbers) {
    Lock(fb);
    // The keys are made from the record's contents, so the record is read and its entries removed
    // before the slot is given up.
    BibRecord old = Read(fb, number);
    records::EraseRecordKeys(fb, number, old);
    store::RecordErase(fb, number);
    Check("RecordErase");
    Unlock(fb);
  }
  erasures.Stop();
  out.figures["W7 erase"] = Measured(std::int64_t(plan.erase_numbers.size()), erasures);

  Stopwatch inserts;
  std::int64_t count = static_cast<std::int64_t>(plan.erase_numbers.size());
  // Takes generated records from plan.n on, past those of the load: with n = 1000 and 50 erasures,
  // 1000 to 1049.
  ForEachBatch(plan.seed, plan.n, count, inserts,
               [&](const std::vector<BibRecord>& batch, std::int64_t) {
                 for (const BibRecord& r : batch) {
                   Lock(fb);
                   Insert(fb, r);
                   Unlock(fb);
                 }
               });
  out.figures["W7 reinsert"] = Measured(count, inserts);
  // With n = 1000 the load left 1001 slots; 50 erasures and 50 inserts must leave 1001 again. A
  // higher count means that inserts went to the end of the file.
  if (store::RecordSlots(fb) != plan.n + 1) {
    throw Failure{"W7: the erased slots were not reused"};
  }
  // Flushed first, so the sizes taken from the directory include what the store still held in
  // memory.
  store::FileblockFlushAll();
  Check("FileblockFlushAll");
  out.figures["W7 size"] = {static_cast<double>(FileBytes(dir, "o1")), -1};
}

// W8 (harness.h RunW8): reader processes look authors up while this process adds records, one
// lock each, and each alone. A reader's lookup is one query as the programs make it (the
// record numbers collected, then the records read as a list), not a walk step by step.
// Forks the readers, each waiting for readers.Go(); before this process starts its own store.
void StartReaders(ReaderGroup& readers, const std::string& name, const Plan& plan,
                  const StorePool& pool, Mode mode) {
  std::string error;
  bool started = readers.Start(
      plan.readers,
      [&](int index, ReaderGate& gate) {
        try {
          Session session(pool, mode);
          Open fb(name, mode);
          std::vector<store::RecNo> numbers;
          std::vector<std::uint8_t> found;
          LookUpUntilStopped(index, plan.exact_authors, gate, [&](const std::string& author) {
            try {
              ExactAuthorMatchesCollected(fb.get(), author, numbers, found);
              return true;
            } catch (const Failure& f) {
              // A lock conflict is retried by the next lookup; anything else is counted and
              // shown beside the figure.
              if (!f.lock_conflict) gate.CountError(f.what);
              return false;
            }
          });
          fb.Close();
          return true;
        } catch (const Failure& f) {
          gate.Fail(f.what);
          return false;
        }
      },
      error);
  if (!started) throw Failure{"W8: " + error};
}

// The writer of W8: its store and fileblock, opened once the readers are forked.
struct W8Writer {
  // Members are built in the order they are declared, so session must stay ahead of fb: the store
  // has to run before the file is opened, and the reverse holds on destruction.
  W8Writer(const StorePool& pool, Mode& mode, const std::string& name)
      : session(pool, mode), fb(name, mode) {}
  Session session;
  Open fb;
};

void OneWriterManyReaders(const std::string& name, const Plan& plan, const StorePool& pool,
                          Mode& mode, SideResults& out) {
  std::string error;
  const bool ran = RunW8(
      plan.n + std::int64_t(plan.erase_numbers.size()), plan.w8_inserts,
      [&](ReaderGroup& readers) { StartReaders(readers, name, plan, pool, mode); },
      [&]() -> W8Insert {
        auto writer = std::make_shared<W8Writer>(pool, mode, name);
        return EachRecordAlone(plan.seed, [writer](const BibRecord& r) {
          Lock(writer->fb.get());
          Insert(writer->fb.get(), r);
          Unlock(writer->fb.get());
        });
      },
      out, &error);
  if (!ran) throw Failure{"W8: " + error};
}

bool Wants(const Plan& plan, int w) {
  return plan.workloads.count(w) != 0;
}

void Run(const Plan& plan, const std::string& dir, const StorePool& pool, Mode& mode,
         SideResults& out) {
  bool needs_load = false;
  for (int w : {1, 3, 4, 5, 6, 7, 8, 9, 10, 11}) needs_load = needs_load || Wants(plan, w);
  const std::string name1 = dir + "/o1";
  if (needs_load) {
    {
      Session session(pool, mode);
      Create(name1);
      Open fb(name1, mode);
      Stopwatch watch;
      Load(fb.get(), plan, false, watch);
      out.figures["W1"] = Measured(plan.n, watch);
      Stopwatch flush;
      flush.Start();
      store::FileblockFlushAll();
      flush.Stop();
      Check("FileblockFlushAll");
      out.figures["W1 flush"] = {flush.Seconds() * 1000, -1};
      if (Wants(plan, 3)) {
        out.figures["W3"] = ExactAuthors(fb.get(), plan);
        out.figures["W3 range"] = ExactAuthorsCollected(fb.get(), plan);
      }
      if (Wants(plan, 4)) {
        out.figures["W4"] = Prefixes(fb.get(), plan);
        out.figures["W4 range"] = Collected(fb.get(), records::kAuthorKeyNo, plan.prefixes, true);
      }
      if (Wants(plan, 5)) {
        out.figures["W5"] = KeywordLookups(fb.get(), plan);
        out.figures["W5 range"] = Collected(fb.get(), records::kKeywordKeyNo, plan.keywords, false);
      }
      if (Wants(plan, 6)) {
        out.figures["W6"] = FullScan(fb.get(), plan);
        out.figures["W6 range"] = FullScanInRuns(fb.get(), plan);
      }
      if (Wants(plan, 11)) Searches(fb.get(), plan, name1, out);
      if (Wants(plan, 7)) EditsAndErasures(fb.get(), plan, dir, out);
      fb.Close();
    }
    // The store is shut down here, so the reader processes start from a clean state.
    if (Wants(plan, 8)) OneWriterManyReaders(name1, plan, pool, mode, out);
    if (Wants(plan, 9)) {
      const std::string bytes = std::to_string(pool.pool_bytes);
      ToolFigures(plan, {"store-check", name1, bytes},
                  {"store-keys", name1, bytes, plan.prefixes.at(0)}, out);
      ManyQueryProgramFigures(plan, name1, dir, out);
    }
    if (Wants(plan, 10)) {
      ExportFigures(plan, {"store-export", name1, std::to_string(pool.pool_bytes)}, dir, out);
    }
  }
  if (Wants(plan, 12)) {
    Session session(pool, mode);
    TextIndexFigures(plan, dir + "/o3", mode, out);
  }
  if (Wants(plan, 2)) {
    const std::string name2 = dir + "/o2";
    Session session(pool, mode);
    Create(name2);
    Open fb(name2, mode);
    Stopwatch watch;
    Load(fb.get(), plan, true, watch);
    out.figures["W2"] = Measured(plan.n, watch);
    fb.Close();
  }
}

// W9's one-shot processes as tomotool runs them: the store started with the pool, the
// fileblock opened shared, the work, the fileblock closed and the store shut down, all timed.
// The check holds the fileblock lock while it reads the files, as tomotool check does.
bool ToolJob(const std::vector<std::string>& args, std::size_t count, const char* usage,
             const std::function<std::int64_t(store::Fileblock*)>& work, JobOutcome& out,
             std::string& error) {
  std::int64_t pool_bytes = 0;
  // The count is tested first, so args[1] exists when it is read. Text that is no number gives 0
  // and is refused with the usage line.
  if (args.size() != count || (pool_bytes = std::atoll(args[1].c_str())) <= 0) {
    error = usage;
    return false;
  }
  return TimedJob<Failure>(
      [&] {
        // Starts out shared again, whatever mode the process that launched the job ended up in.
        Mode mode;
        // Session reads the pool's bytes and not its name. Both objects are destroyed before the
        // lambda hands back its result, which puts the shutdown on the clock.
        Session session({"job", pool_bytes}, mode);
        Open fb(args[0], mode);
        const std::int64_t result = work(fb.get());
        fb.Close();
        return result;
      },
      out, error);
}

}  // namespace

bool StoreCheckJob(const std::vector<std::string>& args, JobOutcome& out, std::string& error) {
  return ToolJob(
      args, 2, "usage: store-check NAME POOL_BYTES",
      [&](store::Fileblock* fb) {
        store::check::CheckOptions options;
        options.layout = tomotool::BibLayout();
        Lock(fb);
        // Takes the file's name and not fb, which serves here to hold the lock. The report's total
        // becomes the job's count.
        const store::check::Report report =
            store::check::CheckFileblock(args[0], tomotool::BibExpectedKeys, options);
        Unlock(fb);
        return report.Total();
      },
      out, error);
}

bool StoreKeysJob(const std::vector<std::string>& args, JobOutcome& out, std::string& error) {
  return ToolJob(
      args, 3, "usage: store-keys NAME POOL_BYTES PREFIX",
      [&](store::Fileblock* fb) {
        store::KeyRangeReader reader(fb, records::kAuthorKeyNo, args[2]);
        store::IndexEntry entry;
        std::int64_t listed = 0;
        while (reader.Next(&entry)) ++listed;
        // Next gives false at the end of the range and after an error alike, so this test tells a
        // full listing from a broken one.
        if (reader.failed()) {
          throw Failure{"reading key 1: error " + std::to_string(reader.error())};
        }
        return listed;
      },
      out, error);
}

SideResults RunStore(const Plan& plan, const std::string& dir, const StorePool& pool,
                     std::string& mode_text) {
  SideResults out;
  Mode mode;
  try {
    Run(plan, dir, pool, mode, out);
  } catch (const Failure& f) {
    // Figures stored before the failure stay in out; the workloads after it have no rows.
    out.error = "store: " + f.what;
  }
  // Read after Run, since a Session may have changed the mode.
  mode_text = mode.net_mode == 1 ? "shared (NetMode 1)" : "single-user (NetMode 0)";
  return out;
}

}  // namespace tomo::bench
