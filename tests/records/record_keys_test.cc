// Index maintenance of bibliographic records against real store files.
#include "records/record_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/system.h"
#include "records/bib_fileblock.h"
#include "store/isam.h"
#include "tests/support/temp_dir.h"

namespace tomo::records {
namespace {

using Entry = std::pair<std::string, store::RecNo>;
using Entries = std::vector<Entry>;

class RecordKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before BTInitIsam so that the store starts with the same 1 MiB figure on any machine;
    // TearDown removes the override so that it does not reach later tests.
    platform::SetFreeMemoryForTesting(std::int64_t{1} << 20);
    store::BTInitIsam(0, 0, false);
    ASSERT_TRUE(store::IsamSucceeded()) << store::IsamError();
    name_ = dir_ / "BOOKS";
    store::FileblockCreate(name_, kBibFileblock.record_length, kBibFileblock.key_count,
                           kBibFileblock.keys);
    ASSERT_TRUE(store::IsamSucceeded()) << store::IsamError();
    // The last argument is false, and the tests below change records and keys without taking a
    // lock. The tests in record_ops_test.cc pass true here and lock around such calls.
    store::FileblockOpen(fb_, name_, false, false, false, false);
    ASSERT_TRUE(store::IsamSucceeded()) << store::IsamError();
  }
  void TearDown() override {
    // TearDown runs even when an assertion in SetUp failed, so the fileblock may never have been
    // opened. It has to be closed before the store is shut down.
    if (fb_ != nullptr) store::FileblockClose(fb_);
    store::IsamShutdown();
    platform::SetFreeMemoryForTesting(std::nullopt);
  }

  // The record goes in first because RecordInsert supplies the number that its index entries
  // carry. The keys are built from the same cleaned copy that was stored.
  store::RecNo Add(const BibRecord& r) {
    BibRecord clean;
    CopyRecordClean(clean, r);
    store::RecNo n = 0;
    store::RecordInsert(fb_, n, clean.data());
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(store::IsamSucceeded()) << store::IsamError();
    InsertRecordKeys(fb_, n, clean);
    return n;
  }

  // Every entry of a key in key order.
  Entries All(int key_no) {
    Entries out;
    store::RecNo n = 0;
    std::string key;
    // An empty key with number 0 sorts before the real entries, so the search lands on the first
    // one. On an empty index it fails and the list stays empty.
    store::KeyFindAtLeast(fb_, key_no, n, key);
    while (store::IsamSucceeded()) {
      out.emplace_back(key, n);
      store::KeyStepNext(fb_, key_no, n, key);
    }
    return out;
  }

  tomo::testing::TempDir dir_;
  std::string name_;
  store::Fileblock* fb_ = nullptr;
};

BibRecord Make(std::string_view author, std::string_view title, std::string_view keywords) {
  BibRecord r;
  r.SetText(Field::kAuthor1, author);
  r.SetText(Field::kTitle1, title);
  r.SetText(Field::kKeywords, keywords);
  return r;
}

TEST_F(RecordKeysTest, AddingBuildsAllFourKeys) {
  BibRecord r =
      Make("Kosko, Bart", "Neural networks and fuzzy systems", "neural-networks, Fuzzy;logic  x");
  store::RecNo n = Add(r);
  EXPECT_EQ(All(kAuthorKeyNo), (Entries{{"KOSKO, BART", n}}));
  EXPECT_EQ(All(kTitleKeyNo), (Entries{{"NEURAL NETWORKS", n}}));
  EXPECT_EQ(All(kAuthorTitleKeyNo), (Entries{{MakeAuthorTitleKey(r), n}}));
  // Entries come back in key order, not in the order of the text, and the single letter 'x' has
  // none.
  EXPECT_EQ(All(kKeywordKeyNo), (Entries{{"FUZZY", n}, {"LOGIC", n}, {"NEURAL-NETWORKS", n}}));
}

TEST_F(RecordKeysTest, EmptyAuthorAndTitleStillGetEntries) {
  store::RecNo n = Add(Make("", "", ""));
  // Adding a record indexes an empty author or title under an empty key. Editing differs: the last
  // test of this file shows that emptying the author leaves no entry.
  EXPECT_EQ(All(kAuthorKeyNo), (Entries{{"", n}}));
  EXPECT_EQ(All(kTitleKeyNo), (Entries{{"", n}}));
  EXPECT_EQ(All(kAuthorTitleKeyNo), (Entries{{std::string(15, '\0'), n}}));
  EXPECT_TRUE(All(kKeywordKeyNo).empty());
}

