/*
 * Checks the text made from a record in each citation style: plain, word processor, labelled and
 * the brief forms. Small helpers build a record from field and text pairs and return the finished
 * citation as a string, so most tests are tables of got and want handed to Check. The word
 * processor style is tested twice, first its author, title and publisher parts alone and then
 * whole citations built from them. The last tests cover the process-wide include flags and a
 * damaged length byte in the record's raw data.
 */
#include <gtest/gtest.h>

#include <string>

#include "export/citation/citation.h"
#include "formats/tix/tix.h"

namespace tomo::citation {
namespace {

using records::BibRecord;
using records::Field;
using records::NoteField;

// Fields that aren't listed are never set, which lets a case show what a missing line does to its
// neighbours.
BibRecord Make(std::initializer_list<std::pair<Field, std::string_view>> fields) {
  BibRecord r;
  for (const auto& [f, text] : fields) r.SetText(f, text);
  return r;
}

// Shared by several tests and const; a test that needs notes adds them to a copy.
const BibRecord kSmith = Make({{Field::kAuthor1, "Smith, J."},
                               {Field::kTitle1, "A study"},
                               {Field::kPublisher1, "Example Press"}});

// A record with every field of the citation in use.
BibRecord Full() {
  BibRecord r = Make({{Field::kAuthor1, "Smith, J."},
                      {Field::kAuthor2, "Jones, K"},
                      {Field::kTitle1, "Birds"},
                      {Field::kTitle2, "of the north"},
                      {Field::kTitle3, "and south"},
                      {Field::kPublisher1, "Example Press"},
                      {Field::kPublisher2, "1992"},
                      {Field::kLocation, "QL 1"},
                      {Field::kSubject, "Zoology"},
                      {Field::kKeywords, "BIRDS NORTH"},
                      {Field::kCreated, "05Mar93"}});
  // Notes are numbered from 1. With two of them the first and the following ones can be told
  // apart, since they are led in differently in the WP style.
  r.SetNote(1, "n1");
  r.SetNote(2, "n2");
  return r;
}

// Default settings have the location, subject and keywords included and the TAB on, as the cases
// without a settings argument show.
std::string Citation(const BibRecord& r, std::string_view style,
                     const CitationSettings& s = CitationSettings{}) {
  std::string out;
  AppendCitation(out, r, StyleFromText(style), s);
  return out;
}

// A failed write is reported here, but the text gathered so far is still returned for the caller's
// comparison.
std::string Brief(const BibRecord& r, std::string_view style) {
  std::string out;
  tix::StringSink sink(out);
  EXPECT_TRUE(WriteBriefCitation(sink, r, style).ok());
  return out;
}

// got is worked out while the table is being built, so the citations of a table have all been made
// before Check compares the first one.
struct TextCase {
  const char* name;
  std::string got;
  std::string want;
};

void Check(const TextCase* begin, const TextCase* end) {
  for (const TextCase* c = begin; c != end; ++c) {
    EXPECT_EQ(c->got, c->want) << c->name;
  }
}

// The whole text has to match, not its beginning: "WPX" and "LL" fall back to plain, as does the
// empty text. No style text is refused.
TEST(Citation, StyleTextsAreComparedInCapitals) {
  const std::pair<const char*, CitationStyle> cases[] = {
      {"L", CitationStyle::kLabelled},       {"l", CitationStyle::kLabelled},
      {"WP", CitationStyle::kWordProcessor}, {"wp", CitationStyle::kWordProcessor},
      {"Wp", CitationStyle::kWordProcessor}, {"None", CitationStyle::kPlain},
      {"ASCII", CitationStyle::kPlain},      {"", CitationStyle::kPlain},
      {"WPX", CitationStyle::kPlain},        {"LL", CitationStyle::kPlain},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(StyleFromText(text), want) << text;
}

TEST(Citation, EndPunctuationIsThreeRangesOfCodes) {
  // Runs through each byte value. The ranges are codes 33 to 47, 58 to 64 and 91 to 96, 28 codes
  // together.
  for (int c = 0; c < 256; ++c) {
    const bool want = (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`');
    EXPECT_EQ(EndsWithPunctuation(static_cast<unsigned char>(c)), want) << c;
  }
  // The boundaries named by the format: braces, bar, tilde and high bytes are not.
  for (unsigned char c : {'{', '|', '}', '~', ' ', '0', 'A', 'z', '\x7f', '\xaf'}) {
    // The cast to int prints the code in a failure message; a control or high byte would be
    // unreadable as a character.
    EXPECT_FALSE(EndsWithPunctuation(c)) << int(c);
  }
}

TEST(Citation, WordProcessorParts) {
  // The first flag of the placement asks for a TAB, the second says that this is the first field.
  // {true, true} gives "\tSmith.", {true, false} gives " Smith." because the TAB counts only at
  // the start, and {} puts nothing in front.
  auto author = [](std::string_view a1, std::string_view a2, AuthorPlacement where) {
    std::string out;
    AppendAuthorPart(out, Make({{Field::kAuthor1, a1}, {Field::kAuthor2, a2}}), where);
    return out;
  };
  auto title = [](std::string_view t1, std::string_view t2, std::string_view t3) {
    std::string out;
    AppendTitlePart(out, Make({{Field::kTitle1, t1}, {Field::kTitle2, t2}, {Field::kTitle3, t3}}));
    return out;
  };
  auto publisher = [](std::string_view p1, std::string_view p2) {
    std::string out;
    AppendPublisherPart(out, Make({{Field::kPublisher1, p1}, {Field::kPublisher2, p2}}));
    return out;
  };
  // Only the end of the last piece written decides on the period: "Birds:" followed by "a survey"
  // gains one, while "Why?" stays as it is. The odd case is publisher 2. "1992" gives "Example
  // Press 1992.", but "1992." brings a blank in front of the whole part, and the format keeps that
  // blank.
  const TextCase cases[] = {
      {"author ending in a period", author("Smith, J.", "", {}), "Smith, J."},
      {"second author lacking a period", author("Smith, J.", "Jones, K", {}),
       "Smith, J. Jones, K."},
      {"author without punctuation", author("Smith", "", {}), "Smith."},
      {"first field with TAB", author("Smith", "", {true, true}), "\tSmith."},
      {"not the first field", author("Smith", "", {false, false}), " Smith."},
      {"not first, TAB asked: still a blank", author("Smith", "", {true, false}), " Smith."},
      {"title alone", title("A study", "", ""), "A study."},
      {"title ending in a question mark", title("Why?", "", ""), "Why?"},
      {"three title lines", title("Birds", "of the north", "and south"),
       "Birds of the north and south."},
      {"title 3 without title 2 is not written", title("Birds", "", "and south"), "Birds."},
      {"punctuation of the last line counts", title("Birds:", "a survey", ""), "Birds: a survey."},
      {"publisher alone", publisher("Example Press", ""), "Example Press."},
      {"publisher 2 without punctuation", publisher("Example Press", "1992"),
       "Example Press 1992."},
      {"publisher 2 ending in a period starts with a blank", publisher("Example Press", "1992."),
       " Example Press 1992."},
      {"publisher 1 ending in punctuation", publisher("London:", ""), "London:"},
  };
  Check(std::begin(cases), std::end(cases));
}

TEST(Citation, Styles) {
  // Ten notes fill each note line, to show where the WP style changes from running on to ending
  // lines.
  BibRecord notes = kSmith;
  for (int i = 1; i <= 10; ++i) notes.SetNote(i, "n" + std::to_string(i));
  BibRecord sparse_notes = kSmith;
  sparse_notes.SetNote(2, "second");
  sparse_notes.SetNote(8, "eighth");
  // Three include flags, then the TAB. The next set is the reverse: nothing included but the TAB
  // on.
  const CitationSettings no_tab{true, true, true, false};
  const CitationSettings annotated{false, false, false, true};
  // Plain joins the two publisher lines with no blank, "Example Press1992", and WP sets no blank
  // between its parts, "Jones, K.Birds". The include flags drop location, subject and keywords but
  // never the notes. In the sparse case notes 2 and 8 each bring a leading blank, 8 ends its line,
  // and the closing line end follows: " second eighth\r\n\r\n". Labelled output ignores the
  // settings.
  const TextCase cases[] = {
      {"plain, every field", Citation(Full(), "None"),
       "\r\nSmith, J.\r\nJones, K\r\n     Birds\r\nof the north\r\nand south\r\n"
       "Example Press1992\r\n     QL 1\r\n     Zoology\r\n     BIRDS NORTH\r\n"
       "     n1\r\n     n2\r\n\r\n"},
      {"ASCII is plain", Citation(Full(), "ASCII"), Citation(Full(), "None")},
      {"plain without include flags", Citation(Full(), "None", annotated),
       "\r\nSmith, J.\r\nJones, K\r\n     Birds\r\nof the north\r\nand south\r\n"
       "Example Press1992\r\n     n1\r\n     n2\r\n\r\n"},
      {"plain without publisher and notes", Citation(Make({{Field::kTitle1, "T"}}), "None"),
       "\r\n     T\r\n\r\n"},
      {"plain: second lines need their first",
       Citation(Make({{Field::kAuthor2, "a2"}, {Field::kTitle2, "t2"}, {Field::kPublisher2, "p2"}}),
                "None"),
       "\r\n\r\n"},
      {"WP, TAB on", Citation(Full(), "WP"),
       "\r\n\tSmith, J. Jones, K.Birds of the north and south.Example Press 1992.\r\n"
       "     QL 1\r\n     Zoology\r\n     BIRDS NORTH\r\n\tn1 n2\r\n"},
      {"wp in small letters, TAB off", Citation(Full(), "wp", no_tab),
       "\r\nSmith, J. Jones, K.Birds of the north and south.Example Press 1992.\r\n"
       "     QL 1\r\n     Zoology\r\n     BIRDS NORTH\r\nn1 n2\r\n"},
      {"WP without include flags", Citation(Full(), "WP", annotated),
       "\r\n\tSmith, J. Jones, K.Birds of the north and south.Example Press 1992.\r\n"
       "\tn1 n2\r\n"},
      {"WP notes: 1 to 6 run on, 7 to 10 end lines", Citation(notes, "WP", no_tab),
       "\r\nSmith, J.A study.Example Press.\r\n"
       "n1 n2 n3 n4 n5 n6 n7\r\n n8\r\n n9\r\n n10\r\n\r\n"},
      {"WP notes without line 1", Citation(sparse_notes, "WP"),
       "\r\n\tSmith, J.A study.Example Press.\r\n second eighth\r\n\r\n"},
      {"labelled is the TIX record", Citation(Full(), "L"), tix::TixRecordText(Full())},
      {"labelled in small letters", Citation(Full(), "l", annotated), tix::TixRecordText(Full())},
  };
  Check(std::begin(cases), std::end(cases));
}

TEST(Citation, BriefForms) {
  // The brief ASCII form differs from the plain citation in three ways. An empty author still
  // gives a line, publisher 2 stands on a line of its own, and second lines don't need their
  // first: title 3 and publisher 2 alone give "\r\n\r\nt3\r\np2\r\n\r\n". WP brief keeps the rule,
  // so a lone title 2 leaves just the two line ends.
  const TextCase cases[] = {
      {"WP brief", Brief(kSmith, "WP"), "Smith, J.A study.Example Press.\r\n\r\n"},
      {"wp brief ignores the TAB setting", Brief(Full(), "wp"),
       "Smith, J. Jones, K.Birds of the north and south.Example Press 1992.\r\n\r\n"},
      {"WP brief of a record without parts", Brief(Make({{Field::kTitle2, "t2"}}), "WP"),
       "\r\n\r\n"},
      {"ASCII brief", Brief(Full(), "ASCII"),
       "\r\nSmith, J.\r\nJones, K\r\n     Birds\r\nof the north\r\nand south\r\n"
       "Example Press\r\n1992\r\n\r\n"},
      {"ASCII brief writes an empty author line", Brief(Make({{Field::kTitle1, "T"}}), "ASCII"),
       "\r\n\r\n     T\r\n\r\n"},
      {"ASCII brief writes second lines on their own",
       Brief(Make({{Field::kTitle3, "t3"}, {Field::kPublisher2, "p2"}}), "None"),
       "\r\n\r\nt3\r\np2\r\n\r\n"},
  };
  Check(std::begin(cases), std::end(cases));
}

TEST(Citation, ProcessWideSettingsAndAnnotatedScope) {
  const BibRecord r = Full();
  std::string out;
  tix::StringSink sink(out);
  {
    // The flags are off for as long as this object lives. The inner block ends that life before
    // the checks below, which expect them on again.
    IncludeFlagsOff annotated;
    EXPECT_FALSE(Settings().include_location);
    ASSERT_TRUE(WriteCitation(sink, r, "None").ok());
    EXPECT_EQ(out.find("QL 1"), std::string::npos);
  }
  EXPECT_TRUE(Settings().include_location && Settings().include_subject &&
              Settings().include_keywords);
  // The sink goes on writing into the same string, so the first citation has to be cleared away
  // before the second is searched.
  out.clear();
  ASSERT_TRUE(WriteCitation(sink, r, "None").ok());
  EXPECT_NE(out.find("     QL 1\r\n     Zoology\r\n     BIRDS NORTH\r\n"), std::string::npos);
}

TEST(Citation, DamagedLengthBytesAreCutToTheField) {
  BibRecord r;
  r.SetText(Field::kLocation, std::string(40, 'L'));
  // The byte at the field's offset holds the length of the text after it. Set to 255 it claims far
  // more than the field has, and the reader must stop at the field's 40 characters instead of
  // running into the next field.
  r.data()[records::Describe(Field::kLocation).offset] = 255;  // longer than the field
  EXPECT_EQ(FieldText(r, Field::kLocation), std::string(40, 'L'));
  // 0 and 11 lie just outside the note numbers 1 to 10 and give an empty text, not a neighbouring
  // note.
  EXPECT_EQ(NoteText(r, 0), "");
  EXPECT_EQ(NoteText(r, 11), "");
}

}  // namespace
}  // namespace tomo::citation
