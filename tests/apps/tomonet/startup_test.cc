// TOMONET's start-up through the scripted console: memory and network checks, switches,
// the database loop, the main menu's Quit and the fatal-error report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/system.h"
#include "screens/session/databases.h"
#include "session/session.h"
#include "tests/session/session_support.h"
#include "tests/support/case_name.h"
#include "tests/support/fault_file_system.h"

namespace tomo::session {
namespace {

using testing::Installation;
using testing::TomonetRun;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// ---- switches and the program directory ----------------------------------------------------

struct SwitchCase {
  const char* name;
  // The parameters without the program name: the fourth entry still counts and the fifth does not.
  std::vector<std::string> params;
  // Expected results for /M, /P and /V, in that order.
  bool mono, read_only, large;
};

class SwitchRules : public ::testing::TestWithParam<SwitchCase> {};

// Each result is compared separately, so a switch found by mistake fails the case just as a missed
// one does.
TEST_P(SwitchRules, AreFoundAnywhereInCapitalsInFourParametersOfTwentyCharacters) {
  const SwitchCase& c = GetParam();
  const Switches sw = ParseSwitches(c.params);
  EXPECT_EQ(sw.monochrome, c.mono);
  EXPECT_EQ(sw.read_only, c.read_only);
  EXPECT_EQ(sw.large_screen, c.large);
}

// The limit of twenty characters is tested from both sides: in "12345678901234567890/V" the slash
// is character 21 and nothing is found, while in "123456789012345678/V" the slash is character 19
// and the V character 20, so the switch counts. "/MV" gives only M, because V has no slash
// directly before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchRules,
    ::testing::Values(
        SwitchCase{"none", {}, false, false, false},
        SwitchCase{"lower_m_after_other_characters", {"abc/m"}, true, false, false},
        SwitchCase{"mv_is_only_m", {"/MV"}, true, false, false},
        SwitchCase{"all_three_apart", {"/m", "/p", "/v"}, true, true, true},
        SwitchCase{"fifth_parameter_ignored", {"a", "b", "c", "d", "/P"}, false, false, false},
        SwitchCase{"fourth_parameter_counts", {"a", "b", "c", "/P"}, false, true, false},
        SwitchCase{"beyond_twenty_characters", {"12345678901234567890/V"}, false, false, false},
        SwitchCase{"ends_at_twenty", {"123456789012345678/V"}, false, false, true}),
    tomo::testing::CaseName());

// An argument with a slash in it is resolved without PATH, which is empty here. A relative one is
// joined to the third argument, the working directory, and "./" leaves no trace in the result. For
// "/tomonet" the answer is "/", not an empty string.
TEST(ProgramDir, IsTheAbsoluteDirectoryOfArgumentZero) {
  EXPECT_EQ(ProgramDirFrom("/opt/tomo/tomonet", "", "/home/ann"), "/opt/tomo");
  EXPECT_EQ(ProgramDirFrom("bin/tomonet", "", "/home/ann"), "/home/ann/bin");
  EXPECT_EQ(ProgramDirFrom("./tomonet", "", "/home/ann"), "/home/ann");
  EXPECT_EQ(ProgramDirFrom("/tomonet", "", "/home/ann"), "/");
}

TEST(ProgramDir, OfABareNameIsFoundOnPath) {
  Installation inst;
  // The file only has to exist: it is written below as an ordinary one-byte file, with no execute
  // permission set.
  std::filesystem::create_directories(inst / "bin");
  { std::ofstream(inst / "bin/tomonet") << "x"; }
  // The first PATH entry does not exist, so the search has to go on to the second one to find the
  // name.
  EXPECT_EQ(ProgramDirFrom("tomonet", "/nonexistent:" + (inst / "bin"), "/"), inst / "bin");
}

// ---- memory and network ----------------------------------------------------------------------

TEST(MemoryCheck, RefusesOneByteBelow48000AndRunsWithExactly48000) {
  Installation inst;
  inst.AddDatabase("BOOKS");
  {
    TomonetRun run(inst);
    // One byte short of the limit. No keys are queued, since the refusal comes before the log-in
    // reads any.
    run.env.free_memory = 47999;
    run.Go();
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_TRUE(Contains(run.out.str(), "TOMO/NET error\n\nfree RAM available: 47999\n"));
    EXPECT_TRUE(Contains(run.out.str(), "You must have 48000 bytes of RAM available"));
    EXPECT_FALSE(Contains(run.out.str(), kExitLine));
    EXPECT_GE(run.restores, 1);
  }
  {
    TomonetRun run(inst);
    // The limit itself is enough: the run goes on to the log-in and ends with the normal exit
    // line.
    run.env.free_memory = 48000;
    run.Key(ui::key::kEnter).Keys("Q");  // RETURN: read-only log-in; Q quits
    run.Go();
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_FALSE(Contains(run.out.str(), "free RAM"));
    EXPECT_TRUE(Contains(run.out.str(), kExitLine));
  }
}

// The store's pool is 4 MB of page buffers of 2,472 bytes (a page and its descriptor),
// whatever the free memory beyond it.
TEST(MemoryCheck, TheStoreGetsAPoolOfFourMegabytes) {
  // The shift is done in 64 bits because 2 << 30 is 2,147,483,648, one more than a 32-bit int
  // holds. Both amounts are far above four megabytes, so the same buffer count must come out for
  // each.
  for (const std::int64_t free : {std::int64_t{64} << 20, std::int64_t{2} << 30}) {
    platform::SetFreeMemoryForTesting(free);
    // The heap to leave is worked out from the same figure that was just set as free memory, so
    // the two agree.
    const std::uint32_t buffers = store::BTInitIsam(1, StoreHeapToLeave(free), false);
    EXPECT_TRUE(store::IsamSucceeded()) << store::IsamError();
    // 4,194,304 / 2,472 is about 1,696.7, and only whole buffers count.
    EXPECT_EQ(buffers, 1696u) << free;  // 4,194,304 / 2,472
    // Each pass initializes the store anew, so it is shut down before the next one.
    store::IsamShutdown();
  }
  // The override outlives this test unless it is cleared, and later tests in the same process
  // would see 2 GB. The checks above are EXPECTs, which do not leave the test, so this line is
  // reached even when one of them fails.
  platform::SetFreeMemoryForTesting(std::nullopt);
}

TEST(NetworkCheck, AFailedCheckIsRefusedWithExitCodeZero) {
  Installation inst;
  inst.AddDatabase("BOOKS");
  TomonetRun run(inst);
  // The first value is the outcome of the check, the second whether the user counts as logged in.
  // A false outcome stops the run before the log-in, so no keys are queued.
  run.shell.access = {false, false};
  run.Go();
  EXPECT_EQ(run.result.exit_code, 0);
  // The whole output is compared: the notice stands alone, without the exit line of a normal quit.
  EXPECT_EQ(run.out.str(), std::string(services::kNotLoggedOnText) + "\n");
}

TEST(NetworkCheck, AnObjectIdOfAllOnesWithCompletionCodeZeroPasses) {
  Installation inst;
  inst.AddDatabase("BOOKS");
  TomonetRun run(inst);
  // Only the first value decides. The run must go on although the second is false.
  run.shell.access = {true, false};  // ok, but not "logged in"
  run.Key(ui::key::kEnter).Keys("Q");
  run.Go();
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_TRUE(Contains(run.out.str(), kExitLine)) << run.out.str();
  EXPECT_FALSE(Contains(run.out.str(), services::kNotLoggedOnText));
}

// ---- the database loop ---------------------------------------------------------------------

TEST(Startup, OneDatabaseIsOpenedWithoutAskingAndQuitEndsWithTheExitLine) {
  Installation inst;
  inst.AddStandardUsers();
  inst.AddDatabase("BOOKS");
  TomonetRun run(inst);
  run.Login("manager", "MANAGE4").Keys("Q");
  run.Go();
  EXPECT_EQ(run.result.exit_code, 0);
  const Session& s = run.result.session;
  EXPECT_EQ(s.CurrentDbPath, inst / "BOOKS");
  EXPECT_EQ(s.DbCount, 1);
  EXPECT_EQ(s.UserLevel, 4);
  EXPECT_FALSE(s.ReadOnly);
  EXPECT_TRUE(s.QuitRequested);
  // Comparing the whole output also proves that nothing else was printed on the way.
  EXPECT_EQ(run.out.str(), std::string(kExitLine) + "\n");
  // The program's own screen is left empty: the closing words are on the terminal's.
  EXPECT_EQ(run.display.shown().Line(1), std::string(80, ' '));
}

TEST(Startup, SeveralDatabasesAreOfferedAndAHiddenOneIsNotCounted) {
  Installation inst;
  inst.AddDatabase("ALPHA");
  inst.AddDatabase("BETA");
  inst.AddDatabase(".HIDDEN");
  TomonetRun run(inst);
  // RETURN at the log-in (read-only), the pick list: Down, Return; then Q.
  run.Key(ui::key::kEnter).Key(ui::key::kDown).Key(ui::key::kEnter).Keys("Q");
  run.Go();
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_EQ(run.result.session.DbCount, 2);
  // FoundDbNames counts from 0 and keeps the .DAT ending, while CurrentDbPath below has none. One
  // Down moves from ALPHA to BETA.
  EXPECT_EQ(run.result.session.FoundDbNames[0], "ALPHA.DAT");
  EXPECT_EQ(run.result.session.CurrentDbPath, inst / "BETA");
}

// The users are added so that there is a security database to leave out. The whole list is
// compared, so one extra name fails the test.
TEST(Startup, TheSecurityDatabaseIsNeverCountedAsADatabase) {
  Installation inst;
  inst.AddStandardUsers();
  inst.AddDatabase("BOOKS");
  EXPECT_EQ(FindDatabaseFiles(inst.dir()), std::vector<std::string>{"BOOKS.DAT"});
}

// Making a database does not open it. The script has to pass through the selection afterwards, so
// N is typed twice with two meanings: first the kind to make, then the kind to choose from.
TEST(Startup, WithoutADatabaseALevelFiveUserIsLedIntoMakingOne) {
  Installation inst;
  inst.AddStandardUsers();
  TomonetRun run(inst);
  run.Login("ADMIN", "admin5");
  run.Keys("N");                                    // a NETWORK database
  run.Keys("NEWDB").Key(ui::key::kEnter).Key(' ');  // its name; the key after "created"
  run.Keys("N");                                    // selection: Network
  run.Key(ui::key::kEnter);                         // the pick list's only file
  run.Keys("Q");
  run.Go();
  EXPECT_EQ(run.result.exit_code, 0) << run.out.str();
  // A database is a pair of files, the data and its index, and both must have been made.
  EXPECT_TRUE(std::filesystem::exists(inst / "NEWDB.DAT"));
  EXPECT_TRUE(std::filesystem::exists(inst / "NEWDB.IX"));
  EXPECT_EQ(run.result.session.CurrentDbPath, inst / "NEWDB");
  EXPECT_FALSE(run.result.session.PrivateDb);
}

// An empty name while no database is open asks for the name again and says why; the run
// goes on to make, select and open the database named next.
TEST(Startup, AnEmptyNameForTheFirstDatabaseAsksAgain) {
  Installation inst;
  inst.AddStandardUsers();
  TomonetRun run(inst);
  run.Login("ADMIN", "admin5").Keys("N").Key(ui::key::kEnter);
  std::string asked;
  // Then queues a callback among the keys, so it sees the screen after the empty name and before
  // NEWDB is typed. Read after Go, the screen would show the end of the run instead.
  run.display.Then([&] { asked = run.Screen(); });
  run.Keys("NEWDB").Key(ui::key::kEnter).Key(' ').Keys("N").Key(ui::key::kEnter).Keys("Q");
  run.Go();
  EXPECT_EQ(run.result.exit_code, 0) << run.out.str();
  EXPECT_TRUE(Contains(asked, "A database is needed to go on:")) << asked;
  EXPECT_TRUE(Contains(asked, "Name for new database?")) << asked;
  EXPECT_TRUE(std::filesystem::exists(inst / "NEWDB.DAT"));
  EXPECT_EQ(run.result.session.CurrentDbPath, inst / "NEWDB");
}

// RETURN at the log-in gives a read-only session, which is not led into making a database. With
// nothing to open the run ends with exit code 1, unlike the refusals for memory and network, which
// end with 0.
TEST(Startup, WithoutADatabaseAReadOnlyUserEndsInTheFatalReport) {
  Installation inst;
  TomonetRun run(inst);
  run.Key(ui::key::kEnter);
  run.Go();
  EXPECT_EQ(run.result.exit_code, 1);
  EXPECT_TRUE(Contains(run.out.str(), "      Message: No database created.\n"));
}

struct LevelSwitchCase {
  const char* name;
  const char* user;
  const char* password;
  // Added behind whatever argv already holds when the run is built.
  std::vector<std::string> params;
  bool read_only;
  // In the table below it is 7 with /M and 3 without, whatever the user's level.
  int back_colour;
  bool break_check;  // Ctrl-C ends the program; only /P switches it off
};
class LevelAndSwitches : public ::testing::TestWithParam<LevelSwitchCase> {};

// These values are read after the program has ended, so they are the ones the session and the
// display were left with.
TEST_P(LevelAndSwitches, SetReadOnlyAndColours) {
  const LevelSwitchCase& c = GetParam();
  Installation inst;
  inst.AddStandardUsers();
  inst.AddDatabase("BOOKS");
  TomonetRun run(inst);
  run.env.argv.insert(run.env.argv.end(), c.params.begin(), c.params.end());
  run.Login(c.user, c.password).Keys("Q");
  run.Go();
  EXPECT_EQ(run.result.session.ReadOnly, c.read_only);
  EXPECT_EQ(run.result.session.BackColour, c.back_colour);
  EXPECT_EQ(run.display.break_check(), c.break_check);
}

// Level 1 is read-only even without /P, and level 2 is the lowest level here that may write. /P
// makes even level 5 read-only. "x/p" repeats the rule that a switch may be in small letters and
// follow other characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, LevelAndSwitches,
    ::testing::Values(
        LevelSwitchCase{"level1_with_m_stays_read_only", "READER", "read1", {"/M"}, true, 7, true},
        LevelSwitchCase{"level5_plain", "ADMIN", "admin5", {}, false, 3, true},
        LevelSwitchCase{"level5_with_p_is_read_only", "ADMIN", "admin5", {"x/p"}, true, 3, false},
        LevelSwitchCase{"level1_with_p", "READER", "read1", {"/P"}, true, 3, false},
        LevelSwitchCase{"level2_writable", "ADDER", "add2", {"/V"}, false, 3, true}),
    tomo::testing::CaseName());

