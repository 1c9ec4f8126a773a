// The maintenance screens of import and global change, run through tomonet's menus on a
// scripted display over a real installation.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "import/find_replace.h"
#include "records/bib_fileblock.h"
#include "screens/import/screens.h"
#include "session/menus.h"
#include "store/testing.h"
#include "tests/import/import_support.h"
#include "tests/support/other_station.h"

namespace tomo::import {
namespace {

using records::Field;
using session::testing::Installation;
using session::testing::TomonetRun;
using testing::Rec;
using tomo::testing::OtherStation;

bool Shows(const TomonetRun& run, const std::string& text) {
  return run.Screen().find(text) != std::string::npos;
}

class MaintenanceScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_.AddStandardUsers();
    inst_.AddDatabase("BOOKS");
    name_ = inst_ / "BOOKS";
  }
  Installation inst_;
  std::string name_;
};

TEST_F(MaintenanceScreens, ValueTotalCountsLiveRecordsAndShowsTheTotal) {
  testing::Fill(name_, {Rec("A", "a", "12.50"), Rec("B", "b", "$3.25"), Rec("C", "c", ""),
                        Rec("D", "d", "99")});
  testing::EraseRecordNo(name_, 4);
  TomonetRun run(inst_);
  run.Login("ADDER", "add2").Keys("MV");
  run.Go();
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_TRUE(Shows(run, "Number of valid records: 3")) << run.Screen();
  EXPECT_TRUE(Shows(run, "Total value (all items): $ 15.75"));
  EXPECT_TRUE(Shows(run, " press any key to continue "));
  EXPECT_TRUE(Shows(run, " Total of Value field for database "));
}

TEST_F(MaintenanceScreens, ValueTotalOfAnEmptyDatabase) {
  TomonetRun run(inst_);
  run.Login("ADDER", "add2").Keys("MV");
  run.Go();
  EXPECT_TRUE(Shows(run, "Number of valid records: 0"));
  EXPECT_TRUE(Shows(run, "Total value (all items): $  0.00"));
}

// Log-in as ADMIN, G, Continue, the field's letter, find, replacement, ignore case, begin.
TomonetRun& StartReplace(TomonetRun& run, char field, const std::string& find,
                         const std::string& replacement, bool ignore_case) {
  run.Login("ADMIN", "admin5").Keys("MG").Keys("Y").Keys(std::string(1, field));
  run.Keys(find).Key(ui::key::kEnter).Keys(replacement).Key(ui::key::kEnter);
  return run.Keys(ignore_case ? "Y" : "N").Keys("Y");
}

TEST_F(MaintenanceScreens, ReplacingAnAuthorMovesItsKeys) {
  testing::Fill(name_, {Rec("Smith, J.", "Fuzzy sets"), Rec("Brown", "Other"),
                        Rec("smith and smith", "Lower")});
  TomonetRun run(inst_);
  // Record 1 is reviewed and accepted; record 3 does not match with case.
  StartReplace(run, 'A', "Smith", "Jones", false).Keys("Y");
  run.Go();
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_TRUE(Shows(run, "1 change(s) made.")) << run.Screen();
  EXPECT_TRUE(Shows(run, "Case-sensitive matching was used."));
  const auto slots = testing::Slots(name_);
  EXPECT_EQ(slots[0].Text(Field::kAuthor1), "Jones, J.");
  EXPECT_EQ(slots[0].Text(Field::kTitle1), "Fuzzy sets");
  EXPECT_EQ(slots[2].Text(Field::kAuthor1), "smith and smith");
  EXPECT_EQ(testing::Find(name_, records::kAuthorKeyNo, "JONES, J."), std::vector<store::RecNo>{1});
  EXPECT_TRUE(testing::Find(name_, records::kAuthorKeyNo, "SMITH, J.").empty());
  EXPECT_EQ(testing::Find(name_, records::kAuthorTitleKeyNo, records::MakeAuthorTitleKey(slots[0])),
            std::vector<store::RecNo>{1});
}

