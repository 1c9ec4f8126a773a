// Start and end of use, the frame around operations, fileblock names, create, open, close,
// erase and flush.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "store/internal/fileblock.h"
#include "tests/store/store_fixture.h"

namespace tomo::store::testing {
namespace {

// These tests cover what surrounds the record and key calls: starting and ending the store, sizing
// its buffer pool, forming file names, and creating, opening, closing and erasing fileblocks. The
// EngineStart tests start and stop the store themselves under a set amount of free memory, while
// the EngineTest ones use the fixture's running store. A call reports through IsamError, which the
// next call overwrites, so it is read straight after the call it concerns. File contents, modes
// and times are checked on disk, and one test forks processes that compete for the same name.
TEST(EngineStart, OperationsBeforeStartFailAndSecondStartIsRefused) {
  ASSERT_FALSE(TheEngine().initialised);
  Fileblock* fb = nullptr;
  FileblockOpen(fb, "/nonexistent/x", false, false, false, false);
  EXPECT_EQ(IsamError(), 10455);
  EXPECT_FALSE(IsamSucceeded());
  // The check for a started store comes before the look at the handle: a null fileblock gives
  // 10455 here, but 10445 once the store runs.
  RecordRead(fb, 1, nullptr, false);
  EXPECT_EQ(IsamError(), 10455);
  FileblockFlushAll();
  EXPECT_EQ(IsamError(), 10455);
  IsamShutdown();
  EXPECT_EQ(IsamError(), 10455);
  EXPECT_EQ(IsamErrorKind(), 4);

  platform::SetFreeMemoryForTesting(kTestFreeMemory);
  // The low 16 bits of the result hold the number of buffers obtained, so the rest is masked off.
  EXPECT_EQ(BTInitIsam(0, LeaveForBuffers(8), false) & 0xFFFF, 8u);
  EXPECT_TRUE(IsamSucceeded());
  EXPECT_EQ(IsamErrorKind(), 0);
  BTInitIsam(0, LeaveForBuffers(8), false);
  EXPECT_EQ(IsamError(), 10450);
  // This shutdown succeeds, which shows that the refused second start left the first one in force.
  IsamShutdown();
  EXPECT_EQ(IsamError(), 0);
  platform::SetFreeMemoryForTesting(std::nullopt);
}

TEST(EngineStart, PoolSizeFromFreeMemory) {
  struct Case {
    std::int64_t leave;
    int error;
    int buffers;
  };
  // The second argument is the memory to leave free, so the pool is built from the difference:
  // 20000 bytes give 8 buffers and 200000 give 80. Six buffers are the fewest accepted; room for
  // five fails with 10000.
  const Case cases[] = {
      {kTestFreeMemory - 20000, 0, 8},   // the main program's figure
      {kTestFreeMemory - 30000, 0, 12},  // the administrator's
      {kTestFreeMemory - 200000, 0, 80}, {LeaveForBuffers(6), 0, 6},
      {LeaveForBuffers(5), 10000, 0},    {kTestFreeMemory, 10000, 0},
  };
  for (const Case& c : cases) {
    platform::SetFreeMemoryForTesting(kTestFreeMemory);
    const std::uint32_t got = BTInitIsam(0, c.leave, false);
    EXPECT_EQ(IsamError(), c.error) << c.leave;
    EXPECT_EQ(static_cast<int>(got & 0xFFFF), c.buffers);
    if (c.error == 0) {
      // A start takes exactly the cost of its buffers from the free memory, and the shutdown has
      // to give all of it back.
      EXPECT_EQ(platform::FreeMemory(), kTestFreeMemory - c.buffers * kBufferCost);
      IsamShutdown();
    } else {
      // A failed start leaves nothing to shut down, so the next case can start at once.
      EXPECT_FALSE(TheEngine().initialised);
    }
    EXPECT_EQ(platform::FreeMemory(), kTestFreeMemory);  // the heap as it was
  }
  platform::SetFreeMemoryForTesting(std::nullopt);
}

TEST(EngineStart, NetModes) {
  platform::SetFreeMemoryForTesting(kTestFreeMemory);
  // The refused mode must leave the store unstarted, or the start with mode 1 below would get
  // 10450.
  BTInitIsam(2, LeaveForBuffers(8), false);
  EXPECT_EQ(IsamError(), 10310);
  EXPECT_FALSE(TheEngine().initialised);
  BTInitIsam(1, LeaveForBuffers(8), false);
  EXPECT_EQ(IsamError(), 0);
  // Only the network mode sets up station slots; mode 0 has none.
  EXPECT_EQ(TheEngine().station_slots, 100);
  IsamShutdown();
  BTInitIsam(0, LeaveForBuffers(8), false);
  EXPECT_EQ(TheEngine().station_slots, 0);
  IsamShutdown();
  platform::SetFreeMemoryForTesting(std::nullopt);
}

TEST(FileNamesTest, SpacesSeparateIndexAndExtensions) {
  struct Case {
    std::string name;
    std::string data;
    std::string index;
    std::string coordination;
  };
  // The directory is long on purpose: the path has to come through whole, with nothing cut off.
  const std::string deep = "/tmp/a-rather-long-directory-name-of-a-temporary-dir/more/levels";
  // Spaces are dropped, an extension is replaced, and a part after a semicolon sets the path of
  // the index alone; the coordination file stays beside the data file. In /da.ta/books the dot
  // belongs to a directory and does not start an extension.
  const Case cases[] = {
      {"/data/books", "/data/books.DAT", "/data/books.IX", "/data/books.DIA"},
      {"/data/MY BOOKS", "/data/MYBOOKS.DAT", "/data/MYBOOKS.IX", "/data/MYBOOKS.DIA"},
      {"/data/books;/idx/books", "/data/books.DAT", "/idx/books.IX", "/data/books.DIA"},
      {"/data/books.old", "/data/books.DAT", "/data/books.IX", "/data/books.DIA"},
      {"/da.ta/books", "/da.ta/books.DAT", "/da.ta/books.IX", "/da.ta/books.DIA"},
      {"books", "books.DAT", "books.IX", "books.DIA"},
      {deep + "/books", deep + "/books.DAT", deep + "/books.IX", deep + "/books.DIA"},
  };
  for (const Case& c : cases) {
    const FileNames n = MakeFileNames(c.name);
    EXPECT_EQ(n.data, c.data) << c.name;
    EXPECT_EQ(n.index, c.index) << c.name;
    EXPECT_EQ(n.coordination, c.coordination) << c.name;
  }
}

using EngineTest = StoreTest;

TEST_F(EngineTest, CreateRefusesBadKeysAndLeavesNoFiles) {
  FileblockCreate(Name(), 100, 101, MakeKeys({{10, 0}}));
  EXPECT_EQ(IsamError(), 10050);
  EXPECT_FALSE(std::filesystem::exists(Name() + ".DAT"));
  // The bad length sits in the second descriptor, after a good one, so all the descriptors in use
  // have to be checked before any file is left behind.
  for (int bad : {31, 0}) {
    FileblockCreate(Name(), 100, 2, MakeKeys({{10, 0}, {bad, 0}}));
    EXPECT_EQ(IsamError(), 10055);
    EXPECT_FALSE(std::filesystem::exists(Name() + ".DAT"));
    EXPECT_FALSE(std::filesystem::exists(Name() + ".IX"));
  }
  // Descriptors beyond KeyCount are ignored.
  FileblockCreate(Name(), 100, 1, MakeKeys({{10, 0}, {99, 0}}));
  EXPECT_EQ(IsamError(), 0);
}

// An existing NAME.DAT is never replaced (10140, not a byte changed); stale NAME.IX and NAME.DIA
// without a data file are erased by the create that makes one.
TEST_F(EngineTest, CreateNeverReplacesADatabaseAndMakesNoIndexWithoutKeys) {
  Fileblock* fb = CreateOpen("books", 50, {{10, 0}});
  RecNo n = 0;
  Bytes r = MakeRecord(50, 1);
  RecordInsert(fb, n, r.data());
  FileblockClose(fb);
  // The bytes are taken after the close, when everything is written out, so a later difference can
  // only come from the refused create.
  const Bytes data = ReadFileBytes(Name() + ".DAT");
  const Bytes index = ReadFileBytes(Name() + ".IX");
  // Length and key count differ from those of the existing files, so a replacement could not go
  // unnoticed.
  FileblockCreate(Name(), 30, 0, {});
  EXPECT_EQ(IsamError(), 10140);
  EXPECT_EQ(ReadFileBytes(Name() + ".DAT"), data);
  EXPECT_EQ(ReadFileBytes(Name() + ".IX"), index);

  // Removing only the data file leaves the index behind as a stale one.
  std::filesystem::remove(Name() + ".DAT");
  WriteFileBytes(Name() + ".DIA", Bytes(104, 0));
  FileblockCreate(Name(), 30, 0, {});
  EXPECT_EQ(IsamError(), 0);
  // Just the header slot, which is as long as one record: 30 bytes.
  EXPECT_EQ(std::filesystem::file_size(Name() + ".DAT"), 30u);
  EXPECT_FALSE(std::filesystem::exists(Name() + ".IX"));
  EXPECT_FALSE(std::filesystem::exists(Name() + ".DIA"));
  fb = Open("books");
  EXPECT_EQ(fb->key_count, 0);
  FileblockClose(fb);
}

// Stations making one database at the same moment, as separate processes started together:
// exactly one create succeeds, the others get 10140, and the winner's database opens whole.
TEST_F(EngineTest, OfStationsCreatingOneDatabaseAtOnceExactlyOneSucceeds) {
  constexpr int kStations = 4;
  for (const int net : {0, 1}) {
    // The fixture has already started the store, and a second start would be refused with 10450,
    // so it is shut down before the mode changes.
    IsamShutdown();
    BTInitIsam(static_cast<std::uint8_t>(net), LeaveForBuffers(kBuffers), false);
    ASSERT_TRUE(IsamSucceeded());
    for (int round = 0; round < 10; ++round) {
      // Each round needs a fresh name; with a database left from the round before, all four
      // stations would get 10140.
      const std::string name = Name("race" + std::to_string(net) + "_" + std::to_string(round));
      int go[2];
      int said[2];  // each station's error number, so a failure shows what it got
      ASSERT_EQ(pipe(go), 0);
      ASSERT_EQ(pipe(said), 0);
      std::vector<pid_t> children;
      for (int i = 0; i < kStations; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
          // The read below returns only when no write end of the pipe is open any more, so each
          // child has to close its own copy or it would wait for itself.
          close(go[1]);
          close(said[0]);
          char c = 0;
          (void)!read(go[0], &c, 1);  // all start when the pipe is closed
          FileblockCreate(name, 1403, 4, MakeKeys({{15, 1}, {15, 1}, {20, 1}, {15, 1}}));
          const int error = IsamError();
          (void)!write(said[1], &error, sizeof error);
          // Leaving with _exit keeps the child out of the exit handlers and the rest of the test
          // program.
          _exit(0);
        }
        children.push_back(pid);
      }
      close(go[0]);
      // This closes the last write end and releases all the waiting children together.
      close(go[1]);
      // The reading loop below ends at end of file, which would never come while the parent still
      // held this write end.
      close(said[1]);
      for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
      }
      std::vector<int> errors;
      // Writes this small to a pipe are not split or mixed, so each read yields the whole number
      // of one station.
      for (int error = 0; read(said[0], &error, sizeof error) == sizeof error;) {
        errors.push_back(error);
      }
      close(said[0]);
      // The children report in no fixed order; sorting puts the single 0 before the three 10140s.
      std::sort(errors.begin(), errors.end());
      const std::vector<int> expected = {0, 10140, 10140, 10140};
      EXPECT_EQ(errors, expected) << "net " << net << " round " << round;
      Fileblock* fb = nullptr;
      FileblockOpen(fb, name, false, false, false, net == 1);
      ASSERT_EQ(IsamError(), 0);
      EXPECT_EQ(RecordSlots(fb), 1);
      FileblockClose(fb);
    }
  }
}

