/*
 * Runs whole sessions of the interactive user administration and checks them from outside: the
 * exit code, the text shown and the records left on disk. Each test gets a new fixture with its
 * own temporary directory, fills it with Seed where records are needed, plays a scripted keyboard
 * through Run or RunWith, and reads the result back with LiveSlots or ReadSlots. A script must
 * answer the prompts in their exact order, since one line too many or too few shifts the answers
 * after it. Where a fault must start or stop in mid-session, ScriptedInput runs an action as the
 * program reads a given line.
 */
#include "apps/tomoadm/tomoadm.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "records/bibrecord.h"
#include "tests/admin/admin_support.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/temp_dir.h"

namespace tomo::admin {
namespace {

namespace fs = std::filesystem;
using testing::FixedIdentity;
using testing::LiveSlots;
using testing::ReadSlots;
using testing::Seed;
using testing::StoreStarted;
using tomo::testing::TempDir;

// Tests compare this with the tail of the output, so a normal session may print nothing after it.
constexpr const char* kFinished = "TOMO/NET security session finished...\n";
// Takes the place of the user's fields when the slot shown has been deleted; counting it tells how
// many screens showed such a slot.
constexpr const char* kEmptySlotText =
    " This record is empty. It will be used again when a new user is added.";
constexpr const char* kNameTooLong = "ABCDEFGHIJKLM";  // 13 characters
// Expected when the session's user is neither the owner of the data file nor root.
constexpr const char* kOwnerRefusal =
    "Only ann, the owner of TOMOSEC.DAT, or root may change this security database.";

// What a finished session leaves to check: the value RunTomoadm returned and all it wrote. The
// script's keys appear in the text only where the program itself echoes them.
struct Session {
  int code;
  std::string out;
};

// Counts overlapping matches too, because the search resumes one character after the last hit:
// "aa" occurs twice in "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// Ends each entry with a newline, so an empty string stands for a bare RETURN: {"A", ""} becomes
// "A\n\n".
std::string Lines(std::initializer_list<std::string> lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// The browse positions shown, in order.
std::vector<std::string> Positions(const std::string& out) {
  // Each browse screen adds one entry, such as "2/3" for "record 2 of 3", so a repeated entry
  // means the screen was drawn again without moving. The pattern has to be a named variable
  // because the iterator keeps a pointer to it.
  std::vector<std::string> found;
  const std::regex re("record (\\d+) of (\\d+)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator();
       ++it) {
    found.push_back((*it)[1].str() + "/" + (*it)[2].str());
  }
  return found;
}

// Reads in binary so that a before and after comparison covers the exact bytes. A file that cannot
// be opened gives an empty string, not an error.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TomoadmTest : public ::testing::Test {
 protected:
  // The database name has no extension; the data and index files are this name with .DAT and .IX.
  std::string Db() const { return dir_ / "TOMOSEC"; }

  // One session of tomoadm on dir_ (given as its argument) with the script as its keyboard.
  Session Run(const std::string& script, Identity identity = FixedIdentity(1000, 1000)) {
    return RunWith({dir_.path()}, script, std::move(identity));
  }
  // The two numbers of FixedIdentity are the session's user and the owner of the database, so the
  // default 1000, 1000 may make changes while 1001, 1000 may not. A script that runs out is seen
  // as end of input, which ends the session as quitting does.
  Session RunWith(std::vector<std::string> args, const std::string& script,
                  Identity identity = FixedIdentity(1000, 1000),
                  std::function<void()> startup = nullptr) {
    std::istringstream in(script);
    std::ostringstream out;
    TomoadmOptions options{
        {in, out, false, -1}, std::move(args), std::move(identity), std::move(startup)};
    const int code = RunTomoadm(options);
    return {code, out.str()};
  }

  // The keys of one Add screen from the main menu, answered with `answer`.
  static std::string AddKeys(const std::string& name, const std::string& password,
                             const std::string& stamp, const std::string& level,
                             const std::string& dir, const std::string& answer = "Y") {
    // The confirmation after filing waits for a key, so "Y" is followed by one more empty line;
    // the other answers have no such pause. AddKeys("ann", "pw", "AN", "3", "/x") gives A, ann,
    // pw, AN, 3, /x, Y and a bare RETURN.
    return Lines({"A", name, password, stamp, level, dir, answer}) + (answer == "Y" ? "\n" : "");
  }

  TempDir dir_;
};

// ---- start and end ----------------------------------------------------------------------

TEST_F(TomoadmTest, FreshDirectoryGetsAnEmptyDatabase) {
  // The first E opens the browse screen from the main menu, the next four keys are browse
  // commands, and the two Qs leave browsing and then the program. The screen is drawn on entry and
  // after each of the four commands, which makes the five "0/0" positions below.
  const Session s = Run(Lines({"E", "E", "D", "F", "B", "Q", "Q"}));
  EXPECT_EQ(s.code, 0);
  EXPECT_TRUE(fs::exists(dir_ / "TOMOSEC.DAT"));
  EXPECT_TRUE(fs::exists(dir_ / "TOMOSEC.IX"));
  EXPECT_TRUE(ReadSlots(Db()).empty());
  const std::vector<std::string> expected(5, "0/0");
  EXPECT_EQ(Positions(s.out), expected);
  EXPECT_NE(s.out.find("There are no user records"), std::string::npos);
  // This text belongs to the edit screen, so its absence shows that E and D found nothing to work
  // on.
  EXPECT_EQ(s.out.find("Press RETURN"), std::string::npos);
  // The sizes are unsigned: with output shorter than the closing line the subtraction below would
  // wrap round and substr would throw, so the test stops here first.
  ASSERT_GE(s.out.size(), std::string(kFinished).size());
  EXPECT_EQ(s.out.substr(s.out.size() - std::string(kFinished).size()), kFinished);
}

TEST_F(TomoadmTest, MainMenuTexts) {
  const Session s = Run(Lines({"X", "P", "Q"}));
  std::istringstream lines(s.out);
  std::string first, rule;
  std::getline(lines, first);
  std::getline(lines, rule);
  // 17 characters of title, 48 blanks and 11 characters of release text fill the 76 columns that
  // the rule below spans.
  EXPECT_EQ(first, "TOMO/NET Security" + std::string(48, ' ') + "Release 1.3");
  EXPECT_EQ(first.size(), 76u);
  std::string expected_rule;
  // One horizontal line character takes three bytes in UTF-8, so the 76 columns of the rule are
  // 228 bytes.
  for (int i = 0; i < 76; ++i) expected_rule += "\xE2\x94\x80";
  EXPECT_EQ(rule, expected_rule);
  EXPECT_NE(s.out.find("\nargument of TOMOADM PathToFile.  For example: TOMOADM "),
            std::string::npos);
  EXPECT_NE(
      s.out.find("\n[A]dd new user(s)\n[E]dit existing user record(s)\n[Q]uit this program\n"),
      std::string::npos);
  EXPECT_EQ(Count(s.out, "Your choice (P/A/E/Q)? "), 3u);  // X and P show the menu again
}

TEST_F(TomoadmTest, WithoutArgumentTheCurrentDirectoryIsUsed) {
  const fs::path old = fs::current_path();
  fs::current_path(dir_.path());
  const Session s = RunWith({}, Lines({"Q"}));
  // The current directory belongs to the whole process, so it is put back before the checks and
  // before another test can run.
  fs::current_path(old);
  EXPECT_EQ(s.code, 0);
  EXPECT_TRUE(fs::exists(dir_ / "TOMOSEC.DAT"));
}

TEST_F(TomoadmTest, DirectoryArgumentIsTakenWhateverItsCase) {
  fs::create_directory(dir_ / "Public");
  const std::string db = dir_ / "Public/TOMOSEC";
  Seed(db, {MakeSecurityRecord("ANN", "", "", 1, "")});
  // Both spellings, one of them with a final slash, must lead to the existing directory "Public"
  // and its one record. The second argument shows that further arguments have no effect.
  for (const std::string& arg : {dir_ / "public", dir_ / "PUBLIC/"}) {
    const Session s = RunWith({arg, "ignored"}, Lines({"E", "Q", "Q"}));
    EXPECT_EQ(s.code, 0) << arg;
    EXPECT_EQ(Positions(s.out), std::vector<std::string>{"1/1"}) << arg;
    EXPECT_NE(s.out.find("     User Name:    ANN\n"), std::string::npos) << arg;
  }
  // Neither session may have fallen back to the parent directory or made a new directory under the
  // spelling it was given.
  EXPECT_FALSE(fs::exists(dir_ / "TOMOSEC.DAT"));
  EXPECT_FALSE(fs::exists(dir_ / "PUBLIC"));
}

TEST_F(TomoadmTest, StoreThatCannotStartEndsWith99) {
  StoreStarted already;  // a second start of the store is refused
  int startups = 0;
  const Session s =
      RunWith({dir_.path()}, Lines({"Q"}), FixedIdentity(1000, 1000), [&] { ++startups; });
  // A store that will not start is told apart by its own exit code; the open and create errors in
  // the tests below still end with 0.
  EXPECT_EQ(s.code, 99);
  EXPECT_EQ(s.out, "TOMOSEC\nInsufficient memory available to initialize database.\nHalting.\n");
  // The network startup has run once although the session then halts at the store.
  EXPECT_EQ(startups, 1);
  EXPECT_FALSE(fs::exists(dir_ / "TOMOSEC.DAT"));
}

TEST_F(TomoadmTest, NetworkStartupRunsOnceBeforeTheSession) {
  int startups = 0;
  const Session s =
      RunWith({dir_.path()}, Lines({"Q"}), FixedIdentity(1000, 1000), [&] { ++startups; });
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(startups, 1);
}

TEST_F(TomoadmTest, DamagedDatabaseIsAnOpenErrorAndStaysAsItWas) {
  // Each stream is a temporary that closes at the end of its statement, so the bytes are on disk
  // before the session opens the files.
  std::ofstream(dir_ / "TOMOSEC.DAT", std::ios::binary) << "not a data file";
  std::ofstream(dir_ / "TOMOSEC.IX", std::ios::binary) << "nor an index";
  const Session s = Run(Lines({"A", "Q"}));
  EXPECT_EQ(s.code, 0);
  // Searching backwards from position 0 can match only at the very start, so this means the output
  // begins with the error. The session ends before the menu, and the scripted keys are never asked
  // for.
  EXPECT_EQ(s.out.rfind("Error opening database. \n", 0), 0u) << s.out;
  EXPECT_EQ(s.out.find("Your choice"), std::string::npos);
  EXPECT_EQ(ReadFile(dir_ / "TOMOSEC.DAT"), "not a data file");
}

TEST_F(TomoadmTest, DirectoryThatDoesNotExistIsACreateError) {
  const Session s = RunWith({dir_ / "missing"}, Lines({"Q"}));
  EXPECT_EQ(s.code, 0);
  // The output is compared whole, so neither the menu nor the closing line may appear after a
  // failed create.
  EXPECT_EQ(s.out, "Error creating file. Halting\n");
}

TEST_F(TomoadmTest, LockedDatabaseAsksAndGoesOnWithoutItWhenDeclined) {
  Seed(Db(), {MakeSecurityRecord("ANN", "", "", 1, "")});
  // Kept to prove that the refused Add and the D in browsing leave the real file untouched.
  const std::string before = ReadFile(dir_ / "TOMOSEC.DAT");
  Session s;
  {
    platform::ScopedFaultFiles faults;  // drive not ready: a conflict of the retry class
    faults.fs().Arm({platform::FileOp::kOpen, 1, true, platform::DosError::kDriveNotReady, false,
                     "TOMOSEC.DAT"});
    // The question about the lock comes before the main menu, so its answers X and n lead the
    // script. After n the session goes on without a database: adding reports an error, and
    // browsing shows "0/0" on entry and again after D, although ANN is on disk.
    s = Run(Lines({"X", "n"}) + AddKeys("BOB", "", "", "2", "") + Lines({"E", "D", "Q", "Q"}));
  }
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(Count(s.out,
                  " Database is Locked \nAnother user has placed a temporary lock on the "
                  "file\nTry again? N\n"),
            1u);
  EXPECT_NE(s.out.find("Error adding this record."), std::string::npos);
  EXPECT_EQ(s.out.find("Record Filed"), std::string::npos);
  EXPECT_EQ(Positions(s.out), (std::vector<std::string>{"0/0", "0/0"}));
  EXPECT_EQ(ReadFile(dir_ / "TOMOSEC.DAT"), before);
}

TEST_F(TomoadmTest, EndOfInputEndsTheSessionAsQuitDoes) {
  // The input stops at three different points: inside the Add prompts, on the browse screen, and
  // at the question whether to file, with all five values already typed. Even the last must file
  // nothing, since no Y was given.
  for (const std::string& script :
       {Lines({"A", "ann", "pw"}), Lines({"E"}), std::string("A\nann\npw\nAN\n3\n/x\n")}) {
    const Session s = Run(script);
    EXPECT_EQ(s.code, 0);
    ASSERT_GE(s.out.size(), std::string(kFinished).size());
    EXPECT_EQ(s.out.substr(s.out.size() - std::string(kFinished).size()), kFinished);
  }
  EXPECT_TRUE(ReadSlots(Db()).empty());
}

// ---- add --------------------------------------------------------------------------------

TEST_F(TomoadmTest, AddFilesTheUserWithTheTypedValues) {
  // Name, password, stamp and directory are typed in small letters and filed in capitals, and the
  // directory gains its final slash.
  const Session s = Run(AddKeys("ann", "Zqxj9", "an", "3", "/home/ann") + "Q\n");
  EXPECT_EQ(s.code, 0);
  EXPECT_NE(s.out.find("ADD A NEW USER \n\nUser Name (12 chars max): \n"), std::string::npos);
  EXPECT_NE(s.out.find("Password (11 chars max): *****\n"), std::string::npos);
  EXPECT_NE(s.out.find("Level 1: Read only access to public files. Limited export\n"),
            std::string::npos);
  EXPECT_NE(s.out.find("OK to file this record (y/n/q)? "), std::string::npos);
  EXPECT_NE(s.out.find("Record Filed. Press any key to continue"), std::string::npos);
  // The prompt shows one star for each of the five characters typed; neither the typed nor the
  // capital form of the password may reach the screen.
  EXPECT_EQ(s.out.find("Zqxj9"), std::string::npos);
  EXPECT_EQ(s.out.find("ZQXJ9"), std::string::npos);
  const auto live = LiveSlots(Db());
  ASSERT_EQ(live.size(), 1u);
  const SecurityRecord& r = live[0].record;
  EXPECT_EQ(live[0].number, 1);
  EXPECT_EQ(r.ToBytes(), MakeSecurityRecord("ANN", "ZQXJ9", "AN", 3, "/HOME/ANN/").ToBytes());
  EXPECT_TRUE(PasswordMatches(r, "zqxj9"));
}

TEST_F(TomoadmTest, AddTakesValuesAtTheirLimits) {
  // A directory of 39 characters is the longest that can be typed without a final slash: the slash
  // added on filing makes it 40, the full width.
  const std::string dir39 = "/" + std::string(38, 'd');
  Run(AddKeys("abcdefghijkl", "abcdefghijk", "abc", "5", dir39) + AddKeys("b", "", "", "1", "") +
      "Q\n");
  const auto live = LiveSlots(Db());
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(ComparisonForm(live[0].record.UserName), "ABCDEFGHIJKL");
  EXPECT_TRUE(PasswordMatches(live[0].record, "ABCDEFGHIJK"));
  EXPECT_EQ(ComparisonForm(live[0].record.UserStamp), "ABC");
  EXPECT_EQ(live[0].record.Level, 5);
  EXPECT_EQ(live[0].record.ExportDir, "/" + std::string(38, 'D') + "/");
  EXPECT_EQ(PasswordLength(live[1].record), 0u);  // an empty password and stamp are taken
  EXPECT_EQ(ComparisonForm(live[1].record.UserStamp), "");
  // An empty directory stays empty and does not become a lone slash.
  EXPECT_EQ(live[1].record.ExportDir, "");
}

// Name, password and stamp are typed as UTF-8 and counted and filed in code page 437, as the
// log-in screen reads them: twelve letters with umlauts are a name, thirteen are not, and a
// stamp of two umlauts fits its three characters. The export directory stays as typed.
TEST_F(TomoadmTest, AddCountsAndFilesTypedTextInCodePage437) {
  // The first name has 13 letters and is refused, hence the two name prompts counted below. The
  // second takes 14 bytes in UTF-8 but only 12 in code page 437, so a count of the typed bytes
  // would wrongly refuse it.
  const Session s =
      Run(Lines({"A", "m\u00fcllerm\u00fcllxyz", "m\u00fcllerm\u00fcllxy", "s\u00e4\u00dft",
                 "\u00dc\u00dc", "2", "/home/j\u00fcrgen", "Y", "", "Q"}));
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(Count(s.out, "User Name (12 chars max): "), 2u);
  EXPECT_NE(s.out.find("Password (11 chars max): ****\n"), std::string::npos);
  const auto live = LiveSlots(Db());
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].record.ToBytes(), MakeSecurityRecord("m\x81llerm\x81llxy", "s\x84\xE1t",
                                                         "\x9A\x9A", 2, "/home/j\u00fcrgen")
                                          .ToBytes());
  // Matching ignores case for accented letters as well: 0x81 and 0x9A are the small and capital u
  // umlaut, 0x84 and 0x8E the small and capital a umlaut. The sharp s, 0xE1, is the same on both
  // sides.
  EXPECT_TRUE(NameMatches(live[0].record, "M\x9ALLERM\x9ALLXY"));
  EXPECT_TRUE(PasswordMatches(live[0].record, "S\x8E\xE1T"));
}

