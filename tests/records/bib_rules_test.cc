// The bibliographic key rules the checker applies to live records.
#include "records/bib_rules.h"

#include <gtest/gtest.h>

#include "records/bibrecord.h"

namespace tomo::tomotool {
namespace {

using records::BibRecord;
using records::Field;
using store::check::KeyEntry;

std::vector<KeyEntry> EntriesOf(const BibRecord& r) {
  return BibExpectedKeys(std::span<const std::uint8_t>(r.data(), records::kRecordLength));
}

TEST(BibRules, LayoutIsTheBibliographicFileblock) {
  const store::check::ExpectedLayout l = BibLayout();
  EXPECT_EQ(l.recordLength, 1403);
  ASSERT_EQ(l.keys.size(), 4u);
  // In key number order, so index 2 is key 3, the keyword key, with 20 characters where the others
  // have 15.
  const int lengths[] = {15, 15, 20, 15};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(l.keys[k].keyLength, lengths[k]);
    EXPECT_TRUE(l.keys[k].allowDuplicates);
  }
}

// Entries come as keys 1, 2 and 4, then one of key 3 for each indexed word. Keys are put in
// capitals and cut to length: the author's 22 characters become the 15 of "SMITH, JOHN AND". The
// single letter x gives no entry, leaving 3 + 3 = 6.
TEST(BibRules, EntriesOfAFullRecord) {
  BibRecord r;
  r.SetText(Field::kAuthor1, "smith, john and others");
  r.SetText(Field::kTitle1, "Indexing in practice");
  r.SetText(Field::kKeywords, "neural-networks, Fuzzy;logic  x");
  const std::vector<KeyEntry> e = EntriesOf(r);
  ASSERT_EQ(e.size(), 6u);
  EXPECT_EQ(e[0].keyNo, 1);
  EXPECT_EQ(e[0].key, "SMITH, JOHN AND");
  EXPECT_FALSE(e[0].optional);
  EXPECT_EQ(e[1].keyNo, 2);
  EXPECT_EQ(e[1].key, "INDEXING IN PRA");
  EXPECT_EQ(e[2].keyNo, 4);
  EXPECT_EQ(e[2].key, records::MakeAuthorTitleKey(r));
  EXPECT_EQ(e[3].key, "NEURAL-NETWORKS");
  EXPECT_EQ(e[4].key, "FUZZY");
  EXPECT_EQ(e[5].key, "LOGIC");
  for (int i = 3; i < 6; ++i) EXPECT_EQ(e[i].keyNo, 3);
}

// An edit that empties the author or title does not insert the empty key again, whereas an add
// does, so a sound index may hold these entries or lack them.
TEST(BibRules, EmptyAuthorAndTitleKeysAreOptionalTheAuthorTitleKeyIsNot) {
  BibRecord r;
  const std::vector<KeyEntry> e = EntriesOf(r);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_TRUE(e[0].optional);
  EXPECT_TRUE(e[1].optional);
  EXPECT_EQ(e[2].keyNo, 4);
  EXPECT_EQ(e[2].key.size(), 15u);
  EXPECT_FALSE(e[2].optional);
}

}  // namespace
}  // namespace tomo::tomotool