// ---- fatal error and the status line --------------------------------------------------------

TEST(FatalErrorReport, ClosesThreeWindowsAndPrintsTheBoxNumberMessageAndText) {
  Installation inst;
  TomonetRun run(inst);
  // A Context on the run's environment lets FatalError be called by itself, without Go.
  Context ctx(run.env);
  for (int i = 0; i < 3; ++i) {
    run.console.windows().Open(ui::WindowSpec::Framed(2 + i, 2 + i, 5, 20, 0x1F, 0x1F));
    // The window list and this counter are separate, so whoever opens a window has to raise the
    // counter too. FatalError must bring both back to 0.
    ++ctx.s.OpenWindows;
  }
  // A try block instead of EXPECT_THROW, because the exit code is read from the exception.
  // ADD_FAILURE covers the case that FatalError comes back normally.
  try {
    FatalError(ctx, "Adding record", 10070);
    ADD_FAILURE() << "FatalError returned";
  } catch (const FatalExit& e) {
    EXPECT_EQ(e.exit_code, 1);
  }
  EXPECT_EQ(run.console.windows().Count(), 0u);
  EXPECT_EQ(ctx.s.OpenWindows, 0);
  EXPECT_EQ(run.restores, 1);
  // The caller supplies the number and the message; the last line, "File read error", is the text
  // that belongs to 10070.
  EXPECT_EQ(run.out.str(),
            "\n"
            "┌───────────────────────────────────────────────────┐\n"
            "│              TOMO/NET terminated                  │\n"
            "│ Unrecoverable error encountered during operation  │\n"
            "└───────────────────────────────────────────────────┘\n"
            "\n"
            " Error Number: 10070\n"
            "      Message: Adding record\n"
            "\n"
            "File read error\n"
            "\n");
  // The report goes to the output stream and not to the program's own screen, which must be blank
  // in all 25 rows.
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(run.display.shown().Line(r), std::string(80, ' '));
}

