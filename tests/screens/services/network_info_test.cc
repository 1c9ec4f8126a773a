// The Network Information screen on the scripted display with a fake shell: every row's
// text and position, the version rules for rows 10 and 11, the broadcast table, the LAN
// fallback, the colours, the window left open for the caller, and the key wait.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "screens/services/screens.h"
#include "services/fake_shell.h"
#include "services/netware.h"
#include "tests/support/case_name.h"
#include "tests/ui/ui_test_support.h"
#include "ui/keys.h"

namespace tomo::services {
namespace {

using testing::FakeShell;
using ui::testing::ScriptedConsole;

// The window: row 2, column 4, 20 x 73; its interior starts one row and one column further.
constexpr int kTop = 2, kLeft = 4, kHeight = 20, kWidth = 73;
// Both are the last row and column of the frame itself, hence the - 1: 2 + 20 - 1 = 21 and 4 + 73
// - 1 = 76.
constexpr int kBottom = kTop + kHeight - 1, kRight = kLeft + kWidth - 1;
constexpr int kInteriorCols = kWidth - 2;
constexpr int kLabelCol = 2, kValueCol = 23;  // interior columns
constexpr ui::Attr kText = 0x1F, kFrame = 0x17;

// Interior rows count from 1 and the frame takes row kTop, so row 1 is screen row 3 and row 18 is
// screen row 20, just above the bottom frame.
int ScreenRow(int row) {
  return kTop + row;
}
int ScreenCol(int col) {
  return kLeft + col;
}

// An interior row as expected: blanks with the label at column 2 and the value at 23.
std::string Expected(const std::string& label, const std::string& value = "",
                     bool withValue = true) {
  // Columns count from 1 and string positions from 0, hence the - 1 in both replacements. A label
  // of 21 characters fills columns 2 to 22 and ends right before the value; a longer one would be
  // partly overwritten. A text running past column 71 would lengthen the line, and the comparison
  // would then fail.
  std::string line(kInteriorCols, ' ');
  line.replace(kLabelCol - 1, label.size(), label);
  if (withValue) line.replace(kValueCol - 1, value.size(), value);
  return line;
}
// For rows that are a single text from column 2, such as the broadcast lines, which run on past
// the value column; an empty text gives a blank row.
std::string Whole(const std::string& text) {
  return Expected(text, "", false);
}

// Interior column 1 is screen column 5, which is position 4 in the string, so kLeft serves as the
// offset without a correction.
std::string Interior(const ui::Screen& s, int row) {
  return s.Line(ScreenRow(row)).substr(kLeft, kInteriorCols);
}

// GoogleTest builds a new fixture for each test and each parameter, so every one starts with its
// own console and with open_windows at 1.
class NetworkInfoTest : public ::testing::Test {
 protected:
  // Starts the unit with run (the version tests) and draws the screen from shell.
  const ui::Screen& Draw(FakeShell& run, FakeShell& shell) {
    // The drawing call is not handed run, yet its result depends on it: what start-up learns is
    // kept outside both calls. Tests that draw without this helper therefore call NetWareStartup
    // themselves first, or they would depend on an earlier test.
    NetWareStartup(run);
    DrawNetworkInformation(sc.console, shell, open_windows);
    return sc.console.screen();
  }
  const ui::Screen& Draw(FakeShell& shell) { return Draw(shell, shell); }

