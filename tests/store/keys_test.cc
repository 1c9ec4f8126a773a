// Key operations: order, duplicates, finds, steps and their repositioning, insertion with
// rotation and split, erasure with borrow and merge, clearing.
#include "tests/store/store_fixture.h"

namespace tomo::store::testing {
namespace {

// Every test starts from the same new, empty four-key fileblock. Insert and Erase check the error
// number after each call, so a test body states only the calls it makes and the numbers it expects
// when they are not 0.
class KeysTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Key 1: 15 bytes with duplicates; key 2: 15 bytes unique; key 3: 30 bytes unique;
    // key 4: 1 byte with duplicates.
    fb_ = CreateOpen("keys", 32, {{15, 1}, {15, 0}, {30, 0}, {1, 1}});
  }
  void Insert(int k, RecNo n, const std::string& key, int error = 0) {
    KeyInsert(fb_, k, n, key);
    EXPECT_EQ(IsamError(), error) << "insert " << key << "/" << n;
  }
  // On a key without duplicates the record number does not choose the entry, so tests erase from
  // keys 2 and 3 with 0 or even another record's number. On a key with duplicates n must be the
  // entry's own number.
  void Erase(int k, RecNo n, const std::string& key, int error = 0) {
    KeyErase(fb_, k, n, key);
    EXPECT_EQ(IsamError(), error) << "erase " << key << "/" << n;
  }
  // Every entry by stepping forward from the start.
  std::vector<std::pair<std::string, RecNo>> Forward(int k) {
    std::vector<std::pair<std::string, RecNo>> out;
    // After a rewind the next forward step gives the first entry. This moves the key's cursor, so
    // a test that relies on its position must not call Forward in between.
    KeyRewind(fb_, k);
    RecNo n = 0;
    std::string key;
    for (;;) {
      KeyStepNext(fb_, k, n, key);
      if (!IsamSucceeded()) break;
      out.emplace_back(key, n);
    }
    // The loop ends on any failure; only 10250, the step past the last entry, is the normal end.
    // Another number here means the list was cut short.
    EXPECT_EQ(IsamError(), 10250);
    return out;
  }
  // Returns a reference to the live header, so each call shows the state after the latest
  // operation.
  const KeyHeader& Header(int k) { return fb_->index.key(k).header; }
  // Pads with zeros so that byte order equals number order: 98 gives 00098, which sorts before
  // 00100. i must not be negative or have more digits than width, because the subtraction is
  // unsigned.
  static std::string Num(int i, int width = 5) {
    std::string s = std::to_string(i);
    return std::string(static_cast<std::size_t>(width) - s.size(), '0') + s;
  }
  Fileblock* fb_ = nullptr;
};

TEST_F(KeysTest, DuplicatesAreOrderedByRecordNumber) {
  Insert(1, 7, "SMITH");
  Insert(1, 3, "SMITH");
  RecNo n = 0;
  KeyFindExact(fb_, 1, n, "SMITH");
  EXPECT_EQ(IsamError(), 0);
  EXPECT_EQ(n, 3);
  std::string key = "SMITH";
  KeyStepNext(fb_, 1, n, key);
  EXPECT_EQ(n, 7);
  EXPECT_EQ(key, "SMITH");
  // The same key with the same record number is refused even where duplicates are allowed, and the
  // count stays at 2.
  Insert(1, 7, "SMITH", 10230);
  EXPECT_EQ(Header(1).entry_count, 2);
}

TEST_F(KeysTest, UniqueKeyRefusesASecondEntryAndErasesByKeyAlone) {
  Insert(2, 7, "SMITH");
  Insert(2, 9, "SMITH", 10230);
  // The entry belongs to record 7; number 9 still erases it. With its last entry gone the key has
  // root page 0 again.
  Erase(2, 9, "SMITH");
  RecNo n = 0;
  KeyFindExact(fb_, 2, n, "SMITH");
  EXPECT_EQ(IsamError(), 10200);
  EXPECT_EQ(Header(2).entry_count, 0);
  EXPECT_EQ(Header(2).root_page, 0);
}

TEST_F(KeysTest, ByteOrderAndPrefixes) {
  // Bytes compare as unsigned: 0xC8 is 200 and sorts after Z, which is 90. All five entries carry
  // record 1, since a unique key limits the keys and not the record numbers.
  for (const char* k : {"ABD", "ABCD", "Z", "ABC", "\xC8"}) Insert(2, 1, k);
  const auto all = Forward(2);
  std::vector<std::string> keys;
  for (auto& e : all) keys.push_back(e.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"ABC", "ABCD", "ABD", "Z", "\xC8"}));
}

