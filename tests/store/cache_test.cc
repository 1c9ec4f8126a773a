// The page buffer cache: hits, victims, write-back order, dropping and freed buffers.
#include <algorithm>
#include <list>
#include <random>
#include <tuple>

#include "tests/store/store_fixture.h"

namespace tomo::store::testing {
namespace {

class CacheTest : public StoreTest {
 protected:
  void SetUp() override {
    platform::SetFreeMemoryForTesting(kTestFreeMemory);
    StartStore(6);
    fb_ = CreateOpen("cache", 30, {{1, 1}, {4, 0}});
  }
  PageCache& cache() { return TheEngine().cache; }
  static std::string Num(int i) {
    std::string s = std::to_string(i);
    return std::string(4 - s.size(), '0') + s;
  }
  Fileblock* fb_ = nullptr;
};

// One read per level for a search; the same search again reads nothing.
TEST_F(CacheTest, RepeatedSearchReadsNothing) {
  for (int i = 1; i <= 6000; ++i) KeyInsert(fb_, 2, i, Num(i));
  FileblockFlushAll();
  cache().DropOwner(&fb_->index);
  int height = 0;
  for (std::int32_t p = fb_->index.key(2).header.root_page; p != 0; ++height) {
    PageCache::Handle h;
    ASSERT_EQ(cache().Fetch(&fb_->index, 2, p, &h), kOk);
    p = h.page().leftmost;
  }
  ASSERT_GE(height, 3);
  cache().DropOwner(&fb_->index);
  cache().ResetStats();
  RecNo n = 0;
  KeyFindExact(fb_, 2, n, Num(1777));
  EXPECT_EQ(n, 1777);
  EXPECT_EQ(cache().stats().reads, static_cast<std::uint64_t>(height));
  KeyFindExact(fb_, 2, n, Num(1777));
  EXPECT_EQ(cache().stats().reads, static_cast<std::uint64_t>(height));
  EXPECT_EQ(cache().stats().writes, 0u);
}

TEST_F(CacheTest, ClearOfOneKeyDropsItsBuffersWithoutWriting) {
  for (int i = 1; i <= 100; ++i) {
    KeyInsert(fb_, 1, i, std::string(1, static_cast<char>('A' + i % 26)));
    KeyInsert(fb_, 2, i, Num(i));
  }
  ASSERT_GT(cache().BuffersOf(&fb_->index, 2), 0);
  cache().ResetStats();
  KeyIndexClear(fb_, 2);
  EXPECT_EQ(cache().BuffersOf(&fb_->index, 2), 0);
  EXPECT_EQ(cache().stats().writes, 0u);
  EXPECT_GT(cache().BuffersOf(&fb_->index, 1), 0);
}

TEST_F(CacheTest, WriteOutWritesDirtyPagesLeastRecentlyUsedFirstAndCloseForgets) {
  for (int i = 1; i <= 200; ++i) KeyInsert(fb_, 2, i, Num(i));
  const int dirty = cache().DirtyBuffers();
  ASSERT_GT(dirty, 0);
  cache().ResetStats();
  FileblockFlushAll();
  EXPECT_EQ(cache().stats().writes, static_cast<std::uint64_t>(dirty));
  EXPECT_EQ(cache().DirtyBuffers(), 0);
  EXPECT_GT(cache().BuffersOf(&fb_->index, 0), 0);  // kept after a flush
  PageStore* owner = &fb_->index;
  FileblockClose(fb_);
  EXPECT_EQ(cache().BuffersOf(owner, 0), 0);
}

// A page store in memory that records its calls and fails chosen pages.
class FakeStore final : public PageStore {
 public:
  Status ReadPage(int key, std::int32_t page, Page* out) override {
    reads.push_back(page);
    if (page == fail_read) return err::kReadError;
    out->count = static_cast<std::uint16_t>(page % 7);
    out->leftmost = key;
    return kOk;
  }
  Status WritePage(int, std::int32_t page, const Page&) override {
    writes.push_back(page);
    return page == fail_write ? err::kWriteError : kOk;
  }
  void NoteLostPage() override { ++lost; }
  std::vector<std::int32_t> reads;
  std::vector<std::int32_t> writes;
  std::int32_t fail_read = -1;
  std::int32_t fail_write = -1;
  int lost = 0;
};

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetFreeMemoryForTesting(kTestFreeMemory);
    ASSERT_EQ(pool_.Init(LeaveForBuffers(6)), kOk);
    ASSERT_EQ(pool_.size(), 6);
  }
  void TearDown() override {
    pool_.Release();
    platform::SetFreeMemoryForTesting(std::nullopt);
  }
  void NewDirty(FakeStore* s, std::int32_t page) {
    PageCache::Handle h;
    ASSERT_EQ(pool_.Take(&h), kOk);
    pool_.Assign(h, s, 1, page);
    h.MarkDirty();
  }
  Status Touch(FakeStore* s, std::int32_t page) {
    PageCache::Handle h;
    return pool_.Fetch(s, 1, page, &h);
  }
  PageCache pool_;
};

