// The checker reads the two files of a fileblock as laid out by the store (integers
// little-endian, 32-bit signed unless noted):
//
//   NAME.DAT: slots of RecordLength bytes; slot n at n x RecordLength. Slot 0 is the header,
//     zero past its 21 bytes:
//       0 FirstFree (head of the erased chain, -1 empty)   4 FreeCount   8 HighestRecord
//       12 RecordLength   16 KeyCount (0..100)   20 UpdateFlag (8-bit, 0 after a write-out)
//     A live record starts with four zero bytes; an erased one with the next erased record's
//     number (-1 at the end of the chain). The file holds HighestRecord + 1 slots.
//
//   NAME.IX: slots of S = sum of the keys' page sizes; key k's column starts at off(k), the
//     sum of the page sizes of keys 1..k-1. Slot 0 holds the 26-byte key headers (the rest of
//     each column zero); page p of key k lies at p x S + off(k).
//       key header: 0 FirstFreePage  4 FreePageCount  8 PageCount  12 PageSize = 62 L + 564
//                   16 RootPage  20 AllowDuplicates (8-bit)  21 reserved (0)  22 EntryCount
//       page:       0 ItemCount (16-bit, 0..62)  2 LeftmostChild, then per item (L + 9 bytes):
//                   Reference, RightChild, key length byte, L key bytes
//     A freed page's first four bytes link the key's free-page chain (-1 at the end).
//
// Tree invariants checked: entries strictly ascending (key bytes unsigned, shorter prefix
// first, then record number when duplicates are allowed); leaves all at one depth, at most 6
// levels; non-root pages 31..62 items, root 1..62; every page 1..PageCount in the tree or on
// the free chain, never both, never twice; EntryCount equals the entries in the tree.
#include "store/check/checker.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "platform/file_system.h"
#include "store/check/internal/entry_runs.h"