TEST_F(KeysTest, KeyLongerThanItsLengthIsRefusedAndLongArgumentsAreCut) {
  Insert(2, 1, std::string(16, 'A'), 10125);
  Insert(4, 1, "AB", 10125);
  Insert(3, 1, std::string(40, 'Q'));  // cut to 30
  RecNo n = 0;
  std::string key = std::string(30, 'Q');
  // The search argument is cut to 30 bytes as well, so 35 letters find the stored 30.
  KeyFindExact(fb_, 3, n, std::string(35, 'Q'));
  EXPECT_EQ(IsamError(), 0);
  KeyFindAtLeast(fb_, 3, n, key);
  EXPECT_EQ(key.size(), 30u);
  EXPECT_EQ(Header(2).entry_count, 0);
}

TEST_F(KeysTest, FindOperationsAndTheirMisses) {
  Insert(1, 4, "BAKER");
  Insert(1, 2, "SMITH");
  Insert(1, 1, "SMITH");
  Insert(1, 3, "SMITHSON");
  Insert(1, 5, "SMITI");
  struct Case {
    const char* what;
    int op;  // 0 exact, 1 at least, 2 above
    std::string key;
    int error;
    std::string found;
    RecNo ref;
  };
  const Case cases[] = {
      {"exact first duplicate", 0, "SMITH", 0, "SMITH", 1},
      {"exact miss", 0, "SMIT", 10200, "", 0},
      {"exact miss past the end", 0, "ZZ", 10200, "", 0},
      {"at least equal", 1, "SMITH", 0, "SMITH", 1},
      {"at least between", 1, "C", 0, "SMITH", 1},
      {"at least before all", 1, "", 0, "BAKER", 4},
      {"at least past the end", 1, "T", 10210, "", 0},
      {"above skips duplicates", 2, "SMITH", 0, "SMITHSON", 3},
      {"above prefix", 2, "SMITHSON", 0, "SMITI", 5},
      {"above past the end", 2, "SMITI", 10240, "", 0},
  };
  for (const Case& c : cases) {
    RecNo n = 0;
    std::string key = c.key;
    if (c.op == 0) KeyFindExact(fb_, 1, n, key);
    if (c.op == 1) KeyFindAtLeast(fb_, 1, n, key);
    if (c.op == 2) KeyFindAbove(fb_, 1, n, key);
    EXPECT_EQ(IsamError(), c.error) << c.what;
    // After a miss only the error number is checked, not what n and key hold. The exact find takes
    // its key as an argument only, so there is no returned key to compare.
    if (c.error == 0) {
      EXPECT_EQ(n, c.ref) << c.what;
      if (c.op != 0) {
        EXPECT_EQ(key, c.found) << c.what;
      }
    }
  }
}

// A key that already fills all 15 bytes cannot be made greater by adding a byte, so its last byte
// is raised instead: fifteen Z become fourteen Z and a [, which is exactly entry 2. Fifteen bytes
// of 255 have nothing above them, which gives 10240 and an empty cursor.
TEST_F(KeysTest, FindAboveAtFullLength) {
  const std::string z15(15, 'Z');
  const std::string ff15(15, '\xFF');
  Insert(2, 1, z15);
  Insert(2, 2, std::string(14, 'Z') + "[");
  Insert(2, 3, ff15);
  Insert(2, 4, "Z[");  // the smallest key above "ZZ" + 13 bytes 255
  RecNo n = 0;
  std::string key = z15;
  KeyFindAbove(fb_, 2, n, key);
  EXPECT_EQ(IsamError(), 0);
  EXPECT_EQ(n, 2);
  key = ff15;
  KeyFindAbove(fb_, 2, n, key);
  EXPECT_EQ(IsamError(), 10240);
  EXPECT_EQ(fb_->index.key(2).cursor.depth, 0);
  // Trailing 255 bytes carry into the byte before and are dropped, so a key equal to the
  // raised prefix is not skipped.
  key = "ZZ" + std::string(13, '\xFF');
  KeyFindAbove(fb_, 2, n, key);
  EXPECT_EQ(IsamError(), 0);
  EXPECT_EQ(key, "Z[");
  EXPECT_EQ(n, 4);
}

