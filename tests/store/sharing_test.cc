// Several stations on one database in one process: each station is a fileblock of its own on
// the same files, so their locks on the coordination file conflict exactly as between
// processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.h"
#include "store/internal/coordination.h"
#include "store/isam.h"
#include "tests/store/store_fixture.h"
#include "tests/support/fault_file_system.h"

namespace tomo::store {
namespace {

using testing::Bytes;
using testing::MakeKeys;
using testing::ReadFileBytes;
using testing::WriteFileBytes;
namespace fs = std::filesystem;

constexpr std::int32_t kLen = 32;

class Sharing : public ::testing::Test {
 protected:
  void SetUp() override {
    BTInitIsam(1, platform::FreeMemory() - 400000, false);
    ASSERT_TRUE(IsamSucceeded());
    name_ = dir_ / "BOOKS";
    FileblockCreate(name_, kLen, 4, MakeKeys({{10, 1}, {10, 1}, {10, 1}, {10, 1}}));
    ASSERT_TRUE(IsamSucceeded());
  }
  void TearDown() override { IsamShutdown(); }

  Fileblock* Station() {
    Fileblock* fb = nullptr;
    FileblockOpen(fb, name_, false, false, false, true);
    EXPECT_TRUE(IsamSucceeded()) << IsamError();
    return fb;
  }

  // Inserts a record with the key `key` in key k under the fileblock lock.
  RecNo Add(Fileblock* fb, const std::string& key, int k = 1) {
    FileblockLock(fb);
    EXPECT_TRUE(IsamSucceeded()) << IsamError();
    Bytes rec(kLen, 0);
    std::copy(key.begin(), key.end(), rec.begin() + 4);
    RecNo n = 0;
    RecordInsert(fb, n, rec.data());
    EXPECT_TRUE(IsamSucceeded()) << IsamError();
    KeyInsert(fb, k, n, key);
    EXPECT_TRUE(IsamSucceeded()) << IsamError();
    FileblockUnlock(fb);
    EXPECT_TRUE(IsamSucceeded()) << IsamError();
    return n;
  }

  std::string Dia() const { return name_ + ".DIA"; }