// Edit reads the same way: a stamp of three umlauts fits, and is shown back as typed.
TEST_F(TomoadmTest, EditCountsTypedTextInCodePage437) {
  Seed(Db(), {MakeSecurityRecord("ann", "pw", "AN", 3, "")});
  // After E for browse and E for edit, two empty lines keep the name and password. Four umlauts
  // are refused, three are taken, and two more empty lines keep the level and directory. Filing an
  // edit has no pause, so Q follows Y directly.
  const Session s = Run(Lines(
      {"E", "E", "", "", "\u00e4\u00e4\u00e4\u00e4", "\u00e4\u00e4\u00e4", "", "", "Y", "Q", "Q"}));
  EXPECT_EQ(Count(s.out, "User Stamp (3 characters max): "), 2u);
  EXPECT_NE(s.out.find("    User Stamp:    \u00e4\u00e4\u00e4\n"), std::string::npos) << s.out;
  const auto live = LiveSlots(Db());
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].record.ToBytes(),
            MakeSecurityRecord("ann", "pw", "\x84\x84\x84", 3, "").ToBytes());
}

TEST_F(TomoadmTest, AddRepeatsAPromptUntilTheValueFits) {
  // Each case puts its refused values in front of the good answer for one field and answers the
  // other fields at once, so a wrong count points to a single prompt.
  const struct {
    const char* prompt;
    std::vector<std::string> refused;
    int field;  // 0 name, 1 password, 2 stamp, 3 level, 4 export directory
  } cases[] = {
      {"User Name (12 chars max): ", {"", kNameTooLong}, 0},
      {"Password (11 chars max): ", {"abcdefghijkl"}, 1},
      {"User Stamp (3 characters): ", {"ABCD"}, 2},
      {"Security Level (1-5): ", {"0", "6", "x", "", "3x"}, 3},
      {"Export Directory (40 chars): ", {std::string(40, 'e'), std::string(41, 'e')}, 4},
  };
  const std::string good[] = {"ann", "pw", "AN", "3", "/x"};
  for (const auto& c : cases) {
    // A database of its own for each case, so that exactly one record is expected at the end of
    // every round.
    TempDir dir;
    std::string script = "A\n";
    // For the level case the script becomes A, ann, pw, AN, then 0, 6, x, an empty line, 3x and at
    // last 3, then /x. That makes five refusals and six level prompts.
    for (int f = 0; f < 5; ++f) {
      if (f == c.field) {
        for (const std::string& bad : c.refused) script += bad + "\n";
      }
      script += good[f] + "\n";
    }
    const Session s = RunWith({dir.path()}, script + "Y\n\nQ\n");
    EXPECT_EQ(Count(s.out, c.prompt), c.refused.size() + 1) << c.prompt;
    const auto live = LiveSlots(dir / "TOMOSEC");
    ASSERT_EQ(live.size(), 1u) << c.prompt;
    EXPECT_EQ(live[0].record.ToBytes(), MakeSecurityRecord("ann", "pw", "AN", 3, "/x").ToBytes())
        << c.prompt;
  }
}