// Running off either end reports an error once and leaves the cursor between the last entry and
// the first. The next step then wraps: forward to 00001, backward to 00003.
TEST_F(KeysTest, StepsRunOffTheEndsAndWrap) {
  for (int i = 1; i <= 3; ++i) Insert(2, i, Num(i));
  RecNo n = 0;
  std::string key;
  KeyRewind(fb_, 2);
  KeyStepPrev(fb_, 2, n, key);
  EXPECT_EQ(key, Num(3));
  KeyStepNext(fb_, 2, n, key);
  EXPECT_EQ(IsamError(), 10250);
  KeyStepNext(fb_, 2, n, key);
  EXPECT_EQ(IsamError(), 0);
  EXPECT_EQ(key, Num(1));
  KeyStepPrev(fb_, 2, n, key);
  EXPECT_EQ(IsamError(), 10260);
  KeyStepPrev(fb_, 2, n, key);
  EXPECT_EQ(key, Num(3));
  EXPECT_EQ(n, 3);
}

TEST_F(KeysTest, EmptyKeySteps) {
  RecNo n = 0;
  std::string key;
  KeyStepNext(fb_, 2, n, key);
  EXPECT_EQ(IsamError(), 10250);
  KeyStepPrev(fb_, 2, n, key);
  EXPECT_EQ(IsamError(), 10260);
  KeyFindAtLeast(fb_, 2, n, key);
  EXPECT_EQ(IsamError(), 10210);
}

TEST_F(KeysTest, StepsRepositionAfterChangesEvenWhenTheEntryIsGone) {
  // 150 even numbers, more than one page of 62 can hold, so the cursor stands in a tree with
  // several pages.
  for (int i = 0; i < 300; i += 2) Insert(2, i + 1, Num(i));
  RecNo n = 0;
  std::string key = Num(100);
  KeyFindAtLeast(fb_, 2, n, key);
  ASSERT_EQ(key, Num(100));
  Erase(2, 0, Num(100));  // the entry the cursor stood on
  Insert(2, 1000, Num(101));
  KeyStepNext(fb_, 2, n, key);
  EXPECT_EQ(key, Num(101));
  Erase(2, 0, Num(101));
  // Both 00101 and 00100 are gone by now, so the step back lands on 00098.
  KeyStepPrev(fb_, 2, n, key);  // gone: the greatest entry below it
  EXPECT_EQ(key, Num(98));
  KeyStepPrev(fb_, 2, n, key);
  EXPECT_EQ(key, Num(96));
  Erase(2, 0, Num(96));
  KeyStepNext(fb_, 2, n, key);
  EXPECT_EQ(key, Num(98));
}

TEST_F(KeysTest, AscendingInsertsSplitTheRootInto31And31) {
  for (int i = 1; i <= 62; ++i) Insert(2, i, Num(i));
  EXPECT_EQ(Header(2).page_count, 1);
  // A page holds 62 items. The 63rd splits it: 1 to 31 stay in page 1, 33 to 63 go to page 2, and
  // 32 moves up into the new root, page 3.
  Insert(2, 63, Num(63));
  EXPECT_EQ(Header(2).entry_count, 63);
  EXPECT_EQ(Header(2).page_count, 3);
  EXPECT_EQ(Header(2).root_page, 3);
  PageCache::Handle h;
  ASSERT_EQ(TheEngine().cache.Fetch(&fb_->index, 2, 3, &h), kOk);
  EXPECT_EQ(h.page().count, 1);
  EXPECT_EQ(h.page().leftmost, 1);
  EXPECT_EQ(h.page().items[0].right, 2);
  EXPECT_EQ(h.page().items[0].key.ToString(), Num(32));
  h.Reset();
  ASSERT_EQ(TheEngine().cache.Fetch(&fb_->index, 2, 1, &h), kOk);
  EXPECT_EQ(h.page().count, 31);
  h.Reset();
  ASSERT_EQ(TheEngine().cache.Fetch(&fb_->index, 2, 2, &h), kOk);
  EXPECT_EQ(h.page().count, 31);
  h.Reset();
  ExpectTreeSound(fb_, 2);
}

