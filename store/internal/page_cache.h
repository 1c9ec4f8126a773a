// The page buffer cache: one fixed pool of unpacked index pages shared by all open fileblocks
// and keys, allocated once at start-up and never grown.
//
// Invariants:
//   1. A buffer is identified by (owner, key, page); at most one buffer holds a given page.
//   2. The ring orders buffers by use, least recently used first; free buffers sit at the
//      least recently used end, so they are the next victims. Among the buffers that hold
//      pages, leaves go before inner pages: a victim is the least recently used unpinned leaf
//      among the three quarters of the ring least recently used (at most kVictimScanLimit
//      buffers), else the least recently used unpinned buffer. Every descent passes the root
//      and inner pages, so a small pool keeps them and a stream of inserts does not read the
//      upper levels again for every key; the limit lets inner pages no longer used age out
//      and keeps the search for a victim short in a large pool.
//   3. A pinned buffer (a live Handle) is never chosen as a victim.
//   4. A buffer involved in a failed read or write is made free: it is never afterwards taken
//      for the page it held or was to hold. A dirty page that could not be written is reported
//      to its owner (PageStore::NoteLostPage).
//   5. Every dirty buffer is on its owner's dirty list (and no clean one), so writing an
//      owner's changes out costs the pages it writes, not a walk of the pool. The ring order
//      of the write-out comes from each buffer's use stamp (raised whenever it becomes most
//      recently used).
//   6. The pool's memory is reserved at Init but a buffer comes into use only when first
//      needed: buffers never used yet count as free ones at the victim end, taken after the
//      free buffers in the ring, so a short command touches only the pages it reads.
// Lookups go through a small open-addressing table (no allocation after Init).
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "store/errors.h"
#include "store/internal/page.h"

namespace tomo::store {

// What the cache needs from the owner of pages (one index file).
class PageStore {
 public:
  virtual Status ReadPage(int key, std::int32_t page, Page* out) = 0;
  virtual Status WritePage(int key, std::int32_t page, const Page& in) = 0;
  // A dirty page of this owner was lost because it could not be written.
  virtual void NoteLostPage() = 0;

 protected:
  PageStore() = default;
  PageStore(const PageStore&) = delete;  // the cache's dirty list belongs to this object
  PageStore& operator=(const PageStore&) = delete;
  ~PageStore() = default;

 private:
  friend class PageCache;
  int dirty_first_ = -1;  // the first buffer of the cache's list of this owner's dirty pages
};

// Heap cost of one buffer as accounted: the buffer (2,424 + 8 spare + 4 link = 2,436) and its
// descriptor (25), each rounded up to a multiple of 8.
constexpr std::int64_t RoundUp8(std::int64_t n) {
  return (n + 7) / 8 * 8;
}
constexpr std::int64_t kUnpackedPageBytes = 6 + kMaxItems * (4 + 4 + 1 + kKeyRoom);  // 2,424
constexpr std::int64_t kBufferBytes = kUnpackedPageBytes + 8 + 4;                    // 2,436
constexpr std::int64_t kDescriptorBytes = 25;
constexpr std::int64_t kBufferCost = RoundUp8(kBufferBytes) + RoundUp8(kDescriptorBytes);
static_assert(kBufferCost == kPoolBufferBytes);
constexpr int kMinBuffers = kMaxTreeHeight;  // the deepest path through a tree
// Upper bound of the pool on a machine with plenty of memory (the count is a 16-bit figure).
constexpr int kMaxBuffers = 8192;
// Unpinned inner pages a victim search passes over, at most, looking for a leaf.
constexpr int kVictimScanLimit = 16;

class PageCache {
 public:
  // A pinned reference to one buffer; unpins when destroyed. Valid while it lives.
  class Handle {
   public:
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& o) noexcept : cache_(o.cache_), index_(o.index_) { o.cache_ = nullptr; }
    Handle& operator=(Handle&& o) noexcept;
    ~Handle() { Reset(); }

