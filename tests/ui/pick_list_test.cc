// Pick lists over item tables and directories: masks, attribute masks, entering
// directories, Esc, the close code, double click, the status box and "No Files".
#include "ui/pick_list.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fstream>

#include "tests/support/temp_dir.h"
#include "tests/ui/ui_test_support.h"

namespace tomo::ui {
namespace {

using testing::ScriptedConsole;

// The matcher for DOS masks is checked by itself, then pick lists are run on input queued
// beforehand, and the returned result is compared along with the last screen shown. The directory
// tests fill a temporary directory, describe a list over it with Spec and read the rows back with
// ShownNames. Several runs may share one console. Events that one run leaves unread would reach
// the next, so the queued keys must be just what a run consumes.
TEST(MaskTest, DosPatterns) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"BOOKS.DAT", "*.DAT", true},
      {"books.dat", "*.DAT", true},
      {"BOOKS.IX", "*.DAT", false},
      {"README", "*.", true},
      {"README.TXT", "*.", false},
      {"A.B.TIX", "*.TIX", true},
      {"NOTE1.TXT", "NOTE?.TXT", true},
      {"NOTE12.TXT", "NOTE?.TXT", false},
      {"X.TXT", "*.*", true},
      {"X", "*.*", true},
      {"TOMOSEC.DAT", "TOMOSEC.*", true},
  };
  // A mask ending in a dot takes only names without an extension, while "*.*" takes those too. The
  // extension starts at the last dot, as A.B.TIX shows, and a question mark stands for one
  // character: NOTE12 is too long for NOTE?.
  for (const Case& c : cases)
    EXPECT_EQ(MatchesMask(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
  // The masks are separated by blanks and one match is enough; LIST gets in through the last of
  // them.
  EXPECT_TRUE(MatchesAnyMask("LIST", "*.DOC *.TXT *.TIX *."));
  EXPECT_TRUE(MatchesAnyMask("a.tix", "*.DOC *.TXT *.TIX *."));
  EXPECT_FALSE(MatchesAnyMask("a.dat", "*.DOC *.TXT *.TIX *."));
}

class DirPickTest : public ::testing::Test {
 protected:
  void Touch(const std::string& name, std::size_t size = 0) {
    // The temporary stream is closed at the end of the statement, so the file has its full size
    // before a list reads the directory.
    std::ofstream(dir_ / name) << std::string(size, 'x');
  }
  // A directory must be made before Touch is given a path inside it, since Touch creates only the
  // file.
  void MakeDir(const std::string& name) { ::mkdir((dir_ / name).c_str(), 0755); }
  DirPickSpec Spec(const std::string& mask, int attributes = 0) {
    DirPickSpec s;
    s.dir = dir_.path();
    s.mask = mask;
    s.attributes = attributes;
    s.title = " Network Files ";
    return s;
  }
  // The names the list shows, read from the screen rows inside the box.
  std::vector<std::string> ShownNames(const Screen& shown, const DirPickSpec& s) {
    std::vector<std::string> names;
    for (int r = s.top + 1; r < s.bottom; ++r) {
      // The string is indexed from 0, so index s.left is the first column after the left border,
      // and the length leaves out both borders.
      std::string line = shown.Line(r).substr(s.left, s.right - s.left - 1);
      std::size_t b = line.find_first_not_of(' '), e = line.find_last_not_of(' ');
      // Rows without text are skipped, so the result has one entry per listed name whatever the
      // height of the box.
      if (b != std::string::npos) names.push_back(line.substr(b, e - b + 1));
    }
    return names;
  }
  tomo::testing::TempDir dir_;
  ScriptedConsole t_;
};

TEST_F(DirPickTest, EmptyDirectoryGivesNoFiles) {
  Touch("OTHER.IX");
  t_.display.Key(key::kEnter);
  DirPickResult r = RunDirPickList(t_.console, Spec("*.DAT"));
  // Enter on the placeholder line still returns its text as the name, so a caller must look at the
  // outcome before using the name as a file.
  EXPECT_EQ(r.outcome, DirPickResult::Outcome::kNoFiles);
  EXPECT_EQ(r.name, "No Files");
  EXPECT_EQ(r.code, key::kEnter);
  EXPECT_EQ(ShownNames(t_.display.shown(), Spec("*.DAT")), std::vector<std::string>{"No Files"});
}

TEST_F(DirPickTest, MaskOfSeveralPatternsAndNoExtension) {
  for (const char* n : {"a.doc", "B.TXT", "c.tix", "LIST", "d.dat", ".hidden.txt"}) Touch(n);
  // Two steps down from the first row reach the third name. Names are in byte order, capitals
  // first, although the masks ignore case; that makes it a.doc.
  t_.display.Key(key::kDown).Key(key::kDown).Key(key::kEnter);
  DirPickSpec s = Spec("*.DOC *.TXT *.TIX *.");
  DirPickResult r = RunDirPickList(t_.console, s);
  EXPECT_EQ(ShownNames(t_.display.shown(), s),
            (std::vector<std::string>{"B.TXT", "LIST", "a.doc", "c.tix"}));
  EXPECT_EQ(r.outcome, DirPickResult::Outcome::kChosen);
  EXPECT_EQ(r.name, "a.doc");
  EXPECT_EQ(r.path, dir_ / "a.doc");
}

TEST_F(DirPickTest, HiddenFilesOnlyWithTheHiddenAttribute) {
  Touch(".secret.tix");
  t_.display.Key(key::kEnter);
  EXPECT_EQ(RunDirPickList(t_.console, Spec("*.TIX", kAttrHidden | kAttrArchive)).name,
            ".secret.tix");
}

TEST_F(DirPickTest, ExcludedNamesNeverListed) {
  Touch("TOMOSEC.DAT");
  Touch("BOOKS.DAT");
  DirPickSpec s = Spec("*.DAT");
  s.exclude = {"TOMOSEC.*"};
  // TOMOSEC.DAT would sort after BOOKS.DAT, so End would land on it if it were listed.
  t_.display.Key(key::kEnd).Key(key::kEnter);
  EXPECT_EQ(RunDirPickList(t_.console, s).name, "BOOKS.DAT");
}

TEST_F(DirPickTest, DirectoriesListedAndEntered) {
  MakeDir("sub");
  Touch("top.txt");
  Touch("sub/inner.txt");
  DirPickSpec s = Spec("*.TXT", 0x2E);
  // ".." first, then "sub/", then the file. Enter sub, choose its file.
  t_.display.Key(key::kDown).Key(key::kEnter).Key(key::kDown).Key(key::kEnter);
  // Entering sub builds a new list that again begins with "..", which is why a second Down is
  // needed to reach inner.txt.
  DirPickResult r = RunDirPickList(t_.console, s);
  EXPECT_EQ(r.outcome, DirPickResult::Outcome::kChosen);
  EXPECT_EQ(r.name, "inner.txt");
  // The result names the directory reached by moving about, not the one the list was opened on.
  EXPECT_EQ(r.dir, dir_ / "sub");
  // The DOS directory bit alone lists directories too.
  t_.display.Key(key::kDown).Key(key::kEnter).Key(key::kEsc);
  // Esc chooses nothing, yet the directory entered before it is still reported.
  EXPECT_EQ(RunDirPickList(t_.console, Spec("*.TXT", kAttrDirectory)).dir, dir_ / "sub");
  // Without a directory attribute, sub is not offered.
  t_.display.Key(key::kEnter);
  // Enter takes the first row, so a listed directory would have been picked in place of the file.
  EXPECT_EQ(RunDirPickList(t_.console, Spec("*.TXT")).name, "top.txt");
}

TEST_F(DirPickTest, EscRightButtonAndDoubleClick) {
  Touch("ONE.TIX");
  Touch("TWO.TIX");
  DirPickSpec s = Spec("*.TIX");
  t_.display.Key(key::kEsc);
  EXPECT_EQ(RunDirPickList(t_.console, s).outcome, DirPickResult::Outcome::kEscape);
  t_.display.Click(15, 50, MouseButton::kRight);
  DirPickResult closed = RunDirPickList(t_.console, s);
  // The right button is told apart from Esc by its own outcome and code.
  EXPECT_EQ(closed.outcome, DirPickResult::Outcome::kClosed);
  EXPECT_EQ(closed.code, key::kPickListClose);
  t_.display.DoubleClick(s.top + 2, 50);  // the second row: TWO.TIX
  EXPECT_EQ(RunDirPickList(t_.console, s).name, "TWO.TIX");
  t_.display.Click(s.top + 2, 50).Key(key::kEnter);  // a single click only moves the bar
  EXPECT_EQ(RunDirPickList(t_.console, s).name, "TWO.TIX");
  // By now a list has ended by Esc, right button, double click and Enter, and none of them may
  // leave its window open.
  EXPECT_EQ(t_.console.windows().Count(), 0u);
}

TEST_F(DirPickTest, StatusBoxShowsSizeAndDate) {
  Touch("A.TIX", 1234);
  DirPickSpec s = Spec("*.TIX");
  s.status_box = true;
  t_.display.Key(key::kEnter);
  RunDirPickList(t_.console, s);
  std::string status = t_.display.shown().Line(s.bottom - 1).substr(s.left, 32);
  // The size is right-aligned in ten columns with two blanks after it. Only this part is compared,
  // as the date depends on when the test runs.
  EXPECT_NE(status.find("      1234  "), std::string::npos) << status;
  // The status box takes the last two rows inside the frame: this line and the text below it.
  EXPECT_EQ(t_.display.shown().At(s.bottom - 2, s.left + 1).ch, 0xC4) << "separator line";
}

TEST(PickListTest, ItemsChosenByFirstLetterAndScrolling) {
  ScriptedConsole t;
  PickListSpec s;
  s.left = 10;
  s.top = 5;
  s.right = 30;
  s.bottom = 9;  // three rows
  s.title = " Search ";
  s.items = {"Author",   "Title",        "Publisher",    "Location",    "Subject",
             "Keywords", "Note        ", "Full Record ", "Quit now    "};
  s.letter_chooses = true;
  // The letter chooses at once, without Enter and in either case; Keywords is sixth, counted from
  // 1.
  t.display.Key('k');
  EXPECT_EQ(RunPickList(t.console, s).index, 6);
  s.letter_chooses = false;
  t.display.Key(key::kEnd).Key(key::kF9).Key(key::kEnter);
  PickResult r = RunPickList(t.console, s);
  EXPECT_EQ(r.index, 9);
  EXPECT_EQ(t.display.shown().Line(8).substr(10, 13), " Quit now    ") << "scrolled to the end";
  // A new run starts again at the first item, and one page is the three visible rows: 1 + 3 = 4.
  t.display.Key(key::kPgDn).Key(key::kEnter);
  EXPECT_EQ(RunPickList(t.console, s).index, 4);
}

}  // namespace
}  // namespace tomo::ui
