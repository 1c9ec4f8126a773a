// The checker against files the store itself wrote: they pass after inserts, erasures (with
// borrowing, merging and freed pages) and an index clear; damaged copies of them (bit flips,
// truncations, random bytes) never crash or hang the checker, and damage to the headers and
// sizes is always found.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "platform/system.h"
#include "store/check/checker.h"
#include "store/isam.h"
#include "tests/store/check/fixture.h"
#include "tests/support/temp_dir.h"

namespace tomo::store::check {
namespace {

// Records of this test: bytes 0-3 the mark, byte 4 a text length, then the text; key 1 (12
// bytes, duplicates) indexes the text, key 2 (3 bytes, duplicates) its first three characters,
// so most records share a key 2 string with others.
constexpr std::int32_t kRecordLength = 48;
constexpr int kKey1Length = 12;
constexpr int kKey2Length = 3;

std::string TextOf(int i) {
  static const char* kWords[] = {"alpha", "beta", "gamma", "delta", "omega", "kappa"};
  return std::string(kWords[i % 6]) + "-" + std::to_string(i * 7919 % 10007);
}

std::vector<KeyEntry> Rule(std::span<const std::uint8_t> r) {
  const std::string text(reinterpret_cast<const char*>(r.data() + 5), r[4]);
  return {{1, text.substr(0, kKey1Length)}, {2, text.substr(0, kKey2Length)}};
}

class StoreFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BTInitIsam(0, platform::FreeMemory() - 1024 * 1024, false);  // a 1 MB pool
    ASSERT_TRUE(IsamSucceeded()) << IsamError();
  }
  void TearDown() override { IsamShutdown(); }

  void Insert(Fileblock* fb, const std::string& text) {
    std::vector<std::uint8_t> rec(kRecordLength, 0);
    rec[4] = static_cast<std::uint8_t>(text.size());
    std::memcpy(rec.data() + 5, text.data(), text.size());
    RecNo n = 0;
    RecordInsert(fb, n, rec.data());
    ASSERT_TRUE(IsamSucceeded()) << IsamError();
    KeyInsert(fb, 1, n, text.substr(0, kKey1Length));
    KeyInsert(fb, 2, n, text.substr(0, kKey2Length));
    texts_[n] = text;
  }
  void Erase(Fileblock* fb, RecNo n) {
    const std::string& text = texts_.at(n);
    KeyErase(fb, 1, n, text.substr(0, kKey1Length));
    KeyErase(fb, 2, n, text.substr(0, kKey2Length));
    RecordErase(fb, n);
    ASSERT_TRUE(IsamSucceeded()) << IsamError();
    texts_.erase(n);
  }

  // A database of `count` records of which every third, and then a run, are erased again.
  std::string MakeDatabase(int count) {
    const std::string name = dir_ / "STORE";
    FileblockErase(name);  // the store never creates over an existing database
    KeyDescriptors keys{};
    keys[0] = {kKey1Length, 1};
    keys[1] = {kKey2Length, 1};
    FileblockCreate(name, kRecordLength, 2, keys);
    EXPECT_TRUE(IsamSucceeded()) << IsamError();
    Fileblock* fb = nullptr;
    FileblockOpen(fb, name, false, false, false, false);
    EXPECT_TRUE(IsamSucceeded()) << IsamError();
    for (int i = 1; i <= count; ++i) Insert(fb, TextOf(i));
    for (RecNo n = 3; n <= count; n += 3) Erase(fb, n);
    for (RecNo n = count / 2; n < count / 2 + count / 5; ++n) {
      if (texts_.count(n)) Erase(fb, n);
    }
    for (int i = 0; i < count / 10; ++i) Insert(fb, TextOf(count + i));  // reuses erased slots
    FileblockClose(fb);
    EXPECT_TRUE(IsamSucceeded()) << IsamError();
    return name;
  }

  Report Check(const std::string& name) { return CheckFileblock(name, Rule); }

  tomo::testing::TempDir dir_;
  std::map<RecNo, std::string> texts_;
};

TEST_F(StoreFilesTest, StoreWrittenDatabasesPass) {
  for (int count : {0, 1, 62, 63, 3000}) {
    texts_.clear();
    const std::string name = MakeDatabase(count);
    Report r = Check(name);
    EXPECT_TRUE(r.Sound()) << count << " records\n" << FormatReport(r);
    EXPECT_EQ(r.stats.liveRecords, static_cast<std::int64_t>(texts_.size()));
    ASSERT_EQ(r.stats.keys.size(), 2u);
    EXPECT_EQ(r.stats.keys[0].entries, static_cast<std::int64_t>(texts_.size()));
  }
}

// Store-written files with many duplicate keys, sorted in small runs through the work file.
TEST_F(StoreFilesTest, SortingInSmallRunsAgreesWithTheStore) {
  const std::string name = MakeDatabase(3000);
  CheckOptions opt;
  opt.sortMemory = 16 * 1024;
  Report r = CheckFileblock(name, Rule, opt);
  EXPECT_TRUE(r.Sound()) << FormatReport(r);
  EXPECT_GT(r.stats.sortRuns, 4);
  EXPECT_EQ(r.stats.keys[1].entries, static_cast<std::int64_t>(texts_.size()));
}