namespace tomo::store::check {
namespace {

namespace pf = tomo::platform;

constexpr int kDataHeaderBytes = 4 + 4 + 4 + 4 + 4 + 1;  // chain head, count, highest, length,
                                                         // keys, update flag
constexpr int kKeyHeaderBytes = 4 + 4 + 4 + 4 + 4 + 1 + 1 + 4;  // free head, free count, pages,
                                                                // page size, root, dups, 0, entries
constexpr int kPageHeaderBytes = 2 + 4;                         // item count, leftmost child
constexpr int kMaxItems = 62;
constexpr int kMinItems = kMaxItems / 2;  // 31
constexpr int kMaxKeys = 100;
constexpr int kMaxKeyLength = 30;
constexpr int kMaxDepth = 6;
constexpr int ItemBytes(int keyLength) {
  return 4 + 4 + 1 + keyLength;
}  // ref, child, key
constexpr int PageSizeOf(int keyLength) {
  return kPageHeaderBytes + kMaxItems * ItemBytes(keyLength);  // = 62 L + 564
}
static_assert(PageSizeOf(15) == 62 * 15 + 564);
constexpr std::size_t kReadChunk = 1 << 20;  // bytes of data file read at a time

struct FaultInfo {
  std::string_view name;
  std::string_view title;
};
// Indexed by Fault.
constexpr std::array<FaultInfo, static_cast<int>(Fault::kCount)> kFaults = {{
    {"data-file-unreadable", "data file cannot be read"},
    {"data-header-invalid", "data header invalid"},
    {"update-flag-set", "update flag set (changes were not written out)"},
    {"header-slot-not-zero", "header slot not zero past the header"},
    {"data-size-wrong", "data file size wrong"},
    {"layout-mismatch", "fileblock parameters differ from the expected ones"},
    {"chain-link-out-of-range", "erased-record chain link out of range"},
    {"chain-cycle", "erased-record chain cycle"},
    {"free-count-wrong", "FreeCount wrong"},
    {"slot-not-live-nor-erased", "slot neither live nor on the erased chain"},
    {"index-file-unreadable", "index file cannot be read"},
    {"index-truncated", "index file truncated"},
    {"index-size-not-whole-slots", "index file size not a whole number of slots"},
    {"page-size-invalid", "key header PageSize invalid"},
    {"key-header-invalid", "key header invalid"},
    {"item-count-too-large", "page item count above 62"},
    {"page-underfilled", "page below its fill limit"},
    {"key-too-long", "item key longer than the key length"},
    {"reference-invalid", "item record number invalid"},
    {"keys-out-of-order", "entries out of order"},
    {"child-link-out-of-range", "page link out of range"},
    {"child-link-missing", "inner page with a missing child link"},
    {"leaf-depth-uneven", "leaves at different depths"},
    {"tree-too-deep", "tree deeper than 6 levels"},
    {"page-in-tree-twice", "page in the tree twice"},
    {"free-link-out-of-range", "free-page chain link out of range"},
    {"free-chain-cycle", "free-page chain cycle"},
    {"free-page-count-wrong", "FreePageCount wrong"},
    {"page-free-and-in-tree", "page both free and in the tree"},
    {"page-lost", "page neither in the tree nor free"},
    {"entry-count-wrong", "EntryCount wrong"},
    {"missing-entry", "missing index entry"},
    {"stale-entry", "stale index entry"},
    {"read-error", "read error"},
}};

std::int32_t Get32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
      static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::string Num(std::int64_t n) {
  return std::to_string(n);
}

// Key bytes as readable text: printable ASCII as is, everything else as \xNN.
std::string Printable(const std::string& key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (unsigned char c : key) {
    if (c >= 32 && c < 127 && c != '\\' && c != '"') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out + "\"";
}

bool AllZero(const std::uint8_t* p, std::size_t n) {
  return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

struct Entry {
  std::string key;
  std::int32_t ref = 0;
  bool optional = false;  // expected entries only: may be absent
  bool operator<(const Entry& o) const { return key != o.key ? key < o.key : ref < o.ref; }
  bool SameAs(const Entry& o) const { return key == o.key && ref == o.ref; }
};

// The index of one key against the entries its records want, merged as the tree walk hands over
// the tree's entries in order. The findings wait here until the walk has shown the tree sound
// (a damaged tree is not compared with the data); past the list limit only their number is kept,
// so a wholly wrong index costs no more memory than a sound one.
class KeyComparison {
 public:
  KeyComparison(EntryRuns& want, int k, bool dups, std::int32_t readable, std::size_t listLimit)
      : want_(want),
        label_("key " + Num(k) + ": "),
        dups_(dups),
        readable_(readable),
        listLimit_(listLimit) {
    want_.StartReading();
    Pull();
  }

  // The next entry of the tree, in ascending order.
  void Have(const Entry& h) {
    if (dups_) {
      while (has_ && Less(cur_, h)) Missing(Pop());
      if (has_ && cur_.key == h.key && cur_.ref == h.ref) {
        Pop();
      } else {
        Stale(h);
      }
      return;
    }
    // Without duplicates the tree keeps one record per key: the entry must exist under that key
    // and name one of the records that want it.
    while (has_ && cur_.key < h.key) SkipGroup();
    if (has_ && cur_.key == h.key) {
      const std::string k = cur_.key;
      bool named = false;
      while (has_ && cur_.key == k) named |= Pop().ref == h.ref;
      if (!named) Stale(h);
    } else {
      Stale(h);
    }
  }

  // The tree has ended: whatever the records still want is missing.
  void Finish() {
    while (has_) {
      if (dups_) {
        Missing(Pop());
      } else {
        SkipGroup();
      }
    }
  }

  // Hands the findings to the report, in the order they were found.
  void ApplyTo(Report& report, std::vector<std::string>& notes, bool& unjudgedNoted) const {
    for (const Finding& f : listed_) report.Add(f.fault, f.text);
    for (int i = 0; i < 2; ++i) {
      report.AddUnlisted(i == 0 ? Fault::kMissingEntry : Fault::kStaleEntry, unlisted_[i]);
    }
    if (unjudged_ && !unjudgedNoted) {
      notes.push_back("index entries of records past the end of the data file not judged");
      unjudgedNoted = true;
    }
  }

 private:
  static bool Less(const SortedEntry& a, const Entry& b) {
    return a.key != b.key ? a.key < b.key : a.ref < b.ref;
  }
  void Pull() { has_ = want_.Next(&cur_); }
  Entry Pop() {
    Entry e{std::move(cur_.key), cur_.ref, cur_.optional};
    Pull();
    return e;
  }
  // Consumes the wanted entries sharing the current key: missing when any of them is required
  // (named by the first of them).
  void SkipGroup() {
    const Entry first = Pop();
    bool required = !first.optional;
    while (has_ && cur_.key == first.key) required |= !Pop().optional;
    if (required) Missing(first);
  }

  void Missing(const Entry& e) {
    if (e.optional) return;
    Note(0, Fault::kMissingEntry,
         label_ + Printable(e.key) + " of record " + Num(e.ref) + " is not in the index");
  }
  void Stale(const Entry& e) {
    if (e.ref > readable_) {  // the record lies past the end of the data file: not judged
      unjudged_ = true;
      return;
    }
    Note(1, Fault::kStaleEntry,
         label_ + Printable(e.key) + " names record " + Num(e.ref) +
             ", which is not live or does not have that key");
  }
  void Note(int kind, Fault fault, std::string text) {
    if (listedOf_[kind] < listLimit_) {
      ++listedOf_[kind];
      listed_.push_back(Finding{fault, std::move(text)});
    } else {
      ++unlisted_[kind];
    }
  }

  EntryRuns& want_;
  std::string label_;
  bool dups_;
  std::int32_t readable_;
  std::size_t listLimit_;
  SortedEntry cur_;
  bool has_ = false;
  std::vector<Finding> listed_;
  std::size_t listedOf_[2] = {};
  std::size_t unlisted_[2] = {};
  bool unjudged_ = false;
};

struct KeyHeader {
  std::int32_t firstFree = -1;
  std::int32_t freeCount = 0;
  std::int32_t pageCount = 0;
  std::int32_t pageSize = 0;
  std::int32_t root = 0;
  std::uint8_t dups = 0;
  std::uint8_t reserved = 0;
  std::int32_t entryCount = 0;
  int keyLength = 0;
  std::uint64_t offset = 0;  // off(k)
};

struct Item {
  std::int32_t ref = 0;
  std::int32_t child = 0;
  std::string key;
  int keyLengthByte = 0;
};
struct Page {
  int count = 0;
  std::int32_t leftmost = 0;
  std::vector<Item> items;
};

class Checker {
 public:
  Checker(const FileblockFiles& files, const ExpectedKeysFn& expected, const CheckOptions& opt,
          Report& report)
      : files_(files),
        expectedKeys_(expected),
        options_(opt),
        report_(report),
        runsPool_(opt.sortMemory, opt.workDir) {}

  void Run() {
    RunChecks();
    report_.stats.sortRuns = runsPool_.runsWritten();
  }

 private:
  void RunChecks() {
    if (!CheckData()) return;
    if (keyCount_ == 0) {
      // A fileblock without keys is made without an index file (and making it erases one).
      if (pf::Files().Exists(files_.index)) {
        Add(Fault::kDataHeaderInvalid,
            "data header: KeyCount 0, but the index file " + files_.index + " exists");
      }
      return;
    }
    if (!OpenIndex()) return;
    if (!ReadKeyHeaders()) return;
    CheckIndexSize();
    for (int k = 1; k <= keyCount_; ++k) CheckKey(k);
  }

  // ---- data file ---------------------------------------------------------------------------
  bool CheckData() {
    pf::DosError e = pf::Files().Open(files_.data, pf::OpenMode::kReadOnly, &data_);
    if (e != pf::DosError::kNone) {
      Add(Fault::kDataFileUnreadable,
          files_.data + ": cannot open (DOS error " + Num(static_cast<int>(e)) + ")");
      return false;
    }
    if (data_->Size(&dataSize_) != pf::DosError::kNone) {
      Add(Fault::kDataFileUnreadable, files_.data + ": size unknown");
      return false;
    }
    std::uint8_t h[kDataHeaderBytes];
    if (!ReadExact(*data_, 0, h, sizeof h)) {
      if (dataSize_ >= sizeof h) return false;  // a read error, reported as such
      Add(Fault::kDataHeaderInvalid, files_.data + ": file of " + Num(dataSize_) +
                                         " bytes is too short for the 21-byte header");
      return false;
    }
    firstFree_ = Get32(h + 0);
    freeCount_ = Get32(h + 4);
    highest_ = Get32(h + 8);
    recordLength_ = Get32(h + 12);
    const std::int32_t keys = Get32(h + 16);
    const std::uint8_t update = h[20];

    bool usable = true;
    if (recordLength_ < kDataHeaderBytes) {
      Add(Fault::kDataHeaderInvalid,
          "data header: RecordLength " + Num(recordLength_) + " below " + Num(kDataHeaderBytes));
      usable = false;
    }
    if (keys < 0 || keys > kMaxKeys) {
      Add(Fault::kDataHeaderInvalid, "data header: KeyCount " + Num(keys) + " outside 0..100");
      usable = false;
    }
    if (highest_ < 0) {
      Add(Fault::kDataHeaderInvalid, "data header: HighestRecord " + Num(highest_) + " negative");
      usable = false;
    }
    if (update != 0) {
      Add(Fault::kUpdateFlagSet, "data header: UpdateFlag is " + Num(update) +
                                     " (the last session ended without a write-out)");
    }
    if (!usable) return false;
    keyCount_ = keys;
    CheckLayout();
    CheckDataHeaderPadding();

    const std::uint64_t expectedSize =
        (static_cast<std::uint64_t>(highest_) + 1) * static_cast<std::uint64_t>(recordLength_);
    if (dataSize_ != expectedSize) {
      Add(Fault::kDataSizeWrong, "data file: " + Num(dataSize_) + " bytes, but " +
                                     Num(highest_ + 1LL) + " slots of " + Num(recordLength_) +
                                     " bytes need " + Num(expectedSize));
    }
    // Records 1..readable_ can be read; slots past the end are covered by the size finding.
    const std::uint64_t slotsInFile = dataSize_ / static_cast<std::uint64_t>(recordLength_);
    readable_ = static_cast<std::int32_t>(
        std::min<std::uint64_t>(highest_, slotsInFile > 0 ? slotsInFile - 1 : 0));
    WalkErasedChain();
    ScanRecords();
    return true;
  }

  void CheckLayout() {
    if (!options_.layout) return;
    const ExpectedLayout& want = *options_.layout;
    if (want.recordLength != recordLength_) {
      Add(Fault::kLayoutMismatch, "data header: RecordLength " + Num(recordLength_) +
                                      ", expected " + Num(want.recordLength));
      layoutOk_ = false;
    }
    if (static_cast<int>(want.keys.size()) != keyCount_) {
      Add(Fault::kLayoutMismatch, "data header: KeyCount " + Num(keyCount_) + ", expected " +
                                      Num(static_cast<int>(want.keys.size())));
      layoutOk_ = false;
    }
  }

  void CheckDataHeaderPadding() {
    const std::size_t rest = static_cast<std::size_t>(recordLength_) - kDataHeaderBytes;
    std::vector<std::uint8_t> buf(std::min<std::size_t>(rest, kReadChunk));
    std::uint64_t at = kDataHeaderBytes;
    std::size_t left = rest;
    while (left > 0) {
      const std::size_t n = std::min(left, buf.size());
      pf::IoResult r = ReadAt(*data_, at, buf.data(), n);
      if (!r.ok()) return;
      if (!AllZero(buf.data(), r.transferred)) {
        Add(Fault::kHeaderSlotNotZero, "data file: slot 0 holds non-zero bytes past the header");
        return;
      }
      if (r.transferred < n) return;  // the size finding covers a short file
      at += n;
      left -= n;
    }
  }

  void WalkErasedChain() {
    onChain_.assign(static_cast<std::size_t>(readable_) + 1, false);
    std::int32_t at = firstFree_;
    std::int64_t length = 0;
    std::string from = "FirstFree";
    while (at != -1) {
      if (at < 1 || at > highest_) {
        Add(Fault::kChainLinkOutOfRange,
            "erased chain: " + from + " is " + Num(at) + ", outside 1.." + Num(highest_));
        chainSound_ = false;
        return;
      }
      if (at > readable_) {
        chainSound_ = false;  // the slot is past the end of the file: the size finding says so
        return;
      }
      if (onChain_[at]) {
        Add(Fault::kChainCycle, "erased chain: " + from + " leads back to record " + Num(at));
        chainSound_ = false;
        return;
      }
      onChain_[at] = true;
      ++length;
      std::uint8_t link[4];
      if (!ReadExact(*data_, SlotOffset(at), link, 4)) {
        chainSound_ = false;
        return;
      }
      from = "the link of record " + Num(at);
      at = Get32(link);
    }
    report_.stats.erasedRecords = length;
    if (length != freeCount_) {
      Add(Fault::kFreeCountWrong, "data header: FreeCount " + Num(freeCount_) +
                                      ", but the chain holds " + Num(length) + " records");
    }
  }

  // Reads every readable slot: live records give their expected entries; others must be on the
  // erased chain.
  void ScanRecords() {
    expected_.clear();
    for (int k = 0; k <= keyCount_; ++k) expected_.emplace_back(runsPool_);
    const std::size_t len = static_cast<std::size_t>(recordLength_);
    const std::size_t perChunk = std::max<std::size_t>(1, kReadChunk / len);
    if (readable_ < 1) return;  // nothing to read (and no buffer for a huge RecordLength)
    std::vector<std::uint8_t> buf(perChunk * len);
    const bool compare = layoutOk_ && expectedKeys_;
    for (std::int64_t first = 1; first <= readable_; first += perChunk) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::int64_t>(perChunk, readable_ - first + 1));
      pf::IoResult r = ReadAt(*data_, SlotOffset(first), buf.data(), n * len);
      if (!r.ok() || r.transferred < n * len) {
        report_.notes.push_back("data file: read error at record " + Num(first) +
                                "; later records not checked");
        dataComplete_ = false;
        return;
      }
      for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t recno = static_cast<std::int32_t>(first + i);
        const std::uint8_t* rec = buf.data() + i * len;
        if (Get32(rec) == 0) {
          ++report_.stats.liveRecords;
          if (compare) Expect(recno, std::span<const std::uint8_t>(rec, len));
        } else if (chainSound_ && !onChain_[recno]) {
          Add(Fault::kSlotNotLiveNorErased, "record " + Num(recno) + ": first four bytes " +
                                                Num(Get32(rec)) +
                                                " but it is not on the erased chain");
        }
      }
    }
  }