TEST_F(EngineTest, OpenMissingFiles) {
  // A junk pointer goes in to show that a failed open sets the handle to null and does not leave
  // it as it was.
  Fileblock* fb = reinterpret_cast<Fileblock*>(0x1);
  FileblockOpen(fb, Name("missing"), false, false, false, false);
  EXPECT_EQ(IsamError(), 9903);
  EXPECT_EQ(IsamErrorKind(), 1);
  EXPECT_EQ(fb, nullptr);
  FileblockOpen(fb, Name("nodir/missing"), false, false, false, false);
  // A missing directory is told apart from a missing file: 9900 against 9903.
  EXPECT_EQ(IsamError(), 9900);
  FileblockCreate(Name(), 50, 1, MakeKeys({{10, 0}}));
  // With the data file present and its index gone, the error is the one for a defect that a
  // rebuild can correct.
  std::filesystem::remove(Name() + ".IX");
  FileblockOpen(fb, Name(), false, false, false, false);
  EXPECT_EQ(IsamError(), 10010);
  EXPECT_EQ(fb, nullptr);
  // None of the failed opens may leave an entry in the list of open fileblocks.
  EXPECT_TRUE(TheEngine().open.empty());
}

TEST_F(EngineTest, SpacesAreRemovedFromRealNames) {
  FileblockCreate(dir_ / "MY BOOKS", 30, 1, MakeKeys({{5, 0}}));
  ASSERT_EQ(IsamError(), 0);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "MYBOOKS.DAT"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "MYBOOKS.IX"));
  Fileblock* fb = nullptr;
  // Leading, double and trailing spaces all drop out, so this name leads to the same MYBOOKS
  // files.
  FileblockOpen(fb, dir_ / " MY  BOOKS ", false, false, false, false);
  EXPECT_EQ(IsamError(), 0);
  FileblockClose(fb);
}

