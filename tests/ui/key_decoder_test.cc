// Key decoding over literal escape sequences of xterm, rxvt and the Linux console.
#include "ui/key_decoder.h"

#include <gtest/gtest.h>

#include "tests/support/case_name.h"

#include <string>
#include <vector>

#include "ui/keys.h"

namespace tomo::ui {
namespace {

// Feeds all bytes at time 0 and then lets the clock run to 1000, so that an Esc or a partial
// sequence still held back is given out too. An event that is no key becomes -1 and cannot be
// mistaken for one.
std::vector<int> Decode(const std::string& bytes) {
  KeyDecoder d;
  std::vector<Event> events;
  d.Feed(bytes, 0, &events);
  d.Expire(1000, &events);
  std::vector<int> keys;
  for (const Event& e : events) keys.push_back(e.kind == EventKind::kKey ? e.key : -1);
  return keys;
}

// The key list is the complete output in order; an empty list means the bytes must produce
// nothing.
struct KeyCase {
  const char* name;
  std::string bytes;
  std::vector<int> keys;
};

class KeyTableTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTableTest, DecodesToKeyCodes) {
  EXPECT_EQ(Decode(GetParam().bytes), GetParam().keys) << GetParam().name;
}

// Codes written as numbers pin the values themselves, whatever the constants in keys.h say.
// Different terminals' sequences for one key must give one code, as with the four forms of Home
// and End. Esc before a letter or digit is an Alt key, but '-' has no Alt code, so Esc and '-'
// come out separately. The "1" stands in its own literal because it would otherwise extend the hex
// escape. The up arrow's glyph in code page 437 is 0x18, the code of Ctrl-X, so it is dropped
// rather than passed on as a key.
const KeyCase kKeyCases[] = {
    {"xterm arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {key::kUp, key::kDown, key::kRight, key::kLeft}},
    {"application arrows", "\x1bOA\x1bOB\x1bOC\x1bOD", {328, 336, 333, 331}},
    {"xterm home end", "\x1b[H\x1b[F\x1bOH\x1bOF", {327, 335, 327, 335}},
    {"vt home end", "\x1b[1~\x1b[4~\x1b[7~\x1b[8~", {327, 335, 327, 335}},
    {"ins del pgup pgdn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {338, 339, 329, 337}},
    {"xterm F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {315, 316, 317, 318}},
    {"vt F1-F5", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", {315, 316, 317, 318, 319}},
    {"F6-F10", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", {320, 321, 322, 323, 324}},
    {"linux console F1-F5", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", {315, 316, 317, 318, 319}},
    {"ctrl arrows",
     "\x1b[1;5D\x1b[1;5C\x1b[1;5A\x1b[1;5B",
     {key::kCtrlLeft, key::kCtrlRight, key::kCtrlUp, key::kCtrlDown}},
    {"ctrl home end pgup pgdn",
     "\x1b[1;5H\x1b[1;5F\x1b[5;5~\x1b[6;5~",
     {key::kCtrlHome, key::kCtrlEnd, key::kCtrlPgUp, key::kCtrlPgDn}},
    {"rxvt ctrl keys", "\x1bOd\x1bOc\x1b[5^\x1b[6^\x1b[7^\x1b[8^", {371, 372, 388, 374, 375, 373}},
    {"alt arrows", "\x1b[1;3A\x1b[1;3B", {key::kAltUp, key::kAltDown}},
    {"shift F1", "\x1b[1;2P", {key::kShiftF1}},
    {"shift tab", "\x1b[Z", {key::kShiftTab}},
    {"esc-prefixed alt letters", "\x1bx\x1bH\x1bv", {301, 291, 303}},
    {"alt digit",
     "\x1b"
     "1",
     {key::Alt('1')}},
    {"ctrl letters", "\x01\x11\x12\x14\x19", {1, 17, 18, 20, 25}},
    {"backspace as DEL and BS", "\x7f\x08", {8, 8}},
    {"enter tab", "\r\t", {13, 9}},
    {"utf-8 letters to cp437", "\xc3\xa9\xc3\xbc\xc3\x9f", {0x82, 0x81, 0xE1}},
    {"utf-8 box char to cp437", "\xe2\x94\x80", {0xC4}},
    {"utf-8 without cp437 glyph dropped", "a\xe2\x82\xacz", {'a', 'z'}},
    {"utf-8 arrow never a ctrl key", "\xe2\x86\x91", {}},
    {"lone esc after timeout", "\x1b", {27}},
    {"esc esc", "\x1b\x1b", {27, 27}},
    {"esc then non-letter", "\x1b-", {27, '-'}},
    {"unknown csi dropped", "\x1b[99~x", {'x'}},
    {"keypad enter", "\x1bOM", {13}},
};
INSTANTIATE_TEST_SUITE_P(Sequences, KeyTableTest, ::testing::ValuesIn(kKeyCases),
                         tomo::testing::CaseName());

TEST(KeyDecoderTest, LoneEscWaitsForTimeout) {
  // The argument is the time an unfinished sequence is held. Fed at 100, the Esc is still open at
  // 120 and is given out at 150: exactly 50 is enough.
  KeyDecoder d(50);
  std::vector<Event> out;
  d.Feed("\x1b", 100, &out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(d.Pending());
  d.Expire(120, &out);
  EXPECT_TRUE(out.empty()) << "resolved before the timeout";
  d.Expire(150, &out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].IsKey(key::kEsc));
  EXPECT_FALSE(d.Pending());
}

TEST(KeyDecoderTest, SequenceSplitAcrossReads) {
  KeyDecoder d(50);
  std::vector<Event> out;
  d.Feed("\x1b[", 0, &out);
  // No single piece is a key, so the decoder has to keep the bytes from one Feed to the next. The
  // final 'D' completes the sequence at once, without a call to Expire.
  d.Feed("1;5", 10, &out);
  EXPECT_TRUE(out.empty());
  d.Feed("D", 20, &out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].IsKey(key::kCtrlLeft));
}

TEST(KeyDecoderTest, SplitUtf8Character) {
  KeyDecoder d;
  std::vector<Event> out;
  // The first byte of a two-byte character is kept back and not reported as a key of its own.
  d.Feed("\xc3", 0, &out);
  EXPECT_TRUE(out.empty());
  d.Feed("\xa9", 1, &out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].IsKey(0x82));
}

TEST(KeyDecoderTest, SgrMouseLeftRightAndRelease) {
  KeyDecoder d;
  std::vector<Event> out;
  // The fields are button, column and row, counted from 1. A closing 'M' is a press and 'm' a
  // release; button 0 is left and 2 is right.
  d.Feed("\x1b[<0;10;5M\x1b[<0;10;5m\x1b[<2;3;25M", 0, &out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(out[0].IsPress(MouseButton::kLeft));
  EXPECT_EQ(out[0].mouse.col, 10);
  EXPECT_EQ(out[0].mouse.row, 5);
  EXPECT_FALSE(out[1].mouse.pressed);
  EXPECT_TRUE(out[2].IsPress(MouseButton::kRight));
  EXPECT_EQ(out[2].mouse.row, 25);
}

TEST(KeyDecoderTest, MotionReports) {
  KeyDecoder d;
  std::vector<Event> out;
  // Motion adds 32 to the button number: 35 is 32 + 3, no button held, and 32 is 32 + 0, the left
  // one. Neither may count as a press or start a double click.
  d.Feed("\x1b[<35;12;7M\x1b[<32;13;7M", 0, &out);  // moving without and with a button held
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].mouse.motion);
  EXPECT_FALSE(out[0].mouse.pressed);
  EXPECT_EQ(out[0].mouse.col, 12);
  EXPECT_EQ(out[0].mouse.row, 7);
  EXPECT_TRUE(out[1].mouse.motion);
  EXPECT_FALSE(out[1].mouse.double_click);
}

TEST(KeyDecoderTest, X10Mouse) {
  KeyDecoder d;
  std::vector<Event> out;
  std::string seq = "\x1b[M";
  // This older form sends button, column and row as one byte each with 32 added, so column 7
  // travels as 39.
  seq += static_cast<char>(32 + 0);
  seq += static_cast<char>(32 + 7);
  seq += static_cast<char>(32 + 3);
  d.Feed(seq, 0, &out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].IsPress(MouseButton::kLeft));
  EXPECT_EQ(out[0].mouse.col, 7);
  EXPECT_EQ(out[0].mouse.row, 3);
}

TEST(KeyDecoderTest, DoubleClickNeedsSameCellWithinClickTime) {
  // The second argument is the longest gap between the two presses. 0 to 300 is a double click.
  // The press at 400 follows after only 100, but the pair before it is used up. The one at 500 is
  // in another column, and 1000 comes 500 after it, over the limit of 400.
  KeyDecoder d(50, 400);
  std::vector<Event> out;
  d.Feed("\x1b[<0;4;4M", 0, &out);
  d.Feed("\x1b[<0;4;4M", 300, &out);   // double
  d.Feed("\x1b[<0;4;4M", 400, &out);   // a third press starts again
  d.Feed("\x1b[<0;5;4M", 500, &out);   // other cell
  d.Feed("\x1b[<0;5;4M", 1000, &out);  // too late
  ASSERT_EQ(out.size(), 5u);
  EXPECT_FALSE(out[0].mouse.double_click);
  EXPECT_TRUE(out[1].mouse.double_click);
  EXPECT_FALSE(out[2].mouse.double_click);
  EXPECT_FALSE(out[3].mouse.double_click);
  EXPECT_FALSE(out[4].mouse.double_click);
}

TEST(KeyDecoderTest, UnfinishedSequenceGivenUpAfterTimeout) {
  KeyDecoder d(50);
  std::vector<Event> out;
  // Esc O could begin a function key. When nothing follows in time, both bytes are handed out as
  // plain keys, so nothing typed is lost; the result is not an Alt key.
  d.Feed("\x1bO", 0, &out);
  d.Expire(100, &out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].IsKey(key::kEsc));
  EXPECT_TRUE(out[1].IsKey('O'));
}

TEST(KeyDecoderTest, OverlongNoiseDoesNotGrowWithoutLimit) {
  KeyDecoder d(50);
  std::vector<Event> out;
  // The digits never reach a closing letter. The decoder drops them while still feeding, with no
  // Expire, and is back in its starting state. Otherwise the 'a' would be swallowed as the end of
  // the sequence.
  d.Feed("\x1b[" + std::string(100, '1'), 0, &out);
  EXPECT_FALSE(d.Pending());
  d.Feed("a", 1, &out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].IsKey('a'));
}

TEST(KeysTest, AltLettersAndBack) {
  EXPECT_EQ(key::Alt('x'), 301);
  EXPECT_EQ(key::Alt('X'), 301);
  EXPECT_EQ(key::Alt('h'), 291);
  EXPECT_EQ(key::Alt('v'), 303);
  // Zero means that there is no such key, in both directions. AltChar gives the capital letter,
  // whichever case went into Alt.
  EXPECT_EQ(key::Alt('-'), 0);
  for (char c = 'A'; c <= 'Z'; ++c) EXPECT_EQ(key::AltChar(key::Alt(c)), c);
  EXPECT_EQ(key::AltChar(key::kF1), 0);
}

}  // namespace
}  // namespace tomo::ui