  void Expect(std::int32_t recno, std::span<const std::uint8_t> record) {
    for (const KeyEntry& e : expectedKeys_(record)) {
      if (e.keyNo < 1 || e.keyNo > keyCount_) continue;
      expected_[e.keyNo].Add(e.key, recno, e.optional);
    }
    // Over the budget: the key holding most is sorted and written out as a run.
    while (runsPool_.held() > runsPool_.budget()) {
      auto most = std::max_element(
          expected_.begin(), expected_.end(),
          [](const EntryRuns& a, const EntryRuns& b) { return a.held() < b.held(); });
      if (most->held() == 0) break;
      most->Spill();
    }
  }

  // ---- index file --------------------------------------------------------------------------
  bool OpenIndex() {
    pf::DosError e = pf::Files().Open(files_.index, pf::OpenMode::kReadOnly, &index_);
    if (e != pf::DosError::kNone) {
      Add(Fault::kIndexFileUnreadable,
          files_.index + ": cannot open (DOS error " + Num(static_cast<int>(e)) + ")");
      return false;
    }
    if (index_->Size(&indexSize_) != pf::DosError::kNone) {
      Add(Fault::kIndexFileUnreadable, files_.index + ": size unknown");
      return false;
    }
    return true;
  }

  bool ReadKeyHeaders() {
    headers_.assign(static_cast<std::size_t>(keyCount_) + 1, {});
    headerOk_.assign(static_cast<std::size_t>(keyCount_) + 1, true);
    report_.stats.keys.assign(static_cast<std::size_t>(keyCount_), {});
    std::uint64_t offset = 0;
    for (int k = 1; k <= keyCount_; ++k) {
      std::uint8_t h[kKeyHeaderBytes];
      if (!ReadExact(*index_, offset, h, sizeof h)) {
        if (indexSize_ >= offset + sizeof h) return false;  // a read error, reported as such
        Add(Fault::kIndexTruncated,
            "index file: " + Num(indexSize_) + " bytes, too short for the header of key " + Num(k));
        return false;
      }
      KeyHeader& kh = headers_[k];
      kh.firstFree = Get32(h + 0);
      kh.freeCount = Get32(h + 4);
      kh.pageCount = Get32(h + 8);
      kh.pageSize = Get32(h + 12);
      kh.root = Get32(h + 16);
      kh.dups = h[20];
      kh.reserved = h[21];
      kh.entryCount = Get32(h + 22);
      kh.offset = offset;
      const int base = kh.pageSize - PageSizeOf(0);
      if (kh.pageSize < PageSizeOf(0) || base % kMaxItems != 0 || base / kMaxItems < 1 ||
          base / kMaxItems > kMaxKeyLength) {
        Add(Fault::kPageSizeInvalid, "key " + Num(k) + ": PageSize " + Num(kh.pageSize) +
                                         " is not 62 x L + 564 with L in 1..30");
        report_.notes.push_back("index: keys from " + Num(k) +
                                " on not checked (their place in the file is unknown)");
        return false;
      }
      kh.keyLength = base / kMaxItems;
      offset += static_cast<std::uint64_t>(kh.pageSize);
      CheckKeyHeader(k);
    }
    slotSize_ = offset;
    for (int k = 1; k <= keyCount_; ++k) CheckKeyColumnPadding(k);
    return true;
  }

