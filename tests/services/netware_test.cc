// The bindery access check (completion code and object ID), TOMONET's start-up refusal and
// the run's server information read at unit start-up.
#include "services/netware.h"

#include <gtest/gtest.h>

#include <sstream>

#include "services/fake_shell.h"

namespace tomo::services {
namespace {

using testing::FakeShell;

// One row of the truth table, which the three tests below run through the bare rule, the shell
// call and the start-up message.
struct AccessCase {
  const char* name;
  std::uint8_t completion;
  std::uint32_t object_id;
  // Two separate results: ok lets the program start, logged_in says that a user stands behind the
  // connection. The FFFFFFFFh row has the first without the second.
  bool ok, logged_in;
};
constexpr AccessCase kAccessCases[] = {
    {"success, a user object", 0x00, 0x00010001, true, true},
    {"success, object 1", 0x00, 0x00000001, true, true},
    {"success, object FFFFFFFEh", 0x00, 0xFFFFFFFE, true, true},
    {"success, object 0", 0x00, 0x00000000, false, false},
    {"success, object FFFFFFFFh passes without log-in", 0x00, 0xFFFFFFFF, true, false},
    {"failure code, a user object", 0x89, 0x00010001, false, false},
    {"failure code, object 0", 0xFF, 0x00000000, false, false},
    {"failure code, object FFFFFFFFh", 0x01, 0xFFFFFFFF, false, false},
};

// ok needs completion code 0 and an object ID other than 0; logged_in needs, in addition, an ID
// other than FFFFFFFFh. The neighbours 1 and FFFFFFFEh pass both, so only the exact values are
// special.
TEST(BinderyAccessTest, TruthTableOfCompletionCodeAndObjectId) {
  for (const AccessCase& c : kAccessCases) {
    BinderyAccess a = EvaluateBinderyAccess(c.completion, c.object_id);
    EXPECT_EQ(a.ok, c.ok) << c.name;
    EXPECT_EQ(a.logged_in, c.logged_in) << c.name;
  }
}

TEST(BinderyAccessTest, CheckShellAndLoginAsksTheShellOnce) {
  for (const AccessCase& c : kAccessCases) {
    FakeShell shell;
    shell.completion_code = c.completion;
    shell.object_id = c.object_id;
    BinderyAccess a = CheckShellAndLogin(shell);
    EXPECT_EQ(a.ok, c.ok) << c.name;
    EXPECT_EQ(a.logged_in, c.logged_in) << c.name;
    // A second call could return a different answer, so both results must come from one.
    EXPECT_EQ(shell.Calls("GetBinderyAccessLevel"), 1) << c.name;
  }
}

TEST(StartupCheckTest, RefusesWithTheMessageExactlyWhenTheCheckFails) {
  for (const AccessCase& c : kAccessCases) {
    FakeShell shell;
    shell.completion_code = c.completion;
    shell.object_id = c.object_id;
    std::ostringstream out;
    EXPECT_EQ(StartupCheckPasses(shell, out), c.ok) << c.name;
    // A passing check writes nothing at all; a failing one writes the text and one newline.
    EXPECT_EQ(out.str(),
              c.ok ? "" : "TOMO/NET [error]. This workstation must be logged onto the server\n")
        << c.name;
  }
}

TEST(StartupCheckTest, TextsAreTheSystemsOwn) {
  EXPECT_STREQ(kNotLoggedOnText,
               "TOMO/NET [error]. This workstation must be logged onto the server");
  EXPECT_STREQ(kNoShellText, "TOMO/NET [error]. You must first load the NetWare Shell.");
}

TEST(NetWareStartupTest, KeepsTheServerInformationWhenTheAccessCheckPasses) {
  FakeShell shell;
  shell.server.server_name = "LIBRARY";
  shell.server.version = 2;
  shell.server.subversion = 15;
  const ServerInfo& info = NetWareStartup(shell);
  // The reference returned is the run's single copy, which outlives a test and is replaced by the
  // next start-up.
  EXPECT_EQ(&info, &RunServerInfo());
  EXPECT_EQ(RunServerInfo().server_name, "LIBRARY");
  EXPECT_EQ(RunServerInfo().version, 2);
  EXPECT_EQ(RunServerInfo().subversion, 15);
  // The fake shell's own default, since this test does not set it.
  EXPECT_EQ(RunServerInfo().max_connections, 250);
  EXPECT_EQ(shell.Calls("GetBinderyAccessLevel"), 1);
  EXPECT_EQ(shell.Calls("GetFileServerInformation"), 1);

  // Changes on the server later do not change the run's copy.
  shell.server.server_name = "OTHER";
  EXPECT_EQ(RunServerInfo().server_name, "LIBRARY");
}

// A failed start must clear the copy rather than keep the old one, hence the good start first.
TEST(NetWareStartupTest, ZeroServerInformationWhenTheAccessCheckFails) {
  FakeShell good;
  NetWareStartup(good);  // a previous start leaves something behind
  ASSERT_EQ(RunServerInfo().version, 3);

  // Covers both ways to fail: object 0 with completion code 0, and a valid object with code 89h.
  for (std::uint32_t object_id : {0u, 0x00010001u}) {
    FakeShell shell;
    shell.object_id = object_id;
    shell.completion_code = object_id == 0 ? 0 : 0x89;
    NetWareStartup(shell);
    // After a failed check the server is not even asked.
    EXPECT_EQ(shell.Calls("GetFileServerInformation"), 0);
    EXPECT_EQ(RunServerInfo().server_name, "");
    EXPECT_EQ(RunServerInfo().version, 0);
    EXPECT_EQ(RunServerInfo().subversion, 0);
    EXPECT_EQ(RunServerInfo().max_connections, 0);
    EXPECT_EQ(RunServerInfo().connections_in_use, 0);
  }
}

// Start-up goes by ok alone, so this ID reads the server although logged_in is false for it.
TEST(NetWareStartupTest, ObjectFFFFFFFFhStillReadsTheServer) {
  FakeShell shell;
  shell.object_id = 0xFFFFFFFF;
  NetWareStartup(shell);
  EXPECT_EQ(shell.Calls("GetFileServerInformation"), 1);
  EXPECT_EQ(RunServerInfo().server_name, "SERVER1");
}

}  // namespace
}  // namespace tomo::services