// The security database holds packed passwords: its files give others no access.
TEST_F(EngineTest, SecurityDatabaseFilesAreNotForOthers) {
  FileblockCreate(dir_ / "TOMOSEC", 76, 1, MakeKeys({{20, 0}}));
  FileblockCreate(dir_ / "books", 76, 1, MakeKeys({{20, 0}}));
  // The mask can be read only by setting it, so it is set to 0 and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (const char* f : {"TOMOSEC.DAT", "TOMOSEC.IX"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0007, 0u) << f;
  }
  struct stat dir {};
  ASSERT_EQ(::stat(dir_.path().c_str(), &dir), 0);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "books.DAT").c_str(), &st), 0);
  // An ordinary database takes the permissions of its directory without the execute bits, less the
  // mask. For example, directory 0755 with mask 022 gives 0644.
  EXPECT_EQ(st.st_mode & 0777, dir.st_mode & 0666u & ~mask);
}

TEST_F(EngineTest, SeparateIndexPath) {
  std::filesystem::create_directory(dir_ / "idx");
  const std::string name = Name("data") + ";" + (dir_ / "idx/data");
  FileblockCreate(name, 40, 1, MakeKeys({{8, 1}}));
  ASSERT_EQ(IsamError(), 0);
  EXPECT_TRUE(std::filesystem::exists(Name("data") + ".DAT"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "idx/data.IX"));
  EXPECT_FALSE(std::filesystem::exists(Name("data") + ".IX"));
  Fileblock* fb = nullptr;
  FileblockOpen(fb, name, false, false, false, false);
  ASSERT_EQ(IsamError(), 0);
  KeyInsert(fb, 1, 1, "X");
  FileblockClose(fb);
  // Erasing needs the full name with its semicolon, since the index path cannot be found from the
  // data path alone.
  FileblockErase(name);
  EXPECT_EQ(IsamError(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "idx/data.IX"));
  EXPECT_FALSE(std::filesystem::exists(Name("data") + ".DAT"));
}

