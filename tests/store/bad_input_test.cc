// Damaged files: truncated, zero-filled, random and bit-flipped data and index files end in the
// store's error numbers, never in a crash or an endless walk, and a failed open or a read
// writes nothing.
#include <sys/stat.h>

#include <random>
#include <set>

#include "tests/store/store_fixture.h"

namespace tomo::store::testing {
namespace {

struct FileStamp {
  Bytes bytes;
  std::int64_t mtime_ns = 0;
  static FileStamp Of(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return {ReadFileBytes(path), st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec};
  }
  bool operator==(const FileStamp&) const = default;
};

class BadInputTest : public StoreTest {
 protected:
  static constexpr std::int32_t kLen = 30;
  static constexpr int kL = 8;
  static constexpr std::size_t kPageSize = 62 * kL + 564;

  // A database with a three-level tree in key 1 and a small tree in key 2.
  void SetUp() override {
    StoreTest::SetUp();
    Fileblock* fb = CreateOpen("bad", kLen, {{kL, 1}, {kL, 0}});
    for (int i = 1; i <= 4200; ++i) {
      KeyInsert(fb, 1, i, Key(i));
      if (i <= 100) KeyInsert(fb, 2, i, Key(i));
    }
    for (int i = 1; i <= 5; ++i) {
      RecNo n = 0;
      Bytes r = MakeRecord(kLen, static_cast<std::uint8_t>(i));
      RecordInsert(fb, n, r.data());
    }
    FileblockClose(fb);
    ASSERT_EQ(IsamError(), 0);
    dat_ = ReadFileBytes(Dat());
    ix_ = ReadFileBytes(Ix());
  }
  static std::string Key(int i) {
    std::string s = std::to_string(i * 7919 % 100000);
    return std::string(6 - s.size(), '0') + s;
  }
  std::string Dat() const { return Name("bad") + ".DAT"; }
  std::string Ix() const { return Name("bad") + ".IX"; }
  void Restore() {
    WriteFileBytes(Dat(), dat_);
    WriteFileBytes(Ix(), ix_);
  }
  int TryOpen(Fileblock** fb) {
    *fb = nullptr;
    FileblockOpen(*fb, Name("bad"), false, false, false, false);
    return IsamError();
  }
  std::size_t SlotSize() const { return 2 * kPageSize; }
  std::int32_t Root() const { return I32At(ix_, 16); }

