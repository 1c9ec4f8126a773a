// Reading many entries under one read lock: KeyCollectRange against the KeyFindAtLeast /
// KeyStepNext loop it stands for, RecordReadRange, RecordViewRange and RecordReadList against
// RecordRead, RecordViewList against RecordReadList, their errors, and on a shared fileblock the
// refresh they make and the read lock they wait for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store/internal/coordination.h"
#include "tests/store/store_fixture.h"
#include "tests/support/cut_in_view_files.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/other_station.h"

namespace tomo::store::testing {
namespace {

// What RecordViewRange hands over, copied out, and how often Use was called; the pieces must
// follow each other from the first slot on.
struct Viewed {
  Bytes bytes;
  int calls = 0;
};
Viewed ViewRange(Fileblock* fb, RecNo first, std::int32_t count, std::int32_t length) {
  Viewed v;
  RecNo next = first;
  RecordViewRange(fb, first, count, [&](RecNo from, std::int32_t n, const std::uint8_t* slots) {
    ++v.calls;
    EXPECT_EQ(from, next);
    EXPECT_GT(n, 0);
    next = from + n;
    v.bytes.insert(v.bytes.end(), slots, slots + static_cast<std::size_t>(n) * length);
  });
  EXPECT_LE(next, first + std::max(count, 0));
  return v;
}

// What RecordViewList hands over, copied out in the order of the list, and where each slot lay.
struct ListViewed {
  Bytes bytes;
  std::vector<const std::uint8_t*> at;
};
ListViewed ViewList(Fileblock* fb, const std::vector<RecNo>& numbers, std::int32_t length) {
  ListViewed v;
  // Use must not allocate (a view cut short leaves it by a jump): room made first.
  v.bytes.resize(numbers.size() * static_cast<std::size_t>(length));
  v.at.resize(numbers.size());
  std::size_t next = 0;
  RecordViewList(fb, numbers, [&](std::size_t i, const std::uint8_t* slot) {
    std::memcpy(v.bytes.data() + i * static_cast<std::size_t>(length), slot,
                static_cast<std::size_t>(length));
    EXPECT_EQ(i, next++);  // counted once copied whole
    v.at[i] = slot;
  });
  v.bytes.resize(next * static_cast<std::size_t>(length));
  v.at.resize(next);
  return v;
}

// Key 1: 15 bytes with duplicates; key 2: 30 bytes unique.
class CollectTest : public StoreTest {
 protected:
  static constexpr std::int32_t kLen = 24;

