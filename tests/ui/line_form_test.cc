// The line-input form: pictures L, U, N, H, modes, editing keys, form navigation, results.
#include "ui/line_form.h"

#include <gtest/gtest.h>

#include "tests/support/case_name.h"

#include "tests/ui/ui_test_support.h"
#include "ui/keys.h"

namespace tomo::ui {
namespace {

using testing::ScriptedConsole;

// One field run on its own. The mode decides whether initial matters: mode 3 empties the buffer
// when the field is added, mode 1 edits what is there.
struct FieldCase {
  const char* name;
  char picture;
  int mode;
  int width;
  std::string initial;
  std::vector<int> keys;  // text is given as its character codes
  std::string expected;
  int last_key;
};

// Text followed by the closing keys, Enter unless others are given. An explicit empty tail leaves
// the input without an end key, which tests what happens when it runs out.
std::vector<int> K(const std::string& text, std::vector<int> tail = {key::kEnter}) {
  std::vector<int> keys;
  // Unsigned, so that a byte such as 0x82 becomes key 130 and not a negative number.
  for (unsigned char ch : text) keys.push_back(ch);
  keys.insert(keys.end(), tail.begin(), tail.end());
  return keys;
}

// Puts keys in front of a text, where K can only add them behind it.
std::vector<int> Cat(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class LineFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(LineFieldTest, Result) {
  const FieldCase& c = GetParam();
  ScriptedConsole t;
  for (int k : c.keys) t.display.Key(k);
  LineForm form;
  // The first two arguments are the colours of a field while it is edited and once it is done; the
  // last lets Esc end the form.
  form.Reset(0x70, 0x1F, ' ', true);
  // Must be filled before AddField, which in mode 3 already clears it.
  std::string buffer = c.initial;
  form.AddField(10, 5, c.width, c.mode, &buffer, c.picture);
  EXPECT_EQ(form.Run(t.console), c.last_key) << c.name;
  EXPECT_EQ(buffer, c.expected) << c.name;
}

// Typing overwrites until Ins is pressed, so 'X' on "abc" gives "Xbc". Inserting into a full field
// drops its last character: "abcde" with 'X' after the 'a' becomes "aXbcd". Picture N skips what
// it refuses, so "a1b2.c-3" leaves "12.3". U changes only a to z, and the byte 0x82 stays as it
// is. Whichever key ends the form, the text typed up to then is stored, also for Esc and for input
// that runs out.
const FieldCase kFieldCases[] = {
    {"L takes any character", 'L', 3, 20, "", K("Ab 1;~"), "Ab 1;~", key::kEnter},
    {"U upper-cases a to z only", 'U', 3, 20, "", K("abc\x82z1"), "ABC\x82Z1", key::kEnter},
    {"N takes digits and a point", 'N', 3, 20, "", K("a1b2.c-3"), "12.3", key::kEnter},
    {"H keeps the typed text", 'H', 3, 20, "", K("secret"), "secret", key::kEnter},
    {"other picture takes nothing", 'Z', 3, 20, "", K("abc"), "", key::kEnter},
    {"typing beyond the width is ignored", 'L', 3, 3, "", K("abcdef"), "abc", key::kEnter},
    {"mode 3 clears the buffer when added", 'L', 3, 10, "old", K("new"), "new", key::kEnter},
    {"mode 3 trims blanks", 'L', 3, 10, "", K("  ab  "), "ab", key::kEnter},
    {"mode 3 blanks only give empty", 'L', 3, 10, "", K("   "), "", key::kEnter},
    {"mode 1 keeps the buffer and blanks", 'L', 1, 10, " ab ", K("", {key::kEnter}), " ab ",
     key::kEnter},
    {"mode 1 overwrite at the start", 'L', 1, 10, "abc", K("X"), "Xbc", key::kEnter},
    {"insert mode pushes the last character out of a full field", 'L', 1, 5, "abcde",
     Cat({key::kRight, key::kIns}, K("X")), "aXbcd", key::kEnter},
    {"insert in a short text grows it", 'L', 1, 10, "abc", Cat({key::kIns}, K("X")), "Xabc",
     key::kEnter},
    {"backspace deletes before the cursor", 'L', 3, 10, "",
     K("abc", {key::kBackspace, key::kBackspace, 'Z', key::kEnter}), "aZ", key::kEnter},
    {"backspace at column 1 does nothing",
     'L',
     1,
     10,
     "ab",
     {key::kBackspace, key::kEnter},
     "ab",
     key::kEnter},
    {"del deletes under the cursor",
     'L',
     1,
     10,
     "abcd",
     {key::kRight, key::kDel, key::kEnter},
     "acd",
     key::kEnter},
    {"home and end",
     'L',
     1,
     10,
     "abc",
     {key::kEnd, 'd', key::kHome, 'X', key::kEnter},
     "Xbcd",
     key::kEnter},
    {"left and right", 'L', 3, 10, "", K("ac", {key::kLeft, key::kIns, 'b', key::kEnter}), "abc",
     key::kEnter},
    {"right stops at the width",
     'L',
     3,
     3,
     "",
     {key::kRight, key::kRight, key::kRight, key::kRight, 'x', key::kEnter},
     "x",
     key::kEnter},
    {"Esc ends, text typed so far is the result", 'L', 3, 10, "", K("abc", {key::kEsc}), "abc",
     key::kEsc},
    {"PgDn ends", 'U', 3, 10, "", K("q", {key::kPgDn}), "Q", key::kPgDn},
    {"ignored keys", 'L', 3, 10, "", K("a", {key::kF1, key::kTab, 5, 'b', key::kEnter}), "ab",
     key::kEnter},
    {"end of input acts as Esc", 'L', 3, 10, "", K("ab", {}), "ab", key::kEsc},
    {"character 28 is typable, 27 ends", 'L', 3, 10, "", {28, key::kEnter}, "\x1c", key::kEnter},
};
INSTANTIATE_TEST_SUITE_P(Pictures, LineFieldTest, ::testing::ValuesIn(kFieldCases),
                         tomo::testing::CaseName());

TEST(LineFormTest, HiddenFieldNeverShowsItsCharacters) {
  ScriptedConsole t;
  t.display.Type("pw").Key(key::kF9).Type("d").Key(key::kEnter);
  std::string buffer;
  // These free functions take no form or console, so the fields collect in a shared form and the
  // run uses the console made above. FormReset has to come first, to drop fields left from an
  // earlier use.
  FormReset(0x70, 0x1F, ' ', true);
  FormAddHiddenField(20, 7, 8, &buffer);
  int last = 0;
  FormRun(&last);
  EXPECT_EQ(buffer, "pwd");
  EXPECT_EQ(last, key::kEnter);
  // Index 19 is column 20, where the field starts. The buffer gets the real letters while the
  // screen shows one star for each.
  EXPECT_EQ(t.display.shown().Line(7).substr(19, 8), "***     ") << "while typing";
  EXPECT_EQ(t.display.shown().Line(7).find_first_of("pwd"), std::string::npos);
  // The display keeps the last picture it was sent, which is from the editing; the console's own
  // screen already holds the finished field.
  EXPECT_EQ(t.console.screen().Line(7).substr(19, 8), "***     ") << "after Enter";
  EXPECT_EQ(t.console.screen().At(7, 20).attr, 0x1F) << "done colour";
}

TEST(LineFormTest, EditColourAndCursorShape) {
  ScriptedConsole t;
  // Ins turns insert mode on, and that is what changes the cursor to a block.
  t.display.Type("ab").Key(key::kF9).Key(key::kIns).Key(key::kF9).Key(key::kEnter);
  std::string buffer;
  LineForm form;
  form.Reset(0x70, 0x07, ' ', true);
  form.AddField(5, 3, 6, 3, &buffer, 'L');
  t.display.Push(Event::Key(key::kEnter));
  EXPECT_EQ(form.Run(t.console), key::kEnter);
  EXPECT_EQ(t.display.shown().At(3, 5).attr, 0x70);
  EXPECT_EQ(t.display.shown().cursor_shape(), CursorShape::kBlock) << "insert mode";
  // The field starts at column 5 and two characters were typed, so the cursor stands at 5 + 2.
  EXPECT_EQ(t.display.shown().cursor_col(), 7);
  EXPECT_EQ(t.console.screen().At(3, 5).attr, 0x07);
}

TEST(LineFormTest, EscIgnoredWhenTheFlagIsOff) {
  ScriptedConsole t;
  // With the flag off Esc neither ends the form nor disturbs the text, and 'b' goes in right after
  // 'a'.
  t.display.Type("a").Key(key::kEsc).Type("b").Key(key::kEnter);
  std::string buffer;
  LineForm form;
  form.Reset(0x70, 0x1F, ' ', false);
  form.AddField(1, 1, 10, 3, &buffer, 'L');
  EXPECT_EQ(form.Run(t.console), key::kEnter);
  EXPECT_EQ(buffer, "ab");
}

TEST(LineFormTest, NavigationBetweenFields) {
  struct Case {
    const char* name;
    std::vector<int> keys;
    std::string a, b, c;
    int last;
  } cases[] = {
      {"Enter walks to the end",
       {'1', key::kEnter, '2', key::kEnter, '3', key::kEnter},
       "1",
       "2",
       "3",
       key::kEnter},
      {"Down after the last goes to the first",
       {key::kDown, key::kDown, key::kDown, 'x', key::kPgDn},
       "x",
       "",
       "",
       key::kPgDn},
      {"Up before the first goes to the last",
       {key::kUp, 'z', key::kEnter},
       "",
       "",
       "z",
       key::kEnter},
      {"PgUp edits the same field again",
       {'a', key::kPgUp, 'b', key::kEsc},
       "b",
       "",
       "",
       key::kEsc},
      {"PgDn ends at once", {'a', key::kPgDn}, "a", "", "", key::kPgDn},
  };
  for (const Case& c : cases) {
    ScriptedConsole t;
    for (int k : c.keys) t.display.Key(k);
    // The third string is called cc because c is already the case of the loop.
    std::string a, b, cc;
    LineForm form;
    form.Reset(0x70, 0x1F, ' ', true);
    form.AddField(1, 1, 5, 3, &a, 'L');
    form.AddField(1, 2, 5, 3, &b, 'L');
    form.AddField(1, 3, 5, 3, &cc, 'L');
    EXPECT_EQ(form.Run(t.console), c.last) << c.name;
    EXPECT_EQ(a, c.a) << c.name;
    EXPECT_EQ(b, c.b) << c.name;
    EXPECT_EQ(cc, c.c) << c.name;
  }
}

TEST(LineFormTest, LimitsAndBadArguments) {
  LineForm form;
  form.Reset(0x70, 0x1F, ' ', true);
  std::vector<std::string> buffers(300);
  int added = 0;
  // Of the 300 attempts the first 255 are taken; the form is then full and AddField answers false
  // instead of growing.
  for (auto& b : buffers) added += form.AddField(1, 1, 5, 3, &b, 'L') ? 1 : 0;
  EXPECT_EQ(added, 255);
  EXPECT_FALSE(form.AddField(1, 1, 5, 3, nullptr, 'L'));
  // Reset also empties the list of fields, which makes room for the wide one below.
  form.Reset(0x70, 0x1F, ' ', true);
  EXPECT_EQ(form.field_count(), 0u);
  // A width of 0 or 1000 is clamped; a field off screen is clipped, not a crash.
  ScriptedConsole t;
  t.display.Type(std::string(300, 'w')).Key(key::kEnter);
  std::string wide;
  // Column 70 of row 30 lies below a screen of 25 rows. Only the drawing is cut off: the width of
  // 1000 becomes 255, and of the 300 characters typed the first 255 are kept.
  form.AddField(70, 30, 1000, 3, &wide, 'L');
  EXPECT_EQ(form.Run(t.console), key::kEnter);
  EXPECT_EQ(wide.size(), 255u);
}

}  // namespace
}  // namespace tomo::ui