TEST_F(TomoadmTest, AddAnswerNStartsAgainAndQFilesNothing) {
  // N clears the way for a new user without going back to the main menu, so the second set of keys
  // has no A in front. The first screen, the one after N and the one for "third" make the three
  // headings counted below; only the middle one is filed.
  const Session s = Run(AddKeys("first", "1", "F", "2", "/f", "N") +
                        Lines({"second", "2", "S", "4", "/s", "Y", ""}) +
                        AddKeys("third", "3", "T", "1", "/t", "Q") + "Q\n");
  EXPECT_EQ(Count(s.out, "ADD A NEW USER "), 3u);
  EXPECT_EQ(Count(s.out, "Record Filed."), 1u);
  const auto live = LiveSlots(Db());
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(ComparisonForm(live[0].record.UserName), "SECOND");
  EXPECT_EQ(live[0].record.Level, 4);
}

// ---- browse -----------------------------------------------------------------------------

class TomoadmBrowseTest : public TomoadmTest {
 protected:
  void SetUp() override {
    SecurityRecord carl = MakeSecurityRecord("carl", "c", "CC", 2, "");
    // Set after the record is made, because MakeSecurityRecord would add the slash itself.
    carl.ExportDir = "G:/DATA";  // written by an older tool: no final "/"
    Seed(Db(), {MakeSecurityRecord("ann", "hunter2", "AN", 3, "/home/ann"),
                MakeSecurityRecord("bob", "", "", 1, ""), carl});
    // Read back from disk, so later comparisons set one stored state against another and include
    // whatever storing does to a record.
    before_ = LiveSlots(Db());
  }
  std::vector<testing::Slot> before_;
};

