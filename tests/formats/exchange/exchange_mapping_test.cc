// The exchange text conversion and mapping, case by case: TeX and Unicode to code page 437
// with the counts of what was folded, the entry-to-record table, records that come back equal
// from their entry, dates, citation keys and line filling.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "formats/exchange/key_table.h"
#include "formats/exchange/mapping.h"
#include "formats/exchange/tex_text.h"
#include "formats/exchange/text_codec.h"
#include "tests/formats/exchange/key_oracle.h"

namespace tomo::exchange {
namespace {

using records::BibRecord;
using records::Field;

// ---- text -------------------------------------------------------------------------------------

TEST(ExchangeText, TexAndUnicodeFoldToCodePage437WithCounts) {
  // A row gives the input, whether it is TeX, the bytes wanted and the four counts the report must
  // show. Counts are per character or command: "\v{S}koda \l{}\'od\'z" folds three letters (S, l
  // and z lose their marks), while its ó has a byte of its own, \xA2, and is not counted.
  const struct {
    const char* in;
    bool tex;            // read as TeX first
    // Some literals are split after a \x escape, as in "\x87" "a", because a C++ hex escape takes
    // in as many hex digits as follow. Written in one piece, "\x87a" would be read as a single
    // escape too large for a char.
    const char* cp437;   // the stored bytes
    std::size_t folded;  // characters changed to a near form
    std::size_t replaced;
    std::size_t invalid;
    std::size_t commands;  // TeX commands kept as their names
  } cases[] = {
      {"M{\\\"u}ller", true, "M\x81ller", 0, 0, 0, 0},
      {"M\\\"uller", true, "M\x81ller", 0, 0, 0, 0},
      {"Caf\\'e \\c{c}a", true,
       "Caf\x82 \x87"
       "a",
       0, 0, 0, 0},
      {"Erd\\H{o}s", true, "Erdos", 1, 0, 0, 0},  // the letter exists, its code page lacks it
      {"\\v{S}koda \\l{}\\'od\\'z", true,
       "Skoda l\xA2"
       "dz",
       3, 0, 0, 0},
      {"{\\ss} {\\o} \\AE \\o x", true, "\xE1 o \x92ox", 2, 0, 0,
       0},  // a command word eats the blank after it
      {"\\emph{Stress} -- \\textbf{x}", true, "Stress -- x", 0, 0, 0, 0},
      {"50\\% \\& \\$5 \\#1 \\_", true, "50% & $5 #1 _", 0, 0, 0, 0},
      {"\\TeX{} and \\foo", true, "TeX and foo", 0, 0, 0, 1},
      {"Stra\xC3\x9F"
       "e \xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       false,
       "Stra\xE1"
       "e L\xA2"
       "dz",
       2, 0, 0, 0},
      {"\xE2\x80\x9CQuoted\xE2\x80\x9D \xE2\x80\x94 \xE2\x82\xAC"
       "5",
       false, "\"Quoted\" - EUR5", 4, 0, 0, 0},
      {"\xE2\x98\x83 snow \xE4\xB8\xAD", false, "? snow ?", 0, 2, 0, 0},
      {"caf\xE9 na\xEFve", false, "caf\x82 na\x8Bve", 0, 0, 2, 0},        // Latin-1 bytes
      {"\xCE\xB1\xCE\xB2 \xC2\xBD", false, "\xE0\xE1 \xAB", 1, 0, 0, 0},  // beta folds to ß
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // One report goes through both steps, so the command count from TexToText and the fold,
    // replace and invalid counts from Utf8ToCp437 end up side by side. It is made anew for each
    // row because the counts would otherwise add up across rows.
    TextReport report;
    // Rows not marked as TeX skip the first step, so their backslashes would be plain characters
    // and their command count stays 0.
    const std::string text = c.tex ? TexToText(c.in, &report) : std::string(c.in);
    EXPECT_EQ(Utf8ToCp437(text, &report), c.cp437);
    EXPECT_EQ(report.folded, c.folded);
    EXPECT_EQ(report.replaced, c.replaced);
    EXPECT_EQ(report.invalid, c.invalid);
    EXPECT_EQ(report.tex, c.commands);
  }
}

TEST(ExchangeText, EveryCodePage437ByteGoesToUtf8AndBack) {
  std::string all;
  // Starts at 1, so NUL is left out and the string holds the other 255 bytes, control codes
  // included. The loop variable is an int because an unsigned char could never reach 256 and the
  // loop would not end.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  TextReport report;
  EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(all), &report), all);
  // An equal string is not enough: a byte that came back only by folding to a near form would
  // still show up in the counts.
  EXPECT_TRUE(report.Clean());
}