TEST_F(EngineTest, StaleHandlesAndTheOpenList) {
  Fileblock* fb = CreateOpen("books", 50, {{10, 0}});
  EXPECT_TRUE(FileblockIsOpen(fb));
  // Closing sets only the variable passed to it to null; other copies of the pointer stay behind
  // and must be recognised as stale.
  Fileblock* copy = fb;
  FileblockClose(fb);
  EXPECT_EQ(IsamError(), 0);
  EXPECT_EQ(fb, nullptr);
  EXPECT_FALSE(FileblockIsOpen(copy));
  RecNo n = 0;
  RecordInsert(copy, n, nullptr);
  EXPECT_EQ(IsamError(), 10445);
  KeyRewind(copy, 1);
  EXPECT_EQ(IsamError(), 10445);
  RecordsInUse(nullptr);
  EXPECT_EQ(IsamError(), 10445);
  // Close has its own number for a stale handle, 10080, where the other calls here give 10445. A
  // null handle gives 10445 from close too.
  FileblockClose(copy);
  EXPECT_EQ(IsamError(), 10080);
  Fileblock* none = nullptr;
  FileblockClose(none);
  EXPECT_EQ(IsamError(), 10445);
  FileblockLock(copy);
  EXPECT_EQ(IsamError(), 10445);
}