  void CheckKeyHeader(int k) {
    KeyHeader& kh = headers_[k];
    const std::string at = "key " + Num(k) + " header: ";
    auto invalid = [&](const std::string& what) {
      Add(Fault::kKeyHeaderInvalid, at + what);
      headerOk_[k] = false;
    };
    if (kh.pageCount < 0) invalid("PageCount " + Num(kh.pageCount) + " negative");
    if (kh.freeCount < 0) invalid("FreePageCount " + Num(kh.freeCount) + " negative");
    if (kh.entryCount < 0) invalid("EntryCount " + Num(kh.entryCount) + " negative");
    if (kh.root < 0) invalid("RootPage " + Num(kh.root) + " negative");
    if (kh.dups > 1) invalid("AllowDuplicates " + Num(kh.dups) + " is neither 0 nor 1");
    if (kh.reserved != 0) invalid("reserved byte " + Num(kh.reserved) + " is not 0");
    if (options_.layout && k <= static_cast<int>(options_.layout->keys.size())) {
      const ExpectedKey& want = options_.layout->keys[k - 1];
      if (want.keyLength != kh.keyLength || want.allowDuplicates != (kh.dups == 1)) {
        Add(Fault::kLayoutMismatch,
            at + "key length " + Num(kh.keyLength) + (kh.dups ? " with" : " without") +
                " duplicates, expected " + Num(want.keyLength) +
                (want.allowDuplicates ? " with" : " without") + " duplicates");
        layoutOk_ = false;
      }
    }
  }