TEST(FatalErrorReport, WithAnEmptyMessageHasNoMessageLine) {
  Installation inst;
  TomonetRun run(inst);
  Context ctx(run.env);
  EXPECT_THROW(FatalError(ctx, "", 10080), FatalExit);
  EXPECT_FALSE(Contains(run.out.str(), "Message:"));
  // Without a message the number is followed directly by the blank line and the error text, so no
  // gap is left where the message would stand.
  EXPECT_TRUE(Contains(run.out.str(), " Error Number: 10080\n\nFileblock not open\n"));
}

// The name is the last part of the path in capitals, padded so that the next bar keeps its column:
// BOOKS with four spaces and MYREFS with three both take nine. In the literals a \x escape
// swallows every hex digit after it. It works here because a space, n or p comes next; a word
// beginning with a to f would have to go into a separate literal.
TEST(StatusLine, ShowsLevelKindNameAndRecordCountToTheCharacter) {
  Session s;
  s.UserLevel = 5;
  s.CurrentDbPath = "/srv/tomo/books";
  s.CurrentDbPrivate = false;
  s.PrivateDb = true;  // the kind chosen last (a private database made) is not the open one's
  EXPECT_EQ(StatusLineText(s, 1234),
            " TOMO/NET 3.10\xB3 Sec 5  \xB3network\xB3 Database BOOKS    \xB3 Recs: 1234      ");
  s.UserLevel = 3;
  s.CurrentDbPrivate = true;
  // The two flags are now the other way round, so the line must follow CurrentDbPrivate in both
  // directions.
  s.PrivateDb = false;
  s.CurrentDbPath = "/home/ann/exports/MYREFS";
  EXPECT_EQ(StatusLineText(s, 0),
            " TOMO/NET 3.10\xB3 Sec 3  \xB3private\xB3 Database MYREFS   \xB3 Recs: 0        ");
}

