// The UI-free searches on real database files: prefix collection, near matches, the scan.
#include "search/search_core.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "records/bib_fileblock.h"
#include "search/boolean.h"
#include "search/record_test.h"
#include "store/testing.h"
#include "tests/search/search_fixture.h"
#include "tests/support/cut_in_view_files.h"
#include "tests/support/fault_file_system.h"

namespace tomo::search::testing {
namespace {

using store::RecNo;
using Numbers = std::vector<RecNo>;

class Collect : public BibDatabase {};

TEST_F(Collect, AuthorPrefixFindsKeysThatBeginWithTheQueryOnly) {
  const RecNo jones = Add({{Field::kAuthor1, "Jones-Smith, K."}});
  const RecNo son = Add({{Field::kAuthor1, "Smithson, A."}});
  const RecNo plain = Add({{Field::kAuthor1, "SMITH"}});
  const RecNo john = Add({{Field::kAuthor1, "Smith, John"}});
  Add({{Field::kAuthor1, "Smyth, B."}});
  struct Case {
    std::string typed;
    Numbers expected;  // key order: SMITH, SMITH, JOHN, SMITHSON, A.
  };
  const Case cases[] = {
      {"smith", {plain, john, son}},
      {"  Smith ", {plain, john, son}},  // blanks around a typed query do not count
      {"SMITH,", {john}},
      {"jones", {jones}},
      {"SMITHSONIAN", {}},
      {"SMITH, JOHN AND MORE THAN THE KEY HOLDS", {}},  // longer than the 15-character key
  };
  for (const Case& c : cases) {
    Numbers got;
    EXPECT_EQ(CollectPrefix(fb_, records::kAuthorKeyNo, IndexedQuery(c.typed), 1000, got, {}), 0);
    EXPECT_EQ(got, c.expected) << c.typed;
  }
}

TEST_F(Collect, KeywordPrefixCollectsARecordOncePerMatchingWord) {
  const RecNo two = Add({{Field::kAuthor1, "A"}, {Field::kKeywords, "computers, compilers; art"}});
  const RecNo one = Add({{Field::kAuthor1, "B"}, {Field::kKeywords, "COMPUTING"}});
  Add({{Field::kAuthor1, "C"}, {Field::kKeywords, "ACOMP"}});
  MatchSet m;
  EXPECT_EQ(CollectIndexed(fb_, records::kKeywordKeyNo, IndexedQuery("comp"), m, {}), 0);
  ASSERT_EQ(m.count, 3);
  // COMPILERS, COMPUTERS, COMPUTING in key order.
  EXPECT_EQ(m.At(1), two);
  EXPECT_EQ(m.At(2), two);
  EXPECT_EQ(m.At(3), one);
  EXPECT_EQ(m.At(4), 0);
}

TEST_F(Collect, TitleKeyAndAMatchSetOfAtMostAThousand) {
  store::FileblockLock(fb_);  // one lock around 1500 inserts keeps the test quick
  for (int i = 0; i < 1500; ++i) {
    BibRecord r = MakeBib({{Field::kTitle1, "Optics " + std::to_string(10000 + i)}});
    RecNo n = 0;
    store::RecordInsert(fb_, n, r.data());
    records::InsertRecordKeys(fb_, n, r);
  }
  store::FileblockUnlock(fb_);
  MatchSet m;
  m.entries[999] = 77;  // stale entries of an earlier search are cleared
  m.count = 1000;
  // The running count after every batch, up to the limit.
  std::vector<int> counts;
  EXPECT_EQ(CollectIndexed(fb_, records::kTitleKeyNo, IndexedQuery("optics 1"), m, {},
                           [&](int count) { counts.push_back(count); }),
            0);
  EXPECT_EQ(m.count, 1000);
  EXPECT_EQ(counts, (std::vector<int>{100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}));
  counts.clear();
  EXPECT_EQ(CollectIndexed(fb_, records::kTitleKeyNo, IndexedQuery("optics 110"), m, {},
                           [&](int count) { counts.push_back(count); }),
            0);
  EXPECT_EQ(counts, (std::vector<int>{100})) << "one batch of exactly the hundred that match";
  EXPECT_EQ(CollectIndexed(fb_, records::kTitleKeyNo, IndexedQuery("optics 1"), m, {}), 0);
  EXPECT_EQ(m.At(1), 1);
  EXPECT_EQ(m.At(1000), 1000);  // the first 1000 in key order
  EXPECT_EQ(CollectIndexed(fb_, records::kTitleKeyNo, IndexedQuery("optics 2"), m, {}), 0);
  EXPECT_EQ(m.count, 0);
  EXPECT_EQ(m.entries[999], 0);
}

TEST_F(Collect, APrefixSearchReadsOnlyTheIndexPagesOfItsRange) {
  store::FileblockLock(fb_);
  for (int i = 0; i < 3000; ++i) {
    BibRecord r = MakeBib({{Field::kAuthor1, "Author" + std::to_string(100000 + i)}});
    RecNo n = 0;
    store::RecordInsert(fb_, n, r.data());
    records::InsertRecordKeys(fb_, n, r);
  }
  store::FileblockUnlock(fb_);
  store::FileblockClose(fb_);
  // A cold pool over counted reads of the index file.
  platform::ScopedFaultFiles files;
  store::FileblockOpen(fb_, name_, false, false, false, true);
  ASSERT_TRUE(store::IsamSucceeded());
  platform::Fault count_only;
  count_only.op = platform::FileOp::kRead;
  count_only.nth = ~std::uint64_t{0};
  count_only.path_filter = ".IX";
  files.fs().Arm(count_only);
  Numbers got;
  ASSERT_EQ(CollectPrefix(fb_, records::kAuthorKeyNo, "AUTHOR10150", 1000, got, {}), 0);
  EXPECT_EQ(got.size(), 10u);
  const std::uint64_t narrow = files.fs().Calls(platform::FileOp::kRead);
  files.fs().Arm(count_only);
  ASSERT_EQ(CollectPrefix(fb_, records::kAuthorKeyNo, "AUTHOR1", 5000, got, {}), 0);
  EXPECT_EQ(got.size(), 3000u);
  const std::uint64_t wide = files.fs().Calls(platform::FileOp::kRead);
  // Key 1 of 3000 entries spans about 60 leaves; ten entries need the path down to one or two.
  EXPECT_LE(narrow, 6u);
  EXPECT_GT(wide, 40u);
  store::FileblockClose(fb_);
}

class Near : public BibDatabase {
 protected:
  void AddAuthors(std::initializer_list<std::string> authors) {
    for (const std::string& a : authors) Add({{Field::kAuthor1, a}, {Field::kKeywords, a}});
  }
};

// The author key (slots from the records' Author1) and the keyword key (slots from the keys)
// over the same words; BAKER is there twice and shown once.
TEST_F(Near, FiveDistinctEntriesOnEitherSide) {
  AddAuthors({"Adams", "Baker", "Baker", "Clark", "Davis", "Evans", "Moore", "Nolan", "Owens",
              "Price", "Quinn", "Roberts"});
  using Slots = std::array<std::string, 5>;
  struct Case {
    std::string query;
    Slots before, after;
  };
  const Case cases[] = {
      {"MAYER",
       {"ADAMS", "BAKER", "CLARK", "DAVIS", "EVANS"},
       {"MOORE", "NOLAN", "OWENS", "PRICE", "QUINN"}},
      {"AARON", {"", "", "", "", ""}, {"ADAMS", "BAKER", "CLARK", "DAVIS", "EVANS"}},
      {"ZUSE", {"NOLAN", "OWENS", "PRICE", "QUINN", "ROBERTS"}, {"", "", "", "", ""}},
      {"BB", {"", "", "", "ADAMS", "BAKER"}, {"CLARK", "DAVIS", "EVANS", "MOORE", "NOLAN"}},
  };
  for (int key : {records::kAuthorKeyNo, records::kKeywordKeyNo}) {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      const NearMatches n = FindNearMatches(fb_, key, c.query);
      EXPECT_EQ(n.before, c.before) << c.query << " key " << key;
      EXPECT_EQ(n.after, c.after) << c.query << " key " << key;
    }
  }
}

TEST_F(Near, EmptyIndexGivesEmptyLists) {
  const NearMatches n = FindNearMatches(fb_, records::kAuthorKeyNo, "SMITH");
  for (const std::string& s : n.before) EXPECT_EQ(s, "");
  for (const std::string& s : n.after) EXPECT_EQ(s, "");
}

TEST_F(Near, AuthorAndTitleSlotsShowTheRecordsFirstLine) {
  const std::string author = "Whitehead-Montgomery, Alexander Bartholomew Christopher Jr.";
  Add({{Field::kAuthor1, author},
       {Field::kTitle1,
        "a history of the long title of a book that "
        "runs on and on"}});
  const NearMatches a = FindNearMatches(fb_, records::kAuthorKeyNo, "ADAMS");
  EXPECT_EQ(a.after[0], records::KeyUpperCase(author).substr(0, 50));
  EXPECT_EQ(a.after[0].size(), 50u);  // not the 15-character key
  const NearMatches t = FindNearMatches(fb_, records::kTitleKeyNo, "ZZ");
  EXPECT_EQ(t.before[4], "A HISTORY OF THE LONG TITLE OF A BOOK THAT RUNS ON");
}

// ---- record tests -----------------------------------------------------------------------

TEST(RecordTest, QueriesOccurInFieldsAtAnyPositionIgnoringCase) {
  struct Case {
    Field field;
    std::string text;
    std::string query;
    ScanTarget target;
    bool matches;
  };
  const Case cases[] = {
      {Field::kPublisher2, "Oxford Univ. Press", "OXFORD", ScanTarget::kPublisher, true},
      {Field::kPublisher1, "Clarendon, Oxford", "OXFORD", ScanTarget::kPublisher, true},
      {Field::kSubject, "Particles", "ART", ScanTarget::kSubject, true},
      {Field::kSubject, "Particles", "ARTS", ScanTarget::kSubject, false},
      {Field::kLocation, "QC 793.5", "793", ScanTarget::kLocation, true},
      {Field::kSubject, "QC 793.5", "793", ScanTarget::kLocation, false},  // Location only
      {Field::kKeywords, "Physics", "PHYS", ScanTarget::kLocation, false},
      {Field::kAuthor1, "M\x81ller", "M\x9A", ScanTarget::kFull, true},  // u-umlaut cased
      {Field::kNote10, "last line of the note", "LINE OF", ScanTarget::kFull, true},
      {Field::kTitle3, "x", "X", ScanTarget::kFull, true},
      {Field::kValue, "12.50", "12", ScanTarget::kFull, false},  // not a searched field
      {Field::kCreated, "05Mar93", "MAR", ScanTarget::kFull, false},
      {Field::kAuthor1, "Short", "SHORTER", ScanTarget::kFull, false},
      {Field::kAuthor1, "", "A", ScanTarget::kFull, false},
      // Where the skipping search could go wrong: overlapping and repeated letters, the term
      // at either end, the whole field, a last letter that also occurs earlier in the term.
      {Field::kTitle1, "Banana", "ANAN", ScanTarget::kFull, true},
      {Field::kTitle1, "aaaab", "AAAB", ScanTarget::kFull, true},
      {Field::kTitle1, "aaaa", "AAAB", ScanTarget::kFull, false},
      {Field::kTitle1, "abcabd", "ABD", ScanTarget::kFull, true},
      {Field::kTitle1, "abdxxx", "ABD", ScanTarget::kFull, true},
      {Field::kTitle1, "xyzzy", "XYZZY", ScanTarget::kFull, true},
      {Field::kTitle1, "xyzzy", "YZZYX", ScanTarget::kFull, false},
      {Field::kTitle1, "the history of printing", "PRINTING", ScanTarget::kFull, true},
      {Field::kTitle1, "the history of printin", "PRINTING", ScanTarget::kFull, false},
      {Field::kTitle1, "dog, god", "OG, G", ScanTarget::kFull, true},
  };
  for (const Case& c : cases) {
    BibRecord r;
    r.SetText(c.field, c.text);
    const TextFinder f(c.query);
    EXPECT_EQ(TargetHasText(c.target, f, r.data()), c.matches)
        << c.text << " / " << c.query << " / " << ScanTargetCode(c.target);
    if (c.target == ScanTarget::kFull) {
      EXPECT_EQ(RecordHasText(c.query, r), c.matches);
    }
  }
}

// The skipping search against the plain one on many texts of a small alphabet (in both cases),
// where repeats and near misses are common.
TEST(RecordTest, TheSkippingSearchAgreesWithThePlainOne) {
  std::uint32_t seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  const std::string letters = "aAbB";
  for (int round = 0; round < 20000; ++round) {
    std::string text, term;
    for (std::size_t i = next() % 80; i > 0; --i) text += letters[next() % letters.size()];
    for (std::size_t i = 1 + next() % 4; i > 0; --i) term += letters[next() % 2 * 2 + 1];
    const std::string upper = records::KeyUpperCase(text);
    const bool want = upper.find(term) != std::string::npos;
    const TextFinder f(term);
    EXPECT_EQ(f.In(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), want)
        << text << " / " << term;
  }
}

// The plain search the record tests must agree with: each field's text (at most its maximum),
// upper-cased, searched for the term.
bool PlainHas(const BibRecord& r, Field f, const std::string& term) {
  return !term.empty() && records::KeyUpperCase(r.Text(f)).find(term) != std::string::npos;
}

// Whole records of random bytes (so the bytes after each text and the fields not searched hold
// letters too), random and now and then damaged length bytes, texts of a small alphabet with
// both cases and accented letters (0x82 upper-cases to 'E', 0x90 and 0x88 to themselves and
// 'E'); terms taken from anywhere in the record, often across a text's end. Both block widths.
TEST(RecordTest, TheFullRecordSearchAgreesWithThePlainOne) {
  std::uint32_t seed = 4711;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  const std::string letters =
      "hHiI\x82\x90\x88"
      "eEs ";
  for (const bool narrow : {false, true}) {
    UseNarrowBlocksForTesting(narrow);
    int found = 0;
    for (int round = 0; round < 4000; ++round) {
      BibRecord r;
      for (std::size_t i = 0; i < records::kRecordLength; ++i)
        r.data()[i] = static_cast<std::uint8_t>(letters[next() % letters.size()]);
      for (Field f : kFullRecordFields) {
        const records::FieldDescriptor& d = records::Describe(f);
        const std::size_t pick = next() % 8;
        // Mostly short texts, some full ones, a few longer than the field (damaged).
        const std::size_t length = pick < 4   ? next() % 12
                                   : pick < 6 ? next() % (d.max_length + 1)
                                   : pick < 7 ? d.max_length
                                              : d.max_length + 1 + next() % 40;
        r.data()[d.offset] = static_cast<std::uint8_t>(std::min<std::size_t>(length, 255));
      }
      std::string term;
      const std::size_t at = 40 + next() % (records::kRecordLength - 40);
      for (std::size_t k = next() % 6 + 1; k > 0 && at + term.size() < records::kRecordLength; --k)
        term += static_cast<char>(records::KeyUpperCase(r.data()[at + term.size()]));
      const TextFinder finder(term);
      bool want = false;
      for (Field f : kFullRecordFields) {
        const bool plain = PlainHas(r, f, term);
        want = want || plain;
        ASSERT_EQ(finder.InField(r.data(), f), plain)
            << "narrow " << narrow << " round " << round << " field " << records::Describe(f).name;
      }
      ASSERT_EQ(RecordHasText(finder, r.data()), want) << "narrow " << narrow << " round " << round;
      found += want;
    }
    EXPECT_GT(found, 400);  // both outcomes are common
    EXPECT_LT(found, 3600);
  }
  UseNarrowBlocksForTesting(false);
}

// The places where a side-by-side search could go wrong, on records as stored.
TEST(RecordTest, TextEndsRecordEndAndCaseOfTheFirstByte) {
  const auto with_stale = [](Field f, std::string_view text, std::string_view stale) {
    BibRecord r;
    r.SetText(f, std::string(text) + std::string(stale));
    r.data()[records::Describe(f).offset] = static_cast<std::uint8_t>(text.size());
    return r;
  };
  struct Case {
    BibRecord record;
    std::string term;
    bool matches;
    const char* what;
  };
  std::string full_note(70, 'x');
  full_note.replace(63, 7, "history");
  BibRecord at_end;
  at_end.SetText(Field::kNote10, full_note);
  BibRecord cut_end = at_end;
  cut_end.data()[records::Describe(Field::kNote10).offset] = 69;
  BibRecord across;  // the texts of Title1 and Title2 meet only through the length byte
  across.SetText(Field::kTitle1, std::string(66, 'a') + "hist");
  across.SetText(Field::kTitle2, "ory");
  const Case cases[] = {
      {with_stale(Field::kTitle1, "The his", "tory"), "HISTORY", false, "into stale bytes"},
      {with_stale(Field::kTitle1, "The his", "tory"), "HIS", true, "the text's last bytes"},
      {with_stale(Field::kTitle1, "", "history"), "H", false, "an empty field's stale bytes"},
      {with_stale(Field::kAuthor2, std::string(40, 'y') + "hi", "story"), "HIST", false, "late"},
      {across, "HISTORY", false, "across two fields"},
      {across, "AHIST", true, "a full field's end"},
      {at_end, "HISTORY", true, "the record's last bytes"},
      {at_end, "Y", true, "the record's last byte"},
      {cut_end, "HISTORY", false, "one byte short of the record's end"},
      {with_stale(Field::kNote3, "\x82tude", ""), "ETUDE", true, "an accented first byte"},
      {with_stale(Field::kNote3, "\x90tude", ""), "ETUDE", false, "a capital that stays"},
      {with_stale(Field::kNote3, "\x90tude", ""), "\x90TUDE", true, "the capital itself"},
      {with_stale(Field::kNote3, "r\x82sum\x82", ""), "R\x45SUM\x45", true, "second bytes"},
      {with_stale(Field::kNote3, "hIsToRy", ""), "HISTORY", true, "mixed case"},
      {with_stale(Field::kNote3, "[istory", ""), "{ISTORY", false, "not a letter: no case"},
      {with_stale(Field::kNote3, "@bc", ""), "`BC", false, "not a letter: no case"},
  };
  for (const bool narrow : {false, true}) {
    UseNarrowBlocksForTesting(narrow);
    for (const Case& c : cases) {
      EXPECT_EQ(RecordHasText(TextFinder(c.term), c.record.data()), c.matches)
          << c.what << " narrow " << narrow;
    }
  }
  UseNarrowBlocksForTesting(false);
}

TEST(RecordTest, AnOverlongLengthByteIsReadAsTheFieldsMaximum) {
  BibRecord r;
  r.SetText(Field::kLocation, std::string(40, 'a'));
  r.SetText(Field::kSubject, "HIDDEN");
  r.data()[records::Describe(Field::kLocation).offset] = 255;  // damaged: beyond the field
  EXPECT_FALSE(TargetHasText(ScanTarget::kLocation, TextFinder("HIDDEN"), r.data()));
  EXPECT_TRUE(TargetHasText(ScanTarget::kLocation, TextFinder("AAAA"), r.data()));
  EXPECT_FALSE(TextFinder("").In(r.data(), 10));  // an empty query never matches
}

TEST(RecordTest, ScanTargetCodes) {
  for (ScanTarget t : {ScanTarget::kPublisher, ScanTarget::kLocation, ScanTarget::kSubject,
                       ScanTarget::kFull, ScanTarget::kBoolean}) {
    EXPECT_EQ(ScanTargetFromCode(ScanTargetCode(t)), t);
  }
  EXPECT_EQ(ScanTargetCode(ScanTarget::kPublisher), "PUBL");
  EXPECT_FALSE(ScanTargetFromCode("publ").has_value());
}

// ---- the match set ----------------------------------------------------------------------

TEST(MatchSetRules, ScanCountStopsAt1001AndKeepsTheFirstThousand) {
  MatchSet m;
  for (RecNo j = 1; j <= 1200; ++j) m.AddScanMatch(j);
  EXPECT_EQ(m.count, 1001);
  EXPECT_TRUE(m.LimitExceeded());
  EXPECT_EQ(m.Browsable(), 1000);
  EXPECT_EQ(m.At(1000), 1000);
  EXPECT_EQ(m.At(1001), 0);
  m.Clear();
  for (RecNo j = 1; j <= 1000; ++j) m.AddScanMatch(j);
  EXPECT_FALSE(m.LimitExceeded());
  EXPECT_FALSE(m.Add(5));  // the indexed rule: full at 1000
  EXPECT_EQ(m.count, 1000);
  SearchState s;
  s.SetTitle(" A TITLE LONGER THAN TWENTY-NINE CHARACTERS ");
  EXPECT_EQ(s.title.size(), kSearchTitleLength);
}

// ---- matches read again ------------------------------------------------------------------

// A match read again by the browser, for every kind of search: the record as found, an
// unrelated record stored in the reused slot, the match edited within and out of the search,
// and the record erased.
TEST(MatchRules, AMatchReadAgainIsStillOneOnlyWhileTheSearchWouldFindIt) {
  const BibRecord found = MakeBib({{Field::kAuthor1, "Smith, John"},
                                   {Field::kTitle1, "Compilers in practice"},
                                   {Field::kPublisher1, "Acme Press"},
                                   {Field::kKeywords, "art; compilers"}});
  const BibRecord unrelated = MakeBib({{Field::kAuthor1, "Brown, Ann"},
                                       {Field::kTitle1, "Gardens"},
                                       {Field::kPublisher1, "Green Books"},
                                       {Field::kKeywords, "roses"}});
  BibRecord erased = found;
  erased.SetDeleteMark(7);
  const auto edited = [&](Field f, const std::string& text) {
    BibRecord r = found;
    r.SetText(f, text);
    return r;
  };
  const TextFinder acme("ACME");
  BooleanQuery both;
  both.connector = Connector::kAnd;
  both.terms = {"COMPILER", "ACME", "", ""};
  const BooleanMatcher matcher(both);
  struct Kind {
    const char* name;
    MatchRule rule;
    BibRecord still, out;  // edited within the search, edited out of it
  };
  const Kind kinds[] = {
      {"author", IndexedMatchRule(records::kAuthorKeyNo, IndexedQuery("smith")),
       edited(Field::kAuthor1, "Smithson, J."), edited(Field::kAuthor1, "Jones-Smith, J.")},
      {"title", IndexedMatchRule(records::kTitleKeyNo, IndexedQuery("compilers")),
       edited(Field::kTitle1, "COMPILERS AGAIN"), edited(Field::kTitle1, "On compilers")},
      {"keyword", IndexedMatchRule(records::kKeywordKeyNo, IndexedQuery("comp")),
       edited(Field::kKeywords, "computers"), edited(Field::kKeywords, "art, decompiling")},
      {"publisher scan", ScanMatchRule([&](const std::uint8_t* r) {
         return TargetHasText(ScanTarget::kPublisher, acme, r);
       }),
       edited(Field::kPublisher1, "The ACME house"), edited(Field::kPublisher1, "Acne Press")},
      {"boolean scan", ScanMatchRule([&](const std::uint8_t* r) { return matcher.Matches(r); }),
       edited(Field::kAuthor1, "Somebody else"), edited(Field::kPublisher1, "Green Books")},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    EXPECT_TRUE(StillMatches(k.rule, found));
    EXPECT_FALSE(StillMatches(k.rule, unrelated));
    EXPECT_TRUE(StillMatches(k.rule, k.still));
    EXPECT_FALSE(StillMatches(k.rule, k.out));
    EXPECT_FALSE(StillMatches(k.rule, erased));
  }
  // The query as the store compares it: a query longer than the key never begins it.
  EXPECT_FALSE(StillMatches(
      IndexedMatchRule(records::kAuthorKeyNo, IndexedQuery("Smith, John and more")), found));
  // A one-character keyword has no entry, so it never holds the match.
  EXPECT_FALSE(StillMatches(IndexedMatchRule(records::kKeywordKeyNo, IndexedQuery("a")),
                            edited(Field::kKeywords, "a")));
}

// Which record a match's slot holds: what an edit leaves (stamp, creation date, LI code) tells
// the record found, edited out of the search, from an unrelated record in the reused slot.
TEST(MatchRules, AMatchEditedOutOfTheSearchIsTheSameRecordAndAReusedSlotIsGone) {
  BibRecord found = MakeBib({{Field::kAuthor1, "Smith, John"}, {Field::kCreated, "05Mar93"}});
  found.SetOwnerStamp({'A', 'N', 'N'});
  const MatchIdentity id = IdentityOf(found);
  const MatchRule rule = IndexedMatchRule(records::kAuthorKeyNo, IndexedQuery("smith"));
  const auto with = [&](auto change) {
    BibRecord r = found;
    change(r);
    return r;
  };
  const BibRecord edited_out = with([](BibRecord& r) { r.SetText(Field::kAuthor1, "Jones"); });
  BibRecord li_coded = edited_out;
  li_coded.data()[records::Describe(Field::kLiCode).offset] = 3;
  struct Case {
    const char* name;
    BibRecord now;
    const MatchIdentity* known;
    MatchState want;
  };
  const Case cases[] = {
      {"as found", found, &id, MatchState::kMatch},
      {"edited within the search", with([](BibRecord& r) { r.SetText(Field::kTitle1, "New"); }),
       &id, MatchState::kMatch},
      {"edited out of the search", edited_out, &id, MatchState::kEditedOut},
      {"edited out, identity unknown", edited_out, nullptr, MatchState::kGone},
      {"another user's record in the slot", with([](BibRecord& r) {
         r.SetText(Field::kAuthor1, "Brown");
         r.SetOwnerStamp({'B', 'R', 'N'});
       }),
       &id, MatchState::kGone},
      {"a record of another day in the slot", with([](BibRecord& r) {
         r.SetText(Field::kAuthor1, "Brown");
         r.SetText(Field::kCreated, "06Mar93");
       }),
       &id, MatchState::kGone},
      {"an imported record with another LI code", li_coded, &id, MatchState::kGone},
      {"another record that the search finds", with([](BibRecord& r) {
         r.SetOwnerStamp({'B', 'R', 'N'});
       }),
       &id, MatchState::kMatch},
      {"erased", with([](BibRecord& r) { r.SetDeleteMark(7); }), &id, MatchState::kGone},
  };
  for (const Case& c : cases) EXPECT_EQ(StateOfMatch(rule, c.known, c.now), c.want) << c.name;
}

// ---- the scan ---------------------------------------------------------------------------

class Scan : public BibDatabase {};

// Collects what the scan reports.
struct Recorder : ScanObserver {
  std::vector<RecNo> slots_seen;
  std::vector<RecNo> matches;
  std::function<void(RecNo)> on_slot;
  RecNo abandon_at = 0;
  std::size_t stop_after = 0;
  bool Slot(RecNo j, RecNo) override {
    slots_seen.push_back(j);
    if (on_slot) on_slot(j);
    return j != abandon_at;
  }
  bool Match(RecNo j, const BibRecord& r) override {
    EXPECT_TRUE(records::RecordIsLive(r));
    matches.push_back(j);
    return stop_after == 0 || matches.size() < stop_after;
  }
};

TEST_F(Scan, EverySlotOnceDeletedRecordsNeverMatch) {
  for (int i = 1; i <= 120; ++i) {
    Add({{Field::kAuthor1, "Author " + std::to_string(i)},
         {Field::kSubject, i % 10 == 0 ? "Particles" : "Waves"}});
  }
  Erase(20);
  Erase(120);  // the last slot, deleted
  const TextFinder art("ART");
  Recorder rec;
  const ScanOutcome out = ScanRecords(
      fb_, [&](const std::uint8_t* r) { return TargetHasText(ScanTarget::kSubject, art, r); }, rec,
      {});
  EXPECT_EQ(out.end, ScanOutcome::End::kCompleted);
  EXPECT_EQ(out.slots, 121);
  EXPECT_EQ(out.examined, 118);
  ASSERT_EQ(rec.slots_seen.size(), 120u);
  for (RecNo j = 1; j <= 120; ++j) EXPECT_EQ(rec.slots_seen[static_cast<std::size_t>(j - 1)], j);
  EXPECT_EQ(rec.matches, (Numbers{10, 30, 40, 50, 60, 70, 80, 90, 100, 110}));
}

TEST_F(Scan, AbandonedAndStoppedScans) {
  constexpr RecNo kRun = kScanRunSlots;
  for (RecNo i = 1; i <= kRun + 20; ++i) Add({{Field::kTitle1, "Same"}});
  const auto all = [](const std::uint8_t*) { return true; };
  for (const RecNo at : {RecNo{47}, kRun + 1}) {  // inside the first run; the second's first
    Recorder abandon;
    abandon.abandon_at = at;
    const ScanOutcome out = ScanRecords(fb_, all, abandon, {});
    EXPECT_EQ(out.end, ScanOutcome::End::kAbandoned);
    EXPECT_EQ(out.examined, at - 1);
    EXPECT_EQ(abandon.matches.size(), static_cast<std::size_t>(at - 1));  // none at or after it
    EXPECT_EQ(abandon.slots_seen.back(), at);
  }
  ScanOutcome out;
  Recorder stop;
  stop.stop_after = 5;
  out = ScanRecords(fb_, all, stop, {});
  EXPECT_EQ(out.end, ScanOutcome::End::kStopped);
  EXPECT_EQ(stop.matches, (Numbers{1, 2, 3, 4, 5}));
}

TEST_F(Scan, AnotherStationChangingTheDatabaseDuringTheScan) {
  constexpr RecNo kRun = kScanRunSlots;  // slots 1 .. kRun are the first run
  constexpr RecNo kLast = kRun + 50;
  for (RecNo i = 1; i <= kLast; ++i) Add({{Field::kTitle1, "Optics part " + std::to_string(i)}});
  store::Fileblock* other = nullptr;
  store::FileblockOpen(other, name_, false, false, false, true);
  ASSERT_TRUE(store::IsamSucceeded());
  const TextFinder optics("OPTICS");
  Recorder rec;
  rec.on_slot = [&](RecNo j) {
    if (j == 10) {
      // Behind the scan's end: never seen. In a later run: the erased slot kRun + 40 is reused
      // by a record the scan then sees once, in its new form.
      Add(MakeBib({{Field::kTitle1, "Optics appended"}}), other);
      Erase(kRun + 40, other);
      Add(MakeBib({{Field::kTitle1, "Acoustics"}}), other);  // takes slot kRun + 40
      Erase(5, other);                                       // already examined
      Erase(100, other);        // in the run being reported: seen as it was read
      Erase(kRun + 20, other);  // not yet read
      Rewrite(kRun, MakeBib({{Field::kTitle1, "Acoustics"}}), other);      // the run's last slot
      Rewrite(kRun + 1, MakeBib({{Field::kTitle1, "Acoustics"}}), other);  // the next's first
    }
  };
  const ScanOutcome out =
      ScanRecords(fb_, [&](const std::uint8_t* r) { return RecordHasText(optics, r); }, rec, {});
  EXPECT_EQ(out.end, ScanOutcome::End::kCompleted);
  EXPECT_EQ(out.slots, kLast + 1);
  ASSERT_EQ(rec.slots_seen.size(), static_cast<std::size_t>(kLast));  // every slot once
  std::set<RecNo> distinct(rec.slots_seen.begin(), rec.slots_seen.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kLast));
  std::set<RecNo> matched(rec.matches.begin(), rec.matches.end());
  EXPECT_EQ(matched.size(), rec.matches.size());
  EXPECT_TRUE(std::is_sorted(rec.matches.begin(), rec.matches.end()));
  EXPECT_TRUE(matched.count(5));           // seen before it was erased
  EXPECT_TRUE(matched.count(100));         // its run was read before the change
  EXPECT_TRUE(matched.count(kRun));        // likewise, in its old form
  EXPECT_FALSE(matched.count(kRun + 1));   // read after the change: now Acoustics
  EXPECT_FALSE(matched.count(kRun + 40));  // now Acoustics
  EXPECT_FALSE(matched.count(kRun + 20));  // seen erased
  EXPECT_FALSE(matched.count(kLast + 1));  // behind the end
  EXPECT_EQ(rec.matches.size(), static_cast<std::size_t>(kLast - 3));
  store::FileblockClose(other);
}