TEST_F(TomoadmBrowseTest, PagesThroughTheRecordsWithinBounds) {
  // The first screen is 1/3, and B cannot go below it. Two Fs lead to 3/3, where the third F and
  // the unknown X only draw the same record again; browsing does not wrap round at either end.
  const Session s = Run(Lines({"E", "B", "F", "F", "F", "X", "Q", "Q"}));
  EXPECT_EQ(Positions(s.out), (std::vector<std::string>{"1/3", "1/3", "2/3", "3/3", "3/3", "3/3"}));
  EXPECT_NE(s.out.find("User Record\n"), std::string::npos);
  // A filed password is shown as stars, seven for "hunter2", so its length can be seen but not its
  // text.
  EXPECT_NE(s.out.find("     User Name:    ANN\n      Password:    *******\n"
                       "    User Stamp:    AN\nSecurity Level:    3\n"
                       "Export Directory:  /HOME/ANN/\n"),
            std::string::npos);
  EXPECT_NE(s.out.find("\n[E]dit   [D]elete   [F]orward   [B]ackward   [Q]uit\n"),
            std::string::npos);
  EXPECT_NE(s.out.find("Command? F"), std::string::npos);
  EXPECT_EQ(s.out.find("HUNTER2"), std::string::npos);
  EXPECT_EQ(s.out.find("hunter2"), std::string::npos);
  // Looking at records must not rewrite them: CARL's directory still lacks its slash here and
  // gains it only when an edit is filed.
  const auto after = LiveSlots(Db());
  ASSERT_EQ(after.size(), before_.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].record.ToBytes(), before_[i].record.ToBytes());
  }
}