// The screen tells the user to put spaces before and after the find and replace texts so
// that only whole words change: the spaces typed are part of the texts, so " ai " does not
// change the "ai" inside "maintain", and the replacement keeps its spaces.
TEST_F(MaintenanceScreens, SpacesAroundTheFindAndReplaceTextsAreKept) {
  testing::Fill(name_, {Rec("Smith", "Ways to maintain ai systems")});
  TomonetRun run(inst_);
  StartReplace(run, 'T', " ai ", " AI ", false).Keys("Y");
  run.Go();
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_TRUE(Shows(run, "1 change(s) made.")) << run.Screen();
  EXPECT_EQ(testing::Slots(name_)[0].Text(Field::kTitle1), "Ways to maintain AI systems");

  // A replacement of one blank joins the words on either side with one blank, and a find
  // text of blanks only is no text: the function ends without searching.
  TomonetRun word(inst_);
  StartReplace(word, 'T', " AI ", " ", false).Keys("Y");
  word.Go();
  EXPECT_EQ(testing::Slots(name_)[0].Text(Field::kTitle1), "Ways to maintain systems");
  TomonetRun blanks(inst_);
  blanks.Login("ADMIN", "admin5").Keys("MGYT").Keys("   ").Key(ui::key::kEnter).Keys("x");
  blanks.Go();
  EXPECT_FALSE(Shows(blanks, "Replace with >>")) << blanks.Screen();
  EXPECT_EQ(testing::Slots(name_)[0].Text(Field::kTitle1), "Ways to maintain systems");
}

TEST_F(MaintenanceScreens, NoToEveryReviewLeavesTheDatabaseAsItWas) {
  testing::Fill(name_, {Rec("Smith", "Fuzzy sets"), Rec("Smithers", "Fuzzy logic")});
  const auto before = testing::Slots(name_);
  TomonetRun run(inst_);
  StartReplace(run, 'T', "FUZZY", "Crisp", true).Keys("NN");
  run.Go();
  EXPECT_TRUE(Shows(run, "No matches found, no changes made.")) << run.Screen();
  EXPECT_TRUE(Shows(run, "Case was ignored during find and replace."));
  EXPECT_EQ(testing::Slots(name_), before);
}

// Every line a field stands for is reviewed, the second author, title and publisher lines as
// the first: No to them leaves them. The review rows hold the texts alone (the title's too):
// nothing of the lines written there before shows after a shorter text.
TEST_F(MaintenanceScreens, EverySecondLineIsReviewedAndTheReviewRowsHoldOnlyTheTexts) {
  struct Case {
    char field;
    Field first, second, third;  // third: kDeleteMark when the field has two lines
  };
  const Case cases[] = {
      {'A', Field::kAuthor1, Field::kAuthor2, Field::kDeleteMark},
      {'T', Field::kTitle1, Field::kTitle2, Field::kTitle3},
      {'P', Field::kPublisher1, Field::kPublisher2, Field::kDeleteMark},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    records::BibRecord r = Rec("", "");
    r.SetText(c.first, "Old");
    r.SetText(c.second, "Old two");
    if (c.third != Field::kDeleteMark) r.SetText(c.third, "Old three");
    Installation inst;
    inst.AddStandardUsers();
    inst.AddDatabase("BOOKS");
    testing::Fill(inst / "BOOKS", {r});
    TomonetRun run(inst);
    StartReplace(run, c.field, "Old", "New", false);
    std::string first_review, second_review;
    run.display.Then([&] { first_review = run.Screen(); });
    run.Keys("Y");
    run.display.Then([&] { second_review = run.Screen(); });
    run.Keys(c.third != Field::kDeleteMark ? "NY" : "N");
    run.Go();
    EXPECT_EQ(run.result.exit_code, 0);
    const int made = c.third != Field::kDeleteMark ? 2 : 1;
    EXPECT_TRUE(Shows(run, std::to_string(made) + " change(s) made.")) << run.Screen();
    const auto slots = testing::Slots(inst / "BOOKS");
    EXPECT_EQ(slots[0].Text(c.first), "New");
    EXPECT_EQ(slots[0].Text(c.second), "Old two");
    if (c.third != Field::kDeleteMark) {
      EXPECT_EQ(slots[0].Text(c.third), "New three");
    }
    // Window rows 5 and 8 from column 2 are screen rows 7 and 10 from column 5, 72 wide.
    const auto row = [](const std::string& screen, int r) {
      std::istringstream in(screen);
      std::string line;
      for (int i = 1; i <= r; ++i) std::getline(in, line);
      return line.substr(4, 72);
    };
    EXPECT_EQ(row(first_review, 7), "Old" + std::string(69, ' ')) << first_review;
    EXPECT_EQ(row(first_review, 10), "New" + std::string(69, ' ')) << first_review;
    EXPECT_EQ(row(second_review, 7), "Old two" + std::string(65, ' ')) << second_review;
    EXPECT_EQ(row(second_review, 10), "New two" + std::string(65, ' ')) << second_review;
  }
}