TEST_F(StoreFilesTest, AClearedAndRefilledIndexPasses) {
  const std::string name = MakeDatabase(2000);
  Fileblock* fb = nullptr;
  FileblockOpen(fb, name, false, false, false, false);
  ASSERT_TRUE(IsamSucceeded());
  KeyIndexClear(fb, 1);  // the file keeps its size; pages are numbered from 1 again
  for (const auto& [n, text] : texts_) {
    if (n % 2) KeyInsert(fb, 1, n, text.substr(0, kKey1Length));
  }
  FileblockClose(fb);
  ASSERT_TRUE(IsamSucceeded());
  Report r = Check(name);
  // Only the entries of the even records are missing, and nothing else is wrong.
  EXPECT_EQ(r.Faults(), std::vector<Fault>{Fault::kMissingEntry}) << FormatReport(r);
  std::size_t even = 0;
  for (const auto& kv : texts_) even += kv.first % 2 == 0;
  EXPECT_EQ(r.Count(Fault::kMissingEntry), even);
}

// ---- damaged copies ----------------------------------------------------------------------------

struct Copy {
  std::vector<std::uint8_t> data, index;
};

class DamagedCopies : public StoreFilesTest {
 protected:
  void SetUp() override {
    StoreFilesTest::SetUp();
    name_ = MakeDatabase(600);
    good_.data = testing::ReadBytes(name_ + ".DAT");
    good_.index = testing::ReadBytes(name_ + ".IX");
    ASSERT_TRUE(Check(name_).Sound());
  }
  Report CheckCopy(const Copy& c) {
    const std::string name = dir_ / "COPY";
    testing::WriteBytes(name + ".DAT", c.data);
    testing::WriteBytes(name + ".IX", c.index);
    return Check(name);
  }
  std::size_t KeyHeaderEnd(int k) const {
    std::size_t off = 0;
    for (int i = 1; i < k; ++i) off += testing::PageSizeFor(i == 1 ? kKey1Length : kKey2Length);
    return off + 26;
  }
  std::string name_;
  Copy good_;
  std::mt19937 rng_{20261220};
};

TEST_F(DamagedCopies, BitFlipsInHeadersAreFoundAndElsewhereNeverCrash) {
  const std::size_t key2 = testing::PageSizeFor(kKey1Length);
  for (int round = 0; round < 240; ++round) {
    Copy c = good_;
    const bool inData = round % 2 == 0;
    std::vector<std::uint8_t>& file = inData ? c.data : c.index;
    std::size_t at;
    bool header = false;
    switch (round % 6) {
      case 0:
        at = rng_() % 21;
        header = true;
        break;  // data header
      case 1:
        at = rng_() % 26;
        header = true;
        break;  // key 1 header
      case 3:
        at = key2 + rng_() % 26;
        header = true;
        break;  // key 2 header
      default:
        at = rng_() % file.size();
    }
    file[at] ^= static_cast<std::uint8_t>(1u << (rng_() % 8));
    Report r = CheckCopy(c);
    if (header) {
      EXPECT_FALSE(r.Sound()) << (inData ? "data" : "index") << " byte " << at;
    }
  }
}

TEST_F(DamagedCopies, TruncationsAreAlwaysFound) {
  for (int round = 0; round < 80; ++round) {
    Copy c = good_;
    std::vector<std::uint8_t>& file = round % 2 ? c.data : c.index;
    file.resize(rng_() % file.size());
    Report r = CheckCopy(c);
    EXPECT_FALSE(r.Sound()) << (round % 2 ? "data" : "index") << " cut to " << file.size();
    const std::vector<Fault> f = r.Faults();
    const std::set<Fault> got(f.begin(), f.end());
    EXPECT_TRUE(got.count(Fault::kDataSizeWrong) || got.count(Fault::kDataHeaderInvalid) ||
                got.count(Fault::kIndexTruncated))
        << FormatReport(r);
  }
}

TEST_F(DamagedCopies, RandomBytesNeverCrash) {
  for (int round = 0; round < 160; ++round) {
    Copy c = good_;
    std::vector<std::uint8_t>& file = round % 3 ? c.index : c.data;
    const std::size_t len = 1 + rng_() % 256;
    const std::size_t at = rng_() % file.size();
    for (std::size_t i = at; i < std::min(file.size(), at + len); ++i) {
      file[i] = static_cast<std::uint8_t>(rng_());
    }
    Report r = CheckCopy(c);
    EXPECT_LE(r.Findings().size(), static_cast<std::size_t>(Fault::kCount) * 50);
  }
  // Whole files of garbage, of odd and of plausible sizes.
  for (std::size_t size : {std::size_t{0}, std::size_t{20}, std::size_t{21}, good_.data.size()}) {
    Copy c;
    c.data.resize(size);
    c.index.resize(size * 3);
    for (auto& b : c.data) b = static_cast<std::uint8_t>(rng_());
    for (auto& b : c.index) b = static_cast<std::uint8_t>(rng_());
    Report r = CheckCopy(c);
    EXPECT_FALSE(r.Sound()) << size;
  }
}

}  // namespace
}  // namespace tomo::store::check
