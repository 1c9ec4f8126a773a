// Long random sequences of key operations compared against a model (an ordered set of
// (key, reference) per key), with the tree invariants checked after every change and the
// fileblock closed and reopened in between.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <set>

#include "tests/store/store_fixture.h"

namespace tomo::store::testing {
namespace {

using Entry = std::pair<std::string, RecNo>;

struct KeyModel {
  int length = 0;
  bool dup = false;
  std::set<Entry> entries;
  // Cursor as the store must keep it.
  bool valid = true;
  bool rewound = true;
  bool unknown = false;  // after a failed find: rewound before the next step
  Entry args{"", 0};     // the entry last returned: what the caller passes to a step

  // Entry order of the key: without duplicates the reference takes no part, so the
  // neighbours of an entry are found by its key alone.
  std::optional<Entry> After(const Entry& e) const {
    auto it = dup ? entries.upper_bound(e) : entries.upper_bound({e.first, INT32_MAX});
    return it == entries.end() ? std::nullopt : std::optional<Entry>(*it);
  }
  std::optional<Entry> Before(const Entry& e) const {
    auto it = dup ? entries.lower_bound(e) : entries.lower_bound({e.first, INT32_MIN});
    return it == entries.begin() ? std::nullopt : std::optional<Entry>(*std::prev(it));
  }
  const Entry* WithKey(const std::string& k) const {
    auto it = entries.lower_bound({k, 0});
    return it != entries.end() && it->first == k ? &*it : nullptr;
  }
};

// A pool size and the steps of each round of the random walk.
struct ModelConfig {
  int buffers;
  int steps;
  std::size_t min_height;  // of key 2's tree at its largest
};
void PrintTo(const ModelConfig& c, std::ostream* os) {
  *os << c.buffers << " buffers, " << c.steps << " steps a round";
}

class ModelTest : public StoreTest, public ::testing::WithParamInterface<ModelConfig> {
 protected:
  void SetUp() override {
    platform::SetFreeMemoryForTesting(kTestFreeMemory);
    StartStore(GetParam().buffers);
    keys_ = {{1, true}, {15, true}, {30, false}, {15, false}, {1, false}};
    FileblockCreate(Name("model"), 24, static_cast<std::int16_t>(keys_.size()),
                    MakeKeys({{1, 1}, {15, 1}, {30, 0}, {15, 0}, {1, 0}}));
    ASSERT_EQ(IsamError(), 0);
    fb_ = Open("model");
    for (auto [len, dup] : keys_) {
      KeyModel m;
      m.length = len;
      m.dup = dup;
      models_.push_back(m);
    }
  }

  // Keys over a small alphabet (with bytes 0 and 255), many of them short so that prefixes,
  // equal keys and carries at full length all occur.
  std::string RandomKey(int length) {
    static const char kAlphabet[] = {'A', 'B', 'Z', '\x00', '\xFF', 'M', 'q', '7'};
    const int n = rng_() % 4 == 0 ? 1 + static_cast<int>(rng_() % 3)
                                  : 1 + static_cast<int>(rng_() % static_cast<unsigned>(length));
    std::string s;
    for (int i = 0; i < std::min(n, length); ++i) s.push_back(kAlphabet[rng_() % 8]);
    return s;
  }

  void Reopen() {
    FileblockClose(fb_);
    ASSERT_EQ(IsamError(), 0);
    fb_ = Open("model");
    ASSERT_NE(fb_, nullptr);
    for (KeyModel& m : models_) {
      m.valid = true;
      m.rewound = true;
      m.unknown = false;
    }
  }

  std::size_t Height(int k) {
    std::size_t h = 0;
    for (std::int32_t p = fb_->index.key(k).header.root_page; p != 0; ++h) {
      PageCache::Handle page;
      if (TheEngine().cache.Fetch(&fb_->index, k, p, &page) != kOk) return 0;
      p = page.page().leftmost;
    }
    return h;
  }

