// The record browser: where it starts, stepping and its edges, deleted slots, the jump
// question, the commands a session may use, Save and Transfer, and the menus that reach the
// screens in a whole run of the program.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "apps/tomonet/tomonet.h"
#include "platform/printer.h"
#include "screens/records/record_decisions.h"
#include "screens/records/record_screens.h"
#include "tests/screens/records/screens_support.h"

namespace tomo::records {
namespace {

using testing::MakeRecord;
namespace key = ui::key;

// Binary mode keeps the CR LF pairs that the transfer test counts on. A file that cannot be opened
// gives an empty string, not an error, so a caller that needs the file must check that the text is
// there before comparing parts of it.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Has(const std::string& screen, std::string_view text) {
  return screen.find(text) != std::string::npos;
}

class BrowseTest : public testing::ScreensTest {
 protected:
  // Three records; record 2 erased when asked.
  void SeedThree(bool erase_second) {
    // The erased record needs a session of its own: a level 4 manager opens the database, reads
    // record 2, and hands that same copy to EraseRecord. Stop closes the session again, so the
    // test can start the one it wants to look through.
    Seed({MakeRecord("First author", "One"), MakeRecord("Second author", "Two"),
          MakeRecord("Third author", "Three")});
    if (!erase_second) return;
    Start(4, "MGR");
    parts_.push_back(Read(2));
    store::LockRetry retry;
    ASSERT_TRUE(EraseRecord(ctx().s.DbFile, 2, parts_.back(), retry).ok());
    Stop();
  }
  // Queues a look at the screen, then the command key.
  void Then(std::vector<std::string>& looks, int command) {
    // Look keeps the address of the new string and fills it only later, while the browser runs.
    // The vector must therefore not grow past its capacity in between, or the address would
    // dangle; callers reserve room before the first call. The look is queued ahead of the key, so
    // looks[i] is the screen just before key i acts, and the effect of key i shows in looks[i +
    // 1].
    looks.emplace_back();
    Look(&looks.back());
    keys().Key(command);
  }
  std::vector<BibRecord> parts_;
};

TEST_F(BrowseTest, StartsAtTheHighestNumberAndBeepsAtEitherEnd) {
  SeedThree(false);
  Start(1, "RDR");
  std::vector<std::string> looks;
  looks.reserve(8);
  Then(looks, 'F');
  Then(looks, 'B');
  Then(looks, 'B');
  Then(looks, 'B');
  Then(looks, 'Q');
  BrowseRecords(ctx());
  ASSERT_EQ(looks.size(), 5u);
  EXPECT_TRUE(Has(looks[0], " Database: BOOKS "));
  EXPECT_TRUE(Has(looks[0], " Rec: 3 of 3 "));
  EXPECT_TRUE(Has(looks[0], " Last Record "));
  EXPECT_TRUE(Has(looks[0], "Third author"));
  EXPECT_TRUE(Has(looks[1], " Rec: 3 of 3 "));  // Forward at the end stays
  EXPECT_TRUE(Has(looks[2], " Rec: 2 of 3 "));
  EXPECT_FALSE(Has(looks[2], " Last Record "));
  EXPECT_FALSE(Has(looks[2], " First Record "));
  EXPECT_TRUE(Has(looks[3], " Rec: 1 of 3 "));
  EXPECT_TRUE(Has(looks[3], " First Record "));
  EXPECT_TRUE(Has(looks[4], " Rec: 1 of 3 "));  // Back at the start stays
  EXPECT_EQ(run().display.beeps(), 4);          // 3, 3 again, 1, 1 again
  EXPECT_EQ(ctx().s.OpenWindows, 0);
}

TEST_F(BrowseTest, ADeletedSlotIsShownEmptyAndSteppedOver) {
  SeedThree(true);
  Start(1, "RDR");
  std::vector<std::string> looks;
  looks.reserve(4);
  Then(looks, 'B');
  // The printer below is a file in a temporary directory. If P sent anything, that file would
  // exist at the end, which is why its absence is the check.
  Then(looks, 'P');  // printing an empty slot does nothing
  Then(looks, 'B');
  Then(looks, 'Q');
  tomo::testing::TempDir dir;
  auto printer = platform::PrinterFor(dir / "lpt1");
  platform::SetPrinter(printer.get());
  BrowseRecords(ctx());
  // The global printer pointer is taken back before the local printer object is destroyed at the
  // end of the test.
  platform::SetPrinter(nullptr);
  EXPECT_TRUE(Has(looks[1], " Rec: 2 of 3 "));
  EXPECT_TRUE(Has(looks[1], "[ Empty record. Will be reused ]"));
  EXPECT_FALSE(Has(looks[1], "Second author"));
  EXPECT_TRUE(Has(looks[3], " Rec: 1 of 3 "));
  EXPECT_TRUE(Has(looks[3], "First author"));
  EXPECT_FALSE(std::filesystem::exists(dir / "lpt1"));
}

TEST_F(BrowseTest, TheJumpQuestion) {
  SeedThree(false);
  Start(1, "RDR");
  const struct {
    const char* typed;
    const char* shown;  // the frame after the jump (from record 3)
  } cases[] = {{"0", " Rec: 1 of 3 "},  {"2", " Rec: 2 of 3 "},   {"99999", " Rec: 3 of 3 "},
               {"-5", " Rec: 1 of 3 "}, {"two", " Rec: 3 of 3 "}, {"", " Rec: 3 of 3 "}};
  // Each case starts a new session, so the jump leaves from record 3 each time. Numbers out of
  // range go to the nearest end: 0 and -5 land on 1, 99999 on 3. Text that is no number, and an
  // empty answer, leave the browser on record 3.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Start(1, "RDR");
    std::string question, after;
    keys().Type("J");
    Look(&question);
    keys().Type(c.typed).Key(key::kEnter);
    Look(&after);
    keys().Type("Q");
    BrowseRecords(ctx());
    EXPECT_TRUE(Has(question, "Jump to record? "));
    EXPECT_TRUE(Has(after, c.shown));
    EXPECT_FALSE(Has(after, "Jump to record? "));
  }
}

