/*
 * These tests run the exporters against expected text worked out by hand, byte for byte. Records
 * come from Rec, or from a small database filled by the test and walked in slot order or in key
 * order, and they pass through a source into a sink, which is a string except where a full disk is
 * played. An exporter's result carries the count and the failure, so the tests check it beside the
 * text. Deleted records and index entries whose record is gone are mixed in, because each walk
 * must leave them out without ending early. The last part covers how a typed file name becomes a
 * path.
 */
#include "export/writers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/file_names.h"
#include "export/record_source.h"
#include "tests/export/export_db.h"
#include "tests/support/cut_in_view_files.h"

namespace tomo::exports {
namespace {

using records::BibRecord;
using records::Field;
using testing::Rec;

constexpr std::string_view kEol = "\r\n";

// Column padding in the expected texts is written as a count, so S(42) can be checked against the
// column arithmetic where a run of 42 blanks could not.
std::string S(std::size_t n, char c = ' ') {
  return std::string(n, c);
}

// The record is taken by value, so marking it deleted leaves the caller's copy live.
BibRecord Deleted(BibRecord r) {
  r.SetDeleteMark(-1);
  return r;
}

// A sink that takes the first `room` bytes, then reports a full disk.
class FullDiskSink final : public tix::ByteSink {
 public:
  explicit FullDiskSink(std::size_t room) : room_(room) {}
  tix::WriteStatus Write(std::string_view bytes) override {
    // A write that does not fit is refused whole, and the room drops to zero so that a later,
    // shorter write cannot succeed after the failure. With room for 1000, a write of 600 leaves
    // 400; a second one of 600 fails, and then even a single byte does. The DOS error stays kNone,
    // so the flag beside it is what tells an exporter of the full disk.
    if (bytes.size() > room_) {
      room_ = 0;
      return {platform::DosError::kNone, true};
    }
    room_ -= bytes.size();
    return {};
  }

 private:
  std::size_t room_;
};

// Runs an export into a string and checks that it succeeded. EXPECT is used because gtest's ASSERT
// macros return without a value and cannot stand in a function that returns a string; after a
// failed export the caller therefore still gets whatever was written.
template <class Fn>
std::string Collect(Fn&& fn) {
  std::string out;
  tix::StringSink sink(out);
  const ExportResult r = fn(sink);
  EXPECT_TRUE(r.ok());
  return out;
}

// ---- keyword list ---------------------------------------------------------------------------

std::string KeywordHead(std::string_view db) {
  // The head ends in an empty line after the rule, so an expected body starts directly with its
  // first keyword.
  return S(24) + "Keywords used in " + std::string(db) + "\r\n" +
         "   [#] = number of times term appears in file as a keyword (keyword)\r\n" + "   " +
         S(65, '-') + "\r\n\r\n";
}

// The result counts different keywords, not index entries: the six keys of the first case make
// three. The database path is given in small letters and must appear in capitals in the head.
TEST(KeywordList, TwoToALineWithCountsAndTheColumnRule) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::string body;
    std::int64_t keywords;
  };
  // The padding depends on the keyword alone, not on its count: ART has 3 characters, so 45 - 3 =
  // 42 blanks follow "ART [3]". A keyword of 46 leaves nothing to pad, and the next one follows
  // its count directly. The body closes with an empty line whether the last line holds one keyword
  // or two; with no keywords that line end is all there is.
  const Case cases[] = {
      {"three keywords",
       {"ART", "ART", "ART", "BIRDS", "CATS", "CATS"},
       "ART [3]" + S(42) + "BIRDS [1]\r\nCATS [2]\r\n\r\n",
       3},
      {"an even count ends the line after the second",
       {"ART", "BIRDS"},
       "ART [1]" + S(42) + "BIRDS [1]\r\n\r\n",
       2},
      {"a keyword of 45 characters or more gets no blanks",
       {S(46, 'K'), "Z"},
       S(46, 'K') + " [1]Z [1]\r\n\r\n",
       2},
      {"an empty index writes the head only", {}, "\r\n", 0},
  };
  for (const Case& c : cases) {
    KeyListSource keys(c.keys);
    std::string out;
    tix::StringSink sink(out);
    const ExportResult r = KeywordList(keys, "/data/books", sink);
    EXPECT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(r.records, c.keywords) << c.name;
    EXPECT_EQ(out, KeywordHead("/DATA/BOOKS") + c.body) << c.name;
  }
}

