// The UI-free searches over an open bibliographic database: indexed prefix collection on keys
// 1 to 3, the near matches shown when nothing begins with the query, and the sequential scan
// of every record slot. The screens (screens/search/search_screens.h) and tomotool search both run
// these; they differ only in what they show.
//
// Every store call that meets another station's lock (error class 2) is offered to the
// caller's LockRetry, which answers whether to try again (the screens ask the user, tools
// wait a while); any other failure ends the operation with the store's error number.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "records/bibrecord.h"
#include "records/text_index.h"
#include "search/match_set.h"
#include "store/isam.h"

namespace tomo::search {

inline constexpr std::size_t kIndexedQueryLength = 50;
inline constexpr std::size_t kScanQueryLength = 70;
inline constexpr std::size_t kNearMatchSlots = 5;
inline constexpr std::size_t kNearMatchLength = 50;

// The test of one record's bytes (a whole 1403-byte record).
using RecordTest = std::function<bool(const std::uint8_t* record)>;

// Called after a store call failed with a lock conflict; true: repeat the call.
using LockRetry = std::function<bool()>;

// A typed query as the searches use it: blanks at both ends removed, KeyUpperCase, cut to the
// length (50 for indexed searches, 70 for scans). Empty means: nothing is searched.
std::string IndexedQuery(std::string_view typed);
std::string ScanQuery(std::string_view typed);

// Whether key key_no of the database holds indexed searches (1 author, 2 title, 3 keyword).
bool IsIndexedSearchKey(int key_no);

// Reads key key_no's entries that begin with query, in entry order (equal keys by record
// number), at most limit of them, a batch of at most `batch` entries per store call (one
// refresh and one read lock each, KeyCollectEntries); each batch goes to sink, which answers
// false to stop. The next batch goes on after the last entry handed over, so another station's
// change between batches neither repeats nor skips an entry that stayed. A lock conflict of a
// batch is offered to retry. Returns 0 or the store's error.
using EntryBatchSink = std::function<bool(const std::vector<store::IndexEntry>& batch)>;
inline constexpr std::int32_t kPrefixBatch = 512;
int ReadPrefixBatches(store::Fileblock* fb, int key_no, const std::string& query,
                      std::int64_t limit, std::int32_t batch, const LockRetry& retry,
                      const EntryBatchSink& sink);

// The record numbers of the entries that begin with query, at most limit of them. A record
// with two keyword words that begin with the query is there twice. Returns 0 or the error.
int CollectPrefix(store::Fileblock* fb, int key_no, const std::string& query, std::int64_t limit,
                  std::vector<store::RecNo>& numbers, const LockRetry& retry);
// The indexed search: the MatchSet cleared, then at most 1000 entries collected into it, in
// batches of kIndexedBatch; progress (when given) hears the count after every batch.
inline constexpr std::int32_t kIndexedBatch = 100;
int CollectIndexed(store::Fileblock* fb, int key_no, const std::string& query, MatchSet& matches,
                   const LockRetry& retry, const std::function<void(int count)>& progress = {});

// The five distinct index entries on either side of a query that no entry begins with.
// before[4] is the nearest entry below the query, after[0] the nearest above; unused slots are
// empty. For keys 1 and 2 a slot shows the first 50 characters of the referenced record's
// Author1 or Title1, upper-cased; for key 3 the keyword itself. A failing store call ends a
// list as the end of the index would.
struct NearMatches {
  std::array<std::string, kNearMatchSlots> before;
  std::array<std::string, kNearMatchSlots> after;
};
NearMatches FindNearMatches(store::Fileblock* fb, int key_no, const std::string& query);

// ---- the scan -------------------------------------------------------------------------------

// What a scan tells its caller, slot by slot.
class ScanObserver {
 public:
  virtual ~ScanObserver() = default;
  // Before slot j (1 .. slots - 1) is examined; false abandons the scan.
  virtual bool Slot(store::RecNo /*j*/, store::RecNo /*slots*/) { return true; }
  // Slots first .. end - 1 are passed over: the text index shows that none of them can pass.
  // By default each is told to Slot as any slot is; false abandons the scan.
  virtual bool Passed(store::RecNo first, store::RecNo end, store::RecNo slots) {
    for (store::RecNo j = first; j < end; ++j) {
      if (!Slot(j, slots)) return false;
    }
    return true;
  }
  // Slot j is a live record that passed the test; false stops the scan (a limit reached).
  virtual bool Match(store::RecNo j, const records::BibRecord& r) = 0;
  // Whether Match needs the record's bytes. An observer that keeps only slot numbers says no:
  // the scan then copies no record out of the data file, and Match is handed a blank record
  // (every byte 0) in place of the match.
  virtual bool WantsRecords() const { return true; }
  // Before the first slot, when the scan reads every record although a text index could have
  // narrowed it: the fileblock has none it can trust here (see TextIndexWanted).
  virtual void ReadsEveryRecord() {}
};

struct ScanOutcome {
  enum class End { kCompleted, kAbandoned, kStopped, kFailed };
  End end = End::kCompleted;
  int error = 0;              // the store error of kFailed
  store::RecNo slots = 0;     // RecordSlots when the scan began
  std::int64_t examined = 0;  // live records tested
  bool indexed = false;       // the text index named the slots tested
};

// Slots 1 .. RecordSlots - 1 (taken once, at the start) in record-number order, in runs of
// kScanRunSlots, every slot exactly once; deleted records are skipped. A run's records are
// tested in place under one read lock (RecordViewRange): test must not call the store,
// allocate or throw (the record tests of search/record_test.h and search/boolean.h do none of
// these). Then the observer hears of the run's slots and matches, in order, with the lock
// released.
// Records other stations add behind the end are not seen; a record changed meanwhile is seen
// as one consistent version, as it was when its run was read.
ScanOutcome ScanRecords(store::Fileblock* fb, const RecordTest& test, ScanObserver& observer,
                        const LockRetry& retry);
// The same scan, told what the test needs (search/text_need.h): where the fileblock's text
// index is valid (records/text_index.h) it names, under one read lock at the start, the slots
// that can pass; only those are tested, in place in lists of a thousand or more under one read
// lock each (RecordViewList; test bound as above), every other slot is passed over as one that
// does not pass. The matches are the scan's: the index only leaves out slots the test would
// refuse. Without a valid index, or for a need it does not narrow, every slot is tested as
// above, and the observer hears ReadsEveryRecord first when an index could have narrowed it.
ScanOutcome ScanRecords(store::Fileblock* fb, const RecordTest& test, const records::TextNeed& need,
                        ScanObserver& observer, const LockRetry& retry);
// Whether the scan of `need` would have used a text index the fileblock lacks or cannot trust
// (the caller then says how to build it): need narrows, the index is missing or not valid, and
// one could be kept here (not on a network file system).
bool TextIndexWanted(store::Fileblock* fb, const records::TextNeed& need,
                     const ScanOutcome& outcome);

// ---- matches read again ------------------------------------------------------------------

// What a match must still pass when the browser reads its record again. A MatchSet holds slot
// numbers, and the store reuses erased slots: another station may erase a match and store an
// unrelated record in its slot, or edit a match so the search would no longer find it. An
// indexed search (key_no 1..3) asks that the record's key for that index still begins with
// the query as the store compared it (cut to kMaxKeyLength); a scan (key_no 0) asks its record
// test of the record as it is now.
struct MatchRule {
  int key_no = 0;
  std::string query;  // indexed: IndexedQuery
  RecordTest test;    // scan: the scan's record test
};
MatchRule IndexedMatchRule(int key_no, std::string query);
MatchRule ScanMatchRule(RecordTest test);

// Whether record r, read again from a match's slot, is still a match: live and passing the
// rule. An erased record never is.
bool StillMatches(const MatchRule& rule, const records::BibRecord& r);

// Which record a slot holds, as far as no edit changes it: the stamp of the user who made it,
// its creation date and its imported LI code. A slot the store reused for a record another
// station added meanwhile holds another identity (unless the same user added it on the day the
// first one was made, with the same LI code). An edit of the creation date on the entry form
// changes the identity too.
struct MatchIdentity {
  records::OwnerStampBytes stamp{};
  std::string created;
  std::string li_code;  // the 31 stored bytes
  bool operator==(const MatchIdentity&) const = default;
};
MatchIdentity IdentityOf(const records::BibRecord& r);

// What the browser shows for a match read again. kGone: the slot holds no record, or a record
// that is neither the one found nor a match (shown and acted on as erased). kEditedOut: the
// record found, edited meanwhile so that the search would no longer find it; shown as it is
// now, with every command. kMatch: a live record that passes the rule, or the record found.
enum class MatchState { kMatch, kEditedOut, kGone };
// found: the identity of the record in the slot when the matches were collected, if known.
MatchState StateOfMatch(const MatchRule& rule, const MatchIdentity* found,
                        const records::BibRecord& now);

// The slots one read lock of the scan takes: a mebibyte of records.
inline constexpr std::int32_t kScanRunSlots = (1 << 20) / records::kRecordLength;

}  // namespace tomo::search