// With a neighbour that has room, a full leaf rotates instead of splitting: the pooled items
// are shared out floor((n + 64) / 2) to the full side.
TEST_F(KeysTest, FullLeafRotatesIntoItsNeighbour) {
  // The gaps of ten leave room for later keys. The root holds 00320, so 00011 to 00311 all go to
  // the left leaf.
  for (int i = 1; i <= 63; ++i) Insert(2, i, Num(i * 10));             // leaves 31 | 31
  for (int i = 1; i <= 31; ++i) Insert(2, 1000 + i, Num(i * 10 + 1));  // left leaf reaches 62
  PageCache::Handle h;
  ASSERT_EQ(TheEngine().cache.Fetch(&fb_->index, 2, 1, &h), kOk);
  ASSERT_EQ(h.page().count, 62);
  h.Reset();
  Insert(2, 5000, Num(5));             // left full, right neighbour has 31: pool 31 + 64 = 95
  EXPECT_EQ(Header(2).page_count, 3);  // no split
  ASSERT_EQ(TheEngine().cache.Fetch(&fb_->index, 2, 1, &h), kOk);
  // (31 + 64) / 2 is 47 for the left leaf and 94 - 47 = 47 for the right; the 95th item is the new
  // separator in the root.
  EXPECT_EQ(h.page().count, (31 + 64) / 2);
  h.Reset();
  ASSERT_EQ(TheEngine().cache.Fetch(&fb_->index, 2, 2, &h), kOk);
  EXPECT_EQ(h.page().count, 31 + 63 - (31 + 64) / 2);
  h.Reset();
  ExpectTreeSound(fb_, 2);
  EXPECT_EQ(Forward(2).size(), 95u);
}

TEST_F(KeysTest, ErasureBorrowsMergesAndCollapsesTheRoot) {
  for (int i = 1; i <= 63; ++i) Insert(2, i, Num(i));   // 31 | 31 under a root of 1
  for (int i = 64; i <= 66; ++i) Insert(2, i, Num(i));  // right leaf 34
  // Below 31 items a leaf borrows. Items 32 and 33 end up on the left and 34 becomes the
  // separator, which leaves 32 on each side.
  Erase(2, 0, Num(1));  // left leaf 30: borrow k = (34 - 30) / 2 = 2
  PageCache::Handle h;
  ASSERT_EQ(TheEngine().cache.Fetch(&fb_->index, 2, 1, &h), kOk);
  EXPECT_EQ(h.page().count, 32);
  h.Reset();
  ASSERT_EQ(TheEngine().cache.Fetch(&fb_->index, 2, 2, &h), kOk);
  EXPECT_EQ(h.page().count, 32);
  h.Reset();
  ExpectTreeSound(fb_, 2);
  Erase(2, 0, Num(2));
  Erase(2, 0, Num(3));  // left 30, right 32: k = 1
  ExpectTreeSound(fb_, 2);
  // Erasing 4 leaves 30 and 31 items, so k = (31 - 30) / 2 = 0 and nothing can be borrowed. The
  // leaves and their separator merge, 30 + 1 + 31 = 62, and erasing 5 makes that 61.
  Erase(2, 0, Num(4));
  Erase(2, 0, Num(5));  // left 30, right 31: merge to 62, the root collapses
  EXPECT_EQ(Header(2).root_page, 1);
  // The free pages are the right leaf and the old root. The split below needs exactly two pages,
  // so the page count does not grow.
  EXPECT_EQ(Header(2).free_page_count, 2);
  EXPECT_EQ(Header(2).entry_count, 61);
  ExpectTreeSound(fb_, 2);
  ASSERT_EQ(TheEngine().cache.Fetch(&fb_->index, 2, 1, &h), kOk);
  EXPECT_EQ(h.page().count, 61);
  h.Reset();
  Insert(2, 999, Num(999));
  Insert(2, 998, Num(998));  // the leaf root splits again, reusing freed pages
  EXPECT_EQ(Header(2).page_count, 3);
  EXPECT_EQ(Header(2).free_page_count, 0);
  ExpectTreeSound(fb_, 2);
}

TEST_F(KeysTest, ErasingAnInnerEntryTakesItsPredecessor) {
  for (int i = 1; i <= 63; ++i) Insert(2, i, Num(i * 10));
  // This spare item lets the leaf give up 00310 and still hold 31. Without it the erasure would
  // also set off a merge, and the root checked below would be gone.
  Insert(2, 100, Num(11));  // the left leaf holds 32
  Erase(2, 0, Num(320));    // the root's only item
  PageCache::Handle h;
  ASSERT_EQ(TheEngine().cache.Fetch(&fb_->index, 2, Header(2).root_page, &h), kOk);
  EXPECT_EQ(h.page().items[0].key.ToString(), Num(310));
  EXPECT_EQ(h.page().items[0].ref, 31);
  EXPECT_EQ(h.page().items[0].right, 2);
  h.Reset();
  ExpectTreeSound(fb_, 2);
  Erase(2, 0, Num(320), 10220);
  EXPECT_EQ(Header(2).entry_count, 63);
}

