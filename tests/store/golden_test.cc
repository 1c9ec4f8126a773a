// A small database made by a fixed sequence of calls, compared byte for byte with files built
// here from the layout tables.
#include "tests/store/store_fixture.h"

namespace tomo::store::testing {
namespace {

std::string KeyOf(int i) {
  return "KEY" + std::string(i < 10 ? "0" : "") + std::to_string(i);
}

using GoldenTest = StoreTest;

TEST_F(GoldenTest, SixtyThreeAscendingKeysAndThreeRecords) {
  constexpr std::int32_t kLen = 40;
  constexpr int kL1 = 10;  // key 1: 63 ascending entries
  constexpr int kL2 = 30;  // key 2: two entries with duplicates, stays a leaf root
  Fileblock* fb = CreateOpen("golden", kLen, {{kL1, 0}, {kL2, 1}});
  ASSERT_NE(fb, nullptr);
  for (std::uint8_t fill : {0x11, 0x22, 0x33}) {
    RecNo n = 0;
    Bytes r = MakeRecord(kLen, fill);
    RecordInsert(fb, n, r.data());
  }
  RecordErase(fb, 2);
  for (int i = 1; i <= 63; ++i) KeyInsert(fb, 1, i, KeyOf(i));
  KeyInsert(fb, 2, 3, "SMITH");
  KeyInsert(fb, 2, 1, "SMITH");
  ASSERT_EQ(IsamError(), 0);
  FileblockClose(fb);
  ASSERT_EQ(IsamError(), 0);

  // NAME.DAT: header slot, records 1 and 3 live, record 2 erased (link -1, bytes kept).
  Bytes dat(4 * kLen, 0);
  Put32(dat, 0, 2);      // FirstFree
  Put32(dat, 4, 1);      // FreeCount
  Put32(dat, 8, 3);      // HighestRecord
  Put32(dat, 12, kLen);  // RecordLength
  Put32(dat, 16, 2);     // KeyCount
  dat[20] = 0;           // UpdateFlag
  for (int slot = 1; slot <= 3; ++slot) {
    for (int i = 4; i < kLen; ++i)
      dat[static_cast<std::size_t>(slot * kLen + i)] = static_cast<std::uint8_t>(0x11 * slot);
  }
  Put32(dat, 2 * kLen, -1);
  EXPECT_EQ(ReadFileBytes(Name("golden") + ".DAT"), dat);

  // NAME.IX: slot size S = (62 * 10 + 564) + (62 * 30 + 564); four slots (headers, pages 1-3).
  constexpr std::int32_t kPage1 = 62 * kL1 + 564;
  constexpr std::int32_t kPage2 = 62 * kL2 + 564;
  constexpr std::size_t kSlot = kPage1 + kPage2;
  Bytes ix(4 * kSlot, 0);
  PutKeyHeader(ix, 0, -1, 0, 3, kPage1, 3, 0, 63);
  PutKeyHeader(ix, kPage1, -1, 0, 1, kPage2, 1, 1, 2);
  std::vector<GoldenItem> left, right;
  for (int i = 1; i <= 31; ++i) left.push_back({i, 0, KeyOf(i)});
  for (int i = 33; i <= 63; ++i) right.push_back({i, 0, KeyOf(i)});
  PutPage(ix, 1 * kSlot, kL1, 0, left);
  PutPage(ix, 2 * kSlot, kL1, 0, right);
  PutPage(ix, 3 * kSlot, kL1, 1, {{32, 2, KeyOf(32)}});
  PutPage(ix, 1 * kSlot + kPage1, kL2, 0, {{1, 0, "SMITH"}, {3, 0, "SMITH"}});
  const Bytes got = ReadFileBytes(Name("golden") + ".IX");
  ASSERT_EQ(got.size(), ix.size());
  for (std::size_t i = 0; i < ix.size(); ++i) ASSERT_EQ(got[i], ix[i]) << "IX byte " << i;
}

// Pages are written short: only the header and the items in use; the bytes behind them keep
// what the slot held.
TEST_F(GoldenTest, PagesAreWrittenShort) {
  constexpr int kL = 10;
  constexpr std::size_t kItem = kL + 9;
  Fileblock* fb = CreateOpen("short", 30, {{kL, 0}});
  for (int i = 1; i <= 40; ++i) KeyInsert(fb, 1, i, KeyOf(i));
  FileblockFlushAll();
  const Bytes full = ReadFileBytes(Name("short") + ".IX");
  for (int i = 11; i <= 40; ++i) KeyErase(fb, 1, i, KeyOf(i));
  FileblockFlushAll();
  const Bytes now = ReadFileBytes(Name("short") + ".IX");
  ASSERT_EQ(now.size(), full.size());
  const std::size_t page = full.size() / 2;  // slot 1 of two
  EXPECT_EQ(now[page], 10);
  for (std::size_t i = page + 6 + 10 * kItem; i < page + 6 + 40 * kItem; ++i) {
    ASSERT_EQ(now[i], full[i]) << i;
  }
  FileblockClose(fb);
}

}  // namespace
}  // namespace tomo::store::testing