TEST_F(TomoadmBrowseTest, ReturnAtEveryEditPromptKeepsTheValuesAndEndsTheDirectoryInSlash) {
  // F twice reaches CARL, and five empty answers keep all the fields. Filing still brings the kept
  // directory into the stored form, so "G:/DATA" becomes "G:/DATA/" and no other byte may change.
  const Session s = Run(Lines({"E", "F", "F", "E", "", "", "", "", "", "Y", "Q", "Q"}));
  EXPECT_NE(s.out.find("Press RETURN to accept value shown for UserName, Password or UserStamp"),
            std::string::npos);
  EXPECT_NE(s.out.find("File these changes to the record? (y/n/q) "), std::string::npos);
  const auto after = LiveSlots(Db());
  ASSERT_EQ(after.size(), 3u);
  SecurityRecord expected = before_[2].record;
  expected.ExportDir = "G:/DATA/";
  EXPECT_EQ(after[2].record.ToBytes(), expected.ToBytes());
  EXPECT_TRUE(PasswordMatches(after[2].record, "c"));
}

TEST_F(TomoadmBrowseTest, EditRefusesBadValuesAndStoresTheNewOnes) {
  // The overlong name is refused once, which makes two name prompts; 0, 6 and x are refused before
  // 5, which makes four level prompts. The empty line after the password keeps the stamp AN.
  const Session s = Run(Lines({"E", "E", kNameTooLong, "annie", "newpass", "", "0", "6", "x", "5",
                               "/srv/Annie", "Y", "Q", "Q"}));
  EXPECT_EQ(Count(s.out, "User Name (12 characters max): "), 2u);
  EXPECT_EQ(Count(s.out, "Security Level (1-5): "), 4u);
  EXPECT_NE(s.out.find("Password (11 characters max): *******\n"), std::string::npos);
  EXPECT_EQ(s.out.find("NEWPASS"), std::string::npos);
  EXPECT_EQ(s.out.find("newpass"), std::string::npos);
  const auto after = LiveSlots(Db());
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].record.ToBytes(),
            MakeSecurityRecord("ANNIE", "NEWPASS", "AN", 5, "/SRV/ANNIE/").ToBytes());
}

