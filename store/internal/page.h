// The unpacked, in-memory form of an index page and the order of entries.
//
// On disk an item takes L + 9 bytes (index_file.h); in memory every item has room for the
// longest key (30 bytes), so the tree code does not depend on the key length. Items are
// numbered from 1 as in the file format; items[i - 1] holds item i.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

namespace tomo::store {

constexpr int kMaxItems = 62;      // items per page, every key length
constexpr int kMinItems = 31;      // items of a page other than the root
constexpr int kKeyRoom = 30;       // longest key
constexpr int kMaxTreeHeight = 6;  // cursor levels; the deepest tree the store handles

// A key string of 0..30 bytes compared as unsigned bytes.
struct KeyBytes {
  std::uint8_t len = 0;
  std::uint8_t bytes[kKeyRoom] = {};

  static KeyBytes From(const std::string& s) {
    KeyBytes k;
    k.len = static_cast<std::uint8_t>(std::min<std::size_t>(s.size(), kKeyRoom));
    std::memcpy(k.bytes, s.data(), k.len);
    return k;
  }
  std::string ToString() const { return std::string(reinterpret_cast<const char*>(bytes), len); }
};

// Byte-wise unsigned comparison over the shorter length; a prefix sorts first. The sign is
// the answer. Eight bytes at a time, read as big-endian words (the descent of every key insert
// compares a key with half a dozen items per page).
inline int CompareKeys(const KeyBytes& a, const KeyBytes& b) {
  const int n = std::min(a.len, b.len);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::memcpy(&x, a.bytes + i, 8);
    std::memcpy(&y, b.bytes + i, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
      }
      return x < y ? -1 : 1;
    }
  }
  for (; i < n; ++i) {
    if (a.bytes[i] != b.bytes[i]) return a.bytes[i] < b.bytes[i] ? -1 : 1;
  }
  return int{a.len} - int{b.len};
}

struct Item {
  std::int32_t ref = 0;    // record number of the entry
  std::int32_t right = 0;  // page of the entries between this item and the next; 0 in a leaf
  KeyBytes key;
};

struct Page {
  std::uint16_t count = 0;    // items in use, 0..62
  std::int32_t leftmost = 0;  // page of the entries below item 1; 0 in a leaf
  Item items[kMaxItems];

  bool IsLeaf() const { return leftmost == 0; }
  // The child to the right of item i (i = 0: the leftmost child).
  std::int32_t Child(int i) const { return i == 0 ? leftmost : items[i - 1].right; }
  void SetChild(int i, std::int32_t page) {
    if (i == 0) {
      leftmost = page;
    } else {
      items[i - 1].right = page;
    }
  }
  const Item& At(int i) const { return items[i - 1]; }
  Item& At(int i) { return items[i - 1]; }
};

// Order of entries: key first; in a key with duplicates the reference breaks ties.
inline int CompareEntries(const KeyBytes& ka, std::int32_t ra, const KeyBytes& kb, std::int32_t rb,
                          bool duplicates) {
  if (int c = CompareKeys(ka, kb); c != 0) return c;
  if (!duplicates) return 0;
  return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

}  // namespace tomo::store