  void SetUp() override {
    StoreTest::SetUp();
    fb_ = CreateOpen("collect", kLen, {{15, 1}, {30, 0}});
    // Enough entries for a tree of three levels on key 1 (62 items a page): surnames of four
    // letters, a few records each; key 2 one unique entry per record.
    RecNo n = 0;
    for (int i = 0; i < 3000; ++i) {
      Bytes rec = MakeRecord(kLen, static_cast<std::uint8_t>(i));
      RecordInsert(fb_, n, rec.data());
      ASSERT_EQ(IsamError(), 0);
      KeyInsert(fb_, 1, n, Surname(i % 700));
      ASSERT_EQ(IsamError(), 0);
      KeyInsert(fb_, 2, n, "T" + std::to_string(100000 + i));
      ASSERT_EQ(IsamError(), 0);
    }
  }
  static std::string Surname(int i) {
    const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string s;
    s += letters[i % 26];
    s += letters[(i / 26) % 26];
    s += letters[(i / 7) % 26];
    s += letters[(i / 3) % 26];
    return s;
  }
  // A range asked of key `key`: entries equal to text (or beginning with it), at most max.
  struct RangeCase {
    const char* what;
    int key;
    std::string text;
    bool prefix;
    std::int32_t max;
  };
  // What the step-by-step search collects, and the entry its cursor rests on afterwards.
  struct Stepped {
    std::vector<RecNo> numbers;
    std::string next_key;  // from the KeyStepNext after the loop; empty at the end
    RecNo next_number = 0;
  };
  Stepped StepLoop(int k, const std::string& text, bool prefix, std::int32_t max) {
    Stepped out;
    const std::string query = text.substr(0, std::min<std::size_t>(text.size(), kMaxKeyLength));
    std::string key = query;
    RecNo n = 0;
    KeyFindAtLeast(fb_, k, n, key);
    while (IsamSucceeded() && static_cast<std::int32_t>(out.numbers.size()) < max &&
           (prefix ? key.compare(0, query.size(), query) == 0 : key == query)) {
      out.numbers.push_back(n);
      if (static_cast<std::int32_t>(out.numbers.size()) == max) break;
      KeyStepNext(fb_, k, n, key);
    }
    NextAfter(k, &out, key, n);
    return out;
  }
  void NextAfter(int k, Stepped* out, std::string key, RecNo n) {
    KeyStepNext(fb_, k, n, key);
    if (IsamSucceeded()) {
      out->next_key = key;
      out->next_number = n;
    }
  }
  Fileblock* fb_ = nullptr;
};

TEST_F(CollectTest, CollectsWhatTheStepLoopCollectsAndLeavesTheCursorAlike) {
  const RangeCase cases[] = {
      {"exact, duplicates", 1, Surname(5), false, 1000},
      {"exact, unique key", 2, "T101234", false, 1000},
      {"prefix of one letter", 1, "C", true, 1000},
      {"prefix across many leaves", 1, "A", true, 1000},
      {"prefix of a unique key", 2, "T1012", true, 1000},
      {"empty prefix: every entry", 2, "", true, 5000},
      {"cut by MaxCount", 1, "B", true, 7},
      {"MaxCount 1", 1, Surname(9), false, 1},
      {"exact key absent between entries", 1, "AAAB", false, 1000},
      {"prefix absent", 1, "ZZZZZ", true, 1000},
      {"beyond the last entry", 2, "U", true, 1000},
      {"key cut to 30 bytes", 2, "T101234" + std::string(40, 'X'), true, 1000},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Stepped want = StepLoop(c.key, c.text, c.prefix, c.max);
    std::vector<RecNo> got = {99, 98};  // cleared first
    KeyCollectRange(fb_, c.key, c.text, c.prefix, c.max, got);
    ASSERT_EQ(IsamError(), 0);
    EXPECT_EQ(got, want.numbers);
    Stepped after;
    // The cursor is valid, so the arguments of the step do not matter.
    NextAfter(c.key, &after, "", 0);
    EXPECT_EQ(after.next_key, want.next_key);
    EXPECT_EQ(after.next_number, want.next_number);
  }
}

TEST_F(CollectTest, CollectsEveryDuplicateOfAKeyInRecordOrder) {
  std::vector<RecNo> got;
  KeyCollectRange(fb_, 1, Surname(42), false, 1000, got);
  ASSERT_EQ(IsamError(), 0);
  std::vector<RecNo> want;
  for (int i = 42; i < 3000; i += 700) want.push_back(i + 1);
  EXPECT_EQ(got, want);
}

TEST_F(CollectTest, FailuresOfTheFrame) {
  std::vector<RecNo> got = {1};
  KeyCollectRange(fb_, 3, "A", true, 10, got);
  EXPECT_EQ(IsamError(), 10164);
  EXPECT_TRUE(got.empty());
  KeyCollectRange(fb_, 0, "A", true, 10, got);
  EXPECT_EQ(IsamError(), 10164);
  auto* stale = reinterpret_cast<Fileblock*>(&got);
  KeyCollectRange(stale, 1, "A", true, 10, got);
  EXPECT_EQ(IsamError(), 10445);
  KeyCollectRange(fb_, 1, "A", true, 0, got);  // nothing asked for, nothing collected
  EXPECT_EQ(IsamError(), 0);
  EXPECT_TRUE(got.empty());
}

// One lookup as one reading operation: the numbers KeyCollectRange collects and the bytes
// RecordReadList reads for them.
TEST_F(CollectTest, CollectRecordsGivesTheCollectedNumbersAndTheirRecords) {
  const RangeCase cases[] = {
      {"exact, duplicates", 1, Surname(42), false, 1000},
      {"prefix across many leaves", 1, "A", true, 1000},
      {"cut by MaxCount", 1, "B", true, 7},
      {"unique key", 2, "T101234", false, 1000},
      {"absent", 1, "ZZZZZ", true, 1000},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<RecNo> want;
    KeyCollectRange(fb_, c.key, c.text, c.prefix, c.max, want);
    ASSERT_EQ(IsamError(), 0);
    Bytes want_records(want.size() * kLen);
    RecordReadList(fb_, want, want_records.data());
    ASSERT_EQ(IsamError(), 0);
    std::vector<RecNo> numbers = {99};     // cleared first
    std::vector<std::uint8_t> records(5);  // likewise
    KeyCollectRecords(fb_, c.key, c.text, c.prefix, c.max, numbers, records);
    ASSERT_EQ(IsamError(), 0);
    EXPECT_EQ(numbers, want);
    EXPECT_EQ(records, want_records);
  }
  std::vector<RecNo> numbers = {1};
  std::vector<std::uint8_t> records(kLen);
  KeyCollectRecords(fb_, 3, "A", true, 10, numbers, records);
  EXPECT_EQ(IsamError(), 10164);
  EXPECT_TRUE(numbers.empty());
  EXPECT_TRUE(records.empty());
}

TEST_F(CollectTest, ReadRangeAndListGiveWhatRecordReadGives) {
  const std::int32_t slots = RecordSlots(fb_);
  ASSERT_EQ(slots, 3001);
  auto one = [&](RecNo n) {
    Bytes r(kLen);
    RecordRead(fb_, n, r.data(), false);
    EXPECT_EQ(IsamError(), 0) << n;
    return r;
  };
  struct RangeCase {
    RecNo first;
    std::int32_t count;
  };
  // Ranges below, at and above one transfer (65,520 bytes = 2,730 slots of 24 bytes).
  for (const RangeCase& c : {RangeCase{1, 1}, RangeCase{0, 3}, RangeCase{17, 2730},
                             RangeCase{1, 3000}, RangeCase{2990, 11}, RangeCase{5, 0}}) {
    SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.count));
    Bytes got(static_cast<std::size_t>(c.count) * kLen + 1, 0xEE);
    RecordReadRange(fb_, c.first, c.count, got.data());
    ASSERT_EQ(IsamError(), 0);
    for (std::int32_t i = 0; i < c.count; ++i) {
      const Bytes want = one(c.first + i);
      ASSERT_TRUE(std::equal(want.begin(), want.end(), got.begin() + i * kLen)) << i;
    }
    EXPECT_EQ(got.back(), 0xEE);  // nothing written past Count slots
    const Viewed viewed = ViewRange(fb_, c.first, c.count, kLen);
    ASSERT_EQ(IsamError(), 0);
    EXPECT_EQ(viewed.calls, c.count > 0 ? 1 : 0);
    got.pop_back();
    if (c.count > 0) {
      EXPECT_EQ(viewed.bytes, got);
    }
  }
  // Out of order, repeated, with runs of consecutive numbers.
  const std::vector<RecNo> list = {3000, 7, 8, 9, 2, 2, 1, 2999, 3000, 150};
  Bytes got(list.size() * kLen);
  RecordReadList(fb_, list, got.data());
  ASSERT_EQ(IsamError(), 0);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Bytes want = one(list[i]);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin() + i * kLen)) << list[i];
  }
  RecordReadList(fb_, {}, nullptr);
  EXPECT_EQ(IsamError(), 0);
  // The same slots handed over in place: the bytes of the list read, each where the file's
  // view holds it (slot 3000 lies 2850 slots after slot 150, as in the file).
  const ListViewed viewed = ViewList(fb_, list, kLen);
  ASSERT_EQ(IsamError(), 0);
  EXPECT_EQ(viewed.bytes, got);
  ASSERT_EQ(viewed.at.size(), list.size());
  EXPECT_EQ(viewed.at[0] - viewed.at[9], 2850 * kLen);
  EXPECT_EQ(viewed.at[4], viewed.at[5]);
  EXPECT_TRUE(ViewList(fb_, {}, kLen).at.empty());
  EXPECT_EQ(IsamError(), 0);
}

