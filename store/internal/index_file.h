// The index file NAME.IX: one B-tree per key, each key in its own column of fixed-size slots.
//
// With key lengths L1..Ln, key k's page size is PageSize(Lk) = 6 + 62 * (Lk + 9) = 62 Lk + 564
// and the slot size S is the sum of all page sizes. Key k's column starts at off(k), the sum of
// the page sizes of keys 1..k-1. Slot 0 holds the key headers (header k at off(k), the rest of
// each column zero); page p >= 1 of key k lies at p * S + off(k) (64-bit arithmetic). Page 0
// means "no page". The file grows by whole zero slots when a key needs a page number above the
// slots in use (the highest PageCount of all keys).
//
// Key header (26 bytes at off(k); little-endian, 32-bit signed):
//
//   OFFSET SIZE FIELD            MEANING
//        0    4 FirstFreePage    head of the key's chain of freed pages; -1 empty
//        4    4 FreePageCount    pages on that chain
//        8    4 PageCount        highest page number given out for this key
//       12    4 PageSize         62 L + 564; L is derived from it at open
//       16    4 RootPage         root of the tree; 0 when the tree is empty
//       20    1 AllowDuplicates  1 or 0
//       21    1 reserved         0
//       22    4 EntryCount       entries in the tree
//
// Page (on disk; only the first 6 + n (L + 9) bytes are meaningful and written):
//
//   OFFSET            SIZE  FIELD
//        0               2  ItemCount n, 0..62
//        2               4  LeftmostChild: page of the entries below item 1; 0 in a leaf
//   6 + (i-1)(L+9)       4  item i Reference (record number)
//              +4        4  item i RightChild: page of the entries between items i and i+1
//              +8    1 + L  item i key: length byte, then L bytes (the first `length` count)
//
// A freed page keeps its bytes except the first four, which link to the next freed page of the
// key (-1 at the end). Page numbers are given out like record numbers: reuse the chain head
// first (checked against PageCount), else PageCount + 1.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/bus_fault.h"
#include "platform/file_system.h"
#include "store/errors.h"
#include "store/internal/page.h"
#include "store/internal/page_cache.h"

namespace tomo::store {

constexpr std::size_t kKeyHeaderSize = 4 + 4 + 4 + 4 + 4 + 1 + 1 + 4;  // 26
constexpr std::int32_t kPageHeaderSize = 2 + 4;                        // ItemCount, LeftmostChild
constexpr std::int32_t PackedItemSize(int key_length) {
  return 4 + 4 + 1 + key_length;
}
constexpr std::int32_t PageSizeFor(int key_length) {
  return kPageHeaderSize + kMaxItems * PackedItemSize(key_length);  // = 62 L + 564
}
static_assert(PageSizeFor(1) == 62 * 1 + 564 && PageSizeFor(30) == 62 * 30 + 564);
constexpr std::int32_t kNoPage = -1;  // end of a free-page chain

struct KeyHeader {
  std::int32_t first_free_page = kNoPage;
  std::int32_t free_page_count = 0;
  std::int32_t page_count = 0;
  std::int32_t page_size = 0;
  std::int32_t root_page = 0;
  std::uint8_t allow_duplicates = 0;
  std::int32_t entry_count = 0;
  bool operator==(const KeyHeader&) const = default;
};

void EncodeKeyHeader(const KeyHeader& h, std::uint8_t* out /* kKeyHeaderSize */);
KeyHeader DecodeKeyHeader(const std::uint8_t* in /* kKeyHeaderSize */);
// The key length of a page size: 10120 when not of the form 62 L + 564, 10121 when L is
// outside 1..30.
Status KeyLengthOfPageSize(std::int32_t page_size, int* length);

// The per-key cursor: up to 6 levels of (page, index 0..62). Depth 0 means rewound. At the
// deepest level, index i >= 1 means the cursor rests on item i of that page.
struct Cursor {
  struct Level {
    std::int32_t page = 0;
    int index = 0;
  };
  std::array<Level, kMaxTreeHeight> levels{};
  int depth = 0;
  bool valid = true;

