// The screen of cells, its dirty ranges and diff, CP437 conversion, windows and the stack.
#include "ui/screen.h"

#include <gtest/gtest.h>

#include "ui/console.h"
#include "ui/cp437.h"
#include "ui/display.h"
#include "ui/scripted_display.h"
#include "ui/terminal_colours.h"
#include "ui/window.h"

namespace tomo::ui {
namespace {

// The round trip covers the upper half only. The control bytes are checked in one direction below,
// where 0x18 to 0x1B come out as arrow glyphs.
TEST(Cp437Test, EveryByteRoundTripsThroughUtf8) {
  for (int b = 128; b < 256; ++b) {
    std::string one(1, static_cast<char>(b));
    EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(one)), one) << b;
  }
  EXPECT_EQ(Cp437ToUtf8("\xC9\xCD\xBB"), "╔═╗");
  EXPECT_EQ(Cp437ToUtf8("\xB0\xB2\xFB"), "░▓√");
  EXPECT_EQ(Cp437ToUtf8("\x18\x19\x1A\x1B"), "↑↓→←");
  // The euro sign has no CP437 code. Its three UTF-8 bytes become a single question mark, so one
  // unknown character still takes one cell.
  EXPECT_EQ(Utf8ToCp437("€"), "?");
}

TEST(TerminalColoursTest, PcColoursToAnsiAndMonochrome) {
  // PC: black blue green cyan red magenta brown grey; ANSI: black red green yellow blue
  // magenta cyan white.
  const int expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  // The two orders differ by swapping the red and blue bits, while the bright bit stays put: PC
  // blue 1 becomes 4, and bright blue 9 becomes 12.
  for (int pc = 0; pc < 16; ++pc) EXPECT_EQ(PcToAnsiColour(pc), expected[pc]) << pc;
  EXPECT_FALSE(MonochromeStyleOf(0x07).reverse);
  EXPECT_FALSE(MonochromeStyleOf(0x07).bold);
  EXPECT_TRUE(MonochromeStyleOf(112).reverse) << "black on grey: the highlight bar";
  EXPECT_TRUE(MonochromeStyleOf(15).bold) << "bright white: hot letters";
  EXPECT_TRUE(MonochromeStyleOf(8).dim) << "dark grey: disabled items";
  EXPECT_FALSE(MonochromeStyleOf(8).bold);
  EXPECT_FALSE(MonochromeStyleOf(7).dim);
}

TEST(ScreenTest, WriteClipsAtEdgesAndNeverOverruns) {
  Screen s;
  // Columns count from 1 and a row has 80, so "abc" fills 78 to 80 and the rest is cut off.
  s.Write(1, 78, "abcdef", 0x1F);
  EXPECT_EQ(s.Line(1).substr(77), "abc");
  // Rows 0 and 26 lie just outside 1 to 25, so both writes must do nothing.
  s.Write(0, 1, "x", 7);
  s.Write(26, 1, "x", 7);
  // A start left of the screen drops characters instead of shifting the text: "1234" would fall on
  // columns -3 to 0, so '5' lands on column 1.
  s.Write(1, -3, "123456", 7);
  EXPECT_EQ(s.Line(1).substr(0, 2), "56");
  EXPECT_EQ(s.At(1, 78).attr, 0x1F);
  // Reading outside the screen gives a default cell and does not touch the buffer.
  EXPECT_EQ(s.At(99, 99), Cell{});
}

TEST(ScreenTest, FillSetAttrAndWriteChars) {
  Screen s;
  // The arguments are row, column, height and width, so this fills rows 2 to 3 and columns 3 to 6.
  // Row 4 is the first one that must stay blank.
  s.Fill(2, 3, 2, 4, 0xB1, 0x0F);
  EXPECT_EQ(s.At(2, 3), (Cell{0xB1, 0x0F}));
  EXPECT_EQ(s.At(3, 6), (Cell{0xB1, 0x0F}));
  EXPECT_EQ(s.At(4, 3), Cell{});
  // SetAttr recolours two cells and keeps their characters. WriteChars below does the reverse, so
  // 'a' takes over the 0x70 set here, and column 5 lies outside both changes.
  s.SetAttr(2, 3, 2, 0x70);
  EXPECT_EQ(s.At(2, 4), (Cell{0xB1, 0x70}));
  s.WriteChars(2, 3, "ab");
  EXPECT_EQ(s.At(2, 3), (Cell{'a', 0x70}));
  EXPECT_EQ(s.At(2, 5), (Cell{0xB1, 0x0F}));
}