// After the pick list's help text the status line takes row 25, and the columns beyond it
// show the backdrop again, not the end of the help text ("select file").
TEST(StatusLine, LeavesNoTailOfTheHelpTextBehind) {
  // Two databases are needed: with a single one there is no pick list, and so no help text that
  // could stay behind.
  Installation inst;
  inst.AddDatabase("BOOKS");
  inst.AddDatabase("OTHER");
  TomonetRun run(inst);
  run.Key(ui::key::kEnter).Key(ui::key::kEnter);  // read-only log-in, BOOKS
  run.Go();                                       // the input ends at the main menu
  const ui::Screen& shown = run.display.at_end();
  const std::string row25 = shown.Line(25);
  // The database has no records, hence the count of 0.
  const std::string status = StatusLineText(run.result.session, 0);
  // An ASSERT, because the loop below starts where the status line ends. If the line differed, the
  // columns checked there would mean nothing.
  ASSERT_EQ(row25.substr(0, status.size()), status);
  // Columns count from 1 and string positions from 0: a status line of n characters fills columns
  // 1 to n, so the backdrop begins at n + 1.
  for (int col = static_cast<int>(status.size()) + 1; col <= 80; ++col) {
    EXPECT_EQ(shown.At(25, col).ch, kBackdropChar) << "column " << col;
    EXPECT_EQ(shown.At(25, col).attr, kBackdropAttr) << "column " << col;
  }
}

}  // namespace
}  // namespace tomo::session