TEST_F(PoolTest, MissWithEveryBufferDirtyWritesOnlyTheLeastRecentlyUsed) {
  FakeStore s;
  for (int p = 1; p <= 6; ++p) NewDirty(&s, p);
  ASSERT_EQ(Touch(&s, 1), kOk);  // page 2 is now the least recently used
  ASSERT_EQ(Touch(&s, 7), kOk);
  EXPECT_EQ(s.writes, (std::vector<std::int32_t>{2}));
  EXPECT_EQ(s.reads, (std::vector<std::int32_t>{7}));
  EXPECT_EQ(pool_.DirtyBuffers(), 5);
}

// Inner pages (every descent passes through them) are kept before leaves: a miss takes the
// least recently used leaf, unless the three quarters of the ring least recently used (at most
// kVictimScanLimit buffers) hold no leaf, when the least recently used buffer goes as ever.
// FakeStore reads give inner pages, NewDirty makes leaves: pages 1..inner are fetched first,
// then leaves inner + 1 .. inner + leaves are made, filling the pool.
TEST_F(PoolTest, MissTakesTheLeastRecentlyUsedLeafAndKeepsInnerPages) {
  struct Case {
    const char* what;
    int inner;
    int leaves;
    std::int32_t victim;
  };
  const Case cases[] = {
      {"inner pages oldest, leaves newer", 2, 4, 3},
      {"a leaf only beyond the oldest three quarters", 5, 1, 1},
      {"only inner pages in the oldest four", 4, 2, 1},
      {"only inner pages", 6, 0, 1},
      {"large pool: a leaf within the limit", kVictimScanLimit - 1, 41 - kVictimScanLimit,
       kVictimScanLimit},
      {"large pool: leaves only beyond the limit", kVictimScanLimit, 40 - kVictimScanLimit, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int size = c.inner + c.leaves;  // a full pool: a victim must go
    pool_.Release();
    ASSERT_EQ(pool_.Init(LeaveForBuffers(size)), kOk);
    ASSERT_EQ(pool_.size(), size);
    FakeStore s;
    for (int p = 1; p <= c.inner; ++p) ASSERT_EQ(Touch(&s, p), kOk);
    for (int p = c.inner + 1; p <= size; ++p) NewDirty(&s, p);
    s.reads.clear();
    ASSERT_EQ(Touch(&s, 1000), kOk);
    // The victim was written only when it was a dirty leaf; every other page is still there.
    const bool dirty_leaf = c.victim > c.inner;
    EXPECT_EQ(s.writes,
              dirty_leaf ? std::vector<std::int32_t>{c.victim} : std::vector<std::int32_t>{});
    for (int p = 1; p <= size; ++p) {
      if (p != c.victim) {
        ASSERT_EQ(Touch(&s, p), kOk);
      }
    }
    EXPECT_EQ(s.reads, (std::vector<std::int32_t>{1000}));
  }
}

TEST_F(PoolTest, WriteOutGoesInRingOrderAndFreedBuffersAreTheNextVictims) {
  FakeStore s;
  for (int p : {1, 2, 3}) NewDirty(&s, p);
  ASSERT_EQ(Touch(&s, 1), kOk);  // ring: 2, 3, 1
  ASSERT_EQ(pool_.WriteOwner(&s, false), kOk);
  EXPECT_EQ(s.writes, (std::vector<std::int32_t>{2, 3, 1}));
  for (int p = 4; p <= 6; ++p) ASSERT_EQ(Touch(&s, p), kOk);  // the pool is full
  {
    PageCache::Handle h;
    ASSERT_EQ(pool_.Fetch(&s, 1, 3, &h), kOk);
    pool_.Forget(h);
  }
  s.reads.clear();
  ASSERT_EQ(Touch(&s, 8), kOk);  // takes the freed buffer: pages 2, 1, 4, 5, 6 stay
  for (int p : {2, 1, 4, 5, 6}) ASSERT_EQ(Touch(&s, p), kOk);
  EXPECT_EQ(s.reads, (std::vector<std::int32_t>{8}));
}

TEST_F(PoolTest, FailedReadOrWriteNeverLeavesTheBufferNamedForThePage) {
  FakeStore s;
  s.fail_read = 9;
  EXPECT_EQ(Touch(&s, 9), err::kReadError);
  EXPECT_EQ(pool_.BuffersOf(&s, 0), 0);
  s.fail_read = -1;
  s.reads.clear();
  ASSERT_EQ(Touch(&s, 9), kOk);
  EXPECT_EQ(s.reads, (std::vector<std::int32_t>{9}));  // read again, not taken from the buffer

  for (int p = 1; p <= 5; ++p) NewDirty(&s, p);  // pool: 9, 1..5; page 9 the victim
  ASSERT_EQ(Touch(&s, 1), kOk);
  pool_.DropKey(&s, 0);
  for (int p = 1; p <= 6; ++p) NewDirty(&s, p);
  s.fail_write = 1;
  EXPECT_EQ(Touch(&s, 20), err::kWriteError);
  EXPECT_EQ(s.lost, 1);
  EXPECT_EQ(pool_.BuffersOf(&s, 0), 5);  // page 1's buffer is free
  s.reads.clear();
  ASSERT_EQ(Touch(&s, 1), kOk);
  EXPECT_EQ(s.reads, (std::vector<std::int32_t>{1}));
}

TEST_F(PoolTest, PinnedBuffersAreNeverVictims) {
  FakeStore s;
  std::vector<PageCache::Handle> held(5);
  for (int p = 1; p <= 5; ++p) ASSERT_EQ(pool_.Fetch(&s, 1, p, &held[p - 1]), kOk);
  for (int p = 10; p < 20; ++p) ASSERT_EQ(Touch(&s, p), kOk);
  for (int p = 1; p <= 5; ++p) EXPECT_EQ(held[p - 1].number(), p);
  PageCache::Handle sixth;
  ASSERT_EQ(pool_.Fetch(&s, 1, 30, &sixth), kOk);
  EXPECT_EQ(Touch(&s, 31), err::kPoolTooSmall);
}

// Buffers come into use as pages need them, up to the pool's size, and only then are pages
// evicted; a buffer freed in between is taken again before a new one.
TEST_F(PoolTest, BuffersComeIntoUseOnlyAsPagesNeedThem) {
  FakeStore s;
  EXPECT_EQ(pool_.buffersInUse(), 0);
  ASSERT_EQ(Touch(&s, 1), kOk);
  ASSERT_EQ(Touch(&s, 1), kOk);
  EXPECT_EQ(pool_.buffersInUse(), 1);
  {
    PageCache::Handle h;
    ASSERT_EQ(pool_.Fetch(&s, 1, 1, &h), kOk);
    pool_.Forget(h);
  }
  ASSERT_EQ(Touch(&s, 2), kOk);  // the freed buffer, not a new one
  EXPECT_EQ(pool_.buffersInUse(), 1);
  for (int p = 3; p <= 7; ++p) ASSERT_EQ(Touch(&s, p), kOk);
  EXPECT_EQ(pool_.buffersInUse(), 6);
  EXPECT_EQ(pool_.stats().writes, 0u);
  s.reads.clear();
  ASSERT_EQ(Touch(&s, 8), kOk);  // the pool is full: page 2 goes
  EXPECT_EQ(pool_.buffersInUse(), 6);
  for (int p = 3; p <= 8; ++p) ASSERT_EQ(Touch(&s, p), kOk);
  EXPECT_EQ(s.reads, (std::vector<std::int32_t>{8}));
}

// Each owner's write-out writes exactly its dirty pages, in ring order, whatever became dirty,
// was written as a victim, freed or dropped in between: checked against a model of the ring.
TEST(PoolDirtyLists, WriteOutWritesExactlyTheOwnersDirtyPagesInRingOrder) {
  platform::SetFreeMemoryForTesting(kTestFreeMemory);
  constexpr int kSize = 24;
  PageCache pool;
  ASSERT_EQ(pool.Init(LeaveForBuffers(kSize)), kOk);
  FakeStore stores[3];
  struct Held {
    int store;
    std::int32_t page;
    bool dirty;
  };
  std::list<Held> ring;  // the model: least recently used first
  auto find = [&](int st, std::int32_t page) {
    return std::find_if(ring.begin(), ring.end(),
                        [&](const Held& h) { return h.store == st && h.page == page; });
  };
  std::mt19937 rng(11);
  for (int step = 0; step < 20000; ++step) {
    const int st = static_cast<int>(rng() % 3);
    const auto page = static_cast<std::int32_t>(1 + rng() % 30);
    const unsigned what = rng() % 100;
    if (what < 3) {  // write-out of one owner
      std::vector<std::int32_t> expected;
      for (Held& h : ring) {
        if (h.store == st && h.dirty) expected.push_back(h.page);
        if (h.store == st) h.dirty = false;
      }
      stores[st].writes.clear();
      ASSERT_EQ(pool.WriteOwner(&stores[st], false), kOk);
      ASSERT_EQ(stores[st].writes, expected) << "step " << step;
      continue;
    }
    if (what < 5) {  // a page forgotten without writing
      auto it = find(st, page);
      if (it == ring.end()) continue;
      PageCache::Handle h;
      ASSERT_EQ(pool.Fetch(&stores[st], 1, page, &h), kOk);
      pool.Forget(h);
      ring.erase(it);
      continue;
    }
    // A fetch, changing the page half of the time. On a miss in a full pool the least
    // recently used buffer goes (these pages are all inner ones), written when dirty.
    auto it = find(st, page);
    Held held{st, page, false};
    if (it != ring.end()) {
      held = *it;
      ring.erase(it);
    } else if (static_cast<int>(ring.size()) == kSize) {
      ring.pop_front();
    }
    PageCache::Handle h;
    ASSERT_EQ(pool.Fetch(&stores[st], 1, page, &h), kOk);
    if (rng() % 2 == 0) {
      h.MarkDirty();
      held.dirty = true;
    }
    ring.push_back(held);
  }
  int dirty = 0;
  for (const Held& h : ring) dirty += h.dirty;
  EXPECT_EQ(pool.DirtyBuffers(), dirty);
  pool.Release();
  platform::SetFreeMemoryForTesting(std::nullopt);
}

// Lookup and replacement against a model LRU list: many owners, keys and pages coming and
// going, with whole keys dropped now and then.
TEST(PoolLookup, AgreesWithAModelLruUnderChurn) {
  platform::SetFreeMemoryForTesting(kTestFreeMemory);
  constexpr int kSize = 64;
  PageCache pool;
  ASSERT_EQ(pool.Init(LeaveForBuffers(kSize)), kOk);
  FakeStore stores[3];
  std::mt19937 rng(7);
  std::list<std::tuple<int, int, int>> model;  // least recently used first
  for (int step = 0; step < 20000; ++step) {
    const int st = static_cast<int>(rng() % 3);
    const int key = 1 + static_cast<int>(rng() % 3);
    const auto page = static_cast<std::int32_t>(1 + rng() % 40);
    if (rng() % 50 == 0) {
      pool.DropKey(&stores[st], key);
      model.remove_if([&](const auto& e) { return std::get<0>(e) == st && std::get<1>(e) == key; });
      continue;
    }
    const auto id = std::make_tuple(st, key, page);
    auto it = std::find(model.begin(), model.end(), id);
    const bool model_hit = it != model.end();
    if (model_hit) {
      model.erase(it);
    } else if (static_cast<int>(model.size()) == kSize) {
      model.pop_front();
    }
    model.push_back(id);
    const std::uint64_t reads = pool.stats().reads;
    PageCache::Handle h;
    ASSERT_EQ(pool.Fetch(&stores[st], key, page, &h), kOk);
    ASSERT_EQ(pool.stats().reads == reads, model_hit) << "step " << step;
    ASSERT_EQ(h.page().leftmost, key);
    ASSERT_EQ(h.number(), page);
  }
  pool.Release();
  platform::SetFreeMemoryForTesting(std::nullopt);
}

}  // namespace
}  // namespace tomo::store::testing