TEST_F(EngineTest, SharedOpenAloneBehavesAsSingleUser) {
  FileblockCreate(Name(), 40, 1, MakeKeys({{8, 0}}));
  Fileblock* fb = nullptr;
  FileblockOpen(fb, Name(), false, false, false, true);
  ASSERT_EQ(IsamError(), 0);
  // The open asked for sharing, yet the fileblock does not count as shared. The insert therefore
  // needs no lock, while lock and unlock still succeed, so callers can use the same code either
  // way.
  EXPECT_FALSE(fb->IsShared());
  RecNo n = 0;
  Bytes r = MakeRecord(40, 1);
  RecordInsert(fb, n, r.data());  // no lock needed
  EXPECT_EQ(IsamError(), 0);
  FileblockLock(fb);
  EXPECT_EQ(IsamError(), 0);
  KeyInsert(fb, 1, n, "K");
  FileblockUnlock(fb);
  EXPECT_EQ(IsamError(), 0);
  FileblockClose(fb);
  EXPECT_EQ(IsamError(), 0);
}

TEST_F(EngineTest, LockWordsOfTheOperations) {
  // l, r and k stand for must_hold_lock, refresh and key_number.
  struct Case {
    Op op;
    bool l, r, k;
  };
  // Operations that change data need the lock, those that read take in fresh state first, and
  // those on an index also carry a key number. Unchecked reads and writes, and lock, unlock and
  // close, ask for none of these. A new operation needs a row here.
  const Case cases[] = {
      {Op::kRecordReadChecked, false, true, false},
      {Op::kRecordReadUnchecked, false, false, false},
      {Op::kRecordWriteChecked, true, false, false},
      {Op::kRecordWriteUnchecked, false, false, false},
      {Op::kRecordInsert, true, false, false},
      {Op::kRecordErase, true, false, false},
      {Op::kRecordsInUse, false, true, false},
      {Op::kRecordSlots, false, true, false},
      {Op::kKeyFindExact, false, true, true},
      {Op::kKeyFindAtLeast, false, true, true},
      {Op::kKeyFindAbove, false, true, true},
      {Op::kKeyStepNext, false, true, true},
      {Op::kKeyStepPrev, false, true, true},
      {Op::kKeyRewind, false, true, true},
      {Op::kKeyRefExists, false, true, true},
      {Op::kKeyInsert, true, false, true},
      {Op::kKeyErase, true, false, true},
      {Op::kKeyIndexClear, true, false, true},
      {Op::kFileblockLock, false, false, false},
      {Op::kFileblockUnlock, false, false, false},
      {Op::kFileblockClose, false, false, false},
      {Op::kFileblockRecordLength, false, true, false},
  };
  for (const Case& c : cases) {
    const LockWord w = LockWordOf(c.op);
    EXPECT_EQ(w.must_hold_lock, c.l) << static_cast<int>(c.op);
    EXPECT_EQ(w.refresh, c.r) << static_cast<int>(c.op);
    EXPECT_EQ(w.key_number, c.k) << static_cast<int>(c.op);
  }
}

TEST_F(EngineTest, CloseAllClosesInOpenOrderAndShutdownEndsUse) {
  Fileblock* a = CreateOpen("a", 30, {{5, 0}});
  Fileblock* b = CreateOpen("b", 30, {});
  KeyInsert(a, 1, 1, "X");
  RecNo n = 0;
  Bytes r = MakeRecord(30, 2);
  RecordInsert(b, n, r.data());
  FileblockCloseAll();
  EXPECT_EQ(IsamError(), 0);
  EXPECT_FALSE(FileblockIsOpen(a));
  EXPECT_FALSE(FileblockIsOpen(b));
  // A clear mark shows that each file was properly written out and closed, not just dropped from
  // the list.
  EXPECT_EQ(ReadFileBytes(Name("a") + ".DAT")[20], 0);
  EXPECT_EQ(ReadFileBytes(Name("b") + ".DAT")[20], 0);
  // This fileblock is left open on purpose, so that the shutdown has to close it.
  Open("a");
  IsamShutdown();
  EXPECT_EQ(IsamError(), 0);
  EXPECT_FALSE(TheEngine().initialised);
  EXPECT_EQ(platform::FreeMemory(), kTestFreeMemory);
}

TEST_F(EngineTest, EraseReportsTheDataFileDeletion) {
  FileblockErase(Name("nothing"));
  EXPECT_EQ(IsamError(), 9903);
  FileblockCreate(Name(), 30, 1, MakeKeys({{5, 0}}));
  FileblockErase(Name());
  EXPECT_EQ(IsamError(), 0);
  EXPECT_FALSE(std::filesystem::exists(Name() + ".IX"));
  EXPECT_FALSE(std::filesystem::exists(Name() + ".DAT"));
}