TEST_F(TomoadmBrowseTest, EditExportDirectoryMustFitWithItsSlash) {
  // 40 characters without a slash would need 41 and are refused. The next value already ends in
  // its slash, so nothing is added and the same 40 characters fit.
  const std::string too_long(40, 'x');
  const std::string fits = "/" + std::string(38, 'y') + "/";  // 40 with its slash
  Run(Lines({"E", "E", "", "", "", "", too_long, fits, "Y", "Q", "Q"}));
  EXPECT_EQ(LiveSlots(Db())[0].record.ExportDir, "/" + std::string(38, 'Y') + "/");
}

// The directory of the security database (the installation's, where the network databases
// lie) is refused as an export directory, with its reason, in Add and in Edit, and asked again.
TEST_F(TomoadmBrowseTest, TheProgramDirectoryIsRefusedAsAnExportDirectory) {
  // The "x" answers the pause after the reason for the refusal and is not taken as a directory:
  // what gets filed is the next line, "/home/dora".
  const Session added = Run(
      Lines({"A", "dora", "pw", "DD", "3", dir_.path() + "/", "x", "/home/dora", "Y"}) + "\nQ\n");
  EXPECT_NE(added.out.find("Refused: that is the program directory"), std::string::npos)
      << added.out;
  const auto live = LiveSlots(Db());
  ASSERT_EQ(live.size(), 4u);
  EXPECT_EQ(live[3].record.ExportDir, "/HOME/DORA/");
  // The path in capitals has to be refused as well, since export directories are filed in capitals
  // and the two spellings would otherwise pass for different places.
  const Session edited = Run(Lines({"E", "E", "", "", "", "", records::KeyUpperCase(dir_.path()),
                                    "x", "/srv/ann", "Y", "Q", "Q"}));
  EXPECT_NE(edited.out.find("Refused: that is the program directory"), std::string::npos)
      << edited.out;
  EXPECT_EQ(LiveSlots(Db())[0].record.ExportDir, "/SRV/ANN/");
}

