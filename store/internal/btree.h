// The B-tree of one key: search, the cursor and its steps, insertion with rotation and
// splitting, deletion with borrowing and merging.
//
// Tree invariants (checked by CheckInvariants):
//   1. All leaves lie at the same depth, at most kMaxTreeHeight (6) levels.
//   2. Every page other than the root holds 31..62 items; the root 1..62, or RootPage is 0.
//   3. Entries ascend strictly in entry order (key, then reference in a key with duplicates),
//      across pages as well; an inner page has a child beside every item, a leaf none.
//   4. EntryCount is the number of entries; every page 1..PageCount is in the tree or on the
//      free chain, once.
// Every walk is bounded: descents stop at 6 levels, page numbers are checked against
// PageCount and item counts against 62 before use (10170 otherwise).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/errors.h"
#include "store/internal/index_file.h"
#include "store/internal/page.h"
#include "store/internal/page_cache.h"

namespace tomo::store {

class BTree {
 public:
  BTree(PageCache& cache, IndexFile& index, int key)
      : cache_(cache), index_(index), key_(key), ks_(index.key(key)) {}

  // Finds the first entry with key equal to `key` (10200 when none); gives its reference.
  Status FindExact(const KeyBytes& key, std::int32_t* ref);
  // Finds the first entry with key >= `key` (10210); gives its key and reference.
  Status FindAtLeast(KeyBytes* key, std::int32_t* ref);
  // Finds the first entry with key > `key` (10240); gives its key and reference.
  Status FindAbove(KeyBytes* key, std::int32_t* ref);
  // Step to the next / previous entry (10250 / 10260 at the ends). key/ref are the entry last
  // returned; they find the place again when the cursor is not valid.
  Status StepNext(KeyBytes* key, std::int32_t* ref);
  Status StepPrev(KeyBytes* key, std::int32_t* ref);
  void Rewind() { ks_.cursor.Rewind(); }
  // Appends to *refs the references of the entries whose key equals `key` (prefix false) or
  // begins with it (prefix true), in entry order, at most max of them: FindAtLeast, then
  // StepNext while the entry is in the range, leaving the cursor as that loop does.
  Status CollectRange(const KeyBytes& key, bool prefix, std::int32_t max,
                      std::vector<std::int32_t>* refs);
  // Hands sink(key, ref) the entries whose key begins with `prefix`, in entry order, at most
  // max of them: from the first entry at or above prefix, or (after not null) from the entry
  // following (*after, after_ref), found by a fresh search. The cursor is left as CollectRange
  // leaves it.
  using EntrySink = std::function<void(const KeyBytes& key, std::int32_t ref)>;
  Status CollectEntries(const KeyBytes& prefix, const KeyBytes* after, std::int32_t after_ref,
                        std::int32_t max, const EntrySink& sink);
  // Whether the entry exists (reference compared only with duplicates and ref != 0). The
  // cursor is not moved.
  Status RefExists(const KeyBytes& key, std::int32_t ref, bool* exists);

  // Adds (key, ref); 10230 when an equal entry exists. Pre: key.len <= the key's length.
  Status Insert(const KeyBytes& key, std::int32_t ref);
  // Removes (key, ref), ref compared only in a key with duplicates; 10220 when absent.
  Status Erase(const KeyBytes& key, std::int32_t ref);
  // Empties the tree: drops its cached pages unwritten and resets the header in memory.
  void Clear();

  // Walks the whole tree and checks the invariants above (with free_chain, also the free-page
  // chain on disk); on a violation returns 10170 and describes it in *problem.
  Status CheckInvariants(std::string* problem, bool free_chain = true);

 private:
  struct Pending {  // an item a full page could not take: to be placed after item `pos`
    bool full = false;
    int pos = 0;
    Item item;
  };

  bool dup() const { return ks_.duplicates(); }
  Status Get(std::int32_t page, PageCache::Handle* h);
  Status NewPage(PageCache::Handle* h);
  Status FreePage(PageCache::Handle& h);
  int Position(const Page& p, const KeyBytes& key, std::int32_t ref, bool with_ref,
               bool* equal) const;

  Status Search(const KeyBytes& key, std::int32_t ref, bool* found, std::int32_t* found_ref);
  // The loop of CollectRange and CollectEntries: s and (k, ref) are the result of the first
  // find or step; collects while in_range(k), at most max entries.
  template <class InRange, class Sink>
  Status CollectWhile(Status s, KeyBytes k, std::int32_t ref, const InRange& in_range,
                      std::int32_t max, const Sink& sink);
  Status Push(std::int32_t page, int index);
  Status Deliver(KeyBytes* key, std::int32_t* ref);  // the item the cursor rests on

  // Page `page` at `depth` of a descent (kInconsistent past the tree's height) and the
  // place of (key, ref) in it: *m as Position gives it, *equal when the item is there.
  Status Visit(std::int32_t page, int depth, const KeyBytes& key, std::int32_t ref,
               PageCache::Handle* h, int* m, bool* equal);
  // The header's entry count moved by delta (one entry added or erased).
  void CountEntries(int delta);

  Status InsertInto(std::int32_t page, int depth, const KeyBytes& key, std::int32_t ref,
                    Pending* out);
  Status RelieveChild(std::int32_t parent, int c, const Pending& sub, bool* handed_up, Item* up);
  Status Split(PageCache::Handle& full, const Pending& sub, Item* up);

  Status EraseFrom(std::int32_t page, int depth, const KeyBytes& key, std::int32_t ref,
                   bool* short_page);
  Status RemoveLast(std::int32_t page, int depth, Item* out, bool* short_page);
  Status FixShort(std::int32_t parent, int c);
  Status IsShort(std::int32_t page, bool* short_page);

  Status CheckPage(std::int32_t page, int depth, const Item* lo, const Item* hi, int* leaf_depth,
                   std::int64_t* entries, std::vector<bool>* seen, std::string* problem);

  PageCache& cache_;
  IndexFile& index_;
  int key_;
  KeyState& ks_;
  int leaf_depth_ = 0;
};

}  // namespace tomo::store
