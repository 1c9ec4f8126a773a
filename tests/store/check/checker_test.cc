// The checker against files crafted byte by byte: a sound fileblock passes, and each planted
// fault is reported as exactly that fault.
#include "store/check/checker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>

#include "tests/store/check/fixture.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/temp_dir.h"

namespace tomo::store::check {
namespace {

using testing::Entry;
using testing::Fixture;
using testing::Inner;
using testing::KeySpec;
using testing::Leaf;
using testing::Shape;

// The lengths differ so that the two keys get different page sizes: 62 * 10 + 564 = 1184 bytes for
// key 1 and 62 * 8 + 564 = 1060 for key 2. Both leave room for the six-character texts of
// MakeFixture, and key 2 also for the seven of "K00020A".
constexpr int kKey1Length = 10;
constexpr int kKey2Length = 8;

// The result has no tree yet: BuildTree fills in the pages. A test that skips that call gets an
// empty key.
KeySpec NewKey(int length, bool dups = true) {
  KeySpec k;
  k.length = length;
  k.dups = dups ? 1 : 0;
  return k;
}

// Two keys of different lengths (so key 2's column is off by key 1's page size), three erased
// records on the chain (11 -> 7 -> 3), and one freed page of key 1 after its tree pages.
Fixture MakeFixture(const Shape& shape) {
  // Texts are numbered by live record, not by slot, so they rise with the record number but skip
  // the erased ones. With kTwoLeaves there are 32 + 1 + 32 = 65 live records in 68 slots: record 4
  // is K00003, record 5 is K00004, record 12 is K00009 and record 68 is K00065.
  Fixture f;
  const int live = testing::EntriesOf(shape);
  const int slots = live + 3;
  int made = 0;
  for (int n = 1; n <= slots; ++n) {
    if (n == 3 || n == 7 || n == 11) {
      f.AddRecord("GONE");
    } else {
      char text[16];
      std::snprintf(text, sizeof text, "K%05d", ++made);
      f.AddRecord(text);
    }
  }
  // Each erased slot becomes the new head of the chain, so erasing in rising order gives 11 -> 7
  // -> 3. This must come before LiveEntries below, or the trees would hold entries for the erased
  // records.
  for (int n : {3, 7, 11}) f.Erase(n);
  f.keys = {NewKey(kKey1Length), NewKey(kKey2Length)};
  for (KeySpec& k : f.keys) f.BuildTree(k, shape, f.LiveEntries(k));
  // Added after the trees are built, so with kTwoLeaves it is page 4 of key 1. Key 2 gets no free
  // page and ends at page 3. The planted faults below count on these numbers.
  f.AddFreePage(f.keys[0]);
  return f;
}

const Shape kTwoLeaves = Inner({Leaf(32), Leaf(32)});  // root 1, leaves 2 and 3

// Holds the paths of the two files, not their contents, so that a test can change the bytes on
// disk between Write and Check.
struct Files {
  std::string data, index;
};

// Gives each test a directory of its own. Write uses the same two names every time, so a second
// call in a test replaces the files and Check then sees only the newer state. Check expects keys
// of the two fixture lengths; tests with another key rule call CheckFiles themselves.
class CheckerTest : public ::testing::Test {
 protected:
  Files Write(const Fixture& f) {
    Files p{dir_ / "DB.DAT", dir_ / "DB.IX"};
    testing::WriteBytes(p.data, f.DataBytes());
    testing::WriteBytes(p.index, f.IndexBytes());
    return p;
  }
  Report Check(const Files& p, const CheckOptions& opt = {}) {
    return CheckFiles(FileblockFiles{p.data, p.index},
                      testing::FixtureKeys({kKey1Length, kKey2Length}), opt);
  }
  tomo::testing::TempDir dir_;
};

TEST_F(CheckerTest, SoundFileblockPasses) {
  Report r = Check(Write(MakeFixture(kTwoLeaves)));
  EXPECT_TRUE(r.Sound()) << FormatReport(r);
  // One separator in the root and 32 items in each leaf make 65 entries, one for each live record.
  // Items of inner pages count as entries too.
  EXPECT_EQ(r.stats.liveRecords, 65);
  EXPECT_EQ(r.stats.erasedRecords, 3);
  ASSERT_EQ(r.stats.keys.size(), 2u);
  EXPECT_EQ(r.stats.keys[0].entries, 65);
  EXPECT_EQ(r.stats.keys[1].depth, 2);
}

TEST_F(CheckerTest, EmptyFileblockPasses) {
  Fixture f;
  // BuildTree is never called, so both keys are empty, but the index is still written.
  f.keys = {NewKey(kKey1Length), NewKey(kKey2Length)};
  Report r = Check(Write(f));
  EXPECT_TRUE(r.Sound()) << FormatReport(r);
  EXPECT_EQ(r.stats.liveRecords, 0);
}

TEST_F(CheckerTest, FileblockWithoutKeysNeedsNoIndex) {
  Fixture f;
  f.AddRecord("A");
  // The index path is passed on although no such file is written. Check still supplies a rule for
  // two keys, so the entries it yields for keys the fileblock does not have must not count as
  // missing.
  Files p{dir_ / "NOKEYS.DAT", dir_ / "NOKEYS.IX"};
  testing::WriteBytes(p.data, f.DataBytes());
  Report r = Check(p);
  EXPECT_TRUE(r.Sound()) << FormatReport(r);
}

TEST_F(CheckerTest, DeepSoundTreePasses) {
  // Three levels: a root over 32 inner pages of 31 items, each over 32 leaves of 31.
  std::vector<Shape> leaves(32, Leaf(31));
  // Each inner page has 32 * 31 items below it and 31 of its own, 1023 in all, so the tree holds 2
  // * 1023 + 1 = 2047 entries. Pages of 31 items are the least filled that pass; only the root may
  // have fewer.
  Report r = Check(Write(MakeFixture(Inner({Inner(leaves), Inner(leaves)}))));
  EXPECT_TRUE(r.Sound()) << FormatReport(r);
  EXPECT_EQ(r.stats.keys[0].depth, 3);
}

// ---- planted faults ---------------------------------------------------------------------------

using SpecChange = std::function<void(Fixture&)>;
using ByteChange = std::function<void(const Files&)>;

// A fault is planted in up to three ways: change edits the fixture before it is written, bytes
// edits the finished files, and shape replaces the default tree. Either function may be null, and
// a case with both null plants its fault by shape alone. The expected set names every fault that
// must be reported, including those that follow from the planted one.
struct FaultCase {
  const char* name;
  SpecChange change;
  ByteChange bytes;
  std::set<Fault> expected;
  Shape shape = kTwoLeaves;
};

void Poke(const std::string& path, std::size_t at, std::uint8_t value) {
  // The whole file is read, changed and written back. An offset past the end makes at() throw, so
  // a wrong offset stops the test instead of planting nothing.
  auto b = testing::ReadBytes(path);
  b.at(at) = value;
  testing::WriteBytes(path, b);
}
// A positive delta appends bytes of 0xAB and a negative one cuts the end off. The fixture's
// records are 32 bytes long, so -32 removes one whole slot of the data file while 5 leaves a
// partial one. The file must be at least as long as the cut.
void Resize(const std::string& path, std::ptrdiff_t delta) {
  auto b = testing::ReadBytes(path);
  b.resize(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(b.size()) + delta), 0xAB);
  testing::WriteBytes(path, b);
}
void TruncateTo(const std::string& path, std::size_t size) {
  auto b = testing::ReadBytes(path);
  b.resize(size);
  testing::WriteBytes(path, b);
}
// Keys count from 1 as in the reports, hence key - 1, while page is used as it is: the root of a
// built tree is page 1.
testing::PageSpec& Page(Fixture& f, int key, int page) {
  return f.keys[key - 1].pages[page];
}

// An inner page has one item fewer than it has children, so 32 children give 31 items. The case of
// uneven leaves uses this to keep its inner page full enough, which leaves the depth as the only
// fault.
std::vector<Shape> Repeat(int n, const Shape& s) {
  return std::vector<Shape>(n, s);
}
// Seven levels of inner pages with one item each, over leaves of 31.
Shape TooDeep(int levels) {
  // Level 1 is the leaf, so TooDeep(7) has six levels of inner pages above its leaves, seven
  // levels in all. That makes 64 leaves of 31 items and 63 inner items, 2047 entries. The inner
  // pages below the root have one item each, so the case expects kPageUnderfilled as well.
  return levels == 1 ? Leaf(31) : Inner({TooDeep(levels - 1), TooDeep(levels - 1)});
}

// With the default shape, key 1 has root 1, leaves 2 and 3 and free page 4, and key 2 has pages 1
// to 3. So page 99, free link 5 of key 1 and root 4 of key 2 are just out of range, and free link
// 4 on page 4 points to itself. slots[n] is record n, whose first four bytes hold the link when it
// is erased: pointing record 3 at 11 closes the chain 11 -> 7 -> 3.
const std::vector<FaultCase>& FaultCases() {
  static const std::vector<FaultCase> cases = {
      {"ChainCycle",
       [](Fixture& f) { testing::Put32(f.slots[3], 0, 11); },
       nullptr,
       {Fault::kChainCycle}},
      {"ChainLinkOutOfRange",
       [](Fixture& f) { testing::Put32(f.slots[7], 0, 999); },
       nullptr,
       {Fault::kChainLinkOutOfRange}},
      {"ChainHeadOutOfRange",
       [](Fixture& f) { f.firstFree = 0; },
       nullptr,
       {Fault::kChainLinkOutOfRange}},
      {"FreeCountWrong", [](Fixture& f) { f.freeCount = 2; }, nullptr, {Fault::kFreeCountWrong}},
      {"DataFileLonger",
       nullptr,
       [](const Files& p) { Resize(p.data, 5); },
       {Fault::kDataSizeWrong}},
      {"DataFileShorter",
       nullptr,
       [](const Files& p) { Resize(p.data, -32); },
       {Fault::kDataSizeWrong}},
      {"UpdateFlagSet", [](Fixture& f) { f.updateFlag = 1; }, nullptr, {Fault::kUpdateFlagSet}},
      {"RecordLengthTooSmall",
       nullptr,
       [](const Files& p) { Poke(p.data, 12, 20); },
       {Fault::kDataHeaderInvalid}},
      {"RecordLengthHuge",
       nullptr,
       [](const Files& p) {
         // Bytes 12 to 15 hold the record length, lowest byte first, so this stores 0x7FFFFFFF,
         // the largest positive 32-bit value.
         for (int i = 12; i < 16; ++i) Poke(p.data, i, i == 15 ? 0x7F : 0xFF);
       },
       // slot 0 now spans the whole file, records included
       {Fault::kDataSizeWrong, Fault::kHeaderSlotNotZero}},
      {"KeyCountTooLarge",
       [](Fixture& f) { f.keyCount = 101; },
       nullptr,
       {Fault::kDataHeaderInvalid}},
      {"KeyCountZeroBesideAnIndex",
       [](Fixture& f) { f.keyCount = 0; },
       nullptr,
       {Fault::kDataHeaderInvalid}},
      {"HeaderSlotNotZero",
       nullptr,
       [](const Files& p) { Poke(p.data, 25, 1); },
       {Fault::kHeaderSlotNotZero}},
      {"SlotNeitherLiveNorErased",
       [](Fixture& f) { testing::Put32(f.slots[5], 0, 9); },
       nullptr,
       // record 5 is no longer live, so its entries are stale in both keys
       {Fault::kSlotNotLiveNorErased, Fault::kStaleEntry}},
      {"PageItemCountAbove62",
       [](Fixture& f) { Page(f, 1, 2).count = 63; },
       nullptr,
       {Fault::kItemCountTooLarge}},
      {"KeysOutOfOrderInLeaf",
       [](Fixture& f) { std::swap(Page(f, 1, 2).items[4].key, Page(f, 1, 2).items[5].key); },
       nullptr,
       {Fault::kKeysOutOfOrder}},
      {"SeparatorOutOfOrder",
       [](Fixture& f) { Page(f, 2, 1).items[0].key = "K00099"; },
       nullptr,
       {Fault::kKeysOutOfOrder}},
      {"LeafAtWrongDepth",
       nullptr,
       nullptr,
       {Fault::kLeafDepthUneven},
       Inner({Leaf(31), Inner(Repeat(32, Leaf(31)))})},
      {"TreeTooDeep", nullptr, nullptr, {Fault::kTreeTooDeep, Fault::kPageUnderfilled}, TooDeep(7)},
      {"PageUnderfilled", nullptr, nullptr, {Fault::kPageUnderfilled}, Inner({Leaf(30), Leaf(34)})},
      {"ChildLinkBeyondPageCount",
       [](Fixture& f) { Page(f, 1, 1).items[0].child = 99; },
       nullptr,
       {Fault::kChildLinkOutOfRange}},
      {"RootBeyondPageCount",
       [](Fixture& f) { f.keys[1].root = 4; },
       nullptr,
       {Fault::kChildLinkOutOfRange}},
      {"ChildLinkMissing",
       [](Fixture& f) { Page(f, 2, 1).items[0].child = 0; },
       nullptr,
       {Fault::kChildLinkMissing}},
      {"PageInTreeTwice",
       [](Fixture& f) { Page(f, 1, 1).items[0].child = 2; },
       nullptr,
       {Fault::kPageInTreeTwice}},
      {"KeyTooLong",
       [](Fixture& f) { Page(f, 2, 3).items[0].keyLengthByte = kKey2Length + 1; },
       nullptr,
       {Fault::kKeyTooLong}},
      {"ReferenceZero",
       [](Fixture& f) { Page(f, 1, 3).items[3].ref = 0; },
       nullptr,
       {Fault::kReferenceInvalid}},
      {"FreePageChainCycle",
       [](Fixture& f) { Page(f, 1, 4).freeLink = 4; },
       nullptr,
       {Fault::kFreeChainCycle}},
      {"FreePageLinkOutOfRange",
       [](Fixture& f) { Page(f, 1, 4).freeLink = 5; },
       nullptr,
       {Fault::kFreeLinkOutOfRange}},
      {"FreePageCountWrong",
       [](Fixture& f) { f.keys[0].freeCount = 0; },
       nullptr,
       {Fault::kFreePageCountWrong}},
      {"PageFreeAndInTree",
       [](Fixture& f) {
         // The walk of the free pages goes from 4 to 3, which the tree already uses, and then to
         // 32, which is beyond the four pages of key 1. Hence two faults are expected for one
         // changed link.
         Page(f, 1, 4).freeLink = 3;  // page 3 is a leaf; its first four bytes read as link 32
       },
       nullptr,
       {Fault::kPageFreeAndInTree, Fault::kFreeLinkOutOfRange}},
      {"PageLost",
       [](Fixture& f) {
         // The head and the count are cleared together so that the free chain is a correct empty
         // one. Page 4 is then in neither the chain nor the tree, and only that is reported;
         // clearing the count alone is the FreePageCountWrong case.
         f.keys[0].firstFree = -1;
         f.keys[0].freeCount = 0;
       },
       nullptr,
       {Fault::kPageLost}},
      {"EntryCountWrong",
       [](Fixture& f) { ++f.keys[1].entryCount; },
       nullptr,
       {Fault::kEntryCountWrong}},
      {"PageSizeNot62LPlus564",
       [](Fixture& f) { f.keys[1].pageSize += 1; },
       nullptr,
       {Fault::kPageSizeInvalid}},
      {"PageSizeKeyLengthAbove30",
       [](Fixture& f) { f.keys[0].pageSize = 62 * 31 + 564; },
       nullptr,
       {Fault::kPageSizeInvalid}},
      {"KeyHeaderReservedByte",
       [](Fixture& f) { f.keys[1].reserved = 7; },
       nullptr,
       {Fault::kKeyHeaderInvalid}},
      {"IndexTruncated",
       nullptr,
       [](const Files& p) { Resize(p.index, -100); },
       {Fault::kIndexTruncated}},
      {"IndexTruncatedInsideSlot0",
       nullptr,
       [](const Files& p) { TruncateTo(p.index, 1500); },
       {Fault::kIndexTruncated}},
      {"IndexNotWholeSlots",
       nullptr,
       [](const Files& p) { Resize(p.index, 3); },
       {Fault::kIndexSizeNotWholeSlots}},
      {"IndexMissing",
       nullptr,
       [](const Files& p) { std::remove(p.index.c_str()); },
       {Fault::kIndexFileUnreadable}},
      {"DataMissing",
       nullptr,
       [](const Files& p) { std::remove(p.data.c_str()); },
       {Fault::kDataFileUnreadable}},
      {"MissingEntry",
       [](Fixture& f) {
         // Removes K00007. The leaf keeps 31 items, so it is not underfilled, and the entry count
         // is lowered to match, so only the missing entry is left to find.
         Page(f, 1, 2).items.erase(Page(f, 1, 2).items.begin() + 6);  // 32 -> 31 items
         --f.keys[0].entryCount;
       },
       nullptr,
       {Fault::kMissingEntry}},
      {"StaleEntry",
       [](Fixture& f) {
         // An entry for erased record 7 that sorts between K00020 and K00021 of leaf 2.
         auto& items = Page(f, 2, 2).items;
         // Items 0 to 19 are K00001 to K00020, so position 20 keeps the leaf in order. The leaf
         // grows to 33 items, well under the limit of 62, and the entry count is raised with it,
         // so neither adds a fault of its own.
         items.insert(items.begin() + 20, testing::ItemSpec{7, 0, "K00020A"});
         ++f.keys[1].entryCount;
       },
       nullptr,
       {Fault::kStaleEntry}},
      {"RecordChangedUnderItsKeys",
       [](Fixture& f) { f.slots[5][5] = 'X'; },  // both keys: old entry stale, new one missing
       nullptr,
       {Fault::kMissingEntry, Fault::kStaleEntry}},
  };
  return cases;
}

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, a
// case would be shown as a dump of its raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class PlantedFaultTest : public CheckerTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(PlantedFaultTest, ReportsExactlyThePlantedFault) {
  const FaultCase& c = GetParam();
  Fixture f = MakeFixture(c.shape);
  // The order matters: change must run before Write to reach the files, and bytes after it, since
  // Write creates both files anew. Faults are compared as a set, so one fault may be found at
  // several places, as when a changed record makes entries of both keys stale.
  if (c.change) c.change(f);
  Files p = Write(f);
  if (c.bytes) c.bytes(p);
  Report r = Check(p);
  const std::vector<Fault> got = r.Faults();
  EXPECT_EQ(std::set<Fault>(got.begin(), got.end()), c.expected) << FormatReport(r);
  EXPECT_FALSE(r.Sound());
  // Every finding is listed with a readable line naming its fault's title.
  for (const Finding& x : r.Findings()) EXPECT_FALSE(x.text.empty());
}

