/*
 * Checks the two commands that work without a menu: one adds a user, with the password read from
 * standard input, the other lists the live records. Each test calls them directly with an argument
 * list and string streams, then compares exit code, output, error text and the records on disk.
 * Code 0 means done, 1 a well-formed request that was refused or could not be met, and 2 wrong
 * usage. Several tests build on the database an earlier call in the same test has made, so the
 * order of calls matters.
 */
#include "apps/tomoadm/user_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/admin/admin_support.h"
#include "tests/support/temp_dir.h"

namespace tomo::admin {
namespace {

namespace fs = std::filesystem;
using testing::FixedIdentity;
using testing::LiveSlots;
using testing::ReadSlots;
using testing::Seed;
using tomo::testing::TempDir;

struct Result {
  int code;
  std::string out;
  std::string err;
};

class UserCommandsTest : public ::testing::Test {
 protected:
  std::string Db() const { return dir_ / "TOMOSEC"; }

  // The arguments are directory, name, stamp, level and, if wanted, export directory. The password
  // is never among them but is the first line of stdin_text.
  Result AddUser(std::vector<std::string> args, const std::string& stdin_text,
                 Identity identity = FixedIdentity(1000, 1000)) {
    std::istringstream in(stdin_text);
    std::ostringstream out, err;
    const int code = RunAddUser(args, in, out, err, identity);
    return {code, out.str(), err.str()};
  }
  // Listing takes no identity, so it makes no difference between the owner and other users.
  Result Users(std::vector<std::string> args) {
    std::ostringstream out, err;
    const int code = RunListUsers(args, out, err);
    return {code, out.str(), err.str()};
  }

  TempDir dir_;
};

TEST_F(UserCommandsTest, AddUserCreatesTheDatabaseAndFilesTheUser) {
  const Result r = AddUser({dir_.path(), "ann", "an", "3", "/home/ann"}, "Secret7\n");
  // Name, password, stamp and directory go in with small letters and are filed in capitals, the
  // directory with a final slash.
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "added ANN as user record 1\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find("SECRET7"), std::string::npos);
  const auto live = LiveSlots(Db());
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].record.ToBytes(),
            MakeSecurityRecord("ANN", "SECRET7", "AN", 3, "/HOME/ANN/").ToBytes());
}

// The security database's directory (where the network databases lie) is nobody's export
// directory, by any spelling or link; nor is another directory holding a security database.
TEST_F(UserCommandsTest, AddUserRefusesAnExportDirectoryThatIsTheProgramDirectory) {
  fs::create_directories(dir_ / "other");
  fs::create_directory_symlink(dir_.path(), dir_ / "link");
  // These two calls make a security database in each directory, which the cases below rely on. A
  // lone newline is a valid, empty password.
  ASSERT_EQ(AddUser({dir_ / "other", "first", "F", "1"}, "\n").code, 0);  // other/TOMOSEC
  ASSERT_EQ(AddUser({dir_.path(), "boss", "B", "5"}, "\n").code, 0);
  struct Case {
    std::string export_dir, reason;
  };
  const std::string program = "that is the program directory";
  const Case cases[] = {
      {dir_.path(), program},
      {dir_.path() + "/", program},
      {dir_ / "link", program},
      {dir_ / "other/..", program},
      {dir_ / "other", "it holds the security database"},
  };
  for (const Case& c : cases) {
    // The arguments are well formed, so the refusal ends with 1 and not with the 2 of a usage
    // error.
    const Result r = AddUser({dir_.path(), "ann", "an", "3", c.export_dir}, "pw\n");
    EXPECT_EQ(r.code, 1) << c.export_dir;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.export_dir << ": " << r.err;
  }
  EXPECT_EQ(LiveSlots(Db()).size(), 1u);  // only BOSS
  // Only the program directory itself is barred: a directory below it is accepted, even one that
  // does not exist yet.
  EXPECT_EQ(AddUser({dir_.path(), "ann", "an", "3", dir_ / "users/ann"}, "pw\n").code, 0);
}

