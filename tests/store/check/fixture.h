// A tiny builder of fileblock files for the checker's tests: the data header, record slots with
// their erased chain, key headers and B-tree pages are described as values, changed by a test to
// plant one fault, and written byte by byte in the store's layout.
//
// Records of the fixture: bytes 0-3 the store's mark, byte 4 a key length, then the key text;
// every key k indexes that text cut to key k's length.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/check/checker.h"

namespace tomo::store::check::testing {

inline void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(u >> (8 * i));
}
inline void Put16(std::vector<std::uint8_t>& b, std::size_t at, int v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

constexpr int kItems = 62;
constexpr int PageSizeFor(int keyLength) {
  return 6 + kItems * (4 + 4 + 1 + keyLength);
}

struct ItemSpec {
  std::int32_t ref = 0;
  std::int32_t child = 0;
  std::string key;
  int keyLengthByte = -1;  // -1: the key's size
};
struct PageSpec {
  int count = -1;  // -1: the number of items
  std::int32_t leftmost = 0;
  std::vector<ItemSpec> items;
  std::optional<std::int32_t> freeLink;  // a freed page: its first four bytes
};
struct KeySpec {
  int length = 10;
  std::uint8_t dups = 1;
  std::uint8_t reserved = 0;
  std::int32_t firstFree = -1;
  std::int32_t freeCount = 0;
  std::int32_t pageCount = 0;
  std::int32_t pageSize = 0;  // 0: 62 L + 564
  std::int32_t root = 0;
  std::int32_t entryCount = 0;
  std::map<std::int32_t, PageSpec> pages;
};

// A tree shape: a leaf of n items, or an inner page over children (one item between each two).
struct Shape {
  int leafItems = 0;
  std::vector<Shape> children;
};
inline Shape Leaf(int n) {
  return Shape{n, {}};
}
inline Shape Inner(std::vector<Shape> children) {
  return Shape{0, std::move(children)};
}
inline int EntriesOf(const Shape& s) {
  if (s.children.empty()) return s.leafItems;
  int n = static_cast<int>(s.children.size()) - 1;
  for (const Shape& c : s.children) n += EntriesOf(c);
  return n;
}

struct Entry {
  std::string key;
  std::int32_t ref;
};

class Fixture {
 public:
  std::int32_t recordLength = 32;
  std::int32_t firstFree = -1;
  std::int32_t freeCount = 0;
  std::optional<std::int32_t> highest;   // default: slots - 1
  std::optional<std::int32_t> keyCount;  // default: keys.size()
  std::uint8_t updateFlag = 0;
  std::vector<std::vector<std::uint8_t>> slots{std::vector<std::uint8_t>()};  // [0] unused
  std::vector<KeySpec> keys;

  // A live record with the given key text; returns its number.
  std::int32_t AddRecord(const std::string& text) {
    std::vector<std::uint8_t> r(static_cast<std::size_t>(recordLength), 0);
    r[4] = static_cast<std::uint8_t>(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) r[5 + i] = static_cast<std::uint8_t>(text[i]);
    slots.push_back(r);
    return static_cast<std::int32_t>(slots.size() - 1);
  }
  // Erases a record onto the head of the chain, as the store does.
  void Erase(std::int32_t recno) {
    Put32(slots[recno], 0, firstFree);
    firstFree = recno;
    ++freeCount;
  }
  // Fills key k's tree with the entries in the given shape; pages numbered from 1 in pre-order.
  void BuildTree(KeySpec& key, const Shape& shape, const std::vector<Entry>& entries) {
    std::size_t next = 0;
    key.pages.clear();
    key.pageCount = 0;
    key.root = Build(key, shape, entries, next);
    key.entryCount = static_cast<std::int32_t>(next);
  }
  // Adds a freed page at the end of key's pages, at the head of its free chain.
  void AddFreePage(KeySpec& key) {
    const std::int32_t p = ++key.pageCount;
    key.pages[p].freeLink = key.firstFree;
    key.firstFree = p;
    ++key.freeCount;
  }

  std::vector<std::uint8_t> DataBytes() const {
    std::vector<std::uint8_t> b(slots.size() * static_cast<std::size_t>(recordLength), 0);
    Put32(b, 0, firstFree);
    Put32(b, 4, freeCount);
    Put32(b, 8, highest.value_or(static_cast<std::int32_t>(slots.size()) - 1));
    Put32(b, 12, recordLength);
    Put32(b, 16, keyCount.value_or(static_cast<std::int32_t>(keys.size())));
    b[20] = updateFlag;
    for (std::size_t n = 1; n < slots.size(); ++n) {
      for (std::size_t i = 0; i < slots[n].size() && i < static_cast<std::size_t>(recordLength);
           ++i) {
        b[n * recordLength + i] = slots[n][i];
      }
    }
    return b;
  }

  std::vector<std::uint8_t> IndexBytes() const {
    std::size_t slot = 0;
    std::int32_t maxPages = 0;
    for (const KeySpec& k : keys) {
      slot += static_cast<std::size_t>(PageSizeFor(k.length));
      maxPages = std::max(maxPages, k.pageCount);
    }
    std::vector<std::uint8_t> b((static_cast<std::size_t>(maxPages) + 1) * slot, 0);
    std::size_t off = 0;
    for (const KeySpec& k : keys) {
      Put32(b, off + 0, k.firstFree);
      Put32(b, off + 4, k.freeCount);
      Put32(b, off + 8, k.pageCount);
      Put32(b, off + 12, k.pageSize ? k.pageSize : PageSizeFor(k.length));
      Put32(b, off + 16, k.root);
      b[off + 20] = k.dups;
      b[off + 21] = k.reserved;
      Put32(b, off + 22, k.entryCount);
      for (const auto& [p, page] : k.pages) {
        const std::size_t at = static_cast<std::size_t>(p) * slot + off;
        if (at + PageSizeFor(k.length) > b.size()) continue;
        if (page.freeLink) {
          Put32(b, at, *page.freeLink);
          continue;
        }
        Put16(b, at, page.count >= 0 ? page.count : static_cast<int>(page.items.size()));
        Put32(b, at + 2, page.leftmost);
        for (std::size_t i = 0; i < page.items.size() && i < kItems; ++i) {
          const ItemSpec& it = page.items[i];
          const std::size_t ia = at + 6 + i * (9 + k.length);
          Put32(b, ia, it.ref);
          Put32(b, ia + 4, it.child);
          b[ia + 8] = static_cast<std::uint8_t>(
              it.keyLengthByte >= 0 ? it.keyLengthByte : static_cast<int>(it.key.size()));
          for (std::size_t c = 0; c < it.key.size() && c < static_cast<std::size_t>(k.length);
               ++c) {
            b[ia + 9 + c] = static_cast<std::uint8_t>(it.key[c]);
          }
        }
      }
      off += static_cast<std::size_t>(PageSizeFor(k.length));
    }
    return b;
  }

  // The entries key k must hold: the live records' texts cut to the key length, ascending.
  std::vector<Entry> LiveEntries(const KeySpec& key) const {
    std::vector<Entry> out;
    for (std::size_t n = 1; n < slots.size(); ++n) {
      const auto& r = slots[n];
      if (r[0] | r[1] | r[2] | r[3]) continue;
      std::string text(reinterpret_cast<const char*>(&r[5]), r[4]);
      out.push_back(Entry{text.substr(0, static_cast<std::size_t>(key.length)),
                          static_cast<std::int32_t>(n)});
    }
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
      return a.key != b.key ? a.key < b.key : a.ref < b.ref;
    });
    return out;
  }

 private:
  std::int32_t Build(KeySpec& key, const Shape& s, const std::vector<Entry>& entries,
                     std::size_t& next) {
    const std::int32_t p = ++key.pageCount;
    key.pages[p] = PageSpec{};
    auto take = [&]() {
      const Entry& e = entries.at(next++);
      return ItemSpec{e.ref, 0, e.key};
    };
    if (s.children.empty()) {
      for (int i = 0; i < s.leafItems; ++i) key.pages[p].items.push_back(take());
      return p;
    }
    const std::int32_t first = Build(key, s.children[0], entries, next);
    key.pages[p].leftmost = first;
    for (std::size_t c = 1; c < s.children.size(); ++c) {
      ItemSpec it = take();
      it.child = Build(key, s.children[c], entries, next);
      key.pages[p].items.push_back(it);
    }
    return p;
  }
};

// The fixture's key rule for the checker: every key indexes the record's text.
inline ExpectedKeysFn FixtureKeys(std::vector<int> lengths) {
  return [lengths](std::span<const std::uint8_t> r) {
    std::vector<KeyEntry> out;
    const std::string text(reinterpret_cast<const char*>(r.data() + 5),
                           std::min<std::size_t>(r[4], r.size() - 5));
    for (std::size_t k = 0; k < lengths.size(); ++k) {
      out.push_back(
          KeyEntry{static_cast<int>(k + 1), text.substr(0, static_cast<std::size_t>(lengths[k]))});
    }
    return out;
  };
}

inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}
inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tomo::store::check::testing