namespace tomo::session {
namespace {

using testing::Installation;
using testing::TomonetRun;

TEST(OpenFaults, ADatabaseLeftWithItsUpdateFlagSetEndsInFatal10010) {
  Installation inst;
  inst.AddDatabase("BOOKS");
  {
    // Opening for both in and out keeps the file's contents; out alone would cut it to nothing.
    // The braces close the stream, so the byte is in the file before the run opens it.
    std::fstream dat(inst / "BOOKS.DAT", std::ios::in | std::ios::out | std::ios::binary);
    dat.seekp(20);  // the data header's UpdateFlag
    dat.put('\x01');
  }
  TomonetRun run(inst);
  // RETURN for the log-in is enough, since the only database is opened without asking.
  run.Key(ui::key::kEnter);
  run.Go();
  EXPECT_EQ(run.result.exit_code, 1);
  const std::string out = run.out.str();
  EXPECT_NE(out.find(" Error Number: 10010\n"), std::string::npos) << out;
  EXPECT_NE(out.find("      Message: Opening the Database (*.DAT and *.IX)\n"), std::string::npos);
  EXPECT_NE(out.find("File defect, that can be corrected by rebuild"), std::string::npos);
}

TEST(OpenFaults, AFileOfOtherRecordsIsNotOpenedAsADatabase) {
  Installation inst;
  {
    // The braces end this use of the store before the run begins.
    testing::StoreScope store;
    store::KeyDescriptors keys{};
    keys[0] = {10, 0};
    // The file is made by the store itself and is not damaged. It is refused because its layout is
    // not that of a database.
    store::FileblockCreate(inst / "SMALL", 100, 1, keys);
  }
  TomonetRun run(inst);
  run.Key(ui::key::kEnter);
  run.Go();
  EXPECT_EQ(run.result.exit_code, 1);
  EXPECT_NE(run.out.str().find("Opening the Database (*.DAT and *.IX)"), std::string::npos);
}

TEST(MaintenanceItems, NetworkInformationRunsTheScreenAndGlobalReplaceSkipsANetworkDatabase) {
  Installation inst;
  inst.AddStandardUsers();
  inst.AddDatabase("BOOKS");
  TomonetRun run(inst);
  int shown = 0;
  // The window count comes in by reference, and the replacement raises it for the window it opens,
  // as the real screen would have to.
  run.env.network_information = [&shown](ui::Console& console, int& windows) {
    ++shown;
    console.windows().Open(ui::WindowSpec::Framed(3, 3, 10, 40, 0x1F, 0x1F));
    ++windows;
  };
  // M is typed again before G because the run is back at the main menu once an item has finished.
  run.Login("EDITOR", "edit3").Keys("MN").Keys("MG");  // the input ends after G
  run.Go();
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(run.Screen().find(kNotYetAvailable), std::string::npos);  // G did nothing
  EXPECT_NE(run.Screen().find("Main Menu"), std::string::npos);
}

TEST(MaintenanceItems, OperationsNotBuiltYetSaySo) {
  Installation inst;
  inst.AddStandardUsers();
  inst.AddDatabase("BOOKS");
  TomonetRun run(inst);
  // NotYetAvailable is itself an operation, so it can be put in the environment like any other and
  // takes over the item.
  run.env.maintenance_operations[kMaintAdd] = NotYetAvailable;
  run.Login("ADMIN", "admin5").Keys("MA");
  run.Go();
  EXPECT_NE(run.Screen().find(kNotYetAvailable), std::string::npos);
}

}  // namespace
}  // namespace tomo::session

