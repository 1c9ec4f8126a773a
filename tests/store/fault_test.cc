// Failing file calls, injected through the fault file system, give the store's error numbers and
// leave the store in a sound state.
#include "tests/store/store_fixture.h"
#include "tests/support/fault_file_system.h"

namespace tomo::store::testing {
namespace {

using platform::DosError;
using platform::Fault;
using platform::FileOp;

// Drives store calls into injected file failures and checks both the error number they report and
// the state they leave behind. A test builds a fault with At, arms it on faults_, makes the call,
// then compares IsamError and the header, open list or files with what they should be. Calls are
// counted from Arm, so the nth is relative to it even when setup has already done file work, and a
// fault made here fires once, so later calls go through without a Disarm. The same DOS error can
// give different numbers depending on the operation and the file it hits.
class FaultTest : public StoreTest {
 protected:
  static constexpr std::int32_t kLen = 32;
  void TearDown() override {
    // Some tests end with a fault still armed, so it is removed before the base class does its own
    // cleanup, which could otherwise run into it.
    faults_.fs().Disarm();
    StoreTest::TearDown();
  }
  // Builds a fault for the nth call of op, counting from 1. A short transfer is not a DOS error:
  // with short_transfer set, e is ignored and the error becomes kNone, so the store has to notice
  // the missing bytes itself.
  Fault At(FileOp op, std::uint64_t nth, DosError e = DosError::kGeneralFailure,
           bool short_transfer = false) {
    Fault f;
    f.op = op;
    f.nth = nth;
    f.error = short_transfer ? DosError::kNone : e;
    f.short_transfer = short_transfer;
    return f;
  }
  // As a member it is constructed before SetUp runs and destroyed after TearDown, so it spans the
  // whole life of the fixture's store.
  platform::ScopedFaultFiles faults_;
};

// Three records are made, then a fourth insert fails. With erased_first, record 2 is erased
// beforehand, so the failing insert tries to take 2 from the free chain, which also needs a read
// of the chain link.
TEST_F(FaultTest, FailedRecordInsertLeavesTheHeaderAsItWas) {
  struct Case {
    const char* what;
    Fault fault;
    bool erased_first;  // reuse a number from the chain
    int error;
  };
  const Case cases[] = {
      {"short write", At(FileOp::kWrite, 1, DosError::kNone, true), false, 10075},
      {"invalid handle", At(FileOp::kWrite, 1, DosError::kInvalidHandle), false, 9904},
      {"other DOS error", At(FileOp::kWrite, 1, DosError::kAccessDenied), false, 10140},
      {"drive not ready", At(FileOp::kWrite, 1, DosError::kDriveNotReady), false, 10110},
      {"short write of a reused number", At(FileOp::kWrite, 1, DosError::kNone, true), true, 10075},
      {"failed read of the chain link", At(FileOp::kRead, 1, DosError::kNone, true), true, 10070},
  };
  for (const Case& c : cases) {
    Fileblock* fb = CreateOpen("ins", kLen, {});
    Bytes r = MakeRecord(kLen, 5);
    RecNo n = 0;
    for (int i = 0; i < 3; ++i) RecordInsert(fb, n, r.data());
    if (c.erased_first) RecordErase(fb, 2);
    // Taken after the erase, so for a reused number the comparison also covers the head and count
    // of the free chain.
    const DataHeader before = fb->data.header();
    const Bytes file_before = ReadFileBytes(Name("ins") + ".DAT");
    faults_.fs().Arm(c.fault);
    // A marker no insert here would return: it shows that a failed insert leaves the caller's
    // record number untouched.
    n = 77;
    RecordInsert(fb, n, r.data());
    EXPECT_EQ(IsamError(), c.error) << c.what;
    EXPECT_EQ(n, 77) << c.what;
    EXPECT_TRUE(fb->data.header() == before) << c.what;
    faults_.fs().Disarm();
    // No part of the slot stays behind: the data file is as it was (disk full, 10075, too).
    if (!c.erased_first) {
      EXPECT_EQ(ReadFileBytes(Name("ins") + ".DAT"), file_before) << c.what;
    }
    // The repeated insert proves that no number was used up by the failure: records 1 to 3 exist,
    // so it gets 4, or 2 again when 2 was waiting in the chain.
    RecordInsert(fb, n, r.data());
    EXPECT_EQ(n, c.erased_first ? 2 : 4) << c.what;
    FileblockClose(fb);
    ASSERT_EQ(IsamError(), 0);
    FileblockErase(Name("ins"));  // made anew for the next case
  }
}

// Record 3 is the only free one when three erases of record 2 fail in turn. The final insert must
// return 3; had a failed erase linked record 2 into the chain, 2 would be handed out while its
// data still counts as live.
TEST_F(FaultTest, FailedEraseLeavesTheChainUnchanged) {
  Fileblock* fb = CreateOpen("erase", kLen, {});
  Bytes r = MakeRecord(kLen, 5);
  RecNo n = 0;
  for (int i = 0; i < 4; ++i) RecordInsert(fb, n, r.data());
  RecordErase(fb, 3);
  const DataHeader before = fb->data.header();
  for (const Fault& f : {At(FileOp::kWrite, 1, DosError::kNone, true),
                         At(FileOp::kWrite, 1, DosError::kInvalidHandle),
                         At(FileOp::kWrite, 1, DosError::kDriveNotReady)}) {
    // Arming again replaces the spent fault and restarts the count, so each erase meets its
    // failure at its own first write.
    faults_.fs().Arm(f);
    RecordErase(fb, 2);
    EXPECT_NE(IsamError(), 0);
    EXPECT_TRUE(fb->data.header() == before);
  }
  faults_.fs().Disarm();
  Bytes got(kLen);
  RecordRead(fb, 2, got.data(), true);
  EXPECT_EQ(got, r);  // still live: its first four bytes are 0
  RecordInsert(fb, n, r.data());
  EXPECT_EQ(n, 3);
}

// The first change to an open fileblock writes a mark into the file before anything else. If that
// write fails the change must not go on, or a crash could leave altered files that look complete;
// hence modified stays false and no record number is used.
TEST_F(FaultTest, FailedMarkingStopsTheChange) {
  Fileblock* fb = CreateOpen("mark", kLen, {{5, 0}});
  faults_.fs().Arm(At(FileOp::kWrite, 1, DosError::kAccessDenied));
  Bytes r = MakeRecord(kLen, 5);
  RecNo n = 0;
  RecordInsert(fb, n, r.data());
  EXPECT_EQ(IsamError(), 10140);
  EXPECT_FALSE(fb->modified);
  EXPECT_EQ(fb->data.header().highest_record, 0);
  KeyInsert(fb, 1, 1, "A");  // the second write call: the mark succeeds now
  EXPECT_EQ(IsamError(), 0);
  EXPECT_TRUE(fb->modified);
}

// The fileblock stays open and usable through all four failures: each one is reported by the read
// it hits, and the next read starts afresh.
TEST_F(FaultTest, ReadFailures) {
  Fileblock* fb = CreateOpen("read", kLen, {});
  Bytes r = MakeRecord(kLen, 5);
  RecNo n = 0;
  RecordInsert(fb, n, r.data());
  struct Case {
    Fault fault;
    int error;
  };
  const Case cases[] = {{At(FileOp::kRead, 1, DosError::kNone, true), 10070},
                        {At(FileOp::kRead, 1, DosError::kInvalidHandle), 9904},
                        {At(FileOp::kRead, 1, DosError::kLockViolation), 10140},
                        {At(FileOp::kRead, 1, DosError::kDriveNotReady), 10110}};
  for (const Case& c : cases) {
    faults_.fs().Arm(c.fault);
    RecordRead(fb, 1, r.data(), false);
    EXPECT_EQ(IsamError(), c.error);
  }
}

// The first open is the data file's and the second the index's, and the number depends on which
// one failed. File not found is 9903 for the data file but 10010 for the index, the number that
// also asks for a rebuild; a general failure is 10140 against 10010.
TEST_F(FaultTest, OpenFailures) {
  FileblockCreate(Name(), kLen, 1, MakeKeys({{5, 0}}));
  struct Case {
    const char* what;
    Fault fault;
    int error;
  };
  const Case cases[] = {
      {"data: file not found", At(FileOp::kOpen, 1, DosError::kFileNotFound), 9903},
      {"data: path not found", At(FileOp::kOpen, 1, DosError::kPathNotFound), 9900},
      {"data: too many files", At(FileOp::kOpen, 1, DosError::kTooManyOpenFiles), 9901},
      {"data: invalid access", At(FileOp::kOpen, 1, DosError::kInvalidAccess), 9908},
      {"data: access denied", At(FileOp::kOpen, 1, DosError::kAccessDenied), 9907},
      {"data: other DOS error", At(FileOp::kOpen, 1, DosError::kGeneralFailure), 10140},
      {"data: drive not ready", At(FileOp::kOpen, 1, DosError::kDriveNotReady), 10110},
      {"data: header read short", At(FileOp::kRead, 1, DosError::kNone, true), 10070},
      {"index: access denied", At(FileOp::kOpen, 2, DosError::kAccessDenied), 9907},
      {"index: other DOS error", At(FileOp::kOpen, 2, DosError::kGeneralFailure), 10010},
      {"index: not found", At(FileOp::kOpen, 2, DosError::kFileNotFound), 10010},
      {"index: too many files", At(FileOp::kOpen, 2, DosError::kTooManyOpenFiles), 9901},
      {"index: drive not ready", At(FileOp::kOpen, 2, DosError::kDriveNotReady), 10110},
      {"index: header read short", At(FileOp::kRead, 2, DosError::kNone, true), 10070},
  };
  for (const Case& c : cases) {
    faults_.fs().Arm(c.fault);
    Fileblock* fb = nullptr;
    FileblockOpen(fb, Name(), false, false, false, false);
    EXPECT_EQ(IsamError(), c.error) << c.what;
    EXPECT_EQ(fb, nullptr) << c.what;
    // When the index fails, the data file has already been opened, so this checks that the
    // half-opened fileblock was not left registered. It also lets the next case open the same name
    // from a clean start.
    EXPECT_TRUE(TheEngine().open.empty()) << c.what;
  }
}

// Creation makes the data file first and then the index, so a late failure has to remove both.
// Write 3 is already in the index, with the data file complete by then. A file-not-found error
// while creating gives the general 10140, not the 9903 that an open gives.
TEST_F(FaultTest, CreateFailuresDeleteWhatWasMade) {
  struct Case {
    const char* what;
    Fault fault;
    int error;
  };
  const Case cases[] = {
      {"data create: path", At(FileOp::kCreate, 1, DosError::kPathNotFound), 9900},
      {"data create: files", At(FileOp::kCreate, 1, DosError::kTooManyOpenFiles), 9901},
      {"data create: other", At(FileOp::kCreate, 1, DosError::kFileNotFound), 10140},
      {"index create", At(FileOp::kCreate, 2, DosError::kGeneralFailure), 10140},
      {"index create: access denied", At(FileOp::kCreate, 2, DosError::kAccessDenied), 9907},
      {"data write short", At(FileOp::kWrite, 1, DosError::kNone, true), 10075},
      {"index write short", At(FileOp::kWrite, 3, DosError::kNone, true), 10075},
      {"index header write", At(FileOp::kWrite, 4, DosError::kInvalidHandle), 9904},
  };
  for (const Case& c : cases) {
    faults_.fs().Arm(c.fault);
    FileblockCreate(Name(), kLen, 2, MakeKeys({{5, 0}, {6, 1}}));
    EXPECT_EQ(IsamError(), c.error) << c.what;
    EXPECT_FALSE(std::filesystem::exists(Name() + ".DAT")) << c.what;
    EXPECT_FALSE(std::filesystem::exists(Name() + ".IX")) << c.what;
  }
}

// Erasing removes the data file last, as the third remove, and only that result is reported. An
// index that cannot be removed does not make the erase fail.
TEST_F(FaultTest, EraseResultIsTheDataFileDeletion) {
  FileblockCreate(Name(), kLen, 1, MakeKeys({{5, 0}}));
  faults_.fs().Arm(At(FileOp::kRemove, 1, DosError::kAccessDenied));  // the index: ignored
  FileblockErase(Name());
  EXPECT_EQ(IsamError(), 0);
  FileblockCreate(Name(), kLen, 1, MakeKeys({{5, 0}}));
  faults_.fs().Arm(At(FileOp::kRemove, 3, DosError::kGeneralFailure));
  FileblockErase(Name());
  EXPECT_EQ(IsamError(), 10140);
  // No new create is needed: the data file's removal failed just before, and the erase still
  // reaches its third remove when the index is already gone.
  faults_.fs().Arm(At(FileOp::kRemove, 3, DosError::kAccessDenied));
  FileblockErase(Name());
  EXPECT_EQ(IsamError(), 9907);
  faults_.fs().Arm(At(FileOp::kRemove, 3, DosError::kPathNotFound));
  FileblockErase(Name());
  EXPECT_EQ(IsamError(), 9900);
}

// The two failures end differently. A failed write keeps the fileblock open so the close can be
// tried again without losing changes; a failed close of the file itself is reported, but the
// fileblock is gone and the pointer is cleared.
TEST_F(FaultTest, CloseWriteErrorKeepsTheFileblockOpenAndCloseErrorsGive10160) {
  Fileblock* fb = CreateOpen("close", kLen, {{5, 0}});
  // Gives the close something to write. The mark for this change is written here, before the fault
  // is armed, so it does not count among the three writes.
  KeyInsert(fb, 1, 1, "A");
  Fileblock* h = fb;
  // The page and the key header are written first; the data header's write comes back short.
  faults_.fs().Arm(At(FileOp::kWrite, 3, DosError::kNone, true));
  FileblockClose(h);
  EXPECT_EQ(IsamError(), 10075);
  EXPECT_EQ(h, fb);
  EXPECT_TRUE(FileblockIsOpen(fb));
  faults_.fs().Disarm();
  faults_.fs().Arm(At(FileOp::kClose, 1, DosError::kInvalidHandle));
  FileblockClose(h);
  EXPECT_EQ(IsamError(), 10160);
  EXPECT_EQ(h, nullptr);
  EXPECT_FALSE(FileblockIsOpen(fb));
  faults_.fs().Disarm();
  fb = Open("close");
  // The entry survived the failed first close: the second one wrote out what was still pending.
  EXPECT_EQ(fb->index.key(1).header.entry_count, 1);
}

// An undefined DOS failure is a lock conflict on a fileblock opened read-only or shared.
TEST_F(FaultTest, UndefinedFailureIsALockConflictWhenReadOnlyOrShared) {
  FileblockCreate(Name("ro"), kLen, 0, {});
  Fileblock* fb = nullptr;
  FileblockOpen(fb, Name("ro"), true, false, false, false);
  ASSERT_EQ(IsamError(), 0);
  Bytes r = MakeRecord(kLen, 1);
  // The same refused write gives 10140 on a fileblock opened normally; here the read-only open
  // turns it into the lock conflict 10397, of kind 2.
  faults_.fs().Arm(At(FileOp::kWrite, 1, DosError::kAccessDenied));
  RecNo n = 0;
  RecordInsert(fb, n, r.data());
  EXPECT_EQ(IsamError(), 10397);
  EXPECT_EQ(IsamErrorKind(), 2);
  faults_.fs().Arm(At(FileOp::kWrite, 1, DosError::kNone, true));
  RecordInsert(fb, n, r.data());
  EXPECT_EQ(IsamError(), 10075);  // a short write stays what it is
  FileblockClose(fb);
  // One general failure of the first open, tried twice: 10355 when the last argument asks for a
  // shared open, the plain 10140 when it does not.
  faults_.fs().Arm(At(FileOp::kOpen, 1, DosError::kGeneralFailure));
  FileblockOpen(fb, Name("ro"), false, false, false, true);
  EXPECT_EQ(IsamError(), 10355);
  faults_.fs().Arm(At(FileOp::kOpen, 1, DosError::kGeneralFailure));
  FileblockOpen(fb, Name("ro"), false, false, false, false);
  EXPECT_EQ(IsamError(), 10140);
  // The permissions refusing NAME.DIA (the first file a shared open opens) are said as such,
  // never as another station's lock.
  faults_.fs().Arm(At(FileOp::kOpen, 1, DosError::kAccessDenied));
  FileblockOpen(fb, Name("ro"), false, false, false, true);
  EXPECT_EQ(IsamError(), 9907);
  EXPECT_EQ(IsamErrorKind(), 4);
}

TEST_F(FaultTest, FlushCommitsAndReportsItsFailures) {
  Fileblock* fb = CreateOpen("flush", kLen, {{5, 0}});
  KeyInsert(fb, 1, 1, "A");
  // Creating and opening may have synced already; the reset leaves only the flush's own calls to
  // count.
  faults_.fs().ResetCounts();
  FileblockFlushAll();
  EXPECT_EQ(IsamError(), 0);
  EXPECT_EQ(faults_.fs().Calls(FileOp::kSync), 2u);
  KeyInsert(fb, 1, 2, "B");
  // A refused sync has no number of its own and comes out as 10140, although the writes before it
  // succeeded.
  faults_.fs().Arm(At(FileOp::kSync, 1, DosError::kAccessDenied));
  FileblockFlushAll();
  EXPECT_EQ(IsamError(), 10140);
}

// A page that cannot be written back is lost to the cache: the fileblock is then marked so the
// next open asks for a rebuild instead of using an index that misses a change.
TEST_F(FaultTest, LostPageWriteLeavesTheFileMarkedForRebuild) {
  Fileblock* fb = CreateOpen("lost", kLen, {{5, 0}});
  // A page of this index holds at most 62 entries, so 300 keys spread over several pages and the
  // flush has many to write; losing one of them is enough to make the index incomplete.
  for (int i = 0; i < 300; ++i) KeyInsert(fb, 1, i + 1, std::to_string(10000 + i));
  faults_.fs().Arm(At(FileOp::kWrite, 1, DosError::kAccessDenied));
  FileblockFlushAll();
  EXPECT_EQ(IsamError(), 10140);
  faults_.fs().Disarm();
  // The close itself succeeds, so nothing but the mark left in the file tells the next open that a
  // page is missing.
  FileblockClose(fb);
  EXPECT_EQ(IsamError(), 0);
  Fileblock* again = nullptr;
  FileblockOpen(again, Name("lost"), false, false, false, false);
  EXPECT_EQ(IsamError(), 10010);
}

// The key 99999 sorts after all stored keys, 10000 to 10199, so an undisturbed search would end as
// not found. A search that could not read its pages must report the read error, since it cannot
// know whether the key exists.
TEST_F(FaultTest, FindKeepsAnIoErrorInsteadOfNotFound) {
  Fileblock* fb = CreateOpen("find", kLen, {{5, 1}});
  for (int i = 0; i < 200; ++i) KeyInsert(fb, 1, i + 1, std::to_string(10000 + i));
  // Pages are flushed before the cache drops them, so no change is lost and the searches have to
  // read from the file.
  FileblockFlushAll();
  TheEngine().cache.DropOwner(&fb->index);
  struct Case {
    Fault fault;
    int error;
  };
  const Case cases[] = {{At(FileOp::kRead, 1, DosError::kNone, true), 10070},
                        {At(FileOp::kRead, 2, DosError::kInvalidHandle), 9904},
                        {At(FileOp::kRead, 1, DosError::kDriveNotReady), 10110}};
  for (const Case& c : cases) {
    faults_.fs().Arm(c.fault);
    RecNo n = 0;
    KeyFindExact(fb, 1, n, "99999");
    EXPECT_EQ(IsamError(), c.error);
    std::string key = "99999";
    // The first search may have left the root in the cache. The next one would then read only the
    // leaf, as read 1, and a fault set for read 2 would never fire.
    TheEngine().cache.DropOwner(&fb->index);
    faults_.fs().Arm(c.fault);
    KeyFindAtLeast(fb, 1, n, key);
    EXPECT_EQ(IsamError(), c.error);
    TheEngine().cache.DropOwner(&fb->index);
  }
}

// An exception out of a store call (memory running out half-way) ends the call: the next
// call runs instead of being refused as a call made inside another one (10446), and a change
// that stopped half-way leaves the mark that asks for the rebuild.
TEST_F(FaultTest, ExceptionInsideACallLeavesTheStoreUsable) {
  Fileblock* fb = CreateOpen("throw", kLen, {{5, 1}});
  Bytes r = MakeRecord(kLen, 7);
  for (int i = 0; i < 200; ++i) KeyInsert(fb, 1, i + 1, std::to_string(10000 + i));
  FileblockFlushAll();
  ASSERT_EQ(IsamError(), 0);
  Fault f = At(FileOp::kRead, 1);
  // Makes the faulty read throw std::bad_alloc instead of returning an error, so the store call is
  // left by unwinding and not by its normal return.
  f.throws = true;

  TheEngine().cache.DropOwner(&fb->index);
  faults_.fs().Arm(f);
  std::vector<RecNo> found;
  EXPECT_THROW(KeyCollectRange(fb, 1, "100", true, 1000, found), std::bad_alloc);
  faults_.fs().Disarm();
  // Succeeds only if the interrupted call no longer counts as running. The prefix 100 covers 10000
  // to 10099, hence 100 entries.
  KeyCollectRange(fb, 1, "100", true, 1000, found);
  EXPECT_EQ(IsamError(), 0);
  EXPECT_EQ(found.size(), 100u);
  EXPECT_FALSE(fb->index.damaged);  // a read changes nothing

  TheEngine().cache.DropOwner(&fb->index);
  faults_.fs().Arm(f);
  // The insert throws while reading its way down the tree. Being a change, it marks the index as
  // damaged, unlike the range read above.
  EXPECT_THROW(KeyInsert(fb, 1, 500, "20000"), std::bad_alloc);
  faults_.fs().Disarm();
  EXPECT_TRUE(fb->index.damaged);
  RecNo n = 0;
  RecordInsert(fb, n, r.data());
  EXPECT_EQ(IsamError(), 0);
  FileblockClose(fb);
  ASSERT_EQ(IsamError(), 0);
  // Five 4-byte header fields take up bytes 0 to 19, so the flag is byte 20. A normal close leaves
  // it at 0; here it must stay 1 even though the close reported success.
  EXPECT_EQ(ReadFileBytes(Name("throw") + ".DAT").at(20), 1) << "UpdateFlag";
}

}  // namespace
}  // namespace tomo::store::testing
