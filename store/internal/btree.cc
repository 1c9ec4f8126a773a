/*
 * Keeps one key's index as a B-tree of cached pages, in which inner pages hold entries (a key and
 * a reference) just as leaves do. Search goes down from the header's root page and leaves its path
 * in ks_.cursor; StepNext and StepPrev move from there, and the Find and Collect operations are
 * built on these. Insert and Erase recurse to a leaf and repair pages on the way back up, by
 * sharing items with a neighbour, splitting or merging. Both invalidate the cursor, so the next
 * step searches again from the key and reference its caller passes. Pages are reached through
 * cache handles, and a changed page or header must be marked dirty.
 */
#include "store/internal/btree.h"

#include <algorithm>
#include <cstring>

#include "store/byte_order.h"

namespace tomo::store {
namespace {

// The items of two sibling pages and their separator in key order, with child links: the
// separator's RightChild is the right page's former LeftmostChild.
struct Run {
  // The child link before items[0]; 0 when the two pages are leaves.
  std::int32_t leftmost = 0;
  int n = 0;
  // The largest case is a full page of 62, the item that did not fit, the separator and a
  // neighbour of 61: 125 of the 126 places. Append does not check the bound.
  Item items[2 * kMaxItems + 2];

  void Append(const Item& it) { items[n++] = it; }
  // Appends the page's items, with `extra` placed after item `pos` when given.
  void AppendPage(const Page& p, int pos = -1, const Item* extra = nullptr) {
    for (int i = 0; i < p.count; ++i) {
      if (extra && i == pos) Append(*extra);
      Append(p.items[i]);
    }
    // The loop ends before position count, so an item that belongs after the last one is added
    // here.
    if (extra && pos == p.count) Append(*extra);
  }
};

// Items 0..s-1 to `left`, item s goes up, the rest to `right`. The caller sets up.right.
void Distribute(const Run& run, int s, Page* left, Item* up, Page* right) {
  left->leftmost = run.leftmost;
  left->count = static_cast<std::uint16_t>(s);
  std::copy(run.items, run.items + s, left->items);
  *up = run.items[s];
  // The child to the right of the item going up holds the entries just above it, so it becomes the
  // first child of the right page. That frees up->right for a new link, which the callers set.
  right->leftmost = up->right;
  right->count = static_cast<std::uint16_t>(run.n - s - 1);
  std::copy(run.items + s + 1, run.items + run.n, right->items);
}

// A run of two neighbours and their separator in the parent P shared out again: items 0..s-1
// to `left`, item s replaces the separator at sep (keeping its right child), the rest to
// `right`.
void Redistribute(const Run& run, int s, Page* left, Page* parent, int sep, Page* right) {
  const std::int32_t right_page = parent->Child(sep);
  Item moved;
  Distribute(run, s, left, &moved, right);
  // Distribute has passed the moved item's own child on to the right page; as the separator it
  // must link to the right page itself.
  moved.right = right_page;
  parent->At(sep) = moved;
}

// pos is 0-based and may equal count. The caller has checked that there is room. The copy runs
// backward because the ranges overlap upward.
void InsertAt(Page* p, int pos, const Item& it) {
  std::copy_backward(p->items + pos, p->items + p->count, p->items + p->count + 1);
  p->items[pos] = it;
  ++p->count;
}

// The item goes together with its right child link, while the child to its left stays linked. A
// merge relies on this to unlink the page it empties.
void RemoveAt(Page* p, int index /* 1-based */) {
  std::copy(p->items + index, p->items + p->count, p->items + index - 1);
  --p->count;
}

}  // namespace

// ---- pages --------------------------------------------------------------------------------

Status BTree::Get(std::int32_t page, PageCache::Handle* h) {
  // Links read from a page are checked here before they are followed, so a damaged link ends as an
  // error instead of a fetch of a page outside the index.
  if (page < 1 || page > ks_.header.page_count) return err::kInconsistent;
  return cache_.Fetch(&index_, key_, page, h);
}

// The buffer is taken before the page number, so running out of buffers uses up no number; if no
// number can be had, the buffer is given back.
Status BTree::NewPage(PageCache::Handle* h) {
  if (Status s = cache_.Take(h); s != kOk) return s;
  std::int32_t number = 0;
  if (Status s = index_.GiveOutPage(key_, &number); s != kOk) {
    h->Reset();
    return s;
  }
  cache_.Assign(*h, &index_, key_, number);
  return kOk;
}

// The number is read from the handle before Forget, as FreePage needs it after the cached copy is
// gone.
Status BTree::FreePage(PageCache::Handle& h) {
  const std::int32_t number = h.number();
  cache_.Forget(h);
  return index_.FreePage(key_, number);
}

// Binary search for the first item not below the entry. The result, 0..count, is also the child to
// go down to. With items 10, 20, 30, key 20 gives 1 with equal set; key 25 gives 2 with equal
// clear, and Child(2) holds what lies between 20 and 30. Without with_ref the key alone decides,
// and the first equal item on the page is taken.
int BTree::Position(const Page& p, const KeyBytes& key, std::int32_t ref, bool with_ref,
                    bool* equal) const {
  int lo = 0;
  int hi = p.count;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    // A page fetched from the pool is mostly not in the processor's cache: the items either
    // half may probe next are asked for while this one is compared.
    __builtin_prefetch(p.items + (lo + mid) / 2);
    // This index can reach count, one past the last item in use; a prefetch is only a hint and
    // does not fault.
    __builtin_prefetch(p.items + (mid + 1 + hi) / 2);
    const Item& it = p.items[mid];
    if (CompareEntries(it.key, it.ref, key, ref, with_ref) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  *equal =
      lo < p.count && CompareEntries(p.items[lo].key, p.items[lo].ref, key, ref, with_ref) == 0;
  return lo;
}

// ---- search and cursor --------------------------------------------------------------------

Status BTree::Push(std::int32_t page, int index) {
  Cursor& c = ks_.cursor;
  // The limit also ends a walk through damaged links that lead round in a circle.
  if (c.depth >= kMaxTreeHeight) return err::kInconsistent;
  c.levels[static_cast<std::size_t>(c.depth)] = {page, index};
  ++c.depth;
  return kOk;
}

// On a hit the cursor rests on the entry, which may be on an inner page. On a miss it rests on the
// greatest entry below, so that StepNext gives the first entry above. An error leaves the cursor
// invalid.
Status BTree::Search(const KeyBytes& key, std::int32_t ref, bool* found, std::int32_t* found_ref) {
  Cursor& c = ks_.cursor;
  c.valid = false;
  c.depth = 0;
  *found = false;
  std::int32_t page = ks_.header.root_page;
  while (page != 0) {
    PageCache::Handle h;
    Status s = Get(page, &h);
    if (s == kOk) s = Push(page, 0);
    if (s != kOk) {
      c.depth = 0;
      return s;
    }
    const Page& p = h.page();
    bool equal = false;
    const int m = Position(p, key, ref, dup(), &equal);
    if (equal) {
      c.top().index = m + 1;
      *found = true;
      *found_ref = p.items[m].ref;
      c.valid = true;
      return kOk;
    }
    // m items of this page lie below the entry, so index m names the last of them (1-based) and
    // also the child taken. Index 0 means none; such levels are dropped from the end of the path
    // below.
    c.top().index = m;
    page = p.Child(m);
  }
  while (c.depth > 0 && c.top().index == 0) --c.depth;
  // A valid cursor of depth 0 stands before the first entry, or belongs to an empty tree.
  c.valid = true;
  return kOk;
}

// Reads the entry under the cursor. The caller must make sure that depth is at least 1.
Status BTree::Deliver(KeyBytes* key, std::int32_t* ref) {
  Cursor& c = ks_.cursor;
  PageCache::Handle h;
  if (Status s = Get(c.top().page, &h); s != kOk) return s;
  const Page& p = h.page();
  const int i = c.top().index;
  if (i < 1 || i > p.count) return err::kInconsistent;
  *key = p.At(i).key;
  *ref = p.At(i).ref;
  return kOk;
}

// key and ref are read only when the cursor is invalid; the search then puts it on that entry or
// the greatest one below, and either way the step gives the next one above. With a valid cursor of
// depth 0 the walk starts at the first entry.
Status BTree::StepNext(KeyBytes* key, std::int32_t* ref) {
  Cursor& c = ks_.cursor;
  if (!c.valid) {
    bool found = false;
    std::int32_t r = 0;
    if (Status s = Search(*key, *ref, &found, &r); s != kOk) return s;
  }
  std::int32_t page = ks_.header.root_page;
  if (c.depth > 0) {
    PageCache::Handle h;
    if (Status s = Get(c.top().page, &h); s != kOk) return s;
    const Page& p = h.page();
    if (c.top().index > p.count) return err::kInconsistent;
    if (p.IsLeaf() && c.top().index < p.count) {  // the common step: the next item of a leaf
      const Item& it = p.At(++c.top().index);
      *key = it.key;
      *ref = it.ref;
      return kOk;
    }
    // After an inner entry comes the smallest entry of the subtree to its right. On a leaf this
    // link is 0 and the descent is skipped.
    page = p.Child(c.top().index);
  }
  while (page != 0) {
    PageCache::Handle h;
    if (Status s = Get(page, &h); s != kOk) return s;
    if (Status s = Push(page, 0); s != kOk) return s;
    page = h.page().leftmost;
  }
  int count = 0;
  while (c.depth > 0) {
    PageCache::Handle h;
    if (Status s = Get(c.top().page, &h); s != kOk) return s;
    count = h.page().count;
    // A used-up page is left for its parent, whose next item follows: from a leaf at 40 of 40
    // under a parent at index 3, the parent's item 4 is next. The root level is kept and tested
    // after the loop.
    if (c.depth < 2 || c.top().index < count) break;
    --c.depth;
  }
  c.valid = true;
  if (c.depth > 0 && c.top().index < count) {
    ++c.top().index;
    return Deliver(key, ref);
  }
  // The cursor stays valid at depth 0, so a further StepNext starts again at the first entry and a
  // StepPrev gives the last.
  c.depth = 0;
  return err::kStepPastEnd;
}

// The mirror of StepNext, except after a fresh search that misses: the cursor then already rests
// on the entry below, and a further step back would skip it.
Status BTree::StepPrev(KeyBytes* key, std::int32_t* ref) {
  Cursor& c = ks_.cursor;
  if (!c.valid) {
    bool found = false;
    std::int32_t r = 0;
    if (Status s = Search(*key, *ref, &found, &r); s != kOk) return s;
    if (!found) {
      // The entry is gone: the greatest entry below it is the answer.
      if (c.depth == 0) return err::kStepBeforeStart;
      return Deliver(key, ref);
    }
  }
  std::int32_t page = ks_.header.root_page;
  if (c.depth > 0) {
    PageCache::Handle h;
    if (Status s = Get(c.top().page, &h); s != kOk) return s;
    const Page& p = h.page();
    if (c.top().index < 1 || c.top().index > p.count) return err::kInconsistent;
    // The entry before item i is the greatest one in Child(i - 1), the subtree between items i - 1
    // and i, or item i - 1 itself on a leaf.
    --c.top().index;
    if (p.IsLeaf() && c.top().index >= 1) {  // the common step: the previous item of a leaf
      *key = p.At(c.top().index).key;
      *ref = p.At(c.top().index).ref;
      return kOk;
    }
    page = p.Child(c.top().index);
  }
  while (page != 0) {
    PageCache::Handle h;
    if (Status s = Get(page, &h); s != kOk) return s;
    const Page& p = h.page();
    // Each page on the way down is entered at its last item, so the path ends on the greatest
    // entry of the subtree.
    if (Status s = Push(page, p.count); s != kOk) return s;
    page = p.Child(p.count);
  }
  while (c.depth >= 2 && c.top().index == 0) --c.depth;
  c.valid = true;
  if (c.depth > 0 && c.top().index >= 1) return Deliver(key, ref);
  // Depth 0 again: another StepPrev goes on from the last entry, a StepNext from the first.
  c.depth = 0;
  return err::kStepBeforeStart;
}

// The search uses reference 0. Where duplicates are allowed the reference takes part in the
// comparison, so entries of the key with higher references are missed by the search and found by
// the one step after it.
Status BTree::FindExact(const KeyBytes& key, std::int32_t* ref) {
  bool found = false;
  std::int32_t r = 0;
  if (Status s = Search(key, 0, &found, &r); s != kOk) return s;
  if (found) {
    *ref = r;
    return kOk;
  }
  if (dup()) {
    KeyBytes next = key;
    Status s = StepNext(&next, &r);
    if (s == kOk && CompareKeys(next, key) == 0) {
      *ref = r;
      return kOk;
    }
    // Running off the end only means that the key is not there; other errors are passed on.
    if (s != kOk && !IsNotFoundNumber(s)) return s;
  }
  return err::kNoMatch;
}

// key and ref are written on success only. On an exact hit the key is left alone, as it is already
// the answer.
Status BTree::FindAtLeast(KeyBytes* key, std::int32_t* ref) {
  bool found = false;
  std::int32_t r = 0;
  if (Status s = Search(*key, 0, &found, &r); s != kOk) return s;
  if (found) {
    *ref = r;
    return kOk;
  }
  KeyBytes next = *key;
  Status s = StepNext(&next, &r);
  if (s == kOk) {
    *key = next;
    *ref = r;
    return kOk;
  }
  return IsNotFoundNumber(s) ? err::kNoneAtLeast : s;
}

Status BTree::CollectRange(const KeyBytes& key, bool prefix, std::int32_t max,
                           std::vector<std::int32_t>* refs) {
  // An empty prefix matches every key.
  const auto in_range = [&](const KeyBytes& k) {
    if (!prefix) return CompareKeys(k, key) == 0;
    return k.len >= key.len && std::memcmp(k.bytes, key.bytes, key.len) == 0;
  };
  if (max <= 0) return kOk;
  KeyBytes k = key;
  std::int32_t ref = 0;
  const Status s = FindAtLeast(&k, &ref);
  return CollectWhile(s, k, ref, in_range, max,
                      [refs](const KeyBytes&, std::int32_t r) { refs->push_back(r); });
}

Status BTree::CollectEntries(const KeyBytes& prefix, const KeyBytes* after, std::int32_t after_ref,
                             std::int32_t max, const EntrySink& sink) {
  const auto in_range = [&](const KeyBytes& k) {
    return k.len >= prefix.len && std::memcmp(k.bytes, prefix.bytes, prefix.len) == 0;
  };
  if (max <= 0) return kOk;
  KeyBytes k = after ? *after : prefix;
  std::int32_t ref = after ? after_ref : 0;
  Status s = kOk;
  if (after) {
    // The cursor may have moved since the entry was given out: its place is searched afresh.
    ks_.cursor.valid = false;
    // The entry named by after need not exist any more: the step gives the first entry above its
    // place.
    s = StepNext(&k, &ref);
  } else {
    s = FindAtLeast(&k, &ref);
  }
  return CollectWhile(s, k, ref, in_range, max, sink);
}

// Takes the status and entry of the first find and hands entries to sink until one is out of
// range, max is reached or the index ends. The callers have ruled out a max below 1. The sink must
// not move the cursor or change the tree, since the loop goes on from both.
template <class InRange, class Sink>
Status BTree::CollectWhile(Status s, KeyBytes k, std::int32_t ref, const InRange& in_range,
                           std::int32_t max, const Sink& sink) {
  std::int32_t collected = 0;
  Cursor& c = ks_.cursor;
  while (s == kOk && in_range(k)) {
    sink(k, ref);
    if (++collected == max) return kOk;
    // The rest of a leaf is taken from the page at hand, moving the cursor as StepNext would:
    // one fetch per leaf, not one per entry.
    if (c.depth > 0) {
      PageCache::Handle h;
      if (Status g = Get(c.top().page, &h); g != kOk) return g;
      const Page& p = h.page();
      int& i = c.top().index;
      if (i < 1 || i > p.count) return err::kInconsistent;
      if (p.IsLeaf()) {
        while (i < p.count) {
          const Item& it = p.At(++i);
          if (!in_range(it.key)) return kOk;  // the cursor rests on the entry past the range
          k = it.key;
          // The sink gets references into the pinned page and must copy what it keeps. ref is not
          // updated here, because StepNext works from the valid cursor.
          sink(it.key, it.ref);
          if (++collected == max) return kOk;
        }
      }
    }
    s = StepNext(&k, &ref);
  }
  // The end of the index is a normal end of the collection. After another error, the entries
  // already handed to the sink stay there.
  return s == kOk || IsNotFoundNumber(s) ? kOk : s;
}

// The smallest key above `key` among keys of at most L bytes: the key with a byte 0 appended
// when it is shorter than L; otherwise the key with its trailing 255 bytes dropped and its last
// remaining byte raised by 1 (none when every byte is 255).
Status BTree::FindAbove(KeyBytes* key, std::int32_t* ref) {
  KeyBytes next = *key;
  const int length = ks_.length;
  // A key longer than the index allows is cut to length first, and the successor of the cut key is
  // looked for.
  if (next.len > length) next.len = static_cast<std::uint8_t>(length);
  if (next.len < length) {
    next.bytes[next.len++] = 0;
  } else {
    while (next.len > 0 && next.bytes[next.len - 1] == 0xFF) --next.len;
    if (next.len == 0) {
      ks_.cursor.Rewind();
      return err::kNoneAbove;
    }
    // With a length of 3, the bytes 41 FF FF become the single byte 42, which sorts above every
    // key beginning with 41.
    ++next.bytes[next.len - 1];
  }
  Status s = FindAtLeast(&next, ref);
  if (s == kOk) {
    *key = next;
    return kOk;
  }
  return IsNotFoundNumber(s) ? err::kNoneAbove : s;
}

Status BTree::RefExists(const KeyBytes& key, std::int32_t ref, bool* exists) {
  *exists = false;
  // With reference 0, or in an index without duplicates, an entry with the key is enough, whatever
  // its reference.
  const bool with_ref = dup() && ref != 0;
  std::int32_t page = ks_.header.root_page;
  // Walks down without touching the cursor, so a caller's position in the index survives; depth is
  // therefore counted here instead of by Push.
  for (int depth = 1; page != 0; ++depth) {
    if (depth > kMaxTreeHeight) return err::kInconsistent;
    PageCache::Handle h;
    if (Status s = Get(page, &h); s != kOk) return s;
    bool equal = false;
    const int m = Position(h.page(), key, ref, with_ref, &equal);
    if (equal) {
      *exists = true;
      return kOk;
    }
    page = h.page().Child(m);
  }
  return kOk;
}

// ---- insertion ----------------------------------------------------------------------------

Status BTree::Insert(const KeyBytes& key, std::int32_t ref) {
  // Splits and rotations move entries between pages, so a stored path would no longer fit.
  ks_.cursor.valid = false;
  KeyHeader& hdr = ks_.header;
  if (hdr.root_page == 0) {
    PageCache::Handle h;
    if (Status s = NewPage(&h); s != kOk) return s;
    h.page().items[0] = {ref, 0, key};
    h.page().count = 1;
    h.MarkDirty();
    hdr.root_page = h.number();
  } else {
    Pending top;
    // InsertInto sets this when it reaches the leaf level, which gives the present height of the
    // tree.
    leaf_depth_ = 0;
    if (Status s = InsertInto(hdr.root_page, 1, key, ref, &top); s != kOk) return s;
    // The root has no neighbour to share with, so a full root is split and a new root placed above
    // it. This is the one way the tree grows in height.
    if (top.full) {
      if (leaf_depth_ >= kMaxTreeHeight) return err::kInconsistent;  // a 7th level
      PageCache::Handle old_root;
      if (Status s = Get(hdr.root_page, &old_root); s != kOk) return s;
      Item up;
      if (Status s = Split(old_root, top, &up); s != kOk) return s;
      PageCache::Handle root;
      if (Status s = NewPage(&root); s != kOk) return s;
      root.page().leftmost = hdr.root_page;
      root.page().items[0] = up;
      root.page().count = 1;
      root.MarkDirty();
      hdr.root_page = root.number();
    }
  }
  // This also marks the header dirty, which covers a changed root_page.
  CountEntries(1);
  return kOk;
}

Status BTree::Visit(std::int32_t page, int depth, const KeyBytes& key, std::int32_t ref,
                    PageCache::Handle* h, int* m, bool* equal) {
  if (depth > kMaxTreeHeight) return err::kInconsistent;
  if (Status s = Get(page, h); s != kOk) return s;
  *m = Position(h->page(), key, ref, dup(), equal);
  return kOk;
}

void BTree::CountEntries(int delta) {
  ks_.header.entry_count = AddWrapping(ks_.header.entry_count, delta);
  ks_.header_dirty = true;
}

// Nothing is changed on the way down, so a duplicate found at any level leaves the pages as they
// were. When this page is full it is not touched either: out carries the item and its place to the
// caller, which makes the room.
Status BTree::InsertInto(std::int32_t page, int depth, const KeyBytes& key, std::int32_t ref,
                         Pending* out) {
  PageCache::Handle h;
  bool equal = false;
  int m = 0;
  if (Status s = Visit(page, depth, key, ref, &h, &m, &equal); s != kOk) return s;
  if (equal) return err::kDuplicate;
  Item pending{ref, 0, key};
  if (!h.page().IsLeaf()) {
    const std::int32_t child = h.page().Child(m);
    // The pin is released before going deeper, so the recursion does not hold a buffer for each
    // level; the page is fetched again if it has to take an item.
    h.Reset();
    Pending sub;
    if (Status s = InsertInto(child, depth + 1, key, ref, &sub); s != kOk) return s;
    out->full = false;
    if (!sub.full) return kOk;
    bool handed_up = false;
    if (Status s = RelieveChild(page, m, sub, &handed_up, &pending); s != kOk) return s;
    if (!handed_up) return kOk;
    if (Status s = Get(page, &h); s != kOk) return s;
  } else {
    leaf_depth_ = depth;
  }
  Page& p = h.page();
  if (p.count < kMaxItems) {
    // m still fits after a split of child m: the parent was not changed, and the item handed up
    // belongs directly after that child, with the new page as its right child.
    InsertAt(&p, m, pending);
    h.MarkDirty();
    out->full = false;
    return kOk;
  }
  *out = {true, m, pending};
  return kOk;
}

// Child c of `parent` is full and must take sub.item: rotate with a neighbour that has room,
// else split the child and hand its middle item up.
Status BTree::RelieveChild(std::int32_t parent, int c, const Pending& sub, bool* handed_up,
                           Item* up) {
  PageCache::Handle ph;
  if (Status s = Get(parent, &ph); s != kOk) return s;
  Page& P = ph.page();
  if (P.count == 0 || c > P.count) return err::kInconsistent;
  // The right neighbour is preferred; only the last child uses its left one. The other neighbour
  // is not tried when the chosen one is full.
  const bool right_neighbour = c < P.count;
  const int left_c = right_neighbour ? c : c - 1;
  const int sep = left_c + 1;  // the parent's item between the two pages
  PageCache::Handle full;
  PageCache::Handle nb;
  if (Status s = Get(P.Child(c), &full); s != kOk) return s;
  if (Status s = Get(P.Child(right_neighbour ? c + 1 : c - 1), &nb); s != kOk) return s;
  if (full.number() == nb.number() || full.page().IsLeaf() != nb.page().IsLeaf()) {
    return err::kInconsistent;  // a damaged parent naming one page twice, or mixed levels
  }
  const int n = nb.page().count;
  if (n >= kMaxItems) {
    // Both pins are let go before Split asks the cache for a buffer for the new page.
    nb.Reset();
    ph.Reset();
    *handed_up = true;
    return Split(full, sub, up);
  }
  Page& L = right_neighbour ? full.page() : nb.page();
  Page& R = right_neighbour ? nb.page() : full.page();
  Run run;
  run.leftmost = L.leftmost;
  Item separator = P.At(sep);
  // In the run the separator becomes an ordinary item of the child level, so its link must be the
  // child between the two pages.
  separator.right = R.leftmost;
  if (right_neighbour) {
    run.AppendPage(L, sub.pos, &sub.item);
    run.Append(separator);
    run.AppendPage(R);
  } else {
    run.AppendPage(L);
    run.Append(separator);
    run.AppendPage(R, sub.pos, &sub.item);
  }
  // Together there are n + 64 items: 62 and the new one, the separator and the neighbour's n. With
  // n = 40 that is 104: the full page keeps 52, one goes up and the neighbour has 51. With n = 61
  // both pages end at 62, which just fits.
  const int full_side = (n + 64) / 2;
  // s counts the items of the left page, so when the full page is on the right it is the
  // neighbour's share.
  const int s = right_neighbour ? full_side : n + 63 - full_side;
  Redistribute(run, s, &L, &P, sep, &R);
  ph.MarkDirty();
  full.MarkDirty();
  nb.MarkDirty();
  *handed_up = false;
  return kOk;
}

// Of the 63 items in order, 1..31 stay, 32 goes up, 33..63 go to a new page.
Status BTree::Split(PageCache::Handle& full, const Pending& sub, Item* up) {
  PageCache::Handle fresh;
  if (Status s = NewPage(&fresh); s != kOk) return s;
  Run run;
  run.leftmost = full.page().leftmost;
  run.AppendPage(full.page(), sub.pos, &sub.item);
  Distribute(run, kMinItems, &full.page(), up, &fresh.page());
  up->right = fresh.number();
  full.MarkDirty();
  fresh.MarkDirty();
  return kOk;
}

// ---- deletion -----------------------------------------------------------------------------

Status BTree::Erase(const KeyBytes& key, std::int32_t ref) {
  ks_.cursor.valid = false;
  KeyHeader& hdr = ks_.header;
  if (hdr.root_page == 0) return err::kEraseNotFound;
  bool short_root = false;
  // short_root is not used: the root may hold fewer than 31 items, and only an empty root needs
  // action.
  if (Status s = EraseFrom(hdr.root_page, 1, key, ref, &short_root); s != kOk) return s;
  PageCache::Handle root;
  if (Status s = Get(hdr.root_page, &root); s != kOk) return s;
  if (root.page().count == 0) {
    // An empty inner root has one child left, which becomes the root and lowers the tree by a
    // level. For an empty leaf this is 0, and the tree is empty.
    const std::int32_t below = root.page().leftmost;
    if (Status s = FreePage(root); s != kOk) return s;
    hdr.root_page = below;
  }
  CountEntries(-1);
  return kOk;
}

Status BTree::IsShort(std::int32_t page, bool* short_page) {
  PageCache::Handle h;
  if (Status s = Get(page, &h); s != kOk) return s;
  *short_page = h.page().count < kMinItems;
  return kOk;
}

// If the entry is missing, the error comes back from the leaf before any page has been changed.
// Otherwise short_page tells the caller whether this page now needs FixShort.
Status BTree::EraseFrom(std::int32_t page, int depth, const KeyBytes& key, std::int32_t ref,
                        bool* short_page) {
  PageCache::Handle h;
  bool equal = false;
  int m = 0;
  if (Status s = Visit(page, depth, key, ref, &h, &m, &equal); s != kOk) return s;
  if (h.page().IsLeaf()) {
    if (!equal) return err::kEraseNotFound;
    RemoveAt(&h.page(), m + 1);
    h.MarkDirty();
    *short_page = h.page().count < kMinItems;
    return kOk;
  }
  // When item m + 1 is the entry itself, Child(m) is the subtree just below it, whose last entry
  // is its predecessor.
  const std::int32_t child = h.page().Child(m);
  h.Reset();
  bool child_short = false;
  if (equal) {
    // An inner entry takes its predecessor's reference and key, which leaves its leaf.
    Item pred;
    if (Status s = RemoveLast(child, depth + 1, &pred, &child_short); s != kOk) return s;
    if (Status s = Get(page, &h); s != kOk) return s;
    h.page().At(m + 1).ref = pred.ref;
    // The right link is left as it is, since the subtree above this place has not changed.
    h.page().At(m + 1).key = pred.key;
    h.MarkDirty();
    h.Reset();
  } else {
    if (Status s = EraseFrom(child, depth + 1, key, ref, &child_short); s != kOk) return s;
  }
  if (child_short) {
    if (Status s = FixShort(page, m); s != kOk) return s;
  }
  // The page is read again because a merge in FixShort may have taken an item out of it.
  return IsShort(page, short_page);
}

// Takes the greatest entry out of a subtree by following the last child down to a leaf, and
// repairs short pages on the way back.
Status BTree::RemoveLast(std::int32_t page, int depth, Item* out, bool* short_page) {
  if (depth > kMaxTreeHeight) return err::kInconsistent;
  PageCache::Handle h;
  if (Status s = Get(page, &h); s != kOk) return s;
  Page& p = h.page();
  if (p.count == 0) return err::kInconsistent;
  if (p.IsLeaf()) {
    *out = p.At(p.count);
    --p.count;
    h.MarkDirty();
    *short_page = p.count < kMinItems;
    return kOk;
  }
  const int c = p.count;
  const std::int32_t child = p.Child(c);
  h.Reset();
  bool child_short = false;
  if (Status s = RemoveLast(child, depth + 1, out, &child_short); s != kOk) return s;
  if (child_short) {
    if (Status s = FixShort(page, c); s != kOk) return s;
  }
  return IsShort(page, short_page);
}

// Child c of `parent` has fallen below 31 items: borrow from a neighbour with 32 or more,
// else merge the pair into the left page and free the right one.
Status BTree::FixShort(std::int32_t parent, int c) {
  PageCache::Handle ph;
  if (Status s = Get(parent, &ph); s != kOk) return s;
  Page& P = ph.page();
  if (P.count == 0 || c > P.count) return err::kInconsistent;
  const bool right_neighbour = c < P.count;
  const int left_c = right_neighbour ? c : c - 1;
  const int sep = left_c + 1;
  PageCache::Handle lh;
  PageCache::Handle rh;
  if (Status s = Get(P.Child(left_c), &lh); s != kOk) return s;
  if (Status s = Get(P.Child(sep), &rh); s != kOk) return s;
  Page& L = lh.page();
  Page& R = rh.page();
  if (lh.number() == rh.number() || L.IsLeaf() != R.IsLeaf()) return err::kInconsistent;
  const int short_count = right_neighbour ? L.count : R.count;
  const int n = right_neighbour ? R.count : L.count;
  // k items move to the short page, which evens out the pair. A short page of 30 beside 62 gives k
  // = 16 and 46 on each side; beside 32, k = 1 and 31 each. Beside 31, k = 0, and the merge makes
  // 30 + 1 + 31 = 62, exactly a full page.
  const int k = (n - 30) / 2;
  Run run;
  run.leftmost = L.leftmost;
  run.AppendPage(L);
  Item separator = P.At(sep);
  separator.right = R.leftmost;
  run.Append(separator);
  run.AppendPage(R);
  if (k >= 1) {
    // The short page ends with short_count + k items; when it is the right one, the left page gets
    // the rest less the separator.
    const int s = right_neighbour ? short_count + k : run.n - 1 - (short_count + k);
    Redistribute(run, s, &L, &P, sep, &R);
    ph.MarkDirty();
    lh.MarkDirty();
    rh.MarkDirty();
    return kOk;
  }
  if (run.n > kMaxItems) return err::kInconsistent;
  L.leftmost = run.leftmost;
  L.count = static_cast<std::uint16_t>(run.n);
  std::copy(run.items, run.items + run.n, L.items);
  lh.MarkDirty();
  // The separator has come down into the left page; removing it here also drops the parent's link
  // to the right page, which can then be freed.
  RemoveAt(&P, sep);
  ph.MarkDirty();
  return FreePage(rh);
}

// With root_page 0 searches end at once, and with page_count 0 Get refuses every page number. The
// cached pages of this key are dropped along with them.
void BTree::Clear() {
  cache_.DropKey(&index_, key_);
  KeyHeader& h = ks_.header;
  h.entry_count = 0;
  h.first_free_page = kNoPage;
  h.free_page_count = 0;
  h.page_count = 0;
  h.root_page = 0;
  ks_.cursor.Rewind();
  ks_.header_dirty = true;
}

// ---- invariant checker --------------------------------------------------------------------

Status BTree::CheckPage(std::int32_t page, int depth, const Item* lo, const Item* hi,
                        int* leaf_depth, std::int64_t* entries, std::vector<bool>* seen,
                        std::string* problem) {
  auto fail = [&](const std::string& what) {
    *problem = "page " + std::to_string(page) + ": " + what;
    return err::kInconsistent;
  };
  if (depth > kMaxTreeHeight) return fail("deeper than 6 levels");
  if (page < 1 || page > ks_.header.page_count) return fail("number out of range");
  // The range check above must come first, as the page number indexes seen. Meeting a page twice
  // also stops a circle of links.
  if ((*seen)[static_cast<std::size_t>(page)]) return fail("reached twice");
  (*seen)[static_cast<std::size_t>(page)] = true;
  PageCache::Handle h;
  // The comma keeps the read error as the result, while fail only sets the text.
  if (Status s = Get(page, &h); s != kOk) return fail("unreadable"), s;
  // The page stays pinned while its subtree is walked: at most one pin per level (6), which
  // the smallest pool holds.
  const Page& p = h.page();
  const bool root = depth == 1;
  if (p.count > kMaxItems || p.count < (root ? 1 : kMinItems)) {
    return fail("holds " + std::to_string(p.count) + " items");
  }
  for (int i = 0; i < p.count; ++i) {
    const Item& it = p.items[i];
    // lo and hi are the parent items on either side of this page, null at the outer edges of the
    // tree. Comparing the first item with lo, neighbours with each other and the last item with hi
    // bounds all the items.
    const Item* prev = i == 0 ? lo : &p.items[i - 1];
    if (prev && CompareEntries(prev->key, prev->ref, it.key, it.ref, dup()) >= 0) {
      return fail("item " + std::to_string(i + 1) + " out of order");
    }
    if (it.key.len > ks_.length) return fail("key too long");
  }
  const Item& last = p.items[p.count - 1];
  if (hi && CompareEntries(last.key, last.ref, hi->key, hi->ref, dup()) >= 0) {
    return fail("last item above its bound");
  }
  *entries += p.count;
  if (p.IsLeaf()) {
    // The first leaf reached sets the depth that the other leaves must match; 0 means none so far.
    if (*leaf_depth == 0) *leaf_depth = depth;
    return *leaf_depth == depth ? kOk : fail("leaf depth differs");
  }
  for (int i = 0; i <= p.count; ++i) {
    const Item* clo = i == 0 ? lo : &p.items[i - 1];
    const Item* chi = i == p.count ? hi : &p.items[i];
    Status s = CheckPage(p.Child(i), depth + 1, clo, chi, leaf_depth, entries, seen, problem);
    if (s != kOk) return s;
  }
  return kOk;
}

Status BTree::CheckInvariants(std::string* problem, bool free_chain) {
  const KeyHeader& h = ks_.header;
  if (h.page_count < 0) return *problem = "negative PageCount", err::kInconsistent;
  // Indexed by page number from 1, so place 0 stays unused.
  std::vector<bool> seen(static_cast<std::size_t>(h.page_count) + 1, false);
  std::int64_t entries = 0;
  int leaf_depth = 0;
  if (h.root_page != 0) {
    Status s = CheckPage(h.root_page, 1, nullptr, nullptr, &leaf_depth, &entries, &seen, problem);
    if (s != kOk) return s;
  }
  if (entries != h.entry_count) {
    return *problem = "EntryCount " + std::to_string(h.entry_count) + " but " +
                      std::to_string(entries) + " entries",
           err::kInconsistent;
  }
  // Without free_chain only the tree and its entry count are checked.
  if (!free_chain) return kOk;
  std::int32_t free_page = h.first_free_page;
  for (std::int32_t n = 0; free_page != kNoPage; ++n) {
    // seen still holds the tree's pages, so a page both in the tree and free is caught, as is one
    // that is twice in the chain. The count bounds the loop.
    if (n >= h.free_page_count || free_page < 1 || free_page > h.page_count ||
        seen[static_cast<std::size_t>(free_page)]) {
      return *problem = "free chain broken at page " + std::to_string(free_page),
             err::kInconsistent;
    }
    seen[static_cast<std::size_t>(free_page)] = true;
    if (Status s = index_.ReadFreeLink(key_, free_page, &free_page); s != kOk) return s;
  }
  // Every page up to page_count must by now have been met in the tree or in the free chain.
  for (std::int32_t p = 1; p <= h.page_count; ++p) {
    if (!seen[static_cast<std::size_t>(p)]) {
      return *problem = "page " + std::to_string(p) + " neither in the tree nor free",
             err::kInconsistent;
    }
  }
  return kOk;
}

}  // namespace tomo::store