namespace tomo::session {
namespace {

using testing::Installation;
using testing::TomonetRun;

TEST(LargeScreen, SlashVUsesFiftyRowsOnATallTerminalAndTwentyFiveOtherwise) {
  Installation inst;
  inst.AddDatabase("BOOKS");
  // The height is the largest of 50, 43 and 25 rows that fits the terminal: 45 rows give 43, and
  // 30 give 25. Only the first element spells out std::pair, since the list's element type is
  // deduced from it.
  for (const auto& [terminal, expected] : {std::pair{60, 50}, {45, 43}, {30, 25}}) {
    TomonetRun run(inst);
    run.env.argv.push_back("/v");
    // The value is copied under a new name because a structured binding cannot be captured by its
    // own name before C++20.
    run.env.terminal_rows = [t = terminal] { return t; };
    run.Key(ui::key::kEnter);
    run.Go();  // the input ends at the main menu
    // This records that the switch was given, not the height reached: it is true even on the
    // 30-row terminal.
    EXPECT_TRUE(run.result.session.LargeScreen);
    EXPECT_EQ(run.display.at_end().rows(), expected) << terminal;
    EXPECT_EQ(run.console.screen().rows(), 25) << "back to 25 lines at the end";
  }
}

TEST(MainLoop, EscShowsTheMenuAgainAndQQuitsAtOnce) {
  Installation inst;
  inst.AddDatabase("BOOKS");
  TomonetRun run(inst);
  run.Key(ui::key::kEnter).Key(ui::key::kEsc).Key(ui::key::kEsc).Keys("q");
  run.Go();
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_TRUE(run.result.session.QuitRequested);
  // No key is left over, so the q was read and the run did not end merely for lack of input.
  EXPECT_EQ(run.display.queued(), 0u);
  // Three menus are shown, the first and one after each Esc. The scripted keys survive the
  // emptying, or Esc and q would be lost.
  EXPECT_GE(run.display.discards(), 3);  // the type-ahead is emptied before each menu
}

TEST(MainLoop, DatabaseSelectionOffersPrivateFilesAndRepeatsWhenThereAreNone) {
  Installation inst;
  inst.AddStandardUsers();
  inst.AddDatabase("BOOKS");
  inst.AddDatabase("MINE", "users/edt");
  {
    TomonetRun run(inst);
    run.Login("EDITOR", "edit3").Keys("D").Keys("P").Key(ui::key::kEnter).Keys("Q");
    run.Go();
    EXPECT_EQ(run.result.exit_code, 0) << run.out.str();
    EXPECT_TRUE(run.result.session.PrivateDb);
    // Both sides are put in capitals, so a difference in case between the typed or stored path and
    // the one on disk does not matter.
    EXPECT_EQ(records::KeyUpperCase(run.result.session.CurrentDbPath),
              records::KeyUpperCase(inst / "users/edt/MINE"));
  }
  {
    // A second run on the same installation; MINE still exists but belongs to another user's
    // directory.
    TomonetRun run(inst);
    // ADDER has no private files: the message, then the selection again (Network, BOOKS).
    run.Login("ADDER", "add2").Keys("D").Keys("P").Key(ui::key::kEnter).Key(' ');
    run.Keys("N").Key(ui::key::kEnter).Keys("Q");
    run.Go();
    EXPECT_EQ(run.result.exit_code, 0) << run.out.str();
    EXPECT_FALSE(run.result.session.PrivateDb);
    EXPECT_EQ(run.result.session.CurrentDbPath, inst / "BOOKS");
  }
}

TEST(MainLoop, ALevelZeroSessionCannotChooseExportViewOrMaintenanceByHotKey) {
  Installation inst;
  inst.AddDatabase("BOOKS");
  TomonetRun run(inst);
  run.Key(ui::key::kEnter).Keys("EVM");
  run.Go();  // the input ends at the main menu, which is still the only menu
  EXPECT_NE(run.Screen().find("Main Menu"), std::string::npos);
  EXPECT_EQ(run.Screen().find("Maintenance Menu"), std::string::npos);
  // Export without a usable export directory would show this report, so its absence tells that E
  // was not carried out.
  EXPECT_EQ(run.Screen().find("Error Report"), std::string::npos);
}

}  // namespace
}  // namespace tomo::session