TEST_F(TomoadmBrowseTest, EditAnswerQKeepsTheRecordAndOtherKeysStartAgain) {
  // The first pass types "zed" and level 4, and N starts the edit again; five empty lines then
  // answer the second pass, and its Q gives up the edit. The remaining two Qs leave browsing and
  // the program.
  const Session s =
      Run(Lines({"E", "E", "zed", "", "", "4", "", "N", "", "", "", "", "", "Q", "Q", "Q"}));
  EXPECT_EQ(Count(s.out, "Press RETURN to accept"), 2u);
  EXPECT_EQ(LiveSlots(Db())[0].record.ToBytes(), before_[0].record.ToBytes());
}

TEST_F(TomoadmBrowseTest, DeleteEmptiesTheSlotAndTheNextUserTakesIt) {
  // Deleting keeps the slot, so the total stays at 3 and the position at 2 while D and E are tried
  // on the empty record. The new user then takes slot 2 instead of becoming record 4.
  const Session s = Run(Lines({"E", "F", "D", "D", "E", "Q"}) +
                        AddKeys("dora", "d", "DD", "4", "/d") + Lines({"E", "F", "Q", "Q"}));
  EXPECT_EQ(Count(s.out, kEmptySlotText), 3u);  // after D, after the second D, after E
  EXPECT_EQ(Count(s.out, "Press RETURN"), 0u);  // nothing to edit in an empty slot
  EXPECT_EQ(Positions(s.out),
            (std::vector<std::string>{"1/3", "2/3", "2/3", "2/3", "2/3", "1/3", "2/3"}));
  EXPECT_NE(s.out.find("     User Name:    DORA\n"), std::string::npos);
  const auto slots = ReadSlots(Db());
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_EQ(ComparisonForm(slots[0].record.UserName), "ANN");
  EXPECT_EQ(ComparisonForm(slots[1].record.UserName), "DORA");
  EXPECT_EQ(ComparisonForm(slots[2].record.UserName), "CARL");
  for (const auto& slot : slots) EXPECT_TRUE(slot.record.IsLive());
}

// Input lines with actions run when the program comes to read them: a test can change the
// world between two keys.
class ScriptedInput : public std::streambuf {
 public:
  struct Step {
    std::string line;
    std::function<void()> before;  // runs when the program starts reading the line
  };
  explicit ScriptedInput(std::vector<Step> steps) : steps_(std::move(steps)) {}

 protected:
  // Called only when the buffer is used up, so a step's action runs after the program has dealt
  // with the lines before it. The line lives in a member because setg keeps pointers into it. The
  // added newline means it is never empty, which makes current_[0] valid even for a bare RETURN.
  int_type underflow() override {
    if (next_ == steps_.size()) return traits_type::eof();
    Step& step = steps_[next_++];
    if (step.before) step.before();
    current_ = step.line + "\n";
    setg(current_.data(), current_.data(), current_.data() + current_.size());
    return traits_type::to_int_type(current_[0]);
  }

 private:
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  std::string current_;
};

TEST_F(TomoadmBrowseTest, RecordLeftOnTheScreenByAFailedReadIsNotEditedIntoAnotherSlot) {
  platform::ScopedFaultFiles faults;
  const auto fail_reads = [&] {
    faults.fs().Arm({platform::FileOp::kRead, 1, true, platform::DosError::kGeneralFailure, false,
                     "TOMOSEC.DAT"});
  };
  const auto heal = [&] { faults.fs().Disarm(); };
  // If the second E opened the edit screen, "bad" and the lines after it would fill it in and Y
  // would file ANN's data into slot 2. Reading works again by then, so only the session's own
  // check can prevent that.
  ScriptedInput script({{"E", nullptr},
                        {"F", fail_reads},  // record 2 cannot be read: ANN stays on the screen
                        {"E", heal},
                        {"bad", nullptr},
                        {"", nullptr},
                        {"", nullptr},
                        {"", nullptr},
                        {"", nullptr},
                        {"Y", nullptr},
                        {"Q", nullptr},
                        {"Q", nullptr}});
  // RunWith builds a plain string stream from its script, so a test with timed actions has to set
  // up its streams and options itself.
  std::istream in(&script);
  std::ostringstream out;
  TomoadmOptions options{{in, out, false, -1}, {dir_.path()}, FixedIdentity(1000, 1000), nullptr};
  EXPECT_EQ(RunTomoadm(options), 0);
  // Proves that the fault really struck; otherwise the test could pass without a failed read.
  EXPECT_GE(faults.fs().Injected(), 1u);
  const std::string shown = out.str();
  const std::size_t at = shown.find("record 2 of 3");
  ASSERT_NE(at, std::string::npos);
  // Searches back from the position line to the heading of the same screen, so the name is looked
  // for on that screen alone: ANN's fields above "record 2 of 3".
  const std::size_t screen = shown.rfind("User Record", at);
  EXPECT_NE(shown.substr(screen, at - screen).find("User Name:    ANN"), std::string::npos);
  EXPECT_EQ(shown.find("Press RETURN"), std::string::npos);
  const auto after = LiveSlots(Db());
  ASSERT_EQ(after.size(), 3u);
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].record.ToBytes(), before_[i].record.ToBytes()) << i;
  }
}

