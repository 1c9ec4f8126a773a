// Framed menus and choice bars: hot letters, arrows, mouse, disabled items, Esc, the plain
// variant and the monochrome colour set; MessageBox and WaitKey.
#include "ui/menu.h"

#include <gtest/gtest.h>

#include "tests/support/case_name.h"

#include "tests/ui/ui_test_support.h"
#include "ui/cp437.h"
#include "ui/hot_label.h"
#include "ui/keys.h"
#include "ui/message.h"
#include "ui/terminal_colours.h"

namespace tomo::ui {
namespace {

using testing::ScriptedConsole;

// A main-menu-like table: eight items, hot letters L S E V M D I Q.
MenuSpec MainLikeMenu() {
  MenuSpec spec;
  // The frame's top row is 13, so item n is on row 13 + n. The rows used in the clicks and screen
  // checks below follow from this.
  spec.col = 15;
  spec.row = 13;
  spec.title = " Main Menu ";
  // The first text of a pair marks the hot letter with tildes; the second is for the plain variant
  // and has no marks, which is why the letter is also given separately.
  const char* texts[][2] = {
      {"   ~L~   List items  ", "    L    List items  "},
      {"   ~S~   Search      ", "    S    Search      "},
      {"   ~E~   Export      ", "    E    Export      "},
      {"   ~V~   View        ", "    V    View        "},
      {"   ~M~   Maintenance ", "    M    Maintenance "},
      {"   ~D~   Database    ", "    D    Database    "},
      {"   ~I~   Information ", "    I    Information "},
      {"   ~Q~   Quit        ", "    Q    Quit        "},
  };
  // The letters are matched to the texts by position, so a new or moved item must change both
  // tables.
  const char hot[] = "LSEVMDIQ";
  for (int i = 0; i < 8; ++i)
    spec.items.push_back(MenuItem{texts[i][0], texts[i][1], hot[i], true});
  // Items are counted from 1, as in the menu's result, so this starts on Quit.
  spec.start = 8;
  return spec;
}

TEST(HotLabelTest, ReadsShownTextHotLetterAndPosition) {
  // The position is an index into the text without tildes: " Yes. " has six characters, so C is at
  // 6. The hot letter is the one after the first tilde, and later tildes are only dropped. With no
  // letter to mark, the result is 0 and -1.
  struct Case {
    const char* label;
    const char* text;
    char hot;
    int pos;
  } cases[] = {
      {" ~Y~es ", " Yes ", 'Y', 1},
      {" Yes. ~C~lone data ", " Yes. Clone data ", 'C', 6},
      {"~F~orward", "Forward", 'F', 0},
      {"          L    List", "          L    List", 0, -1},
      {"~", "", 0, -1},
      {"a~b", "ab", 'b', 1},
      {"~ab~c~d~", "abcd", 'a', 0},
  };
  for (const Case& c : cases) {
    HotLabel l = ParseHotLabel(c.label);
    EXPECT_EQ(l.text, c.text) << c.label;
    EXPECT_EQ(l.hot, c.hot) << c.label;
    EXPECT_EQ(l.pos, c.pos) << c.label;
  }
  EXPECT_TRUE(MatchesHotKey('y', 'Y'));
  EXPECT_TRUE(MatchesHotKey('N', 'n'));
  EXPECT_FALSE(MatchesHotKey('x', 'Y'));
  // A hot letter of 0 means the item has none, so no key may match it.
  EXPECT_FALSE(MatchesHotKey('Y', 0));
  // The low byte of this code is 'Y'; a comparison narrowed to char would take a special key for
  // the letter.
  EXPECT_FALSE(MatchesHotKey(256 + 'Y', 'Y'));
}

// The events are queued before the menu runs; the expected value is the chosen item counted from
// 1, or 0 when the menu is left without a choice.
struct MenuCase {
  const char* name;
  std::vector<Event> input;
  int expected;
};

class MenuChoiceTest : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MenuChoiceTest, Chooses) {
  ScriptedConsole t;
  for (const Event& e : GetParam().input) t.display.Push(e);
  MenuSpec spec = MainLikeMenu();
  // With items 3 and 5 off, the arrows can stop on 1, 2, 4, 6, 7 and 8 only.
  spec.items[4].enabled = false;  // Maintenance
  spec.items[2].enabled = false;  // Export
  EXPECT_EQ(RunMenu(t.console, spec), GetParam().expected) << GetParam().name;
}

// The menu starts on 8. Three times Up therefore gives 7, 6 and, past the disabled 5, item 4; Home
// and twice Down give 1, 2 and, past 3, again 4. A click on row 15 is item 2 and one on row 18 is
// the disabled item 5. An empty input must end the menu with 0 and not leave it waiting.
const MenuCase kMenuCases[] = {
    {"hot letter", {Event::Key('D')}, 6},
    {"hot letter lower case", {Event::Key('i')}, 7},
    {"Return on the starting item", {Event::Key(key::kEnter)}, 8},
    {"arrows wrap from the last item", {Event::Key(key::kDown), Event::Key(key::kEnter)}, 1},
    {"up from start", {Event::Key(key::kUp), Event::Key(key::kUp), Event::Key(key::kEnter)}, 6},
    {"up skips the disabled item",
     {Event::Key(key::kUp), Event::Key(key::kUp), Event::Key(key::kUp), Event::Key(key::kEnter)},
     4},
    {"down skips two disabled items",
     {Event::Key(key::kHome), Event::Key(key::kDown), Event::Key(key::kDown),
      Event::Key(key::kEnter)},
     4},
    {"hot letter of a disabled item is ignored",
     {Event::Key('m'), Event::Key('E'), Event::Key('q')},
     8},
    {"Esc", {Event::Key(key::kEsc)}, 0},
    {"end of input", {}, 0},
    {"mouse click on the second item", {Event::Click(15, 20)}, 2},
    {"mouse click on a disabled item does nothing", {Event::Click(18, 20), Event::Key('L')}, 1},
    {"mouse click on the frame does nothing", {Event::Click(13, 20), Event::Key(key::kEsc)}, 0},
    {"right button leaves", {Event::Click(15, 20, MouseButton::kRight)}, 0},
    {"End goes to the last enabled item",
     {Event::Key(key::kHome), Event::Key(key::kEnd), Event::Key(key::kEnter)},
     8},
};
// Without a name generator GoogleTest would label the cases by their index.
INSTANTIATE_TEST_SUITE_P(Keys, MenuChoiceTest, ::testing::ValuesIn(kMenuCases),
                         tomo::testing::CaseName());

TEST(MenuTest, DrawsFrameTitleHotLettersAndDimmedItems) {
  ScriptedConsole t;
  MenuSpec spec = MainLikeMenu();
  spec.items[4].enabled = false;
  // The shown screen is the one the menu waited on: a key that does nothing, then Esc.
  t.display.Key(key::kF9).Key(key::kEsc);
  EXPECT_EQ(RunMenu(t.console, spec), 0);
  const Screen& shown = t.display.shown();
  // Line gives a string indexed from 0 while At counts columns from 1, so index 14 is the frame's
  // left edge at column 15. The cells hold CP437 bytes and are converted before they are compared
  // with the UTF-8 literal.
  std::string top = Cp437ToUtf8(shown.Line(13).substr(14, 21));
  EXPECT_EQ(top, "╔════ Main Menu ════╗");
  EXPECT_EQ(Cp437ToUtf8(shown.Line(14).substr(14, 21)), "║   L   List items  ║");
  const MenuColours& c = kColourMenuColours;
  // The frame is at column 15 and three blanks follow, which puts the hot letter at 19.
  EXPECT_EQ(shown.At(14, 19).attr, c.hot) << "hot letter colour";
  EXPECT_EQ(shown.At(14, 18).attr, c.text);
  EXPECT_EQ(shown.At(18, 19).attr, c.disabled) << "disabled item is dimmed, hot letter too";
  EXPECT_EQ(shown.At(21, 25).attr, c.highlight) << "starting item highlighted";
  // The frame ends at row 22 and column 35; the shadow takes the row below and reaches column 37
  // on the right, and row 24 is already untouched.
  EXPECT_EQ(shown.At(23, 30).attr, 0x08) << "shadow below";
  EXPECT_EQ(shown.At(20, 37).attr, 0x08) << "shadow right";
  EXPECT_EQ(shown.At(24, 30).attr, 0x07);
  // Closed afterwards: the menu's cells are gone.
  EXPECT_EQ(t.console.screen().At(13, 15).ch, ' ');
  EXPECT_EQ(t.console.windows().Count(), 0u);
}

TEST(MenuTest, PlainVariantAndMonochromeColours) {
  ScriptedConsole t(true);
  MenuSpec spec = MainLikeMenu();
  spec.plain = true;
  spec.colours = MenuColoursFor(t.console.monochrome());
  spec.items[0].enabled = false;
  t.display.Push(Event::Key(key::kF9));
  // The letter moves the bar before the menu closes, so the last screen shows the highlight on
  // item 2 although the menu started on 8.
  t.display.Key('s');
  EXPECT_EQ(RunMenu(t.console, spec), 2) << "hot keys still work without tildes";
  const Screen& shown = t.display.shown();
  EXPECT_EQ(Cp437ToUtf8(shown.Line(15).substr(15, 21)), "    S    Search      ");
  // Column 20 holds the E of Export, the place where a hot colour would show if the plain variant
  // used one.
  EXPECT_EQ(shown.At(16, 20).attr, 7) << "no hot colour in the plain variant";
  EXPECT_EQ(shown.At(14, 20).attr, 8) << "disabled";
  EXPECT_EQ(shown.At(15, 20).attr, 112) << "highlight bar on the chosen item";
  EXPECT_EQ(shown.At(13, 15).attr, 15) << "frame";
}

TEST(MenuTest, MonochromeHotLetterIsBright) {
  ScriptedConsole t(true);
  MenuSpec spec = MainLikeMenu();
  spec.colours = kMonochromeMenuColours;
  // The one key does nothing and then the input ends, which is enough to have the menu drawn once.
  t.display.Push(Event::Key(key::kF9));
  RunMenu(t.console, spec);
  EXPECT_EQ(t.display.shown().At(14, 19).attr, 15);
  EXPECT_EQ(t.display.shown().At(14, 18).attr, 7);
}

TEST(MenuTest, EmptyAndAllDisabledMenusOnlyLeaveWithEsc) {
  ScriptedConsole t;
  MenuSpec empty;
  empty.title = " Empty ";
  // With no items, the moves and Enter have nothing to land on and must leave the menu open until
  // Esc.
  t.display.Keys({key::kDown, key::kEnd, key::kEnter, 'x', key::kEsc});
  EXPECT_EQ(RunMenu(t.console, empty), 0);
  MenuSpec off = MainLikeMenu();
  for (MenuItem& item : off.items) item.enabled = false;
  // A search for the next enabled item finds none here and has to stop by itself. No Esc is
  // queued, so the end of input closes the menu.
  t.display.Keys({key::kDown, key::kEnter, 'q', key::kHome, key::kEnd, key::kEnter});
  t.display.Click(14, 20);
  EXPECT_EQ(RunMenu(t.console, off), 0) << "ended input, nothing chosen";
}

ChoiceBarSpec YesNoQuit(int col, int row) {
  ChoiceBarSpec bar;
  bar.col = col;
  bar.row = row;
  bar.items = ItemsFromTexts({" ~Y~es ", " ~N~o ", " ~Q~uit "});
  // Counted from 1: the bar starts on Quit. From there Left gives No, and Right wraps round to
  // Yes.
  bar.start = 3;
  return bar;
}

TEST(ChoiceBarTest, KeysAndMouse) {
  struct Case {
    std::vector<Event> input;
    int expected;
  } cases[] = {
      {{Event::Key('n')}, 2},
      {{Event::Key(key::kEnter)}, 3},
      {{Event::Key(key::kLeft), Event::Key(key::kEnter)}, 2},
      {{Event::Key(key::kRight), Event::Key(key::kEnter)}, 1},
      {{Event::Key(key::kEsc)}, 0},
      {{Event::Click(25, 5)}, 1},   // " Yes " spans columns 1..5
      {{Event::Click(25, 6)}, 2},   // " No " starts at column 6
      {{Event::Click(25, 20)}, 0},  // beyond the items: nothing, then end of input
  };
  for (const Case& c : cases) {
    // A new console for each case keeps events left unread by one case away from the next.
    ScriptedConsole t;
    for (const Event& e : c.input) t.display.Push(e);
    EXPECT_EQ(RunChoiceBar(t.console, YesNoQuit(1, 25)), c.expected);
  }
}

TEST(ChoiceBarTest, MouseConfinedToTheBarRow) {
  ScriptedConsole t;
  ChoiceBarSpec bar = YesNoQuit(35, 25);
  bar.confine_mouse = true;
  // The bar starts at column 35, so column 36 is on Yes in both clicks and only the row tells them
  // apart.
  t.display.Click(10, 36).Click(25, 36);
  EXPECT_EQ(RunChoiceBar(t.console, bar), 1) << "the click on row 10 never arrives";
  // Row 0 stands for no confinement; a row left set would keep later screens from getting clicks
  // elsewhere.
  EXPECT_EQ(t.display.confined_row(), 0) << "released afterwards";
}

TEST(ChoiceBarTest, RestoresTheRowAndDrawsHighlight) {
  ScriptedConsole t;
  // The dashes and their unusual colour make it visible whether the bar puts back the row it
  // covered.
  t.console.screen().Write(25, 1, std::string(80, '-'), 0x30);
  t.display.Push(Event::Key(key::kF9));
  EXPECT_EQ(RunChoiceBar(t.console, YesNoQuit(10, 25)), 0);
  // The items are 5, 4 and 6 wide and take columns 10 to 24, so the last two of the 17 characters
  // are the old dashes.
  EXPECT_EQ(Cp437ToUtf8(t.display.shown().Line(25).substr(9, 17)), " Yes  No  Quit --");
  // Quit starts at column 19 with a blank in the plain highlight. Its Q at 20 combines two sets:
  // the background of the highlight and the foreground of the hot letter.
  EXPECT_EQ(t.display.shown().At(25, 19).attr, kColourMenuColours.highlight);
  EXPECT_EQ(t.display.shown().At(25, 20).attr & 0xF0, kColourMenuColours.highlight & 0xF0);
  EXPECT_EQ(t.display.shown().At(25, 20).attr & 0x0F, kColourMenuColours.hot & 0x0F);
  EXPECT_EQ(t.console.screen().Line(25), std::string(80, '-'));
}

// A Yes/No bar asked inside a window of every background, white or grey text, in the colour
// and the monochrome set: the highlight (selected item) differs from the window, the item not
// chosen keeps the window's background, and each hot letter shows on its item.
TEST(ChoiceBarTest, TheHighlightStandsOutInEveryWindowColour) {
  for (bool mono : {false, true}) {
    for (int back = 0; back < 8; ++back) {
      for (int fore : {7, 15}) {
        SCOPED_TRACE(::testing::Message()
                     << (mono ? "mono" : "colour") << " fore " << fore << " back " << back);
        ScriptedConsole t(mono);
        const Attr window = MakeAttr(fore, back);
        // The spec carries no window attribute, so the bar has to find it on the screen; these
        // cells must be painted before it runs.
        t.console.screen().Fill(10, 10, 3, 30, ' ', window);
        ChoiceBarSpec bar;
        bar.col = 20;
        bar.row = 11;
        bar.items = ItemsFromTexts({" ~Y~es ", " ~N~o "});
        bar.window_colours = true;
        bar.monochrome = mono;
        t.display.Key(key::kRight);  // the highlight moves to No; then the input ends
        EXPECT_EQ(RunChoiceBar(t.console, bar), 0);
        const Screen& shown = t.display.shown();
        // Yes covers columns 20 to 24 and No starts at 25. The first cell of an item is a blank in
        // its base colour and the second is the hot letter.
        const Attr yes = shown.At(11, 20).attr, yes_hot = shown.At(11, 21).attr;
        const Attr no = shown.At(11, 25).attr, no_hot = shown.At(11, 26).attr;
        EXPECT_EQ(shown.At(11, 26).ch, 'N');
        if (mono) {
          const auto style = [](Attr a) { return MonochromeStyleOf(a); };
          // Different attributes can look the same on a monochrome screen, so the shown styles are
          // compared here and not the attribute values.
          EXPECT_NE(style(no).reverse, style(window).reverse) << "the highlight";
          EXPECT_EQ(style(yes).reverse, style(window).reverse) << "the item not chosen";
          EXPECT_TRUE(style(yes_hot).bold != style(yes).bold || yes_hot != yes);
          EXPECT_NE(style(no_hot).bold, style(no).bold);
        } else {
          // 0x70 selects the three background bits and leaves out the top bit of the attribute.
          EXPECT_NE(no & 0x70, window & 0x70) << "the highlight";
          EXPECT_NE(no & 0x70, yes & 0x70) << "highlight and item not chosen";
          EXPECT_EQ(yes & 0x70, window & 0x70) << "the item not chosen";
          EXPECT_NE(yes_hot & 0x0F, yes & 0x0F);
          // The shift brings the background down to the foreground's place: a letter with both the
          // same would be invisible.
          EXPECT_NE(yes_hot & 0x0F, (yes_hot >> 4) & 0x07);
          EXPECT_NE(no_hot & 0x0F, no & 0x0F);
          EXPECT_NE(no_hot & 0x0F, (no_hot >> 4) & 0x07);
        }
        // A disabled item is shown unlike an enabled one.
        const MenuColours c = ChoiceBarColoursOn(window, mono);
        if (mono) {
          EXPECT_TRUE(MonochromeStyleOf(c.disabled).dim);
        } else {
          EXPECT_NE(c.disabled, c.text);
        }
      }
    }
  }
}

TEST(MessageBoxTest, LayoutAndKeyLeftForTheNextReader) {
  ScriptedConsole t;
  t.display.Push(Event::Key(key::kF9));
  // A pattern that the box does not use shows at the end whether the cells under it came back.
  t.console.screen().Fill(1, 1, 25, 80, 0xB1, 15);
  t.console.screen().ClearDirty();
  // Show the box, then check what was on screen while it waited.
  t.display.Key('q');
  MessageBox(t.console, "You do not have any private files. You must first create them");
  const Screen& shown = t.display.shown();
  // The corners give a box of rows 10 to 14 and columns 4 to 75, with 70 columns inside for the
  // text.
  EXPECT_EQ(shown.At(10, 4).ch, 0xDA);
  EXPECT_EQ(shown.At(14, 75).ch, 0xD9);
  EXPECT_EQ(shown.At(10, 4).attr, MakeAttr(7, 4));
  std::string row12 = Cp437ToUtf8(shown.Line(12).substr(4, 70));
  // The text has 61 characters, so 9 blanks remain: 4 go to the left and the odd one to the right.
  EXPECT_EQ(row12, "    You do not have any private files. You must first create them     ");
  EXPECT_EQ(shown.At(12, 10).attr, MakeAttr(15, 4));
  EXPECT_EQ(shown.Line(14).substr(31, 15), " press any key ");
  // The F9 dismissed the box and is still there for the next reader.
  EXPECT_EQ(t.console.ReadKey(), key::kF9);
  EXPECT_EQ(t.console.ReadKey(), 'q');
  EXPECT_EQ(t.console.screen().At(12, 10).ch, 0xB1) << "closed";
}

TEST(MessageBoxTest, LongTextCutTo70) {
  ScriptedConsole t;
  t.display.Key(key::kEnter);
  std::string text(100, 'x');
  // The mark is the first character past the cut, so a limit one too high, or a cut taken from the
  // middle, would show it.
  text.replace(70, 1, "!");
  MessageBox(t.console, text);
  EXPECT_EQ(t.display.shown().Line(12).substr(4, 70), std::string(70, 'x'));
}

TEST(WaitKeyTest, MousePressIsConsumedReleaseIgnored) {
  ScriptedConsole t;
  // The release comes first in the queue and must be passed over; the press after it ends the wait
  // and leaves 'z' unread.
  t.display.Push(Event::Mouse(MouseEvent{3, 3, MouseButton::kLeft, false, false}));
  t.display.Click(3, 3);
  t.display.Key('z');
  WaitKey(t.console);
  EXPECT_EQ(t.console.ReadKey(), 'z');
}

}  // namespace
}  // namespace tomo::ui