// Another program cuts the data file short while a run is tested in place: the scan fails
// with the short read's number, having reported nothing of that run, and never crashes.
TEST_F(Scan, ADataFileCutShortDuringTheScanEndsItWithTheReadError) {
  for (int i = 1; i <= 60; ++i) Add({{Field::kTitle1, "Optics " + std::to_string(i)}});
  tomo::testing::CutInViewFileSystem files;
  store::Fileblock* other = nullptr;
  store::FileblockOpen(other, name_, false, false, false, true);
  ASSERT_TRUE(store::IsamSucceeded());
  files.CutAtNextView(".DAT", 31 * records::kRecordLength);  // slots 0 .. 30 stay
  const TextFinder optics("OPTICS");
  Recorder rec;
  const ScanOutcome out =
      ScanRecords(other, [&](const std::uint8_t* r) { return RecordHasText(optics, r); }, rec, {});
  EXPECT_EQ(files.cuts(), 1);
  EXPECT_EQ(out.end, ScanOutcome::End::kFailed);
  EXPECT_EQ(out.error, 10070);
  EXPECT_TRUE(rec.slots_seen.empty());
  EXPECT_TRUE(rec.matches.empty());
  store::FileblockClose(other);
}

TEST_F(Scan, ALockHeldElsewhereIsOfferedToTheRetry) {
  Add({{Field::kTitle1, "One"}});
  store::SetLockWaitScaleForTesting(5);
  store::Fileblock* other = nullptr;
  store::FileblockOpen(other, name_, false, false, false, true);
  store::FileblockLock(other);
  ASSERT_TRUE(store::IsamSucceeded());
  int asked = 0;
  Recorder rec;
  const ScanOutcome out = ScanRecords(
      fb_, [](const std::uint8_t*) { return true; }, rec,
      [&] {
        ++asked;
        if (asked == 2) store::FileblockUnlock(other);  // the other station finishes
        return true;
      });
  EXPECT_EQ(out.end, ScanOutcome::End::kCompleted);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(rec.matches, (Numbers{1}));
  store::FileblockLock(other);
  const ScanOutcome refused = ScanRecords(
      fb_, [](const std::uint8_t*) { return true; }, rec, [] { return false; });
  EXPECT_EQ(refused.end, ScanOutcome::End::kFailed);
  EXPECT_EQ(store::IsamErrorKind(refused.error), 2);
  store::FileblockUnlock(other);
  store::FileblockClose(other);
  store::SetLockWaitScaleForTesting(100);
}

}  // namespace
}  // namespace tomo::search::testing