TEST_F(UserCommandsTest, UsersListsLiveRecordsWithoutPasswords) {
  Seed(Db(), {MakeSecurityRecord("ann", "pw1", "AN", 3, "/home/ann"),
              MakeSecurityRecord("bob", "pw2", "", 1, ""),
              MakeSecurityRecord("carl", "pw3", "CC", 5, "/c")});
  ASSERT_EQ(AddUser({dir_.path(), "dora", "DD", "2"}, "\n").code, 0);
  const Result r = Users({dir_.path()});
  EXPECT_EQ(r.code, 0) << r.err;
  // The fields are parted by tabs, and an empty field keeps its place: BOB has neither stamp nor
  // directory, which leaves two tabs in a row and one before the line end.
  EXPECT_EQ(r.out,
            "1\tANN\tAN\t3\t/HOME/ANN/\n"
            "2\tBOB\t\t1\t\n"
            "3\tCARL\tCC\t5\t/C/\n"
            "4\tDORA\tDD\t2\t\n");
  for (const char* secret : {"PW1", "PW2", "PW3", "pw"}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
  }
}

TEST_F(UserCommandsTest, UsersSkipsErasedSlotsAndAddUserReusesThem) {
  Seed(Db(), {MakeSecurityRecord("ann", "", "", 1, ""), MakeSecurityRecord("bob", "", "", 1, "")});
  {
    // The block ends the life of this store start before the commands run, because a second start
    // is refused while the store is up.
    testing::StoreStarted started;
    LockRetry retry;
    store::Fileblock* file = nullptr;
    ASSERT_EQ(OpenSecurityDb(Db(), retry, file), SecurityOpen::kOpened);
    ASSERT_EQ(EraseSecurityRecord(file, 1, retry), 0);
    store::FileblockClose(file);
  }
  // A record keeps its slot number when an earlier one is erased, so BOB is still 2. The next user
  // takes the free slot 1 and not a new slot 3.
  EXPECT_EQ(Users({dir_.path()}).out, "2\tBOB\t\t1\t\n");
  EXPECT_EQ(AddUser({dir_.path(), "cy", "", "4"}, "x\n").out, "added CY as user record 1\n");
  EXPECT_EQ(Users({dir_.path()}).out, "1\tCY\t\t4\t\n2\tBOB\t\t1\t\n");
}