namespace tomo::session {
namespace {

TEST(OrderlyCloseReport, AFailedCloseAtQuitEndsWithTheCloseReportAndExitCodeOne) {
  testing::Installation inst;
  inst.AddDatabase("BOOKS");
  // Declared before the run so that it outlives it, and installed before the run is built.
  platform::FaultFileSystem faults(platform::PosixFiles());
  platform::SetFiles(&faults);
  testing::TomonetRun run(inst);
  run.Key(ui::key::kEnter).Keys("Q");
  // The 1 picks the first matching close, of a file with BOOKS in its name. The fault is armed
  // before Go, which plays the whole script up to the quit.
  faults.Arm(
      {platform::FileOp::kClose, 1, true, platform::DosError::kGeneralFailure, false, "BOOKS"});
  run.Go();
  // The setting is process-wide and must not go on pointing at a local object that ends with this
  // test.
  platform::SetFiles(nullptr);
  EXPECT_EQ(run.result.exit_code, 1);
  const std::string out = run.out.str();
  // rfind with position 0 can match only at the start, so this says that the output begins with
  // the report.
  EXPECT_EQ(out.rfind("\nTOMO terminated.  Error encountered during operation.\n", 0), 0u) << out;
  EXPECT_NE(out.find("ISAM Error Number: "), std::string::npos);
  EXPECT_EQ(out.find(kExitLine), std::string::npos);
}

}  // namespace
}  // namespace tomo::session