  void CheckKeyColumnPadding(int k) {
    const KeyHeader& kh = headers_[k];
    std::vector<std::uint8_t> rest(static_cast<std::size_t>(kh.pageSize - kKeyHeaderBytes));
    pf::IoResult r = ReadAt(*index_, kh.offset + kKeyHeaderBytes, rest.data(), rest.size());
    if (!r.ok()) return;
    if (!AllZero(rest.data(), r.transferred)) {
      Add(Fault::kHeaderSlotNotZero,
          "index file: slot 0 holds non-zero bytes past the header of key " + Num(k));
    }
  }

  void CheckIndexSize() {
    std::int32_t maxPages = 0;
    int maxKey = 0;
    for (int k = 1; k <= keyCount_; ++k) {
      if (headers_[k].pageCount > maxPages) {
        maxPages = headers_[k].pageCount;
        maxKey = k;
      }
    }
    const std::uint64_t need = (static_cast<std::uint64_t>(maxPages) + 1) * slotSize_;
    if (indexSize_ < need) {
      Add(Fault::kIndexTruncated,
          "index file: " + Num(indexSize_) + " bytes, but " + Num(maxPages + 1LL) + " slots of " +
              Num(slotSize_) + " bytes need " + Num(need) +
              (maxKey ? " (PageCount of key " + Num(maxKey) + ")" : std::string()));
      truncationReported_ = true;
    } else if (indexSize_ % slotSize_ != 0) {
      Add(Fault::kIndexSizeNotWholeSlots, "index file: " + Num(indexSize_) +
                                              " bytes is not a multiple of the slot size " +
                                              Num(slotSize_));
    }
    pagesInFile_ = static_cast<std::int64_t>(indexSize_ / slotSize_) - 1;
  }

  // ---- one key -----------------------------------------------------------------------------
  struct KeyWalk {
    int k = 0;
    const KeyHeader* h = nullptr;
    std::int32_t bound = 0;  // pages that exist in the file and in PageCount
    std::vector<std::uint8_t> inTree;
    std::vector<std::uint8_t> onFree;
    std::int64_t entries = 0;
    std::optional<Entry> last;
    KeyComparison* compare = nullptr;  // fed every entry in tree order while comparing
    int leafDepth = -1;
    bool depthReported = false;
    bool tooDeepReported = false;
    bool treeSound = true;
    bool freeSound = true;
    std::int64_t pages = 0;
  };