TEST_F(UserCommandsTest, AddUserRefusesANameThatExists) {
  Seed(Db(), {MakeSecurityRecord("ANN", "", "", 1, "")});
  // Small letters and trailing blanks do not make a new name: "ann  " is the same user as ANN, and
  // the message shows the stored form.
  const Result r = AddUser({dir_.path(), "ann  ", "", "2"}, "pw\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "tomotool: user ANN already exists (user record 1)\n");
  EXPECT_EQ(ReadSlots(Db()).size(), 1u);
}

TEST_F(UserCommandsTest, AddUserRefusesBadArguments) {
  // Lengths count characters of code page 437, so four umlauts are too long for a stamp and twelve
  // too long for a password. 40 characters are too many for the directory because its final slash
  // needs the last place. The last case has no input line at all, which is an error, unlike an
  // empty line.
  const struct {
    std::vector<std::string> args;  // after the directory
    std::string password_line;
    std::string complaint;
  } cases[] = {
      {{"ann", "AN"}, "pw\n", "adduser takes"},
      {{"ann", "AN", "3", "/x", "extra"}, "pw\n", "adduser takes"},
      {{"", "AN", "3"}, "pw\n", "NAME must have 1 to 12 characters"},
      {{"ABCDEFGHIJKLM", "AN", "3"}, "pw\n", "NAME must have 1 to 12 characters"},
      {{"ann", "ANNA", "3"}, "pw\n", "STAMP may have at most 3 characters"},
      {{"ann", "\u00dc\u00dc\u00dc\u00dc", "3"}, "pw\n", "STAMP may have at most 3 characters"},
      {{"m\u00fcllerm\u00fcllers", "AN", "3"}, "pw\n", "NAME must have 1 to 12 characters"},
      {{"ann", "AN", "3"},
       "\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\n",
       "the password may have at most 11 characters"},
      {{"ann", "AN", "0"}, "pw\n", "LEVEL must be"},
      {{"ann", "AN", "6"}, "pw\n", "LEVEL must be"},
      {{"ann", "AN", "x"}, "pw\n", "LEVEL must be"},
      {{"ann", "AN", "3", std::string(40, 'd')}, "pw\n", "EXPORTDIR may have at most 39"},
      {{"ann", "AN", "3"}, "abcdefghijkl\n", "the password may have at most 11 characters"},
      {{"ann", "AN", "3"}, "", "reads the password"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{dir_.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = AddUser(args, c.password_line);
    EXPECT_EQ(r.code, 2) << c.complaint;
    EXPECT_NE(r.err.find(c.complaint), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: tomotool adduser"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(dir_ / "TOMOSEC.DAT"));  // nothing made for a refused command
}

// Typed UTF-8 is counted and filed in code page 437, as the log-in screen reads it: two
// characters of two bytes each are a two-character stamp, twelve letters with umlauts a
// twelve-character name.
TEST_F(UserCommandsTest, AddUserCountsCharactersInCodePage437) {
  // The stamp is four bytes as typed, so a count of bytes would go over its limit of three; it is
  // filed as the two bytes 0x9A 0x9A.
  const Result r =
      AddUser({dir_.path(), "m\u00fcllerm\u00fcll", "\u00dc\u00dc", "2"}, "s\u00e4\u00e4t\n");
  ASSERT_EQ(r.code, 0) << r.err;
  const auto live = LiveSlots(Db());
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].record.ToBytes(),
            MakeSecurityRecord("M\x81LLERM\x81LL", "S\x84\x84T", "\x9A\x9A", 2, "").ToBytes());
  EXPECT_EQ(r.out, "added " + ComparisonForm(live[0].record.UserName) + " as user record 1\n");
}

TEST_F(UserCommandsTest, AddUserOnlyForTheOwnerOrRoot) {
  Seed(Db(), {MakeSecurityRecord("ANN", "", "", 1, "")});
  // User 1001 is not the owner, 1000, and adds nothing; the same request from user 0 then takes
  // the second slot.
  const Result refused = AddUser({dir_.path(), "bob", "", "2"}, "pw\n", FixedIdentity(1001, 1000));
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err,
            "tomotool: Only ann, the owner of TOMOSEC.DAT, or root may change this security "
            "database.\n");
  EXPECT_EQ(ReadSlots(Db()).size(), 1u);
  EXPECT_EQ(AddUser({dir_.path(), "bob", "", "2"}, "pw\n", FixedIdentity(0, 1000)).code, 0);
  EXPECT_EQ(ReadSlots(Db()).size(), 2u);
}

TEST_F(UserCommandsTest, PasswordLineEndIsNotPartOfThePassword) {
  // Only the first line counts, and the carriage return before its newline is dropped too; kept,
  // it would make the length 4.
  ASSERT_EQ(AddUser({dir_.path(), "ann", "", "2"}, "abc\r\nrest\n").code, 0);
  const auto live = LiveSlots(Db());
  ASSERT_EQ(live.size(), 1u);
  EXPECT_TRUE(PasswordMatches(live[0].record, "abc"));
  EXPECT_EQ(PasswordLength(live[0].record), 3u);
}

TEST_F(UserCommandsTest, UsersWithoutADatabaseFails) {
  const Result r = Users({dir_.path()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("no security database"), std::string::npos) << r.err;
  // Unlike adding, listing must not create the database it fails to find.
  EXPECT_FALSE(fs::exists(dir_ / "TOMOSEC.DAT"));
  // Exactly one argument is taken, so none and two are both usage errors.
  EXPECT_EQ(Users({}).code, 2);
  EXPECT_EQ(Users({dir_.path(), "more"}).code, 2);
}

}  // namespace
}  // namespace tomo::admin