  Bytes dat_;
  Bytes ix_;
};

TEST_F(BadInputTest, DamagedHeadersFailTheOpenAndWriteNothing) {
  struct Case {
    const char* what;
    bool index;
    std::size_t offset;  // 32-bit field to replace, or the length to cut to
    std::int32_t value;
    bool cut;
    int error;
  };
  const Case cases[] = {
      {"data file cut inside the header", false, 15, 0, true, 10070},
      {"data file empty", false, 0, 0, true, 10070},
      {"KeyCount above 100", false, 16, 101, false, 10060},
      {"KeyCount negative", false, 16, -1, false, 10060},
      {"RecordLength 0", false, 12, 0, false, 10010},
      {"UpdateFlag set", false, 20, 1, false, 10010},
      {"UpdateFlag odd", false, 20, 0x40, false, 10010},
      // HighestRecord against the file's 6 slots: a header that cannot be trusted.
      {"HighestRecord 0", false, 8, 0, false, 10010},
      {"HighestRecord -1", false, 8, -1, false, 10010},
      {"HighestRecord one short", false, 8, 4, false, 10010},
      {"HighestRecord one beyond", false, 8, 6, false, 10010},
      {"HighestRecord 0x7ffffffe", false, 8, 0x7ffffffe, false, 10010},
      {"HighestRecord 0x7fffffff", false, 8, 0x7fffffff, false, 10010},
      {"index file empty", true, 0, 0, true, 10070},
      {"index cut inside key 2's header", true, kPageSize + 10, 0, true, 10070},
      {"PageSize not 62 L + 564", true, 12, 1000, false, 10120},
      {"PageSize zero", true, 12, 0, false, 10120},
      {"PageSize of L 0", true, 12, 564, false, 10121},
      {"PageSize of L 31", true, 12, 62 * 31 + 564, false, 10121},
      {"PageSize of L -1", true, 12, 502, false, 10121},
      {"key 2 PageSize", true, kPageSize + 12, 7, false, 10120},
  };
  for (const Case& c : cases) {
    Restore();
    Bytes b = c.index ? ix_ : dat_;
    if (c.cut) {
      b.resize(c.offset);
    } else if (c.offset == 20) {
      b[20] = static_cast<std::uint8_t>(c.value);
    } else {
      PutI32At(b, c.offset, c.value);
    }
    WriteFileBytes(c.index ? Ix() : Dat(), b);
    const FileStamp dat = FileStamp::Of(Dat()), ix = FileStamp::Of(Ix());
    Fileblock* fb = nullptr;
    EXPECT_EQ(TryOpen(&fb), c.error) << c.what;
    EXPECT_EQ(fb, nullptr) << c.what;
    EXPECT_TRUE(FileStamp::Of(Dat()) == dat) << c.what;
    EXPECT_TRUE(FileStamp::Of(Ix()) == ix) << c.what;
  }
  EXPECT_TRUE(TheEngine().open.empty());
}

// Part of a slot after the last one (a write cut short) is no reason to refuse the file: the
// next insert writes that slot whole.
TEST_F(BadInputTest, APartialSlotAfterTheLastIsAcceptedAndOverwritten) {
  Bytes b = dat_;
  b.resize(b.size() + kLen / 2, 0xEE);
  WriteFileBytes(Dat(), b);
  Fileblock* fb = nullptr;
  ASSERT_EQ(TryOpen(&fb), 0);
  RecNo n = 0;
  Bytes r = MakeRecord(kLen, 9);
  RecordInsert(fb, n, r.data());
  EXPECT_EQ(n, 6);
  FileblockClose(fb);
  ASSERT_EQ(IsamError(), 0);
  EXPECT_EQ(ReadFileBytes(Dat()).size(), 7u * kLen);
}

// A fileblock opened for the caller's record length refuses a data file of any other length
// with 10010 before a slot is read: records never overrun the caller's buffers.
TEST_F(BadInputTest, APinnedRecordLengthRefusesOtherLengths) {
  for (const std::int32_t length : {kLen + 1, kLen - 1, 4096, 40000, 21}) {
    Restore();
    Bytes b = dat_;
    PutI32At(b, 12, length);
    WriteFileBytes(Dat(), b);
    const FileStamp dat = FileStamp::Of(Dat());
    Fileblock* fb = nullptr;
    FileblockOpenWithLength(fb, Name("bad"), kLen, false, false, false, false);
    EXPECT_EQ(IsamError(), 10010) << length;
    EXPECT_EQ(fb, nullptr) << length;
    EXPECT_TRUE(FileStamp::Of(Dat()) == dat) << length;
  }
  Restore();
  Fileblock* fb = nullptr;
  FileblockOpenWithLength(fb, Name("bad"), kLen, false, false, false, false);
  ASSERT_EQ(IsamError(), 0);
  EXPECT_EQ(FileblockRecordLength(fb), kLen);
  FileblockClose(fb);
  EXPECT_TRUE(TheEngine().open.empty());
}

// NAME.DAT, NAME.IX or NAME.DIA as a symbolic link: the open is refused (9908) and the file the
// link names is never written.
TEST_F(BadInputTest, SymbolicLinksAmongTheFilesAreRefused) {
  const std::string victim = dir_ / "victim.txt";
  for (const char* ext : {".DAT", ".IX", ".DIA"}) {
    Restore();
    const std::string path = Name("bad") + ext;
    const bool existed = std::filesystem::exists(path);
    if (existed) std::filesystem::rename(path, victim);
    if (!existed) WriteFileBytes(victim, Bytes(300, 0x55));
    const Bytes before = ReadFileBytes(victim);
    std::filesystem::create_symlink(victim, path);
    for (const int net : {0, 1}) {
      IsamShutdown();
      BTInitIsam(static_cast<std::uint8_t>(net), LeaveForBuffers(kBuffers), false);
      ASSERT_TRUE(IsamSucceeded());
      Fileblock* fb = nullptr;
      FileblockOpen(fb, Name("bad"), false, false, false, true);
      EXPECT_EQ(IsamError(), net == 1 || std::string(ext) != ".DIA" ? 9908 : 0) << ext << net;
      if (fb) FileblockClose(fb);
      EXPECT_EQ(ReadFileBytes(victim), before) << ext << net;
    }
    std::filesystem::remove(path);
    std::filesystem::remove(victim);
  }
  // A create never writes through a link of the data file's name either.
  WriteFileBytes(victim, Bytes(300, 0x55));
  std::filesystem::create_symlink(victim, Name("new") + ".DAT");
  FileblockCreate(Name("new"), kLen, 0, {});
  EXPECT_NE(IsamError(), 0);
  EXPECT_EQ(ReadFileBytes(victim), Bytes(300, 0x55));
}

TEST_F(BadInputTest, ZeroFilledFiles) {
  WriteFileBytes(Dat(), Bytes(dat_.size(), 0));
  Fileblock* fb = nullptr;
  EXPECT_EQ(TryOpen(&fb), 10010);
  Restore();
  WriteFileBytes(Ix(), Bytes(ix_.size(), 0));
  EXPECT_EQ(TryOpen(&fb), 10120);
}

// Pages that point at themselves, hold too many items, name pages beyond PageCount or carry
// over-long keys stop every walk with 10170.
TEST_F(BadInputTest, DamagedPagesStopEveryWalk) {
  const std::size_t root_at = static_cast<std::size_t>(Root()) * SlotSize();
  struct Case {
    const char* what;
    std::size_t offset;
    std::int32_t value;
    bool sixteen_bit;
  };
  const Case cases[] = {
      {"root points at itself", root_at + 2, Root(), false},
      {"root item count 63", root_at, 63, true},
      {"root item count 65535", root_at, 65535, true},
      {"root child beyond PageCount", root_at + 2, 99999, false},
      {"root child negative", root_at + 2, -4, false},
      {"RootPage beyond PageCount", 16, 99999, false},
      {"RootPage negative", 16, -2, false},
      {"first item's key length 200", root_at + 6 + 8, 200, true},
  };
  for (const Case& c : cases) {
    Restore();
    Bytes b = ix_;
    if (c.sixteen_bit) {
      b[c.offset] = static_cast<std::uint8_t>(c.value);
      if (c.value > 255) b[c.offset + 1] = static_cast<std::uint8_t>(c.value >> 8);
    } else {
      PutI32At(b, c.offset, c.value);
    }
    WriteFileBytes(Ix(), b);
    Fileblock* fb = nullptr;
    ASSERT_EQ(TryOpen(&fb), 0) << c.what;
    const FileStamp dat = FileStamp::Of(Dat()), ix = FileStamp::Of(Ix());
    RecNo n = 0;
    std::string key = "000100";
    KeyFindAtLeast(fb, 1, n, key);
    EXPECT_EQ(IsamError(), 10170) << c.what;
    KeyFindExact(fb, 1, n, "000100");
    EXPECT_EQ(IsamError(), 10170) << c.what;
    KeyRewind(fb, 1);
    KeyStepNext(fb, 1, n, key);
    EXPECT_EQ(IsamError(), 10170) << c.what;
    KeyStepPrev(fb, 1, n, key);
    EXPECT_EQ(IsamError(), 10170) << c.what;
    KeyRefExists(fb, 1, 5, "000100");
    EXPECT_EQ(IsamError(), 10170) << c.what;
    FileblockClose(fb);
    EXPECT_EQ(IsamError(), 0) << c.what;
    EXPECT_TRUE(FileStamp::Of(Dat()) == dat) << c.what;
    EXPECT_TRUE(FileStamp::Of(Ix()) == ix) << c.what;
    // A change that meets the damage leaves the data file marked for a rebuild.
    ASSERT_EQ(TryOpen(&fb), 0);
    KeyInsert(fb, 1, 7, "000100");
    EXPECT_EQ(IsamError(), 10170) << c.what;
    FileblockClose(fb);
    EXPECT_EQ(TryOpen(&fb), 10010) << c.what;
  }
}

TEST_F(BadInputTest, IndexCutShortReadsFail) {
  Bytes b = ix_;
  b.resize(SlotSize() + 100);  // page 1 incomplete, later pages gone
  WriteFileBytes(Ix(), b);
  Fileblock* fb = nullptr;
  ASSERT_EQ(TryOpen(&fb), 0);
  RecNo n = 0;
  std::string key = "0";
  KeyFindAtLeast(fb, 1, n, key);
  EXPECT_EQ(IsamError(), 10070);  // an I/O error is not turned into "not found"
  KeyFindExact(fb, 1, n, "0");
  EXPECT_EQ(IsamError(), 10070);
  Bytes rec(kLen);
  RecordRead(fb, 6, rec.data(), false);
  EXPECT_EQ(IsamError(), 10070);
  FileblockClose(fb);
}

// Random damage: whatever the bytes, every call returns one of the store's numbers, walks end,
// and calls that only read leave both files as they were.
TEST_F(BadInputTest, RandomAndBitFlippedFiles) {
  const std::set<int> allowed = {0,     10010, 10060, 10070, 10120, 10121, 10125, 10170,
                                 10200, 10210, 10220, 10230, 10240, 10250, 10260};
  std::mt19937 rng(4242);
  for (int round = 0; round < 100; ++round) {
    Restore();
    Bytes dat = dat_, ix = ix_;
    const int mode = round % 4;
    if (mode == 0) {  // bit flips anywhere in the index
      for (int i = 0; i < 1 + static_cast<int>(rng() % 8); ++i) {
        ix[rng() % ix.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      }
    } else if (mode == 1) {  // random bytes over the root page and its neighbourhood
      const std::size_t at = static_cast<std::size_t>(Root()) * SlotSize();
      for (int i = 0; i < 40; ++i) ix[at + rng() % 300] = static_cast<std::uint8_t>(rng());
    } else if (mode == 2) {  // bit flips in the key headers and the data header
      ix[rng() % 26] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      dat[rng() % 20] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    } else {  // a whole random page
      const std::size_t page = 1 + rng() % static_cast<std::size_t>(I32At(ix_, 8));
      for (std::size_t i = 0; i < kPageSize; ++i)
        ix[page * SlotSize() + i] = static_cast<std::uint8_t>(rng());
    }
    WriteFileBytes(Dat(), dat);
    WriteFileBytes(Ix(), ix);
    const FileStamp dat_stamp = FileStamp::Of(Dat()), ix_stamp = FileStamp::Of(Ix());
    Fileblock* fb = nullptr;
    const int opened = TryOpen(&fb);
    ASSERT_TRUE(allowed.count(opened)) << "open gave " << opened << " in round " << round;
    if (opened != 0) {
      EXPECT_TRUE(FileStamp::Of(Dat()) == dat_stamp);
      EXPECT_TRUE(FileStamp::Of(Ix()) == ix_stamp);
      continue;
    }
    for (int k = 1; k <= 2; ++k) {
      RecNo n = 0;
      std::string key;
      KeyRewind(fb, k);
      for (int steps = 0; steps < 5000; ++steps) {
        KeyStepNext(fb, k, n, key);
        if (!IsamSucceeded()) break;
      }
      ASSERT_TRUE(allowed.count(IsamError())) << IsamError();
      for (int i = 0; i < 30; ++i) {
        key = Key(1 + static_cast<int>(rng() % 4200));
        KeyFindAtLeast(fb, k, n, key);
        ASSERT_TRUE(allowed.count(IsamError())) << IsamError();
        KeyStepPrev(fb, k, n, key);
        ASSERT_TRUE(allowed.count(IsamError())) << IsamError();
        KeyFindAbove(fb, k, n, key);
        ASSERT_TRUE(allowed.count(IsamError())) << IsamError();
      }
    }
    EXPECT_TRUE(FileStamp::Of(Dat()) == dat_stamp) << "round " << round;
    EXPECT_TRUE(FileStamp::Of(Ix()) == ix_stamp) << "round " << round;
    for (int i = 0; i < 40; ++i) {
      const int k = 1 + i % 2;
      KeyInsert(fb, k, 9000 + i, Key(5000 + i));
      ASSERT_TRUE(allowed.count(IsamError())) << IsamError();
      KeyErase(fb, k, 1 + i, Key(1 + i));
      ASSERT_TRUE(allowed.count(IsamError())) << IsamError();
    }
    FileblockClose(fb);
    ASSERT_TRUE(allowed.count(IsamError())) << IsamError();
    if (fb) {
      FileblockClose(fb);
    }
  }
}

}  // namespace
}  // namespace tomo::store::testing

namespace tomo::store::testing {
namespace {

// A data header of random values: record operations, with a buffer sized by
// FileblockRecordLength, end in the store's numbers and never touch slot 0.
TEST_F(StoreTest, RandomDataHeadersNeverCrashOrOverwriteTheHeader) {
  const std::set<int> allowed = {0, 10010, 10060, 10070, 10130, 10135, 10170};
  std::mt19937 rng(99);
  FileblockCreate(Name("hdr"), 40, 0, {});
  const std::string dat = Name("hdr") + ".DAT";
  for (int round = 0; round < 200; ++round) {
    Bytes b(40 * 6, 0);
    const std::int32_t values[] = {-1, 0, 1, 2, 5, 6, 100, INT32_MAX, INT32_MIN, -7};
    PutI32At(b, 0, values[rng() % 10]);                              // FirstFree
    PutI32At(b, 4, values[rng() % 10]);                              // FreeCount
    PutI32At(b, 8, values[rng() % 10]);                              // HighestRecord
    const std::int32_t lengths[] = {-1, 0, 20, 21, 100, INT32_MIN};  // beside the usual 21..80
    PutI32At(b, 12,
             round % 5 == 0 ? lengths[rng() % 6] : 21 + static_cast<std::int32_t>(rng() % 60));
    PutI32At(b, 16, 0);
    for (std::size_t i = 21; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(rng() % 3);
    WriteFileBytes(dat, b);
    Fileblock* fb = nullptr;
    FileblockOpen(fb, Name("hdr"), false, false, false, false);
    ASSERT_TRUE(allowed.count(IsamError())) << IsamError();
    if (!fb) continue;
    const std::int32_t length = FileblockRecordLength(fb);
    ASSERT_GE(length, 21);
    const Bytes header_before(b.begin(), b.begin() + 21);
    Bytes record = MakeRecord(length, 0x77);
    for (int i = 0; i < 20; ++i) {
      const RecNo number = static_cast<RecNo>(rng() % 9) - 1;
      RecNo got = 0;
      switch (rng() % 4) {
        case 0:
          RecordInsert(fb, got, record.data());
          break;
        case 1:
          RecordRead(fb, number, record.data(), false);
          break;
        case 2:
          RecordWrite(fb, number, record.data(), false);
          break;
        default:
          RecordErase(fb, number);
          break;
      }
      ASSERT_TRUE(allowed.count(IsamError())) << IsamError();
      if (IsamError() == 0 && got != 0) {
        ASSERT_GE(got, 1);
      }
      RecordsInUse(fb);
      RecordSlots(fb);
    }
    // Slot 0 beyond the 21 header bytes is never written by record operations.
    const Bytes now = ReadFileBytes(dat);
    for (std::size_t i = 21; i < static_cast<std::size_t>(std::min<std::int32_t>(length, 40));
         ++i) {
      ASSERT_EQ(now[i], b[i]) << "round " << round << " byte " << i;
    }
    FileblockClose(fb);
    ASSERT_EQ(IsamError(), 0);
  }
}

}  // namespace
}  // namespace tomo::store::testing