  void CheckKey(int k) {
    KeyWalk w;
    w.k = k;
    w.h = &headers_[k];
    const std::int32_t pc = std::max<std::int32_t>(w.h->pageCount, 0);
    w.bound = static_cast<std::int32_t>(
        std::min<std::int64_t>(pc, std::max<std::int64_t>(pagesInFile_, 0)));
    w.inTree.assign(static_cast<std::size_t>(w.bound) + 1, 0);
    w.onFree.assign(static_cast<std::size_t>(w.bound) + 1, 0);
    if (!headerOk_[k]) w.treeSound = w.freeSound = false;

    // The entries are compared with the data during the walk; the result counts only when the
    // tree turns out sound.
    std::optional<KeyComparison> comparison;
    if (layoutOk_ && expectedKeys_ && dataComplete_ && w.treeSound) {
      comparison.emplace(expected_[k], k, w.h->dups == 1, readable_, options_.listLimit);
      w.compare = &*comparison;
    }
    const std::int32_t root = w.h->root;
    if (root != 0) Walk(w, root, 1, "RootPage");
    WalkFreeChain(w);
    KeyStats& st = report_.stats.keys[k - 1];
    st.entries = w.entries;
    st.pages = w.pages;
    st.depth = std::max(w.leafDepth, 0);

    if (w.treeSound && w.freeSound) {
      for (std::int32_t p = 1; p <= w.bound; ++p) {
        if (!w.inTree[p] && !w.onFree[p]) {
          Add(Fault::kPageLost, "key " + Num(k) + ": page " + Num(p) +
                                    " is neither in the tree nor on the free chain");
        }
      }
    }
    if (!w.treeSound) {
      report_.notes.push_back("key " + Num(k) +
                              ": tree damaged; EntryCount and entries not compared with the data");
      return;
    }
    if (w.h->entryCount != w.entries) {
      Add(Fault::kEntryCountWrong, "key " + Num(k) + " header: EntryCount " + Num(w.h->entryCount) +
                                       ", but the tree holds " + Num(w.entries));
    }
    if (!layoutOk_ || !expectedKeys_) return;
    if (!dataComplete_) {
      report_.notes.push_back("key " + Num(k) + ": not compared with the data (read error)");
      return;
    }
    if (!comparison) return;
    comparison->Finish();
    expected_[k] = EntryRuns(runsPool_);  // this key's sorted entries are done with
    if (!runsPool_.error().empty()) {
      // A failed work file leaves the comparison incomplete: it is not taken for a result.
      if (!workFileReported_) {
        Add(Fault::kReadError, runsPool_.error() + "; the index was not compared with the data");
      }
      workFileReported_ = true;
      report_.notes.push_back("key " + Num(k) + ": not compared with the data (work file)");
      return;
    }
    comparison->ApplyTo(report_, report_.notes, unjudgedNoted_);
  }

  void Walk(KeyWalk& w, std::int32_t page, int depth, const std::string& from) {
    const std::string at = "key " + Num(w.k) + " page " + Num(page) + ": ";
    if (depth > kMaxDepth) {
      if (!w.tooDeepReported) {
        Add(Fault::kTreeTooDeep, "key " + Num(w.k) + ": page " + Num(page) + " at level " +
                                     Num(depth) + ", more than " + Num(kMaxDepth));
      }
      w.tooDeepReported = true;
      w.treeSound = false;
      return;
    }
    if (page < 1 || page > w.h->pageCount) {
      Add(Fault::kChildLinkOutOfRange, "key " + Num(w.k) + ": " + from + " is " + Num(page) +
                                           ", outside 1.." + Num(w.h->pageCount));
      w.treeSound = false;
      return;
    }
    if (page > w.bound) {  // within PageCount but past the end of the file
      if (!truncationReported_) {
        Add(Fault::kIndexTruncated, at + "lies past the end of the index file");
      }
      w.treeSound = false;
      return;
    }
    if (w.inTree[page]) {
      Add(Fault::kPageInTreeTwice, at + "reached again through " + from);
      w.treeSound = false;
      return;
    }
    w.inTree[page] = 1;
    ++w.pages;
    Page pg;
    if (!ReadPage(*w.h, page, pg)) {
      w.treeSound = false;
      return;
    }
    if (pg.count > kMaxItems) {
      Add(Fault::kItemCountTooLarge, at + "ItemCount " + Num(pg.count));
      w.treeSound = false;
      return;
    }
    const bool isRoot = depth == 1;
    if (isRoot ? pg.count < 1 : pg.count < kMinItems) {
      Add(Fault::kPageUnderfilled,
          at + Num(pg.count) + " items" + (isRoot ? " in the root" : ", fewer than 31"));
      w.treeSound = false;
    }
    const bool leaf = pg.leftmost == 0 && std::all_of(pg.items.begin(), pg.items.end(),
                                                      [](const Item& i) { return i.child == 0; });
    if (leaf) {
      if (w.leafDepth < 0) {
        w.leafDepth = depth;
      } else if (w.leafDepth != depth && !w.depthReported) {
        Add(Fault::kLeafDepthUneven,
            at + "a leaf at level " + Num(depth) + ", others at level " + Num(w.leafDepth));
        w.depthReported = true;
        w.treeSound = false;
      }
      for (int i = 0; i < pg.count; ++i) Emit(w, page, i, pg.items[i]);
      return;
    }
    if (pg.leftmost == 0 ||
        std::any_of(pg.items.begin(), pg.items.end(), [](const Item& i) { return i.child == 0; })) {
      Add(Fault::kChildLinkMissing, at + "inner page with a 0 child link");
      w.treeSound = false;
      return;
    }
    Walk(w, pg.leftmost, depth + 1, "LeftmostChild of page " + Num(page));
    for (int i = 0; i < pg.count; ++i) {
      Emit(w, page, i, pg.items[i]);
      Walk(w, pg.items[i].child, depth + 1,
           "RightChild of item " + Num(i + 1) + " of page " + Num(page));
    }
  }

