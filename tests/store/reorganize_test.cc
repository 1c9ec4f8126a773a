/*
 * Rebuilds small databases with ReorganizeDataFile and checks the surviving records, the rebuilt
 * keys and the files left on disk. The fixture starts the store, makes a database without key
 * entries, runs the rebuild with Builder and KeepLive as callbacks, and reads the result back slot
 * by slot. Store calls report through a shared error state, so IsamError or IsamSucceeded has to
 * be asked before the next store call. Other tests plant leftover files, bad lengths or a read
 * fault to pin down which states are refused and what survives.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/system.h"
#include "store/isam.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/temp_dir.h"

namespace tomo::store {
namespace {

using tomo::testing::TempDir;
namespace fs = std::filesystem;

constexpr std::int32_t kLen = 64;

// The second member of a descriptor is 1 where duplicates are allowed and 0 where the key is
// unique. Index 0 is key number 1, so secondUnique concerns key 2.
KeyDescriptors TwoKeys(bool secondUnique) {
  KeyDescriptors k{};
  k[0] = {10, 1};
  k[1] = {10, static_cast<std::uint8_t>(secondUnique ? 0 : 1)};
  return k;
}

// Bytes 0 to 3 stay zero, which KeepLive takes as a live record. The zero fill also ends the texts
// for Field, so a must stay under 16 characters or it runs into b at offset 20.
std::vector<std::uint8_t> Record(const std::string& a, const std::string& b) {
  std::vector<std::uint8_t> r(kLen, 0);
  std::memcpy(r.data() + 4, a.data(), a.size());
  std::memcpy(r.data() + 20, b.data(), b.size());
  return r;
}

std::string Field(const void* rec, int off) {
  return std::string(reinterpret_cast<const char*>(rec) + off);
}

// Key 1 is the text at offset 4, key 2 the text at offset 20.
std::string Builder(const void* rec, int keyNo) {
  return Field(rec, keyNo == 1 ? 4 : 20);
}

// A nonzero byte among the first four marks an erased record; returning false then drops it from
// the rebuilt file and leaves `to` unwritten.
bool KeepLive(const void* from, void* to, std::int32_t len) {
  const auto* s = static_cast<const std::uint8_t*>(from);
  if (s[0] | s[1] | s[2] | s[3]) return false;
  std::memcpy(to, from, static_cast<std::size_t>(len));
  return true;
}

std::string ReadFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Reorganize : public ::testing::Test {
 protected:
  void SetUp() override {
    BTInitIsam(0, platform::FreeMemory() - 100000, false);
    ASSERT_TRUE(IsamSucceeded());
    name_ = dir_ / "BOOKS";
  }
  void TearDown() override { IsamShutdown(); }

  // Makes a fileblock with records "A1".."An" (second field "T<i>") and erases the given ones.
  void Make(int n, const std::vector<RecNo>& erased, bool secondUnique = false,
            const std::vector<std::string>& titles = {}) {
    FileblockCreate(name_, kLen, 2, TwoKeys(secondUnique));
    ASSERT_TRUE(IsamSucceeded()) << IsamError();
    Fileblock* fb = nullptr;
    FileblockOpen(fb, name_, false, false, false, false);
    ASSERT_TRUE(IsamSucceeded());
    // No key entries are inserted here, so an entry found after Run was built by the
    // reorganisation. Slot 0 is the header, hence the first record gets number 1.
    for (int i = 1; i <= n; ++i) {
      std::string t = titles.empty() ? "T" + std::to_string(i) : titles[i - 1];
      auto r = Record("A" + std::to_string(i), t);
      RecNo got = 0;
      RecordInsert(fb, got, r.data());
      ASSERT_EQ(got, i);
    }
    for (RecNo e : erased) RecordErase(fb, e);
    FileblockClose(fb);
    ASSERT_TRUE(IsamSucceeded());
  }

  std::vector<std::string> Authors() {
    Fileblock* fb = nullptr;
    FileblockOpen(fb, name_, false, false, false, false);
    EXPECT_TRUE(IsamSucceeded()) << IsamError();
    std::vector<std::string> out;
    std::vector<std::uint8_t> buf(kLen);
    // RecordSlots counts the header slot: with 9 records it is 10, and the loop reads 1 to 9. An
    // erased slot yields "-", so the element at index i always stands for record i + 1.
    for (RecNo i = 1; fb && i < RecordSlots(fb); ++i) {
      RecordRead(fb, i, buf.data(), true);
      out.push_back(KeepLive(buf.data(), buf.data(), kLen) ? Field(buf.data(), 4) : "-");
    }
    if (fb) FileblockClose(fb);
    return out;
  }

  void Run(const KeyDescriptors& keys = TwoKeys(false)) {
    ReorganizeDataFile(name_, kLen, 2, keys, kLen, Builder, KeepLive);
  }

  TempDir dir_;
  std::string name_;
};

TEST_F(Reorganize, DropsErasedSlotsRenumbersAndBuildsKeys) {
  Make(9, {3, 7});  // 10 slots with the header
  Run();
  ASSERT_TRUE(IsamSucceeded()) << IsamError();
  EXPECT_EQ(Authors(), (std::vector<std::string>{"A1", "A2", "A4", "A5", "A6", "A8", "A9"}));
  EXPECT_FALSE(fs::exists(dir_ / "BOOKS.SAV"));
  EXPECT_FALSE(fs::exists(dir_ / "BOOKS.MSG"));
  Fileblock* fb = nullptr;
  FileblockOpen(fb, name_, false, false, false, false);
  RecNo r = 0;
  // T8 was record 8; with 3 and 7 dropped it is the sixth survivor, so the rebuilt key must point
  // to 6.
  KeyFindExact(fb, 2, r, "T8");
  EXPECT_TRUE(IsamSucceeded());
  EXPECT_EQ(r, 6);
  FileblockClose(fb);
}

TEST_F(Reorganize, PartialLastSlotAndStuckUpdateFlag) {
  Make(4, {});
  {
    // The inner block closes the stream, so the edits are on disk before the open below. The flag
    // at byte 20 makes a normal open fail with 10010, and the 10 extra bytes are too short for a
    // 64-byte slot.
    std::fstream f(dir_ / "BOOKS.DAT", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(20);
    f.put(1);  // left "not written out"
    f.seekp(0, std::ios::end);
    f.write("xxxxxxxxxx", 10);  // a partial fifth slot
  }
  Fileblock* fb = nullptr;
  FileblockOpen(fb, name_, false, false, false, false);
  EXPECT_EQ(IsamError(), 10010);
  Run();
  ASSERT_TRUE(IsamSucceeded()) << IsamError();
  EXPECT_EQ(Authors(), (std::vector<std::string>{"A1", "A2", "A3", "A4"}));
}

TEST_F(Reorganize, DuplicateInUniqueKeyIsReportedAndRemoved) {
  Make(3, {}, false, {"SAME", "OTHER", "SAME"});
  // Records 1 and 3 share the title, and key 2 is now unique. The later record loses: its slot
  // stays behind as erased instead of being closed up, and the run still counts as a success.
  Run(TwoKeys(true));
  ASSERT_TRUE(IsamSucceeded()) << IsamError();
  EXPECT_EQ(Authors(), (std::vector<std::string>{"A1", "A2", "-"}));
  const std::string msg = ReadFile(dir_ / "BOOKS.MSG");
  auto rec = Record("A3", "SAME");
  const std::string expected = "Key SAME\r\nwith Number 2 duplicate!\r\nDump follows\r\n" +
                               std::string(rec.begin(), rec.end()) + "\r\n";
  EXPECT_EQ(msg, expected);
  Fileblock* fb = nullptr;
  FileblockOpen(fb, name_, false, false, false, false);
  EXPECT_FALSE(KeyRefExists(fb, 1, 3, "A3"));  // its key-1 entry was erased again
  EXPECT_TRUE(KeyRefExists(fb, 1, 1, "A1"));
  FileblockClose(fb);
}

TEST_F(Reorganize, EmptyKeysAreNotAdded) {
  Make(3, {});
  // Key 2 is unique here, so three empty keys would collide if they were added. No entry in key 1
  // and no BOOKS.MSG show that they are skipped instead.
  ReorganizeDataFile(
      name_, kLen, 2, TwoKeys(true), kLen, [](const void*, int) { return std::string(); },
      KeepLive);
  ASSERT_TRUE(IsamSucceeded());
  Fileblock* fb = nullptr;
  FileblockOpen(fb, name_, false, false, false, false);
  RecNo r = 0;
  std::string k;
  KeyFindAtLeast(fb, 1, r, k);
  EXPECT_EQ(IsamError(), 10210);
  FileblockClose(fb);
  EXPECT_FALSE(fs::exists(dir_ / "BOOKS.MSG"));
}

TEST_F(Reorganize, InterruptedRunsAndRefusals) {
  struct Case {
    const char* what;
    bool dat, sav;
    int error;
  };
  const Case cases[] = {
      {"both files present", true, true, 10465},
      {"neither file present", false, false, 10410},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    // The contents are no valid database, so the unchanged text afterwards shows that the refusal
    // left the file alone.
    if (c.dat) std::ofstream(dir_ / "BOOKS.DAT") << "dat";
    if (c.sav) std::ofstream(dir_ / "BOOKS.SAV") << "sav";
    Run();
    EXPECT_EQ(IsamError(), c.error);
    EXPECT_EQ(fs::exists(dir_ / "BOOKS.DAT"), c.dat);
    EXPECT_EQ(fs::exists(dir_ / "BOOKS.SAV"), c.sav);
    if (c.dat) {
      EXPECT_EQ(ReadFile(dir_ / "BOOKS.DAT"), "dat");
    }
  }
  // Only NAME.SAV: a run interrupted after the rename continues from it.
  fs::remove_all(dir_.path());
  fs::create_directories(dir_.path());
  Make(5, {2});
  fs::rename(dir_ / "BOOKS.DAT", dir_ / "BOOKS.SAV");
  Run();
  ASSERT_TRUE(IsamSucceeded()) << IsamError();
  EXPECT_EQ(Authors(), (std::vector<std::string>{"A1", "A3", "A4", "A5"}));

  // Either length beyond its limit gives 10412: first the one before the key count, then the one
  // after the key descriptors.
  ReorganizeDataFile(name_, 65536, 2, TwoKeys(false), kLen, Builder, KeepLive);
  EXPECT_EQ(IsamError(), 10412);
  ReorganizeDataFile(name_, kLen, 2, TwoKeys(false), 70000, Builder, KeepLive);
  EXPECT_EQ(IsamError(), 10412);
}

TEST_F(Reorganize, FailureWhileCopyingLeavesBothFilesAndIsRefusedNextTime) {
  Make(5, {});
  platform::ScopedFaultFiles faults;
  platform::Fault f;
  f.op = platform::FileOp::kRead;
  // Two reads succeed, so the failure comes after the copy has begun, with the old data in
  // BOOKS.SAV and an incomplete BOOKS.DAT beside it.
  f.nth = 3;  // the old header, slot 1, then slot 2
  f.error = platform::DosError::kGeneralFailure;
  f.path_filter = "BOOKS.SAV";
  faults.fs().Arm(f);
  Run();
  EXPECT_EQ(IsamError(), 10140);
  faults.fs().Disarm();
  EXPECT_TRUE(fs::exists(dir_ / "BOOKS.SAV"));
  EXPECT_TRUE(fs::exists(dir_ / "BOOKS.DAT"));
  EXPECT_FALSE(fs::exists(dir_ / "BOOKS.IX"));
  const std::string sav = ReadFile(dir_ / "BOOKS.SAV");
  // The fault is disarmed by now, so 10465 comes from finding both files. BOOKS.SAV must keep its
  // bytes, as it holds the complete old data.
  Run();
  EXPECT_EQ(IsamError(), 10465);
  EXPECT_EQ(ReadFile(dir_ / "BOOKS.SAV"), sav);
}

// Uses no fixture, so BTInitIsam has not been called; the fixture's TearDown keeps this true after
// the other tests.
TEST(ReorganizeUninitialised, Refused) {
  ReorganizeDataFile("X", kLen, 0, KeyDescriptors{}, kLen, Builder, KeepLive);
  EXPECT_EQ(IsamError(), 10455);
}

}  // namespace
}  // namespace tomo::store