TEST_F(RecordKeysTest, LongAndManyKeywords) {
  // 'c' uses up one of the nine word places although it gets no entry. JJ ends exactly on the 70th
  // character, so it is the word limit and not the text limit that drops it.
  store::RecNo n = Add(Make("A", "T",
                            "information-retrieval-a information-retrieval-b c dd ee ff gg hh "
                            "ii jj kk"));
  Entries words = All(kKeywordKeyNo);
  // Nine words: two that agree in their first 20 characters give the same key, and the same
  // key and record number make one entry; 'C' is skipped; JJ and KK are beyond nine words.
  Entries want = {{"DD", n},
                  {"EE", n},
                  {"FF", n},
                  {"GG", n},
                  {"HH", n},
                  {"II", n},
                  {"INFORMATION-RETRIEVA", n}};
  EXPECT_EQ(words, want);
}

TEST_F(RecordKeysTest, DeletingErasesOnlyThatRecordsEntries) {
  BibRecord a = Make("Smith", "Cats", "CATS; DOGS, BIRDS");
  BibRecord b = Make("Smith", "Dogs", "dogs");
  store::RecNo na = Add(a);
  store::RecNo nb = Add(b);
  // Both records share the keys SMITH and DOGS, so an erasure that went by key alone could take
  // b's entries. Only the index changes here; record a stays in the data file.
  EraseRecordKeys(fb_, na, a);
  EXPECT_EQ(All(kAuthorKeyNo), (Entries{{"SMITH", nb}}));
  EXPECT_EQ(All(kTitleKeyNo), (Entries{{"DOGS", nb}}));
  EXPECT_EQ(All(kAuthorTitleKeyNo), (Entries{{MakeAuthorTitleKey(b), nb}}));
  EXPECT_EQ(All(kKeywordKeyNo), (Entries{{"DOGS", nb}}));
}

TEST_F(RecordKeysTest, ErasingKeywordsThatAreNotIndexedLeavesTheIndex) {
  store::RecNo n = Add(Make("A", "T", "alpha beta"));
  KeywordList missing = SplitKeywords("gamma alpha");
  // ALPHA is in the index, but under n. An entry is identified by key and record number together,
  // so nothing matches.
  EraseKeywordKeys(fb_, n + 1, missing);  // another record number: nothing of it is there
  EXPECT_EQ(All(kKeywordKeyNo), (Entries{{"ALPHA", n}, {"BETA", n}}));
  // GAMMA comes first and is not found; that must not stop ALPHA, the next word, from being
  // erased.
  EraseKeywordKeys(fb_, n, missing);
  EXPECT_EQ(All(kKeywordKeyNo), (Entries{{"BETA", n}}));
}

TEST_F(RecordKeysTest, EditingFollowsTheChangedFields) {
  BibRecord before = Make("Smith", "Cats", "a,b pets");
  store::RecNo n = Add(before);

  // Case only: no key changes (keys compare in capitals).
  BibRecord recased = Make("SMITH", "CATS", "A, B PETS");
  UpdateRecordKeys(fb_, n, before, recased);
  EXPECT_EQ(All(kAuthorKeyNo), (Entries{{"SMITH", n}}));
  EXPECT_EQ(All(kKeywordKeyNo), (Entries{{"PETS", n}}));

  // Emptying Author1 erases key 1 and inserts none; key 4 is rebuilt even though empty-ish.
  BibRecord no_author = Make("", "Cats", "pets animals");
  // The old version passed in must be the one the index currently reflects, because the entries to
  // erase are worked out from it. That is why each call hands on the record of the call before.
  UpdateRecordKeys(fb_, n, recased, no_author);
  EXPECT_TRUE(All(kAuthorKeyNo).empty());
  EXPECT_EQ(All(kTitleKeyNo), (Entries{{"CATS", n}}));
  EXPECT_EQ(All(kAuthorTitleKeyNo), (Entries{{MakeAuthorTitleKey(no_author), n}}));
  EXPECT_EQ(All(kKeywordKeyNo), (Entries{{"ANIMALS", n}, {"PETS", n}}));

  // A new author is inserted again.
  BibRecord jones = Make("Jones", "Cats", "pets animals");
  // The old author is empty and the index holds no empty key for it, so the insertion of JONES
  // must not depend on finding an old entry to erase.
  UpdateRecordKeys(fb_, n, no_author, jones);
  EXPECT_EQ(All(kAuthorKeyNo), (Entries{{"JONES", n}}));
  EXPECT_EQ(All(kAuthorTitleKeyNo), (Entries{{MakeAuthorTitleKey(jones), n}}));
}

}  // namespace
}  // namespace tomo::records