TEST(ScreenTest, SaveAndRestoreTheWholeScreen) {
  // With 43 rows, the text on row 40 shows that a snapshot covers the real height and not just the
  // usual 25 rows. The cursor position is part of it too.
  Screen s(43);
  s.Write(40, 1, "low row", 0x4F);
  s.SetCursor(5, 6);
  Screen::Snapshot snap = s.Save();
  s.Clear();
  s.SetCursor(1, 1);
  s.Restore(snap);
  EXPECT_EQ(s.Line(40).substr(0, 7), "low row");
  EXPECT_EQ(s.cursor_row(), 5);
  EXPECT_EQ(s.cursor_col(), 6);
}

TEST(ScreenTest, DirtyRangesCoverOnlyChangedCells) {
  Screen s;
  // The ranges are emptied first, so that what is checked below comes from these writes alone.
  s.ClearDirty();
  s.Write(3, 10, "xy", 7);
  s.Write(3, 40, "z", 7);
  s.Write(4, 1, " ", 7);  // unchanged cell: not dirty
  // A row keeps one range, not a list: the writes at 10 to 11 and at 40 merge into 10 to 40,
  // although the cells between them did not change.
  EXPECT_EQ(s.Dirty(3).first, 10);
  EXPECT_EQ(s.Dirty(3).last, 40);
  EXPECT_TRUE(s.Dirty(4).empty());
  EXPECT_TRUE(s.Dirty(1).empty());
}

TEST(ShownGridTest, FullRedrawSendsEveryCellThenOnlyChanges) {
  Screen s;
  ShownGrid grid;
  auto cells = [](const std::vector<ShownGrid::Run>& runs) {
    std::size_t n = 0;
    for (const auto& r : runs) n += r.cells.size();
    return n;
  };
  // A new grid has nothing on record as shown, so the first Diff returns all cells. Diff also
  // records what it returns, which is why the second call is empty.
  EXPECT_EQ(cells(grid.Diff(s)), 80u * 25u);
  EXPECT_EQ(cells(grid.Diff(s)), 0u);
  s.Write(3, 10, "xy", 7);
  s.Write(3, 40, "z", 7);
  auto runs = grid.Diff(s);
  ASSERT_EQ(runs.size(), 2u) << "two runs, not the span between them";
  EXPECT_EQ(runs[0].col, 10);
  EXPECT_EQ(runs[0].cells.size(), 2u);
  EXPECT_EQ(runs[1].col, 40);
  // Writing a cell and writing it back before a flush sends nothing.
  s.Write(5, 5, "q", 7);
  s.Write(5, 5, " ", 7);
  // The comparison is with what was last sent. The cell is again a blank with attribute 7, so
  // nothing differs.
  EXPECT_EQ(cells(grid.Diff(s)), 0u);
  // Invalidate forgets what was shown, so an unchanged screen is sent in full.
  grid.Invalidate(25, 80);
  EXPECT_EQ(cells(grid.Diff(s)), 2000u);
}

TEST(ShownGridTest, ScriptedDisplayCountsCellsOfEachFlush) {
  ScriptedDisplay display;
  Console console(&display);
  // The first flush sends the whole screen and sets the baseline; without it the next count would
  // be 2000 instead of the five cells of "Hello".
  console.Flush();
  EXPECT_EQ(display.stats().last_cells, 2000);
  console.screen().Write(1, 1, "Hello", 0x1F);
  console.Flush();
  EXPECT_EQ(display.stats().last_cells, 5);
  EXPECT_EQ(display.shown().Line(1).substr(0, 5), "Hello");
}

// The restorer is a plain function without arguments, so its count has to live in a global, which
// the test resets before use.
int g_restores = 0;
void CountRestore() {
  ++g_restores;
}

TEST(RestoreTerminalTest, CallsTheInstalledRestorerOnly) {
  g_restores = 0;
  RestoreTerminal();  // none installed: nothing happens
  SetTerminalRestorer(&CountRestore);
  RestoreTerminal();
  // A null pointer uninstalls the restorer, so only the middle one of the three calls is counted.
  SetTerminalRestorer(nullptr);
  RestoreTerminal();
  EXPECT_EQ(g_restores, 1);
}