  void Emit(KeyWalk& w, std::int32_t page, int index, const Item& item) {
    const std::string at =
        "key " + Num(w.k) + " page " + Num(page) + " item " + Num(index + 1) + ": ";
    if (item.keyLengthByte > w.h->keyLength) {
      Add(Fault::kKeyTooLong,
          at + "key length " + Num(item.keyLengthByte) + " above " + Num(w.h->keyLength));
      w.treeSound = false;
    }
    if (item.ref <= 0) {
      Add(Fault::kReferenceInvalid, at + "record number " + Num(item.ref));
      w.treeSound = false;
    }
    Entry e{item.key, item.ref};
    if (w.last) {
      const bool dups = w.h->dups == 1;
      const bool ascending = dups ? *w.last < e : w.last->key < e.key;
      if (!ascending) {
        Add(Fault::kKeysOutOfOrder, at + Printable(e.key) + " (record " + Num(e.ref) +
                                        ") does not follow " + Printable(w.last->key) +
                                        " (record " + Num(w.last->ref) + ")");
        w.treeSound = false;
      }
    }
    if (w.compare && w.treeSound) w.compare->Have(e);
    ++w.entries;
    w.last = std::move(e);
  }

  void WalkFreeChain(KeyWalk& w) {
    std::int32_t at = w.h->firstFree;
    std::int64_t length = 0;
    std::string from = "FirstFreePage";
    const std::string key = "key " + Num(w.k) + " free chain: ";
    while (at != -1) {
      if (at < 1 || at > w.h->pageCount) {
        Add(Fault::kFreeLinkOutOfRange,
            key + from + " is " + Num(at) + ", outside 1.." + Num(w.h->pageCount));
        w.freeSound = false;
        return;
      }
      if (at > w.bound) {
        if (!truncationReported_) {
          Add(Fault::kIndexTruncated, key + "page " + Num(at) + " lies past the end of the file");
        }
        w.freeSound = false;
        return;
      }
      if (w.onFree[at]) {
        Add(Fault::kFreeChainCycle, key + from + " leads back to page " + Num(at));
        w.freeSound = false;
        return;
      }
      w.onFree[at] = 1;
      ++length;
      if (w.inTree[at]) {
        Add(Fault::kPageFreeAndInTree,
            "key " + Num(w.k) + ": page " + Num(at) + " is on the free chain and in the tree");
        w.freeSound = false;
      }
      std::uint8_t link[4];
      if (!ReadExact(*index_, PageOffset(*w.h, at), link, 4)) {
        w.freeSound = false;
        return;
      }
      from = "the link of page " + Num(at);
      at = Get32(link);
    }
    if (w.freeSound && length != w.h->freeCount) {
      Add(Fault::kFreePageCountWrong, "key " + Num(w.k) + " header: FreePageCount " +
                                          Num(w.h->freeCount) + ", but the free chain holds " +
                                          Num(length) + " pages");
    }
  }

  // ---- reading -----------------------------------------------------------------------------
  // Every read goes through here: a failing read (not a short one) is a finding of its own, so
  // a check that could not read everything never reports a sound fileblock.
  pf::IoResult ReadAt(pf::File& f, std::uint64_t at, void* buf, std::size_t n) {
    pf::IoResult r = f.ReadAt(at, buf, n);
    const bool isData = &f == data_.get();
    const std::uint64_t size = isData ? dataSize_ : indexSize_;
    const std::string where = (isData ? files_.data : files_.index) + ": read of " +
                              Num(static_cast<std::int64_t>(n)) + " bytes at offset " +
                              Num(static_cast<std::int64_t>(at));
    if (!r.ok()) {
      Add(Fault::kReadError, where + " failed (DOS error " + Num(static_cast<int>(r.error)) + ")");
    } else if (r.transferred < n && at + r.transferred < size) {
      Add(Fault::kReadError, where + " came back short inside the file");
    }
    return r;
  }
  bool ReadExact(pf::File& f, std::uint64_t at, void* buf, std::size_t n) {
    pf::IoResult r = ReadAt(f, at, buf, n);
    return r.ok() && r.transferred == n;
  }
  std::uint64_t SlotOffset(std::int64_t recno) const {
    return static_cast<std::uint64_t>(recno) * static_cast<std::uint64_t>(recordLength_);
  }
  std::uint64_t PageOffset(const KeyHeader& h, std::int32_t page) const {
    return static_cast<std::uint64_t>(page) * slotSize_ + h.offset;
  }