namespace tomo::session {
namespace {

TEST(MainLoop, ExportWithAMissingExportDirectoryShowsTheErrorReportAndNoExportMenu) {
  testing::Installation inst;
  inst.AddUsers({{"LOST", "pw", "LST", 2, "gone"}});
  // Removed after the user is added, so the user's record goes on naming a directory that is no
  // longer there.
  std::filesystem::remove(inst / "gone");
  inst.AddDatabase("BOOKS");
  testing::TomonetRun run(inst);
  run.Login("LOST", "pw").Keys("E");
  run.Go();
  EXPECT_NE(run.Screen().find(" Error Report "), std::string::npos);
  EXPECT_EQ(run.Screen().find("Export / Transfer Menu"), std::string::npos);
}

// The counterpart of the test above: with the directory present, even a level 1 user gets the
// menu.
TEST(MainLoop, ExportWithAnExportDirectoryShowsTheExportMenu) {
  testing::Installation inst;
  inst.AddStandardUsers();
  inst.AddDatabase("BOOKS");
  testing::TomonetRun run(inst);
  run.Login("READER", "read1").Keys("E");
  run.Go();
  EXPECT_NE(run.Screen().find("Export / Transfer Menu"), std::string::npos);
}

TEST(MainLoop, ViewClosesAndReopensTheCurrentDatabase) {
  testing::Installation inst;
  inst.AddStandardUsers();
  inst.AddDatabase("BOOKS");
  platform::FaultFileSystem files(platform::PosixFiles());
  platform::SetFiles(&files);
  // A fault that never fires: only the counting of opens of BOOKS.DAT is wanted.
  files.Arm({platform::FileOp::kOpen, 1000, false, platform::DosError::kGeneralFailure, false,
             "BOOKS.DAT"});
  testing::TomonetRun run(inst);
  // The blank leaves the viewer and Q then quits from the main menu. Had the database stayed open
  // during the viewer, only one open would be counted.
  run.Login("READER", "read1").Keys("V").Key(' ').Keys("Q");
  run.Go();
  platform::SetFiles(nullptr);
  EXPECT_EQ(run.result.exit_code, 0) << run.out.str();
  EXPECT_EQ(files.Calls(platform::FileOp::kOpen), 2u);  // at start-up and after the viewer
}

}  // namespace
}  // namespace tomo::session