TEST_F(CollectTest, ReadRangeAndListRefuseSlotsThatAreNotThere) {
  Bytes buffer(3 * kLen);
  struct Case {
    RecNo first;
    std::int32_t count;
  };
  for (const Case& c : {Case{-1, 1}, Case{1, -1}, Case{3000, 2}, Case{3001, 1}}) {
    RecordReadRange(fb_, c.first, c.count, buffer.data());
    EXPECT_EQ(IsamError(), 10070) << c.first << "+" << c.count;
    EXPECT_EQ(ViewRange(fb_, c.first, c.count, kLen).calls, 0);
    EXPECT_EQ(IsamError(), 10070) << c.first << "+" << c.count;
  }
  RecordReadList(fb_, {1, 3001}, buffer.data());
  EXPECT_EQ(IsamError(), 10070);
  RecordReadList(fb_, {-5}, buffer.data());
  EXPECT_EQ(IsamError(), 10070);
  RecordReadList(fb_, {2147483647, 1}, buffer.data());
  EXPECT_EQ(IsamError(), 10070);
  // Handed over up to the first slot that is not there.
  struct ListCase {
    std::vector<RecNo> list;
    std::size_t handed;
  };
  for (const ListCase& c : {ListCase{{1, 3001}, 1}, ListCase{{-5}, 0}, ListCase{{2147483647, 1}, 0},
                            ListCase{{4, 5, 3001, 6}, 2}}) {
    EXPECT_EQ(ViewList(fb_, c.list, kLen).at.size(), c.handed) << c.list[0];
    EXPECT_EQ(IsamError(), 10070) << c.list[0];
  }
}