// ---- delimited ------------------------------------------------------------------------------

BibRecord EveryFieldFull() {
  BibRecord r;
  // Value and Created are filled on purpose although the delimited line leaves them out: if either
  // were written, the length checked by the test would change.
  for (Field f : {Field::kAuthor1, Field::kAuthor2, Field::kTitle1, Field::kTitle2, Field::kTitle3,
                  Field::kPublisher1, Field::kPublisher2, Field::kLocation, Field::kSubject,
                  Field::kKeywords, Field::kValue, Field::kCreated}) {
    r.SetText(f, S(70, 'x'));
  }
  for (int i = 1; i <= 10; ++i) r.SetNote(i, S(70, 'n'));
  return r;
}

// A line holds ten of the text fields and the ten notes, in a fixed order, with empty fields kept
// as a pair of quotes so that a reader can count positions.
TEST(Delimited, LinesOfTwentyQuotedFields) {
  std::string full;
  AppendDelimitedRecord(full, EveryFieldFull());
  ASSERT_EQ(full.substr(full.size() - 2), kEol);
  // Twenty fields take 40 quotes and 19 commas, 59 characters in all, which leaves 1330 for text.
  // That is less than 20 times 70 = 1400, so not every field comes out with all the 70 characters
  // it was given.
  EXPECT_EQ(full.size() - 2, 1389u);  // Value and Created are not written
  EXPECT_EQ(full.substr(0, 74), "\"" + S(70, 'x') + "\",\"");

  std::string quoted;
  AppendDelimitedRecord(
      quoted, Rec({{Field::kAuthor1, "\"Doc\" Smith"}, {Field::kTitle1, "He said \"no\""}}));
  // A double quote inside a field would end it early for a reader, so it goes out as a single one.
  // Three fields are spelled out here (the second author is empty) and the loop adds the other 17
  // to make twenty.
  std::string want = "\"'Doc' Smith\",\"\",\"He said 'no'\"";
  for (int i = 0; i < 17; ++i) want += ",\"\"";
  EXPECT_EQ(quoted, want + "\r\n");
}

TEST(Delimited, RecordNumberOrderWithoutDeletedSlots) {
  testing::ExportDb db;
  db.Add(Rec({{Field::kAuthor1, "Zed"}}));
  const BibRecord gone = Rec({{Field::kAuthor1, "Middle"}});
  const store::RecNo n = db.Add(gone);
  db.Add(Rec({{Field::kAuthor1, "Able"}}));
  db.Erase(n, gone);
  // Slot order is the order of adding here, so Zed stays before Able; a walk by author key would
  // turn them round. The erased slot between them must leave no line, not even an empty one.
  SlotOrderSource source(db.fb());
  const std::string out = Collect([&](tix::ByteSink& s) { return DelimitedExport(source, s); });
  std::string tail;
  for (int i = 0; i < 19; ++i) tail += ",\"\"";
  EXPECT_EQ(out, "\"Zed\"" + tail + "\r\n\"Able\"" + tail + "\r\n");
}

// ---- user-selected fields -------------------------------------------------------------------

BibRecord Smith() {
  BibRecord r = Rec({{Field::kAuthor1, "Smith, J"},
                     {Field::kTitle1, "Birds"},
                     {Field::kTitle2, "of the north"},
                     {Field::kPublisher1, "Example Press"},
                     {Field::kLocation, "QL 1"},
                     {Field::kValue, "12.50"}});
  r.SetNote(1, "first note");
  r.SetNote(2, "second note");
  return r;
}

// The layout letter must be one that LayoutFromLetter knows, since the optional is dereferenced
// unchecked. Small letters count too, as the 'e' case shows.
std::string Selected(const BibRecord& r, std::string_view selection, char layout) {
  std::string out;
  AppendSelectedRecord(out, r, selection, *LayoutFromLetter(layout));
  return out;
}