TEST(ExchangeText, EscapedTexReadsBackAsTheSameText) {
  // The third text has three opening and three closing braces, so its sum is 0 even unescaped, but
  // its depth runs 1, 2, 1, 0, -1, 0. It is the text that needs the check inside the loop.
  for (const char* text : {"50% of $x_1 & {y} #2 ~ ^ \\ back", "plain", "{{}}}{", "a\\b{c}"}) {
    SCOPED_TRACE(text);
    const std::string escaped = EscapeTex(text);
    int depth = 0;  // BibTeX counts every brace: the escaped text keeps them balanced
    for (char c : escaped) {
      depth += c == '{' ? 1 : c == '}' ? -1 : 0;
      // Checked after each character, since a closing brace that comes too early would end a
      // BibTeX field there even if a later opening brace evens out the total.
      EXPECT_GE(depth, 0);
    }
    EXPECT_EQ(depth, 0);
    TextReport report;
    EXPECT_EQ(TexToText(escaped, &report), text);
    // Zero here means that the escapes EscapeTex writes are ones TexToText can resolve; an unknown
    // command would be kept as its name and counted.
    EXPECT_EQ(report.tex, 0u);
  }
}

// ---- entry to record --------------------------------------------------------------------------

Entry Article() {
  // The order of the Set calls matters to the tests below, which erase fields by position: title
  // is 0, journal 1, volume 2, pages 3 and year 4. A new field belongs after the year, or the
  // offsets in those cases have to move with it.
  Entry e;
  e.type = "article";
  e.key = "knuth84";
  e.authors = {"Knuth, Donald E."};
  e.Set("title", "Literate Programming");
  e.Set("journal", "The Computer Journal");
  e.Set("volume", "27");
  e.Set("pages", "97--111");
  e.Set("year", "1984");
  return e;
}