  bool ReadPage(const KeyHeader& h, std::int32_t page, Page& out) {
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(h.pageSize));
    if (!ReadExact(*index_, PageOffset(h, page), raw.data(), raw.size())) {
      report_.notes.push_back("index file: page " + Num(page) + " could not be read");
      return false;
    }
    out.count = Get16(raw.data());
    out.leftmost = Get32(raw.data() + 2);
    if (out.count > kMaxItems) return true;
    out.items.resize(static_cast<std::size_t>(out.count));
    for (int i = 0; i < out.count; ++i) {
      const std::uint8_t* p = raw.data() + kPageHeaderBytes + i * ItemBytes(h.keyLength);
      Item& it = out.items[i];
      it.ref = Get32(p);
      it.child = Get32(p + 4);
      it.keyLengthByte = p[8];
      const int n = std::min(it.keyLengthByte, h.keyLength);
      it.key.assign(reinterpret_cast<const char*>(p + 9), static_cast<std::size_t>(n));
    }
    return true;
  }

  void Add(Fault f, std::string text) { report_.Add(f, std::move(text)); }

  const FileblockFiles& files_;
  const ExpectedKeysFn& expectedKeys_;
  const CheckOptions& options_;
  Report& report_;

  std::unique_ptr<pf::File> data_;
  std::unique_ptr<pf::File> index_;
  std::uint64_t dataSize_ = 0;
  std::uint64_t indexSize_ = 0;
  std::int32_t firstFree_ = -1, freeCount_ = 0, highest_ = 0, recordLength_ = 0;
  int keyCount_ = 0;
  std::int32_t readable_ = 0;
  std::vector<bool> onChain_;
  bool chainSound_ = true;
  bool layoutOk_ = true;
  bool dataComplete_ = true;
  EntryRunsPool runsPool_;
  std::vector<EntryRuns> expected_;  // per key number, sorted in bounded memory
  std::vector<KeyHeader> headers_;   // per key number
  std::vector<bool> headerOk_;
  std::uint64_t slotSize_ = 0;
  std::int64_t pagesInFile_ = 0;
  bool truncationReported_ = false;
  bool unjudgedNoted_ = false;
  bool workFileReported_ = false;
};

std::string WithExtension(const std::string& path, const std::string& ext) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExt ? path.substr(0, dot) : path) + "." + ext;
}

}  // namespace

std::string_view FaultName(Fault fault) {
  const int i = static_cast<int>(fault);
  return i >= 0 && i < static_cast<int>(Fault::kCount) ? kFaults[i].name : "unknown";
}

void Report::Add(Fault fault, std::string text) {
  const int i = static_cast<int>(fault);
  ++total_;
  if (counts_[i]++ < listLimit_) findings_.push_back(Finding{fault, std::move(text)});
}

void Report::AddUnlisted(Fault fault, std::size_t n) {
  total_ += n;
  counts_[static_cast<int>(fault)] += n;
}

std::vector<Fault> Report::Faults() const {
  std::vector<Fault> out;
  for (int i = 0; i < static_cast<int>(Fault::kCount); ++i) {
    if (counts_[i] > 0) out.push_back(static_cast<Fault>(i));
  }
  return out;
}

FileblockFiles FilesOfFileblock(const std::string& name) {
  std::string n;
  for (char c : name) {
    if (c != ' ') n += c;
  }
  const std::size_t semi = n.find(';');
  const std::string dataPart = semi == std::string::npos ? n : n.substr(0, semi);
  const std::string indexPart = semi == std::string::npos ? n : n.substr(semi + 1);
  return FileblockFiles{WithExtension(dataPart, "DAT"), WithExtension(indexPart, "IX")};
}

Report CheckFiles(const FileblockFiles& files, const ExpectedKeysFn& expectedKeys,
                  const CheckOptions& options) {
  Report report;
  report.SetListLimit(options.listLimit);
  Checker(files, expectedKeys, options, report).Run();
  return report;
}

Report CheckFileblock(const std::string& name, const ExpectedKeysFn& expectedKeys,
                      const CheckOptions& options) {
  return CheckFiles(FilesOfFileblock(name), expectedKeys, options);
}

std::string FormatReport(const Report& report) {
  std::string out;
  for (const Finding& f : report.Findings()) {
    out += std::string(kFaults[static_cast<int>(f.fault)].title) + ": " + f.text + "\n";
  }
  for (Fault f : report.Faults()) {
    const std::size_t listed = std::count_if(report.Findings().begin(), report.Findings().end(),
                                             [f](const Finding& x) { return x.fault == f; });
    if (report.Count(f) > listed) {
      out += std::string(kFaults[static_cast<int>(f)].title) + ": ... and " +
             Num(static_cast<std::int64_t>(report.Count(f) - listed)) + " more\n";
    }
  }
  for (const std::string& n : report.notes) out += "note: " + n + "\n";
  return out;
}

}  // namespace tomo::store::check