TEST(UserFields, LayoutsAndSelections) {
  // The two records differ in note 6 alone. Notes 1 to 5 and 7 are filled in both, which shows
  // that note 7 is written only when note 6 has text.
  BibRecord six_empty = Rec({{Field::kAuthor1, "A"}});
  for (int i = 1; i <= 5; ++i) six_empty.SetNote(i, "n" + std::to_string(i));
  six_empty.SetNote(7, "n7");
  BibRecord six_full = six_empty;
  six_full.SetNote(6, "n6");
  const BibRecord two_authors = Rec({{Field::kAuthor1, "Smith, J"}, {Field::kAuthor2, "Jones"}});

  struct Case {
    const char* name;
    BibRecord r;
    const char* selection;
    char layout;
    std::string want;
  };
  // Each digit of the selection writes its part in the order typed, and a digit may repeat. Here 1
  // is the authors, 2 the titles, 3 the publisher, 4 the location, 7 the notes and 8 the value.
  // Taking "3480" in layout C: each part opens with a blank, the publisher gets a full stop,
  // location and value do not, and 0 adds nothing, giving " Example Press. QL 1 12.50". A record
  // ends with an empty line, which is all that is left when the selection writes nothing, as with
  // "9x".
  const Case cases[] = {
      {"21 C: title first after a blank, then the author after a blank", Smith(), "21", 'C',
       " Birds of the north. Smith, J.\r\n\r\n"},
      {"17 E: TAB author, TAB note 1, blank note 2", Smith(), "17", 'e',
       "\tSmith, J.\tfirst note second note\r\n\r\n"},
      {"71 E: the author part not first gets TAB and a blank", Smith(), "71", 'E',
       "\tfirst note second note\t Smith, J.\r\n\r\n"},
      {"12 A: author line ends in the blank, title lines", Smith(), "12", 'A',
       "Smith, J \r\nBirds\r\nof the north\r\n\r\n"},
      {"21 B: title indented, author flush left", Smith(), "21", 'B',
       "    Birds\r\n    of the north\r\nSmith, J \r\n\r\n"},
      {"1 D: the authors after five blanks", two_authors, "1", 'D',
       "     Smith, J\r\n     Jones\r\n\r\n"},
      {"11: the author twice", two_authors, "11", 'A', "Smith, J Jones\r\nSmith, J Jones\r\n\r\n"},
      {"3480 C: publisher, location, value; 0 writes nothing", Smith(), "3480", 'C',
       " Example Press. QL 1 12.50\r\n\r\n"},
      {"7 A: note 6 empty, note 7 not: lines 1 to 5", six_empty, "7", 'A',
       "n1\r\nn2\r\nn3\r\nn4\r\nn5\r\n\r\n"},
      {"7 A: note 6 full: note 7 follows", six_full, "7", 'A',
       "n1\r\nn2\r\nn3\r\nn4\r\nn5\r\nn6\r\nn7\r\n\r\n"},
      {"9 and letters write nothing", Smith(), "9x", 'A', "\r\n"},
      {"empty fields are left out", Rec({{Field::kTitle1, "T"}}), "1234", 'A', "T\r\n\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Selected(c.r, c.selection, c.layout), c.want) << c.name;
}

// The sort key does not follow the order of the digits, so it cannot be computed from them by a
// simple offset: 1, 2 and 3 give 4, 2 and 0. An unknown layout letter gives no value rather than a
// default layout.
TEST(UserFields, LettersAndSortDigits) {
  EXPECT_FALSE(LayoutFromLetter('F').has_value());
  EXPECT_EQ(UserSortKey('1'), 4);
  EXPECT_EQ(UserSortKey('2'), 2);
  EXPECT_EQ(UserSortKey('3'), 0);
}

// ---- brief lists ----------------------------------------------------------------------------

TEST(BriefLists, DiskAndScreenLines) {
  const std::string t40(40, 't'), t41(41, 't');
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  // AppendBriefLine adds no line end; BriefList puts it after each line.
  auto disk = [](BriefKind k, const BibRecord& r) {
    std::string out;
    AppendBriefLine(out, k, r);
    return out;
  };
  // Disk columns are padded or cut to a fixed width with two blanks between them. The location
  // list is 23 + 2 + 33 + 2 + 20 = 80 characters and cuts without a mark; the other two add "..."
  // after a cut second column, beyond its width. On the screen the second column starts after 45
  // characters, and the mark uses up part of the gap: 40 + 5 blanks for a title that fits, 40 + 2
  // for the mark + 3 blanks for one cut.
  const Case cases[] = {
      {"title list: title padded to 45, author of 25 without the mark",
       disk(BriefKind::kTitle, Rec({{Field::kTitle1, "Birds"}, {Field::kAuthor1, S(25, 'a')}})),
       "Birds" + S(40) + "  " + S(25, 'a')},
      {"title list: author of 26 cut to 25 with the mark",
       disk(BriefKind::kTitle, Rec({{Field::kTitle1, S(50, 't')}, {Field::kAuthor1, S(26, 'a')}})),
       S(45, 't') + "  " + S(25, 'a') + "..."},
      {"author list: title cut to 28 with the mark",
       disk(BriefKind::kAuthor, Rec({{Field::kAuthor1, "Lee"}, {Field::kTitle1, S(29, 't')}})),
       "Lee" + S(42) + "  " + S(28, 't') + "..."},
      {"author-title-location, empty location: ends after the title and two blanks",
       disk(BriefKind::kAuthorTitleLocation,
            Rec({{Field::kAuthor1, "Lee"}, {Field::kTitle1, "T"}})),
       "Lee" + S(20) + "  T" + S(32) + "  "},
      {"author-title-location, location cut to 20",
       disk(BriefKind::kAuthorTitleLocation, Rec({{Field::kAuthor1, S(30, 'a')},
                                                  {Field::kTitle1, S(40, 't')},
                                                  {Field::kLocation, S(30, 'l')}})),
       S(23, 'a') + "  " + S(33, 't') + "  " + S(20, 'l')},
      {"screen title of 40: no mark",
       ScreenListLine(ScreenListKind::kTitle, Rec({{Field::kTitle1, t40}, {Field::kAuthor1, "A"}})),
       t40 + S(5) + "A"},
      {"screen title of 41: 40 and the mark",
       ScreenListLine(ScreenListKind::kTitle, Rec({{Field::kTitle1, t41}, {Field::kAuthor1, "A"}})),
       t40 + " \xAF" + S(3) + "A"},
      {"screen author list: title over 25 marked",
       ScreenListLine(ScreenListKind::kAuthor,
                      Rec({{Field::kAuthor1, "Lee"}, {Field::kTitle1, S(26, 't')}})),
       "Lee" + S(42) + S(25, 't') + " \xAF"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  EXPECT_EQ(BriefHeader(BriefKind::kTitle),
            "Title                                            Author");
  EXPECT_EQ(BriefHeader(BriefKind::kAuthorTitleLocation),
            "Author                   Title                              Locn ");
  EXPECT_EQ(ScreenListHeader(ScreenListKind::kAuthor),
            "Author (Abbr)                                  Title (abbr)");
}

// The two Zed records are added with title B first, so the expected A before B can come only from
// the title part of the key. The apostrophe is printed and counts towards the width: 11 characters
// and 34 blanks make 45.
TEST(BriefLists, AuthorOrderUnderTheKeyWithoutDeletedRecords) {
  testing::ExportDb db;
  db.Add(Rec({{Field::kAuthor1, "Zed"}, {Field::kTitle1, "B"}}));
  db.Add(Rec({{Field::kAuthor1, "'Apostrophe"}, {Field::kTitle1, "Q"}}));
  const BibRecord gone = Rec({{Field::kAuthor1, "Gone"}, {Field::kTitle1, "X"}});
  const store::RecNo n = db.Add(gone);
  db.Add(Rec({{Field::kAuthor1, "Zed"}, {Field::kTitle1, "A"}}));
  db.Erase(n, gone);
  KeyOrderSource source(db.fb(), records::kAuthorTitleKeyNo);
  const std::string out =
      Collect([&](tix::ByteSink& s) { return BriefList(BriefKind::kAuthor, source, s); });
  EXPECT_EQ(out, BriefHeader(BriefKind::kAuthor) + "\r\n\r\n" + "'Apostrophe" + S(34) + "  Q\r\n" +
                     "Zed" + S(42) + "  A\r\n" + "Zed" + S(42) + "  B\r\n");
}

// ---- bibliography ---------------------------------------------------------------------------

BibliographyRequest Request(char field, BibRecordType type, std::string text, bool wp = false) {
  // The style follows from the record type and the word processor flag, so a request built here
  // cannot pair a type with another type's style.
  BibliographyRequest r;
  r.field = field;
  r.type = type;
  r.style = BibliographyStyle(type, wp);
  r.text = std::move(text);
  return r;
}

// The author field covers both author lines, so "Ashlee" in the second one matches, and the text
// may stand inside a word, as in "FLEET". A hit in another field does not count: the title "Lee"
// is found under '2' but not under '1'. These direct calls pass the text in capitals, while
// Bibliography itself is given small letters further down.
TEST(Bibliography, MatchesAnyCaseAnywhereInTheField) {
  const BibRecord lee = Rec({{Field::kAuthor1, "Lee, A"}});
  const BibRecord ashlee = Rec({{Field::kAuthor1, "Smith"}, {Field::kAuthor2, "Ashlee"}});
  const BibRecord fleet = Rec({{Field::kAuthor1, "FLEET"}});
  const BibRecord none = Rec({{Field::kAuthor1, "Jones"}, {Field::kTitle1, "Lee"}});
  for (const BibRecord& r : {lee, ashlee, fleet}) EXPECT_TRUE(BibliographyMatches(r, '1', "LEE"));
  EXPECT_FALSE(BibliographyMatches(none, '1', "LEE"));
  EXPECT_TRUE(BibliographyMatches(none, '2', "LEE"));
  BibRecord noted;
  noted.SetNote(9, "deep in the notes");
  EXPECT_TRUE(BibliographyMatches(noted, '7', "NOTES"));
  EXPECT_FALSE(BibliographyMatches(noted, '5', "NOTES"));
}

TEST(Bibliography, FullRecordSearchFindsTheCreationYear) {
  std::vector<BibRecord> records;
  // The author repeats the date, so the printed citations show which records were chosen. Two of
  // the four hold "93", and they come out in the order of the list, each between empty lines.
  for (const char* created : {"05Mar93", "12Jan94", "30Dec93", "01Feb92"}) {
    records.push_back(
        Rec({{Field::kAuthor1, std::string("A ") + created}, {Field::kCreated, created}}));
  }
  ListSource source(records);
  std::string out;
  tix::StringSink sink(out);
  const ExportResult r = Bibliography(source, Request('8', BibRecordType::kBrief, "93"), sink);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.records, 2);
  EXPECT_EQ(out, "\r\nA 05Mar93\r\n\r\n\r\nA 30Dec93\r\n\r\n");
}

TEST(Bibliography, AnnotatedLeavesOutLocationSubjectKeywords) {
  const BibRecord r = Rec({{Field::kAuthor1, "Smith"},
                           {Field::kTitle1, "Birds"},
                           {Field::kLocation, "QL 1"},
                           {Field::kSubject, "Zoology"},
                           {Field::kKeywords, "BIRDS"}});
  auto run = [&](BibRecordType type) {
    // Each run gets a new source, because a walk uses its source up.
    ListSource source({r});
    std::string out;
    tix::StringSink sink(out);
    EXPECT_EQ(Bibliography(source, Request('1', type, "smith"), sink).records, 1);
    return out;
  };
  // The annotated run comes first, so a location setting it left switched off would also be missed
  // from the full citation after it.
  const std::string annotated = run(BibRecordType::kAnnotated);
  const std::string full = run(BibRecordType::kFull);
  for (const char* text : {"QL 1", "Zoology", "BIRDS"}) {
    // The search is exact in case: the keyword "BIRDS" is not confused with the title "Birds",
    // which both citations may print.
    EXPECT_EQ(annotated.find(text), std::string::npos) << text;
    EXPECT_NE(full.find(text), std::string::npos) << text;
  }
  EXPECT_TRUE(citation::Settings().include_location);  // on again after the run
}

TEST(Bibliography, LabelledOpensWithTheHeadInAuthorTitleOrder) {
  testing::ExportDb db;
  db.Add(Rec({{Field::kAuthor1, "Young"}, {Field::kTitle1, "Birds"}}));
  db.Add(Rec({{Field::kAuthor1, "Adams"}, {Field::kTitle1, "Birds"}}));
  db.Add(Rec({{Field::kAuthor1, "Brown"}, {Field::kTitle1, "Cats"}}));
  KeyOrderSource source(db.fb(), records::kAuthorTitleKeyNo);
  const std::string out = Collect([&](tix::ByteSink& s) {
    return Bibliography(source, Request('2', BibRecordType::kLabelled, "birds"), s);
  });
  EXPECT_EQ(out.substr(0, 4), "**\r\n");
  const std::size_t adams = out.find("Adams"), young = out.find("Young");
  // npos is the largest value of its type, so without these two checks a missing Young would pass
  // the comparison below.
  ASSERT_NE(adams, std::string::npos);
  ASSERT_NE(young, std::string::npos);
  EXPECT_LT(adams, young);
  EXPECT_EQ(out.find("Brown"), std::string::npos);
}

// The flag matters only for some types: brief gives "WP" with it, annotated "ASCII" without it,
// while a full record gives "None" even with it set.
TEST(Bibliography, StylesByRecordType) {
  EXPECT_EQ(BibliographyStyle(BibRecordType::kFull, true), "None");
  EXPECT_EQ(BibliographyStyle(BibRecordType::kLabelled, false), "L");
  EXPECT_EQ(BibliographyStyle(BibRecordType::kBrief, true), "WP");
  EXPECT_EQ(BibliographyStyle(BibRecordType::kAnnotated, false), "ASCII");
}

// ---- all records, failures ------------------------------------------------------------------

TEST(WriteAll, TixInAuthorTitleOrderAndPlainInTitleOrder) {
  // The two records are chosen so that the orders disagree: Adams comes first by author, but
  // Brown's "Apes" comes first by title.
  testing::ExportDb db;
  db.Add(Rec({{Field::kAuthor1, "Brown"}, {Field::kTitle1, "Apes"}}));
  db.Add(Rec({{Field::kAuthor1, "Adams"}, {Field::kTitle1, "Zebras"}}));
  KeyOrderSource by_author(db.fb(), records::kAuthorTitleKeyNo);
  const std::string tix = Collect([&](tix::ByteSink& s) {
    return WriteAllRecords(by_author, citation::CitationStyle::kLabelled, s);
  });
  // The "**" line opens the file, stands between records and closes it, so two records give three
  // of them.
  EXPECT_EQ(tix, "**\r\nA1: Adams\r\nT1: Zebras\r\n**\r\nA1: Brown\r\nT1: Apes\r\n**\r\n");
  KeyOrderSource by_title(db.fb(), records::kTitleKeyNo);
  const std::string plain = Collect([&](tix::ByteSink& s) {
    return WriteAllRecords(by_title, citation::CitationStyle::kPlain, s);
  });
  // Each citation: an empty line, the author, the title, the (empty) publisher line.
  EXPECT_EQ(plain, "\r\nBrown\r\n     Apes\r\n\r\n\r\nAdams\r\n     Zebras\r\n\r\n");
}

TEST(WriteAll, AFullDiskIsAFailureNeverAFinishedFile) {
  // Each line takes 70 + 1 characters of text, 59 of quotes and commas and 2 for the line end, 132
  // in all. The 2000 lines come to 264,000 bytes, so the sink with room for 1000 must fail however
  // the exporter groups its writes.
  std::vector<BibRecord> many(2000, Rec({{Field::kAuthor1, S(70, 'a')}, {Field::kTitle1, "T"}}));
  ListSource source(many);
  FullDiskSink sink(1000);
  const ExportResult r = DelimitedExport(source, sink);
  EXPECT_TRUE(r.sink_failed);
  EXPECT_FALSE(r.ok());
}

TEST(RecordSources, StaleEntriesAreSkippedAndCounted) {
  testing::ExportDb db;
  const BibRecord kept = Rec({{Field::kAuthor1, "Kept"}});
  const BibRecord gone = Rec({{Field::kAuthor1, "Gone"}});
  db.Add(kept);
  const store::RecNo n = db.Add(gone);
  db.Erase(n, gone, /*keep_keys=*/true);  // the key-4 entry outlives its record
  KeyOrderSource source(db.fb(), records::kAuthorTitleKeyNo, 1);
  std::vector<std::string> seen;
  while (const BibRecord* r = source.Next()) seen.push_back(r->Text(Field::kAuthor1));
  // A stale entry is counted, not reported as an error, and the walk still reaches its normal end.
  // entries() includes it, so the records given are entries less stale: 2 - 1 = 1.
  EXPECT_EQ(source.error(), 0);
  EXPECT_EQ(seen, std::vector<std::string>{"Kept"});
  EXPECT_EQ(source.stale(), 1);
  EXPECT_EQ(source.entries(), 2u);
}

// A walk by whole batches gives the records one by one would, in the same order, with the
// same stale count: batches of one, of a few (a batch of stale entries only among them) and
// of more than there are records.
TEST(RecordSources, BatchesHoldTheRecordsNextGivesOneByOne) {
  testing::ExportDb db;
  std::vector<std::string> live;
  std::vector<std::pair<store::RecNo, BibRecord>> added;
  for (int i = 0; i < 12; ++i) {
    const BibRecord r = Rec({{Field::kAuthor1, "Author " + std::string(1, char('A' + i))}});
    added.emplace_back(db.Add(r), r);
    // Eight of the twelve stay live: 0 to 2 and 7 to 11. This condition must match the range
    // erased below, or the expected list no longer fits the database.
    if (i < 3 || i > 6) live.push_back(r.Text(Field::kAuthor1));
  }
  for (int i = 3; i <= 6; ++i) {  // four stale entries in a row
    db.Erase(added[i].first, added[i].second, /*keep_keys=*/true);
  }
  // With batches of 3, entries 3 to 5 are all stale. NextBatch must then go on to the next
  // entries, because an empty batch would look like the end and lose the authors after it.
  for (std::int32_t batch : {1, 3, 4, 64}) {
    KeyOrderSource source(db.fb(), records::kAuthorTitleKeyNo, batch);
    // The vector starts with a record from elsewhere to show that a batch replaces what it holds
    // instead of adding to it. After the last batch it must be left empty.
    std::vector<BibRecord> records = {Rec({{Field::kAuthor1, "left from before"}})};
    std::vector<std::string> seen;
    while (source.NextBatch(&records)) {
      EXPECT_FALSE(records.empty());
      EXPECT_LE(records.size(), static_cast<std::size_t>(batch));
      for (const BibRecord& r : records) seen.push_back(r.Text(Field::kAuthor1));
    }
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(source.error(), 0);
    EXPECT_EQ(seen, live) << "batches of " << batch;
    EXPECT_EQ(source.stale(), 4) << "batches of " << batch;
  }
}

// Another program cuts the data file while a batch is copied out of its mapping: the walk
// goes on without a signal, writes the records that are left and counts the lost ones as
// stale entries.
TEST(RecordSources, ADataFileCutWhileABatchIsCopiedLosesOnlyTheCutRecords) {
  // Declared before the database, so it exists before the database's files are opened and is
  // destroyed after them.
  tomo::testing::CutInViewFileSystem files;
  testing::ExportDb db;
  const char* titles[] = {"Hares", "Apes", "Gnus", "Bats", "Fish", "Cats", "Eels", "Dogs"};
  for (const char* t : titles) db.Add(Rec({{Field::kAuthor1, "A"}, {Field::kTitle1, t}}));
  store::FileblockFlushAll();
  const auto length = static_cast<std::uint64_t>(records::kBibFileblock.record_length);
  // The records that stay are the first three added, Hares, Apes and Gnus, which the title walk
  // gives as Apes, Gnus, Hares. The other five of the eight still have their index entries and are
  // counted as stale.
  files.CutAtNextView(".DAT", 4 * length);  // the header and records 1 to 3 stay
  KeyOrderSource source(db.fb(), records::kTitleKeyNo);
  std::vector<std::string> seen;
  while (const BibRecord* r = source.Next()) seen.push_back(r->Text(Field::kTitle1));
  EXPECT_EQ(files.cuts(), 1);
  EXPECT_EQ(source.error(), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"Apes", "Gnus", "Hares"}));
  EXPECT_EQ(source.stale(), 5);
}

// Without the lock (the title walk) another station may change the database between two
// batches: a record erased after the numbers were collected is skipped, one changed is
// written as it stands when its batch is read.
TEST(RecordSources, ChangesBetweenBatchesAreSeenRecordByRecord) {
  testing::ExportDb db;
  const BibRecord a = Rec({{Field::kAuthor1, "A"}, {Field::kTitle1, "Apes"}});
  const BibRecord b = Rec({{Field::kAuthor1, "B"}, {Field::kTitle1, "Bats"}});
  const BibRecord c = Rec({{Field::kAuthor1, "C"}, {Field::kTitle1, "Cats"}});
  db.Add(a);
  const store::RecNo nb = db.Add(b);
  const store::RecNo nc = db.Add(c);
  // A batch of one makes the walk read Bats and Cats only after the first record has been handed
  // out. A larger batch could have copied them before the changes below, and the test would then
  // see the old records.
  KeyOrderSource source(db.fb(), records::kTitleKeyNo, 1);
  std::vector<std::string> seen;
  while (const BibRecord* r = source.Next()) {
    seen.push_back(r->Text(Field::kTitle1));
    if (seen.size() == 1) {
      db.Erase(nb, b);
      BibRecord changed = c;
      // Only the author changes, so the record still belongs under the title key this walk
      // follows.
      changed.SetText(Field::kAuthor1, "C changed");
      store::FileblockLock(db.fb());
      store::RecordWrite(db.fb(), nc, changed.data(), false);
      store::FileblockUnlock(db.fb());
    } else {
      // Reached for Cats alone, since Bats is erased and skipped; its entry is the one stale entry
      // counted at the end.
      EXPECT_EQ(r->Text(Field::kAuthor1), "C changed");
    }
  }
  EXPECT_EQ(source.error(), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"Apes", "Cats"}));
  EXPECT_EQ(source.stale(), 1);
}