  // The free chain (on disk) is walked at every reopen, the tree after every change.
  void CheckKey(int k, bool free_chain = false) {
    ExpectTreeSound(fb_, k, free_chain);
    EXPECT_EQ(fb_->index.key(k).header.entry_count,
              static_cast<std::int32_t>(models_[static_cast<std::size_t>(k - 1)].entries.size()));
  }

  void Step(int k, bool forward) {
    KeyModel& m = models_[static_cast<std::size_t>(k - 1)];
    if (m.unknown) {
      KeyRewind(fb_, k);
      ASSERT_EQ(IsamError(), 0);
      m.valid = m.rewound = true;
      m.unknown = false;
    }
    std::optional<Entry> want;
    if (m.valid && m.rewound) {
      if (!m.entries.empty()) want = forward ? *m.entries.begin() : *m.entries.rbegin();
    } else {
      want = forward ? m.After(m.args) : m.Before(m.args);
    }
    std::string key = m.args.first;
    RecNo n = m.args.second;
    if (forward) {
      KeyStepNext(fb_, k, n, key);
    } else {
      KeyStepPrev(fb_, k, n, key);
    }
    if (want) {
      ASSERT_EQ(IsamError(), 0) << (forward ? "next" : "prev") << " key " << k;
      ASSERT_EQ(Entry(key, n), *want) << (forward ? "next" : "prev") << " key " << k;
      m.args = *want;
      m.valid = true;
      m.rewound = false;
    } else {
      ASSERT_EQ(IsamError(), forward ? 10250 : 10260) << "key " << k;
      m.valid = m.rewound = true;
    }
  }

  void RunStep(bool growing) {
    // Key 2 (15 bytes, duplicates) takes half the steps so that its tree grows deep.
    const int k = rng_() % 2 == 0 ? 2 : 1 + static_cast<int>(rng_() % keys_.size());
    KeyModel& m = models_[static_cast<std::size_t>(k - 1)];
    const int op = static_cast<int>(rng_() % 100);
    const std::string key = RandomKey(m.length);
    const RecNo ref = 1 + static_cast<RecNo>(rng_() % 3000);
    if (op < (growing ? 45 : 10)) {
      const bool refused = m.dup ? m.entries.count({key, ref}) > 0 : m.WithKey(key) != nullptr;
      KeyInsert(fb_, k, ref, key);
      ASSERT_EQ(IsamError(), refused ? 10230 : 0) << "insert key " << k;
      if (!refused) m.entries.insert({key, ref});
      m.valid = false;
      CheckKey(k);
    } else if (op < (growing ? 55 : 60)) {
      // Erase mostly entries that exist.
      Entry e{key, ref};
      if (!m.entries.empty() && rng_() % 4 != 0) {
        auto it = m.entries.lower_bound(e);
        e = it == m.entries.end() ? *m.entries.begin() : *it;
      }
      const Entry* present = m.dup ? (m.entries.count(e) ? &e : nullptr) : m.WithKey(e.first);
      const bool there = present != nullptr;
      const Entry gone = there ? *present : e;
      KeyErase(fb_, k, m.dup ? e.second : e.second + 1, e.first);
      ASSERT_EQ(IsamError(), there ? 0 : 10220) << "erase key " << k;
      if (there) m.entries.erase(gone);
      m.valid = false;
      CheckKey(k);
    } else if (op < 63) {
      RecNo n = 0;
      KeyFindExact(fb_, k, n, key);
      const Entry* want = m.WithKey(key);
      if (want) {
        ASSERT_EQ(IsamError(), 0);
        ASSERT_EQ(n, want->second);
        m.args = *want;
        m.valid = true;
        m.rewound = m.unknown = false;
      } else {
        ASSERT_EQ(IsamError(), 10200);
        m.unknown = true;
      }
    } else if (op < 71) {
      const bool above = op >= 67;
      std::string got = key;
      RecNo n = 0;
      if (above) {
        KeyFindAbove(fb_, k, n, got);
      } else {
        KeyFindAtLeast(fb_, k, n, got);
      }
      std::optional<Entry> want;
      auto it = above ? m.entries.upper_bound({key, INT32_MAX}) : m.entries.lower_bound({key, 0});
      if (it != m.entries.end()) want = *it;
      if (want) {
        ASSERT_EQ(IsamError(), 0);
        ASSERT_EQ(Entry(got, n), *want) << (above ? "above " : "at least ") << k;
        m.args = *want;
        m.valid = true;
        m.rewound = m.unknown = false;
      } else {
        ASSERT_EQ(IsamError(), above ? 10240 : 10210);
        m.unknown = true;
      }
    } else if (op < 85) {
      Step(k, true);
    } else if (op < 98) {
      Step(k, false);
    } else {
      const bool expect = m.dup ? m.entries.count({key, ref}) > 0 : m.WithKey(key) != nullptr;
      EXPECT_EQ(KeyRefExists(fb_, k, ref, key), expect);
      ASSERT_EQ(IsamError(), 0);
    }
  }

