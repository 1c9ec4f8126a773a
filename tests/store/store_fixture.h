// A started store over a fresh temporary directory, and helpers to look at the files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/system.h"
#include "store/internal/btree.h"
#include "store/internal/engine.h"
#include "store/isam.h"
#include "tests/support/temp_dir.h"

namespace tomo::store::testing {

using Bytes = std::vector<std::uint8_t>;

// StartStore reports this figure as the free memory and LeaveForBuffers subtracts from it, so the
// pool size does not depend on the machine. Both must use the same number.
inline constexpr std::int64_t kTestFreeMemory = 64ll * 1024 * 1024;

// HeapToLeave that gives a pool of exactly n buffers out of kTestFreeMemory.
inline std::int64_t LeaveForBuffers(int n) {
  return kTestFreeMemory - (n + 1) * kPoolBufferBytes;
}

inline KeyDescriptors MakeKeys(std::initializer_list<std::pair<int, int>> keys) {
  // Zeroed first, so the slots after the last given pair stay 0. The list must not hold more pairs
  // than there are slots, and both numbers of a pair are cut to 8 bits.
  KeyDescriptors d{};
  int i = 0;
  for (auto [len, dup] : keys) {
    d[static_cast<std::size_t>(i++)] = {static_cast<std::uint8_t>(len),
                                        static_cast<std::uint8_t>(dup)};
  }
  return d;
}

inline Bytes ReadFileBytes(const std::string& path) {
  // Opened at the end so that tellg() gives the size; the seek back to 0 must come before the
  // read.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // A file that cannot be opened gives the same empty result as an empty file.
  if (!in) return {};
  Bytes b(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return b;
}

inline void WriteFileBytes(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Little-endian. The bytes are widened to unsigned before the shifts, so a top byte of 0x80 or
// more is no signed overflow: FF FF FF FF reads as -1. The caller ensures that at + 3 lies inside
// b.
inline std::int32_t I32At(const Bytes& b, std::size_t at) {
  return static_cast<std::int32_t>(std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 |
                                   std::uint32_t{b[at + 2]} << 16 | std::uint32_t{b[at + 3]} << 24);
}

// The inverse of I32At: -2 is stored as FE FF FF FF. It overwrites in place and never grows b, so
// the four bytes must exist already.
inline void PutI32At(Bytes& b, std::size_t at, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(u >> (8 * i));
}

inline void Put32(Bytes& b, std::size_t at, std::int32_t v) {
  PutI32At(b, at, v);
}

// Key header: FirstFreePage, FreePageCount, PageCount, PageSize, RootPage, AllowDuplicates,
// reserved, EntryCount.
inline void PutKeyHeader(Bytes& b, std::size_t at, std::int32_t free_head, std::int32_t free_count,
                         std::int32_t pages, std::int32_t page_size, std::int32_t root,
                         std::uint8_t dup, std::int32_t entries) {
  Put32(b, at + 0, free_head);
  Put32(b, at + 4, free_count);
  Put32(b, at + 8, pages);
  Put32(b, at + 12, page_size);
  Put32(b, at + 16, root);
  b[at + 20] = dup;
  b[at + 21] = 0;
  // Directly after the reserved byte, so this field is not 4-byte aligned; the header takes 26
  // bytes in all.
  Put32(b, at + 22, entries);
}

struct GoldenItem {
  std::int32_t ref;
  std::int32_t right;
  std::string key;
};

// Page: ItemCount (16-bit), LeftmostChild, then items of L + 9 bytes.
inline void PutPage(Bytes& b, std::size_t at, int key_length, std::int32_t leftmost,
                    const std::vector<GoldenItem>& items) {
  b[at] = static_cast<std::uint8_t>(items.size());
  b[at + 1] = static_cast<std::uint8_t>(items.size() >> 8);
  Put32(b, at + 2, leftmost);
  std::size_t q = at + 6;
  for (const GoldenItem& it : items) {
    Put32(b, q, it.ref);
    Put32(b, q + 4, it.right);
    // The key's real length goes before its characters. A key shorter than key_length leaves the
    // rest of its slot as b had it; a longer one would run into the next item.
    b[q + 8] = static_cast<std::uint8_t>(it.key.size());
    for (std::size_t i = 0; i < it.key.size(); ++i)
      b[q + 9 + i] = static_cast<std::uint8_t>(it.key[i]);
    // The step is fixed whatever the key's own length: with key_length 10 the items start at at +
    // 6, at + 25 and at + 44.
    q += 9 + static_cast<std::size_t>(key_length);
  }
}

// A record of `length` bytes: the 4-byte live mark 0, then `fill`.
inline Bytes MakeRecord(std::int32_t length, std::uint8_t fill) {
  Bytes r(static_cast<std::size_t>(length), fill);
  // The second bound keeps records shorter than the mark inside r. MakeRecord(6, 0xAA) gives 00 00
  // 00 00 AA AA.
  for (int i = 0; i < 4 && i < length; ++i) r[static_cast<std::size_t>(i)] = 0;
  return r;
}

class StoreTest : public ::testing::Test {
 protected:
  static constexpr int kBuffers = 16;

  void SetUp() override { StartStore(kBuffers); }
  void TearDown() override {
    if (TheEngine().initialised) IsamShutdown();
    // Asked again because IsamShutdown can leave the store initialised; without this the next test
    // would start on the old engine state.
    if (TheEngine().initialised) {  // a close failed: free what is left without writing
      for (auto& fb : TheEngine().open) fb->data.Close(), fb->index.Close();
      TheEngine().open.clear();
      TheEngine().cache.Release();
      TheEngine().initialised = false;
    }
    // Comes last and on both paths, so that the figure set by StartStore does not carry over to
    // later tests.
    platform::SetFreeMemoryForTesting(std::nullopt);
  }

  void StartStore(int buffers) {
    // Must precede BTInitIsam, whose argument is worked out from this figure.
    platform::SetFreeMemoryForTesting(kTestFreeMemory);
    const std::uint32_t got = BTInitIsam(0, LeaveForBuffers(buffers), false);
    ASSERT_TRUE(IsamSucceeded()) << IsamError();
    // The low 16 bits of the result hold the number of buffers obtained.
    ASSERT_EQ(static_cast<int>(got & 0xFFFF), buffers);
  }

  std::string Name(const std::string& base = "books") const { return dir_ / base; }

  // Creates and opens a fileblock; fails the test when either step fails.
  Fileblock* CreateOpen(const std::string& base, std::int32_t record_length,
                        std::initializer_list<std::pair<int, int>> keys) {
    FileblockCreate(Name(base), record_length, static_cast<std::int16_t>(keys.size()),
                    MakeKeys(keys));
    // EXPECT rather than ASSERT, since a function that returns a value cannot use ASSERT; the open
    // is therefore still tried after a failed create.
    EXPECT_EQ(IsamError(), 0) << "create";
    return Open(base);
  }
  Fileblock* Open(const std::string& base) {
    Fileblock* fb = nullptr;
    FileblockOpen(fb, Name(base), false, false, false, false);
    EXPECT_EQ(IsamError(), 0) << "open";
    return fb;
  }

  // Walks key k's tree and fails the test on a broken invariant.
  void ExpectTreeSound(Fileblock* fb, int k, bool free_chain = true) {
    std::string problem;
    // Works on the engine's own cache and the open index file, so the fileblock must still be
    // open.
    BTree tree(TheEngine().cache, fb->index, k);
    EXPECT_EQ(tree.CheckInvariants(&problem, free_chain), kOk) << "key " << k << ": " << problem;
  }

  // As a member it outlives TearDown, so the store closes its files while the directory object
  // still exists.
  tomo::testing::TempDir dir_;
};

}  // namespace tomo::store::testing