    Page& page() const;
    std::int32_t number() const;
    void MarkDirty() const;
    explicit operator bool() const { return cache_ != nullptr; }
    void Reset();

   private:
    friend class PageCache;
    Handle(PageCache* c, int i);
    PageCache* cache_ = nullptr;
    int index_ = -1;
  };

  struct Stats {
    std::uint64_t reads = 0;   // pages read from disk
    std::uint64_t writes = 0;  // pages written to disk
    std::uint64_t hits = 0;
  };

  // Allocates buffers one by one while the free heap stays more than one buffer's cost above
  // heap_to_leave. Fewer than kMinBuffers: releases them and fails with 10000.
  Status Init(std::int64_t heap_to_leave);
  void Release();
  int size() const { return capacity_; }
  int buffersInUse() const { return in_use_; }  // buffers that have held a page so far

  // The buffer holding the page, read from disk on a miss (the victim written first when it
  // is dirty). The buffer becomes most recently used.
  Status Fetch(PageStore* owner, int key, std::int32_t page, Handle* out);
  // A free buffer for a new page (the victim written first when dirty); Assign names it.
  Status Take(Handle* out);
  // Names a buffer from Take as (owner, key, page), most recently used, cleared to an empty
  // page.
  void Assign(const Handle& h, PageStore* owner, int key, std::int32_t page);
  // Makes the buffer free without writing it and consumes the handle.
  void Forget(Handle& h);
  // Writes the owner's dirty buffers, least recently used first; with forget, frees all of its
  // buffers afterwards. Stops at the first failure.
  Status WriteOwner(PageStore* owner, bool forget);
  // Frees every buffer of the key / owner without writing.
  void DropKey(PageStore* owner, int key);
  void DropOwner(PageStore* owner);

  // Inspection for tests.
  const Stats& stats() const { return stats_; }
  void ResetStats() { stats_ = {}; }
  int BuffersOf(const PageStore* owner, int key) const;  // key 0: all keys
  int DirtyBuffers() const;

 private:
  struct Descriptor {
    PageStore* owner = nullptr;
    std::int32_t page = 0;
    int key = 0;
    bool dirty = false;
    int pins = 0;
    int prev = -1;  // ring links; index size() is the ring's anchor
    int next = -1;
    int dirty_prev = -1;  // the owner's dirty list, while dirty
    int dirty_next = -1;
    std::uint64_t stamp = 0;  // use stamp: larger is more recently used
  };
  struct PageStorage {  // raw memory: a Page is made in it when its buffer first comes into use
    void operator()(Page* p) const { ::operator delete(p); }
  };

  int Anchor() const { return size(); }
  void Unlink(int i);
  void LinkMru(int i);
  void LinkLru(int i);
  void MakeFree(int i);
  void SetDirty(int i);
  void SetClean(int i);
  int NewBuffer();  // the next buffer never used yet, now in the ring as a free buffer
  Status WriteBuffer(int i);
  int ChooseVictim() const;    // the buffer VictimFor takes; -1 when every one is pinned
  Status VictimFor(int* out);  // an unpinned buffer, written if dirty, now free

  std::size_t Hash(const PageStore* owner, int key, std::int32_t page) const;
  int Find(const PageStore* owner, int key, std::int32_t page) const;
  void TableInsert(int i);
  void TableErase(int i);

  std::unique_ptr<Page, PageStorage> pages_;  // capacity_ pages; the first in_use_ constructed
  int capacity_ = 0;
  int in_use_ = 0;
  std::uint64_t clock_ = 0;              // the last use stamp given
  std::vector<Descriptor> descriptors_;  // plus one anchor entry at the end
  std::vector<int> table_;               // buffer index or -1; size a power of two
  std::vector<int> scratch_;             // buffer indices for WriteOwner, reserved at Init
  std::int64_t accounted_ = 0;
  int victim_scan_ = 1;  // inner pages passed over at most when looking for a leaf victim
  Stats stats_;
};

}  // namespace tomo::store
