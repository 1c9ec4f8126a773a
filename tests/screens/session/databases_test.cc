// Making, deleting and opening databases, the lock-retry rule and the log-in, through the
// scripted console over real files in a temporary installation.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>

#include "apps/tomoadm/tomoadm.h"
#include "platform/file_system.h"
#include "platform/privilege.h"
#include "records/bib_fileblock.h"
#include "screens/security/user_defaults.h"
#include "screens/session/databases.h"
#include "screens/session/rebuild.h"
#include "session/session.h"
#include "store/testing.h"
#include "tests/session/session_support.h"
#include "tests/support/as_station.h"
#include "tests/support/case_name.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/other_station.h"
#include "ui/terminal_colours.h"

namespace tomo::session {
namespace {

using testing::Installation;
using testing::TomonetRun;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- names ---------------------------------------------------------------------------------

TEST(DatabaseNames, RefuseDatExtensionsDotsAndPathSeparators) {
  for (const char* bad :
       {"BOOKS.DAT", "A.B", "books.dat", "A/B", "A\\B", "C:X", ".", "..X", "/", "..", "st*r?",
        "b\x81"
        "cher",
        "a b", "x\"y", "<a>", "a|b", "+", "a;b"})
    EXPECT_FALSE(IsAcceptableDatabaseName(bad)) << bad;
  for (const char* good : {"BOOKS", "MY_REFS", "a1", "", "$~!#%&()", "@^-_", "Z9"})
    EXPECT_TRUE(IsAcceptableDatabaseName(good)) << good;
}

// A refused name leaves the rule on the window and makes no file; the prompt is offered again.
TEST(MakeDatabase, ARefusedNameIsExplainedAndMakesNothing) {
  for (const char* bad : {"st*r?",
                          "b\x81"
                          "cher",
                          "/", "..", "A.B", "x y"}) {
    SCOPED_TRACE(bad);
    Installation inst;
    inst.AddStandardUsers();
    inst.AddDatabase("BOOKS");
    TomonetRun run(inst);
    run.Login("EDITOR", "edit3").Keys("MMY").Keys(bad).Key(ui::key::kEnter);
    run.Go();  // the input ends at the prompt offered again
    EXPECT_TRUE(Contains(run.Screen(), "A name holds letters, digits and"));
    EXPECT_TRUE(Contains(run.Screen(), "_ - $ ~ ! # % & ( ) @ ^ only."));
    EXPECT_TRUE(Contains(run.Screen(), "Name for new database?"));
    EXPECT_EQ(FindDatabaseFiles(inst / "users/edt"), std::vector<std::string>{});
    EXPECT_EQ(FindDatabaseFiles(inst.dir()), std::vector<std::string>{"BOOKS.DAT"});
  }
}

// Esc at the name prompt is "no", whatever was typed: nothing is made, the session goes on.
TEST(MakeDatabase, EscAtTheNamePromptMakesNothing) {
  Installation inst;
  inst.AddStandardUsers();
  inst.AddDatabase("BOOKS");
  TomonetRun run(inst);
  run.Login("ADMIN", "admin5").Keys("MMN").Keys("mine").Key(ui::key::kEsc);
  run.Keys("Q");  // back at the main menu: Quit
  run.Go();
  EXPECT_EQ(run.result.exit_code, 0) << run.out.str();
  EXPECT_EQ(FindDatabaseFiles(inst.dir()), std::vector<std::string>{"BOOKS.DAT"});
  EXPECT_FALSE(std::filesystem::exists(inst / "MINE.IX"));
}

// The Yes/No bar in the blue Make window: the highlight stands out from the window, the item
// not chosen looks like the window's own text, on a colour and on a monochrome display.
TEST(MakeDatabase, TheProceedQuestionShowsAReadableHighlight) {
  for (bool mono : {false, true}) {
    SCOPED_TRACE(mono ? "monochrome" : "colour");
    Installation inst;
    inst.AddStandardUsers();
    inst.AddDatabase("BOOKS");
    TomonetRun run(inst, mono);
    run.Login("EDITOR", "edit3").Keys("MM");
    run.Go();  // the input ends at "Proceed with creation of database?"
    const ui::Screen& shown = run.display.at_end();
    ASSERT_TRUE(Contains(shown.Line(18), " Yes  No "));
    const ui::Attr window = shown.At(18, 20).attr;  // inside the Make window
    const ui::Attr yes = shown.At(18, 31).attr;     // selected (the start item)
    const ui::Attr no = shown.At(18, 36).attr;      // " No ": its leading blank
    EXPECT_NE(yes, no);
    if (mono) {
      EXPECT_NE(ui::MonochromeStyleOf(yes).reverse, ui::MonochromeStyleOf(window).reverse);
      EXPECT_EQ(ui::MonochromeStyleOf(no).reverse, ui::MonochromeStyleOf(window).reverse);
    } else {
      EXPECT_NE(yes & 0x70, window & 0x70);
      EXPECT_EQ(no & 0x70, window & 0x70);
    }
  }
}

// ---- making from the maintenance menu ------------------------------------------------------

TEST(MakeDatabase, RepeatsThePromptForRefusedNamesAndMakesAPrivateDatabase) {
  Installation inst;
  inst.AddStandardUsers();
  inst.AddDatabase("BOOKS");
  TomonetRun run(inst);
  run.Login("EDITOR", "edit3");
  run.Keys("MM");                              // Maintenance, Make
  run.Keys("Y");                               // Proceed with creation
  run.Keys("BOOKS.DAT").Key(ui::key::kEnter);  // refused
  run.Keys("A.B").Key(ui::key::kEnter);        // refused
  run.Keys("x/y").Key(ui::key::kEnter);        // refused: a path separator
  run.Keys("mine").Key(ui::key::kEnter).Key(' ');
  run.Keys("Q");
  run.Go();
  EXPECT_EQ(run.result.exit_code, 0) << run.out.str();
  EXPECT_TRUE(std::filesystem::exists(inst / "users/edt/MINE.DAT"));
  EXPECT_FALSE(std::filesystem::exists(inst / "MINE.DAT"));
  EXPECT_FALSE(std::filesystem::exists(inst / "users/edt/A.B.DAT"));
  EXPECT_FALSE(std::filesystem::exists(inst / "users/edt/x"));
  EXPECT_TRUE(run.result.session.PrivateDb);
  EXPECT_EQ(run.result.session.CurrentDbPath, inst / "BOOKS");  // not made current
}

// A private database whose index file would be the security database's (a link or a hard
// link planted in the export directory) is not made: TOMOSEC.IX keeps every byte.
TEST(MakeDatabase, ANameWhoseFilesReachTheSecurityDatabaseMakesNothing) {
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard link" : "link");
    Installation inst;
    inst.AddStandardUsers();
    inst.AddDatabase("BOOKS");
    const std::string index = ReadFileBytes(inst / "TOMOSEC.IX");
    if (hard)
      std::filesystem::create_hard_link(inst / "TOMOSEC.IX", inst / "users/edt/MINE.IX");
    else
      std::filesystem::create_symlink(inst / "TOMOSEC.IX", inst / "users/edt/MINE.IX");
    TomonetRun run(inst);
    run.Login("EDITOR", "edit3").Keys("MMY").Keys("mine").Key(ui::key::kEnter);
    run.Go();  // the input ends on the refusal
    EXPECT_TRUE(Contains(run.Screen(), "Sorry. A file by that name already")) << run.Screen();
    EXPECT_FALSE(std::filesystem::exists(inst / "users/edt/MINE.DAT"));
    EXPECT_EQ(ReadFileBytes(inst / "TOMOSEC.IX"), index);
  }
}

TEST(MakeDatabase, ANameThatExistsCreatesNothing) {
  Installation inst;
  inst.AddStandardUsers();
  inst.AddDatabase("BOOKS");
  TomonetRun run(inst);
  run.Login("ADMIN", "admin5");
  run.Keys("MMN").Keys("books").Key(ui::key::kEnter);
  run.Go();  // the input ends on "Sorry. A file by that name already"
  EXPECT_TRUE(Contains(run.Screen(), "Sorry. A file by that name already"));
  EXPECT_EQ(FindDatabaseFiles(inst.dir()), std::vector<std::string>{"BOOKS.DAT"});
}

// One record in dir/NAME, so that a database made over it would show.
void AddOneRecord(const std::string& path) {
  tomo::session::testing::StoreScope scope;
  store::Fileblock* fb = nullptr;
  store::FileblockOpen(fb, path, false, false, false, true);
  ASSERT_TRUE(store::IsamSucceeded()) << store::IsamError();
  std::vector<std::uint8_t> record(records::kBibFileblock.record_length, 0);
  record[42] = 1;
  record[43] = 'Z';
  store::FileblockLock(fb);
  store::RecNo n = 0;
  store::RecordInsert(fb, n, record.data());
  store::FileblockUnlock(fb);
  ASSERT_TRUE(store::IsamSucceeded()) << store::IsamError();
}

// A typed name that would come to an existing database's files, the open one included, makes
// nothing: names with blanks (which the store would remove) are refused by the name rule, and a
// name in another case is the same database.
TEST(MakeDatabase, ANameThatComesToAnExistingDatabaseCreatesNothing) {
  struct Case {
    const char* typed;
    const char* existing;  // the only database: the open one
    const char* shown;
  };
  const Case cases[] = {
      {"a b", "AB", "A name holds letters, digits and"},
      {"esc me", "ESCME", "A name holds letters, digits and"},
      {"escme", "ESCME", "Sorry. A file by that name already"},
      {"EscMe", "ESCME", "Sorry. A file by that name already"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Installation inst;
    inst.AddStandardUsers();
    inst.AddDatabase(c.existing);
    AddOneRecord(inst / c.existing);
    const auto data = ReadFileBytes(inst / (std::string(c.existing) + ".DAT"));
    const auto index = ReadFileBytes(inst / (std::string(c.existing) + ".IX"));
    TomonetRun run(inst);
    run.Login("ADMIN", "admin5");
    run.Keys("MMN").Keys(c.typed).Key(ui::key::kEnter);
    run.Go();  // the input ends on the refusal
    EXPECT_TRUE(Contains(run.Screen(), c.shown)) << run.Screen();
    EXPECT_FALSE(Contains(run.Screen(), ".DAT created.")) << run.Screen();
    EXPECT_EQ(ReadFileBytes(inst / (std::string(c.existing) + ".DAT")), data);
    EXPECT_EQ(ReadFileBytes(inst / (std::string(c.existing) + ".IX")), index);
    EXPECT_EQ(FindDatabaseFiles(inst.dir()).size(), 1u);
  }
}

TEST(MakeDatabase, AMissingExportDirectoryIsReportedInsteadOfTheNamePrompt) {
  Installation inst;
  inst.AddUsers({{"NODIR", "pw", "NOD", 3, "gone"}});
  std::filesystem::remove(inst / "gone");
  inst.AddDatabase("BOOKS");
  TomonetRun run(inst);
  run.Login("NODIR", "pw");
  run.Keys("MM");
  run.Go();  // the input ends on the Error Report window
  EXPECT_TRUE(Contains(run.Screen(), "Error Report"));
  EXPECT_TRUE(Contains(run.Screen(), "your local drive. You must create this directory"));
  TomonetRun next(inst);
  next.Login("NODIR", "pw").Keys("MM").Key(' ');  // the key dismisses only the Error Report
  next.Go();
  EXPECT_TRUE(Contains(next.Screen(), "You must first create an"));
  EXPECT_TRUE(Contains(next.Screen(), "Export subdirectory via the"));
  EXPECT_FALSE(Contains(next.Screen(), "Name for new database?"));
}

// ---- the kind of a database comes from where it lies ---------------------------------------

// An export directory that is the program directory would make every network database a
// private one of that user's. Stored so (by any spelling, or a link to it), it is shown with its
// reason at log-in and the user works as one whose export directory is missing.
TEST(ExportDirRule, AStoredExportDirectoryThatIsTheProgramDirectoryIsTreatedAsMissing) {
  Installation inst;
  inst.AddDatabase("BOOKS");
  std::filesystem::create_directories(inst / "users");
  std::filesystem::create_directory_symlink(inst.dir(), inst / "users/link");
  inst.AddUsers({{"DOT", "pw", "DOT", 3, "."},
                 {"LINKED", "pw", "LNK", 3, "users/link"},
                 {"CLIMBER", "pw", "CLM", 3, "users/../users/.."}});
  for (const char* user : {"DOT", "LINKED", "CLIMBER"}) {
    SCOPED_TRACE(user);
    TomonetRun run(inst);
    run.display.Type(user).Key(ui::key::kEnter).Type("pw").Key(ui::key::kEnter);
    run.Go();  // the input ends on the confirmation
    EXPECT_TRUE(Contains(run.Screen(), "Refused: that is the program directory")) << run.Screen();
    EXPECT_EQ(run.result.session.UserLevel, 3);
    EXPECT_EQ(run.result.session.ExportDir, "");
  }
  // A private database is then not offered, nor made.
  TomonetRun run(inst);
  run.Login("LINKED", "pw").Keys("MM");
  run.Go();
  EXPECT_TRUE(Contains(run.Screen(), "Error Report")) << run.Screen();
  EXPECT_FALSE(Contains(run.Screen(), "Name for new database?"));
}

// Where it is set, such a directory is refused with its reason and asked again; the record
// keeps the old one.
TEST(ExportDirRule, ChangeUserDefaultsRefusesTheProgramDirectoryInEverySpelling) {
  Installation inst;
  inst.AddStandardUsers();
  inst.AddDatabase("BOOKS");
  std::filesystem::create_directory_symlink(inst.dir(), inst / "users/link");
  const std::string security = ReadFileBytes(inst / "TOMOSEC.DAT");
  const std::string lower = inst.dir();
  for (const std::string& typed : {lower, lower + "//", records::KeyUpperCase(lower),
                                   inst / "users/link", inst / "users/edt/../.."}) {
    SCOPED_TRACE(typed);
    TomonetRun run(inst);
    run.Login("EDITOR", "edit3").Keys("MU").Keys("n").Key(ui::key::kEnter);
    run.Keys("y").Key(ui::key::kEnter).Keys(typed).Key(ui::key::kEnter);
    run.Go();  // the input ends on the refusal
    EXPECT_TRUE(Contains(run.Screen(), "Refused: that is the program directory")) << run.Screen();
    EXPECT_FALSE(Contains(run.Screen(), "Export to ["));
    EXPECT_EQ(run.result.session.ExportDir, records::KeyUpperCase(inst / "users/edt/"));
    EXPECT_EQ(ReadFileBytes(inst / "TOMOSEC.DAT"), security);
  }
  // A key after the refusal asks again; an ordinary directory is taken.
  TomonetRun run(inst);
  run.Login("EDITOR", "edit3").Keys("MU").Keys("n").Key(ui::key::kEnter);
  run.Keys("y").Key(ui::key::kEnter).Keys(lower).Key(ui::key::kEnter).Key(' ');
  run.Keys(inst / "users/add").Key(ui::key::kEnter).Keys("Y").Key(' ').Keys("Q");
  run.Go();
  EXPECT_EQ(run.result.exit_code, 0) << run.out.str();
  EXPECT_EQ(run.result.session.ExportDir, records::KeyUpperCase(inst / "users/add/"));
}

// A level-3 user whose export directory becomes a link to the program directory after the
// log-in chooses a network database through the private list: it is still a network
// database, and the user may neither delete one nor change another user's records in it.
TEST(ExportDirRule, ADatabaseInTheProgramDirectoryIsANetworkOneWhateverTheExportDirectory) {
  Installation inst;
  inst.AddStandardUsers();
  inst.AddDatabase("ALPHA");
  inst.AddDatabase("BETA");
  TomonetRun run(inst);
  run.Login("EDITOR", "edit3");
  run.display.Then([&] {
    std::filesystem::remove_all(inst / "users/edt");
    std::filesystem::create_directory_symlink(inst.dir(), inst / "users/edt");
  });
  run.Keys("P").Key(ui::key::kEnter);                                  // Personal: ALPHA
  run.Keys("MD").Key(ui::key::kDown).Key(ui::key::kEnter).Keys("YY");  // delete BETA?
  bool refused = false;
  run.display.on_flush = [&](const ui::Screen& shown) {
    for (int row = 1; row <= shown.rows(); ++row)
      refused = refused || Contains(shown.Line(row), "you may delete only private databases");
  };
  run.Go();
  EXPECT_EQ(run.result.session.CurrentDbPath, records::KeyUpperCase(inst / "users/edt/ALPHA"));
  EXPECT_FALSE(run.result.session.CurrentDbPrivate);
  EXPECT_TRUE(refused);
  EXPECT_TRUE(std::filesystem::exists(inst / "BETA.DAT"));
  EXPECT_TRUE(std::filesystem::exists(inst / "BETA.IX"));
}

// An export directory replaced, after the log-in, by a link to the directory of the security
// database is missing for every function that works in it.
TEST(ExportDirRule, AnExportDirectoryThatCameToHoldTheSecurityDatabaseIsMissing) {
  Installation inst;
  inst.AddStandardUsers();
  inst.AddDatabase("BOOKS");
  TomonetRun run(inst);
  run.Login("EDITOR", "edit3");
  run.display.Then([&] {
    std::filesystem::remove_all(inst / "users/edt");
    std::filesystem::create_directory_symlink(inst.dir(), inst / "users/edt");
  });
  run.Keys("V");
  run.Go();  // the input ends on the Error Report
  EXPECT_TRUE(Contains(run.Screen(), "Error Report")) << run.Screen();
  EXPECT_FALSE(Contains(run.Screen(), "BOOKS.DAT"));
}

// ---- choosing from the main menu ----------------------------------------------------------

// A database that cannot be opened (not a lock) when chosen, from the main menu or at
// start-up, is told with the store's reason and the selection asks again; its files stay.
TEST(ChooseDatabase, AChosenDatabaseThatCannotBeOpenedIsToldAndTheSelectionAsksAgain) {
  Installation inst;
  inst.AddStandardUsers();
  inst.AddDatabase("BOOKS");
  inst.AddDatabase("NOIX");
  std::filesystem::remove(inst / "NOIX.IX");
  { std::ofstream(inst / "BROKEN.DAT") << "not a data file"; }  // no index either
  const std::string noix = ReadFileBytes(inst / "NOIX.DAT");
  struct Case {
    const char* name;
    std::function<void(TomonetRun&)> choose;  // from the log-in to the failed choice
    std::string told;
  };
  const Case cases[] = {
      {"main menu, no index",
       [](TomonetRun& r) {
         r.Key(ui::key::kEnter).Key(ui::key::kEnter);  // read-only log-in; start-up: BOOKS
         r.Keys("D").Key(ui::key::kDown).Key(ui::key::kDown).Key(ui::key::kEnter);
       },
       "NOIX not opened (10010): File defect"},
      {"main menu, not a data file",
       [](TomonetRun& r) {
         r.Key(ui::key::kEnter).Key(ui::key::kEnter);
         r.Keys("D").Key(ui::key::kDown).Key(ui::key::kEnter);
       },
       "BROKEN not opened ("},
      {"start-up, no index",
       [](TomonetRun& r) {
         r.Key(ui::key::kEnter).Key(ui::key::kDown).Key(ui::key::kDown).Key(ui::key::kEnter);
       },
       "NOIX not opened (10010): File defect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TomonetRun run(inst);
    c.choose(run);
    std::string told;
    run.display.Then([&] { told = run.Screen(); });
    run.Key(' ').Key(ui::key::kEnter).Keys("Q");  // the message; then BOOKS; Quit
    run.Go();
    EXPECT_EQ(run.result.exit_code, 0) << run.out.str();
    EXPECT_TRUE(Contains(told, c.told)) << told;
    EXPECT_EQ(run.result.session.CurrentDbPath, inst / "BOOKS");
    EXPECT_EQ(ReadFileBytes(inst / "NOIX.DAT"), noix);
    EXPECT_FALSE(std::filesystem::exists(inst / "NOIX.IX"));
  }
}

// ---- deleting ------------------------------------------------------------------------------

TEST(DeleteDatabase, ALevelFourUserWithANetworkDatabaseOpenCannotReachTheList) {
  Installation inst;
  inst.AddStandardUsers();
  inst.AddDatabase("BOOKS");
  TomonetRun run(inst);
  run.Login("MANAGER", "manage4");
  run.Keys("MD");
  run.Go();
  EXPECT_TRUE(
      Contains(run.Screen(), "At your security level, you may delete only private databases"));
  EXPECT_FALSE(Contains(run.Screen(), "Network Files"));
}

TEST(DeleteDatabase, TheOpenDatabaseIsRefusedAndAnotherIsDeletedAfterTwoQuestions) {
  Installation inst;
  inst.AddStandardUsers();
  inst.AddDatabase("ALPHA");
  inst.AddDatabase("BETA");
  {
    TomonetRun run(inst);
    run.Login("ADMIN", "admin5");
    run.Keys("N").Key(ui::key::kEnter);                      // select: Network, ALPHA
    run.Keys("MD").Keys("N").Key(ui::key::kEnter).Key(' ');  // delete ALPHA: refused
    run.Keys("Q");
    run.Go();
    EXPECT_EQ(run.result.exit_code, 0) << run.out.str();
    EXPECT_TRUE(std::filesystem::exists(inst / "ALPHA.DAT"));
  }
  {
    TomonetRun run(inst);
    run.Login("ADMIN", "admin5");
    run.Keys("N").Key(ui::key::kEnter);                                 // select ALPHA
    run.Keys("MD").Keys("N").Key(ui::key::kDown).Key(ui::key::kEnter);  // choose BETA
    run.Keys("Y").Keys("Y").Key(' ');                                   // two questions
    run.Keys("Q");
    run.Go();
    EXPECT_EQ(run.result.exit_code, 0) << run.out.str();
    EXPECT_FALSE(std::filesystem::exists(inst / "BETA.DAT"));
    EXPECT_FALSE(std::filesystem::exists(inst / "BETA.IX"));
    EXPECT_TRUE(std::filesystem::exists(inst / "ALPHA.DAT"));
    EXPECT_EQ(run.result.session.CurrentDbPath, inst / "ALPHA");
  }
}

// Another station has BETA open: deleting it would leave that station writing to deleted
// files, so the deletion is refused and BETA (with its labels) stays; once the station has
// closed it, the same steps delete it.
TEST(DeleteDatabase, ADatabaseOpenAtAnotherStationIsNotDeleted) {
  Installation inst;
  inst.AddStandardUsers();
  inst.AddDatabase("ALPHA");
  inst.AddDatabase("BETA");
  { std::ofstream(inst / "BETA.DBL") << "labels\n"; }
  auto delete_beta = [&inst](TomonetRun& run) {
    run.Login("ADMIN", "admin5");
    run.Keys("N").Key(ui::key::kEnter);                                 // select ALPHA
    run.Keys("MD").Keys("N").Key(ui::key::kDown).Key(ui::key::kEnter);  // choose BETA
    run.Keys("Y").Keys("Y");                                            // two questions
  };
  tomo::testing::OtherStation other(
      inst / "BETA", [](store::Fileblock*) { return true; }, testing::kPlentyOfMemory);
  other.RunWork();  // BETA is open there
  {
    TomonetRun run(inst);
    delete_beta(run);
    run.Go();  // the script ends at the outcome
    const std::string screen = run.Screen();
    EXPECT_TRUE(Contains(screen, "Error. Deletion unsuccessful")) << screen;
    EXPECT_TRUE(Contains(screen, "It is open at another station.")) << screen;
  }
  for (const char* file : {"BETA.DAT", "BETA.IX", "BETA.DIA", "BETA.DBL"})
    EXPECT_TRUE(std::filesystem::exists(inst / file)) << file;
  EXPECT_EQ(other.Finish(), 0);  // the other station closed BETA without a fault
  {
    TomonetRun run(inst);
    delete_beta(run);
    run.Keys("Y").Key(' ').Keys("Q");  // the labels too
    run.Go();
    EXPECT_EQ(run.result.exit_code, 0) << run.out.str();
  }
  EXPECT_FALSE(std::filesystem::exists(inst / "BETA.DAT"));
  EXPECT_FALSE(std::filesystem::exists(inst / "BETA.DBL"));
}

// In an installation shared through a group a station user reaches the program directory only
// through the group (tomonet is set-group-id to it): Delete database removes the label file
// with the database's other files, not just those.
TEST(DeleteDatabase, AStationOfASharedInstallationDeletesTheLabelFileToo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to take a station user's ids";
  constexpr gid_t kShared = 4371;
  constexpr uid_t kUser = 4372;
  constexpr gid_t kUserGroup = 4373;
  Installation inst;
  inst.AddStandardUsers();
  inst.AddDatabase("ALPHA");
  inst.AddDatabase("BETA");
  { std::ofstream(inst / "BETA.DBL") << "labels\n"; }
  // As the shared installation is set up: the directory and the database files of the group,
  // the label file readable by all; the export directories the station user's own.
  namespace fs = std::filesystem;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(inst.dir())) {
    const std::string path = e.path().string();
    const bool own = path.find("/users") != std::string::npos;
    ASSERT_EQ(::chown(path.c_str(), own ? kUser : 0, own ? kUserGroup : kShared), 0) << path;
    if (e.is_regular_file()) {
      ASSERT_EQ(::chmod(path.c_str(), e.path().extension() == ".DBL" ? 0644 : 0660), 0);
    }
  }
  ASSERT_EQ(::chown(inst.dir().c_str(), 0, kShared), 0);
  ASSERT_EQ(::chmod(inst.dir().c_str(), 02775), 0);

  const std::string failures =
      tomo::testing::RunAsStation(kUser, kUserGroup, kShared, [&](tomo::testing::StationChecks& c) {
        platform::ResetSharedGroupForTesting();
        platform::DropSharedGroup();
        c.Expect(platform::SetSharedDirectory(inst.dir()), "the directory was refused");
        TomonetRun run(inst);
        run.Login("ADMIN", "admin5");
        run.Keys("N").Key(ui::key::kEnter);                                 // select ALPHA
        run.Keys("MD").Keys("N").Key(ui::key::kDown).Key(ui::key::kEnter);  // choose BETA
        run.Keys("Y").Keys("Y");                                            // two questions
        run.Keys("Y");                                                      // the labels too
        run.Go();
        const std::string screen = run.Screen();
        c.Expect(Contains(screen, "Database (and index) deleted."), "not deleted:\n" + screen);
        for (const char* file : {"BETA.DAT", "BETA.IX", "BETA.DBL"})
          c.Expect(!fs::exists(inst / file), std::string(file) + " is still there");
        c.Expect(fs::exists(inst / "ALPHA.DAT"), "ALPHA.DAT went too");
      });
  EXPECT_EQ(failures, "");
}

// ---- the lock-retry rule -------------------------------------------------------------------

// An opener that reports a lock conflict `conflicts` times before it opens for real.
void StageLockConflicts(Context& ctx, int conflicts, int* calls) {
  auto real = ctx.open_db;
  ctx.open_db = [real, conflicts, calls](store::Fileblock*& h, const std::string& name) {
    if ((*calls)++ < conflicts) return StoreStatus{false, 2, 10205};
    return real(h, name);
  };
}

TEST(RetryOnLock, AnOpenSucceedsSilentlyWithinTwentyRetries) {
  Installation inst;
  inst.AddDatabase("BOOKS");
  TomonetRun run(inst);
  testing::StoreScope store;
  Context ctx(run.env);
  ctx.s.CurrentDbPath = inst / "BOOKS";
  int calls = 0;
  StageLockConflicts(ctx, 20, &calls);
  EXPECT_TRUE(OpenDatabase(ctx));
  EXPECT_EQ(calls, 21);
  EXPECT_FALSE(Contains(run.Screen(), "Database is Locked"));
  EXPECT_EQ(run.console.windows().Count(), 0u);
}

TEST(RetryOnLock, TheTwentyFirstConflictAsksTryAgainAndNReturnsToSelection) {
  Installation inst;
  inst.AddDatabase("BOOKS");
  TomonetRun run(inst);
  testing::StoreScope store;
  Context ctx(run.env);
  ctx.s.CurrentDbPath = inst / "BOOKS";
  int calls = 0;
  StageLockConflicts(ctx, 1000, &calls);
  run.Keys("xN");  // x is ignored
  EXPECT_FALSE(OpenDatabase(ctx));
  EXPECT_EQ(calls, 21);
  run.display.Keys({'Y', 'q'});  // Y: another 21 attempts, then Q gives up
  calls = 0;
  EXPECT_FALSE(OpenDatabase(ctx));
  EXPECT_EQ(calls, 42);
}

TEST(RetryOnLock, TheLockedWindowShowsItsTexts) {
  Installation inst;
  TomonetRun run(inst);
  Context ctx(run.env);
  AskTryAgain(ctx, "Try again?");  // the input has ended: the window stays on the last screen
  EXPECT_TRUE(Contains(run.Screen(), " Database is Locked "));
  EXPECT_TRUE(Contains(run.Screen(), "Another user has placed a temporary lock on the file"));
  EXPECT_TRUE(Contains(run.Screen(), "Try again?"));
}

TEST(RetryOnLock, RowTwentyFiveSaysThatTheProgramWaitsWhileTheSilentRetriesRun) {
  Installation inst;
  inst.AddDatabase("BOOKS");
  TomonetRun run(inst);
  testing::StoreScope store;
  Context ctx(run.env);
  ctx.s.CurrentDbPath = inst / "BOOKS";
  run.console.screen().Write(25, 1, "Recs: 0   the help text of row 25", 0x1E);
  run.console.Flush();
  const ui::Screen before = run.display.shown();
  std::vector<std::string> rows_seen;  // row 25 as the terminal showed it at each attempt
  auto real = ctx.open_db;
  int calls = 0;
  ctx.open_db = [&](store::Fileblock*& h, const std::string& name) {
    rows_seen.push_back(run.display.shown().Line(25));
    if (calls++ < 3) return StoreStatus{false, 2, 10205};
    return real(h, name);
  };
  EXPECT_TRUE(OpenDatabase(ctx));
  ASSERT_EQ(rows_seen.size(), 4u);
  EXPECT_EQ(rows_seen[0], before.Line(25));  // the first attempt: nothing is waited for yet
  for (std::size_t i = 1; i < rows_seen.size(); ++i) {
    EXPECT_TRUE(Contains(rows_seen[i], std::string(kLockWaitNotice))) << rows_seen[i];
    EXPECT_EQ(rows_seen[i].size(), 80u);
    EXPECT_FALSE(Contains(rows_seen[i], "help text")) << "the notice covers the whole row";
  }
  EXPECT_EQ(run.display.shown().Line(25), before.Line(25));
  EXPECT_EQ(run.display.shown().Attrs(25), before.Attrs(25));
}

TEST(RetryOnLock, TheWaitNoticeGoesBeforeTryAgainIsAsked) {
  Installation inst;
  inst.AddDatabase("BOOKS");
  TomonetRun run(inst);
  testing::StoreScope store;
  Context ctx(run.env);
  ctx.s.CurrentDbPath = inst / "BOOKS";
  int calls = 0;
  StageLockConflicts(ctx, 1000, &calls);
  run.Keys("N");
  EXPECT_FALSE(OpenDatabase(ctx));
  EXPECT_TRUE(Contains(run.Screen(), "Try again?"));
  EXPECT_FALSE(Contains(run.Screen(), std::string(kLockWaitNotice)));
}

TEST(RetryOnLock, OtherFailuresAreNotRetried) {
  Installation inst;
  TomonetRun run(inst);
  Context ctx(run.env);
  EXPECT_FALSE(RetryOnLock(ctx, true, {false, 1, 10200}));
  EXPECT_FALSE(RetryOnLock(ctx, true, {true, 0, 0}));
  for (int i = 0; i < kSilentLockRetries; ++i)
    EXPECT_TRUE(RetryOnLock(ctx, false, {false, 2, 10205}));
  EXPECT_FALSE(RetryOnLock(ctx, false, {false, 2, 10205}));  // gives up without asking
  EXPECT_TRUE(RetryOnLock(ctx, false, {false, 2, 10205}));   // the count starts again
}

// Two stations: another process holds the database's fileblock lock for a moment.
TEST(TwoStations, AnOpenSucceedsSilentlyWhileTheOtherBrieflyHoldsTheLock) {
  Installation inst;
  inst.AddDatabase("BOOKS");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    platform::SetFreeMemoryForTesting(testing::kPlentyOfMemory);
    store::BTInitIsam(1, testing::kPlentyOfMemory - 30000, false);
    store::Fileblock* f = nullptr;
    store::FileblockOpen(f, inst / "BOOKS", false, false, false, true);
    store::FileblockLock(f);
    const char c = store::IsamSucceeded() ? 'L' : 'E';
    (void)!write(ready[1], &c, 1);
    platform::SleepMs(300);
    store::FileblockUnlock(f);
    store::FileblockCloseAll();
    _exit(0);
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');
  TomonetRun run(inst);
  testing::StoreScope store;
  Context ctx(run.env);
  ctx.s.CurrentDbPath = inst / "BOOKS";
  EXPECT_TRUE(OpenDatabase(ctx));
  EXPECT_FALSE(Contains(run.Screen(), "Database is Locked"));
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);
}

// Two stations: while the other holds the fileblock lock the record count cannot be read; the
// status line then shows the count it showed last for this database, not 0.
TEST(TwoStations, TheStatusLineKeepsTheLastCountWhileTheOtherHoldsTheLock) {
  Installation inst;
  inst.AddDatabase("BOOKS");
  inst.AddDatabase("OTHER");
  {
    testing::StoreScope store;
    store::Fileblock* f = nullptr;
    store::FileblockOpen(f, inst / "BOOKS", false, false, false, false);
    for (int i = 0; i < 3; ++i) {
      records::BibRecord r;
      r.SetText(records::Field::kAuthor1, "Author" + std::to_string(i));
      store::RecNo n = 0;
      store::RecordInsert(f, n, r.data());
    }
    ASSERT_TRUE(store::IsamSucceeded()) << store::IsamError();
  }
  tomo::testing::OtherStation other(
      inst / "BOOKS",
      [](store::Fileblock* f) {
        store::FileblockLock(f);
        return store::IsamSucceeded();
      },
      testing::kPlentyOfMemory);
  store::SetLockWaitScaleForTesting(1);
  TomonetRun run(inst);
  run.Key(ui::key::kEnter).Key(ui::key::kEnter);  // read-only log-in, BOOKS
  run.display.Then([&] {
    EXPECT_TRUE(Contains(run.display.shown().Line(25), "\xB3 Recs: 3 "));
    other.RunWork();
  });
  run.Key(ui::key::kEsc);  // the main loop comes round again and redraws the status line
  run.Go();
  store::SetLockWaitScaleForTesting(100);
  const std::string row25 = run.display.at_end().Line(25);
  EXPECT_TRUE(Contains(row25, "\xB3 Recs: 3 ")) << row25;
  EXPECT_FALSE(Contains(run.Screen(), "Database is Locked")) << run.Screen();
  EXPECT_EQ(other.Finish(), 0);
}

// Two stations: the other keeps the lock. After the silent retries the "Database is Locked"
// window asks; N gives up. The store's lock waits are shortened, the retries are real.
TEST(TwoStations, ALockKeptByTheOtherStationEndsInTheLockedWindow) {
  Installation inst;
  inst.AddDatabase("BOOKS");
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    close(done[1]);
    platform::SetFreeMemoryForTesting(testing::kPlentyOfMemory);
    store::BTInitIsam(1, testing::kPlentyOfMemory - 30000, false);
    store::Fileblock* f = nullptr;
    store::FileblockOpen(f, inst / "BOOKS", false, false, false, true);
    store::FileblockLock(f);
    const char c = store::IsamSucceeded() ? 'L' : 'E';
    (void)!write(ready[1], &c, 1);
    char stop = 0;
    (void)!read(done[0], &stop, 1);  // holds the lock until the parent has seen the window
    store::FileblockUnlock(f);
    store::FileblockCloseAll();
    _exit(0);
  }
  close(ready[1]);
  close(done[0]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');
  store::SetLockWaitScaleForTesting(1);
  TomonetRun run(inst);
  testing::StoreScope store;
  Context ctx(run.env);
  ctx.s.CurrentDbPath = inst / "BOOKS";
  run.Keys("N");
  EXPECT_FALSE(OpenDatabase(ctx));
  EXPECT_TRUE(Contains(run.Screen(), " Database is Locked ")) << run.Screen();
  store::SetLockWaitScaleForTesting(100);
  (void)!write(done[1], "x", 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);
  close(done[1]);
}

// ---- log-in --------------------------------------------------------------------------------

struct LoginCase {
  const char* name;
  std::vector<int> keys;
  int level;
  const char* stamp;
  const char* user_name;
  int pause_ms;
};
class Login : public ::testing::TestWithParam<LoginCase> {};

std::vector<int> K(std::initializer_list<std::string> parts) {
  std::vector<int> keys;
  for (const std::string& p : parts) {
    for (unsigned char ch : p) keys.push_back(ch);
    keys.push_back(ui::key::kEnter);
  }
  return keys;
}

TEST_P(Login, FillsLevelStampAndName) {
  const LoginCase& c = GetParam();
  Installation inst;
  inst.AddStandardUsers();
  inst.AddDatabase("BOOKS");
  TomonetRun run(inst);
  for (int k : c.keys) run.Key(k);
  run.Key(' ').Keys("Q");
  run.Go();
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_EQ(run.result.session.UserLevel, c.level);
  EXPECT_EQ(run.result.session.UserStamp, c.stamp);
  EXPECT_EQ(run.result.session.UserName, c.user_name);
  EXPECT_EQ(run.paused_ms, c.pause_ms);
  if (c.level == 0) {
    EXPECT_EQ(run.result.session.ExportDir, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Login,
    ::testing::Values(
        LoginCase{"return_alone", K({""}), 0, "ZZZ", "", 0},
        LoginCase{"lower_case_name_and_password", K({"editor", "EDIT3"}), 3, "EDT", "EDITOR", 0},
        LoginCase{"unknown_name", K({"nobody"}), 0, "ZZZ", "nobody", 0},
        LoginCase{"empty_password", K({"ADMIN", ""}), 0, "ZZZ", "ADMIN", 0},
        LoginCase{"four_wrong_then_right", K({"ADMIN", "a", "b", "c", "d", "admin5"}), 5, "ADM",
                  "ADMIN", 2000},
        LoginCase{"fifth_wrong_ends_with_level_0", K({"ADMIN", "a", "b", "c", "d", "e", "Q"}), 0,
                  "ZZZ", "ADMIN", 2500}),
    tomo::testing::CaseName());

TEST(LoginCheck, AVerifiedUserGetsTheExportDirectoryWithAFinalSlash) {
  Installation inst;
  inst.AddStandardUsers();
  inst.AddDatabase("BOOKS");
  TomonetRun run(inst);
  run.Login("READER", "read1").Keys("Q");
  run.Go();
  const std::string& dir = run.result.session.ExportDir;
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(dir, records::KeyUpperCase(inst / "users/rdr/"));
  EXPECT_TRUE(platform::Files().IsDirectory(dir)) << dir;  // found whatever its case
}

// A user whose export directory (39 characters) is longer than the confirmation's line and
// the Make window's [Path] line: both keep the end of the path behind "...".
TEST(LoginCheck, ALongExportPathIsCutAtItsStart) {
  Installation inst;
  inst.AddDatabase("BOOKS");
  {
    testing::StoreScope scope;
    admin::LockRetry retry;
    store::Fileblock* file = nullptr;
    admin::OpenSecurityDb(inst / "TOMOSEC", retry, file);
    store::RecNo n = 0;
    admin::InsertSecurityRecord(
        file,
        admin::MakeSecurityRecord("LONG", "pw", "LNG", 5, "/nowhere/installation/DEMO/USERS/LONG"),
        retry, &n);
  }
  TomonetRun confirm(inst);
  confirm.Keys("LONG").Key(ui::key::kEnter).Keys("pw").Key(ui::key::kEnter);
  confirm.Go();  // the input ends on the confirmation
  EXPECT_TRUE(Contains(confirm.Screen(), "EXPORT PATH is: ...HERE/INSTALLATION/DEMO/USERS/LONG/"))
      << confirm.Screen();
  TomonetRun make(inst);
  make.Login("LONG", "pw").Keys("MMP");
  make.Go();  // the input ends at the name prompt of a private database
  EXPECT_TRUE(Contains(make.Screen(), "[Path] ...RE/INSTALLATION/DEMO/USERS/LONG/"))
      << make.Screen();
}

// A user added in tomoadm's form from a UTF-8 terminal, with letters beyond ASCII in the name,
// the password and the stamp, logs in at the log-in screen, whose keyboard gives code page 437.
TEST(LoginCheck, AUserAddedInTomoadmWithUmlautsLogsIn) {
  Installation inst;
  inst.AddDatabase("BOOKS");
  {
    // Twelve letters with umlauts (fourteen bytes of UTF-8) still fit the name.
    std::istringstream in("A\nM\u00fcllerm\u00fcllxy\nGr\u00fc\u00dfe\n\u00c4b\n3\n\nY\n\nQ\n");
    std::ostringstream out;
    admin::Identity root;
    root.current_user = [] { return admin::kRootUid; };
    root.file_owner = [](const std::string&) { return std::optional<std::uint32_t>(1000); };
    root.user_name = [](std::uint32_t) { return std::string("root"); };
    admin::TomoadmOptions options{{in, out, false, -1}, {inst.dir()}, root, nullptr};
    ASSERT_EQ(admin::RunTomoadm(options), 0);
    ASSERT_TRUE(Contains(out.str(), "Record Filed.")) << out.str();
  }
  TomonetRun run(inst);
  run.Login("m\x81llerm\x81llxy",
            "GR\x9A\xE1"
            "E")
      .Keys("Q");
  run.Go();
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_EQ(run.result.session.UserLevel, 3) << run.Screen();
  EXPECT_EQ(run.result.session.UserStamp.substr(1), "B");
}

TEST(LoginCheck, AMissingSecurityFileGivesReadOnlyAccessAfterItsFourLines) {
  Installation inst;
  inst.AddDatabase("BOOKS");
  TomonetRun run(inst);
  run.Go();  // the input ends at "Press any key to continue"
  EXPECT_EQ(run.result.session.UserLevel, 0);
  EXPECT_EQ(run.result.session.UserName, "");
  EXPECT_TRUE(Contains(run.Screen(), "TOMO security file (TOMOSEC.DAT) can not be located."));
  EXPECT_TRUE(Contains(run.Screen(), "Please notify your LAN adminstrator"));
  EXPECT_TRUE(Contains(run.Screen(), "Read-only access is all that may be granted."));
  TomonetRun again(inst);
  again.Key(' ').Keys("Q");
  again.Go();
  EXPECT_EQ(again.result.exit_code, 0);
  EXPECT_TRUE(again.result.session.ReadOnly);
}

// An installation for several Unix users without the set-group-id tomonet: the security
// database's permissions refuse the user. Log-in says so, then gives read-only access; it is
// never taken for another station's lock (which gave level 0 without a word).
TEST(LoginCheck, ASecurityFileThePermissionsRefuseIsNamedAndGivesReadOnlyAccess) {
  Installation inst;
  inst.AddStandardUsers();
  inst.AddDatabase("BOOKS");
  platform::FaultFileSystem faults(platform::PosixFiles());
  platform::SetFiles(&faults);
  faults.Arm(
      {platform::FileOp::kOpen, 1, true, platform::DosError::kAccessDenied, false, "TOMOSEC."});
  TomonetRun run(inst);
  run.Keys("ADMIN").Key(ui::key::kEnter);
  run.Go();  // the input ends at "Press any key to continue"
  platform::SetFiles(nullptr);
  EXPECT_EQ(run.result.session.UserLevel, 0);
  EXPECT_EQ(run.result.session.UserName, "");
  EXPECT_TRUE(Contains(run.Screen(), "TOMO security file (TOMOSEC.DAT) can not be opened:"))
      << run.Screen();
  EXPECT_TRUE(Contains(run.Screen(), "set-group-id to the group of the shared files"));
  EXPECT_TRUE(Contains(run.Screen(), "Read-only access is all that may be granted."));
}

TEST(LoginCheck, ADamagedSecurityFileEndsInTheFatalReport) {
  Installation inst;
  inst.AddDatabase("BOOKS");
  { std::ofstream(inst / "TOMOSEC.DAT") << "not a security database"; }
  TomonetRun run(inst);
  run.Keys("ADMIN").Key(ui::key::kEnter);
  run.Go();
  EXPECT_EQ(run.result.exit_code, 1);
  EXPECT_TRUE(Contains(run.out.str(), "      Message: Error opening Security Database\n"));
}

}  // namespace
}  // namespace tomo::session

namespace tomo::session {
namespace {

using testing::Installation;
using testing::TomonetRun;

TEST(RebuildChart, HasOneBlockPerRecordUpToFiftySlotsAndFiftyBlocksAbove) {
  EXPECT_EQ(RebuildChart(31).width, 30);
  EXPECT_EQ(RebuildChart(31).step, 1);
  EXPECT_EQ(RebuildChart(1001).width, 50);
  EXPECT_EQ(RebuildChart(1001).step, 20);
  EXPECT_EQ(RebuildChart(150).step, 2);  // 149 records would need 74 blocks
  EXPECT_EQ(RebuildChart(1).width, 0);
}

// Records stored without any keys, as after a reorganisation of the data file.
void StoreRecordsWithoutKeys(Installation& inst, int count, int erase) {
  inst.AddDatabase("BOOKS");
  testing::StoreScope store;
  store::Fileblock* f = nullptr;
  store::FileblockOpen(f, inst / "BOOKS", false, false, false, false);
  for (int i = 1; i <= count; ++i) {
    records::BibRecord r;
    r.SetText(records::Field::kAuthor1, "Author" + std::to_string(i));
    r.SetText(records::Field::kTitle1, "Title" + std::to_string(i));
    r.SetText(records::Field::kKeywords, "alpha beta");
    store::RecNo n = 0;
    store::RecordInsert(f, n, r.data());
  }
  store::RecordErase(f, erase);
  store::FileblockCloseAll();
}

int CountKeys(const std::string& base, int key_no) {
  testing::StoreScope store;
  store::Fileblock* f = nullptr;
  store::FileblockOpen(f, base, false, false, false, false);
  int count = 0;
  store::RecNo n = 0;
  std::string key;
  store::KeyFindAtLeast(f, key_no, n, key);
  while (store::IsamSucceeded()) {
    ++count;
    store::KeyStepNext(f, key_no, n, key);
  }
  return count;
}

TEST(RebuildIndex, BuildsTheKeysOfEveryLiveRecordAndNoneForAnErasedSlot) {
  Installation inst;
  inst.AddStandardUsers();
  StoreRecordsWithoutKeys(inst, 30, 7);
  EXPECT_EQ(CountKeys(inst / "BOOKS", 1), 0);
  TomonetRun run(inst);
  run.Login("ADMIN", "admin5").Keys("MRY").Keys("Q");
  run.Go();
  EXPECT_EQ(run.result.exit_code, 0) << run.out.str();
  EXPECT_EQ(CountKeys(inst / "BOOKS", 1), 29);
  EXPECT_EQ(CountKeys(inst / "BOOKS", 2), 29);
  EXPECT_EQ(CountKeys(inst / "BOOKS", 3), 58);  // two keywords each
  EXPECT_EQ(CountKeys(inst / "BOOKS", 4), 29);
}

// The chart as the terminal was shown it during one rebuild of `records` records.
struct ChartFrames {
  int partial = 0;   // frames with some blocks drawn and some still to come
  int complete = 0;  // frames with the completion text
  int first_complete = -1, last_partial = -1, frames = 0;
};
ChartFrames RebuildWatched(Installation& inst, const std::function<std::int64_t()>& clock) {
  TomonetRun run(inst);
  run.env.clock_ms = clock;
  testing::StoreScope store;
  Context ctx(run.env);
  ctx.s.CurrentDbPath = inst / "BOOKS";
  EXPECT_TRUE(OpenDatabase(ctx));
  ChartFrames f;
  const std::string block(1, static_cast<char>(219)), shade(1, static_cast<char>(176));
  run.display.on_flush = [&](const ui::Screen& sent) {
    std::string all;
    bool part = false;  // a chart row with blocks drawn and blocks still to come
    for (int r = 1; r <= sent.rows(); ++r) {
      all += sent.Line(r) + "\n";
      part = part || (Contains(sent.Line(r), "Reindexing  " + block) &&
                      Contains(sent.Line(r), block + shade));
    }
    if (!Contains(all, " Index Rebuild Progress Chart ")) return;
    if (Contains(all, "Turbo Indexing completed successfully")) {
      ++f.complete;
      if (f.first_complete < 0) f.first_complete = f.frames;
    } else if (part) {
      ++f.partial;
      f.last_partial = f.frames;
    }
    ++f.frames;
  };
  RebuildIndex(ctx);
  run.display.on_flush = nullptr;
  store::FileblockCloseAll();
  return f;
}

TEST(RebuildIndex, TheChartIsSentToTheTerminalWhileTheWalkRunsAtABoundedRate) {
  Installation inst;
  inst.AddStandardUsers();
  StoreRecordsWithoutKeys(inst, 200, 7);
  // A clock that moves 100 ms at every look: every step is due to be shown.
  std::int64_t now = 0;
  const ChartFrames moving = RebuildWatched(inst, [&now] { return now += 100; });
  EXPECT_GT(moving.partial, 40);
  EXPECT_GE(moving.complete, 1);
  EXPECT_LT(moving.last_partial, moving.first_complete);
  EXPECT_EQ(CountKeys(inst / "BOOKS", 1), 199);
  // A clock that stands still: the walk's screen is sent once at its start and once at the end.
  const ChartFrames still = RebuildWatched(inst, [] { return std::int64_t{5}; });
  EXPECT_LE(still.frames, 3);
  EXPECT_GE(still.complete, 1);
  EXPECT_EQ(CountKeys(inst / "BOOKS", 1), 199);
}

TEST(RebuildIndex, NoAtTheQuestionChangesNothing) {
  Installation inst;
  inst.AddStandardUsers();
  StoreRecordsWithoutKeys(inst, 3, 1);
  TomonetRun run(inst);
  run.Login("ADMIN", "admin5").Keys("MRN").Keys("Q");
  run.Go();
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_EQ(CountKeys(inst / "BOOKS", 1), 0);
}

}  // namespace
}  // namespace tomo::session

namespace tomo::session {
namespace {

using testing::Installation;
using testing::TomonetRun;

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ChangeUserDefaults, ANewPasswordTakesEffectAtTheNextLogIn) {
  Installation inst;
  inst.AddStandardUsers();
  inst.AddDatabase("BOOKS");
  {
    TomonetRun run(inst);
    run.Login("EDITOR", "edit3").Keys("MU");
    run.Keys("y").Key(ui::key::kEnter);
    run.Keys("new").Key(ui::key::kEnter).Keys("NEW").Key(ui::key::kEnter);  // differ in case
    run.Keys("fresh").Key(ui::key::kEnter).Keys("fresh").Key(ui::key::kEnter);
    run.Keys("n").Key(ui::key::kEnter);
    run.Go();  // the input ends on "Press any key "
    EXPECT_NE(run.Screen().find("Security updated."), std::string::npos) << run.Screen();
  }
  TomonetRun old_password(inst);
  old_password.Login("EDITOR", "edit3").Keys("Q");
  old_password.Go();
  EXPECT_EQ(old_password.result.session.UserLevel, 0);
  TomonetRun new_password(inst);
  new_password.Login("EDITOR", "FRESH").Keys("Q");
  new_password.Go();
  EXPECT_EQ(new_password.result.session.UserLevel, 3);
}

TEST(ChangeUserDefaults, ANewExportDirectoryTakesEffectAtOnceAndNoToBothWritesNothing) {
  Installation inst;
  inst.AddStandardUsers();
  inst.AddDatabase("BOOKS");
  const std::string security = FileBytes(inst / "TOMOSEC.DAT");
  {
    TomonetRun run(inst);
    run.Login("ADDER", "add2").Keys("MU").Keys("n").Key(ui::key::kEnter);
    run.Keys("n").Key(ui::key::kEnter).Key(' ').Keys("Q");
    run.Go();
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(FileBytes(inst / "TOMOSEC.DAT"), security);
  }
  TomonetRun run(inst);
  run.Login("ADDER", "add2").Keys("MU").Keys("n").Key(ui::key::kEnter);
  run.Keys("y").Key(ui::key::kEnter);
  run.Keys("/tmp/first").Key(ui::key::kEnter).Keys("n");  // not confirmed: asked again
  run.Keys("/tmp/second").Key(ui::key::kEnter).Keys("Y").Key(' ').Keys("Q");
  run.Go();
  EXPECT_EQ(run.result.exit_code, 0) << run.out.str();
  EXPECT_EQ(run.result.session.ExportDir, "/TMP/SECOND/");
  TomonetRun again(inst);
  again.Login("ADDER", "add2").Keys("Q");
  again.Go();
  EXPECT_EQ(again.result.session.ExportDir, "/TMP/SECOND/");
}

// N at " Export to [...] (y/n)?" for a path of 39 characters: the question is cleared whole
// before "Was: " is written, so no "/n)?" of it stays at the end of the row.
TEST(ChangeUserDefaults, ALongPathQuestionLeavesNoTailBehind) {
  Installation inst;
  inst.AddStandardUsers();
  inst.AddDatabase("BOOKS");
  TomonetRun run(inst);
  run.Login("ADDER", "add2").Keys("MU").Keys("n").Key(ui::key::kEnter);
  run.Keys("y").Key(ui::key::kEnter);
  run.Keys("/srv/tomo/installation/demo/users/adder").Key(ui::key::kEnter).Keys("n");
  run.Go();  // the input ends at the path asked again
  const ui::Screen& shown = run.display.at_end();
  EXPECT_TRUE(Contains(shown.Line(14), "Was: /SRV/TOMO/INSTALLATION/DEMO/USERS/ADDER/"))
      << shown.Line(14);
  EXPECT_FALSE(Contains(shown.Line(14), "n)?")) << shown.Line(14);
  EXPECT_FALSE(Contains(shown.Line(15), "n)?")) << shown.Line(15);
}

// A confirmed path of 39 characters without its final "/" would fill all 40 characters with
// it: asked again with the reason; 38 characters are taken.
TEST(ChangeUserDefaults, APathTooLongWithItsSlashIsAskedAgainWithTheReason) {
  Installation inst;
  inst.AddStandardUsers();
  inst.AddDatabase("BOOKS");
  const std::string dir39 = "/srv/tomo/installation/demo/users/adder";
  const std::string dir38 = dir39.substr(0, 38);
  ASSERT_EQ(dir39.size(), 39u);
  TomonetRun run(inst);
  run.Login("ADDER", "add2").Keys("MU").Keys("n").Key(ui::key::kEnter);
  run.Keys("y").Key(ui::key::kEnter);
  run.Keys(dir39).Key(ui::key::kEnter).Keys("Y");
  std::string asked;
  run.display.Then([&] { asked = run.display.shown().Line(16); });
  run.Keys(dir38).Key(ui::key::kEnter).Keys("Y");
  std::string done;
  run.display.Then([&] { done = run.display.shown().Line(16); });
  run.Key(' ').Keys("Q");
  run.Go();
  EXPECT_EQ(run.result.exit_code, 0) << run.out.str();
  EXPECT_TRUE(Contains(asked, "Too long: 39 characters at most, the final / included.")) << asked;
  EXPECT_FALSE(Contains(done, "Too long")) << done;
  EXPECT_EQ(run.result.session.ExportDir, records::KeyUpperCase(dir38) + "/");
}

TEST(ChangeUserDefaults, AReadOnlyLogInHasNoRecordToChange) {
  Installation inst;
  inst.AddStandardUsers();
  inst.AddDatabase("BOOKS");
  TomonetRun run(inst);
  Context ctx(run.env);
  testing::StoreScope store;
  security::DefaultsContext d;
  d.console = &run.console;
  d.current_dir = inst.dir();
  d.fatal = [](const std::string&, int) { FAIL(); };
  std::string dir;
  security::ChangeUserDefaults(d, "", dir);
  EXPECT_NE(run.Screen().find("Security Record Not Found"), std::string::npos);
  EXPECT_NE(run.Screen().find("Press any key "), std::string::npos);
}

}  // namespace
}  // namespace tomo::session