namespace tomo::store::testing {
namespace {

// A hand-made index whose leftmost path is `levels` pages deep (one item per page, which the
// descent does not mind): page i points to page i + 1, the deepest holds "A"; the other
// children are one-item leaves.
class DeepPathTest : public StoreTest {
 protected:
  void SetUp() override {
    platform::SetFreeMemoryForTesting(kTestFreeMemory);
    StartStore(6);
  }
  Fileblock* MakePath(int levels) {
    FileblockCreate(Name("deep"), 30, 1, MakeKeys({{1, 0}}));
    constexpr std::int32_t kPage = 62 * 1 + 564;
    const int pages = 2 * levels - 1;
    Bytes ix(static_cast<std::size_t>((pages + 1) * kPage), 0);
    PutKeyHeader(ix, 0, -1, 0, pages, kPage, 1, 0, pages);
    for (int i = 1; i < levels; ++i) {
      PutPage(ix, static_cast<std::size_t>(i * kPage), 1, i + 1, {{100 + i, levels + i, "M"}});
      PutPage(ix, static_cast<std::size_t>((levels + i) * kPage), 1, 0, {{200 + i, 0, "Z"}});
    }
    PutPage(ix, static_cast<std::size_t>(levels * kPage), 1, 0, {{1, 0, "A"}});
    WriteFileBytes(Name("deep") + ".IX", ix);
    return Open("deep");
  }
};

TEST_F(DeepPathTest, SixLevelsWithSixBuffersReadEachLevelOnce) {
  Fileblock* fb = MakePath(6);
  TheEngine().cache.ResetStats();
  RecNo n = 0;
  KeyFindExact(fb, 1, n, "A");
  EXPECT_EQ(IsamError(), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(TheEngine().cache.stats().reads, 6u);
  KeyFindExact(fb, 1, n, "A");
  EXPECT_EQ(TheEngine().cache.stats().reads, 6u);
  std::string key;
  KeyRewind(fb, 1);
  KeyStepNext(fb, 1, n, key);
  EXPECT_EQ(key, "A");
  KeyStepNext(fb, 1, n, key);
  EXPECT_EQ(key, "M");
  EXPECT_EQ(n, 105);
  EXPECT_EQ(TheEngine().cache.stats().reads, 6u);
}

TEST_F(DeepPathTest, ASeventhLevelIsRefused) {
  Fileblock* fb = MakePath(7);
  RecNo n = 0;
  KeyFindExact(fb, 1, n, "A");
  EXPECT_EQ(IsamError(), 10170);
  std::string key;
  KeyRewind(fb, 1);
  KeyStepNext(fb, 1, n, key);
  EXPECT_EQ(IsamError(), 10170);
  KeyInsert(fb, 1, 9, "B");
  EXPECT_EQ(IsamError(), 10170);
  EXPECT_TRUE(KeyRefExists(fb, 1, 0, "M"));  // found at the root, before the depth matters
  EXPECT_FALSE(KeyRefExists(fb, 1, 0, "A"));
  EXPECT_EQ(IsamError(), 10170);
}

}  // namespace
}  // namespace tomo::store::testing
