// The fileblock checker: an independent, read-only reader of NAME.DAT and NAME.IX that verifies
// every invariant a damaged file can break and lists what it finds. It reads the raw files
// through platform::Files(), never through the store, never writes, and is bounded on garbage
// (every loop is limited by the file sizes; chains and trees are walked with visited sets).
//
// It is generic over record length and keys: the caller tells it which index entries a live
// record must have (ExpectedKeysFn), so it knows nothing of any particular record layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tomo::store::check {

// What can be wrong. Each finding names exactly one of these.
enum class Fault : int {
  kDataFileUnreadable,      // NAME.DAT missing or unreadable
  kDataHeaderInvalid,       // header fields out of range (record length, key count, ...)
  kUpdateFlagSet,           // UpdateFlag is not 0: the last session ended without a write-out
  kHeaderSlotNotZero,       // bytes of slot 0 past a header are not zero
  kDataSizeWrong,           // file size is not (HighestRecord + 1) x RecordLength
  kLayoutMismatch,          // record length or key descriptors differ from what was expected
  kChainLinkOutOfRange,     // erased-record chain head or link outside -1 / 1..HighestRecord
  kChainCycle,              // erased-record chain runs into itself
  kFreeCountWrong,          // FreeCount differs from the length of the chain
  kSlotNotLiveNorErased,    // a slot whose first four bytes are not 0 lies off the chain
  kIndexFileUnreadable,     // NAME.IX missing or unreadable while KeyCount > 0
  kIndexTruncated,          // index file too short for slot 0 or for the pages in use
  kIndexSizeNotWholeSlots,  // index file size is not a whole number of slots
  kPageSizeInvalid,         // key header PageSize is not 62 x L + 564 with L in 1..30
  kKeyHeaderInvalid,        // other key header fields out of range
  kItemCountTooLarge,       // a page claims more than 62 items
  kPageUnderfilled,         // a non-root page below 31 items, or an empty root
  kKeyTooLong,              // an item's key length byte exceeds the key length
  kReferenceInvalid,        // an item's record number is 0 or negative
  kKeysOutOfOrder,          // entries not strictly ascending in entry order
  kChildLinkOutOfRange,     // a child or root link outside 1..PageCount or past the file
  kChildLinkMissing,        // an inner page with a 0 child link
  kLeafDepthUneven,         // leaves at more than one depth
  kTreeTooDeep,             // more than 6 levels
  kPageInTreeTwice,         // a page reached twice from the root
  kFreeLinkOutOfRange,      // free-page chain head or link outside -1 / 1..PageCount
  kFreeChainCycle,          // free-page chain runs into itself
  kFreePageCountWrong,      // FreePageCount differs from the length of the free chain
  kPageFreeAndInTree,       // a page both on the free chain and in the tree
  kPageLost,                // a page up to PageCount neither in the tree nor free
  kEntryCountWrong,         // EntryCount differs from the entries in the tree
  kMissingEntry,            // a live record lacks an index entry the key rules require
  kStaleEntry,              // an index entry no live record accounts for
  kReadError,  // a read failed or came back short inside the file: the check is incomplete
  kCount
};

// Stable short name of a fault ("chain-cycle"), for reports and tests.
std::string_view FaultName(Fault fault);

struct Finding {
  Fault fault;
  std::string text;  // one line, naming the file, key, page or record concerned
};

// One index entry a live record must have: key number 1..KeyCount and the key bytes. An
// optional entry may be absent (the key rules leave some entries to the path that wrote the
// record, e.g. an edit that empties a field inserts no empty key), but is not stale when present.
struct KeyEntry {
  int keyNo = 0;
  std::string key;
  bool optional = false;
};
// Given a live record's bytes (exactly RecordLength), the entries it must have in the index.
using ExpectedKeysFn = std::function<std::vector<KeyEntry>(std::span<const std::uint8_t>)>;

// The fileblock parameters the caller expects; a difference is a kLayoutMismatch and the data
// is then not compared with the index (the callback would read a foreign layout).
struct ExpectedKey {
  int keyLength = 0;
  bool allowDuplicates = false;
};
struct ExpectedLayout {
  std::int32_t recordLength = 0;
  std::vector<ExpectedKey> keys;  // entry k-1 describes key k
};

struct CheckOptions {
  std::optional<ExpectedLayout> layout;
  std::size_t listLimit = 50;  // findings listed per fault; further ones are only counted
  // Memory for the expected index entries while they are sorted; beyond it sorted runs go to an
  // anonymous work file in workDir (empty: $TMPDIR, else /tmp), so a check's memory does not
  // grow with the fileblock.
  std::size_t sortMemory = 24u << 20;
  std::string workDir;
};

struct KeyStats {
  std::int64_t entries = 0;
  std::int64_t pages = 0;
  int depth = 0;
};
struct Stats {
  std::int64_t liveRecords = 0;
  std::int64_t erasedRecords = 0;
  std::vector<KeyStats> keys;  // entry k-1 for key k, as far as the index could be read
  std::int64_t sortRuns = 0;   // runs of sorted expected entries written to the work file
};

class Report {
 public:
  void Add(Fault fault, std::string text);
  // Counts n findings of the fault whose texts were dropped past the list limit.
  void AddUnlisted(Fault fault, std::size_t n);
  // Sound when nothing was found.
  bool Sound() const { return total_ == 0; }
  std::size_t Count(Fault fault) const { return counts_[static_cast<int>(fault)]; }
  std::size_t Total() const { return total_; }
  // The listed findings, in the order found (at most listLimit per fault).
  const std::vector<Finding>& Findings() const { return findings_; }
  // Faults with at least one finding, in enumeration order.
  std::vector<Fault> Faults() const;
  void SetListLimit(std::size_t limit) { listLimit_ = limit; }

  Stats stats;
  std::vector<std::string> notes;  // parts of the check that could not be made, and why

 private:
  std::vector<Finding> findings_;
  std::size_t counts_[static_cast<int>(Fault::kCount)] = {};
  std::size_t total_ = 0;
  std::size_t listLimit_ = 50;
};

// The data and index file names of a fileblock name (a path without extension): spaces are
// removed, "DATA;INDEX" names the index file separately, the extension is replaced or added.
struct FileblockFiles {
  std::string data;
  std::string index;
};
FileblockFiles FilesOfFileblock(const std::string& name);

// Checks the fileblock whose files are given. Never writes; never throws on file contents.
Report CheckFiles(const FileblockFiles& files, const ExpectedKeysFn& expectedKeys,
                  const CheckOptions& options = {});
// Same, for a fileblock name.
Report CheckFileblock(const std::string& name, const ExpectedKeysFn& expectedKeys,
                      const CheckOptions& options = {});

// The report as text lines: every listed finding, "... and N more" per capped fault, notes.
std::string FormatReport(const Report& report);

}  // namespace tomo::store::check
