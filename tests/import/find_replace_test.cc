// The global replacement's text rules and the lines each field stands for.
#include "import/find_replace.h"

#include <gtest/gtest.h>

namespace tomo::import {
namespace {

using records::Field;

// ignore_case affects the search alone; the replacement goes in as typed, so "FuZzY" becomes
// "Crisp". Without a match the text comes back unchanged.
TEST(FindReplaceText, ReplacesOnlyTheFirstOccurrenceAsFoundWithOrWithoutCase) {
  const struct {
    const char* text;
    const char* find;
    const char* replacement;
    bool ignore_case;
    bool matches;
    const char* result;
  } cases[] = {
      {"fuzzy logic and fuzzy sets", "fuzzy", "crisp", false, true, "crisp logic and fuzzy sets"},
      {"Fuzzy Logic", "FUZZY", "crisp", true, true, "crisp Logic"},
      {"Fuzzy Logic", "FUZZY", "crisp", false, false, "Fuzzy Logic"},
      {"on the FuZzY side", "fuzzy", "Crisp", true, true, "on the Crisp side"},
      {"a theory of sets", " of", "", false, true, "a theory sets"},
      {"M\x81ller", "M\x9A", "Mu", true, true, "Muller"},  // code page 437 case table
      {"", "x", "y", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // MatchesText takes the phrase first, ReplaceFirst the text; both are plain strings here, so a
    // mix-up would compile.
    EXPECT_EQ(MatchesText(c.find, c.text, c.ignore_case), c.matches);
    EXPECT_EQ(ReplaceFirst(c.text, c.find, c.replacement, c.ignore_case), c.result);
  }
}

TEST(FindReplaceLines, EachFieldStandsForItsLinesInTheirOrder) {
  auto fields = [](ReplaceField f) {
    std::vector<Field> out;
    for (const ReplaceLine& l : LinesOf(f)) out.push_back(l.field);
    return out;
  };
  EXPECT_EQ(fields(ReplaceField::kAuthor), (std::vector<Field>{Field::kAuthor1, Field::kAuthor2}));
  EXPECT_EQ(fields(ReplaceField::kTitle),
            (std::vector<Field>{Field::kTitle1, Field::kTitle2, Field::kTitle3}));
  std::vector<Field> note;
  // Note 6 comes after note 10. The order itself is checked, so the list must not be sorted.
  for (int i : {1, 2, 3, 4, 5, 7, 8, 9, 10, 6}) note.push_back(records::NoteField(i));
  EXPECT_EQ(fields(ReplaceField::kNote), note);
  EXPECT_TRUE(LinesOf(ReplaceField::kAuthor)[1].trim_trailing);
  EXPECT_FALSE(LinesOf(ReplaceField::kTitle)[0].trim_trailing);
  EXPECT_EQ(LinesOf(ReplaceField::kLocation)[0].width, 40u);
  EXPECT_EQ(LinesOf(ReplaceField::kSubject)[0].width, 30u);
}

TEST(FindReplaceLines, ProposalsTrimAuthorsAndCutToTheWidth) {
  records::BibRecord r;
  r.SetText(Field::kAuthor1, "Smith, J.   ");
  // 28 and 2 characters fill the 30 of a subject. Replacing "xy" by "xyz" makes 31, and the cut
  // takes the z off again, so the proposal equals the old line although the phrase matched.
  r.SetText(Field::kSubject, std::string(28, 'a') + "xy");
  r.SetText(Field::kTitle1, "Nothing to see");
  ReplaceSpec spec{ReplaceField::kAuthor, "J.", "John", false};
  // The three blanks behind the author are gone from the proposal, as trim_trailing asks.
  EXPECT_EQ(*ProposedLine(r, LinesOf(ReplaceField::kAuthor)[0], spec), "Smith, John");
  spec = {ReplaceField::kSubject, "xy", "xyz", false};
  EXPECT_EQ(*ProposedLine(r, LinesOf(ReplaceField::kSubject)[0], spec),
            std::string(28, 'a') + "xy");  // 31 characters cut to 30
  spec = {ReplaceField::kTitle, "fuzzy", "crisp", true};
  // A line without the phrase gives no proposal, so the result must be tested before it is
  // dereferenced.
  EXPECT_FALSE(ProposedLine(r, LinesOf(ReplaceField::kTitle)[0], spec));
}

TEST(FindReplaceLines, AcceptedLinesAreReplacedInTheFreshCopyWhereTheyStillMatch) {
  const ReplaceSpec spec{ReplaceField::kTitle, "fuzzy", "crisp", false};
  const auto lines = LinesOf(ReplaceField::kTitle);
  records::BibRecord fresh;
  fresh.SetText(Field::kTitle1, "Edited: fuzzy sets");    // another station's edit, still a match
  fresh.SetText(Field::kTitle2, "no longer the phrase");  // the match was edited away
  // Both lines are passed as accepted, but each is matched again in the fresh copy. Title1 still
  // has the phrase and is replaced; Title2 does not and is left alone, so the count is 1 and not
  // 2.
  EXPECT_EQ(ApplyLines(fresh, {lines[0], lines[1]}, spec), 1);
  EXPECT_EQ(fresh.Text(Field::kTitle1), "Edited: crisp sets");
  EXPECT_EQ(fresh.Text(Field::kTitle2), "no longer the phrase");
}

}  // namespace
}  // namespace tomo::import
