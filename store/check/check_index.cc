// The index file: the key headers in slot 0, the rest of slot 0, and the file's size.
#include "store/check/internal/checker_parts.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tomo::store::check::internal {

// Checks the parts of the index file that locate everything else in it. Slot 0 is divided into one
// column per key, each as wide as that key's PageSize and starting with its header, so the headers
// can only be found one after another. ReadKeyHeaders needs the open file and the keyCount_ taken
// from the data header; it fills headers_ and slotSize_, from which CheckIndexSize works out how
// many slots the file should have and does have.
bool Checker::OpenIndex() {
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

// headers_ and headerOk_ are indexed by key number from 1, whereas stats.keys has no spare element
// and starts at 0.
bool Checker::ReadKeyHeaders() {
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
    // Solves PageSize = 62 x L + 564 for the key length L: 1184 - 564 = 620, and 620 / 62 = 10. A
    // size that doesn't fit ends the reading, because the next header's place depends on it.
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
    // With page sizes 1184 and 2424, the second header lies at 1184 and a whole slot takes 3608
    // bytes.
    offset += static_cast<std::uint64_t>(kh.pageSize);
    CheckKeyHeader(k);
  }
  slotSize_ = offset;
  for (int k = 1; k <= keyCount_; ++k) CheckKeyColumnPadding(k);
  return true;
}

// Bad values here clear headerOk_ for this key only, and later keys are still read. A layout
// mismatch clears layoutOk_ instead and leaves headerOk_ as it is.
void Checker::CheckKeyHeader(int k) {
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
  // Keys beyond the expected layout are passed over here; CheckLayout has already reported the
  // differing KeyCount.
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

// Only the bytes actually read are tested, so a file that ends inside slot 0 gives no false
// finding here.
void Checker::CheckKeyColumnPadding(int k) {
  const KeyHeader& kh = headers_[k];
  std::vector<std::uint8_t> rest(static_cast<std::size_t>(kh.pageSize - kKeyHeaderBytes));
  pf::IoResult r = ReadAt(*index_, kh.offset + kKeyHeaderBytes, rest.data(), rest.size());
  if (!r.ok()) return;
  if (!AllZero(rest.data(), r.transferred)) {
    Add(Fault::kHeaderSlotNotZero,
        "index file: slot 0 holds non-zero bytes past the header of key " + Num(k));
  }
}

// Every slot has a column for each key, so the key with the most pages sets the length needed.
// Page counts 3 and 5 with 3608-byte slots need (5 + 1) x 3608 = 21648 bytes. Negative counts
// never exceed the starting 0, so slot 0 is the least required. A longer file passes if it
// consists of whole slots.
void Checker::CheckIndexSize() {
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
  // Taken from the real size, not from PageCount: 21000 bytes hold 5 whole slots of 3608, so 4
  // pages per key after slot 0. A file shorter than one slot gives -1.
  pagesInFile_ = static_cast<std::int64_t>(indexSize_ / slotSize_) - 1;
}

}  // namespace tomo::store::check::internal