TEST_F(BrowseTest, ADatabaseWithoutRecordsShowsAnEmptySlot) {
  Start(4, "MGR");
  std::vector<std::string> looks;
  looks.reserve(4);
  Then(looks, 'F');
  Then(looks, 'E');  // nothing to edit
  Then(looks, 'D');
  Then(looks, ' ');  // closes "Record already blank"
  keys().Type("Q");
  BrowseRecords(ctx());
  EXPECT_TRUE(Has(looks[0], " Rec: 0 of 0 "));
  EXPECT_TRUE(Has(looks[0], "[ Empty record. Will be reused ]"));
  // looks[2] was taken after E and before D, so it shows that no edit form was opened on the empty
  // slot.
  EXPECT_FALSE(Has(looks[2], " Edit "));
  EXPECT_TRUE(Has(looks[3], "Record already blank. Cannot be deleted."));
  EXPECT_EQ(store::RecordsInUse(ctx().s.DbFile), 0);
  EXPECT_EQ(ctx().s.OpenWindows, 0);
}

TEST_F(BrowseTest, SaveAndTransferAppendToTheExportDirectory) {
  Seed({MakeRecord("Smith, J.", "A study")});
  Start(3, "EDT");
  // Each command is given twice in one session, so that appending can be told from overwriting.
  keys().Type("SSTTQ");
  BrowseRecords(ctx());
  const std::string query = ReadWhole(inst_ / "users/edt/QUERY.TXT");
  const std::string transfer = ReadWhole(inst_ / "users/edt/TRANSFER.TIX");
  ASSERT_FALSE(query.empty());
  // Two equal halves mean the second Save added the same text after the first. The four-byte head
  // of the transfer file would spoil that comparison, so it is cut off there first.
  EXPECT_EQ(query.substr(query.size() / 2), query.substr(0, query.size() / 2));
  EXPECT_NE(query.find("Smith, J."), std::string::npos);
  // The head once, then the same record twice, each closed by its own "**" line.
  ASSERT_EQ(transfer.rfind("**\r\n", 0), 0u);
  const std::string records = transfer.substr(4);
  EXPECT_EQ(records.substr(records.size() / 2), records.substr(0, records.size() / 2));
  EXPECT_NE(records.find("Smith, J."), std::string::npos);
  // With a start position of 0, rfind matches only at the very beginning. This proves that the
  // second head was not written directly after the first.
  EXPECT_EQ(records.rfind("**\r\n", 0), std::string::npos);
  EXPECT_EQ(ctx().s.OpenWindows, 0);
}

TEST_F(BrowseTest, CommandsThatTheSessionMayNotUse) {
  Seed({MakeRecord("Smith", "A study")});
  // Level 0: Edit, Delete, Save and Transfer do nothing at all.
  Start(0, "ZZZ");
  std::vector<std::string> looks;
  looks.reserve(5);
  // No key is queued to close a message box, because at level 0 none may appear.
  for (int c : {'E', 'D', 'S', 'T', 'Q'}) Then(looks, c);
  BrowseRecords(ctx());
  for (const std::string& look : looks) EXPECT_FALSE(Has(look, "authorized"));
  EXPECT_FALSE(std::filesystem::exists(inst_ / "users/edt/QUERY.TXT"));
  // A read-only session: refused with the messages of the screens.
  Start(1, "RDR");
  // clear() empties the vector but keeps the room reserved for five strings, so the addresses
  // given to Look stay valid in this second round as well.
  looks.clear();
  // Each refusal puts up a box that the blank closes. The looks at index 1 and 3 are taken before
  // those blanks, with the box still on the screen.
  for (int c : {'E', ' ', 'S', ' ', 'Q'}) Then(looks, c);
  BrowseRecords(ctx());
  EXPECT_TRUE(Has(looks[1], " Use of this function is not authorized "));
  EXPECT_TRUE(Has(looks[3], " Use of this function is not authorized "));
  EXPECT_FALSE(std::filesystem::exists(inst_ / "users/edt/QUERY.TXT"));
}