// The expected entries sorted through the work file (a budget so small that every record's
// entries become a run of their own) give the very same report as sorting them in memory.
TEST_P(PlantedFaultTest, SortingThroughTheWorkFileFindsTheSame) {
  const FaultCase& c = GetParam();
  Fixture f = MakeFixture(c.shape);
  if (c.change) c.change(f);
  Files p = Write(f);
  if (c.bytes) c.bytes(p);
  const Report inMemory = Check(p);
  CheckOptions small;
  small.sortMemory = 1;
  const Report spilled = Check(p, small);
  EXPECT_EQ(inMemory.stats.sortRuns, 0);
  // Some faults end the check before there are live records or keys to compare, and then nothing
  // is sorted. In the other cases more than one run shows that the work file was really used. The
  // equal texts below also mean that the report does not print the number of runs.
  if (inMemory.stats.liveRecords > 0 && !inMemory.stats.keys.empty()) {
    EXPECT_GT(spilled.stats.sortRuns, 1);
  }
  EXPECT_EQ(FormatReport(spilled), FormatReport(inMemory));
  EXPECT_EQ(spilled.Total(), inMemory.Total());
  EXPECT_EQ(spilled.Faults(), inMemory.Faults());
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Cases, PlantedFaultTest, ::testing::ValuesIn(FaultCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- comparison rules, layout and reporting ------------------------------------------------

TEST_F(CheckerTest, KeyWithoutDuplicatesHoldsOneRecordPerKey) {
  // Records 1 and 2 share a key; a key without duplicates holds it once, for either record.
  Fixture f;
  f.AddRecord("SAME");
  f.AddRecord("SAME");
  f.AddRecord("ZED");
  f.keys = {NewKey(kKey1Length, false), NewKey(kKey2Length, false)};
  for (KeySpec& k : f.keys) {
    // The entry names record 2, though record 1 has the same key. Record 1 must not be reported as
    // missing.
    f.BuildTree(k, Leaf(2), {Entry{"SAME", 2}, Entry{"ZED", 3}});
  }
  Report sound = Check(Write(f));
  EXPECT_TRUE(sound.Sound()) << FormatReport(sound);

  // Record 3 is "ZED", so the entry is stale. The key "SAME" is still in the index, so it is not
  // reported as missing too.
  f.keys[0].pages[1].items[0].ref = 3;  // names a record that does not have the key
  Report stale = Check(Write(f));
  EXPECT_EQ(stale.Faults(), std::vector<Fault>{Fault::kStaleEntry}) << FormatReport(stale);

  // Key 1 is repaired first so that its stale entry does not show up again. In key 2, "SAME" now
  // replaces "ZED", but the order fault is the only one expected.
  f.keys[0].pages[1].items[0] = testing::ItemSpec{2, 0, "SAME"};
  f.keys[1].pages[1].items[1].key = "SAME";  // equal keys in a key without duplicates
  f.keys[1].pages[1].items[1].ref = 1;
  Report order = Check(Write(f));
  EXPECT_EQ(order.Faults(), std::vector<Fault>{Fault::kKeysOutOfOrder}) << FormatReport(order);
}

TEST_F(CheckerTest, DuplicateExpectedEntriesCountOnce) {
  // A record whose rule yields the same entry twice needs it once (the second insert fails).
  Fixture f;
  f.AddRecord("AB");
  f.keys = {NewKey(1), NewKey(2)};
  f.BuildTree(f.keys[0], Leaf(1), {Entry{"A", 1}});
  f.BuildTree(f.keys[1], Leaf(1), {Entry{"AB", 1}});
  Files p = Write(f);
  // The fileblock has two keys, so the entry for key 7 has no tree to be looked up in and must be
  // passed over.
  auto twice = [](std::span<const std::uint8_t>) {
    return std::vector<KeyEntry>{{1, "A"}, {1, "A"}, {2, "AB"}, {7, "ignored"}};
  };
  Report r = CheckFiles(FileblockFiles{p.data, p.index}, twice);
  EXPECT_TRUE(r.Sound()) << FormatReport(r);
}

TEST_F(CheckerTest, OptionalEntriesMayBeAbsentButAreNotStale) {
  // Key 2 of record 1 is optional: the index may hold it or not; record 2's is required.
  Fixture f;
  f.AddRecord("AA");
  f.AddRecord("BB");
  f.keys = {NewKey(kKey1Length), NewKey(kKey2Length)};
  f.BuildTree(f.keys[0], Leaf(2), {Entry{"AA", 1}, Entry{"BB", 2}});
  // A record's text starts at byte 5 and its length is in byte 4, after the four bytes of the
  // link. The third field of KeyEntry marks an entry as optional; here it is true only for key 2
  // of "AA".
  auto rule = [](std::span<const std::uint8_t> r) {
    const std::string text(reinterpret_cast<const char*>(r.data() + 5), r[4]);
    return std::vector<KeyEntry>{{1, text}, {2, text, text == "AA"}};
  };
  const std::vector<std::vector<Entry>> trees = {{Entry{"BB", 2}},
                                                 {Entry{"AA", 1}, Entry{"BB", 2}}};
  for (const auto& entries : trees) {
    f.BuildTree(f.keys[1], Leaf(static_cast<int>(entries.size())), entries);
    Files p = Write(f);
    Report r = CheckFiles(FileblockFiles{p.data, p.index}, rule);
    EXPECT_TRUE(r.Sound()) << FormatReport(r);
  }
  f.BuildTree(f.keys[1], Leaf(1), {Entry{"AA", 1}});  // the required entry of record 2 missing
  Files p = Write(f);
  Report r = CheckFiles(FileblockFiles{p.data, p.index}, rule);
  EXPECT_EQ(r.Faults(), std::vector<Fault>{Fault::kMissingEntry}) << FormatReport(r);
}

TEST_F(CheckerTest, ExpectedLayoutIsEnforced) {
  Files p = Write(MakeFixture(kTwoLeaves));
  CheckOptions same;
  same.layout = ExpectedLayout{32, {{kKey1Length, true}, {kKey2Length, true}}};
  EXPECT_TRUE(Check(p, same).Sound());

  // Each layout differs from the file in one point: the record length, the number of keys, whether
  // key 2 allows duplicates, and the length of key 1. The file itself is sound, so the mismatch
  // must be the only fault.
  const std::vector<ExpectedLayout> wrong = {
      {40, {{kKey1Length, true}, {kKey2Length, true}}},
      {32, {{kKey1Length, true}}},
      {32, {{kKey1Length, true}, {kKey2Length, false}}},
      {32, {{15, true}, {kKey2Length, true}}},
  };
  for (const ExpectedLayout& w : wrong) {
    CheckOptions opt;
    opt.layout = w;
    Report r = Check(p, opt);
    EXPECT_EQ(r.Faults(), std::vector<Fault>{Fault::kLayoutMismatch}) << FormatReport(r);
  }
}

TEST_F(CheckerTest, MissingEntriesAreListedUpToTheLimitAndCounted) {
  Fixture f = MakeFixture(kTwoLeaves);
  // The new spec drops the tree and the free page together, so key 1 is a correct empty key and no
  // page is lost. The limit shortens only the list: Count still gives 65, and the text closes with
  // 65 - 10 = 55 more.
  f.keys[0] = NewKey(kKey1Length);  // key 1 emptied: all 65 entries missing
  CheckOptions opt;
  opt.listLimit = 10;
  Report r = Check(Write(f), opt);
  EXPECT_EQ(r.Count(Fault::kMissingEntry), 65u);
  EXPECT_EQ(r.Findings().size(), 10u);
  const std::string text = FormatReport(r);
  EXPECT_NE(text.find("missing index entry: key 1: \"K00001\" of record 1 is not in the index"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("... and 55 more"), std::string::npos) << text;
}

// A work file that cannot be made leaves the comparison undone: a finding, never a sound report.
TEST_F(CheckerTest, AWorkFileThatCannotBeMadeIsAFinding) {
  Files p = Write(MakeFixture(kTwoLeaves));
  CheckOptions opt;
  // The tiny budget forces the sort out to a work file. With the default budget these few entries
  // are sorted in memory and the missing directory would not matter.
  opt.sortMemory = 1;
  opt.workDir = dir_ / "no-such-directory";
  Report r = Check(p, opt);
  EXPECT_FALSE(r.Sound());
  EXPECT_EQ(r.Faults(), std::vector<Fault>{Fault::kReadError}) << FormatReport(r);
  EXPECT_NE(FormatReport(r).find("cannot make a work file"), std::string::npos) << FormatReport(r);
}

TEST_F(CheckerTest, KeysWithOddBytesArePrintedEscaped) {
  Fixture f;
  f.AddRecord(std::string("A\x01\xE9", 3));
  f.keys = {NewKey(kKey1Length), NewKey(kKey2Length)};
  // Only key 2 gets its tree. Key 1 stays empty, so its entry is reported as missing, and that
  // line prints the key.
  f.BuildTree(f.keys[1], Leaf(1), f.LiveEntries(f.keys[1]));
  Report r = Check(Write(f));
  EXPECT_NE(FormatReport(r).find("\"A\\x01\\xE9\" of record 1"), std::string::npos)
      << FormatReport(r);
}

// Every read of a check fails in turn (an I/O error, then a short transfer): the checker ends
// normally and never calls the fileblock sound.
TEST_F(CheckerTest, FailingReadsAreFindingsNeverASoundReport) {
  Files p = Write(MakeFixture(kTwoLeaves));
  platform::FaultFileSystem faults(platform::PosixFiles());
  platform::SetFiles(&faults);
  // Puts the normal file system back even when an ASSERT leaves the test early. It is declared
  // after faults and so destroyed before it, which means the global pointer never refers to a dead
  // object.
  struct Restore {
    ~Restore() { platform::SetFiles(nullptr); }
  } restore;
  platform::Fault never;
  never.op = platform::FileOp::kRead;
  // Far more reads than a check makes, so this fault never strikes and the calls are only counted.
  // The count then bounds the loop below: up to read n, each check runs just like the clean one,
  // so read n is reached for every n.
  never.nth = 1u << 30;
  faults.Arm(never);  // counts the reads of a clean check
  ASSERT_TRUE(Check(p).Sound());
  const std::uint64_t reads = faults.Calls(platform::FileOp::kRead);
  ASSERT_GT(reads, 5u);
  for (const bool shortRead : {false, true}) {
    for (std::uint64_t n = 1; n <= reads; ++n) {
      platform::Fault f;
      f.op = platform::FileOp::kRead;
      f.nth = n;
      f.error = shortRead ? platform::DosError::kNone : platform::DosError::kDriveNotReady;
      f.short_transfer = shortRead;
      faults.Arm(f);
      Report r = Check(p);
      EXPECT_FALSE(r.Sound()) << "read " << n << (shortRead ? " short" : " failing");
      EXPECT_GE(r.Count(Fault::kReadError), 1u) << "read " << n << "\n" << FormatReport(r);
    }
  }
}

TEST(FileblockNames, ExtensionsSpacesAndSeparateIndex) {
  struct Case {
    std::string name, data, index;
  };
  // Spaces are removed and an extension is replaced, but only in the last part of the path: the
  // dot in "/d.x" stays. A semicolon separates the path of the data file from that of the index.
  const std::vector<Case> cases = {
      {"/d/BOOKS", "/d/BOOKS.DAT", "/d/BOOKS.IX"},
      {"/d/MY BOOKS", "/d/MYBOOKS.DAT", "/d/MYBOOKS.IX"},
      {"/d/BOOKS.OLD", "/d/BOOKS.DAT", "/d/BOOKS.IX"},
      {"/d.x/BOOKS", "/d.x/BOOKS.DAT", "/d.x/BOOKS.IX"},
      {"/data/BOOKS;/idx/BOOKS", "/data/BOOKS.DAT", "/idx/BOOKS.IX"},
  };
  for (const Case& c : cases) {
    FileblockFiles f = FilesOfFileblock(c.name);
    EXPECT_EQ(f.data, c.data) << c.name;
    EXPECT_EQ(f.index, c.index) << c.name;
  }
}

TEST(FaultNames, EveryFaultHasADistinctName) {
  std::set<std::string_view> names;
  // kCount follows the last fault and is not one itself. A fault without a name of its own shows
  // up as "unknown", and two that share a name leave the set smaller than kCount.
  for (int i = 0; i < static_cast<int>(Fault::kCount); ++i) {
    std::string_view n = FaultName(static_cast<Fault>(i));
    EXPECT_NE(n, "unknown");
    names.insert(n);
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(Fault::kCount));
}

}  // namespace
}  // namespace tomo::store::check
