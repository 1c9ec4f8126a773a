// The data file: header bytes, record numbering and the erased chain, the update mark, long
// records and 64-bit offsets.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store/internal/data_file.h"
#include "tests/store/store_fixture.h"
#include "tests/support/fault_file_system.h"

namespace tomo::store::testing {
namespace {

// These tests check the data file from two sides: through the record calls and through the raw
// bytes of NAME.DAT. Make gives a keyless fileblock with 64-byte slots, and Insert adds a record
// to it and returns its number. A typical test changes records, flushes or closes, and only then
// reads the header bytes, since the header counts reach the disk at write-out and not with each
// insert. Others work the other way round: they patch the header while the file is closed, open
// it, and watch how the record calls react.
class DataFileTest : public StoreTest {
 protected:
  static constexpr std::int32_t kLen = 64;
  Fileblock* Make() { return CreateOpen("books", kLen, {}); }
  std::int32_t Insert(Fileblock* fb, std::uint8_t fill) {
    RecNo n = 0;
    Bytes r = MakeRecord(kLen, fill);
    RecordInsert(fb, n, r.data());
    EXPECT_EQ(IsamError(), 0);
    return n;
  }
  std::string DatPath() const { return Name() + ".DAT"; }
};

TEST_F(DataFileTest, NewFileHasOnlyTheHeaderSlot) {
  Fileblock* fb = Make();
  Bytes b = ReadFileBytes(DatPath());
  ASSERT_EQ(b.size(), static_cast<std::size_t>(kLen));
  EXPECT_EQ(I32At(b, 0), -1);     // FirstFree
  EXPECT_EQ(I32At(b, 4), 0);      // FreeCount
  EXPECT_EQ(I32At(b, 8), 0);      // HighestRecord
  EXPECT_EQ(I32At(b, 12), kLen);  // RecordLength
  EXPECT_EQ(I32At(b, 16), 0);     // KeyCount
  // Byte 20 is the update mark, so this loop also shows that a new file starts unmarked.
  for (std::size_t i = 20; i < b.size(); ++i) EXPECT_EQ(b[i], 0) << i;
  // The slot count includes the header slot and the in-use count does not, hence 1 against 0 for
  // the same empty file.
  EXPECT_EQ(RecordSlots(fb), 1);
  EXPECT_EQ(RecordsInUse(fb), 0);
  EXPECT_EQ(Insert(fb, 0xAA), 1);
  // Record n starts at n * 64, so with record 1 in place the file ends at 2 * 64 = 128 bytes,
  // without any flush.
  EXPECT_EQ(ReadFileBytes(DatPath()).size(), 2u * kLen);
}

TEST_F(DataFileTest, FirstChangeMarksTheFileAndWriteOutClearsIt) {
  Fileblock* fb = Make();
  Insert(fb, 1);
  // The mark must be on disk as soon as the first change is made; otherwise a program that stopped
  // here would leave no trace of its stale header.
  EXPECT_EQ(ReadFileBytes(DatPath())[20], 1);
  EXPECT_EQ(I32At(ReadFileBytes(DatPath()), 8), 0);  // header not yet written
  FileblockFlushAll();
  ASSERT_EQ(IsamError(), 0);
  Bytes b = ReadFileBytes(DatPath());
  EXPECT_EQ(b[20], 0);
  EXPECT_EQ(I32At(b, 8), 1);
  // The flush cleared the mark, so the next change has to set it again; marking just once per open
  // would fail here.
  Insert(fb, 2);
  EXPECT_EQ(ReadFileBytes(DatPath())[20], 1);
  FileblockClose(fb);
  EXPECT_EQ(ReadFileBytes(DatPath())[20], 0);
  EXPECT_EQ(fb, nullptr);
}

// The erased chain works as a stack. Erasing 3 and then 5 gives first_free 5, whose link is 3,
// whose link is -1. Inserts take 5, then 3, and only with the chain empty does the file grow to 6
// + 1 = 7.
TEST_F(DataFileTest, ErasedRecordsAreReusedMostRecentFirst) {
  Fileblock* fb = Make();
  for (int i = 1; i <= 6; ++i) Insert(fb, static_cast<std::uint8_t>(i));
  RecordErase(fb, 3);
  ASSERT_EQ(IsamError(), 0);
  RecordErase(fb, 5);
  ASSERT_EQ(IsamError(), 0);
  EXPECT_EQ(fb->data.header().free_count, 2);
  EXPECT_EQ(fb->data.header().first_free, 5);
  EXPECT_EQ(Insert(fb, 9), 5);
  EXPECT_EQ(fb->data.header().free_count, 1);
  EXPECT_EQ(Insert(fb, 9), 3);
  EXPECT_EQ(fb->data.header().free_count, 0);
  EXPECT_EQ(fb->data.header().first_free, -1);
  EXPECT_EQ(Insert(fb, 9), 7);
}

TEST_F(DataFileTest, ErasedRecordHoldsTheChainLinkAndKeepsItsBytes) {
  Fileblock* fb = Make();
  for (int i = 1; i <= 5; ++i) Insert(fb, static_cast<std::uint8_t>(0x10 + i));
  RecordErase(fb, 5);
  RecordErase(fb, 2);
  // The header's chain head and count are read from the disk below, so they have to be written out
  // first.
  FileblockFlushAll();
  Bytes b = ReadFileBytes(DatPath());
  EXPECT_EQ(I32At(b, 5 * kLen), -1);  // the chain was empty
  // Erasing 2 stores the old chain head, 5, in the first four bytes of slot 2 (file offset 128)
  // and makes 2 the new head; the other 60 bytes stay.
  EXPECT_EQ(I32At(b, 2 * kLen), 5);
  for (std::size_t i = 4; i < static_cast<std::size_t>(kLen); ++i) {
    ASSERT_EQ(b[5 * kLen + i], 0x15);
    ASSERT_EQ(b[2 * kLen + i], 0x12);
  }
  EXPECT_EQ(I32At(b, 0), 2);
  EXPECT_EQ(I32At(b, 4), 2);
}

// A caller checks the record length of a file it did not make before reading into its buffer.
TEST_F(DataFileTest, RecordLengthOfTheOpenFile) {
  Fileblock* fb = Make();
  EXPECT_EQ(FileblockRecordLength(fb), kLen);
  EXPECT_EQ(IsamError(), 0);
  // The close sets fb to null, so a copy of the pointer is needed to show that a stale handle is
  // refused with length 0.
  Fileblock* copy = fb;
  FileblockClose(fb);
  EXPECT_EQ(FileblockRecordLength(copy), 0);
  EXPECT_EQ(IsamError(), 10445);
}

TEST_F(DataFileTest, CountsAfterInsertsAndErasures) {
  Fileblock* fb = Make();
  for (int i = 0; i < 10; ++i) Insert(fb, 1);
  for (int n : {2, 4, 9}) RecordErase(fb, n);
  EXPECT_EQ(RecordsInUse(fb), 7);
  // Erasing does not shrink the file: ten records and the header slot remain 11 slots, while only
  // 10 - 3 = 7 records are in use.
  EXPECT_EQ(RecordSlots(fb), 11);
}

TEST_F(DataFileTest, ReadGivesTheSlotAndFailsBeyondTheEnd) {
  Fileblock* fb = Make();
  Insert(fb, 0x33);
  Bytes got(kLen);
  RecordRead(fb, 1, got.data(), false);
  EXPECT_EQ(IsamError(), 0);
  EXPECT_EQ(got, MakeRecord(kLen, 0x33));
  RecordRead(fb, 2, got.data(), true);
  EXPECT_EQ(IsamError(), 10070);
  EXPECT_FALSE(IsamSucceeded());
  // A negative number gives the read error here, not the range error 10130 that a write reports.
  RecordRead(fb, -5, got.data(), true);
  EXPECT_EQ(IsamError(), 10070);
}

TEST_F(DataFileTest, NumberRangeChecksOfWriteAndErase) {
  Fileblock* fb = Make();
  Insert(fb, 1);
  Insert(fb, 2);
  // Writing out first clears the mark, so the byte comparison after the loop would also catch a
  // refused call that had set it.
  FileblockFlushAll();
  const Bytes before = ReadFileBytes(DatPath());
  Bytes r = MakeRecord(kLen, 7);
  struct Case {
    const char* what;
    int number;
    bool erase;
    int error;
  };
  // Records 1 and 2 exist, so 3 is the first number that erase must refuse.
  const Case cases[] = {
      {"write 0", 0, false, 10130},          {"write -1", -1, false, 10130},
      {"erase 0", 0, true, 10135},           {"erase -3", -3, true, 10135},
      {"erase highest + 1", 3, true, 10135},
  };
  for (const Case& c : cases) {
    if (c.erase) {
      RecordErase(fb, c.number);
    } else {
      RecordWrite(fb, c.number, r.data(), false);
    }
    EXPECT_EQ(IsamError(), c.error) << c.what;
  }
  EXPECT_EQ(ReadFileBytes(DatPath()), before);
  // The same buffer with a number in range succeeds, so the errors above come from the numbers
  // alone.
  RecordWrite(fb, 2, r.data(), false);
  EXPECT_EQ(IsamError(), 0);
}

TEST_F(DataFileTest, RecordLengthLimitsAtCreation) {
  struct Case {
    std::int32_t length;
    std::int16_t keys;
    int error;
  };
  // The header uses 20 bytes for five integers and byte 20 for the mark, so 21 is the shortest
  // length that holds it. The last case breaks both limits and reports 10050: the key count is
  // checked before the length.
  const Case cases[] = {{21, 0, 0},       {20, 0, 10020},  {0, 0, 10020},   {-100, 0, 10020},
                        {22, 101, 10050}, {22, -1, 10050}, {20, 101, 10050}};
  for (const Case& c : cases) {
    FileblockCreate(Name("len"), c.length, c.keys, MakeKeys({{10, 0}}));
    EXPECT_EQ(IsamError(), c.error) << c.length << "/" << c.keys;
    EXPECT_EQ(std::filesystem::exists(Name("len") + ".DAT"), c.error == 0);
    // Creation refuses a name whose data file exists, so the file of one case must go before the
    // next.
    FileblockErase(Name("len"));
  }
}

TEST_F(DataFileTest, FirstFreeOutOfRangeFailsInsertAndTouchesNothing) {
  FileblockCreate(Name(), kLen, 0, {});
  Fileblock* fb = Open("books");
  Insert(fb, 1);
  Insert(fb, 2);
  FileblockClose(fb);
  struct Case {
    std::int32_t first_free;
    std::int32_t link;  // written into record 1's first bytes
  };
  // With two records, valid links are 1 and 2, or -1 for the end. The first three cases have a bad
  // chain head; the last two have a good head, record 1, whose own link is out of range.
  const Case cases[] = {{3, 0}, {0, 0}, {-7, 0}, {1, 5}, {1, -2}};
  for (const Case& c : cases) {
    Bytes b = ReadFileBytes(DatPath());
    PutI32At(b, 0, c.first_free);
    PutI32At(b, 4, 1);
    PutI32At(b, static_cast<std::size_t>(kLen), c.link);
    WriteFileBytes(DatPath(), b);
    struct stat before_stat {};
    ::stat(DatPath().c_str(), &before_stat);
    fb = Open("books");
    RecNo n = 0;
    Bytes r = MakeRecord(kLen, 9);
    RecordInsert(fb, n, r.data());
    EXPECT_EQ(IsamError(), 10170) << c.first_free << "/" << c.link;
    EXPECT_EQ(fb->data.header().first_free, c.first_free);
    EXPECT_EQ(fb->data.header().highest_record, 2);
    FileblockClose(fb);
    // Equal bytes include the mark at byte 20, so the chain has to be checked before the file is
    // marked as changed.
    EXPECT_EQ(ReadFileBytes(DatPath()), b);
    struct stat after_stat {};
    ::stat(DatPath().c_str(), &after_stat);
    EXPECT_EQ(after_stat.st_mtim.tv_nsec, before_stat.st_mtim.tv_nsec);
    EXPECT_EQ(after_stat.st_mtim.tv_sec, before_stat.st_mtim.tv_sec);
  }
}

TEST_F(DataFileTest, LongRecordsMoveInPiecesOfAtMost65520Bytes) {
  constexpr std::int32_t kLong = 200000;
  // No fault is set; the replaced file system only counts the calls.
  platform::ScopedFaultFiles faults;
  FileblockCreate(Name(), kLong, 0, {});
  Fileblock* fb = Open("books");
  Bytes r(kLong);
  // The pattern repeats every 256 bytes, and 65520 leaves 240 when divided by 256, so swapped or
  // misplaced pieces would not match.
  for (std::size_t i = 4; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(i * 7);
  faults.fs().ResetCounts();
  RecNo n = 0;
  RecordInsert(fb, n, r.data());
  ASSERT_EQ(IsamError(), 0);
  // One mark byte, then ceil(200000 / 65520) = 4 pieces of the record.
  EXPECT_EQ(faults.fs().Calls(platform::FileOp::kWrite), 1u + 4u);
  Bytes got(kLong);
  faults.fs().ResetCounts();
  RecordRead(fb, n, got.data(), false);
  ASSERT_EQ(IsamError(), 0);
  EXPECT_EQ(faults.fs().Calls(platform::FileOp::kRead), 4u);
  EXPECT_EQ(got, r);
  FileblockClose(fb);
}

// Offsets are 64-bit: record 1,999,999 of 1,403 bytes lies beyond 2^31 and record 3,100,000
// beyond 2^32 (a 32-bit product would wrap and overwrite a low slot).
TEST_F(DataFileTest, RecordsBeyondThe32BitByteRange) {
  constexpr std::int32_t kLenBib = 1403;
  FileblockCreate(Name(), kLenBib, 0, {});
  Bytes b = ReadFileBytes(DatPath());
  PutI32At(b, 8, 3200000);
  WriteFileBytes(DatPath(), b);
  // The file holds the slots the header counts (a sparse file): the open checks its length.
  std::filesystem::resize_file(DatPath(), 3200001ull * kLenBib);
  Fileblock* fb = Open("books");
  for (std::int32_t number : {1999999, 3100000}) {
    Bytes r = MakeRecord(kLenBib, static_cast<std::uint8_t>(number % 251));
    RecordWrite(fb, number, r.data(), false);
    ASSERT_EQ(IsamError(), 0);
    Bytes got(kLenBib);
    RecordRead(fb, number, got.data(), false);
    EXPECT_EQ(got, r);
  }
  // Both writes fall inside slots the header already counts, so the file keeps its size; the
  // insert below adds exactly one slot.
  EXPECT_EQ(std::filesystem::file_size(DatPath()), 3200001ull * kLenBib);
  RecNo n = 0;
  Bytes r = MakeRecord(kLenBib, 1);
  RecordInsert(fb, n, r.data());
  EXPECT_EQ(n, 3200001);
  EXPECT_EQ(std::filesystem::file_size(DatPath()), 3200002ull * kLenBib);
  FileblockClose(fb);
  std::ifstream in(DatPath(), std::ios::binary);
  for (std::int32_t number : {1999999, 3100000}) {
    const std::uint64_t at = static_cast<std::uint64_t>(number) * kLenBib;
    in.seekg(static_cast<std::streamoff>(at + 4));
    // Reading through a plain stream checks the true position. An offset that was wrong in the
    // same way for write and read would pass the round trip above.
    EXPECT_EQ(in.get(), number % 251) << number;
  }
  // Where a 32-bit offset of record 3,100,000 would have landed nothing was written.
  in.seekg(static_cast<std::streamoff>(3100000ull * kLenBib % (1ull << 32) + 4));
  // 3,100,000 * 1403 = 4,349,300,000, and less 2^32 that is 54,332,704, which lies inside slot
  // 38,726. That slot belongs to the sparse part and must still read as zero.
  EXPECT_EQ(in.get(), 0);
}

// A program that stops without a write-out leaves the mark set, and the next open refuses the
// file; a program that ends normally with the store started closes its fileblocks.
TEST_F(DataFileTest, ProgramEndWithAndWithoutWriteOut) {
  FileblockCreate(Name(), kLen, 0, {});
  for (bool normal_exit : {false, true}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Fileblock* fb = nullptr;
      FileblockOpen(fb, Name(), false, false, false, false);
      RecNo n = 0;
      Bytes r = MakeRecord(kLen, 1);
      RecordInsert(fb, n, r.data());
      // std::exit runs the exit handlers, in which the store closes its fileblocks, while _exit
      // skips them. Status 3 tells the parent that the insert itself failed.
      if (normal_exit) std::exit(IsamError() == 0 ? 0 : 3);
      ::_exit(IsamError() == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Bytes b = ReadFileBytes(DatPath());
    EXPECT_EQ(b[20], normal_exit ? 0 : 1);
    Fileblock* fb = nullptr;
    FileblockOpen(fb, Name(), false, false, false, false);
    EXPECT_EQ(IsamError(), normal_exit ? 0 : 10010);
    EXPECT_EQ(fb != nullptr, normal_exit);
    if (fb) {
      EXPECT_EQ(RecordSlots(fb), 2);
      FileblockClose(fb);
    }
    // As a repair would leave it: the mark cleared and the slot the header does not count gone
    // (the open refuses a file holding records its header does not count).
    b[20] = 0;
    b.resize(kLen);
    WriteFileBytes(DatPath(), b);
  }
}

}  // namespace
}  // namespace tomo::store::testing