TEST(ConsoleTest, PushBackEndedInputAndReadKey) {
  ScriptedDisplay display;
  Console console(&display);
  display.Click(1, 1).Key('a');
  // A pushed-back event is delivered before those queued in the display, so 'z' comes first
  // although 'a' was scripted earlier.
  console.PushBack(Event::Key('z'));
  EXPECT_EQ(console.ReadKey(), 'z');
  EXPECT_EQ(console.ReadKey(), 'a') << "mouse events are skipped by ReadKey";
  EXPECT_FALSE(console.ended());
  // When the script has run out, ReadKey answers 27, the Escape key, and only then does ended()
  // turn true. A caller that leaves its loop on Escape therefore also stops at the end of the
  // input.
  EXPECT_EQ(console.ReadKey(), 27);
  EXPECT_TRUE(console.ended());
  EXPECT_EQ(console.NextEvent().kind, EventKind::kEnd);
  console.PushBack(Event::Key('q'));
  // Discarding drops the pushed-back key and is also passed on to the display, which counts it.
  console.DiscardInput();
  EXPECT_EQ(console.NextEvent().kind, EventKind::kEnd) << "the type-ahead was dropped";
  EXPECT_EQ(display.discards(), 1);
}

// A long operation asks whether a key is waiting without taking it: what it looked at stays
// for the next reader, a moment without input (Idle) says no, a mouse press is no key.
TEST(ConsoleTest, KeyWaitingLeavesTheInputInPlace) {
  ScriptedDisplay display;
  Console console(&display);
  // This queues five events, as a click is a press and a release. Each KeyWaiting call that finds
  // no key looks one event further and keeps the mouse events it passed.
  display.Idle().Click(3, 4).Key('k').Idle();
  EXPECT_FALSE(console.KeyWaiting()) << "idle";
  EXPECT_FALSE(console.KeyWaiting()) << "a mouse press";
  EXPECT_FALSE(console.KeyWaiting()) << "its release";
  EXPECT_TRUE(console.KeyWaiting());
  EXPECT_TRUE(console.KeyWaiting()) << "still waiting: it was not taken";
  // The press is still first in line, although KeyWaiting has already looked beyond it. ReadKey
  // then skips the release to reach 'k'.
  const Event click = console.NextEvent();
  EXPECT_TRUE(click.IsPress(MouseButton::kLeft));
  EXPECT_EQ(console.ReadKey(), 'k');
  EXPECT_FALSE(console.KeyWaiting()) << "idle again";
  EXPECT_FALSE(console.KeyWaiting()) << "the input ended";
  EXPECT_TRUE(console.ended());
  console.PushBack(Event::Key('p'));
  EXPECT_TRUE(console.KeyWaiting()) << "a pushed-back key";
}

TEST(ConsoleTest, PauseShowsTheScreenAndSetRowsStartsAfresh) {
  ScriptedDisplay display;
  Console console(&display);
  console.screen().Write(25, 1, " Empty record. Discarding... ", 0x30);
  // Nothing is flushed here explicitly, so Pause itself must send the screen or the message would
  // never be seen.
  console.Pause(1);
  EXPECT_EQ(display.shown().Line(25).substr(0, 29), " Empty record. Discarding... ");
  console.windows().Open(WindowSpec::Framed(2, 2, 5, 10, 7, 7));
  // A change of height drops the open windows and makes the next flush a full one, here 80 * 50 =
  // 4000 cells.
  console.SetRows(50);
  EXPECT_EQ(console.windows().Count(), 0u);
  EXPECT_EQ(console.screen().rows(), 50);
  console.Flush();
  EXPECT_EQ(display.shown().rows(), 50);
  EXPECT_EQ(display.stats().last_cells, 80 * 50);
}

TEST(ConsoleTest, ResumeDrawsTheWholeScreenAgain) {
  ScriptedDisplay display;
  Console console(&display);
  console.screen().Write(1, 1, "kept", 0x1F);
  console.Flush();
  console.Suspend();
  // The screen has not changed since the last flush, so only a forgotten record of what was shown
  // explains the full 2000 cells.
  console.Resume();
  EXPECT_EQ(display.suspends(), 1);
  EXPECT_EQ(display.stats().last_cells, 2000) << "every cell sent again";
  EXPECT_EQ(display.shown().Line(1).substr(0, 4), "kept");
}