TEST_F(KeysTest, RefExistsComparesReferencesOnlyWithDuplicates) {
  Insert(1, 7, "SMITH");
  Insert(2, 7, "SMITH");
  EXPECT_TRUE(KeyRefExists(fb_, 1, 7, "SMITH"));
  EXPECT_FALSE(KeyRefExists(fb_, 1, 8, "SMITH"));
  // Record number 0 matches any entry with that key, even where duplicates are allowed.
  EXPECT_TRUE(KeyRefExists(fb_, 1, 0, "SMITH"));
  EXPECT_TRUE(KeyRefExists(fb_, 2, 8, "SMITH"));
  EXPECT_FALSE(KeyRefExists(fb_, 2, 7, "SMIT"));
  EXPECT_EQ(IsamError(), 0);
  // The cursor is not moved.
  RecNo n = 0;
  std::string key = "A";
  KeyFindAtLeast(fb_, 1, n, key);
  KeyRefExists(fb_, 1, 7, "ZZZ");
  EXPECT_TRUE(fb_->index.key(1).cursor.valid);
  // The cursor still stands on the only entry, so the step runs off the end. Had the lookup of ZZZ
  // left it past the end, this step would wrap to SMITH.
  KeyStepNext(fb_, 1, n, key);
  EXPECT_EQ(IsamError(), 10250);
}

TEST_F(KeysTest, IndexClearEmptiesOneKeyAndKeepsTheFileSize) {
  for (int i = 1; i <= 200; ++i) {
    Insert(2, i, Num(i));
    Insert(3, i, Num(i));
  }
  // Flushed first so that the file has its full size before it is measured. A slot holds one page
  // of each key, so the pages of key 3 still need the slots after key 2 is cleared.
  FileblockFlushAll();
  const auto size = std::filesystem::file_size(Name("keys") + ".IX");
  KeyIndexClear(fb_, 2);
  EXPECT_EQ(IsamError(), 0);
  EXPECT_EQ(Header(2).entry_count, 0);
  EXPECT_EQ(Header(2).page_count, 0);
  EXPECT_EQ(Header(2).root_page, 0);
  EXPECT_EQ(TheEngine().cache.BuffersOf(&fb_->index, 2), 0);
  RecNo n = 0;
  std::string key;
  KeyStepNext(fb_, 2, n, key);
  EXPECT_EQ(IsamError(), 10250);
  EXPECT_EQ(Forward(3).size(), 200u);
  FileblockFlushAll();
  EXPECT_EQ(std::filesystem::file_size(Name("keys") + ".IX"), size);
  Insert(2, 1, Num(1));
  EXPECT_EQ(Header(2).page_count, 1);
  ExpectTreeSound(fb_, 3);
}

TEST_F(KeysTest, KeyNumberIsChecked) {
  // This fileblock has keys 1 to 4, so 5 is the first number past the end.
  for (int k : {0, 5, -1, 101}) {
    KeyInsert(fb_, k, 1, "A");
    EXPECT_EQ(IsamError(), 10164) << k;
    RecNo n = 0;
    std::string key;
    KeyStepNext(fb_, k, n, key);
    EXPECT_EQ(IsamError(), 10164) << k;
    KeyRewind(fb_, k);
    EXPECT_EQ(IsamError(), 10164) << k;
  }
}

TEST_F(KeysTest, OneByteKeysWithManyDuplicates) {
  // Remainder 1 gives B and 2 gives C, so their lowest records are 1 and 2. With about 167 equal
  // keys per letter, only the record number tells entries apart, also on the way down through
  // inner pages.
  for (int i = 1; i <= 500; ++i) Insert(4, i, std::string(1, static_cast<char>('A' + i % 3)));
  ExpectTreeSound(fb_, 4);
  RecNo n = 0;
  KeyFindExact(fb_, 4, n, "B");
  EXPECT_EQ(n, 1);
  std::string key = "B";
  KeyFindAbove(fb_, 4, n, key);
  EXPECT_EQ(key, "C");
  EXPECT_EQ(n, 2);
  for (int i = 1; i <= 500; i += 2) Erase(4, i, std::string(1, static_cast<char>('A' + i % 3)));
  ExpectTreeSound(fb_, 4);
  EXPECT_EQ(Header(4).entry_count, 250);
}

}  // namespace
}  // namespace tomo::store::testing
