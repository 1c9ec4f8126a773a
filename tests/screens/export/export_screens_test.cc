#include "screens/export/export_screens.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/testing.h"
#include "tests/export/export_db.h"
#include "tests/support/fault_file_system.h"
#include "tests/ui/ui_test_support.h"
#include "ui/keys.h"

namespace tomo::exports {
namespace {

using records::Field;
using testing::Rec;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Fatal : std::runtime_error {
  Fatal(const std::string& m, int n) : std::runtime_error(m), number(n) {}
  int number;
};

struct ExportScreens : ::testing::Test {
  testing::ExportDb db;
  ui::testing::ScriptedConsole sc;
  std::string dir;
  int open_windows = 1;
  int yes_no_asked = 0;
  bool answer = true;
  std::string asked_over;  // the screen's rows when the last yes/no was asked

  void SetUp() override {
    dir = db.dir().path() + "/out/";
    std::filesystem::create_directory(dir);
  }
  ExportScreenContext Ctx() {
    ExportScreenContext c;
    c.console = &sc.console;
    c.open_windows = &open_windows;
    c.export_dir = dir;
    c.db_path = db.name();
    c.db = db.fb();
    c.ask_yes_no = [this](int, int) {
      ++yes_no_asked;
      asked_over.clear();
      for (int r = 1; r <= 25; ++r) asked_over += sc.console.screen().Line(r) + "\n";
      return answer;
    };
    c.fatal = [](const std::string& m, int n) { throw Fatal(m, n); };
    c.ask_try_again = [] { return false; };
    return c;
  }
  ui::ScriptedDisplay& keys() { return sc.display; }
  std::string Shown(int row) { return sc.display.shown().Line(row); }
  bool ScreenHas(std::string_view text) {
    for (int r = 1; r <= 25; ++r) {
      if (Shown(r).find(text) != std::string::npos) return true;
    }
    return false;
  }
  void AddNumbered(int n) {
    for (int i = 0; i < n; ++i) {
      db.Add(Rec({{Field::kAuthor1, "Author " + std::string(1, static_cast<char>('A' + i))},
                  {Field::kTitle1, "Title " + std::string(1, static_cast<char>('a' + i))},
                  {Field::kKeywords, i % 2 ? "BIRDS" : "CATS"},
                  {Field::kCreated, i % 2 ? "05Mar93" : "05Mar94"}}));
    }
  }
};

TEST_F(ExportScreens, FileNamePromptWritesBareNamesInTheExportDirectory) {
  AddNumbered(3);
  struct Case {
    ExportKind kind;
    const char* typed;
    const char* file;
    std::string head;
  };
  const Case cases[] = {
      {ExportKind::kAuthorTitle, "MYLIST.DOC", "MYLIST", "\r\nAuthor A\r\n"},
      {ExportKind::kTix, "BACKUP.OLD", "BACKUP.TIX", "**\r\nA1: Author A\r\n"},
      {ExportKind::kKeywords, "", "KEYWORD.TXT", std::string(24, ' ') + "Keywords used in "},
      {ExportKind::kDelimited, "/etc/DLM", "DLM", "\"Author A\",\"\",\"Title a\""},
  };
  for (const Case& c : cases) {
    ExportScreenContext ctx = Ctx();
    keys().Type(c.typed).Key(ui::key::kEnter);
    ExportWithFileName(ctx, c.kind);
    const std::string text = ReadFile(dir + c.file);
    EXPECT_EQ(text.substr(0, c.head.size()), c.head) << c.file;
    EXPECT_EQ(open_windows, 1) << c.file;
  }
  EXPECT_FALSE(std::filesystem::exists("/etc/DLM"));
  EXPECT_EQ(yes_no_asked, 4);
}

TEST_F(ExportScreens, NoAtReadyToCreateWritesNothing) {
  AddNumbered(1);
  answer = false;
  ExportScreenContext ctx = Ctx();
  ExportWithFileName(ctx, ExportKind::kTix);
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  EXPECT_NE(asked_over.find("Ready to create Labelled file (TIX)."), std::string::npos);
}

// A file that cannot be written is no end of the program: the Error Report names the file
// and the reason, nothing of the file stays, the menu comes back. What a planted link reaches
// keeps its bytes.
TEST_F(ExportScreens, AFileThatCannotBeWrittenIsReportedAndLeavesNothing) {
  AddNumbered(3);
  std::ofstream(db.dir().path() + "/TOMOSEC.DAT", std::ios::binary) << "users";
  struct Case {
    const char* what;
    ExportKind kind;
    const char* file;  // in the export directory
    std::string_view reason;
    void (*set_up)(ExportScreens& t, ExportScreenContext& ctx, platform::FaultFileSystem& fs);
  };
  const Case cases[] = {
      {"missing directory", ExportKind::kTix, "ALLRECS.TIX", "the directory does not exist",
       [](ExportScreens& t, ExportScreenContext& ctx, platform::FaultFileSystem&) {
         ctx.export_dir = t.dir + "missing/";
       }},
      {"read-only directory", ExportKind::kAuthorTitle, "AUTHLIST.TXT", "access denied",
       [](ExportScreens&, ExportScreenContext&, platform::FaultFileSystem& fs) {
         platform::Fault f;
         f.op = platform::FileOp::kCreate;
         f.error = platform::DosError::kAccessDenied;
         f.path_filter = "AUTHLIST";
         fs.Arm(f);
       }},
      {"full disk", ExportKind::kAuthorTitle, "AUTHLIST.TXT", "the disk is full",
       [](ExportScreens&, ExportScreenContext&, platform::FaultFileSystem& fs) {
         fs.Arm(platform::FullDiskFault("AUTHLIST"));
       }},
      {"link to the security database", ExportKind::kAuthorTitle, "AUTHLIST.TXT",
       "it is a link to another file",
       [](ExportScreens& t, ExportScreenContext&, platform::FaultFileSystem&) {
         std::filesystem::create_symlink(t.db.dir().path() + "/TOMOSEC.DAT",
                                         t.dir + "AUTHLIST.TXT");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui::testing::ScriptedConsole run;  // its input ends on the report, which stays shown
    ExportScreenContext ctx = Ctx();
    ctx.console = &run.console;
    platform::ScopedFaultFiles faults;
    c.set_up(*this, ctx, faults.fs());
    run.display.Key(ui::key::kEnter);  // the default file
    EXPECT_NO_THROW(ExportWithFileName(ctx, c.kind));
    faults.fs().Disarm();
    std::string shown;
    for (int r = 1; r <= 25; ++r) shown += run.display.shown().Line(r) + "\n";
    EXPECT_NE(shown.find(" Error Report "), std::string::npos) << shown;
    const std::size_t line = shown.find("Can not write ");
    ASSERT_NE(line, std::string::npos) << shown;
    EXPECT_NE(shown.substr(line, shown.find('\n', line) - line).find(c.file), std::string::npos)
        << shown;
    EXPECT_NE(shown.find(c.reason), std::string::npos) << shown;
    EXPECT_NE(shown.find("Nothing of it was kept; the database is unchanged."), std::string::npos);
    // No file is left (a planted link stays a link, to what it reached before).
    EXPECT_NE(std::filesystem::symlink_status(ctx.export_dir + c.file).type(),
              std::filesystem::file_type::regular);
    std::filesystem::remove(ctx.export_dir + c.file);
    EXPECT_EQ(open_windows, 1);  // every window closed on the way back
  }
  ui::SetCurrentConsole(&sc.console);
  EXPECT_EQ(ReadFile(db.dir().path() + "/TOMOSEC.DAT"), "users");
  // The database is untouched: the next export writes every record.
  ExportScreenContext ctx = Ctx();
  keys().Key(ui::key::kEnter);
  ExportWithFileName(ctx, ExportKind::kAuthorTitle);
  EXPECT_NE(ReadFile(dir + "AUTHLIST.TXT").find("Author C"), std::string::npos);
}

TEST_F(ExportScreens, TheScreenListShowsFifteenAPage) {
  AddNumbered(16);
  ExportScreenContext ctx = Ctx();
  keys().Key('S');
  // Drawn after the first page: the wait; then the 16th record alone; then the end.
  keys().Key(' ').Key(' ');
  ExportBriefList(ctx, ExportKind::kAuthorList);
  // The last screen shown is the second page with its end-of-file line.
  EXPECT_TRUE(ScreenHas("Author P"));
  EXPECT_FALSE(ScreenHas("Author O"));
  EXPECT_TRUE(ScreenHas("End of File"));
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(ExportScreens, QLeavesTheScreenListAndDiskWritesTheDefaultFile) {
  AddNumbered(16);
  ExportScreenContext ctx = Ctx();
  keys().Key('S').Key('q');
  ExportBriefList(ctx, ExportKind::kTitleList);
  EXPECT_TRUE(ScreenHas("Title o"));  // the 15th, on the first page
  EXPECT_FALSE(ScreenHas("End of File"));

  keys().Key('D');
  ExportBriefList(ctx, ExportKind::kTitleList);
  ExportBriefList(ctx, ExportKind::kAtl);  // asks nothing
  EXPECT_EQ(ReadFile(dir + "TIBRIEF.TXT").substr(0, 6), "Title ");
  EXPECT_EQ(ReadFile(dir + "ATLBRIEF.TXT").substr(0, 7), "Author ");
  EXPECT_EQ(open_windows, 1);
}

// Another station holds the fileblock lock: the screen list and a disk export wait for it
// under the lock-retry rule with the wait notice shown, and go on when the question is
// answered after the other station has finished; nothing goes to the fatal path.
TEST_F(ExportScreens, ALockHeldElsewhereIsWaitedForWithTheNotice) {
  AddNumbered(3);
  store::SetLockWaitScaleForTesting(1);
  store::Fileblock* other = nullptr;
  store::FileblockOpen(other, db.name(), false, false, false, true);
  ASSERT_TRUE(store::IsamSucceeded());
  struct Case {
    const char* what;
    std::function<void(ExportScreenContext&)> run;
  };
  const Case cases[] = {
      {"screen list",
       [&](ExportScreenContext& ctx) {
         keys().Key('S').Key(' ');
         ExportBriefList(ctx, ExportKind::kTitleList);
         EXPECT_TRUE(ScreenHas("Title c"));
         EXPECT_TRUE(ScreenHas("End of File"));
       }},
      {"disk export",
       [&](ExportScreenContext& ctx) {
         keys().Key(ui::key::kEnter);
         ExportWithFileName(ctx, ExportKind::kAuthorTitle);
         EXPECT_NE(ReadFile(dir + "AUTHLIST.TXT").find("Author C"), std::string::npos);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store::FileblockLock(other);
    ASSERT_TRUE(store::IsamSucceeded());
    int asked = 0;
    std::vector<bool> notices;
    ExportScreenContext ctx = Ctx();
    ctx.ask_try_again = [&] {
      ++asked;
      store::FileblockUnlock(other);  // the other station finishes
      return true;
    };
    ctx.lock_wait_notice = [&](bool waiting) { notices.push_back(waiting); };
    EXPECT_NO_THROW(c.run(ctx));
    EXPECT_EQ(asked, 1);
    ASSERT_FALSE(notices.empty());
    EXPECT_TRUE(notices.front());
    EXPECT_FALSE(notices.back());
    EXPECT_EQ(open_windows, 1);
  }
  store::FileblockClose(other);
  store::SetLockWaitScaleForTesting(100);
}

// Another station keeps the lock and the user answers N at "Try again?": the export ends with
// "Database is Locked", leaves no file cut short behind (nor a bibliography's "No matches"),
// and nothing goes to the fatal path.
TEST_F(ExportScreens, NoAtTryAgainEndsTheExportWithoutAFileOrAFatalError) {
  AddNumbered(3);
  store::SetLockWaitScaleForTesting(1);
  store::Fileblock* other = nullptr;
  store::FileblockOpen(other, db.name(), false, false, false, true);
  ASSERT_TRUE(store::IsamSucceeded());
  struct Case {
    const char* what;
    std::function<void(ExportScreenContext&)> run;
    const char* file;  // the file the export would write ("" for the screen list)
  };
  const Case cases[] = {
      {"screen list",
       [&](ExportScreenContext& ctx) {
         keys().Key('S').Key(' ');
         ExportBriefList(ctx, ExportKind::kTitleList);
       },
       ""},
      {"author-title export, which holds the lock",
       [&](ExportScreenContext& ctx) {
         keys().Key(ui::key::kEnter).Key(' ');
         ExportWithFileName(ctx, ExportKind::kAuthorTitle);
       },
       "AUTHLIST.TXT"},
      {"title export, which reads record by record",
       [&](ExportScreenContext& ctx) {
         keys().Key(ui::key::kEnter).Key(' ');
         ExportWithFileName(ctx, ExportKind::kTitle);
       },
       "TITLLIST.TXT"},
      {"bibliography",
       [&](ExportScreenContext& ctx) {
         keys().Key('A').Key('B').Key('A').Type("author").Key(ui::key::kEnter);
         keys().Type("bib.txt").Key(ui::key::kEnter).Key(' ');
         BibliographyGenerator(ctx);
         EXPECT_FALSE(ScreenHas("No matches found"));
       },
       "BIB.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store::FileblockLock(other);
    ASSERT_TRUE(store::IsamSucceeded());
    int asked = 0;
    ExportScreenContext ctx = Ctx();
    ctx.ask_try_again = [&] {
      ++asked;
      return false;
    };
    EXPECT_NO_THROW(c.run(ctx));  // each case's last key answers the message
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(ScreenHas("Database is Locked"));
    if (*c.file) {
      EXPECT_FALSE(std::filesystem::exists(dir + c.file));
    }
    EXPECT_EQ(open_windows, 1);
    store::FileblockUnlock(other);
  }
  store::FileblockClose(other);
  store::SetLockWaitScaleForTesting(100);
}

TEST_F(ExportScreens, UserSelectsSelectionSortFileAndLayout) {
  AddNumbered(2);
  ExportScreenContext ctx = Ctx();
  keys().Type("21").Key(ui::key::kEnter).Key('Y');
  keys().Type("3").Key(ui::key::kEnter).Type("2").Key(ui::key::kEnter);  // 3 refused, then 2
  keys().Type("sub/MINE.TXT").Key(ui::key::kEnter);
  keys().Type("f").Key(ui::key::kEnter).Type("c").Key(ui::key::kEnter);  // F refused, then C
  UserFieldsDialog(ctx);
  EXPECT_EQ(ReadFile(dir + "MINE"), " Title a. Author A.\r\n\r\n Title b. Author B.\r\n\r\n");
}

TEST_F(ExportScreens, BibliographyLabelledNeverOverwritesAndReportsTheCount) {
  AddNumbered(6);
  ExportScreenContext ctx = Ctx();
  auto script = [&](const std::string& name) {
    keys().Key('K').Key('L').Type("birds").Key(ui::key::kEnter);
    keys().Type("MY.X").Key(ui::key::kEnter);  // a "." is refused for Labelled
    keys().Type(name).Key(ui::key::kEnter);
  };
  script("birds");
  keys().Key(' ');
  BibliographyGenerator(ctx);
  const std::string text = ReadFile(dir + "BIRDS.TIX");
  EXPECT_EQ(text.substr(0, 4), "**\r\n");
  EXPECT_LT(text.find("Author B"), text.find("Author D"));
  EXPECT_EQ(text.find("Author A"), std::string::npos);
  EXPECT_TRUE(ScreenHas("NUMBER OF CITES: 3"));
  EXPECT_TRUE(ScreenHas("RECORD FORMAT: Labelled (TIX)"));

  std::filesystem::resize_file(dir + "BIRDS.TIX", 2);  // a mark: must survive the next run
  script("birds");
  keys().Key(' ');  // "File by that name already exists."
  keys().Type("OTHER").Key(ui::key::kEnter).Key(' ');
  BibliographyGenerator(ctx);
  EXPECT_EQ(ReadFile(dir + "BIRDS.TIX"), "**");
  EXPECT_EQ(ReadFile(dir + "OTHER.TIX"), text);
  EXPECT_EQ(open_windows, 1);
}

TEST_F(ExportScreens, BibliographyWithoutMatchesLeavesNoFile) {
  AddNumbered(3);
  ExportScreenContext ctx = Ctx();
  keys().Key('A').Key('B').Key('A');  // Author, Brief, Ascii
  keys().Type("zzz").Key(ui::key::kEnter).Type("none.txt").Key(ui::key::kEnter).Key(' ');
  BibliographyGenerator(ctx);
  EXPECT_TRUE(ScreenHas("Sorry. No matches found."));
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// The style question takes the row of the record-type list's "Brief" line: none of that line
// stays behind the menu.
TEST_F(ExportScreens, BibliographyStyleQuestionStandsOnARowOfItsOwn) {
  AddNumbered(1);
  ExportScreenContext ctx = Ctx();
  keys().Key('A').Key('B');  // Author, Brief; the input ends at the style question
  BibliographyGenerator(ctx);
  const std::string row = Shown(20);  // window row 18
  EXPECT_NE(row.find("Your choice?  WP style  Ascii "), std::string::npos) << row;
  EXPECT_EQ(row.find("blisher"), std::string::npos) << row;
  EXPECT_EQ(open_windows, 1);
}

// The leading blank the screen advises before a short term is kept: " lee" finds the author
// Lee but not Ashlee; a text of blanks only ends the generator without a file.
TEST_F(ExportScreens, BibliographySearchTextKeepsItsLeadingBlank) {
  db.Add(Rec({{Field::kAuthor1, "Ashlee, Ann"}, {Field::kTitle1, "First"}}));
  db.Add(Rec({{Field::kAuthor1, "Ann Lee"}, {Field::kTitle1, "Second"}}));
  ExportScreenContext ctx = Ctx();
  keys().Key('A').Key('B').Key('A');  // Author, Brief, Ascii
  keys().Type(" lee").Key(ui::key::kEnter).Type("lee.txt").Key(ui::key::kEnter).Key(' ');
  BibliographyGenerator(ctx);
  EXPECT_EQ(ReadFile(dir + "LEE.TXT"), "\r\nAnn Lee\r\n     Second\r\n\r\n");
  EXPECT_TRUE(ScreenHas("NUMBER OF CITES: 1"));

  keys().Key('A').Key('B').Key('A').Type("   ").Key(ui::key::kEnter);
  BibliographyGenerator(ctx);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  EXPECT_EQ(open_windows, 1);
}

TEST_F(ExportScreens, BibliographyFullRecordSearchAndWpWithoutTab) {
  AddNumbered(4);
  ExportScreenContext ctx = Ctx();
  answer = false;  // no TAB before the author
  keys().Key('F').Key('B').Key('W');
  keys().Type("93").Key(ui::key::kEnter).Type("y93.txt").Key(ui::key::kEnter).Key(' ');
  BibliographyGenerator(ctx);
  EXPECT_EQ(ReadFile(dir + "Y93.TXT"),
            "Author B.Title b.\r\n\r\nAuthor D.Title d.\r\n\r\n");  // the parts run on
  EXPECT_TRUE(ScreenHas("FIELD SEARCHED: Anywhere"));
  citation::Settings().tab = true;
}

TEST(ExportScreenTexts, TopicConfirmAndBibliographyNames) {
  EXPECT_EQ(TopicText(std::string(18, 'x')), std::string(18, 'x'));
  EXPECT_EQ(TopicText(std::string(19, 'x')), std::string(18, 'x') + "...");
  const std::array<std::string, 6> names = {"Author",   "Title",   "Publisher",
                                            "Location", "Subject", "Keywords"};
  EXPECT_EQ(ConfirmText(ExportKind::kKeywords, names), "Keywords list.");
  EXPECT_EQ(ConfirmText(ExportKind::kDelimited, names), "DELIMITED file.");
  EXPECT_EQ(BibliographyPath("/x/", "refs.txt", false), "/x/REFS.TXT");
  EXPECT_EQ(BibliographyPath("/x/", "../../refs.txt", false), "/x/REFS.TXT");
  EXPECT_EQ(BibliographyPath("/x/", "", false), "");
  EXPECT_EQ(BibliographyPath("/x/", "back", true), "/x/BACK.TIX");
  EXPECT_EQ(BibliographyPath("/x/", "back.tix", true), "");
}

}  // namespace
}  // namespace tomo::exports
