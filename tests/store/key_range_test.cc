// The batched reader of a key's prefix range: what it gives against the KeyFindAtLeast /
// KeyStepNext loop it stands for, that it reads no entry past the prefix (counted, whatever the
// batch size), how it goes on after changes between batches, and its errors.
#include "store/key_range.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "store/internal/coordination.h"
#include "store/lock_retry.h"
#include "tests/store/store_fixture.h"
#include "tests/support/fault_file_system.h"

namespace tomo::store::testing {
namespace {

using Entries = std::vector<std::pair<std::string, RecNo>>;

class KeyRangeTest : public StoreTest {
 protected:
  static constexpr std::int32_t kLen = 24;

  void SetUp() override {
    StoreTest::SetUp();
    fb_ = CreateOpen("range", kLen, {{15, 1}, {10, 0}});
    // Key 1 in order: ADAMS x40, JO x5, JONES x90, JONSON x60, JOO x30, KING x500: the prefix
    // JON has 150 entries, with many more on both sides of it.
    const std::pair<const char*, int> groups[] = {{"KING", 500}, {"JONES", 90},  {"ADAMS", 40},
                                                  {"JOO", 30},   {"JONSON", 60}, {"JO", 5}};
    for (const auto& [surname, count] : groups) {
      for (int i = 0; i < count; ++i) Add(surname);
    }
  }
  RecNo Add(const std::string& key1) {
    Bytes rec = MakeRecord(kLen, 7);
    RecNo n = 0;
    RecordInsert(fb_, n, rec.data());
    EXPECT_EQ(IsamError(), 0);
    KeyInsert(fb_, 1, n, key1);
    EXPECT_EQ(IsamError(), 0);
    KeyInsert(fb_, 2, n, "U" + std::to_string(n));
    EXPECT_EQ(IsamError(), 0);
    return n;
  }
  // The step-by-step loop the reader replaces.
  Entries Stepped(int k, const std::string& prefix) {
    Entries out;
    std::string key = prefix;
    RecNo n = 0;
    if (prefix.empty()) {
      KeyRewind(fb_, k);
      KeyStepNext(fb_, k, n, key);
    } else {
      KeyFindAtLeast(fb_, k, n, key);
    }
    while (IsamSucceeded() && key.compare(0, prefix.size(), prefix) == 0) {
      out.emplace_back(key, n);
      KeyStepNext(fb_, k, n, key);
    }
    return out;
  }
  static Entries ReadAll(KeyRangeReader& r) {
    Entries out;
    IndexEntry e;
    while (r.Next(&e)) out.emplace_back(e.Key, e.Number);
    return out;
  }
  Fileblock* fb_ = nullptr;
};

TEST_F(KeyRangeTest, ReadsThePrefixAndNotOneEntryPastIt) {
  const Entries want = Stepped(1, "JON");
  ASSERT_EQ(want.size(), 150u);
  for (const std::int32_t batch : {1, 7, 64, 149, 150, 151, 1000}) {
    KeyRangeReader reader(fb_, 1, "JON", batch);
    EXPECT_EQ(ReadAll(reader), want) << "batch " << batch;
    EXPECT_FALSE(reader.failed()) << reader.error();
    // Exactly the entries of the range were handed over: the 530 that follow were not read.
    EXPECT_EQ(reader.entriesRead(), 150) << "batch " << batch;
    // Full batches, then one short one (empty when the range filled the last batch exactly).
    EXPECT_EQ(reader.batches(), 150 / batch + 1) << "batch " << batch;
  }
}

TEST_F(KeyRangeTest, AgreesWithTheStepLoopForEveryKindOfPrefix) {
  struct Case {
    int key;
    const char* prefix;
    std::size_t count;
  };
  const Case cases[] = {
      {1, "", 725},       // every entry
      {1, "JO", 185},     // JO itself sorts before JONES
      {1, "JONS", 60},    // a longer prefix
      {1, "JONSON", 60},  // the whole key
      {1, "A", 40},       // at the start of the key
      {1, "KI", 500},     // up to the last entry
      {1, "JOP", 0},      // between two keys
      {1, "ZZ", 0},       // past the last entry
      {2, "U1", 111},     // a key without duplicates: U1, U10..U19, U100..U199
  };
  for (const Case& c : cases) {
    const Entries want = Stepped(c.key, c.prefix);
    EXPECT_EQ(want.size(), c.count) << c.prefix;
    KeyRangeReader reader(fb_, c.key, c.prefix, 64);
    EXPECT_EQ(ReadAll(reader), want) << "key " << c.key << " prefix " << c.prefix;
    EXPECT_EQ(reader.entriesRead(), static_cast<std::int64_t>(c.count)) << c.prefix;
    EXPECT_FALSE(reader.failed());
  }
}

// Between two batches the key changes: the reader goes on after the last entry it gave out,
// even when that very entry has been erased, and sees what was added after it.
TEST_F(KeyRangeTest, GoesOnAfterTheLastEntryWhenTheKeyChangesBetweenBatches) {
  const Entries before = Stepped(1, "JON");
  KeyRangeReader reader(fb_, 1, "JON", 64);
  Entries got;
  IndexEntry e;
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(reader.Next(&e));
    got.emplace_back(e.Key, e.Number);
  }
  // Erase the entry given out last and the one after it; add one before and one after.
  KeyErase(fb_, 1, before[63].second, before[63].first);
  KeyErase(fb_, 1, before[64].second, before[64].first);
  ASSERT_EQ(IsamError(), 0);
  Add("JONAS");  // sorts before every entry still to come: not seen
  const RecNo late = Add("JONZ");
  // The batch already fetched is given out as read; the next one starts after entry 64.
  Entries rest = ReadAll(reader);
  got.insert(got.end(), rest.begin(), rest.end());
  Entries want(before.begin(), before.begin() + 64);
  want.insert(want.end(), before.begin() + 65, before.end());
  want.emplace_back("JONZ", late);
  EXPECT_EQ(got, want);
}

// A limit caps the entries read: the last batch asks only for what is left of it.
TEST_F(KeyRangeTest, ALimitEndsTheReadingWithAShorterLastBatch) {
  const Entries want = Stepped(1, "JON");
  KeyRangeReader reader(fb_, 1, "JON", 64);
  reader.SetLimit(100);
  std::vector<IndexEntry> batch;
  std::vector<std::size_t> sizes;
  Entries got;
  while (reader.NextBatch(&batch)) {
    sizes.push_back(batch.size());
    for (const IndexEntry& e : batch) got.emplace_back(e.Key, e.Number);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{64, 36}));
  EXPECT_EQ(got, Entries(want.begin(), want.begin() + 100));
  EXPECT_EQ(reader.batches(), 2);
  EXPECT_FALSE(reader.failed());
}