// Failing reads end the range reads with the store's numbers, as they end RecordRead and the
// steps.
class RangeFaults : public StoreTest {
 protected:
  static constexpr std::int32_t kLen = 40;
  void SetUp() override {
    StoreTest::SetUp();
    Fileblock* fb = CreateOpen("faults", kLen, {{10, 1}});
    RecNo n = 0;
    for (int i = 0; i < 400; ++i) {
      Bytes rec = MakeRecord(kLen, static_cast<std::uint8_t>(i));
      RecordInsert(fb, n, rec.data());
      KeyInsert(fb, 1, n, "K" + std::to_string(1000 + i % 50));
    }
    ASSERT_EQ(IsamError(), 0);
    FileblockClose(fb);  // no page of the key stays in the pool
    fb_ = Open("faults");
  }
  void TearDown() override {
    faults_.fs().Disarm();
    StoreTest::TearDown();
  }
  platform::Fault ReadFault(std::uint64_t nth, const char* path, bool short_read = false) {
    platform::Fault f;
    f.op = platform::FileOp::kRead;
    f.nth = nth;
    f.error = short_read ? platform::DosError::kNone : platform::DosError::kAccessDenied;
    f.short_transfer = short_read;
    f.path_filter = path;
    return f;
  }
  platform::ScopedFaultFiles faults_;
  Fileblock* fb_ = nullptr;
};

TEST_F(RangeFaults, ReadErrorsGiveTheStoreNumbers) {
  Bytes buffer(10 * kLen, 0);
  struct Case {
    const char* what;
    platform::Fault fault;
    int error;
  };
  const Case cases[] = {
      {"DOS error", ReadFault(1, ".DAT"), 10140},
      {"short read", ReadFault(1, ".DAT", true), 10070},
  };
  for (const Case& c : cases) {
    faults_.fs().Arm(c.fault);
    RecordReadRange(fb_, 1, 10, buffer.data());
    EXPECT_EQ(IsamError(), c.error) << c.what;
    faults_.fs().Arm(c.fault);
    RecordReadList(fb_, {4, 5}, buffer.data());
    EXPECT_EQ(IsamError(), c.error) << c.what;
    faults_.fs().Arm(c.fault);  // no view here: the slots are read into the store's buffer
    EXPECT_EQ(ViewRange(fb_, 1, 10, kLen).calls, 0) << c.what;
    EXPECT_EQ(IsamError(), c.error) << c.what;
  }
  faults_.fs().Disarm();
  const Viewed viewed = ViewRange(fb_, 7, 3, kLen);
  ASSERT_EQ(IsamError(), 0);
  ASSERT_EQ(viewed.bytes.size(), 3u * kLen);
  EXPECT_EQ(viewed.bytes[4], 6);  // record 7 holds fill byte 6
  EXPECT_EQ(viewed.bytes[2 * kLen + 4], 8);
  // The second run of a list fails: the first run is in the buffer.
  std::fill(buffer.begin(), buffer.end(), 0xEE);
  faults_.fs().Arm(ReadFault(2, ".DAT"));
  RecordReadList(fb_, {7, 8, 20}, buffer.data());
  EXPECT_EQ(IsamError(), 10140);
  EXPECT_EQ(buffer[4], 6);  // record 7 holds fill byte 6
  EXPECT_EQ(buffer[kLen + 4], 7);

  std::vector<RecNo> got;
  faults_.fs().Arm(ReadFault(1, ".IX"));
  KeyCollectRange(fb_, 1, "K100", true, 1000, got);
  EXPECT_EQ(IsamError(), 10140);
  faults_.fs().Disarm();
  KeyCollectRange(fb_, 1, "K100", true, 1000, got);  // the pool did not keep the failed page
  EXPECT_EQ(IsamError(), 0);
  EXPECT_EQ(got.size(), 80u);  // K1000 .. K1009, 8 records each
}

// Where the file gives no view (the fault layer, as a network file), a list is read with a
// transfer per run of consecutive numbers, and the faults reach it.
TEST_F(RangeFaults, WithoutAViewAListIsOneReadPerRun) {
  platform::Fault none = ReadFault(UINT64_MAX, ".DAT");  // counts, fails none
  faults_.fs().Arm(none);
  Bytes buffer(6 * kLen, 0);
  RecordReadList(fb_, {9, 3, 4, 5, 300, 1}, buffer.data());
  ASSERT_EQ(IsamError(), 0);
  EXPECT_EQ(faults_.fs().Calls(platform::FileOp::kRead), 4u);
  EXPECT_EQ(buffer[4], 8);              // record 9 holds fill byte 8
  EXPECT_EQ(buffer[4 * kLen + 4], 43);  // record 300: 299 mod 256
  // Handed over alike, a run at a time from the store's buffer.
  faults_.fs().Arm(none);
  const ListViewed viewed = ViewList(fb_, {9, 3, 4, 5, 300, 1}, kLen);
  ASSERT_EQ(IsamError(), 0);
  EXPECT_EQ(faults_.fs().Calls(platform::FileOp::kRead), 4u);
  EXPECT_EQ(viewed.bytes, buffer);
  EXPECT_EQ(viewed.at[2] + kLen, viewed.at[3]);  // 4 and 5: one run
  // The second run fails: the first run's slot was handed over, nothing after it.
  faults_.fs().Arm(ReadFault(2, ".DAT"));
  const ListViewed cut = ViewList(fb_, {9, 3, 4, 5, 300, 1}, kLen);
  EXPECT_EQ(IsamError(), 10140);
  ASSERT_EQ(cut.at.size(), 1u);
  EXPECT_EQ(cut.bytes[4], 8);
}

