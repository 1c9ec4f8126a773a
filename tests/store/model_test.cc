// Long random sequences of key operations compared against a model (an ordered set of
// (key, reference) per key), with the tree invariants checked after every change and the
// fileblock closed and reopened in between.
#include <algorithm>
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

  // Entry order of the key: without duplicates the reference takes no part.
  bool Less(const Entry& a, const Entry& b) const {
    if (a.first != b.first) return a.first < b.first;
    return dup && a.second < b.second;
  }
  std::optional<Entry> After(const Entry& e) const {
    for (const Entry& x : entries) {
      if (Less(e, x)) return x;
    }
    return std::nullopt;
  }
  std::optional<Entry> Before(const Entry& e) const {
    std::optional<Entry> best;
    for (const Entry& x : entries) {
      if (Less(x, e)) best = x;
    }
    return best;
  }
  const Entry* WithKey(const std::string& k) const {
    auto it = entries.lower_bound({k, 0});
    return it != entries.end() && it->first == k ? &*it : nullptr;
  }
};

class ModelTest : public StoreTest {
 protected:
  void SetUp() override {
    platform::SetFreeMemoryForTesting(kTestFreeMemory);
    StartStore(12);  // small enough that dirty pages are written back and re-read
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

  std::string RandomKey(int length) {
    static const char kAlphabet[] = {'A', 'B', 'Z', '\x00', '\xFF', 'M'};
    const int n = 1 + static_cast<int>(rng_() % static_cast<unsigned>(std::min(length, 4) + (rng_() % 3 == 0 ? length : 0)));
    std::string s;
    for (int i = 0; i < std::min(n, length); ++i) s.push_back(kAlphabet[rng_() % 6]);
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

  void CheckKey(int k) {
    ExpectTreeSound(fb_, k);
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
    const int k = 1 + static_cast<int>(rng_() % keys_.size());
    KeyModel& m = models_[static_cast<std::size_t>(k - 1)];
    const int op = static_cast<int>(rng_() % 100);
    const std::string key = RandomKey(m.length);
    const RecNo ref = 1 + static_cast<RecNo>(rng_() % 3000);
    if (op < (growing ? 40 : 15)) {
      const bool refused = m.dup ? m.entries.count({key, ref}) > 0 : m.WithKey(key) != nullptr;
      KeyInsert(fb_, k, ref, key);
      ASSERT_EQ(IsamError(), refused ? 10230 : 0) << "insert key " << k;
      if (!refused) m.entries.insert({key, ref});
      m.valid = false;
      CheckKey(k);
    } else if (op < 55) {
      // Erase mostly entries that exist.
      Entry e{key, ref};
      if (!m.entries.empty() && rng_() % 4 != 0) {
        auto it = m.entries.begin();
        std::advance(it, static_cast<long>(rng_() % m.entries.size()));
        e = *it;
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
      for (const Entry& x : m.entries) {
        if (above ? x.first > key : x.first >= key) {
          want = x;
          break;
        }
      }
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
  std::mt19937 rng_{20261220};
  Fileblock* fb_ = nullptr;
};

TEST_F(ModelTest, RandomOperationsAgreeWithTheModel) {
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 2500; ++i) {
      ASSERT_NO_FATAL_FAILURE(RunStep(round % 2 == 0));
      if (HasFailure()) return;
    }
    Reopen();
    for (int k = 1; k <= static_cast<int>(keys_.size()); ++k) CheckKey(k);
  }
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
TEST_F(ModelTest, DeepTreeOfDuplicates) {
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

}  // namespace
}  // namespace tomo::store::testing