TEST(ExchangeMapping, EntryFieldsGoToTheirRecordFields) {
  // Each row changes a fresh article and looks at one field of the result. Two rows may make the
  // same change to look at two fields, as the price rows do: the amount 24.95 goes to Value, and
  // the full text with its currency to a note.
  const struct {
    const char* what;
    std::function<void(Entry&)> change;
    Field field;
    std::string expected;
  } cases[] = {
      {"authors joined", [](Entry& e) { e.authors.push_back("Plass, Michael F."); },
       Field::kAuthor1, "Knuth, Donald E.; Plass, Michael F."},
      {"editors when no authors",
       [](Entry& e) {
         e.authors.clear();
         e.editors = {"Lamport, Leslie"};
       },
       Field::kAuthor1, "Lamport, Leslie (ed.)"},
      {"editors after authors, marked",
       [](Entry& e) {
         // The name "others" stands for further people in BibTeX, so it becomes "et al." and,
         // being in the editor list, takes the "(ed.)" mark as well.
         e.editors = {"Lamport, Leslie", "others"};
       },
       Field::kAuthor1, "Knuth, Donald E.; Lamport, Leslie (ed.); et al. (ed.)"},
      {"title and subtitle", [](Entry& e) { e.Set("subtitle", "A Tool"); }, Field::kTitle1,
       "Literate Programming: A Tool"},
      {"publisher, address, year",
       [](Entry& e) {
         e.Set("publisher", "Addison-Wesley");
         e.Set("address", "Reading, MA");
       },
       Field::kPublisher1, "Reading, MA: Addison-Wesley, 1984"},
      {"month before the year", [](Entry& e) { e.Set("month", "November"); }, Field::kPublisher1,
       "November 1984"},
      {"a year that is no year in parentheses", [](Entry& e) { e.Set("year", "in press"); },
       Field::kPublisher1, "(in press)"},
      {"institution of a report",
       [](Entry& e) {
         e.type = "techreport";
         e.Set("institution", "Stanford");
       },
       Field::kPublisher1, "Stanford, 1984"},
      {"year of a date",
       [](Entry& e) {
         // Takes out the year (position 4), so that 1984 can only come from the date field set
         // next.
         e.fields.erase(e.fields.begin() + 4);
         e.Set("date", "1984-05-01");
       },
       Field::kPublisher1, "1984"},
      {"journal, volume, pages", [](Entry&) {}, Field::kPublisher2,
       "The Computer Journal, 27, 97--111"},
      {"number between volume and pages", [](Entry& e) { e.Set("number", "2"); },
       Field::kPublisher2, "The Computer Journal, 27(2), 97--111"},
      {"book title",
       [](Entry& e) {
         // Takes out the journal (position 1), so that the book title has the place at the front
         // of the line to itself.
         e.fields.erase(e.fields.begin() + 1);
         e.Set("booktitle", "Proc. X");
       },
       Field::kPublisher2, "Proc. X, 27, 97--111"},
      {"call number first",
       [](Entry& e) {
         // The ISBN is set first, so the call number must win by its rank and not by its place in
         // the entry.
         e.Set("isbn", "0-201-13447-0");
         e.Set("lccn", "QA76.6 .K644");
       },
       Field::kLocation, "QA76.6 .K644"},
      {"ISBN", [](Entry& e) { e.Set("isbn", "0-201-13447-0"); }, Field::kLocation, "0-201-13447-0"},
      {"type to Subject", [](Entry& e) { e.type = "inproceedings"; }, Field::kSubject,
       "InProceedings"},
      {"unknown type", [](Entry& e) { e.type = "weird"; }, Field::kSubject, "Misc"},
      {"subject of a misc entry",
       [](Entry& e) {
         e.type = "misc";
         e.Set("subject", "Chemistry");
       },
       Field::kSubject, "Chemistry"},
      {"keyword terms keep their words together",
       [](Entry& e) { e.Set("keywords", "literate programming, WEB;  TeX "); }, Field::kKeywords,
       "literate-programming, WEB; TeX"},
      {"keywords without delimiters stay", [](Entry& e) { e.Set("keywords", "cats dogs"); },
       Field::kKeywords, "cats dogs"},
      {"price", [](Entry& e) { e.Set("price", "US\\$24.95"); }, Field::kValue, "24.95"},
      {"price with its currency in a note", [](Entry& e) { e.Set("price", "US\\$24.95"); },
       Field::kNote1, "Price: US\\$24.95"},
      {"crossref in a note", [](Entry& e) { e.Set("crossref", "Knuth:CT-a"); }, Field::kNote1,
       "Crossref: Knuth:CT-a"},
      {"bibdate to Created", [](Entry& e) { e.Set("bibdate", "Fri Aug 25 18:30:45 2017"); },
       Field::kCreated, "25Aug17"},
      {"timestamp before bibdate",
       [](Entry& e) {
         // Set before the timestamp, so taking the first date field found would give 25Aug17 and
         // fail.
         e.Set("bibdate", "Fri Aug 25 18:30:45 2017");
         e.Set("timestamp", "2020-02-03");
       },
       Field::kCreated, "03Feb20"},
      {"no entry date: the year", [](Entry&) {}, Field::kCreated, "01Jan84"},
      {"no date at all: today", [](Entry& e) { e.fields.erase(e.fields.begin() + 4); },
       Field::kCreated, "21Dec26"},
      {"a date that names no day: the year", [](Entry& e) { e.Set("date", "1984/summer/"); },
       Field::kCreated, "01Jan84"},
      {"a date that names no day, no year: the date's year",
       [](Entry& e) {
         // Without a year field, the unreadable date still has to yield its leading 1988. In the
         // row before, the year field is there and gives 1984.
         e.fields.erase(e.fields.begin() + 4);
         e.Set("date", "1988/summer/");
       },
       Field::kCreated, "01Jan88"},
      {"lower-case key: LiCode alone", [](Entry&) {}, Field::kNote1, ""},
      {"mixed-case key: a note line too", [](Entry& e) { e.key = "Knuth:LP84"; }, Field::kNote1,
       "Key: Knuth:LP84"},
      {"note, URL, DOI each from a new line",
       [](Entry& e) {
         e.Set("doi", "10.1093/comjnl/27.2.97");
         e.Set("note", "Reprinted.");
       },
       Field::kNote2, "DOI: 10.1093/comjnl/27.2.97"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Entry e = Article();
    c.change(e);
    // The second argument is the date to use when the entry gives none. A fixed value keeps the
    // results the same on whatever day the test runs, and the "today" row expects exactly this
    // text.
    const MappedRecord m = EntryToRecord(e, "21Dec26");
    EXPECT_EQ(m.record.Text(c.field), c.expected);
  }
}

// A note item cut at ten lines is named by its field with what was kept of it, whatever colons
// its text holds; an item that finds no line left is named not kept.
TEST(ExchangeMapping, ANoteCutAtTenLinesIsNamedByItsField) {
  // The colon after "p. 3" is there on purpose. A report that took an item's name from its text up
  // to the first colon would name this one wrongly.
  std::string text = "See p. 3: the rest";
  while (text.size() < 800) text += " more words";
  for (const auto& [field, prefix] :
       std::vector<std::pair<std::string, std::string>>{{"note", ""}, {"abstract", "Abstract: "}}) {
    Entry e = Article();
    e.Set(field, text);
    const MappedRecord m = EntryToRecord(e, "21Dec26");
    std::vector<std::string> lines;
    for (int i = 1; i <= 10; ++i) lines.push_back(m.record.Note(i));
    // Joining undoes the line breaks, and taking off the prefix leaves only the field's own text.
    // The size of kept is then the number the report must give; for the abstract, the 10
    // characters of "Abstract: " are not counted.
    const std::string kept = JoinLines(lines, 70).substr(prefix.size());
    // A search from the end that is limited to position 0 is a test for "starts with": what was
    // kept must be an unbroken beginning of the text, with no blank lost or added at a line break.
    EXPECT_EQ(text.rfind(kept, 0), 0u) << kept;
    // Comparing with a list of one item also shows that nothing else in the entry was reported as
    // cut.
    EXPECT_EQ(m.cut, std::vector<std::string>{field + " (" + std::to_string(kept.size()) + " of " +
                                              std::to_string(text.size()) + " characters)"});
  }
  Entry full = Article();
  full.Set("note", text);
  // The note takes the ten lines before the abstract has its turn, so the abstract is listed in
  // not_kept and not among the cuts, short as it is.
  full.Set("abstract", "Comes after a note that fills every line.");
  EXPECT_EQ(EntryToRecord(full, "21Dec26").not_kept, std::vector<std::string>{"abstract"});
}

TEST(ExchangeMapping, WhatDoesNotFitIsCutAtAWordAndReported) {
  Entry e = Article();
  std::string title;
  // Gives 270 characters: ten words of 6 with their blank and thirty of 7. Three title lines of 70
  // cannot hold that. Filled word by word they take 66, 69 and 69 characters, which makes 206 when
  // joined with blanks and explains the bound of 200 below.
  for (int i = 0; i < 40; ++i) title += "word" + std::to_string(i) + " ";
  e.Set("title", title);
  e.Set("fjournal", "The Computer Journal (full)");
  // The address has 170 characters without a blank, so there is no word end at which to break it.
  e.Set("url", "https://example.org/" + std::string(150, 'x'));
  // This is 74 characters: 60 letters and the 14 of " Press Limited". With ", 1984" the line would
  // need 80, so the publisher is cut back to its first word and the line comes to 66.
  e.Set("publisher", std::string(60, 'p') + " Press Limited");
  const MappedRecord m = EntryToRecord(e, "21Dec26");
  EXPECT_EQ(m.not_kept, std::vector<std::string>{"fjournal"});
  // The title is cut after a whole word.
  const std::string kept = JoinLines(
      {m.record.Text(Field::kTitle1), m.record.Text(Field::kTitle2), m.record.Text(Field::kTitle3)},
      70);
  // The blank added to kept is what proves a whole word at the end. Without it, a title cut to
  // "word1" out of "word10" would pass too.
  EXPECT_EQ(title.rfind(kept + " ", 0), 0u) << kept;
  EXPECT_GT(kept.size(), 200u);
  // An assertion that stops the test, because the next lines read both elements. The count also
  // shows that the long address, broken over several lines, is not reported as cut.
  ASSERT_EQ(m.cut.size(), 2u);
  EXPECT_EQ(m.cut[0].rfind("title (", 0), 0u) << m.cut[0];
  // The publisher gives way; the year stays.
  EXPECT_EQ(m.cut[1], "publisher (60 of 74 characters)");
  EXPECT_EQ(m.record.Text(Field::kPublisher1), std::string(60, 'p') + ", 1984");
  // A URL longer than a line is cut into pieces of 70 and comes back whole.
  EXPECT_EQ(m.record.Note(1), "URL:");
  EXPECT_EQ(m.record.Note(2), ("https://example.org/" + std::string(150, 'x')).substr(0, 70));
  // Reading the record back must put the 70-character pieces together without blanks between them,
  // or the address would differ from the one in the entry.
  EXPECT_EQ(RecordToEntry(m.record).Get("url"), e.Get("url"));
  const std::vector<std::string> notes = m.Notes();
  // Stops here if the list is too short, since the next line reads its first element.
  ASSERT_GE(notes.size(), 2u);
  EXPECT_EQ(notes[0], "not kept: fjournal");
  Entry odd = Article();
  odd.type = "weird";
  // As Misc, its journal goes back as the book title, and the report says so.
  EXPECT_EQ(EntryToRecord(odd, "21Dec26").Notes(),
            (std::vector<std::string>{"unknown entry type weird: kept as Misc",
                                      "changed: journal (reads back as booktitle)"}));
}

// Records as a user types them, and their way back from their entry.
TEST(ExchangeMapping, RecordsComeBackEqualFromTheirEntry) {
  auto make = [](std::initializer_list<std::pair<Field, std::string>> fields) {
    BibRecord r;
    for (const auto& [f, v] : fields) r.SetText(f, v);
    return r;
  };
  // The names come to 75 characters, just too many for one line of 70. The literal is split before
  // "etinkaya" because the e would otherwise be read as part of the hex escape.
  const std::string long_names =
      "Aksin, \x99zge; T\x81rkmen, Hayati; Artok, Levent; \x80"
      "etinkaya, Bekir; Ni, Chaoying";
  bool cut = false;
  // The record below uses the breaks that FillLines makes itself. Had the names been divided by
  // hand at another word, the way back could fill the lines differently and the comparison would
  // fail for a reason that has nothing to do with the mapping.
  const std::vector<std::string> lines = FillLines(long_names, 2, 70, &cut);
  ASSERT_EQ(lines.size(), 2u);
  // Several values do not have the shape EntryToRecord gives its own output, such as a publisher
  // line ending in "London, 1993", "xvi + 169" as a source or "Stanford:, (1979, 1980)".
  // RecordToEntry has to divide them so that building the line again gives the same characters.
  // The third record has its key twice, in mixed case in a note and in upper case in the LiCode,
  // and both must return.
  const BibRecord cases[] = {
      make({{Field::kAuthor1, "Jones, Mary"},
            {Field::kTitle1, "Catalogues in practice"},
            {Field::kPublisher1, "Library Association, London, 1993"},
            {Field::kPublisher2, "Library Review, 42(1), 3-17"},
            {Field::kSubject, "Article"},
            {Field::kKeywords, "CATS; DOGS, BIRDS"},
            {Field::kCreated, "05Mar93"},
            {Field::kValue, "12.50"},
            {Field::kLocation, "Z695 .J66"}}),
      make({{Field::kAuthor1, lines[0]},
            {Field::kAuthor2, lines[1]},
            {Field::kTitle1, "Effect of immobilization on catalytic characteristics of saturated"},
            {Field::kTitle2, "Pd-N-heterocyclic carbenes in Mizoroki-Heck reactions"},
            {Field::kPublisher1, "2006"},
            {Field::kPublisher2, "J. Organomet. Chem., 691, 3027-3036"},
            {Field::kSubject, "Incollection"},
            {Field::kCreated, "01Jan06"},
            {Field::kLiCode, records::Pack6("aksin", 30)}}),
      make({{Field::kAuthor1, "World Health Organization"},
            {Field::kTitle1, "50% {braces} & $dollars$ #hash ~tilde ^caret \\back_slash"},
            {Field::kSubject, "Chemistry"},
            {Field::kKeywords, "cats dogs"},
            {Field::kCreated, "21Dec26"},
            {Field::kPublisher2, "xvi + 169"},
            {Field::kLocation, "0-201-13447-0"},
            {Field::kNote1, "Key: Mixed:Case"},
            {Field::kNote2, "A note of some length that goes on for a while and fills the whole"},
            {Field::kNote3, "line."},
            {Field::kNote4, "URL: https://example.org/a"},
            {Field::kLiCode, records::Pack6("MIXED:CASE", 30)}}),
      make({{Field::kTitle1, "No author at all"}, {Field::kCreated, "01Jan90"}}),
      make({{Field::kAuthor1, "Knuth, Donald E.; et al.; Lamport, Leslie (ed.); et al. (ed.)"},
            {Field::kTitle1, "Editors beside authors"},
            {Field::kPublisher1, "Reading, MA: Addison-Wesley, Summer 1984"},
            {Field::kPublisher2, "Proc. X, no. TR-17"},
            {Field::kSubject, "InProceedings"},
            {Field::kCreated, "01Jan84"}}),
      make({{Field::kAuthor1, "Lamport, Leslie (ed.)"},
            {Field::kTitle1, "Editors only, a year in words"},
            {Field::kPublisher1, "Stanford:, (1979, 1980)"},
            {Field::kPublisher2, "v. Appendix A"},
            {Field::kSubject, "Book"},
            {Field::kCreated, "01Jan90"}}),
  };
  for (const BibRecord& r : cases) {
    SCOPED_TRACE(r.Text(Field::kTitle1));
    // The fallback date 01Jan99 is not the Created of any record above, so a date lost on the way
    // shows up as a difference.
    const MappedRecord back = EntryToRecord(RecordToEntry(r), "01Jan99");
    for (Field f : records::kComparedTextFields) {
      EXPECT_EQ(back.record.Text(f), r.Text(f)) << records::Describe(f).name;
    }
    // Compared for records without a LiCode as well: for those the field has to come back empty,
    // and a key must not appear that the user did not enter.
    EXPECT_EQ(back.record.Text(Field::kLiCode), r.Text(Field::kLiCode));
    EXPECT_TRUE(back.not_kept.empty());
    EXPECT_TRUE(back.cut.empty());
  }
}

TEST(ExchangeMapping, DatesReadInTheUsualForms) {
  // Parts that are left out count as the first: "1998-05" gives 01May98 and "1998" gives 01Jan98.
  // The time of day and the zone name are passed over. A text that is no date gives an empty
  // string, and so does month 13, which is not reduced to its year.
  const struct {
    const char* text;
    const char* created;
  } cases[] = {
      {"2017-08-25", "25Aug17"},
      {"2017-08-25T10:00:00Z", "25Aug17"},
      {"2017/08/25", "25Aug17"},
      {"1998-05", "01May98"},
      {"1998", "01Jan98"},
      {"Fri Aug 25 18:30:45 2017", "25Aug17"},
      {"Wed Mar 2 08:33:46 1994", "02Mar94"},
      {"Mon Aug 24 15:33:43 MDT 1992", "24Aug92"},
      {"25 Aug 2017", "25Aug17"},
      {"25.08.2017", "25Aug17"},
      {"summer", ""},
      {"2017-13-01", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DateToCreated(c.text), c.created) << c.text;
  // By the rule for two digits below, these two results hold for a current year from 2026 to 2092.
  EXPECT_EQ(CreatedToIso("05Mar93"), "1993-03-05");
  EXPECT_EQ(CreatedToIso("21Dec26"), "2026-12-21");
  // Two digits name the latest year that is not after the current one.
  const struct {
    const char* created;
    int current_year;
    const char* iso;
  } window[] = {
      {"02Nov54", 2027, "1954-11-02"}, {"04Jan27", 2027, "2027-01-04"},
      {"01Jan28", 2027, "1928-01-01"}, {"01Jan00", 2027, "2000-01-01"},
      {"31Dec99", 2027, "1999-12-31"}, {"01Jan99", 2099, "2099-01-01"},
      {"01Jan05", 2104, "2005-01-01"},
  };
  for (const auto& w : window)
    EXPECT_EQ(CreatedToIso(w.created, w.current_year), w.iso) << w.created;
  // The form is strict: a day of one digit or an unknown month gives an empty string, not a guess.
  EXPECT_EQ(CreatedToIso("5Mar93"), "");
  EXPECT_EQ(CreatedToIso("05Xyz93"), "");
}

TEST(ExchangeMapping, CitationKeysAreMadeFromAuthorAndYearAndKeptUnique) {
  // The Created date is left empty unless a row needs it, so that a year in the key can be traced
  // to the publisher text.
  auto rec = [](std::string author, std::string publisher, std::string created = "") {
    BibRecord r;
    r.SetText(Field::kAuthor1, author);
    r.SetText(Field::kPublisher1, publisher);
    r.SetText(Field::kCreated, created);
    return r;
  };
  // The name is what stands before the first author's comma, with its blanks removed, or the last
  // word if there is no comma; accents are folded and "(ed.)" is left out. The year comes from the
  // publisher text, and from Created when that has none. With neither, as for "Paris", the key is
  // the name alone, and without an author it starts with "anon".
  const struct {
    BibRecord r;
    const char* key;
  } makes[] = {
      {rec("Knuth, Donald E.", "Addison-Wesley, 1984"), "Knuth1984"},
      {rec("Knuth, Donald E.; Plass, M.", "1984"), "Knuth1984"},
      {rec("\x9Arm\x81ller, K.", "1990"), "Urmuller1990"},  // Ü, ü in code page 437
      {rec("de la Fontaine, Jean", "Paris"), "delaFontaine"},
      {rec("Donald Knuth", "", "05Mar93"), "Knuth1993"},
      {rec("", "1999"), "anon1999"},
      {rec("World Health Organization (ed.)", "Geneva: WHO, 1990"), "Organization1990"},
      {rec("Lamport, Leslie (ed.); et al. (ed.)", "1986"), "Lamport1986"},
  };
  for (const auto& m : makes) EXPECT_EQ(KeyFromAuthorYear(m.r), m.key) << m.r.Text(Field::kAuthor1);

  // This one object remembers the keys it has given, so the results depend on the order of the
  // calls.
  CitationKeys keys;
  BibRecord stored = rec("Knuth, D.", "1984");
  // The stored key is in upper case and is read back in lower case. It still clashes with the made
  // Knuth1984, as keys are compared without case, and since a and b are gone it becomes
  // knuth1984c.
  stored.SetText(Field::kLiCode, records::Pack6("KNUTH1984", 30));
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) got.push_back(keys.Assign(rec("Knuth, D.", "1984")));
  got.push_back(keys.Assign(stored));  // a stored key that equals a made one, without case
  got.push_back(keys.Assign(rec("Lamport, L.", "1986")));
  EXPECT_EQ(got, (std::vector<std::string>{"Knuth1984", "Knuth1984a", "Knuth1984b", "knuth1984c",
                                           "Lamport1986"}));
  // Four keys were made from author and year: three for Knuth and one for Lamport. The stored one
  // does not count here, but it does count among the three that took a suffix.
  EXPECT_EQ(keys.generated(), 4u);
  EXPECT_EQ(keys.renamed(), 3u);
  // The thirty calls use up the plain key, a to z, and then aa, ab and ac, so the call after them
  // has to give ad.
  for (int i = 0; i < 30; ++i) keys.Assign(rec("Same", "2000"));
  EXPECT_EQ(keys.Assign(rec("Same", "2000")), "Same2000ad");  // after z comes aa
  // Each character that a key may not hold becomes one hyphen, and runs are not merged: the
  // closing brace and the quote after d give two.
  EXPECT_EQ(SafeKey("a b,c{d}\"e#f%g'h=i\\j~k"), "a-b-c-d--e-f-g-h-i-j-k");
}

// The keys given are those of the plain rule, each key tried with a, b, ... from the start
// against every key given so far, also when stored keys take suffixes a base will reach later,
// differ from it only in case, or are themselves a base with a suffix.
TEST(ExchangeMapping, CitationKeysTakeTheFirstFreeSuffixWhateverCameBefore) {
  // The empty strings stand for records without a stored key, which get the made Knuth1984. The
  // others are chosen to collide: a second Knuth1984a gets the suffix a and so meets knuth1984AA,
  // and Knuth1984z lies just before the step from one letter to two.
  const std::string stored[] = {
      "",           "",           "Knuth1984",   "knuth1984b",  "KNUTH1984C",
      "Knuth1984a", "Knuth1984z", "knuth1984AA", "Knuth1984ab", "Lamport1986",
      "a b"};
  BibRecord made;
  made.SetText(Field::kAuthor1, "Knuth, D.");
  made.SetText(Field::kPublisher1, "1984");
  CitationKeys keys;
  // Holds the keys given so far in lower case. It is the memory of the slow reference rule and is
  // kept apart from what CitationKeys remembers.
  std::set<std::string> taken;
  // A fixed start and unsigned arithmetic, which wraps by definition, give the same sequence on
  // every run, so a failing assignment number can be reproduced.
  std::uint32_t x = 12345;
  std::size_t renamed = 0;
  for (int i = 0; i < 3000; ++i) {
    x = x * 1103515245u + 12345u;
    // The upper bits are used because the low bits of such a generator repeat after very few
    // steps.
    const std::string& s = stored[(x >> 16) % std::size(stored)];
    // The base goes through SafeKey before the suffix is looked for, so "a b" competes as "a-b".
    const std::string base = SafeKey(s.empty() ? KeyFromAuthorYear(made) : s);
    const std::string want = testing::FirstFreeKey(taken, base);
    taken.insert(testing::LowerAscii(want));
    renamed += want != base;
    // Stops at the first difference: from there on the two sets of given keys differ, and later
    // mismatches would say nothing new.
    ASSERT_EQ(keys.Assign(made, s), want) << "assignment " << i << " of " << base;
  }
  EXPECT_EQ(keys.renamed(), renamed);
  // The list has nine different bases when case is ignored, and each can be given without a suffix
  // only once, so at least 2991 of the 3000 must be renamed. The bound guards against a change to
  // the list that leaves the suffix search hardly used.
  EXPECT_GT(renamed, 2900u);
}

// The citation keys' table: every text found again, with its count and mark, across the
// table's growth; texts that differ only in length, trailing NUL bytes or one byte are apart.
TEST(ExchangeKeyTable, FindsEveryTextAgainWithWhatWasKept) {
  KeyTable table;
  // Strings with NUL bytes are built with an explicit length, because a plain literal would end at
  // the first NUL and become a duplicate of "" or "a". The texts must all differ, as the first
  // loop expects a new slot for each.
  std::vector<std::string> texts = {"",
                                    std::string(1, '\0'),
                                    std::string(2, '\0'),
                                    "a",
                                    std::string("a\0", 2),
                                    "knuth1984",
                                    "knuth1984a",
                                    "knuth1984b",
                                    std::string(40, 'x'),
                                    std::string(41, 'x')};
  for (int i = 0; i < 20000; ++i) texts.push_back("key" + std::to_string(i * 7919));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Room is asked for one text at a time, not for the whole list at once, so that growth happens
    // while the table already holds texts, counts and marks that have to survive it.
    table.MakeRoom(1);
    KeyTable::Slot& s = table.Find(texts[i]);
    // A new text starts with count 0 and no mark. Any other value would mean that it was taken for
    // an earlier text.
    ASSERT_EQ(s.count, 0u) << i;
    ASSERT_FALSE(s.marked) << i;
    // Counts start at 1, so the first text too can be told from a slot that was never written.
    s.count = i + 1;
    s.marked = i % 2 == 0;
  }
  EXPECT_EQ(table.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The first loop let Find work out the hash; here the caller passes it in. Both ways must lead
    // to the same slot.
    const KeyTable::Slot& s = table.Find(texts[i], KeyTable::Hash(texts[i]));
    ASSERT_EQ(s.count, i + 1) << i;
    ASSERT_EQ(s.marked, i % 2 == 0) << i;
  }
  EXPECT_EQ(table.size(), texts.size());  // finding again adds nothing
  // Looking up an unknown text adds it with count 0, which is why the size checked next has grown
  // by one.
  EXPECT_EQ(table.Find("new").count, 0u);
  EXPECT_EQ(table.size(), texts.size() + 1);
}