TEST(RecordSources, ListSourceSkipsDeletedRecords) {
  ListSource source({Rec({{Field::kAuthor1, "A"}}), Deleted(Rec({{Field::kAuthor1, "B"}}))});
  ASSERT_NE(source.Next(), nullptr);
  EXPECT_EQ(source.Next(), nullptr);
}

// ---- file names -----------------------------------------------------------------------------

TEST(FileNames, TypedNamesBecomeBareNamesInTheExportDirectory) {
  struct Case {
    const char* typed;
    bool tix;
    const char* want;
  };
  // Directories are dropped at either kind of slash, letters become capitals, and blanks and
  // wildcards are left out, so "a b*c?" gives "ABC". A typed extension is lost: a TIX export gets
  // ".TIX", a list gets none. When nothing is left of the name, the default is used whole with its
  // own extension, even for TIX, as "/" shows.
  const Case cases[] = {
      {"MYLIST.DOC", false, "/x/MYLIST"},
      {"BACKUP.OLD", true, "/x/BACKUP.TIX"},
      {"", false, "/x/AUTHLIST.TXT"},
      {"C:\\TEMP\\OUT.TXT", false, "/x/OUT"},
      {"../../etc/passwd", false, "/x/PASSWD"},
      {"..", false, "/x/AUTHLIST.TXT"},
      {"a b*c?", false, "/x/ABC"},
      {"/", true, "/x/AUTHLIST.TXT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ListExportPath("/x/", c.typed, "AUTHLIST.TXT", c.tix), c.want) << c.typed;
  }
  // Unlike ListExportPath, this keeps the extension and the case, and a name of dots alone gives
  // an empty string instead of a default.
  EXPECT_EQ(NameWithExtension("sub/refs.txt"), "refs.txt");
  EXPECT_EQ(NameWithExtension("..."), "");
}

}  // namespace
}  // namespace tomo::exports
