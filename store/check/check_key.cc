// One key: its tree walked from the root, its free-page chain, and its entries against those
// the records want.
#include "store/check/internal/checker_parts.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace tomo::store::check::internal {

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

void Checker::CheckKey(int k) {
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
        Add(Fault::kPageLost,
            "key " + Num(k) + ": page " + Num(p) + " is neither in the tree nor on the free chain");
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

void Checker::Walk(KeyWalk& w, std::int32_t page, int depth, const std::string& from) {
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

void Checker::Emit(KeyWalk& w, std::int32_t page, int index, const Item& item) {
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
                                      ") does not follow " + Printable(w.last->key) + " (record " +
                                      Num(w.last->ref) + ")");
      w.treeSound = false;
    }
  }
  if (w.compare && w.treeSound) w.compare->Have(e);
  ++w.entries;
  w.last = std::move(e);
}

void Checker::WalkFreeChain(KeyWalk& w) {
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

}  // namespace tomo::store::check::internal