  ScriptedConsole sc;
  int open_windows = 1;
};

TEST_F(NetworkInfoTest, EveryRowAtItsPlace) {
  FakeShell shell;
  const ui::Screen& s = Draw(shell);
  // Element 0 is interior row 1. The fake's default server is 3.11, which is why rows 10 and 11
  // are blank here.
  const std::vector<std::string> rows = {
      Whole(""),
      Expected("     Card in Server: ", "NE2000 Ethernet"),
      Expected("   Netware UserName:", "ANN"),
      Expected("         Connection: ", "5"),
      Expected("        Server Name: ", "SERVER1"),
      Expected("    NetWare Version: ", "3.11 rev. 2"),
      Expected("      TTS available:", "Yes"),
      Expected("   Maximum Connects:", "250"),
      Expected("    Connects in Use:", "12"),
      Whole(""),
      Whole(""),
      Expected("       Locking Mode:", "Extended"),
      Expected("     Capture Status:", "Off"),
      Whole(" Broadcast (server): Store"),
      Whole("Broadcast (station): Retrieve and Display"),
      Expected("            Console:", "No"),
      Expected(" Free RAM (station):", "123456 bytes"),
      Whole(""),
  };
  // An assertion, not an expectation, because the loop below indexes rows by the window's height
  // and would read past the end of a shorter list.
  ASSERT_EQ(static_cast<int>(rows.size()), kHeight - 2);
  for (int r = 1; r <= kHeight - 2; ++r) {
    EXPECT_EQ(Interior(s, r), rows[r - 1]) << "row " << r << "\n" << s.ToString();
  }
  // The user name is that of this station's own connection.
  EXPECT_EQ(shell.asked_connection, 5);
  EXPECT_EQ(shell.asked_board, 0);
}

TEST_F(NetworkInfoTest, FrameTitleAndPromptWithTheirColours) {
  FakeShell shell;
  const ui::Screen& s = Draw(shell);
  // Corners of the single-line frame.
  EXPECT_EQ(s.At(kTop, kLeft).ch, 0xDA);
  EXPECT_EQ(s.At(kTop, kRight).ch, 0xBF);
  EXPECT_EQ(s.At(kBottom, kLeft).ch, 0xC0);
  EXPECT_EQ(s.At(kBottom, kRight).ch, 0xD9);
  for (int r = kTop; r <= kBottom; ++r) {
    EXPECT_EQ(s.At(r, kLeft).attr, kFrame) << r;
    EXPECT_EQ(s.At(r, kRight).attr, kFrame) << r;
  }
  // Centred in the 71 columns between the corners.
  const std::string title = " Network Information ";
  // The title has 21 characters: (71 - 21) / 2 = 25 blanks, so it starts at column 4 + 1 + 25 =
  // 30. The prompt below has 14, and 57 / 2 rounds down to 28, which leaves the odd column on its
  // right.
  const int title_col = kLeft + 1 + (kInteriorCols - static_cast<int>(title.size())) / 2;
  EXPECT_EQ(s.Line(kTop).substr(title_col - 1, title.size()), title);
  const std::string prompt = " Press any key";
  const int prompt_col = kLeft + 1 + (kInteriorCols - static_cast<int>(prompt.size())) / 2;
  EXPECT_EQ(s.Line(kBottom).substr(prompt_col - 1, prompt.size()), prompt);
  // Runs across the title and the prompt as well, so both must be in the frame's colours and not
  // in those of the text.
  for (int c = kLeft; c <= kRight; ++c) {
    EXPECT_EQ(s.At(kTop, c).attr, kFrame) << c;
    EXPECT_EQ(s.At(kBottom, c).attr, kFrame) << c;
  }
  // Labels, values and the blanks between them in the text colours.
  for (int r = 1; r <= kHeight - 2; ++r) {
    for (int c = 1; c <= kInteriorCols; ++c) {
      // Ends the test at the first wrong cell; an expectation could report all 18 x 71 of them.
      ASSERT_EQ(s.At(ScreenRow(r), ScreenCol(c)).attr, kText) << r << "," << c;
    }
  }
  // Nothing outside the window.
  EXPECT_EQ(s.Line(1), std::string(80, ' '));
  EXPECT_EQ(s.Line(kBottom + 1).substr(0, 80), std::string(80, ' '));
}

// Two sets of numbers, because the screen uses both: the ones from start-up decide whether rows 10
// and 11 appear, the fresh ones are printed in row 6.
struct VersionCase {
  const char* name;
  std::uint8_t run_version, run_subversion;    // the run's server information
  std::uint8_t version, subversion, revision;  // the fresh one
  std::string row6;
  bool workstation_shown;
  int environment_calls;
};

class VersionTest : public NetworkInfoTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTest, VersionRowAndWorkstationRows) {
  const VersionCase& c = GetParam();
  FakeShell run, shell;
  run.server.version = c.run_version;
  run.server.subversion = c.run_subversion;
  shell.server.version = c.version;
  shell.server.subversion = c.subversion;
  shell.server.revision = c.revision;
  const ui::Screen& s = Draw(run, shell);
  EXPECT_EQ(Interior(s, 6), Expected("    NetWare Version: ", c.row6));
  if (c.workstation_shown) {
    EXPECT_EQ(Interior(s, 10), Expected("   Workstation type: ", "IBM_PC"));
    EXPECT_EQ(Interior(s, 11), Expected("   Operating System: ", "MS-DOS V5.00"));
  } else {
    EXPECT_EQ(Interior(s, 10), Whole(""));
    EXPECT_EQ(Interior(s, 11), Whole(""));
  }
  // Counted on the shell that draws, not on the one used at start-up. Asking and showing follow
  // different rules: with a run at 3.11 the environment is asked for once and still not shown,
  // with 2.9 it is not even asked for.
  EXPECT_EQ(shell.Calls("GetWorkstationEnvironment"), c.environment_calls);
}

// Version and subversion compare as whole numbers, not as a decimal fraction: 2.9 lies below 2.10,
// and 2.255 still counts as version 2. The two "decides" cases give start-up and drawing different
// servers, so a mix-up of the two sources shows in row 6 or in rows 10 and 11.
INSTANTIATE_TEST_SUITE_P(
    Versions, VersionTest,
    ::testing::Values(
        VersionCase{"3.11", 3, 11, 3, 11, 0, "3.11 rev. 0", false, 1},
        VersionCase{"3.11 rev 7", 3, 11, 3, 11, 7, "3.11 rev. 7", false, 1},
        VersionCase{"2.15", 2, 15, 2, 15, 3, "2.15 rev. 3", true, 1},
        VersionCase{"2.10 is the first", 2, 10, 2, 10, 0, "2.10 rev. 0", true, 1},
        VersionCase{"2.9 below", 2, 9, 2, 9, 1, "2.9 rev. 1", false, 0},
        VersionCase{"no server", 0, 0, 0, 0, 0, "0.0 rev. 0", false, 0},
        VersionCase{"run 3.11 decides over a fresh 2.15", 3, 11, 2, 15, 0, "2.15 rev. 0", false, 1},
        VersionCase{"run 2.15 decides over a fresh 3.11", 2, 15, 3, 11, 0, "3.11 rev. 0", true, 1},
        VersionCase{"largest numbers", 2, 255, 255, 255, 255, "255.255 rev. 255", true, 1}),
    tomo::testing::CaseName());

struct BroadcastCase {
  const char* name;
  std::uint8_t mode;
  std::string row14, row15;
};

class BroadcastTest : public NetworkInfoTest,
                      public ::testing::WithParamInterface<BroadcastCase> {};

// The two rows change at different modes: the server row says Store for 0 and 3 and Reject for 1
// and 2, while the station row turns from Retrieve to Ignore between 1 and 2. For a mode above 3
// both rows stay blank, labels included.
TEST_P(BroadcastTest, RowsFourteenAndFifteen) {
  const BroadcastCase& c = GetParam();
  FakeShell shell;
  shell.broadcast_mode = c.mode;
  const ui::Screen& s = Draw(shell);
  EXPECT_EQ(Interior(s, 14), Whole(c.row14));
  EXPECT_EQ(Interior(s, 15), Whole(c.row15));
  // The rows around stay as they are.
  EXPECT_EQ(Interior(s, 13), Expected("     Capture Status:", "Off"));
  EXPECT_EQ(Interior(s, 16), Expected("            Console:", "No"));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BroadcastTest,
    ::testing::Values(
        BroadcastCase{"0", 0, " Broadcast (server): Store",
                      "Broadcast (station): Retrieve and Display"},
        BroadcastCase{"1", 1, " Broadcast (server): Reject",
                      "Broadcast (station): Retrieve and Display"},
        BroadcastCase{"2", 2, " Broadcast (server): Reject", "Broadcast (station): Ignore"},
        BroadcastCase{"3", 3, " Broadcast (server): Store", "Broadcast (station): Ignore"},
        BroadcastCase{"4 other", 4, "", ""}, BroadcastCase{"255 other", 255, "", ""}),
    tomo::testing::CaseName());

TEST_F(NetworkInfoTest, WithoutLanInformationTheCardIsUnknown) {
  FakeShell shell;
  shell.lan_ok = false;
  // Filled in although the call fails, so that a screen which ignored the failure and printed the
  // structure anyway would be caught.
  shell.lan.config_text1 = "must not be shown";
  const ui::Screen& s = Draw(shell);
  EXPECT_EQ(Interior(s, 2), Expected("     Card in Server: ", "Sorry. Unable to determine."));
}

// The answers here differ from those in EveryRowAtItsPlace, so a row with a fixed text cannot pass
// both tests.
TEST_F(NetworkInfoTest, OtherAnswersOfTheShell) {
  FakeShell shell;
  shell.tts_available = false;
  shell.extended_lock_mode = false;
  shell.capture_active = true;
  shell.console_privileges = true;
  shell.free_memory = 25769803776;  // 24 GiB: more than 32 bits hold, shown as their largest
  shell.connection_number = 213;
  shell.connection.object_name = "SUPERVISOR";
  // The largest 16-bit figure; read as a signed number it would come out as -1.
  shell.server.max_connections = 65535;
  shell.server.connections_in_use = 0;
  const ui::Screen& s = Draw(shell);
  EXPECT_EQ(Interior(s, 3), Expected("   Netware UserName:", "SUPERVISOR"));
  EXPECT_EQ(Interior(s, 4), Expected("         Connection: ", "213"));
  EXPECT_EQ(Interior(s, 7), Expected("      TTS available:", "No"));
  EXPECT_EQ(Interior(s, 8), Expected("   Maximum Connects:", "65535"));
  EXPECT_EQ(Interior(s, 9), Expected("    Connects in Use:", "0"));
  EXPECT_EQ(Interior(s, 12), Expected("       Locking Mode:", "Compatibility"));
  EXPECT_EQ(Interior(s, 13), Expected("     Capture Status:", "On"));
  EXPECT_EQ(Interior(s, 16), Expected("            Console:", "Yes"));
  EXPECT_EQ(Interior(s, 17), Expected(" Free RAM (station):", "2147483647 bytes"));
}

// The item holds a 32-bit figure: below 0 (more taken by the pools than the system reported)
// shows as 0, beyond 2,147,483,647 as that largest figure.
TEST_F(NetworkInfoTest, FreeMemoryShowsAsA32BitFigure) {
  struct Case {
    std::int64_t free;
    const char* shown;
  } cases[] = {{-4096, "0 bytes"},
               {0, "0 bytes"},
               {2147483647, "2147483647 bytes"},
               {2147483648, "2147483647 bytes"},
               {23078412992, "2147483647 bytes"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free);
    FakeShell shell;
    shell.free_memory = c.free;
    // The earlier windows stay open and open_windows keeps rising, but each new window covers the
    // same cells, so the row read is the latest one.
    const ui::Screen& s = Draw(shell);
    EXPECT_EQ(Interior(s, 17), Expected(" Free RAM (station):", c.shown));
  }
}

TEST_F(NetworkInfoTest, ServerNameEndsAtItsZeroByteAndAfter48Characters) {
  struct Case {
    std::string name, shown;
  } cases[] = {
      {std::string("FS1\0GARBAGE", 11), "FS1"},
      {std::string(60, 'N'), std::string(48, 'N')},
      {"", ""},
  };
  for (const Case& c : cases) {
    FakeShell shell;
    shell.server.server_name = c.name;
    NetWareStartup(shell);
    // Takes the window of the previous case away before the next is drawn; in the first case there
    // is none to close.
    sc.console.windows().CloseDownTo(0);
    DrawNetworkInformation(sc.console, shell, open_windows);
    EXPECT_EQ(Interior(sc.console.screen(), 5), Expected("        Server Name: ", c.shown));
  }
}

// The second drawing comes without another NetWareStartup, so the new name and count can reach the
// screen only if drawing asks the server itself.
TEST_F(NetworkInfoTest, ReadsTheServerAfreshEachTime) {
  FakeShell shell;
  Draw(shell);
  shell.server.server_name = "RENAMED";
  shell.server.connections_in_use = 99;
  sc.console.windows().CloseDownTo(0);
  DrawNetworkInformation(sc.console, shell, open_windows);
  EXPECT_EQ(Interior(sc.console.screen(), 5), Expected("        Server Name: ", "RENAMED"));
  EXPECT_EQ(Interior(sc.console.screen(), 9), Expected("    Connects in Use:", "99"));
  // Once at start-up, once for each showing.
  EXPECT_EQ(shell.Calls("GetFileServerInformation"), 3);
}

TEST_F(NetworkInfoTest, TheWindowStaysOpenForTheCallerToClose) {
  FakeShell shell;
  // Shown first, so that finding it hidden afterwards proves that the drawing hid it.
  sc.console.ShowMouse();
  // Taken before the window opens and compared after it closes: closing has to bring back exactly
  // what lay beneath.
  const std::string before = sc.console.screen().ToString();
  const std::size_t stacked = sc.console.windows().Count();
  NetWareStartup(shell);
  ui::Window& w = DrawNetworkInformation(sc.console, shell, open_windows);
  EXPECT_FALSE(sc.console.mouse_shown());
  EXPECT_EQ(open_windows, 2);
  EXPECT_EQ(sc.console.windows().Count(), stacked + 1);
  EXPECT_EQ(sc.console.windows().Top(), &w);
  EXPECT_EQ(w.spec().top, kTop);
  EXPECT_EQ(w.spec().left, kLeft);
  EXPECT_EQ(w.spec().height, kHeight);
  EXPECT_EQ(w.spec().width, kWidth);
  // Closed by serial number, as a caller would do it. The reference w is not used after this line.
  sc.console.windows().Close(w.serial());
  EXPECT_EQ(sc.console.screen().ToString(), before);
}

// Both keys must still come out in order afterwards: the wait notices the first key without taking
// it, so the caller can act on it.
TEST_F(NetworkInfoTest, ShowWaitsForAKeyAndLeavesItForTheNextReader) {
  FakeShell shell;
  NetWareStartup(shell);
  sc.display.Key('x').Key('y');
  ShowNetworkInformation(sc.console, shell, open_windows);
  EXPECT_EQ(open_windows, 2);
  // What the user saw while it waited.
  EXPECT_EQ(Interior(sc.display.shown(), 4), Expected("         Connection: ", "5"));
  EXPECT_EQ(sc.console.ReadKey(), 'x');
  EXPECT_EQ(sc.console.ReadKey(), 'y');
}

// Unlike a key, the press is used up by the wait. The Esc scripted after it has to be what the
// next ReadKey returns.
TEST_F(NetworkInfoTest, ShowEndsOnAMousePressWhichItTakes) {
  FakeShell shell;
  NetWareStartup(shell);
  sc.display.Move(5, 5).Click(10, 10).Key(ui::key::kEsc);
  ShowNetworkInformation(sc.console, shell, open_windows);
  EXPECT_EQ(sc.console.ReadKey(), ui::key::kEsc);
}

// Nothing is scripted, so the wait meets the end of input at once and must return instead of
// waiting on. The card row shows that the window had reached the display by then.
TEST_F(NetworkInfoTest, ShowReturnsWhenTheInputHasEnded) {
  FakeShell shell;
  NetWareStartup(shell);
  ShowNetworkInformation(sc.console, shell, open_windows);
  EXPECT_TRUE(sc.console.ended());
  EXPECT_EQ(Interior(sc.display.shown(), 2), Expected("     Card in Server: ", "NE2000 Ethernet"));
}

}  // namespace
}  // namespace tomo::services