TEST(ConsoleTest, CharacterCellMouseCursorFollowsMotion) {
  ScriptedDisplay display;
  Console console(&display);
  console.screen().Write(3, 1, "abcdef", 0x1F);
  display.Move(3, 4).Key('x').Move(3, 5).Key('y');
  // ReadKey sends the screen without a Flush here. On its way to 'x' it also takes in the move to
  // column 4, so the position is known even while the mouse is hidden.
  EXPECT_EQ(console.ReadKey(), 'x');  // hidden: nothing drawn for the mouse
  EXPECT_EQ(display.shown().At(3, 4).attr, 0x1F);
  console.ShowMouse();
  console.Flush();
  // The XOR flips the three colour bits of foreground and background and leaves the bright and
  // blink bits: 0x1F becomes 0x68. It applies to what is sent, not to the buffer.
  EXPECT_EQ(display.shown().At(3, 4), (Cell{'d', 0x1F ^ 0x77})) << "inverted colours";
  EXPECT_EQ(console.screen().At(3, 4).attr, 0x1F) << "the screen buffer keeps its cell";
  // Reading 'y' takes in the move to column 5; the flush after it must repair the old cell as well
  // as mark the new one.
  EXPECT_EQ(console.ReadKey(), 'y');
  console.Flush();
  EXPECT_EQ(display.shown().At(3, 4).attr, 0x1F) << "restored where the mouse left";
  EXPECT_EQ(display.shown().At(3, 5).attr, 0x1F ^ 0x77);
  console.Flush();
  EXPECT_EQ(display.stats().last_cells, 0) << "a still cursor sends nothing";
  console.HideMouse();
  console.Flush();
  EXPECT_EQ(display.shown().At(3, 5).attr, 0x1F);
  // Confining the mouse to row 25 moves it there from row 3 and keeps column 5. The cell is blank
  // with attribute 0x07, so it shows as 0x70.
  console.ConfineMouse(25);
  console.ShowMouse();
  console.Flush();
  EXPECT_EQ(display.shown().At(25, 5).attr, 0x07 ^ 0x77) << "kept on the confined row";
}

// The stack holds a pointer to the screen, so screen_ must stay declared first: it is then built
// before the stack and destroyed after it.
class WindowTest : public ::testing::Test {
 protected:
  Screen screen_;
  WindowStack stack_{&screen_};
};

TEST_F(WindowTest, FrameCornersAndInteriorCoordinates) {
  // A patterned background makes cells drawn outside the frame, or left over from it, stand out.
  screen_.Fill(1, 1, 25, 80, 0xB1, 15);
  Window& w = stack_.Open(WindowSpec::Framed(12, 10, 6, 60, 0x4F, 0x4F));
  EXPECT_EQ(w.interior_rows(), 4);
  EXPECT_EQ(w.interior_cols(), 58);
  EXPECT_EQ(screen_.At(12, 10).ch, 0xDA);
  EXPECT_EQ(screen_.At(12, 69).ch, 0xBF);
  EXPECT_EQ(screen_.At(17, 10).ch, 0xC0);
  EXPECT_EQ(screen_.At(17, 69).ch, 0xD9);
  EXPECT_EQ(screen_.At(11, 10).ch, 0xB1) << "nothing drawn outside";
  w.Write(1, 1, "A");
  EXPECT_EQ(screen_.At(13, 11), (Cell{'A', 0x4F}));
  // Interior column 58 is screen column 68, the last one inside. 'C' would fall on the frame at
  // 69, which must keep its vertical line.
  w.Write(1, 58, "BCD");  // clipped to the interior
  EXPECT_EQ(screen_.At(13, 68).ch, 'B');
  EXPECT_EQ(screen_.At(13, 69).ch, 0xB3);
  w.WriteCentred(2, "Try again?");
  // Ten characters in 58 columns leave 24 on each side. The interior starts at column 11, which is
  // index 10 in the string.
  EXPECT_EQ(screen_.Line(14).substr(10 + 24, 10), "Try again?");
}

TEST_F(WindowTest, SixTitlePositions) {
  WindowSpec spec = WindowSpec::Framed(2, 1, 5, 40, 7, 7);
  spec.style = 2;
  spec.Title(TitlePos::kTopLeft, "TL").Title(TitlePos::kTopCentre, "TC");
  spec.Title(TitlePos::kTopRight, "TR").Title(TitlePos::kBottomLeft, "BL");
  spec.Title(TitlePos::kBottomCentre, "BC").Title(TitlePos::kBottomRight, "BR");
  stack_.Open(spec);
  // One line character stays between a corner and its title. The centred title starts at index (40
  // - 2) / 2 = 19.
  EXPECT_EQ(Cp437ToUtf8(screen_.Line(2).substr(0, 40)), "╔═TL═══════════════TC═══════════════TR═╗");
  EXPECT_EQ(Cp437ToUtf8(screen_.Line(6).substr(0, 40)), "╚═BL═══════════════BC═══════════════BR═╝");
}

