#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/terminal_colours.h"
#include "ui/terminal_size.h"

namespace tomo::ui {
namespace {

TEST(TerminalSize, TheRequestAsksForRowsThenColumns) {
  EXPECT_EQ(WindowSizeRequest(25, 80), "\x1b[8;25;80t");
  EXPECT_EQ(WindowSizeRequest(50, 132), "\x1b[8;50;132t");
}

// The message fits the terminal it is shown on, keeps its words whole, and says what is
// needed, what there is, how to fix it and how to leave.
TEST(TerminalSize, TheMessageIsWrappedToTheTerminalsWidth) {
  struct Case {
    int cols, rows;
  } cases[] = {{80, 24}, {60, 25}, {40, 10}, {20, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
    const std::vector<std::string> lines = TooSmallLines(80, 25, c.cols, c.rows);
    std::string joined;
    for (const std::string& l : lines) {
      EXPECT_LE(static_cast<int>(l.size()), c.cols) << l;
      EXPECT_FALSE(l.empty());
      joined += l + ' ';
    }
    EXPECT_NE(joined.find("at least 80 columns and 25 rows;"), std::string::npos) << joined;
    EXPECT_NE(joined.find("this one has " + std::to_string(c.cols) + " columns and " +
                          std::to_string(c.rows) + " rows."),
              std::string::npos)
        << joined;
    EXPECT_NE(joined.find("Make the window larger"), std::string::npos) << joined;
    EXPECT_NE(joined.find("80x25"), std::string::npos) << joined;
    EXPECT_NE(joined.find("(Ctrl-C ends the program.)"), std::string::npos) << joined;
  }
  // At 80 columns the first line is the whole need.
  EXPECT_EQ(TooSmallLines(80, 25, 80, 24)[0],
            "This program needs a terminal of at least 80 columns and 25 rows; this one has");
}

TEST(TerminalSize, WrapWordsBreaksAtBlanksAndCutsOverlongWords) {
  EXPECT_EQ(WrapWords("one two three", 7), (std::vector<std::string>{"one two", "three"}));
  EXPECT_EQ(WrapWords("  one   two ", 20), (std::vector<std::string>{"one two"}));
  EXPECT_EQ(WrapWords("abcdefghij xy", 4), (std::vector<std::string>{"abcd", "efgh", "ij", "xy"}));
  EXPECT_EQ(WrapWords("", 10), std::vector<std::string>{});
  EXPECT_EQ(WrapWords("ab", 0), (std::vector<std::string>{"a", "b"}));
}

// Disabled items (dark grey) are dim; where the terminal cannot dim they are underlined, so
// on no monochrome terminal do they look like the enabled grey ones.
TEST(MonochromeStyle, DisabledItemsStayVisibleWithoutDim) {
  constexpr Attr kDisabled = 8, kEnabled = 7, kDisabledOnCyan = MakeAttr(8, 3);
  for (bool dims : {true, false}) {
    SCOPED_TRACE(dims);
    for (Attr a : {kDisabled, kDisabledOnCyan}) {
      const MonochromeStyle m = MonochromeStyleOn(a, dims);
      EXPECT_EQ(m.dim, dims);
      EXPECT_EQ(m.underline, !dims);
      EXPECT_FALSE(m.bold);
    }
    const MonochromeStyle e = MonochromeStyleOn(kEnabled, dims);
    EXPECT_FALSE(e.dim || e.underline || e.bold || e.reverse);
  }
  EXPECT_TRUE(MonochromeStyleOn(kDisabledOnCyan, false).reverse);
}

}  // namespace
}  // namespace tomo::ui