// Without a view the slots of a range are handed over a transfer at a time (1,638 slots of 40
// bytes), in order; a failing read of a later piece ends the call after the earlier pieces.
TEST_F(RangeFaults, WithoutAViewARangeIsHandedOverATransferAtATime) {
  constexpr std::int32_t kRecords = 2000;  // 80,000 bytes: more than one transfer
  RecNo n = 0;
  for (int i = 400; i < kRecords; ++i) {
    Bytes rec = MakeRecord(kLen, static_cast<std::uint8_t>(i));
    RecordInsert(fb_, n, rec.data());
  }
  ASSERT_EQ(IsamError(), 0);
  Bytes whole(static_cast<std::size_t>(kRecords) * kLen);
  RecordReadRange(fb_, 1, kRecords, whole.data());
  ASSERT_EQ(IsamError(), 0);
  const Viewed viewed = ViewRange(fb_, 1, kRecords, kLen);
  ASSERT_EQ(IsamError(), 0);
  EXPECT_EQ(viewed.calls, 2);
  EXPECT_EQ(viewed.bytes, whole);
  faults_.fs().Arm(ReadFault(2, ".DAT"));
  const Viewed cut = ViewRange(fb_, 1, kRecords, kLen);
  EXPECT_EQ(IsamError(), 10140);
  EXPECT_EQ(cut.calls, 1);
  EXPECT_EQ(cut.bytes.size(), 1638u * kLen);
}

// A data file cut short by another program while a list is being copied out of its mapped
// view: the read ends with the short read's number instead of a SIGBUS, the store writes
// nothing, and the slots that are left are read as before.
TEST_F(StoreTest, AListWhoseFileIsCutWhileItIsCopiedEndsInTheShortReadsNumber) {
  constexpr std::int32_t kLen = 24;
  tomo::testing::CutInViewFileSystem files;
  Fileblock* fb = CreateOpen("cut", kLen, {{15, 1}});
  RecNo n = 0;
  for (int i = 0; i < 3000; ++i) {
    Bytes rec = MakeRecord(kLen, static_cast<std::uint8_t>(i));
    RecordInsert(fb, n, rec.data());
  }
  ASSERT_EQ(IsamError(), 0);
  FileblockFlushAll();
  ASSERT_EQ(IsamError(), 0);
  const std::string dat = Name("cut") + ".DAT";
  const Bytes before = ReadFileBytes(dat);
  files.CutAtNextView(".DAT", 1001 * kLen);  // slots 0 .. 1000 stay

  Bytes list(3 * kLen);
  RecordReadList(fb, {7, 2999, 5}, list.data());
  EXPECT_EQ(files.cuts(), 1);
  EXPECT_EQ(IsamError(), 10070);
  const Bytes after = ReadFileBytes(dat);
  ASSERT_EQ(after.size(), 1001u * kLen);
  EXPECT_TRUE(std::equal(after.begin(), after.end(), before.begin()));

  RecordReadList(fb, {1000, 7}, list.data());
  EXPECT_EQ(IsamError(), 0);
  EXPECT_EQ(list[4], static_cast<std::uint8_t>(999));
  EXPECT_EQ(list[kLen + 4], static_cast<std::uint8_t>(6));
  EXPECT_EQ(ReadFileBytes(dat), after);

  // A range handed over in place is cut alike: its Use is left at the first byte gone.
  files.CutAtNextView(".DAT", 501 * kLen);
  Bytes copied(100 * kLen);  // Use must not allocate: a fault leaves it by a jump
  std::size_t used = 0;
  RecordViewRange(fb, 450, 100, [&](RecNo, std::int32_t count, const std::uint8_t* slots) {
    used = static_cast<std::size_t>(count);
    std::memcpy(copied.data(), slots, used * kLen);
  });
  EXPECT_EQ(files.cuts(), 2);
  EXPECT_EQ(IsamError(), 10070);
  EXPECT_EQ(used, 100u);  // it began with the whole range, and was left in the copy
  const Viewed left = ViewRange(fb, 450, 51, kLen);
  ASSERT_EQ(IsamError(), 0);
  EXPECT_EQ(left.bytes[50 * kLen + 4], static_cast<std::uint8_t>(499));

  // A list handed over in place is cut alike, at the first slot gone.
  files.CutAtNextView(".DAT", 301 * kLen);
  const ListViewed listed = ViewList(fb, {7, 300, 450, 8}, kLen);
  EXPECT_EQ(files.cuts(), 3);
  EXPECT_EQ(IsamError(), 10070);
  EXPECT_EQ(listed.at.size(), 2u);  // 7 and 300 were there
  EXPECT_EQ(ViewList(fb, {300, 7}, kLen).bytes[4], static_cast<std::uint8_t>(299));
  EXPECT_EQ(IsamError(), 0);
}