TEST_F(MaintenanceScreens, AutomaticChangesTheRestWithoutAskingAndIgnoreCaseKeepsTheRest) {
  testing::Fill(name_, {Rec("A", "fuzzy sets"), Rec("B", "More FUZZY sets"), Rec("C", "Fuzzy")});
  TomonetRun run(inst_);
  StartReplace(run, 'T', "FUZZY", "crisp", true).Keys("A");
  run.Go();
  EXPECT_TRUE(Shows(run, "3 change(s) made.")) << run.Screen();
  const auto slots = testing::Slots(name_);
  EXPECT_EQ(slots[0].Text(Field::kTitle1), "crisp sets");
  EXPECT_EQ(slots[1].Text(Field::kTitle1), "More crisp sets");
  EXPECT_EQ(slots[2].Text(Field::kTitle1), "crisp");
  EXPECT_EQ(testing::Find(name_, records::kTitleKeyNo, "MORE CRISP SETS"),
            std::vector<store::RecNo>{2});
}

TEST_F(MaintenanceScreens, QuitStopsAtOnceAndKeywordsAreIndexedAgain) {
  testing::Fill(name_, {Rec("A", "a", "", "logic sets"), Rec("B", "b", "", "logic")});
  TomonetRun run(inst_);
  StartReplace(run, 'K', "logic", "fuzzy", false).Keys("YQ");
  run.Go();
  EXPECT_FALSE(Shows(run, "Find / Replace complete"));
  const auto slots = testing::Slots(name_);
  EXPECT_EQ(slots[0].Text(Field::kKeywords), "fuzzy sets");
  EXPECT_EQ(slots[1].Text(Field::kKeywords), "logic");
  EXPECT_EQ(testing::Find(name_, records::kKeywordKeyNo, "FUZZY"), std::vector<store::RecNo>{1});
  EXPECT_EQ(testing::Find(name_, records::kKeywordKeyNo, "LOGIC"), std::vector<store::RecNo>{2});
}

TEST_F(MaintenanceScreens, NoteLinesAreOfferedInTheirOrderAndDeletedSlotsSkipped) {
  records::BibRecord r = Rec("A", "a");
  for (int i = 1; i <= 10; ++i) r.SetNote(i, "line " + std::to_string(i) + " old");
  testing::Fill(name_, {Rec("Gone", "old"), r});
  testing::EraseRecordNo(name_, 1);
  TomonetRun run(inst_);
  // Yes to the first review only, then No to the nine others: line 1 alone changes.
  StartReplace(run, 'N', "old", "new", false).Keys("YNNNNNNNNN");
  run.Go();
  EXPECT_TRUE(Shows(run, "1 change(s) made.")) << run.Screen();
  const auto slots = testing::Slots(name_);
  EXPECT_EQ(slots[1].Note(1), "line 1 new");
  for (int i = 2; i <= 10; ++i) EXPECT_EQ(slots[1].Note(i), "line " + std::to_string(i) + " old");
  EXPECT_FALSE(records::RecordIsLive(slots[0]));
}

TEST_F(MaintenanceScreens, ALevelThreeUserCannotReplaceInANetworkDatabase) {
  testing::Fill(name_, {Rec("Smith", "Fuzzy sets")});
  const auto before = testing::Slots(name_);
  TomonetRun run(inst_);
  run.Login("EDITOR", "edit3").Keys("MG").Keys("Y").Keys("A");
  run.Go();
  EXPECT_FALSE(Shows(run, "This function allows you to change"));
  EXPECT_EQ(testing::Slots(name_), before);
}

