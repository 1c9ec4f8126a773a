// The boolean logic, its texts and the output file name.
#include "search/boolean.h"

#include <gtest/gtest.h>

#include "tests/search/search_fixture.h"

namespace tomo::search::testing {
namespace {

// Takes the four texts as a user would type them and passes each through BooleanTerm, so the tests
// work on terms in the form the search uses, already cut to kBooleanTermLength.
BooleanQuery Query(Connector c, std::array<std::string, 4> typed, bool full = true) {
  BooleanQuery q;
  q.connector = c;
  for (std::size_t i = 0; i < 4; ++i) q.terms[i] = BooleanTerm(typed[i]);
  q.full_record = full;
  return q;
}

TEST(Boolean, RecordsMatchByConnectorAndTerms) {
  // The word cat stands only in the title, so a full record search finds it and a keyword search
  // does not.
  const BibRecord cat = MakeBib({{Field::kTitle1, "The cat"}, {Field::kKeywords, "pets"}});
  const BibRecord dog = MakeBib({{Field::kNote3, "a dog"}, {Field::kKeywords, "pets, hounds"}});
  // Catt and Dogma hold the terms only as parts of longer words, so expecting this record to match
  // shows that a term may occur anywhere inside a word.
  const BibRecord both = MakeBib({{Field::kAuthor2, "Catt"}, {Field::kSubject, "Dogma"}});
  const BibRecord neither = MakeBib({{Field::kTitle1, "Fish"}});
  struct Case {
    Connector c;
    std::array<std::string, 4> terms;
    bool full;
    std::array<bool, 4> expected;  // cat, dog, both, neither
  };
  // Empty terms are passed over wherever they stand, except the first term under kNot: with
  // nothing to find, no record matches, not even those without the excluded word. Any one excluded
  // term is enough to reject a record, so cat not dog, fish, fish keeps the first record and drops
  // the third.
  const Case cases[] = {
      {Connector::kAnd, {"cat", "dog", "", ""}, true, {false, false, true, false}},
      {Connector::kAnd, {"cat", "", "dog", ""}, true, {false, false, true, false}},
      {Connector::kAnd, {"", "dog", "", ""}, true, {false, true, true, false}},  // empty Term1
      {Connector::kOr, {"cat", "", "", "dog"}, true, {true, true, true, false}},
      {Connector::kNot, {"cat", "dog", "", ""}, true, {true, false, false, false}},
      {Connector::kNot, {"cat", "", "", ""}, true, {true, false, true, false}},  // Find only
      {Connector::kNot, {"", "dog", "", ""}, true, {false, false, false, false}},
      {Connector::kNot, {"cat", "dog", "fish", "fish"}, true, {true, false, false, false}},
      {Connector::kOr, {"pets", "hound", "", ""}, false, {true, true, false, false}},
      {Connector::kOr, {"cat", "dog", "", ""}, false, {false, false, false, false}},  // keywords
      {Connector::kAnd, {"  PETS  ", "hounds", "", ""}, false, {false, true, false, false}},
  };
  for (const Case& c : cases) {
    const BooleanMatcher m(Query(c.c, c.terms, c.full));
    // The order must follow the columns of expected, since both are read with the same index.
    const BibRecord* records[] = {&cat, &dog, &both, &neither};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(m.Matches(*records[i]), c.expected[i])
          << static_cast<char>(c.c) << " " << c.terms[0] << "/" << c.terms[1] << "/" << c.terms[2]
          << "/" << c.terms[3] << " record " << i;
    }
  }
}

TEST(Boolean, WhenTheSearchRunsAndWhatItShows) {
  struct Case {
    Connector c;
    std::array<std::string, 4> terms;
    bool runs;
    std::string display;
    std::string search_line;
  };
  // A search needs a term after the first, except under kNot, where the first alone will do; kQuit
  // does not run even with two terms. The display text stays empty when there is a gap or only one
  // term, while the search line closes the gap: cat, empty, dog gives CAT and DOG there.
  const Case cases[] = {
      {Connector::kAnd, {"cat", "dog", "", ""}, true, "CAT and DOG", "Search: CAT and DOG"},
      {Connector::kAnd, {"cat", "", "dog", ""}, true, "", "Search: CAT and DOG"},
      {Connector::kOr, {"a", "b", "c", ""}, true, "A or B or C", "Search: A or B or C"},
      {Connector::kOr, {"a", "b", "c", "d"}, true, "A or B or C or D", "Search: A or B or C or D"},
      {Connector::kAnd, {"cat", "", "", ""}, false, "", "Search: CAT"},
      {Connector::kOr, {"", "", "", ""}, false, "", "Search: "},
      {Connector::kAnd, {"", "dog", "", ""}, true, "", "Search:  and DOG"},
      {Connector::kNot, {"cat", "", "", ""}, true, "", "Search: CAT not "},
      {Connector::kNot, {"cat", "dog", "", ""}, true, "CAT not DOG", "Search: CAT not DOG"},
      {Connector::kQuit, {"cat", "dog", "", ""}, false, "", "Search: CAT"},
  };
  for (const Case& c : cases) {
    const BooleanQuery q = Query(c.c, c.terms);
    EXPECT_EQ(BooleanRuns(q), c.runs) << c.search_line;
    EXPECT_EQ(BooleanDisplayQuery(q), c.display) << c.search_line;
    // For kQuit the search_line only labels a failure; its text is not compared.
    if (c.c != Connector::kQuit) {
      EXPECT_EQ(BooleanSearchLine(q), c.search_line);
    }
  }
  // All four terms are long, so the joined text reaches the display limit and must end exactly
  // there.
  const BooleanQuery longest = Query(Connector::kAnd, {std::string(30, 'w'), std::string(25, 'x'),
                                                       std::string(25, 'y'), std::string(25, 'z')});
  EXPECT_EQ(longest.terms[0].size(), kBooleanTermLength);
  EXPECT_EQ(BooleanDisplayQuery(longest).size(), kDisplayQueryLength);
  EXPECT_EQ(BooleanTitle(Query(Connector::kOr, {"a", "b", "", ""}, false)), "Boolean [Keyword]");
  EXPECT_EQ(BooleanTitle(Query(Connector::kOr, {"a", "b", "", ""})), "Boolean [Full Record]");
}

TEST(Boolean, TextHeadLines) {
  const std::string rule(76, '-');
  // The unused second term leaves no doubled connector, and the database path keeps its case.
  EXPECT_EQ(BooleanTextHead(Query(Connector::kOr, {"a", "", "c", ""}, false), "/data/BOOKS"),
            (std::vector<std::string>{rule, "Database: /data/BOOKS", "Descriptor field search",
                                      "Search: A or C", rule}));
  // Index 2 is the line that names the scope of the search.
  EXPECT_EQ(BooleanTextHead(Query(Connector::kNot, {"a", "b", "", ""}), "X")[2],
            "Full record search");
}

TEST(Boolean, OutputFileIsABareNameInTheExportDirectory) {
  struct Case {
    std::string typed;
    bool tix;
    std::string expected;  // empty: refused
  };
  const std::string dir = "/home/u/EXPORT/";
  // The name is what follows the last slash or backslash, cut at its first dot and put in upper
  // case; the flag alone picks the extension. So C:\DOS\autoexec.bat becomes autoexec.bat, then
  // AUTOEXEC, then AUTOEXEC.TIX. Where nothing is left before the dot, as in .hidden, the name is
  // refused.
  const Case cases[] = {
      {"matches", true, dir + "MATCHES.TIX"},
      {"matches.doc", false, dir + "MATCHES.TXT"},
      {"  list.tix  ", false, dir + "LIST.TXT"},
      {"../../etc/passwd", false, dir + "PASSWD.TXT"},
      {"C:\\DOS\\autoexec.bat", true, dir + "AUTOEXEC.TIX"},
      {"/tmp/x", true, dir + "X.TIX"},
      {"a.b.c", true, dir + "A.TIX"},
      {"", true, ""},
      {"   ", true, ""},
      {"..", false, ""},
      {"sub/", false, ""},
      {".hidden", false, ""},
      {"bad\tname", false, ""},
      {"wild*", false, ""},
  };
  for (const Case& c : cases) {
    std::string problem;
    EXPECT_EQ(BooleanOutputPath(dir, c.typed, c.tix, &problem), c.expected) << c.typed;
    // A problem text is given exactly when the path is refused.
    EXPECT_EQ(problem.empty(), !c.expected.empty()) << c.typed;
  }
  // A long export directory and name keep their whole path and the forced extension.
  const std::string long_dir = "/srv/tomo/users/a-rather-long-export-directory/";
  const std::string name(28, 'n');
  EXPECT_EQ(BooleanOutputPath(long_dir, name, false, nullptr),
            long_dir + std::string(28, 'N') + ".TXT");
  // A missing slash after the directory is added, and the caller may pass null for the problem
  // text.
  EXPECT_EQ(BooleanOutputPath("/e", "x", true, nullptr), "/e/X.TIX");
  // An empty directory is refused, here too without a place for the problem text.
  EXPECT_EQ(BooleanOutputPath("", "x", true, nullptr), "");
}

}  // namespace
}  // namespace tomo::search::testing