TEST_F(EngineTest, ReadOnlyOpensAndCloseWriteNothing) {
  Fileblock* fb = CreateOpen("books", 30, {{5, 0}});
  KeyInsert(fb, 1, 1, "X");
  FileblockClose(fb);
  const Bytes dat = ReadFileBytes(Name() + ".DAT");
  const Bytes ix = ReadFileBytes(Name() + ".IX");
  // Comparing the bytes would miss a rewrite with the same contents, so the times are compared
  // too. The 20 ms pause before the reopening makes such a write show as a later time.
  const auto dat_time = std::filesystem::last_write_time(Name() + ".DAT");
  const auto ix_time = std::filesystem::last_write_time(Name() + ".IX");
  ::usleep(20000);
  fb = Open("books");
  RecNo n = 0;
  KeyFindExact(fb, 1, n, "X");
  EXPECT_EQ(n, 1);
  // With nothing changed since the open, the flush has nothing to write.
  FileblockFlushAll();
  FileblockClose(fb);
  EXPECT_EQ(ReadFileBytes(Name() + ".DAT"), dat);
  EXPECT_EQ(ReadFileBytes(Name() + ".IX"), ix);
  EXPECT_EQ(std::filesystem::last_write_time(Name() + ".DAT"), dat_time);
  EXPECT_EQ(std::filesystem::last_write_time(Name() + ".IX"), ix_time);
}

}  // namespace
}  // namespace tomo::store::testing

namespace tomo::store::testing {
namespace {

// The hooks the sharing protocol builds on: a second open of the same files takes in the
// first one's written changes by re-reading the data header and invalidating a key.
TEST_F(EngineTest, InvalidateKeyAndReloadDataHeaderTakeInAnotherOpensChanges) {
  Fileblock* a = CreateOpen("shared", 30, {{6, 0}, {6, 1}});
  // The keys are the even numbers 100000 to 100198 with references 1 to 100, so 100010 = 100000 +
  // 2 * 5 carries reference 6.
  for (int i = 0; i < 100; ++i) KeyInsert(a, 1, i + 1, std::to_string(100000 + 2 * i));
  // The flush puts the entries on disk for the second open and clears the mark, which would make
  // that open fail with 10010.
  FileblockFlushAll();
  Fileblock* b = Open("shared");
  RecNo n = 0;
  std::string key = "100010";
  KeyFindAtLeast(b, 1, n, key);
  ASSERT_EQ(n, 6);
  // The odd keys fall between the even ones, so 100011 becomes the direct successor of the key
  // where b stands.
  for (int i = 0; i < 100; ++i) KeyInsert(a, 1, 500 + i, std::to_string(100001 + 2 * i));
  KeyInsert(a, 2, 9, "X");
  Bytes r = MakeRecord(30, 1);
  RecordInsert(a, n, r.data());
  FileblockFlushAll();
  // The insert into a has overwritten n. It is set back to the reference of 100010, because the
  // step below finds its place again from key and number.
  n = 6;
  ASSERT_EQ(RecordSlots(b), 1);
  ASSERT_EQ(ReloadDataHeader(*b), kOk);
  EXPECT_EQ(RecordSlots(b), 2);
  // Pages of key 1 must be in the cache before the call, or the zero after it would prove nothing.
  ASSERT_GT(TheEngine().cache.BuffersOf(&b->index, 1), 0);
  ASSERT_EQ(InvalidateKey(*b, TheEngine().cache, 1), kOk);
  EXPECT_EQ(TheEngine().cache.BuffersOf(&b->index, 1), 0);
  EXPECT_FALSE(b->index.key(1).cursor.valid);
  KeyStepNext(b, 1, n, key);  // repositions by search and sees the new entry
  EXPECT_EQ(IsamError(), 0);
  EXPECT_EQ(key, "100011");
  // The 100 even and 100 odd entries: the key's header was read again, not only its pages.
  EXPECT_EQ(b->index.key(1).header.entry_count, 200);
  EXPECT_EQ(b->index.key(2).header.entry_count, 0);  // key 2 not yet taken in
  ASSERT_EQ(InvalidateKey(*b, TheEngine().cache, 2), kOk);
  KeyFindExact(b, 2, n, "X");
  EXPECT_EQ(n, 9);
  FileblockClose(b);
  FileblockClose(a);
}

}  // namespace
}  // namespace tomo::store::testing