  tomo::testing::TempDir dir_;
  std::string name_;
};

TEST_F(Sharing, ChangesOfOneStationAreSeenByTheOtherAtItsNextOperation) {
  Fileblock* a = Station();
  Fileblock* b = Station();
  Add(a, "BAKER");
  Add(a, "DAVIS");
  RecNo r = 0;
  std::string k;
  KeyFindAtLeast(b, 1, r, k);
  ASSERT_TRUE(IsamSucceeded());
  EXPECT_EQ(k, "BAKER");
  EXPECT_EQ(RecordSlots(b), 3);

  // A adds an entry between B's cursor and the next one: B's step repositions by search.
  Add(a, "CLARK");
  EXPECT_EQ(RecordSlots(b), 4);
  EXPECT_EQ(RecordsInUse(b), 3);
  KeyStepNext(b, 1, r, k);
  ASSERT_TRUE(IsamSucceeded());
  EXPECT_EQ(k, "CLARK");
  EXPECT_EQ(r, 3);

  // An erasure by B is seen by A.
  FileblockLock(b);
  KeyErase(b, 1, 2, "DAVIS");
  RecordErase(b, 2);
  FileblockUnlock(b);
  ASSERT_TRUE(IsamSucceeded());
  EXPECT_EQ(RecordsInUse(a), 2);
  EXPECT_FALSE(KeyRefExists(a, 1, 2, "DAVIS"));
  // A's next insert reuses the slot B erased.
  EXPECT_EQ(Add(a, "EVANS"), 2);
  FileblockClose(a);
  FileblockClose(b);
  EXPECT_TRUE(IsamSucceeded());
}

TEST_F(Sharing, PagesOfAnUnchangedKeyStayCached) {
  platform::ScopedFaultFiles counting;
  Fileblock* a = Station();
  Fileblock* b = Station();
  Add(a, "TITLE", 2);
  RecNo r = 0;
  std::string k;
  KeyFindAtLeast(b, 2, r, k);  // B reads key 2's page
  ASSERT_TRUE(IsamSucceeded());

  platform::Fault watch;  // an armed fault that never fires: only counts the index reads
  watch.op = platform::FileOp::kRead;
  watch.nth = ~0ull;
  watch.path_filter = ".IX";
  counting.fs().Arm(watch);
  Add(a, "AUTHOR", 1);  // changes key 1 only
  counting.fs().ResetCounts();
  k.clear();
  KeyFindAtLeast(b, 2, r, k);
  ASSERT_TRUE(IsamSucceeded());
  EXPECT_EQ(k, "TITLE");
  EXPECT_EQ(counting.fs().Calls(platform::FileOp::kRead), 1u);  // key 1's header, no page
  counting.fs().ResetCounts();
  KeyFindAtLeast(b, 2, r, k);
  EXPECT_EQ(counting.fs().Calls(platform::FileOp::kRead), 0u);  // nothing changed at all

  Add(a, "TITLE2", 2);
  counting.fs().ResetCounts();
  k = "TITLE2";
  KeyFindExact(b, 2, r, k);
  ASSERT_TRUE(IsamSucceeded());
  EXPECT_EQ(r, 3);
  EXPECT_EQ(counting.fs().Calls(platform::FileOp::kRead), 2u);  // key 2's header and page
  FileblockCloseAll();
}

TEST_F(Sharing, CoordinationFileIsMadeInitialisedAndRepaired) {
  Fileblock* a = Station();
  Bytes dia = ReadFileBytes(Dia());
  ASSERT_EQ(dia.size(), 104u);  // 3 + 101 x f with f = 1 for four keys
  EXPECT_EQ(dia[0], 0);
  EXPECT_EQ(dia[1] | dia[2] << 8, 2000);
  FileblockClose(a);

  // A deleted coordination file is made again with every area set.
  fs::remove(Dia());
  a = Station();
  dia = ReadFileBytes(Dia());
  ASSERT_EQ(dia.size(), 104u);
  int set = 0;
  for (std::size_t i = 4; i < dia.size(); ++i) set += dia[i] == 0xFF;
  EXPECT_EQ(set, 99);  // every station area but the opener's own, which it has taken in
  FileblockClose(a);

  // The wrong length with the marker (the number of keys changed): initialised again.
  dia.resize(50);
  WriteFileBytes(Dia(), dia);
  a = Station();
  EXPECT_EQ(ReadFileBytes(Dia()).size(), 104u);
  FileblockClose(a);

  // Not our marker: the open refuses to touch it.
  dia[1] = 0x12;
  WriteFileBytes(Dia(), dia);
  Fileblock* b = nullptr;
  FileblockOpen(b, name_, false, false, false, true);
  EXPECT_EQ(IsamError(), 10180);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(ReadFileBytes(Dia()), dia);
}

// A network-mode create deletes the NAME.DIA it held locked while it made the files; a station
// that opened that file meanwhile and waited on its open lock must not stay on it alone.
TEST_F(Sharing, AnOpenThatWaitedOnADeletedCoordinationFileUsesTheNewOne) {
  EXPECT_FALSE(fs::exists(Dia())) << "the creating station's NAME.DIA is left behind";
  Fileblock* a = Station();
  FileblockClose(a);
  std::unique_ptr<platform::File> held;
  ASSERT_EQ(platform::Files().Open(Dia(), platform::OpenMode::kReadWrite, &held),
            platform::DosError::kNone);
  ASSERT_EQ(held->Lock(share::kAreasOffset, 1), platform::DosError::kNone);  // the open lock

  Fileblock* b = nullptr;
  int opened = -1;
  std::thread opener([&] {
    FileblockOpen(b, name_, false, false, false, true);
    opened = IsamError();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // b waits on the open lock
  fs::remove(Dia());
  held->Unlock(share::kAreasOffset, 1);
  held->Close();
  opener.join();
  ASSERT_EQ(opened, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(fs::exists(Dia()));

  // b and a later station share one coordination file: a change of b is seen without a lock.
  Fileblock* c = Station();
  Add(b, "BAKER");
  RecNo r = 0;
  std::string k;
  KeyFindAtLeast(c, 1, r, k);
  EXPECT_TRUE(IsamSucceeded()) << IsamError();
  EXPECT_EQ(k, "BAKER");
  EXPECT_EQ(RecordSlots(c), 2);
  FileblockClose(b);
  FileblockClose(c);
  EXPECT_TRUE(IsamSucceeded());
}

TEST_F(Sharing, ChangesNeedTheLockOnlyWhenShared) {
  Fileblock* a = Station();
  Bytes rec(kLen, 0);
  RecNo n = 0;
  RecordInsert(a, n, rec.data());
  EXPECT_EQ(IsamError(), 10398);
  KeyInsert(a, 1, 1, "X");
  EXPECT_EQ(IsamError(), 10398);
  RecordWrite(a, 1, rec.data(), false);
  EXPECT_EQ(IsamError(), 10398);
  FileblockClose(a);

  Fileblock* alone = nullptr;
  FileblockOpen(alone, name_, false, false, false, false);
  RecordInsert(alone, n, rec.data());
  EXPECT_TRUE(IsamSucceeded());
  FileblockClose(alone);
}

TEST_F(Sharing, TheHundredAndFirstStationIsRefused) {
  std::vector<Fileblock*> stations;
  for (int i = 0; i < 100; ++i) stations.push_back(Station());
  Fileblock* extra = nullptr;
  FileblockOpen(extra, name_, false, false, false, true);
  EXPECT_EQ(IsamError(), 10306);
  EXPECT_EQ(IsamErrorKind(), 2);
  FileblockClose(stations[37]);
  FileblockOpen(extra, name_, false, false, false, true);  // a slot is free again
  EXPECT_TRUE(IsamSucceeded());
  FileblockCloseAll();
}

TEST_F(Sharing, CloseWithTheLockHeldWritesTheChangesOut) {
  Fileblock* a = Station();
  Fileblock* b = Station();
  FileblockLock(a);
  Bytes rec(kLen, 0);
  RecNo n = 0;
  RecordInsert(a, n, rec.data());
  KeyInsert(a, 1, n, "KEPT");
  FileblockClose(a);
  ASSERT_TRUE(IsamSucceeded());
  EXPECT_TRUE(KeyRefExists(b, 1, n, "KEPT"));
  EXPECT_EQ(ReadFileBytes(name_ + ".DAT")[20], 0);  // written out: UpdateFlag clear
  FileblockClose(b);
}

TEST_F(Sharing, FlushUnderTheLockWritesAndNotifiesButKeepsTheLock) {
  Fileblock* a = Station();
  Fileblock* b = Station();
  FileblockLock(a);
  Bytes rec(kLen, 0);
  RecNo n = 0;
  RecordInsert(a, n, rec.data());
  FileblockFlushAll();
  ASSERT_TRUE(IsamSucceeded());
  EXPECT_EQ(ReadFileBytes(name_ + ".DAT")[20], 0);
  RecordInsert(a, n, rec.data());  // still locked
  EXPECT_TRUE(IsamSucceeded());
  FileblockUnlock(a);
  EXPECT_EQ(RecordSlots(b), 3);
  FileblockCloseAll();
}

// A change in progress at another station must not be taken for a crashed one: an opening
// station waits for the writer's lock instead of refusing the database with 10010.
TEST_F(Sharing, OpenDuringAChangeWaitsForTheWriterInsteadOfRefusing) {
  Fileblock* a = Station();
  FileblockLock(a);
  Bytes rec(kLen, 0);
  RecNo n = 0;
  RecordInsert(a, n, rec.data());  // UpdateFlag is 1 on disk now
  ASSERT_EQ(ReadFileBytes(name_ + ".DAT")[20], 1);
  Fileblock* b = nullptr;
  FileblockOpen(b, name_, false, false, false, true);
  EXPECT_EQ(IsamError(), 10355);  // the lock stayed held: a lock conflict, worth retrying
  FileblockUnlock(a);
  FileblockOpen(b, name_, false, false, false, true);
  EXPECT_TRUE(IsamSucceeded()) << IsamError();
  EXPECT_EQ(RecordSlots(b), 2);
  FileblockCloseAll();
}

// A station that stops after its write-out but before telling the others (here: the notifying
// write fails; a killed station stops the same way) leaves the mark set, so the next station to
// lock re-reads everything instead of writing its stale cached pages over the change.
TEST_F(Sharing, TheMarkStaysUntilTheOthersAreTold) {
  platform::ScopedFaultFiles faults;
  Fileblock* a = Station();
  Fileblock* b = Station();
  Add(a, "BAKER");
  RecNo r = 0;
  std::string k;
  KeyFindAtLeast(b, 1, r, k);  // B has key 1's page cached
  ASSERT_TRUE(IsamSucceeded());
  FileblockLock(a);
  Bytes rec(kLen, 0);
  RecNo n = 0;
  RecordInsert(a, n, rec.data());
  KeyInsert(a, 1, n, "ADAMS");
  ASSERT_TRUE(IsamSucceeded()) << IsamError();
  platform::Fault notify;  // the first write to NAME.DIA during the unlock is the notification
  notify.op = platform::FileOp::kWrite;
  notify.path_filter = ".DIA";
  notify.persistent = true;
  faults.fs().Arm(notify);
  FileblockUnlock(a);
  EXPECT_FALSE(IsamSucceeded());
  faults.fs().Disarm();
  EXPECT_EQ(ReadFileBytes(name_ + ".DAT")[20], 1);  // written out, but nobody told: marked
  FileblockUnlock(a);  // now the notification goes out and the mark is cleared
  ASSERT_TRUE(IsamSucceeded()) << IsamError();
  EXPECT_EQ(ReadFileBytes(name_ + ".DAT")[20], 0);
  FileblockCloseAll();
}

TEST_F(Sharing, StationSurvivingACrashedWriterKeepsTheRepairMark) {
  Fileblock* a = Station();
  Add(a, "FIRST");
  // A writer that died in the middle of a change: UpdateFlag 1 on disk, nobody holds the lock.
  Bytes dat = ReadFileBytes(name_ + ".DAT");
  dat[20] = 1;
  WriteFileBytes(name_ + ".DAT", dat);
  Add(a, "SECOND");                                 // the surviving station carries on
  EXPECT_EQ(ReadFileBytes(name_ + ".DAT")[20], 1);  // but the mark stays for the repair
  FileblockClose(a);
  Fileblock* b = nullptr;
  FileblockOpen(b, name_, false, false, false, true);
  EXPECT_EQ(IsamError(), 10010);
}

// A station that opened the database for its record length re-reads the header after another
// station's change: a header that now names another RecordLength (a hostile or damaged write)
// is refused with 10010 and never used to size a read into the caller's buffer.
TEST_F(Sharing, AReReadHeaderOfAnotherRecordLengthIsRefused) {
  Fileblock* a = nullptr;
  FileblockOpenWithLength(a, name_, kLen, false, false, false, true);
  ASSERT_TRUE(IsamSucceeded()) << IsamError();
  Fileblock* b = Station();
  Add(b, "BAKER");
  Bytes rec(kLen, 0);
  RecordRead(a, 1, rec.data(), false);
  ASSERT_TRUE(IsamSucceeded()) << IsamError();
  Add(b, "CLARK");  // A must re-read the header before its next read
  Bytes dat = ReadFileBytes(name_ + ".DAT");
  testing::PutI32At(dat, 12, 4096);
  WriteFileBytes(name_ + ".DAT", dat);
  RecordRead(a, 1, rec.data(), false);
  EXPECT_EQ(IsamError(), 10010);
  RecordsInUse(a);  // every later refresh meets the same header
  EXPECT_EQ(IsamError(), 10010);
  RecordRead(a, 2, rec.data(), false);
  EXPECT_EQ(IsamError(), 10010);
  FileblockCloseAll();
}

// With 100 keys a change set is 13 bytes and the station areas are notified in pieces of
// 513 div 13 = 39 areas: every other station's area, in every piece, gets the change.
TEST(SharingManyKeys, NotifyReachesEveryAreaInEveryPiece) {
  tomo::testing::TempDir dir;
  BTInitIsam(1, platform::FreeMemory() - 400000, false);
  const std::string name = dir / "K";
  KeyDescriptors keys{};
  for (auto& k : keys) k = {4, 1};
  FileblockCreate(name, kLen, 100, keys);
  std::vector<Fileblock*> stations(100);
  for (Fileblock*& fb : stations) FileblockOpen(fb, name, false, false, false, true);
  ASSERT_TRUE(IsamSucceeded());
  Bytes dia = ReadFileBytes(name + ".DIA");
  ASSERT_EQ(dia.size(), 3u + 101u * 13u);
  for (std::size_t i = 3; i < dia.size(); ++i) dia[i] = 0;  // everyone up to date
  WriteFileBytes(name + ".DIA", dia);

  FileblockLock(stations[0]);
  KeyInsert(stations[0], 77, 1, "K77");
  FileblockUnlock(stations[0]);
  ASSERT_TRUE(IsamSucceeded());
  dia = ReadFileBytes(name + ".DIA");
  int notified = 0, own = 0;
  for (int slot = 1; slot <= 100; ++slot) {
    const std::uint8_t* area = &dia[3 + 13 * slot];
    const bool key77 = area[77 / 8] & (1 << (77 % 8));
    const bool changed = area[101 / 8] & (1 << (101 % 8));
    const bool header = area[0] & 1;
    if (key77 && changed && !header) ++notified;
    if (std::all_of(area, area + 13, [](std::uint8_t b) { return b == 0; })) ++own;
  }
  EXPECT_EQ(notified, 99);
  EXPECT_EQ(own, 1);
  RecNo r = 0;
  KeyFindExact(stations[99], 77, r, "K77");  // and the last station sees the entry
  EXPECT_TRUE(IsamSucceeded());
  EXPECT_EQ(r, 1);
  IsamShutdown();
}

// An exception out of a call at one station (memory running out while the call reads) holds
// no lock afterwards: the other station takes the fileblock lock at once, and the first one's
// next calls run.
TEST_F(Sharing, ExceptionInsideACallHoldsNoLock) {
  platform::ScopedFaultFiles faults;
  Fileblock* a = Station();
  Fileblock* b = Station();
  for (int i = 0; i < 50; ++i) Add(a, "K" + std::to_string(100 + i));
  platform::Fault f;
  f.op = platform::FileOp::kRead;
  f.throws = true;
  f.path_filter = ".DIA";

  faults.fs().Arm(f);  // B's refresh under its read lock reads A's change set
  RecNo r = 0;
  std::string key = "K1";
  EXPECT_THROW(KeyFindAtLeast(b, 1, r, key), std::bad_alloc);
  faults.fs().Disarm();
  std::int64_t start = platform::NowMs();
  FileblockLock(a);
  EXPECT_TRUE(IsamSucceeded()) << IsamError();
  EXPECT_LT(platform::NowMs() - start, 1000) << "B's read lock was kept";
  FileblockUnlock(a);
  ASSERT_TRUE(IsamSucceeded()) << IsamError();

  Add(a, "K200");
  faults.fs().Arm(f);  // B's take-in under the fileblock lock reads the change set
  EXPECT_THROW(FileblockLock(b), std::bad_alloc);
  faults.fs().Disarm();
  start = platform::NowMs();
  FileblockLock(a);
  EXPECT_TRUE(IsamSucceeded()) << IsamError();
  EXPECT_LT(platform::NowMs() - start, 1000) << "B's fileblock lock was kept";
  FileblockUnlock(a);

  key = "K1";
  KeyFindAtLeast(b, 1, r, key);
  EXPECT_TRUE(IsamSucceeded()) << IsamError();
  EXPECT_EQ(key, "K100");
  EXPECT_EQ(Add(b, "K300"), 52);
  FileblockClose(a);
  FileblockClose(b);
  EXPECT_TRUE(IsamSucceeded()) << IsamError();
  IsamShutdown();  // before the fault file system goes
}

// Station A holds the fileblock lock; station B waits for it.
class SharingLockWaits : public ::testing::Test {
 protected:
  void SetUp() override {
    BTInitIsam(1, platform::FreeMemory() - 400000, false);
    const std::string name = dir_ / "W";
    FileblockCreate(name, kLen, 1, MakeKeys({{10, 1}}));
    FileblockOpen(a_, name, false, false, false, true);
    FileblockOpen(b_, name, false, false, false, true);
    FileblockLock(a_);
    ASSERT_TRUE(IsamSucceeded());
  }
  void TearDown() override { IsamShutdown(); }

  tomo::testing::TempDir dir_;
  Fileblock* a_ = nullptr;
  Fileblock* b_ = nullptr;
};

TEST_F(SharingLockWaits, FileblockLockGivesUpAfterAboutSixSeconds) {
  const std::int64_t start = platform::NowMs();
  FileblockLock(b_);
  const std::int64_t waited = platform::NowMs() - start;
  EXPECT_EQ(IsamError(), 10330);
  EXPECT_EQ(IsamErrorKind(), 2);
  // 55 ticks of 1/18.2 s, then 47 attempts 64 ms apart: about 6 seconds.
  EXPECT_GE(waited, 5800);
  EXPECT_LE(waited, 9000);
  FileblockUnlock(a_);
  FileblockLock(b_);  // free again: taken at once
  EXPECT_TRUE(IsamSucceeded());
}

TEST_F(SharingLockWaits, ReaderGivesUpAfterAboutOnePointFourSeconds) {
  const std::int64_t start = platform::NowMs();
  RecNo r = 0;
  std::string k;
  KeyFindAtLeast(b_, 1, r, k);
  const std::int64_t waited = platform::NowMs() - start;
  EXPECT_EQ(IsamError(), 10399);
  // 13 ticks, then 11 attempts 64 ms apart: about 1.4 seconds.
  EXPECT_GE(waited, 1300);
  EXPECT_LE(waited, 3000);
  FileblockUnlock(a_);
  KeyFindAtLeast(b_, 1, r, k);
  EXPECT_EQ(IsamError(), 10210);  // read now, and the key is simply empty
}

}  // namespace
}  // namespace tomo::store