// Records far apart (more than the 64 KiB a fault maps) are read by call while the lists read
// so far (and planned) are fewer than four records for each of the file's 64 KiB windows; lists
// of records close together, and every list after that, come from the mapped view. The bytes
// are the same either way.
TEST_F(StoreTest, FarApartRecordsAreReadByCallUntilListsHaveReadMuchOfTheFile) {
  constexpr std::int32_t kLen = 4096;
  constexpr int kRecords = 1600;  // 6.5 MB: 100 windows
  tomo::testing::CutInViewFileSystem files;
  Fileblock* fb = CreateOpen("far", kLen, {{15, 1}});
  RecNo n = 0;
  for (int i = 0; i < kRecords; ++i) {
    Bytes rec = MakeRecord(kLen, static_cast<std::uint8_t>(i));
    RecordInsert(fb, n, rec.data());
  }
  ASSERT_EQ(IsamError(), 0);
  auto read = [&](const std::vector<RecNo>& list) {
    Bytes got(list.size() * kLen);
    const int views = files.views(".DAT");
    RecordReadList(fb, list, got.data());
    EXPECT_EQ(IsamError(), 0);
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(got[i * kLen + 4], static_cast<std::uint8_t>(list[i] - 1)) << list[i];
    }
    return files.views(".DAT") - views;
  };
  const std::vector<RecNo> far = {1500, 3, 700, 1100};  // 1.5 MB apart on average
  const std::vector<RecNo> near = {40, 41, 45, 50, 42};
  EXPECT_EQ(read(far), 0);
  EXPECT_EQ(read(near), 1);
  for (int i = 0; i < 21; ++i) EXPECT_EQ(read(far), 0) << i;  // 93 records asked for so far
  EXPECT_EQ(read(far), 0);                                    // 97
  EXPECT_EQ(read(far), 0);                                    // 101
  RecordListPlanned(fb, 300);  // a walk to come: 401 records, four for each of 100 windows
  EXPECT_EQ(IsamError(), 0);
  EXPECT_EQ(read(far), 1);
  FileblockClose(fb);
}

// A shorter data file (cut by another open of it) refuses the slots it lost, with the short
// read's number, whether or not earlier reads had the file mapped: never a read past the end.
TEST_F(CollectTest, ReadsAfterTheFileWasCutRefuseTheLostSlots) {
  Bytes list(2 * kLen), range(10 * kLen);
  RecordReadList(fb_, {2999, 7}, list.data());  // maps the whole file
  ASSERT_EQ(IsamError(), 0);
  std::filesystem::resize_file(Name("collect") + ".DAT", 1001 * kLen);  // slots 0 .. 1000 stay
  RecordReadList(fb_, {7, 2999}, list.data());
  EXPECT_EQ(IsamError(), 10070);
  RecordReadRange(fb_, 995, 10, range.data());
  EXPECT_EQ(IsamError(), 10070);
  EXPECT_EQ(ViewRange(fb_, 995, 10, kLen).calls, 0);
  EXPECT_EQ(IsamError(), 10070);
  const Viewed kept = ViewRange(fb_, 991, 10, kLen);
  ASSERT_EQ(IsamError(), 0);
  EXPECT_EQ(kept.bytes[9 * kLen + 4], static_cast<std::uint8_t>(999));
  RecordReadList(fb_, {1000, 7}, list.data());
  EXPECT_EQ(IsamError(), 0);
  EXPECT_EQ(list[4], static_cast<std::uint8_t>(999));
  RecordReadRange(fb_, 991, 10, range.data());
  EXPECT_EQ(IsamError(), 0);
  EXPECT_EQ(range[9 * kLen + 4], static_cast<std::uint8_t>(999));
}