  std::vector<std::pair<int, bool>> keys_;
  std::vector<KeyModel> models_;
  // Seeded; TOMO_MODEL_SEED picks another sequence for a longer hunt by hand.
  static unsigned Seed() {
    const char* env = std::getenv("TOMO_MODEL_SEED");
    return env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : 20261220u;
  }
  std::mt19937 rng_{Seed()};
  Fileblock* fb_ = nullptr;
};

TEST_P(ModelTest, RandomOperationsAgreeWithTheModel) {
  const bool kGrowing[] = {true, true, true, false, true, false, false, false};
  std::size_t largest = 0;
  for (bool growing : kGrowing) {
    for (int i = 0; i < GetParam().steps; ++i) {
      ASSERT_NO_FATAL_FAILURE(RunStep(growing));
      if (HasFailure()) return;
    }
    Reopen();
    for (int k = 1; k <= static_cast<int>(keys_.size()); ++k) CheckKey(k, true);
    largest = std::max(largest, Height(2));
  }
  EXPECT_GE(largest, GetParam().min_height);
  // The whole tree, both ways, once more after a reopen.
  for (int k = 1; k <= static_cast<int>(keys_.size()); ++k) {
    KeyModel& m = models_[static_cast<std::size_t>(k - 1)];
    std::vector<Entry> fwd;
    KeyRewind(fb_, k);
    RecNo n = 0;
    std::string key;
    for (KeyStepNext(fb_, k, n, key); IsamSucceeded(); KeyStepNext(fb_, k, n, key)) {
      fwd.emplace_back(key, n);
    }
    EXPECT_EQ(fwd, std::vector<Entry>(m.entries.begin(), m.entries.end())) << "key " << k;
  }
}

// Many entries under one 1-byte key with duplicates: a three-level tree built in random order
// and taken down again to nothing, borrowing and merging on the way.
TEST_P(ModelTest, DeepTreeOfDuplicates) {
  std::vector<RecNo> refs;
  for (RecNo r = 1; r <= 4500; ++r) refs.push_back(r);
  std::shuffle(refs.begin(), refs.end(), rng_);
  for (RecNo r : refs) {
    KeyInsert(fb_, 1, r, "Q");
    ASSERT_EQ(IsamError(), 0);
  }
  ExpectTreeSound(fb_, 1);
  std::shuffle(refs.begin(), refs.end(), rng_);
  for (std::size_t i = 0; i < refs.size(); ++i) {
    KeyErase(fb_, 1, refs[i], "Q");
    ASSERT_EQ(IsamError(), 0);
    if (i % 97 == 0) ExpectTreeSound(fb_, 1);
  }
  EXPECT_EQ(fb_->index.key(1).header.root_page, 0);
  EXPECT_EQ(fb_->index.key(1).header.entry_count, 0);
  ExpectTreeSound(fb_, 1);
}

// A pool that holds every page (deep trees, cheap checks), one of 8 buffers (the main
// program's pool) and the smallest pool of 6, where every walk writes back and re-reads pages.
INSTANTIATE_TEST_SUITE_P(Pools, ModelTest,
                         ::testing::Values(ModelConfig{400, 5000, 3}, ModelConfig{8, 1200, 2},
                                           ModelConfig{6, 800, 2}));

}  // namespace
}  // namespace tomo::store::testing
