/*
 * Keeps index pages of several owners in a fixed pool of buffers and writes changed ones back
 * through PageStore. A hash table finds a buffer by owner, key and page, a ring orders the buffers
 * by last use, and each owner heads a list of its dirty ones. Fetch looks in the table first and
 * on a miss reads the page into a victim buffer, whose old contents are written out if dirty. New
 * pages go through Take, Assign and MarkDirty instead. A Handle pins its buffer, which keeps it
 * from being chosen as a victim.
 */
#include "store/internal/page_cache.h"

#include <algorithm>
#include <cassert>
#include <type_traits>

#include "platform/system.h"

namespace tomo::store {

// ---- Handle -------------------------------------------------------------------------------

PageCache::Handle::Handle(PageCache* c, int i) : cache_(c), index_(i) {
  ++cache_->descriptors_[i].pins;
}

PageCache::Handle& PageCache::Handle::operator=(Handle&& o) noexcept {
  if (this != &o) {
    Reset();
    // The pin moves along with the handle, so the count is not touched; clearing o.cache_ stops
    // the source from releasing it a second time.
    cache_ = o.cache_;
    index_ = o.index_;
    o.cache_ = nullptr;
  }
  return *this;
}

void PageCache::Handle::Reset() {
  // A null cache_ marks an empty handle, which makes a repeated Reset harmless.
  if (cache_) --cache_->descriptors_[index_].pins;
  cache_ = nullptr;
}

Page& PageCache::Handle::page() const {
  return cache_->pages_.get()[index_];
}
std::int32_t PageCache::Handle::number() const {
  return cache_->descriptors_[index_].page;
}
void PageCache::Handle::MarkDirty() const {
  cache_->SetDirty(index_);
}

// ---- pool ---------------------------------------------------------------------------------

Status PageCache::Init(std::int64_t heap_to_leave) {
  Release();
  int count = 0;
  while (count < kMaxBuffers && platform::FreeMemory() - heap_to_leave > kBufferCost) {
    platform::AllocateHeap(kBufferCost);
    accounted_ += kBufferCost;
    ++count;
  }
  if (count < kMinBuffers) {
    Release();
    return err::kPoolTooSmall;
  }
  // Only reserved: the pages come into use one by one (NewBuffer), so a pool of thousands of
  // buffers costs a command that reads a few pages no more than those pages.
  pages_.reset(static_cast<Page*>(::operator new(sizeof(Page) * static_cast<std::size_t>(count))));
  capacity_ = count;
  in_use_ = 0;
  descriptors_.assign(static_cast<std::size_t>(count) + 1, Descriptor{});
  // Hash masks with the size minus 1, so the size must be a power of two. At twice the buffer
  // count or more, at least half the slots stay empty and every probe ends: 100 buffers give 256
  // slots.
  std::size_t cap = 16;
  while (cap < 2 * static_cast<std::size_t>(count)) cap *= 2;
  table_.assign(cap, -1);
  scratch_.reserve(static_cast<std::size_t>(count));
  // Three quarters of the pool, 75 of 100 buffers, unless kVictimScanLimit is lower; at least 1.
  victim_scan_ = std::clamp(count * 3 / 4, 1, kVictimScanLimit);
  Descriptor& anchor = descriptors_[Anchor()];
  // An empty ring is the anchor linked to itself, so linking and unlinking need no case for the
  // ends.
  anchor.prev = anchor.next = Anchor();
  return kOk;
}

// Dirty buffers are dropped unwritten and the owners' dirty lists are not reset, so owners must be
// written out and dropped first. No Handle may still hold a pin, because its Reset would reach
// into the cleared descriptors.
void PageCache::Release() {
  static_assert(std::is_trivially_destructible_v<Page>);
  pages_.reset();
  capacity_ = 0;
  in_use_ = 0;
  clock_ = 0;
  descriptors_.clear();
  table_.clear();
  scratch_.clear();
  if (accounted_ != 0) platform::ReleaseHeap(accounted_);
  accounted_ = 0;
  stats_ = {};
}

// ---- ring ---------------------------------------------------------------------------------

void PageCache::Unlink(int i) {
  // The buffer's own links stay stale, so a LinkMru or LinkLru has to follow.
  Descriptor& d = descriptors_[i];
  descriptors_[d.prev].next = d.next;
  descriptors_[d.next].prev = d.prev;
}

void PageCache::LinkMru(int i) {
  Descriptor& anchor = descriptors_[Anchor()];
  Descriptor& d = descriptors_[i];
  d.prev = anchor.prev;
  d.next = Anchor();
  // The stamp records the order of use as a number, by which WriteOwner sorts without walking the
  // ring.
  d.stamp = ++clock_;
  descriptors_[anchor.prev].next = i;
  anchor.prev = i;
}

void PageCache::LinkLru(int i) {
  Descriptor& anchor = descriptors_[Anchor()];
  Descriptor& d = descriptors_[i];
  d.next = anchor.next;
  d.prev = Anchor();
  descriptors_[anchor.next].prev = i;
  anchor.next = i;
}

// Clearing the owner and moving the buffer to the victim end is the same as moving every
// owned buffer, in order, to the most recently used end.
void PageCache::MakeFree(int i) {
  Descriptor& d = descriptors_[i];
  // TableErase hashes the owner, key and page, and SetClean may change the owner's list head, so
  // both must run before these fields are cleared.
  if (d.owner) TableErase(i);
  SetClean(i);
  d.owner = nullptr;
  d.key = 0;
  d.page = 0;
  Unlink(i);
  LinkLru(i);
}

void PageCache::SetDirty(int i) {
  Descriptor& d = descriptors_[i];
  assert(d.owner != nullptr);  // a buffer from Take is named (Assign) before it is changed
  if (d.dirty) return;
  d.dirty = true;
  d.dirty_prev = -1;
  // New entries go in at the front of the owner's list, so its order says nothing about later use
  // of the pages.
  d.dirty_next = d.owner->dirty_first_;
  if (d.dirty_next >= 0) descriptors_[d.dirty_next].dirty_prev = i;
  d.owner->dirty_first_ = i;
}

void PageCache::SetClean(int i) {
  Descriptor& d = descriptors_[i];
  if (!d.dirty) return;
  d.dirty = false;
  if (d.dirty_prev >= 0) {
    descriptors_[d.dirty_prev].dirty_next = d.dirty_next;
  } else {
    // Without a predecessor the buffer is the list head, which is held in the owner.
    d.owner->dirty_first_ = d.dirty_next;
  }
  if (d.dirty_next >= 0) descriptors_[d.dirty_next].dirty_prev = d.dirty_prev;
  d.dirty_prev = d.dirty_next = -1;
}

int PageCache::NewBuffer() {
  // The caller checks that in_use_ is below capacity_. The page is constructed in the reserved
  // memory and joins the ring at the victim end, as a free buffer.
  const int i = in_use_++;
  new (pages_.get() + i) Page;
  LinkLru(i);
  return i;
}

// ---- lookup table -------------------------------------------------------------------------

std::size_t PageCache::Hash(const PageStore* owner, int key, std::int32_t page) const {
  std::uint64_t h = reinterpret_cast<std::uintptr_t>(owner);
  // The page goes through an unsigned 32-bit type first, so that a negative number would not
  // spread its sign over the upper half.
  h ^= (static_cast<std::uint64_t>(static_cast<std::uint32_t>(page)) << 7) ^
       static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 29;
  return static_cast<std::size_t>(h) & (table_.size() - 1);
}

int PageCache::Find(const PageStore* owner, int key, std::int32_t page) const {
  // Before Init and after Release there is no table, and the mask below would be meaningless.
  if (table_.empty()) return -1;
  for (std::size_t s = Hash(owner, key, page);; s = (s + 1) & (table_.size() - 1)) {
    const int i = table_[s];
    if (i < 0) return -1;
    const Descriptor& d = descriptors_[i];
    if (d.owner == owner && d.key == key && d.page == page) return i;
  }
}

void PageCache::TableInsert(int i) {
  // No check for an entry with the same name: Fetch inserts only after Find has failed, and a
  // caller of Assign must know that the page is not in the pool.
  const Descriptor& d = descriptors_[i];
  std::size_t s = Hash(d.owner, d.key, d.page);
  while (table_[s] >= 0) s = (s + 1) & (table_.size() - 1);
  table_[s] = i;
}

// Linear-probing deletion by backward shift, so no tombstones accumulate.
void PageCache::TableErase(int i) {
  // The buffer must be in the table under its present owner, key and page; otherwise the search
  // below would not end.
  const std::size_t mask = table_.size() - 1;
  std::size_t s = 0;
  {
    const Descriptor& d = descriptors_[i];
    s = Hash(d.owner, d.key, d.page);
    while (table_[s] != i) s = (s + 1) & mask;
  }
  std::size_t hole = s;
  for (std::size_t j = (hole + 1) & mask; table_[j] >= 0; j = (j + 1) & mask) {
    const Descriptor& e = descriptors_[table_[j]];
    // Both halves handle the wrap at the table's end. With 16 slots, a hole at 14 and an entry at
    // 1, home 15 stays, since its probe does not pass the hole; home 13 moves, or the empty slot
    // at 14 would hide it from Find.
    const std::size_t home = Hash(e.owner, e.key, e.page);
    // Move the entry into the hole unless its home lies cyclically in (hole, j].
    const bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (!stays) {
      table_[hole] = table_[j];
      hole = j;
    }
  }
  table_[hole] = -1;
}

// ---- operations ---------------------------------------------------------------------------

Status PageCache::WriteBuffer(int i) {
  Descriptor& d = descriptors_[i];
  Status s = d.owner->WritePage(d.key, d.page, pages_.get()[i]);
  ++stats_.writes;
  if (s != kOk) {
    // The change is lost, because the buffer is freed below. The owner has to be told first, as
    // MakeFree clears d.owner.
    d.owner->NoteLostPage();
    MakeFree(i);
    return s;
  }
  SetClean(i);
  return kOk;
}

// Free buffers in the ring come first, then buffers never used yet, then the ring's victim
// choice among the buffers holding pages.
int PageCache::ChooseVictim() const {
  const int limit = victim_scan_;
  int first = -1;
  int seen = 0;
  for (int i = descriptors_[Anchor()].next; i != Anchor(); i = descriptors_[i].next) {
    const Descriptor& d = descriptors_[i];
    if (d.pins > 0) continue;
    if (d.owner == nullptr) return i;
    // Free buffers are linked in at the victim end, so meeting a page here means no unpinned free
    // one is left; -1 lets VictimFor start a new buffer.
    if (in_use_ < capacity_) return -1;
    // The least recently used leaf is preferred, which keeps inner pages in the pool longer. With
    // a limit of 3, inner, inner, leaf yields the leaf, while three inner pages yield the first of
    // them.
    if (pages_.get()[i].IsLeaf()) return i;
    if (first < 0) first = i;
    if (++seen >= limit) break;
  }
  return first;
}

// The buffer comes back free but not pinned, so the caller must pin or name it before the next
// call here. An error may come from writing the evicted page, which can belong to another owner
// than the one being served.
Status PageCache::VictimFor(int* out) {
  int i = ChooseVictim();
  if (i < 0 && in_use_ < capacity_) i = NewBuffer();
  if (i < 0) return err::kPoolTooSmall;  // every buffer pinned: cannot be with kMinBuffers
  Descriptor& d = descriptors_[i];
  if (d.owner && d.dirty) {
    if (Status s = WriteBuffer(i); s != kOk) return s;
  }
  if (d.owner) MakeFree(i);
  *out = i;
  return kOk;
}

Status PageCache::Fetch(PageStore* owner, int key, std::int32_t page, Handle* out) {
  int i = Find(owner, key, page);
  if (i >= 0) {
    ++stats_.hits;
    Unlink(i);
    LinkMru(i);
    *out = Handle(this, i);
    return kOk;
  }
  // Whatever *out held before stays pinned until the assignment at the end, so that page cannot be
  // the victim.
  if (Status s = VictimFor(&i); s != kOk) return s;
  ++stats_.reads;
  if (Status s = owner->ReadPage(key, page, &pages_.get()[i]); s != kOk) return s;  // stays free
  Descriptor& d = descriptors_[i];
  d.owner = owner;
  d.key = key;
  d.page = page;
  TableInsert(i);
  Unlink(i);
  LinkMru(i);
  *out = Handle(this, i);
  return kOk;
}

// The buffer has no name yet, so Find cannot see it, and its page still holds old contents until
// Assign.
Status PageCache::Take(Handle* out) {
  int i = -1;
  if (Status s = VictimFor(&i); s != kOk) return s;
  *out = Handle(this, i);
  return kOk;
}

// Only the count and leftmost child are reset; old items remain behind the count. The page is not
// marked dirty, so without MarkDirty it would be evicted unwritten.
void PageCache::Assign(const Handle& h, PageStore* owner, int key, std::int32_t page) {
  const int i = h.index_;
  Descriptor& d = descriptors_[i];
  assert(d.owner == nullptr);
  d.owner = owner;
  d.key = key;
  d.page = page;
  pages_.get()[i].count = 0;
  pages_.get()[i].leftmost = 0;
  TableInsert(i);
  Unlink(i);
  LinkMru(i);
}

// Changes in the buffer are discarded without a write. No other handle may be on it, since
// MakeFree does not look at pins.
void PageCache::Forget(Handle& h) {
  const int i = h.index_;
  h.Reset();
  MakeFree(i);
}

Status PageCache::WriteOwner(PageStore* owner, bool forget) {
  scratch_.clear();
  // Collected before writing, because WriteBuffer takes each buffer off the list being walked.
  for (int i = owner->dirty_first_; i >= 0; i = descriptors_[i].dirty_next) scratch_.push_back(i);
  std::sort(scratch_.begin(), scratch_.end(),
            [this](int a, int b) { return descriptors_[a].stamp < descriptors_[b].stamp; });
  for (int i : scratch_) {
    // Stops at the first failure: that page is lost, the later ones stay dirty, and nothing is
    // forgotten even when forget is set.
    if (Status s = WriteBuffer(i); s != kOk) return s;
  }
  if (forget) DropOwner(owner);
  return kOk;
}

// Key 0 means all keys of the owner. Dirty pages are discarded, so WriteOwner must come first
// where they matter, and an owner must be dropped before it is destroyed because descriptors point
// to it.
void PageCache::DropKey(PageStore* owner, int key) {
  // Goes by index rather than along the ring, which MakeFree relinks.
  for (int i = 0; i < in_use_; ++i) {
    const Descriptor& d = descriptors_[i];
    if (d.owner == owner && (key == 0 || d.key == key)) MakeFree(i);
  }
}

void PageCache::DropOwner(PageStore* owner) {
  DropKey(owner, 0);
}

// Counts clean and dirty buffers alike by scanning every buffer in use; key 0 again stands for all
// keys.
int PageCache::BuffersOf(const PageStore* owner, int key) const {
  int n = 0;
  for (int i = 0; i < in_use_; ++i) {
    const Descriptor& d = descriptors_[i];
    if (d.owner == owner && (key == 0 || d.key == key)) ++n;
  }
  return n;
}

int PageCache::DirtyBuffers() const {
  int n = 0;
  for (int i = 0; i < in_use_; ++i) n += descriptors_[i].owner && descriptors_[i].dirty;
  return n;
}

}  // namespace tomo::store