// A base key made on its own (MakeBase, on any thread) and given later (Give) is the key of
// Assign, for stored and made keys alike.
TEST(ExchangeMapping, BaseKeysGivenInOrderAreTheKeysOfAssign) {
  BibRecord made;
  made.SetText(Field::kAuthor1, "M\x81ller, K.");
  made.SetText(Field::kPublisher1, "Springer, 1990");
  BibRecord stored = made;
  // Read back in lower case, this key is muller1990, which differs from the made Muller1990 only
  // in case, so the two kinds of record compete for the same suffixes.
  stored.SetText(Field::kLiCode, records::Pack6("MULLER1990", 30));
  BibRecord spaced;  // a key from the note, with characters a key may not hold
  spaced.SetNote(1, "Key: a b{c}");
  CitationKeys assign, give;
  std::vector<KeyBase> bases;
  std::vector<std::string> want;
  for (int i = 0; i < 60; ++i) {
    const BibRecord& r = i % 3 == 0 ? made : i % 3 == 1 ? stored : spaced;
    // The entry is built once and handed to both ways, so a difference in the keys can only come
    // from how they are given.
    const Entry e = RecordToEntry(r);
    want.push_back(assign.Assign(r, e));
    bases.emplace_back();
    // Called on the class and not on an object, so the base cannot depend on the keys given so
    // far. Suffixes are settled later, in Give, which therefore has to be called in record order.
    CitationKeys::MakeBase(r, e, &bases.back());
  }
  for (std::size_t i = 0; i < bases.size(); ++i) {
    // Filled beforehand to show that Give replaces the string and does not append to it.
    std::string key = "left over";
    give.Give(bases[i], &key);
    EXPECT_EQ(key, want[i]) << i;
  }
  // Fixed values as well, since two ways that were wrong in the same manner would still agree. The
  // stored key comes second and takes the suffix a; the note's key is first seen at 2 and again at
  // 5, where it takes its own a.
  EXPECT_EQ(want[0], "Muller1990");
  EXPECT_EQ(want[1], "muller1990a");
  EXPECT_EQ(want[2], "a-b-c-");
  EXPECT_EQ(want[5], "a-b-c-a");
  EXPECT_EQ(give.generated(), assign.generated());
  EXPECT_EQ(give.renamed(), assign.renamed());
}

TEST(ExchangeMapping, FillAndJoinAreInverses) {
  // The second text breaks after 69 letters, because a blank and the b would make 71; joining must
  // put that blank back. The last one has a word of 200 letters that must be divided inside, and
  // there joining must not add a blank.
  const std::string texts[] = {
      "short",
      std::string(69, 'a') + " b",
      "one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
      "fifteen sixteen",
      "URL: " + std::string(200, 'x') + " tail",
  };
  for (const std::string& t : texts) {
    // Starts as true here and as false further down, so both checks show that FillLines sets the
    // flag itself.
    bool cut = true;
    const std::vector<std::string> lines = FillLines(t, 10, 70, &cut);
    EXPECT_FALSE(cut);
    for (const std::string& l : lines) EXPECT_LE(l.size(), 70u);
    EXPECT_EQ(JoinLines(lines, 70), t);
  }
  bool cut = false;
  // One line is allowed, and the first word alone is one letter too long for it, so something is
  // left over and the flag must be set.
  EXPECT_EQ(FillLines(std::string(71, 'a') + " b c", 1, 70, &cut).size(), 1u);
  EXPECT_TRUE(cut);
}

}  // namespace
}  // namespace tomo::exchange
