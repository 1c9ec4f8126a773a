// Adding records through the entry form: what is filed and indexed, what is discarded, the
// clone, the note editor, the keyword check and help screens, and a lock held by another
// station while a record is filed.
#include <gtest/gtest.h>

#include "screens/records/entry_screen.h"
#include "screens/records/record_decisions.h"
#include "screens/records/record_screens.h"
#include "store/testing.h"
#include "tests/screens/records/screens_support.h"
#include "tests/support/other_station.h"

namespace tomo::records {
namespace {

using testing::FillForm;
using testing::KeyEntries;
using testing::MakeRecord;
namespace key = ui::key;

// Each test queues its keystrokes first and then calls AddRecords, which runs through them to its
// end. A callback given to display.Then takes its place in that same queue, so where it stands
// between the keys decides which screen it sees.
class AddRecordsTest : public testing::ScreensTest {};

TEST_F(AddRecordsTest, AFiledRecordIsStampedTidiedAndIndexedUnderEveryKey) {
  Start(2, "ADD");
  // The numbers are form fields: 1 author, 3 title, 6 publisher, 12 keywords. The keywords mix a
  // comma and a double blank on purpose, as both must come out as one blank in the filed text and
  // split the words in the index.
  FillForm(keys(),
           {{1, "Smith, J."}, {3, "A study"}, {6, "Example Press"}, {12, "ai,expert  systems"}});
  // Esc leaves the form, Y files the record and N declines to add another. The tests below end
  // their forms in the same way.
  keys().Key(key::kEsc).Type("Y").Type("N");
  AddRecords(ctx());

  ASSERT_EQ(store::RecordsInUse(ctx().s.DbFile), 1);
  const BibRecord r = Read(1);
  EXPECT_EQ(r.Text(Field::kAuthor1), "Smith, J.");
  EXPECT_EQ(r.Text(Field::kTitle1), "A study");
  EXPECT_EQ(r.Text(Field::kPublisher1), "Example Press");
  EXPECT_EQ(r.Text(Field::kKeywords), "ai expert systems");
  EXPECT_EQ(r.Text(Field::kValue), "");  // left at 000.00
  EXPECT_EQ(r.Text(Field::kCreated), Today());
  EXPECT_EQ(r.OwnerStamp(), (OwnerStampBytes{'A', 'D', 'D'}));
  EXPECT_EQ(Keys(1), (KeyEntries{{"SMITH, J.", 1}}));
  EXPECT_EQ(Keys(2), (KeyEntries{{"A STUDY", 1}}));
  // One entry for each word, in upper case, although the record itself keeps the words as typed.
  EXPECT_EQ(Keys(3), (KeyEntries{{"AI", 1}, {"EXPERT", 1}, {"SYSTEMS", 1}}));
  EXPECT_EQ(Keys(4), (KeyEntries{{MakeAuthorTitleKey(r), 1}}));
  EXPECT_EQ(ctx().s.OpenWindows, 0);
}

TEST_F(AddRecordsTest, TheFormShowsItsFieldsTitlesAndHelpLine) {
  Start(2, "ADD");
  std::string bottom;
  // The bottom line is caught while the form is waiting for a key. The other rows are read after
  // AddRecords has returned.
  run().display.Then([&] { bottom = run().display.shown().Line(25); });
  AddRecords(ctx());
  const ui::Screen& s = run().display.shown();
  EXPECT_NE(s.Line(2).find(" Add / Edit"), std::string::npos);
  EXPECT_NE(s.Line(2).find("  Add a Record  "), std::string::npos);
  // Interior row r is screen row r + 2, interior column c screen column c + 2.
  EXPECT_EQ(s.Line(4).substr(2, 6), " Auth:");
  // Line counts rows from 1 but substr counts from 0, so Line(7).substr(2, 6) is interior row 5,
  // columns 1 to 6.
  EXPECT_EQ(s.Line(7).substr(2, 6), "Title:");
  EXPECT_EQ(s.Line(14).substr(50, 8), "Created:");
  EXPECT_EQ(s.Line(14).substr(59, 7), Today());
  EXPECT_EQ(s.Line(16).substr(52, 6), "Value:");
  EXPECT_EQ(s.Line(16).substr(59, 6), "000.00");
  EXPECT_EQ(s.Line(18).substr(2, 6), " Keys:");
  EXPECT_EQ(s.Line(20).substr(2, 6), " Note:");
  EXPECT_EQ(
      bottom,
      " F1 = Help   \x19\x18 = move between fields   [Alt-V] Verify Keywords      ESC = Done ");
}

// The first case answers Yes and is still discarded: location, subject and keywords alone do not
// make a record. The second has an author and a title, and only the No keeps it out.
TEST_F(AddRecordsTest, RecordsThatAreNotFiled) {
  const struct {
    const char* name;
    std::vector<std::pair<int, std::string>> fields;
    const char* answer;
    const char* flashed;  // on the bottom line for 400 ms; empty: none
  } cases[] = {
      {"only location, subject and keywords",
       {{8, "Shelf 4"}, {10, "Logic"}, {12, "fuzzy"}},
       "Y",
       " Empty record. Discarding... "},
      {"answered No",
       {{1, "Smith"}, {3, "A study"}},
       "N",
       " Aborting this record. It will not be added to the database...                  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(2, "ADD");
    FillForm(keys(), c.fields);
    keys().Key(key::kEsc).Type(c.answer);
    AddRecords(ctx());
    EXPECT_EQ(store::RecordsInUse(ctx().s.DbFile), 0);
    EXPECT_TRUE(Flashed(c.flashed));
    EXPECT_EQ(run().paused_ms, 400);
    // An empty queue shows that the answer was really asked for and read, even for the record that
    // counts as empty.
    EXPECT_EQ(keys().queued(), 0u);
    EXPECT_FALSE(Shows("Add another record?"));  // the adding ended there
    EXPECT_EQ(ctx().s.OpenWindows, 0);
  }
}

TEST_F(AddRecordsTest, ACloneStartsWithEveryFieldOfTheRecordFiledLast) {
  Start(2, "ADD");
  FillForm(keys(), {{1, "Smith"},
                    {2, "Jones"},
                    {3, "A study"},
                    {5, "Part 3"},
                    {7, "London"},
                    {8, "QA 76"},
                    {9, "01Jan90"},
                    {10, "Logic"},
                    {11, "12.50"},
                    {12, "fuzzy"},
                    {13, "First note line"}});
  // Field 13 is the note, so FillForm ends inside the note editor, where Return starts a second
  // line. This Esc leaves only the editor; the next one leaves the form.
  keys().Key(key::kEnter).Type("second line").Key(key::kEsc);  // leaves the note editor
  // C in place of Y or N at the last question opens the form again, filled from the record just
  // filed.
  keys().Key(key::kEsc).Type("Y").Type("C");
  std::string bottom;
  // Queued after the C and before the next Esc, so it sees the cloned form's help line and not
  // that of the first form.
  run().display.Then([&] { bottom = run().display.shown().Line(25); });
  keys().Key(key::kEsc).Type("Y").Type("N");
  AddRecords(ctx());

  ASSERT_EQ(store::RecordsInUse(ctx().s.DbFile), 2);
  const BibRecord first = Read(1), second = Read(2);
  EXPECT_TRUE(RecordsEqual(first, second));
  // A date typed by the user is kept, in the clone too; today's date is only what a new form
  // starts with.
  EXPECT_EQ(second.Text(Field::kCreated), "01Jan90");
  EXPECT_EQ(second.Text(Field::kValue), "12.50");
  EXPECT_EQ(second.Note(1), "First note line");
  EXPECT_EQ(second.Note(2), "second line");
  EXPECT_EQ(second.Text(Field::kTitle3), "Part 3");
  EXPECT_EQ(
      bottom,
      " F1 = Help  \x19\x18 = between fields   [Alt-V] Verify Keywords      ESC = Done  Clone");
  // Two records may share a keyword: the index holds the same key once for each record number.
  EXPECT_EQ(Keys(3), (KeyEntries{{"FUZZY", 1}, {"FUZZY", 2}}));
}

TEST_F(AddRecordsTest, ANoteKeepsTenLinesOfSeventyCharacters) {
  Start(2, "ADD");
  FillForm(keys(), {{1, "Smith"}, {13, ""}});
  std::string note_line;
  for (int i = 1; i <= 12; ++i) {
    keys().Type("line " + std::to_string(i));
    if (i < 12) keys().Key(key::kEnter);
  }
  run().display.Then([&] { note_line = run().display.shown().Line(25); });
  keys().Key(key::kEsc).Key(key::kEsc).Type("Y").Type("N");
  AddRecords(ctx());
  const BibRecord r = Read(1);
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(r.Note(i), "line " + std::to_string(i));
  EXPECT_EQ(note_line,
            " F1 = Help                                                          ESC = Done  ");
}

// Ten full lines typed one after another (Return after each) all fit in the editor's 720
// bytes: the empty note lines of a new record below the cursor take none of them.
TEST_F(AddRecordsTest, TenFullNoteLinesTypedInANewRecordAreAllKept) {
  // Ten lines of 70 characters make 700, which leaves 20 of the 720 bytes for line ends. Any space
  // taken by empty lines below the cursor would cut the last lines short.
  Start(2, "ADD");
  FillForm(keys(), {{1, "Smith"}, {13, ""}});
  // The number at the start of each line makes a lost or shifted line show up in the comparison.
  // Each line fills the width exactly, so the Return typed after it must not leave an empty line
  // between two full ones.
  auto line = [](int i) {
    std::string l = "Line" + std::to_string(i) + " ";
    l.resize(records::kNoteLength, 'n');
    return l;
  };
  for (int i = 1; i <= 10; ++i) {
    keys().Type(line(i));
    if (i < 10) keys().Key(key::kEnter);
  }
  keys().Key(key::kEsc).Key(key::kEsc).Type("Y").Type("N");
  AddRecords(ctx());
  const BibRecord r = Read(1);
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(r.Note(i), line(i)) << "note line " << i;
}

// With word wrap switched off (^OW) a note line still stops at the 70 characters a note line
// keeps: what the editor shows is what is filed, nothing typed is cut away unseen.
TEST_F(AddRecordsTest, WithoutWordWrapANoteLineStopsAtSeventyCharacters) {
  Start(2, "ADD");
  FillForm(keys(), {{1, "Smith"}, {13, ""}});
  // Of the 73 characters typed, b, c and d are the 71st to 73rd and must be refused.
  keys().Key(key::Ctrl('O')).Type("W").Type(std::string(70, 'a') + "bcd");
  std::string shown;
  run().display.Then([&] { shown = run().display.shown().Line(14); });
  keys().Key(key::kEsc).Key(key::kEsc).Type("Y").Type("N");
  AddRecords(ctx());
  EXPECT_EQ(Read(1).Note(1), std::string(70, 'a'));
  // Screen row 14 is the note window's first line, its text from column 4.
  EXPECT_EQ(shown.substr(3, 73), std::string(70, 'a') + "   ");
}

// ---- the keyword check and the help screens ---------------------------------------------------

TEST_F(AddRecordsTest, TheKeywordCheckMarksTheWordsInUse) {
  // A hyphen joins words into one term, so the terms in use are DATABASE and EXPERT-SYSTEMS. That
  // is why SYSTEMS and EXPERT alone are expected without a mark.
  Seed({MakeRecord("Smith", "A study", "database expert-systems")});
  Start(2, "ADD");
  // The cases cover the separators (comma, semicolon, blank), a 26-letter word shown by its first
  // 20 letters, and eleven words of which the three by three grid shows the first nine.
  const struct {
    const char* keywords;
    std::vector<std::pair<std::string, bool>> shown;  // the grid, in order: word, marked
  } cases[] = {
      {"database, systems;x", {{"DATABASE", true}, {"SYSTEMS", false}, {"X", false}}},
      {"expert-systems expert", {{"EXPERT-SYSTEMS", true}, {"EXPERT", false}}},
      {"abcdefghijklmnopqrstuvwxyz", {{"ABCDEFGHIJKLMNOPQRST", false}}},
      {"a b c d e f g h i j k",
       {{"A", false},
        {"B", false},
        {"C", false},
        {"D", false},
        {"E", false},
        {"F", false},
        {"G", false},
        {"H", false},
        {"I", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keywords);
    BibRecord entry;
    entry.SetText(Field::kKeywords, c.keywords);
    ui::Screen s;
    // The screen is copied while the keyword window waits; the blank queued next closes it.
    run().display.Then([&] { s = run().display.shown(); });
    keys().Key(' ');
    VerifyKeywords(FormContextOf(ctx()), entry);
    // The window's interior starts at screen row 16, column 3; rows 4..6 hold the grid.
    const int cols[3] = {7, 31, 56};
    for (std::size_t i = 0; i < 9; ++i) {
      // For example, the fifth word (i = 4) is at row 15 + 4 + 1 = 20 and column 2 + 31 = 33. Its
      // mark stands two columns to the left, in column 31.
      const int row = 15 + 4 + static_cast<int>(i / 3), col = 2 + cols[i % 3];
      const std::string cell = s.Line(row).substr(col - 1, 20);
      const std::string mark = s.Line(row).substr(col - 3, 1);
      if (i < c.shown.size()) {
        EXPECT_EQ(cell.substr(0, c.shown[i].first.size()), c.shown[i].first);
        EXPECT_EQ(mark == "\xFB", c.shown[i].second) << c.shown[i].first;
      } else {
        // Places beyond the last word must be blank over their full width.
        EXPECT_EQ(cell, std::string(20, ' '));
      }
    }
    EXPECT_EQ(
        s.Line(25),
        "  \xFB = term is currently in use                        Press any key to continue ");
  }
  BibRecord empty;
  std::string row4;
  // With no keywords the message stands in the first grid row, screen row 19.
  run().display.Then([&] { row4 = run().display.shown().Line(19); });
  VerifyKeywords(FormContextOf(ctx()), empty);
  EXPECT_NE(row4.find(" No keywords to check for this record"), std::string::npos);
  EXPECT_EQ(ctx().s.OpenWindows, 0);
}

TEST_F(AddRecordsTest, AltVAndF1FromTheFormReturnToIt) {
  Seed({MakeRecord("Smith", "A study", "logic")});
  Start(2, "ADD");
  std::vector<std::string> seen;
  auto look = [&] { seen.push_back(Screen()); };
  FillForm(keys(), {{1, "Jones"}, {3, "Sets"}, {12, "logic sets"}});
  keys().Key(key::Alt('V'));
  run().display.Then(look);
  // The blank closes the keyword window, and F1 then opens the help for the form from the same
  // field.
  keys().Key(' ').Key(key::kF1);
  run().display.Then(look);
  keys().Key(' ').Key(key::kTab);  // into the note
  keys().Key(key::kF1);
  run().display.Then(look);
  // The blank closes the help and must not reach the editor, or the note would be filed as " A
  // note".
  keys().Key(' ').Type("A note").Key(key::kEsc);
  keys().Key(key::kEsc).Type("Y").Type("N");
  AddRecords(ctx());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[0].find("LOGIC"), std::string::npos);
  EXPECT_NE(seen[0].find("\xFB"), std::string::npos);
  EXPECT_NE(seen[1].find(" Editing Keystrokes "), std::string::npos);
  EXPECT_NE(seen[1].find("         Shift+Tab       ----      Previous field"), std::string::npos);
  EXPECT_NE(seen[2].find(" Note field editing "), std::string::npos);
  // The seeded record is number 1, so the one typed here is number 2.
  const BibRecord r = Read(2);
  EXPECT_EQ(r.Text(Field::kKeywords), "logic sets");
  EXPECT_EQ(r.Note(1), "A note");
}

TEST_F(AddRecordsTest, TheHelpScreensShowTheirTextsInPlace) {
  Start(2, "ADD");
  std::vector<std::string> form, note;
  auto at = [](std::string_view text) { return std::string(text); };
  run().display.Then([&] {
    for (int r = 1; r <= 25; ++r) form.push_back(run().display.shown().Line(r));
  });
  keys().Key(' ');
  run().display.Then([&] {
    for (int r = 1; r <= 25; ++r) note.push_back(run().display.shown().Line(r));
  });
  keys().Key(' ');
  EditingHelp(ConsoleContextOf(ctx()), false);
  EditingHelp(ConsoleContextOf(ctx()), true);
  ASSERT_EQ(form.size(), 25u);
  ASSERT_EQ(note.size(), 25u);
  // Interior row r is screen row r + 2; interior column 4 is screen column 6.
  auto line_at = [](const std::vector<std::string>& s, int row, std::string_view text) {
    // The vector counts from 0, so interior row r, screen row r + 2, is element r + 1; screen
    // column 6 is offset 5.
    return s[row + 1].substr(5, text.size()) == text;
  };
  EXPECT_TRUE(line_at(form, 2, "      Keys Pressed     Alternate   Action"));
  EXPECT_TRUE(line_at(form, 3, std::string(69, '\xC4')));  // centred: 76 - 69 leaves 3 left
  EXPECT_TRUE(
      line_at(form, 16, "      Control+Home       ----      Delete from start of field to cursor"));
  EXPECT_NE(form[19].find("Remember to place a '-' between multiple-word terms in the keys field"),
            std::string::npos);
  EXPECT_NE(form[1].find(" Editing Keystrokes "), std::string::npos);
  EXPECT_NE(form[22].find(" press any key "), std::string::npos);
  EXPECT_NE(note[1].find(" Note field editing "), std::string::npos);
  EXPECT_NE(note[3].find("TOMO/NET uses a built-in word processor for developing your note"),
            std::string::npos);
  EXPECT_TRUE(line_at(note, 10, "            ^N                     Insert line."));
  EXPECT_TRUE(
      line_at(note, 19, at("the edit window, the data beyond the 10th line will not be saved.")));
  EXPECT_EQ(ctx().s.OpenWindows, 0);
}

// ---- a lock held by another station -----------------------------------------------------------

TEST_F(AddRecordsTest, ALockHeldElsewhereAsksTryAgainAndTheTypedRecordIsKept) {
  // The database is kept from one pass to the next, so the count expected is 1 after the first and
  // 2 after the second.
  int filed = 0;
  for (const char* answer : {"Y", "N"}) {
    SCOPED_TRACE(answer);
    Stop();
    store::SetLockWaitScaleForTesting(1);
    tomo::testing::OtherStation other(
        db(),
        [](store::Fileblock* fb) {
          // The lock is taken and not released here; the other station holds it until Finish.
          store::FileblockLock(fb);
          return store::IsamSucceeded();
        },
        testing::kPlentyOfMemory);
    Start(2, "ADD");
    // Taken after Start, so that the setup does not meet the lock, and before AddRecords, so that
    // the first attempt to file does.
    other.RunWork();  // the other station holds the fileblock lock
    bool notice = false;
    run().display.on_flush = [&](const ui::Screen& sent) {
      // The notice is remembered across screens because row 25 may be overwritten before the run
      // ends.
      notice = notice || sent.Line(25).find(session::kLockWaitNotice) != std::string::npos;
    };
    std::string asked;
    FillForm(keys(), {{1, "Smith"}, {3, "Locked out"}});
    keys().Key(key::kEsc).Type("Y");
    // This runs while "Try again?" is on the screen. Freeing the lock before the answer is read
    // lets the next attempt succeed, whether it comes at once after Y or from the form after N.
    run().display.Then([&] {
      asked = Screen();
      EXPECT_EQ(other.Finish(), 0);  // the lock is free from now on
    });
    keys().Type(answer);
    // No: back in the form with the record as typed; filed at the next Yes.
    if (answer[0] == 'N') keys().Key(key::kEsc).Type("Y");
    keys().Type("N");
    AddRecords(ctx());
    // Put back before the checks, because a failing ASSERT_EQ leaves the test at once and would
    // skip it.
    store::SetLockWaitScaleForTesting(100);
    EXPECT_NE(asked.find("Try again?"), std::string::npos);
    EXPECT_NE(asked.find("One moment. Adding"), std::string::npos);
    EXPECT_TRUE(notice);  // row 25 told of the wait during the silent repeats
    ++filed;
    ASSERT_EQ(store::RecordsInUse(ctx().s.DbFile), filed);
    EXPECT_EQ(Read(filed).Text(Field::kTitle1), "Locked out");
    // One title key for each record filed: the attempt that met the lock must leave no extra key
    // behind.
    EXPECT_EQ(Keys(2).size(), static_cast<std::size_t>(filed));
    EXPECT_EQ(keys().queued(), 0u);
  }
  ExpectSound();
}

}  // namespace
}  // namespace tomo::records