// The other station takes its lock as soon as the terminal is sent a screen with the text;
// every screen sent from then on is added to seen.
void LockWhenShown(TomonetRun& run, OtherStation& other, const std::string& text,
                   std::string& seen) {
  run.display.on_flush = [&other, &seen, text, locked = false](const ui::Screen& sent) mutable {
    std::string lines;
    for (int r = 1; r <= sent.rows(); ++r) lines += sent.Line(r) + "\n";
    if (!locked && lines.find(text) != std::string::npos) {
      other.RunWork();
      locked = true;
    }
    if (locked) seen += lines;
  };
}

// Another station that takes the fileblock lock and keeps it until Finish().
std::unique_ptr<OtherStation> Locker(const std::string& name) {
  return std::make_unique<OtherStation>(
      name,
      [](store::Fileblock* fb) {
        store::FileblockLock(fb);
        return store::IsamSucceeded();
      },
      session::testing::kPlentyOfMemory);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// While another station keeps the database locked, neither V nor G takes the slot count it
// cannot read for an empty database: both wait, ask "Try again?" and, declined, say that the
// database is locked instead of a total of 0 or "No matches found".
TEST_F(MaintenanceScreens, ALockedDatabaseIsNeitherTotalledNorSearchedAsIfEmpty) {
  testing::Fill(name_, {Rec("Smith", "Fuzzy sets", "12.50")});
  store::SetLockWaitScaleForTesting(1);
  {
    auto other = Locker(name_);
    TomonetRun run(inst_);
    std::string seen;
    LockWhenShown(run, *other, " Maintenance Menu ", seen);
    run.Login("ADDER", "add2").Keys("MV").Keys("N");
    run.Go();
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_TRUE(Contains(seen, "Try again?"));
    EXPECT_TRUE(Contains(seen, "Database is Locked"));
    EXPECT_FALSE(Contains(seen, "Number of valid records:"));
  }
  {
    auto other = Locker(name_);
    TomonetRun run(inst_);
    std::string seen;
    LockWhenShown(run, *other, "Begin change?", seen);
    StartReplace(run, 'T', "Fuzzy", "Crisp", false).Keys("N");
    run.Go();
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_TRUE(Contains(seen, "Try again?"));
    EXPECT_TRUE(Contains(seen, "Database is Locked"));
    EXPECT_FALSE(Contains(seen, "No matches found, no changes made."));
    EXPECT_FALSE(Contains(seen, "Find / Replace complete"));
  }
  store::SetLockWaitScaleForTesting(100);
  EXPECT_EQ(testing::Slots(name_)[0].Text(Field::kTitle1), "Fuzzy sets");
}

// A TIX file of n records, the first without a DT line; "**" ends each.
std::string TixFile(int n) {
  std::string text = "**\r\n";
  for (int i = 1; i <= n; ++i) {
    text += "A1: Author " + std::to_string(100 - i) + "\r\nT1: Title " + std::to_string(i) +
            "\r\nDE: CATS; DOGS, BIRDS\r\nVL: 12.50\r\n";
    if (i > 1) text += "DT: 05Mar93\r\n";
    text += "**\r\n";
  }
  return text;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST_F(MaintenanceScreens, ImportAddsEveryRecordOfTheChosenFileWithItsKeys) {
  WriteFile(inst_ / "users/adm/NEW.TIX", TixFile(12));
  TomonetRun run(inst_);
  run.env.main_operations[session::kMainQuit] = [](session::Context&) {};
  run.Login("ADMIN", "admin5").Keys("MI").Keys("Y").Key(ui::key::kEnter);
  run.display.Idle(12);  // the import looks for Esc after each record
  run.Go();
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_TRUE(Shows(run, "Records Added: 12")) << run.Screen();
  EXPECT_TRUE(Shows(run, "Done."));
  EXPECT_TRUE(Shows(run, " Press any key to continue "));
  EXPECT_TRUE(
      Shows(run, " TOMO/NET 3.10  SEC [5] DB [N] Database: BOOKS       Records in file: 12       "))
      << run.Screen();
  const auto slots = testing::Slots(name_);
  ASSERT_EQ(slots.size(), 12u);
  for (const auto& r : slots) {
    EXPECT_EQ(r.OwnerStamp(), (records::OwnerStampBytes{0, 0, 0}));
  }
  EXPECT_EQ(slots[0].Text(Field::kCreated), records::Today());
  EXPECT_EQ(slots[1].Text(Field::kCreated), "05Mar93");
  EXPECT_EQ(testing::Find(name_, records::kKeywordKeyNo, "BIRDS").size(), 12u);
  EXPECT_EQ(testing::Find(name_, records::kAuthorKeyNo, "AUTHOR 99"), std::vector<store::RecNo>{1});
}

// Esc while the records go in stops the import after the record being added, with the count
// so far on the window and the status line; a key other than Esc typed first stops nothing: it
// is left for the summary's "Press any key".
TEST_F(MaintenanceScreens, EscStopsTheImportAfterTheCurrentRecord) {
  WriteFile(inst_ / "users/adm/NEW.TIX", TixFile(12));
  {
    TomonetRun run(inst_);
    run.env.main_operations[session::kMainQuit] = [](session::Context&) {};
    run.Login("ADMIN", "admin5").Keys("MI").Keys("Y").Key(ui::key::kEnter);
    run.display.Idle(2);  // the looks after records 1 and 2 find no key
    run.Key(ui::key::kEsc);
    run.Go();
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_TRUE(Shows(run, "Records Added: 3")) << run.Screen();
    EXPECT_TRUE(Shows(run, "Stopped by Esc: 3 records added, the rest of the file not read."))
        << run.Screen();
    EXPECT_FALSE(Shows(run, "Done."));
    EXPECT_TRUE(Shows(run, " Press any key to continue "));
    EXPECT_TRUE(Shows(run, "Records in file: 3 ")) << run.Screen();
    EXPECT_EQ(testing::Slots(name_).size(), 3u);
  }
  {
    TomonetRun run(inst_);
    run.env.main_operations[session::kMainQuit] = [](session::Context&) {};
    run.Login("ADMIN", "admin5").Keys("MI").Keys("Y").Key(ui::key::kEnter).Keys("x");
    run.Go();
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(testing::Slots(name_).size(), 15u) << "the x stopped the import";
  }
}

// A TIX file in UTF-16 is named on the window as not read; the session goes on.
TEST_F(MaintenanceScreens, AUtf16TixFileIsNotReadAndNotAFatalError) {
  std::string utf16 = "\xFF\xFE";
  for (char c : TixFile(2)) utf16 += std::string{c, '\0'};
  WriteFile(inst_ / "users/adm/NEW.TIX", utf16);
  TomonetRun run(inst_);
  run.env.main_operations[session::kMainQuit] = [](session::Context&) {};
  run.Login("ADMIN", "admin5").Keys("MI").Keys("Y").Key(ui::key::kEnter);
  run.Go();
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_TRUE(Shows(run, "File not read:")) << run.Screen();
  EXPECT_TRUE(Shows(run, "the file is UTF-16LE text: a TIX file is code page 437")) << run.Screen();
  EXPECT_FALSE(Shows(run, "Error Number")) << run.Screen();
  EXPECT_TRUE(testing::Slots(name_).empty());
}

TEST_F(MaintenanceScreens, ImportIsForLevelFiveOrAPrivateDatabaseAndEscChangesNothing) {
  WriteFile(inst_ / "users/mgr/NEW.TIX", TixFile(2));
  WriteFile(inst_ / "users/adm/NEW.TIX", TixFile(2));
  {
    TomonetRun run(inst_);
    run.Login("MANAGER", "manage4").Keys("MI");
    run.Go();
    EXPECT_FALSE(Shows(run, " Import Labelled Data ")) << run.Screen();
  }
  {
    TomonetRun run(inst_);
    run.Login("ADMIN", "admin5").Keys("MI").Keys("Y").Key(ui::key::kEsc);
    run.Go();
  }
  {
    TomonetRun run(inst_);
    run.Login("ADMIN", "admin5").Keys("MI").Keys("N");
    run.Go();
  }
  EXPECT_TRUE(testing::Slots(name_).empty());
}

}  // namespace
}  // namespace tomo::import