// Another process changes and adds records under the fileblock lock; this station, after the
// refresh its next read makes, reads the new bytes from its view of the file (mapped before
// the change), and the added slots from the grown file.
TEST(MappedReads, SeeAnotherProcesssChangesAndGrowth) {
  constexpr std::int32_t kLen = 48;
  tomo::testing::TempDir dir;
  const std::string name = dir / "SEEN";
  const std::int64_t memory = platform::FreeMemory();
  BTInitIsam(1, memory - 400000, false);
  FileblockCreate(name, kLen, 1, MakeKeys({{10, 1}}));
  ASSERT_TRUE(IsamSucceeded()) << IsamError();
  IsamShutdown();  // the other station must not inherit this one's files
  tomo::testing::OtherStation other(
      name,
      [](Fileblock* fb) {
        FileblockLock(fb);
        Bytes changed = MakeRecord(kLen, 0xC5);
        RecordWrite(fb, 2, changed.data(), false);
        RecNo n = 0;
        for (int i = 0; i < 200; ++i) {  // 9,600 bytes more: past the first mapping's pages
          Bytes added = MakeRecord(kLen, static_cast<std::uint8_t>(0x40 + i % 64));
          RecordInsert(fb, n, added.data());
        }
        FileblockUnlock(fb);
        return IsamSucceeded() && n == 203;
      },
      memory);
  BTInitIsam(1, memory - 400000, false);
  Fileblock* fb = nullptr;
  FileblockOpen(fb, name, false, false, false, true);
  ASSERT_TRUE(IsamSucceeded()) << IsamError();
  FileblockLock(fb);
  RecNo n = 0;
  for (std::uint8_t fill : {0x11, 0x22, 0x33}) {
    Bytes rec = MakeRecord(kLen, fill);
    RecordInsert(fb, n, rec.data());
  }
  FileblockUnlock(fb);
  ASSERT_TRUE(IsamSucceeded()) << IsamError();
  Bytes three(3 * kLen);
  RecordReadList(fb, {3, 1, 2}, three.data());
  ASSERT_EQ(IsamError(), 0);
  EXPECT_EQ(three[2 * kLen + 4], 0x22);
  EXPECT_EQ(ViewRange(fb, 1, 3, kLen).bytes[kLen + 4], 0x22);  // mapped, then let go

  other.RunWork();
  RecordReadList(fb, {3, 1, 2}, three.data());
  ASSERT_EQ(IsamError(), 0);
  EXPECT_EQ(three[4], 0x33);
  EXPECT_EQ(three[2 * kLen + 4], 0xC5);  // the other station's rewrite
  const Viewed seen = ViewRange(fb, 1, 203, kLen);
  ASSERT_EQ(IsamError(), 0);
  EXPECT_EQ(seen.bytes[kLen + 4], 0xC5);
  EXPECT_EQ(seen.bytes[202 * kLen + 4], 0x40 + 199 % 64);
  Bytes added(200 * kLen);
  RecordReadRange(fb, 4, 200, added.data());
  ASSERT_EQ(IsamError(), 0);
  EXPECT_EQ(added[4], 0x40);
  EXPECT_EQ(added[199 * kLen + 4], 0x40 + 199 % 64);
  RecordReadList(fb, {203, 2}, three.data());
  ASSERT_EQ(IsamError(), 0);
  EXPECT_EQ(three[4], 0x40 + 199 % 64);
  EXPECT_EQ(other.Finish(), 0);
  FileblockClose(fb);
  IsamShutdown();
}

// Two stations on one shared database in this process.
class SharedCollect : public ::testing::Test {
 protected:
  static constexpr std::int32_t kLen = 32;

  void SetUp() override {
    BTInitIsam(1, platform::FreeMemory() - 400000, false);
    ASSERT_TRUE(IsamSucceeded()) << IsamError();
    const std::string name = dir_ / "SHARED";
    FileblockCreate(name, kLen, 1, MakeKeys({{10, 1}}));
    ASSERT_TRUE(IsamSucceeded()) << IsamError();
    FileblockOpen(a_, name, false, false, false, true);
    ASSERT_TRUE(IsamSucceeded()) << IsamError();
    FileblockOpen(b_, name, false, false, false, true);
    ASSERT_TRUE(IsamSucceeded()) << IsamError();
  }
  void TearDown() override {
    share::SetLockWaitScaleForTesting(100);
    IsamShutdown();
  }
  void Add(const std::string& key) {
    FileblockLock(a_);
    Bytes rec = MakeRecord(kLen, static_cast<std::uint8_t>(key[0]));
    RecNo n = 0;
    RecordInsert(a_, n, rec.data());
    KeyInsert(a_, 1, n, key);
    FileblockUnlock(a_);
    ASSERT_TRUE(IsamSucceeded()) << IsamError();
  }
  tomo::testing::TempDir dir_;
  Fileblock* a_ = nullptr;
  Fileblock* b_ = nullptr;
};

