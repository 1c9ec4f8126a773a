// How an entry's parts share the record's lines: Publisher2's container and numbers,
// Publisher1's address, publisher and date, the name lists with their editors and "et al.":
// packed forms read back exactly, lines typed by hand (or packed before the labels) read
// sensibly, and a part that cannot come back is reported by the mapping, never moved silently.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/exchange/mapping.h"
#include "formats/exchange/packing.h"

namespace tomo::exchange {
namespace {

TEST(ExchangePacking, ContainerPartsComeBackExactly) {
  const ContainerParts cases[] = {
      {"TUGboat", "6", "4", "469--480"},
      {"TUGboat", "6(4)", "", "469--480"},  // a volume with parentheses of its own
      {"TUGboat", "6", "4 (special)", "1"},
      {"TUGboat", "1", "", "Appendix A"},         // a page that is no number
      {"Proc. X", "", "", "169, 172, 174--175"},  // a list of pages with commas
      {"Journal, Series B", "12", "", ""},        // a name with a comma and a number in it
      {"", "", "TR-17", ""},
      {"", "6(4)", "", ""},
      {"Name only", "", "", ""},
      {"Name, 27, 97--111", "", "3", ""},  // looks like an old line, but a label says otherwise
      {"Series, 12", "", "", ""},          // would read as pages: ends in ','
      {"Studies, v. 3", "", "", ""},       // would read as a volume: ends in ','
      {"Trailing,", "", "", ""},
      {"", "", "", ""},
  };
  for (const ContainerParts& p : cases) {
    const std::string line = PackContainer(p);
    SCOPED_TRACE(line);
    EXPECT_EQ(UnpackContainer(line), p);
  }
  EXPECT_EQ(PackContainer({"TUGboat", "6", "4", "469--480"}), "TUGboat, 6(4), 469--480");
  EXPECT_EQ(PackContainer({"TUGboat", "6", "4--5", "469--480"}), "TUGboat, 6(4--5), 469--480");
  EXPECT_EQ(PackContainer({"TUGboat", "", "4", "469--480"}), "TUGboat, no. 4, p. 469--480");
  EXPECT_EQ(PackContainer({"TUGboat", "6(4)", "", "1--2"}), "TUGboat, v. 6(4), p. 1--2");
  EXPECT_EQ(PackedNumbers({"TUGboat", "6", "", "1--2"}), "v. 6, p. 1--2");
  // Without a number the short form, where it reads back the same.
  EXPECT_EQ(PackContainer({"Journal", "27", "", "97--111"}), "Journal, 27, 97--111");
  EXPECT_EQ(PackContainer({"Journal", "", "", "97--111"}), "Journal, 97--111");
  EXPECT_EQ(PackContainer({"TUGboat", "1", "", "Appendix A"}), "TUGboat, v. 1, p. Appendix A");
  EXPECT_EQ(PackContainer({"Proc. X", "", "", "169, 172, 174--175"}),
            "Proc. X, p. 169, 172, 174--175");
  EXPECT_EQ(PackContainer({"Journal", "27", "", ""}), "Journal, v. 27");
}

TEST(ExchangePacking, ContainerLinesWithoutLabelsAreReadByTheirShape) {
  const struct {
    const char* line;
    ContainerParts want;
  } cases[] = {
      {"The Computer Journal, 27, 97--111", {"The Computer Journal", "27", "", "97--111"}},
      {"Notices of the AMS, 37(2), 143--145", {"Notices of the AMS", "37", "2", "143--145"}},
      {"Library Review, 3-17", {"Library Review", "", "", "3-17"}},
      {"xvi + 169", {"", "", "", "xvi + 169"}},
      {"Proceedings of Something", {"Proceedings of Something", "", "", ""}},
      {"Journal, 27, p. 97", {"Journal, 27", "", "", "97"}},  // a typed label counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(UnpackContainer(c.line), c.want);
  }
}

TEST(ExchangePacking, PublisherPartsComeBackExactly) {
  const PublisherParts cases[] = {
      {"Addison-Wesley", "Reading, MA", "", "1984"},
      {"Addison-Wesley", "", "November", "1984"},
      {"Little, Brown", "Boston", "", "1990a"},
      {"", "Stanford", "", "1984"},
      {"MIT Press", "", "", "in press"},
      {"Springer", "", "Summer", "20xx"},
      {"Acme", "", "Late Spring", "1984"},  // a month of words: the year in parentheses
      {"Acme", "", "September 4", "1984"},
      {"", "", "", "1979, 1980"},
      {"", "", "", "1991--1992"},
      {"Springer (Berlin)", "", "", ""},  // would read as a year: ends in ','
      {"Acme", "", "", "1994 (to appear)"},
      {"Reports: University of Toronto", "", "", "1990"},  // a colon of its own
      {"Reports: Toronto", "Ontario", "", "1990"},
      {"Press of 1984", "", "", ""},
      {"", "Reading, MA", "", ""},
      {"Acme", "", "", ""},
      {"", "", "", ""},
  };
  for (const PublisherParts& p : cases) {
    const std::string line = PackPublisher(p);
    SCOPED_TRACE(line);
    EXPECT_EQ(UnpackPublisher(line), p);
  }
  EXPECT_EQ(PackPublisher({"Addison-Wesley", "Reading, MA", "Nov", "1984"}),
            "Reading, MA: Addison-Wesley, Nov 1984");
  EXPECT_EQ(PackPublisher({"MIT Press", "", "", "in press"}), "MIT Press, (in press)");
  EXPECT_EQ(PackPublisher({"Acme", "", "Late Spring", "1984"}), "Acme, Late Spring (1984)");
}

TEST(ExchangePacking, OldPublisherLinesReadAsPublisherAndYear) {
  const struct {
    const char* line;
    PublisherParts want;
  } cases[] = {
      {"Addison-Wesley, Reading, MA, 1984", {"Addison-Wesley, Reading, MA", "", "", "1984"}},
      {"Example Press", {"Example Press", "", "", ""}},
      {"1993", {"", "", "", "1993"}},
      {"Example Press, 19", {"Example Press, 19", "", "", ""}},
      {"Springer, New York 1984", {"Springer, New York", "", "", "1984"}},
      {"New York 1984", {"New York", "", "", "1984"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(UnpackPublisher(c.line), c.want);
  }
}

TEST(ExchangePacking, MonthNumbers) {
  const std::pair<const char*, int> cases[] = {
      {"November", 11}, {"nov", 11},     {"Nov.", 11}, {"11", 11}, {"05", 5},   {"may", 5},
      {"summer", 0},    {"May/June", 0}, {"13", 0},    {"", 0},    {"Novem", 0}};
  for (const auto& [text, n] : cases) EXPECT_EQ(MonthNumberOf(text), n) << text;
}

TEST(ExchangePacking, PlainYears) {
  for (const char* yes : {"1984", "1990a", "1991--1992", "1987-88", "1998/99"}) {
    EXPECT_TRUE(IsPlainYear(yes)) << yes;
  }
  for (const char* no : {"198", "19845", "1987--date", "in press", "1984 ", "1984ab", "1991--"}) {
    EXPECT_FALSE(IsPlainYear(no)) << no;
  }
}

TEST(ExchangePacking, NamesKeepEditorsAndOthers) {
  const struct {
    std::vector<std::string> authors, editors;
    const char* text;
  } cases[] = {
      {{"Knuth, D. E.", "Plass, M."}, {}, "Knuth, D. E.; Plass, M."},
      {{}, {"Lamport, L."}, "Lamport, L. (ed.)"},
      {{"Knuth, D. E.", "others"},
       {"Lamport, L.", "others"},
       "Knuth, D. E.; et al.; Lamport, L. (ed.); et al. (ed.)"},
      {{"World Health Organization"}, {}, "World Health Organization"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PackNames(c.authors, c.editors), c.text);
    std::vector<std::string> a, e;
    UnpackNames(c.text, &a, &e);
    EXPECT_EQ(a, c.authors);
    EXPECT_EQ(e, c.editors);
  }
  // A list cut before names were kept whole leaves no stray comma or semicolon in a name.
  std::vector<std::string> a, e;
  UnpackNames("Knuth, D. E.; Plass, M.;", &a, &e);
  EXPECT_EQ(a, (std::vector<std::string>{"Knuth, D. E.", "Plass, M."}));
}

Entry Article() {
  Entry e;
  e.type = "article";
  e.key = "k";
  e.authors = {"Knuth, Donald E."};
  e.Set("title", "T");
  e.Set("year", "1984");
  return e;
}

// The mapping: what does not fit keeps its numbers and whole names; what could not come back
// is named with its own field.
TEST(ExchangePacking, MappingCutsNamesNotNumbers) {
  Entry e = Article();
  e.Set("journal", std::string(40, 'j') + " " + std::string(40, 'k'));
  e.Set("volume", "6");
  e.Set("number", "4");
  e.Set("pages", "469--480");
  const MappedRecord m = EntryToRecord(e, "01Jan99");
  EXPECT_EQ(m.record.Text(records::Field::kPublisher2), std::string(40, 'j') + ", 6(4), 469--480");
  EXPECT_EQ(m.cut, std::vector<std::string>{"journal (40 of 81 characters)"});
  const Entry back = RecordToEntry(m.record);
  EXPECT_EQ(back.Get("volume"), "6");
  EXPECT_EQ(back.Get("number"), "4");
  EXPECT_EQ(back.Get("pages"), "469--480");
}

TEST(ExchangePacking, ACutNameListEndsInEtAlAndIsReported) {
  Entry e = Article();
  e.authors.clear();
  for (int i = 0; i < 12; ++i) e.authors.push_back("Author" + std::to_string(i) + ", Given Name");
  e.editors = {"Editor, Some"};
  const MappedRecord m = EntryToRecord(e, "01Jan99");
  const Entry back = RecordToEntry(m.record);
  ASSERT_GE(back.authors.size(), 2u);
  EXPECT_EQ(back.authors.back(), "others");
  EXPECT_TRUE(back.editors.empty());
  const std::size_t kept = back.authors.size() - 1;
  for (std::size_t i = 0; i < kept; ++i) EXPECT_EQ(back.authors[i], e.authors[i]);
  EXPECT_EQ(m.cut, std::vector<std::string>{"author (" + std::to_string(kept) + " of 12 names)"});
  EXPECT_EQ(m.not_kept, std::vector<std::string>{"editor"});
}

// A list of thousands of names is cut as fast as a short one, to the same result.
TEST(ExchangePacking, AVeryLongNameListIsCutLikeAShortOne) {
  Entry e = Article();
  e.authors.clear();
  for (int i = 0; i < 5000; ++i) e.authors.push_back("Author" + std::to_string(i) + ", A.");
  e.editors = {"Editor, E."};
  const MappedRecord m = EntryToRecord(e, "01Jan99");
  const Entry back = RecordToEntry(m.record);
  ASSERT_GE(back.authors.size(), 2u);
  EXPECT_EQ(back.authors.back(), "others");
  for (std::size_t i = 0; i + 1 < back.authors.size(); ++i)
    EXPECT_EQ(back.authors[i], e.authors[i]);
  EXPECT_EQ(m.cut, std::vector<std::string>{"author (" + std::to_string(back.authors.size() - 1) +
                                            " of 5000 names)"});
  EXPECT_EQ(m.not_kept, std::vector<std::string>{"editor"});
}

TEST(ExchangePacking, APartThatCannotComeBackIsReportedUnderItsName) {
  Entry e = Article();
  e.Set("journal", "Studies, v. 3");  // with numbers after it, reads back as a volume
  e.Set("pages", "5");
  const MappedRecord m = EntryToRecord(e, "01Jan99");
  EXPECT_EQ(m.changed, std::vector<std::string>{"journal (reads back as \"Studies\")"});
  EXPECT_EQ(RecordToEntry(m.record).Get("pages"), "5");
}

// A publisher that goes back under another name is said so with the name.
TEST(ExchangePacking, APublisherUnderAnotherNameIsReported) {
  Entry e = Article();
  e.type = "manual";
  e.Set("publisher", "Personal TeX Inc.");
  const MappedRecord m = EntryToRecord(e, "01Jan99");
  EXPECT_EQ(m.changed, std::vector<std::string>{"publisher (reads back as organization)"});
  EXPECT_TRUE(m.not_kept.empty());
}

// An address with a colon of its own cannot be told from the publisher: it is left out and
// named, and the publisher comes back in its place.
TEST(ExchangePacking, AnAddressWithAColonIsNotKept) {
  Entry e = Article();
  e.type = "phdthesis";
  e.Set("school", "University of Toronto");
  e.Set("address", "ATTN: Technical Reports");
  const MappedRecord m = EntryToRecord(e, "01Jan99");
  EXPECT_EQ(m.not_kept, std::vector<std::string>{"address"});
  EXPECT_TRUE(m.changed.empty());
  EXPECT_EQ(RecordToEntry(m.record).Get("school"), "University of Toronto");
}

TEST(ExchangePacking, PublisherCutKeepsTheDate) {
  Entry e = Article();
  e.Set("publisher", std::string(30, 'p') + " " + std::string(30, 'q'));
  e.Set("address", "Reading, Massachusetts");
  e.Set("month", "November");
  const MappedRecord m = EntryToRecord(e, "01Jan99");
  const Entry back = RecordToEntry(m.record);
  EXPECT_EQ(back.Get("year"), "1984");
  EXPECT_EQ(back.Get("month"), "November");
  EXPECT_EQ(back.Get("address"), "Reading, Massachusetts");
  EXPECT_EQ(back.Get("publisher"), std::string(30, 'p'));
  EXPECT_EQ(m.cut, std::vector<std::string>{"publisher (30 of 61 characters)"});
}

}  // namespace
}  // namespace tomo::exchange