TEST_F(BrowseTest, EditingFromTheBrowserShowsTheFiledRecord) {
  Seed({MakeRecord("Smith", "A study")});
  Start(3, "EDT");
  std::string after;
  // Two Tabs lead from field 1 to field 3, the title. Ctrl-Y clears the old title first; otherwise
  // the typed text would not be the whole field.
  keys().Type("E").Key(key::kTab).Key(key::kTab).Key(key::Ctrl('Y')).Type("Better title");
  keys().Key(key::kEsc).Type("Y");
  Look(&after);
  keys().Type("Q");
  BrowseRecords(ctx());
  EXPECT_TRUE(Has(after, "Better title"));
  EXPECT_EQ(Read(1).Text(Field::kTitle1), "Better title");
}

// The command bar takes row 25 alone: the status line the main loop drew there, and the one
// an edit redraws on its way back, leave no tail beside the bar.
TEST_F(BrowseTest, TheCommandBarLeavesNoTailOfTheStatusLine) {
  Seed({MakeRecord("Smith", "A study")});
  Start(3, "EDT");
  session::ShowStatusLine(ctx());
  std::string first, after_edit;
  run().display.Then([&] { first = run().display.shown().Line(25); });
  keys().Type("E").Key(key::kEsc).Type("Y");
  run().display.Then([&] { after_edit = run().display.shown().Line(25); });
  keys().Type("Q");
  BrowseRecords(ctx());
  const std::string bar = "ForwardBackEdit DeleteSaveTransferPrintJumpQuit";
  // The bar is 47 characters long, so 33 backdrop characters must fill the row up to column 80.
  // Comparing the whole row catches even a single leftover character of the status line.
  const std::string rest(80 - bar.size(), static_cast<char>(session::kBackdropChar));
  EXPECT_EQ(first, bar + rest);
  EXPECT_EQ(after_edit, bar + rest);
}

TEST_F(BrowseTest, TheCommandBarWithoutColours) {
  Seed({MakeRecord("Smith", "A study")});
  Start(1, "RDR", true);
  std::string bar;
  run().display.Then([&] { bar = run().display.shown().Line(25); });
  keys().Type("Q");
  BrowseRecords(ctx());
  EXPECT_EQ(bar.find('~'), std::string::npos);
  EXPECT_NE(bar.find("Forward"), std::string::npos);
  EXPECT_NE(bar.find("Transfer"), std::string::npos);
}

TEST(BrowseDecisions, SlotsAndJumpAnswers) {
  // The second argument counts the slots including slot 0, which holds no record. With 4 slots the
  // valid numbers are 1 to 3, so 9 becomes 3. With 1 or 0 slots the lower bound wins and the
  // answer is 1.
  EXPECT_EQ(ClampSlot(0, 4), 1);
  EXPECT_EQ(ClampSlot(9, 4), 3);
  EXPECT_EQ(ClampSlot(2, 4), 2);
  EXPECT_EQ(ClampSlot(5, 1), 1);
  EXPECT_EQ(ClampSlot(-3, 0), 1);
  // Blanks around the number are accepted, but the rest must be a number to its last character. A
  // negative number is still a number, and bringing it into range is the work of ClampSlot. Twenty
  // digits overflow and count as no answer.
  EXPECT_EQ(ParseJump(" 12 "), 12);
  EXPECT_EQ(ParseJump("-1"), -1);
  EXPECT_EQ(ParseJump("1.5"), std::nullopt);
  EXPECT_EQ(ParseJump("12a"), std::nullopt);
  EXPECT_EQ(ParseJump(""), std::nullopt);
  EXPECT_EQ(ParseJump("99999999999999999999"), std::nullopt);
}

// ---- through the menus --------------------------------------------------------------------

TEST(RecordScreensInTheProgram, ListAndAddRunTheRecordScreens) {
  session::testing::Installation inst;
  inst.AddStandardUsers();
  inst.AddDatabase("BOOKS");
  {
    session::testing::TomonetRun run(inst);
    run.Login("ADDER", "add2").Keys("MA");
    run.display.Type("Menu item").Key(key::kTab).Key(key::kTab).Type("Added through the menu");
    run.display.Key(key::kEsc).Type("YN");
    run.Keys("L");  // the main menu again: the browser
    run.Go();
    EXPECT_EQ(run.result.exit_code, 0);
    // The database started empty, so the record added through the form is number 1 of 1.
    EXPECT_NE(run.Screen().find(" Rec: 1 of 1 "), std::string::npos);
    EXPECT_NE(run.Screen().find("Added through the menu"), std::string::npos);
    EXPECT_EQ(run.Screen().find(session::kNotYetAvailable), std::string::npos);
  }
}

}  // namespace
}  // namespace tomo::records