TEST_F(SharedCollect, SeesTheOtherStationsChangesAndWaitsForItsLock) {
  Add("SMITH");
  std::vector<RecNo> got;
  KeyCollectRange(b_, 1, "SM", true, 10, got);
  ASSERT_EQ(IsamError(), 0);
  EXPECT_EQ(got, (std::vector<RecNo>{1}));
  Add("SMYTHE");  // B's cached pages of key 1 are stale now: the refresh drops them
  KeyCollectRange(b_, 1, "SM", true, 10, got);
  ASSERT_EQ(IsamError(), 0);
  EXPECT_EQ(got, (std::vector<RecNo>{1, 2}));
  Bytes two(2 * kLen);
  RecordReadRange(b_, 1, 2, two.data());  // slot 2 is there for B too
  EXPECT_EQ(IsamError(), 0);
  EXPECT_EQ(two[kLen + 4], 'S');

  // While A holds the fileblock lock, B's reads wait for their read lock and give up.
  share::SetLockWaitScaleForTesting(5);
  FileblockLock(a_);
  ASSERT_TRUE(IsamSucceeded());
  KeyCollectRange(b_, 1, "SM", true, 10, got);
  EXPECT_EQ(IsamError(), 10399);
  RecordReadRange(b_, 1, 2, two.data());
  EXPECT_EQ(IsamError(), 10399);
  RecordReadList(b_, {2, 1}, two.data());
  EXPECT_EQ(IsamError(), 10399);
  EXPECT_EQ(ViewRange(b_, 1, 2, kLen).calls, 0);
  EXPECT_EQ(IsamError(), 10399);
  // Under its own fileblock lock a station reads without a read lock.
  KeyCollectRange(a_, 1, "SMI", true, 10, got);
  EXPECT_EQ(IsamError(), 0);
  EXPECT_EQ(got, (std::vector<RecNo>{1}));
  FileblockUnlock(a_);
  RecordReadList(b_, {2, 1}, two.data());
  EXPECT_EQ(IsamError(), 0);
}

TEST_F(SharedCollect, CollectRecordsSeesTheOtherStationsChangesAndWaitsForItsLock) {
  Add("SMITH");
  std::vector<RecNo> numbers;
  std::vector<std::uint8_t> records;
  KeyCollectRecords(b_, 1, "SM", true, 10, numbers, records);
  ASSERT_EQ(IsamError(), 0);
  EXPECT_EQ(numbers, (std::vector<RecNo>{1}));
  Add("SMYTHE");
  KeyCollectRecords(b_, 1, "SM", true, 10, numbers, records);
  ASSERT_EQ(IsamError(), 0);
  ASSERT_EQ(numbers, (std::vector<RecNo>{1, 2}));
  ASSERT_EQ(records.size(), std::size_t{2 * kLen});
  EXPECT_EQ(Bytes(records.begin() + kLen, records.end()), MakeRecord(kLen, 'S'));
  share::SetLockWaitScaleForTesting(5);
  FileblockLock(a_);
  ASSERT_TRUE(IsamSucceeded());
  KeyCollectRecords(b_, 1, "SM", true, 10, numbers, records);
  EXPECT_EQ(IsamError(), 10399);
  EXPECT_TRUE(numbers.empty());
  FileblockUnlock(a_);
  ASSERT_TRUE(IsamSucceeded());
  KeyCollectRecords(b_, 1, "SM", true, 10, numbers, records);
  EXPECT_EQ(IsamError(), 0);
  EXPECT_EQ(numbers.size(), 2u);
}

// Use runs inside B's call: a store call from inside it is refused, the view call itself
// succeeds, and B's read lock is gone afterwards, so A can lock.
TEST_F(SharedCollect, AViewsUseRunsInsideTheCall) {
  Add("SMITH");
  Add("JONES");
  int inner = -1;
  RecordViewRange(b_, 1, 2, [&](RecNo, std::int32_t, const std::uint8_t* slots) {
    Bytes one(kLen);
    RecordRead(b_, 1, one.data(), false);
    inner = IsamError();
    EXPECT_EQ(slots[kLen + 4], 'J');
  });
  EXPECT_EQ(IsamError(), 0);
  EXPECT_EQ(inner, 10446);
  share::SetLockWaitScaleForTesting(5);
  FileblockLock(a_);
  EXPECT_TRUE(IsamSucceeded()) << IsamError();
  FileblockUnlock(a_);
}

}  // namespace
}  // namespace tomo::store::testing