// The read lock of a batch cannot be had (as when other stations keep it): without a rule the
// reading ends with the conflict; with one the batch is repeated, here after the question.
TEST_F(KeyRangeTest, ALockConflictIsRepeatedByTheRuleGiven) {
  const Entries want = Stepped(1, "JON");
  FileblockClose(fb_);
  fb_ = nullptr;
  IsamShutdown();  // started again for stations that share their databases
  BTInitIsam(1, LeaveForBuffers(kBuffers), false);
  ASSERT_EQ(IsamError(), 0);
  platform::ScopedFaultFiles faults;
  Fileblock* shared = nullptr;
  FileblockOpen(shared, Name("range"), false, false, false, true);
  ASSERT_EQ(IsamError(), 0);
  platform::Fault refused;
  refused.op = platform::FileOp::kLock;
  refused.persistent = true;
  refused.error = platform::DosError::kLockViolation;
  share::SetLockWaitScaleForTesting(1);
  faults.fs().Arm(refused);
  IndexEntry e;
  KeyRangeReader plain(shared, 1, "JON", 64);
  EXPECT_FALSE(plain.Next(&e));
  EXPECT_TRUE(IsLockConflict(plain.error())) << plain.error();

  int asked = 0;
  LockRetry retry(
      [&] {
        ++asked;
        faults.fs().Disarm();
        return true;
      },
      1);
  faults.fs().Arm(refused);
  KeyRangeReader reader(shared, 1, "JON", 64);
  reader.SetRetry(&retry);
  EXPECT_EQ(ReadAll(reader), want);
  EXPECT_FALSE(reader.failed()) << reader.error();
  EXPECT_EQ(asked, 1);
  share::SetLockWaitScaleForTesting(100);
  FileblockClose(shared);
}

TEST_F(KeyRangeTest, AStoreFailureEndsTheReadingWithItsNumber) {
  KeyRangeReader bad_key(fb_, 3, "JON");
  IndexEntry e;
  EXPECT_FALSE(bad_key.Next(&e));
  EXPECT_TRUE(bad_key.failed());
  EXPECT_EQ(bad_key.error(), 10164);
  EXPECT_FALSE(bad_key.Next(&e));  // stays ended

  Fileblock* closed = fb_;
  FileblockClose(fb_);
  KeyRangeReader gone(closed, 1, "JON");
  EXPECT_FALSE(gone.Next(&e));
  EXPECT_TRUE(gone.failed());
  EXPECT_EQ(gone.error(), 10445);
  fb_ = nullptr;
}

}  // namespace
}  // namespace tomo::store::testing