TEST_F(WindowTest, ClosingRestoresWhatWasUnderInStackOrder) {
  screen_.Fill(1, 1, 25, 80, 0xB1, 15);
  screen_.SetCursor(3, 3);
  Screen::Snapshot before = screen_.Save();
  WindowSpec a = WindowSpec::Framed(5, 5, 10, 30, 0x1F, 0x1F);
  a.shadow = true;
  Window& first = stack_.Open(a);
  // The window covers rows 5 to 14 and columns 5 to 34, so its shadow falls on row 15 and column
  // 35, just outside the frame.
  EXPECT_EQ(screen_.At(15, 10).attr, 0x08) << "shadow below";
  EXPECT_EQ(screen_.At(10, 35).attr, 0x08) << "shadow right";
  stack_.Open(WindowSpec::Framed(8, 20, 5, 30, 0x4F, 0x4F));
  screen_.SetCursor(9, 21);
  EXPECT_EQ(stack_.Count(), 2u);
  // The second window overlaps the first, so it has to come off before the first can put back what
  // lay under it.
  stack_.Close(first.serial());  // closes the one above too
  EXPECT_EQ(stack_.Count(), 0u);
  Screen expect;
  expect.Restore(before);
  for (int r = 1; r <= 25; ++r) {
    EXPECT_EQ(screen_.Line(r), expect.Line(r)) << r;
    EXPECT_EQ(screen_.Attrs(r), expect.Attrs(r)) << r;
  }
  EXPECT_EQ(screen_.cursor_row(), 3);
}

TEST_F(WindowTest, ScopedWindowClosesOnlyIfStillOpen) {
  {
    ScopedWindow w(stack_, WindowSpec::Framed(1, 1, 3, 10, 7, 7));
    // This closes the guarded window behind the guard's back, and the next line opens another at
    // the same depth and place. The guard must therefore know its window by identity, not by
    // position.
    stack_.CloseDownTo(0);
    stack_.Open(WindowSpec::Framed(1, 1, 3, 10, 7, 7));
  }
  EXPECT_EQ(stack_.Count(), 1u) << "a later window is left alone";
}

// The count of open windows is given back however the scope ends: a fatal error thrown from
// inside a counted window leaves the count as it was before.
TEST_F(WindowTest, WindowCounterGivesTheCountBackOnEveryWayOut) {
  int open = 1;
  {
    WindowCounter two(&open, 2);
    EXPECT_EQ(open, 3);
    WindowCounter one(&open);
    EXPECT_EQ(open, 4);
  }
  EXPECT_EQ(open, 1);
  try {
    // Unwinding destroys the two guards in reverse order: the count is given back first, then the
    // window closes.
    ScopedWindow w(stack_, WindowSpec::Framed(1, 1, 3, 10, 7, 7));
    WindowCounter counted(&open);
    throw 7;
  } catch (int) {
  }
  EXPECT_EQ(open, 1);
  EXPECT_EQ(stack_.Count(), 0u);
  WindowCounter none(nullptr);  // counts nothing, touches nothing
}

TEST_F(WindowTest, BoxWithoutAWindowKeepsTheInside) {
  // The 15 characters fill columns 5 to 19, exactly the inside of a box 17 wide starting at column
  // 4.
  screen_.Write(10, 5, "Select TIX file", 0x1F);
  DrawBox(screen_, 9, 4, 3, 17, 1, 0x1F);
  EXPECT_EQ(Cp437ToUtf8(screen_.Line(9).substr(3, 17)), "┌───────────────┐");
  EXPECT_EQ(Cp437ToUtf8(screen_.Line(10).substr(3, 17)), "│Select TIX file│");
  EXPECT_EQ(Cp437ToUtf8(screen_.Line(11).substr(3, 17)), "└───────────────┘");
  EXPECT_EQ(stack_.Count(), 0u);
  DrawBox(screen_, 24, 79, 5, 5, 2, 7);  // partly off screen: clipped
  EXPECT_EQ(screen_.At(24, 79).ch, 0xC9);
}

TEST_F(WindowTest, CornersConstructorMatchesPickListBox) {
  // The corners are given column first (left, top, right, bottom), unlike Framed, which takes the
  // row first. Both corners belong to the window: 21 - 11 + 1 = 11 rows and 75 - 42 + 1 = 34
  // columns.
  Window& w = stack_.Open(WindowSpec::ByCorners(42, 11, 75, 21, 7, 7));
  EXPECT_EQ(w.spec().height, 11);
  EXPECT_EQ(w.spec().width, 34);
  EXPECT_EQ(screen_.At(21, 75).ch, 0xD9);
}

}  // namespace
}  // namespace tomo::ui