  Level& top() { return levels[static_cast<std::size_t>(depth - 1)]; }
  void Rewind() {
    depth = 0;
    valid = true;
  }
};

// One key's in-memory state beside its header copy.
struct KeyState {
  KeyHeader header;
  int length = 0;            // L
  std::uint64_t column = 0;  // off(k)
  bool header_dirty = false;
  bool written_this_lock = false;
  Cursor cursor;

  bool duplicates() const { return header.allow_duplicates != 0; }
};

struct KeySpec {
  int length = 0;
  bool duplicates = false;
};

class IndexFile final : public PageStore {
 public:
  // Makes NAME.IX: slot 0 as S zero bytes, then each key's empty header. Leaves it closed.
  // The file gets the access of its database (NewFileAccess, store/internal/file_io.h).
  static Status Create(const std::string& path, const std::vector<KeySpec>& keys);

  // Opens the file (the DOS error mapped for an open).
  Status Open(const std::string& path);
  // Reads the key_count headers from slot 0 (10120 / 10121 for a bad page size, 10070 short).
  Status ReadHeaders(int key_count);
  Status Close();
  bool is_open() const { return file_ != nullptr; }
  platform::File* file() { return file_.get(); }
  const std::string& path() const { return path_; }

  int key_count() const { return static_cast<int>(keys_.size()); }
  KeyState& key(int k) { return keys_[static_cast<std::size_t>(k - 1)]; }
  const KeyState& key(int k) const { return keys_[static_cast<std::size_t>(k - 1)]; }
  std::uint64_t slot_size() const { return slot_size_; }
  std::int32_t slots_in_use() const { return slots_in_use_; }
  void RaiseSlotsInUse(std::int32_t n) { slots_in_use_ = std::max(slots_in_use_, n); }

  // PageStore: whole-page reads (checked: item count, key lengths, child links) and short
  // writes of the used items.
  Status ReadPage(int key, std::int32_t page, Page* out) override;
  Status WritePage(int key, std::int32_t page, const Page& in) override;
  void NoteLostPage() override { damaged = true; }

  // Gives out a page number for key k (free chain first; appends a zero slot when needed).
  Status GiveOutPage(int k, std::int32_t* page);
  // The link stored in freed page p of key k (for the invariant checker).
  Status ReadFreeLink(int k, std::int32_t page, std::int32_t* link);
  // Puts page p on key k's free chain (the link is written to disk at once).
  Status FreePage(int k, std::int32_t page);

  // Writes key k's 26-byte header; clears header_dirty and sets written_this_lock.
  // Keys first..last (adjacent columns, each header dirty) in one write: their headers with the
  // zero bytes of slot 0 between them.
  Status WriteKeyHeaderRun(int first, int last);
  Status WriteKeyHeader(int k);
  // Reads key k's header from disk (refresh after another station's change).
  Status ReloadKeyHeader(int k);
  Status Sync();

  // Set when a page change was lost or a change stopped half-way: the tree may no longer
  // match the data, so the write-out leaves the data file marked for a rebuild.
  bool damaged = false;

 private:
  std::uint64_t PagePosition(int k, std::int32_t page) const {
    return static_cast<std::uint64_t>(page) * slot_size_ + key(k).column;
  }
  Status ReadHeaderAt(std::uint64_t offset, KeyHeader* h);
  Status ReadPacked(std::uint64_t offset, std::size_t size);

  std::string path_;
  std::unique_ptr<platform::File> file_;
  std::vector<KeyState> keys_;
  std::uint64_t slot_size_ = 0;
  std::int32_t slots_in_use_ = 0;
  std::vector<std::uint8_t> packed_;  // one page in its disk form
  // Pages are read through the file's view under the bus-fault guard: its handler stays
  // installed while the file is open rather than for every page.
  std::unique_ptr<platform::KeepBusFaultHandler> keep_handler_;
};

}  // namespace tomo::store
