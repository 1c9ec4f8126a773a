// The memo editor: text format, word wrap, the 720-byte limit, editing keys, the run loop
// and the ten-line mapping of a record's note.
#include "ui/memo.h"

#include <gtest/gtest.h>

#include "tests/ui/ui_test_support.h"

namespace tomo::ui {
namespace {

using testing::ScriptedConsole;

// The tests here drive a memo editor through SetText or single key codes and then read back its
// lines, text, size, cursor and mode flags. The fixture gives every test a fresh editor with a
// default spec. Its two helpers drop what HandleKey returns, so a test about a refused key calls
// HandleKey itself. Tests of the run loop build their own editor and queue the input on a scripted
// console before Run, which then consumes it. The last test needs no editor and passes note lines
// through the text format and back.
class MemoTest : public ::testing::Test {
 protected:
  void Type(const std::string& text) {
    // The loop variable is unsigned so that a byte above 127 becomes a positive key code even
    // where char is signed.
    for (unsigned char c : text) editor_.HandleKey(c);
  }
  void Keys(std::initializer_list<int> keys) {
    for (int k : keys) editor_.HandleKey(k);
  }
  MemoEditor editor_{MemoSpec{}};
};

TEST_F(MemoTest, TextIsLinesWithCrLfClosedBy26) {
  editor_.SetText(
      "first\r\nsecond\r\n\x1a"
      "garbage after the end");
  EXPECT_EQ(editor_.lines(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(editor_.Text(), "first\r\nsecond\r\n\x1a");
  // 5 + 2 and 6 + 2 give 15: both line ends count towards the size, the closing 26 does not.
  EXPECT_EQ(editor_.size(), 15u);
  // A bare LF ends a line as well, and the last line needs neither a line end nor the end mark.
  editor_.SetText("lf only\nlast without end");
  EXPECT_EQ(editor_.lines(), (std::vector<std::string>{"lf only", "last without end"}));
  // An empty text still has one empty line, which is written as its CR LF and the mark.
  editor_.SetText("");
  EXPECT_EQ(editor_.Text(), "\r\n\x1a");
}

TEST_F(MemoTest, WordWrapKeepsLinesWithinTheMargin) {
  std::string words;
  for (int i = 0; i < 30; ++i) words += "word" + std::to_string(i) + " ";
  Type(words);
  ASSERT_GT(editor_.lines().size(), 2u);
  for (const std::string& l : editor_.lines()) EXPECT_LE(l.size(), 70u) << l;
  // Words 0 to 10 with their blanks fill 10 * 6 + 7 = 67 columns; word11 would reach column 73,
  // past the margin of 70.
  EXPECT_EQ(editor_.lines()[0].substr(0, 12), "word0 word1 ");
  EXPECT_EQ(editor_.lines()[1].substr(0, 6), "word11") << "the word that crossed the margin moved";
  EXPECT_EQ(editor_.cursor_line(), static_cast<int>(editor_.lines().size()) - 1);
}

TEST_F(MemoTest, LongWordBrokenAtTheMargin) {
  // With no blank to break at, the word is cut at the margin itself: 70 characters stay and 5 go
  // to the next line, the cursor with them.
  Type(std::string(75, 'x'));
  EXPECT_EQ(editor_.lines(), (std::vector<std::string>{std::string(70, 'x'), "xxxxx"}));
  EXPECT_EQ(editor_.cursor_line(), 1);
  EXPECT_EQ(editor_.cursor_col(), 5);
}

TEST_F(MemoTest, CapacityOf720BytesHoldsTenFullLines) {
  std::vector<std::string> ten(10, std::string(70, 'n'));
  editor_.SetText(LinesToMemoText(ten));
  // Ten lines of 70 characters plus CR LF make 10 * 72 = 720, so the end mark has to stay outside
  // the count.
  EXPECT_EQ(editor_.size(), 720u);
  Keys({key::kCtrlEnd});
  EXPECT_FALSE(editor_.HandleKey('z')) << "a byte more is refused";
  EXPECT_FALSE(editor_.HandleKey(key::kEnter));
  EXPECT_EQ(editor_.size(), 720u);
  // Backspace brings the size to 719, which leaves room for exactly one character.
  EXPECT_TRUE(editor_.HandleKey(key::kBackspace));
  EXPECT_TRUE(editor_.HandleKey('z'));
  EXPECT_EQ(editor_.size(), 720u);
}

TEST(MemoCapacityTest, TypingStopsAtTheCapacityAndBeeps) {
  ScriptedConsole t;
  std::string text;
  // 200 * 5 = 1000 characters are well past the capacity, so part of the typing must be refused.
  for (int i = 0; i < 200; ++i) text += "abcd ";
  t.display.Type(text).Key(key::kEsc);
  MemoEditor editor{MemoSpec{}};
  EXPECT_EQ(editor.Run(t.console), key::kEsc);
  EXPECT_LE(editor.size(), 720u);
  // The bounds are loose because line ends count too and their number depends on where the wrap
  // falls.
  EXPECT_GE(editor.size(), 700u);
  EXPECT_GT(t.display.beeps(), 0);
}

TEST_F(MemoTest, OverwriteAndInsertModes) {
  editor_.SetText("abcdef\r\n\x1a");
  Keys({key::Ctrl('V')});
  EXPECT_FALSE(editor_.insert_mode());
  Type("XY");
  EXPECT_EQ(editor_.lines()[0], "XYcdef");
  // Ins turns back what Ctrl-V switched; the cursor is at column 2 by then, so the dash pushes
  // "cdef" to the right.
  Keys({key::kIns});
  Type("-");
  EXPECT_EQ(editor_.lines()[0], "XY-cdef");
}

TEST_F(MemoTest, CtrlNInsertsALineBreakAndTheCursorStays) {
  editor_.SetText("headtail\r\n\x1a");
  Keys({key::kRight, key::kRight, key::kRight, key::kRight, key::Ctrl('N')});
  EXPECT_EQ(editor_.lines(), (std::vector<std::string>{"head", "tail"}));
  // Enter would take the cursor to the new line; Ctrl-N leaves it at the end of "head".
  EXPECT_EQ(editor_.cursor_line(), 0);
  EXPECT_EQ(editor_.cursor_col(), 4);
}

TEST_F(MemoTest, WordWrapToggle) {
  // Ctrl-O is a prefix: the key after it is a command and is not typed. It is accepted in either
  // case or as a control key.
  Keys({key::Ctrl('O'), 'w'});
  EXPECT_FALSE(editor_.word_wrap());
  Type(std::string(80, 'a'));
  // Without wrap the line grows to the window's width (73) and no further.
  EXPECT_EQ(editor_.lines(), std::vector<std::string>{std::string(73, 'a')});
  Keys({key::Ctrl('O'), key::Ctrl('W')});
  EXPECT_TRUE(editor_.word_wrap());
}

TEST_F(MemoTest, WithoutWrapLinesJoinOnlyWhenTheyFit) {
  editor_.SetText(std::string(40, 'a') + "\r\n" + std::string(40, 'b') + "\r\n\x1a");
  Keys({key::Ctrl('O'), 'W', key::kDown});
  EXPECT_FALSE(editor_.HandleKey(key::kBackspace)) << "80 characters do not fit 73";
  EXPECT_EQ(editor_.lines().size(), 2u);
  // Del at the end of the first line asks for the same join as Backspace at the start of the
  // second, so it is refused too.
  Keys({key::kUp, key::kEnd});
  EXPECT_FALSE(editor_.HandleKey(key::kDel));
  Keys({key::Ctrl('O'), 'W'});
  EXPECT_TRUE(editor_.HandleKey(key::kDel)) << "with wrap the joined line is wrapped again";
  for (const std::string& l : editor_.lines()) EXPECT_LE(l.size(), 70u);
}

TEST_F(MemoTest, AutoIndentToggle) {
  Keys({key::Ctrl('O'), 'I'});
  EXPECT_TRUE(editor_.auto_indent());
  Type("   item");
  Keys({key::kEnter});
  Type("next");
  EXPECT_EQ(editor_.lines()[1], "   next");
  // The line above is still indented, but with the mode off Enter starts the new line at column 0.
  Keys({key::Ctrl('O'), 'i', key::kEnter});
  Type("flush");
  EXPECT_EQ(editor_.lines()[2], "flush");
}

TEST_F(MemoTest, CtrlQLRestoresTheLine) {
  editor_.SetText("keep me\r\nother\r\n\x1a");
  Keys({key::kEnd});
  Type(" changed");
  // The cursor has not left the line since the first edit, so one Ctrl-Q L takes back the typing
  // and both deletions.
  Keys({key::kBackspace, key::kHome, key::kDel});
  EXPECT_EQ(editor_.lines()[0], "eep me change");
  Keys({key::Ctrl('Q'), 'L'});
  EXPECT_EQ(editor_.lines()[0], "keep me");
}

TEST_F(MemoTest, CtrlBReformatsTheParagraph) {
  // The empty line ends the paragraph: the three lines before it are joined and the run of blanks
  // shrinks to one, while the text after it stays as it was.
  editor_.SetText("aaa bbb\r\nccc   ddd\r\neee\r\n\r\nnext paragraph\r\n\x1a");
  Keys({key::Ctrl('B')});
  EXPECT_EQ(editor_.lines(),
            (std::vector<std::string>{"aaa bbb ccc ddd eee", "", "next paragraph"}));
  Keys({key::Ctrl('O'), 'W'});
  EXPECT_FALSE(editor_.HandleKey(key::Ctrl('B'))) << "word-wrap mode only";
}

TEST_F(MemoTest, LineJoinsAndDeletes) {
  editor_.SetText("one\r\ntwo\r\nthree\r\n\x1a");
  Keys({key::kDown, key::kBackspace});
  EXPECT_EQ(editor_.lines(), (std::vector<std::string>{"onetwo", "three"}));
  Keys({key::kEnd, key::kDel});
  EXPECT_EQ(editor_.lines(), (std::vector<std::string>{"onetwothree"}));
  Keys({key::Ctrl('Y')});
  // Deleting the only line leaves an empty one, so there is still a line for the cursor.
  EXPECT_EQ(editor_.lines(), std::vector<std::string>{""});
}

TEST_F(MemoTest, WordMovesAndDocumentEnds) {
  editor_.SetText("alpha beta gamma\r\nlast\r\n\x1a");
  Keys({key::kCtrlRight});
  EXPECT_EQ(editor_.cursor_col(), 6);
  // Ctrl-F goes on from "beta" at 6 to "gamma" at 11, and Ctrl-A comes back to 6.
  Keys({key::Ctrl('F'), key::Ctrl('A')});
  EXPECT_EQ(editor_.cursor_col(), 6);
  Keys({key::kCtrlEnd});
  EXPECT_EQ(editor_.cursor_line(), 1);
  EXPECT_EQ(editor_.cursor_col(), 4);
  Keys({key::Ctrl('Q'), 'R'});
  EXPECT_EQ(editor_.cursor_line(), 0);
  EXPECT_EQ(editor_.cursor_col(), 0);
}

TEST(MemoRunTest, WindowExitKeysAndMouse) {
  ScriptedConsole t;
  MemoSpec spec;
  spec.exit_keys = {key::kEsc, key::kF1};
  MemoEditor editor(spec);
  editor.SetText("line one\r\nline two\r\n\x1a");
  // The text starts at row 14, column 4, inside the frame, so a click at row 15, column 8 means
  // the second line with four characters before the cursor.
  t.display.Click(15, 8).Type("X").Key(key::kF1);
  EXPECT_EQ(editor.Run(t.console), key::kF1);
  EXPECT_EQ(editor.lines()[1], "lineX two") << "the click put the cursor on line 2, column 5";
  const Screen& shown = t.display.shown();
  EXPECT_EQ(shown.At(13, 3).ch, 0xDA);
  EXPECT_EQ(shown.At(22, 77).ch, 0xD9);
  EXPECT_EQ(shown.Line(13).substr(36, 6), " Note ");
  EXPECT_EQ(shown.Line(14).substr(3, 8), "line one");
  EXPECT_EQ(t.console.windows().Count(), 0u);
  t.display.Type("Y").Key(key::kEsc);
  EXPECT_EQ(editor.Run(t.console), key::kEsc);
  EXPECT_EQ(editor.lines()[1], "lineXY two") << "the cursor stays between runs";
}

TEST(NoteMappingTest, TenLinesOfSeventy) {
  std::vector<std::string> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back("line " + std::to_string(i));
  twelve[0] = std::string(75, 'L');
  std::vector<std::string> note = MemoTextToLines(LinesToMemoText(twelve), 10, 70);
  ASSERT_EQ(note.size(), 10u);
  EXPECT_EQ(note[0], std::string(70, 'L'));
  EXPECT_EQ(note[9], "line 10");
  // Ten empty note lines make a text of ten CR LF pairs and the end mark, and map back.
  std::vector<std::string> empty(10);
  EXPECT_EQ(LinesToMemoText(empty), "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\x1a");
  EXPECT_EQ(MemoTextToLines(LinesToMemoText(empty), 10, 70), empty);
}

}  // namespace
}  // namespace tomo::ui
