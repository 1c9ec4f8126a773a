#include "apps/tomoadm/admin_console.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>

namespace tomo::admin {
namespace {

// A console over string streams: `terminal` selects the ANSI output.
struct Fixture {
  explicit Fixture(const std::string& input, bool terminal)
      : in(input), console({in, out, terminal, -1}) {}
  std::istringstream in;
  std::ostringstream out;
  AdminConsole console;
};

TEST(AdminConsoleTerminal, ScreenControlIsAnsi) {
  Fixture f("", true);
  f.console.Clear();
  f.console.MoveTo(50, 1);
  f.console.Blanks(3);
  f.console.ClearRow(6, 2);
  f.console.Write("ab");
  f.console.Rule(2);
  f.console.Line("c");
  EXPECT_EQ(f.out.str(),
            "\x1b[H\x1b[2J\x1b[1;50H   \x1b[6;1H  \x1b[K\x1b[6;1Hab\xE2\x94\x80\xE2\x94\x80"
            "c\n");
}

TEST(AdminConsolePlain, MovesBecomeLineBreaksAndPadding) {
  Fixture f("", false);
  f.console.Clear();  // nothing written at the start
  f.console.Line("User Record");
  f.console.MoveTo(1, 10);  // already at column 1: no empty line
  f.console.Write("Name:");
  f.console.MoveTo(9, 10);  // same row, to the right: padded
  f.console.Write("ANN");
  f.console.MoveTo(1, 10);  // same row, to the left: a new line
  f.console.Blanks(60);     // clearing blanks are left out
  f.console.Write("X");
  f.console.MoveTo(50, 1);  // an earlier row: a new line, no padding
  f.console.Write("record 1 of 1");
  f.console.Clear();
  f.console.Write("Y");
  EXPECT_EQ(f.out.str(), "User Record\nName:   ANN\nX\nrecord 1 of 1\nY");
}

TEST(AdminConsolePlain, ReadsEndTheOutputLine) {
  Fixture f("ann\r\nsecret\nq rest\n\n", false);
  f.console.Write("Name: ");
  EXPECT_EQ(f.console.ReadLine(), "ann");
  f.console.Write("Password: ");
  EXPECT_EQ(f.console.ReadHiddenLine(), "secret");
  f.console.Write("Key? ");
  EXPECT_EQ(f.console.ReadKey(), 'q');  // the first character of its line
  EXPECT_EQ(f.console.ReadKey(), kEnterKey);
  EXPECT_EQ(f.console.ReadKey(), std::nullopt);
  EXPECT_EQ(f.console.ReadLine(), std::nullopt);
  EXPECT_EQ(f.console.ReadHiddenLine(), std::nullopt);
  EXPECT_EQ(f.out.str(), "Name: \nPassword: ******\nKey? ");
}

// Typed text is UTF-8: a hidden line shows one star per character, not per byte.
TEST(AdminConsolePlain, HiddenLineShowsAStarPerCharacter) {
  Fixture f("Gr\u00fc\u00dfe\n", false);
  EXPECT_EQ(f.console.ReadHiddenLine(), "Gr\u00fc\u00dfe");
  EXPECT_EQ(f.out.str(), "*****\n");
}

// The key-at-a-time hidden line of a terminal (a pseudo-terminal takes the raw mode; the keys
// come from the stream): Backspace takes back the whole last character, never half of it.
TEST(AdminConsoleTerminal, HiddenLineBackspaceTakesBackAWholeCharacter) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  {
    std::istringstream in("gr\u00fc\u00df\x7fx\b\b\u00e9\r");
    std::ostringstream out;
    AdminConsole console({in, out, true, slave});
    EXPECT_EQ(console.ReadHiddenLine(), "gr\u00e9");
    EXPECT_EQ(out.str(), "****\b \b*\b \b\b \b*\n");
  }
  ::close(slave);
  ::close(master);
}

TEST(AdminConsolePlain, LastLineWithoutLineEndCounts) {
  Fixture f("abc", false);
  EXPECT_EQ(f.console.ReadLine(), "abc");
  EXPECT_EQ(f.console.ReadLine(), std::nullopt);
}

}  // namespace
}  // namespace tomo::admin