TEST_F(TomoadmTest, FailedInsertIsReportedAndFilesNothing) {
  // The empty database is made before any fault is armed, so the session opens it normally.
  Seed(Db(), {});
  platform::ScopedFaultFiles faults;
  const auto fail_writes = [&] {
    faults.fs().Arm(
        {platform::FileOp::kWrite, 1, true, platform::DosError::kGeneralFailure, false, "TOMOSEC"});
  };
  // Writes begin to fail only when the answer Y is read, after all the values are in. They work
  // again when Q is read, so that quitting meets no second error.
  ScriptedInput script({{"A", nullptr},
                        {"ann", nullptr},
                        {"pw", nullptr},
                        {"AN", nullptr},
                        {"3", nullptr},
                        {"/x", nullptr},
                        {"Y", fail_writes},
                        {"", nullptr},
                        {"Q", [&] { faults.fs().Disarm(); }}});
  std::istream in(&script);
  std::ostringstream out;
  TomoadmOptions options{{in, out, false, -1}, {dir_.path()}, FixedIdentity(1000, 1000), nullptr};
  EXPECT_EQ(RunTomoadm(options), 0);
  EXPECT_GE(faults.fs().Injected(), 1u);
  EXPECT_NE(out.str().find("OK to file this record (y/n/q)? \nError adding this record."),
            std::string::npos);
  EXPECT_EQ(out.str().find("Record Filed"), std::string::npos);
}

TEST_F(TomoadmTest, FailedCloseIsReportedAtQuit) {
  Seed(Db(), {});
  platform::ScopedFaultFiles faults;
  // Armed as Q is read, so the opening goes well and only the close on the way out can fail.
  ScriptedInput script({{"Q", [&] {
                           faults.fs().Arm({platform::FileOp::kClose, 1, true,
                                            platform::DosError::kGeneralFailure, false, "TOMOSEC"});
                         }}});
  std::istream in(&script);
  std::ostringstream out;
  TomoadmOptions options{{in, out, false, -1}, {dir_.path()}, FixedIdentity(1000, 1000), nullptr};
  EXPECT_EQ(RunTomoadm(options), 0);
  // The fault has to go first, so that the shutdown can close the file. A store left running would
  // refuse the start made by the next test.
  faults.fs().Disarm();
  store::IsamShutdown();  // the store may have stayed up with the file it could not close
  EXPECT_NE(out.str().find("Error closing file.\n"), std::string::npos);
  EXPECT_NE(out.str().find(kFinished), std::string::npos);
}

// ---- who may change ---------------------------------------------------------------------

TEST_F(TomoadmBrowseTest, OnlyTheOwnerOrRootMayChange) {
  // A at the menu and E and D on the browse screen are each refused, and the empty line after each
  // answers the pause. Looking stays open to anyone: 1/3 is drawn on entry and after both
  // refusals, and F still moves to 2/3.
  const Session refused =
      Run(Lines({"A", "", "E", "E", "", "D", "", "F", "Q", "Q"}), FixedIdentity(1001, 1000));
  EXPECT_EQ(Count(refused.out, kOwnerRefusal), 3u);
  EXPECT_EQ(refused.out.find("ADD A NEW USER"), std::string::npos);
  EXPECT_EQ(refused.out.find("Press RETURN"), std::string::npos);
  EXPECT_EQ(Positions(refused.out), (std::vector<std::string>{"1/3", "1/3", "1/3", "2/3"}));
  const auto after = LiveSlots(Db());
  ASSERT_EQ(after.size(), 3u);
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].record.ToBytes(), before_[i].record.ToBytes());
  }

  // User 0 is not the owner but may change the database. EVE is filed as record 4 and D removes
  // record 1, so the list of live records starts with BOB from slot 2: an index here is not a slot
  // number.
  const Session root =
      Run(AddKeys("eve", "", "", "2", "") + Lines({"E", "D", "Q", "Q"}), FixedIdentity(0, 1000));
  EXPECT_EQ(root.out.find(kOwnerRefusal), std::string::npos);
  const auto changed = LiveSlots(Db());
  ASSERT_EQ(changed.size(), 3u);  // eve added, ann deleted
  EXPECT_EQ(ComparisonForm(changed[0].record.UserName), "BOB");
  EXPECT_EQ(ComparisonForm(changed[2].record.UserName), "EVE");
}

}  // namespace
}  // namespace tomo::admin
