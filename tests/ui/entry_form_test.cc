// The data-entry form: field editing keys (with their WordStar alternates), navigation,
// pictures, exit keys returned to the caller, action fields and mouse clicks.
#include "ui/entry_form.h"

#include <gtest/gtest.h>

#include "tests/support/case_name.h"

#include "tests/ui/ui_test_support.h"

namespace tomo::ui {
namespace {

using testing::ScriptedConsole;

// Builds a form with a single field at interior row 2, column 8. The spec holds the caller's
// buffer by pointer, so that string must outlive the form made from it. The corners give an
// interior of 76 columns, and interior (row, column) lies at screen (row + 2, column + 2): this
// field starts at screen row 4, column 10.
EntryFormSpec OneField(std::string* buffer, int width = 30, std::string picture = "") {
  EntryFormSpec spec;
  spec.window = WindowSpec::ByCorners(2, 2, 79, 23, MakeAttr(15, 1), MakeAttr(15, 1));
  spec.window.Title(TitlePos::kTopLeft, " Add / Edit")
      .Title(TitlePos::kTopCentre, "  Add a Record  ");
  spec.fields.push_back(EntryField{2, 8, width, picture, " Auth:", 0, 1, buffer, false, {}});
  return spec;
}

struct EditCase {
  const char* name;
  std::string initial;
  // Key codes rather than characters, since function and cursor keys stand beside plain letters.
  // The closing Esc is left out here because the test adds it.
  std::vector<int> keys;
  std::string expected;
};

std::vector<int> Text(const std::string& s) {
  return std::vector<int>(s.begin(), s.end());
}
// A braced list cannot be an operand of +, which is why the table spells out std::vector<int>{...}
// wherever keys are joined to text.
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class EntryEditTest : public ::testing::TestWithParam<EditCase> {};

// The whole script is queued before Run starts, and the added Esc is what ends the run. The buffer
// is read after that Esc, so the cases also rely on Esc storing the edited text rather than
// dropping it.
TEST_P(EntryEditTest, Edits) {
  const EditCase& c = GetParam();
  ScriptedConsole t;
  for (int k : c.keys) t.display.Key(k);
  t.display.Key(key::kEsc);
  std::string buffer = c.initial;
  EntryForm form(OneField(&buffer));
  EXPECT_EQ(form.Run(t.console), key::kEsc);
  EXPECT_EQ(buffer, c.expected) << c.name;
}

// The first key of the two-key WordStar commands. The table gives the second key as 'D' in one row
// and 's' in another, so either case of letter has to work.
const int kQ = key::Ctrl('Q');
// The cursor begins at the start of the text, so a row must move it before acting elsewhere.
// "keep|drop" takes four Rights to stand on the bar, which goes with the rest; "drop|keep" takes
// five, because Ctrl-Home deletes only what lies before the cursor. With one field in the form,
// Tab comes back to the same field, which makes the unchanged-blanks row leave and re-enter it.
const EditCase kEditCases[] = {
    {"typing inserts at the start", "world", Text("hello "), "hello world"},
    {"End then type", "abc", std::vector<int>{key::kEnd} + Text("d"), "abcd"},
    {"^QD is End", "abc", std::vector<int>{kQ, 'D'} + Text("d"), "abcd"},
    {"^QS is Home", "abc", std::vector<int>{key::kEnd, kQ, 's'} + Text("x"), "xabc"},
    {"Ctrl-Right moves a word", "one two", std::vector<int>{key::kCtrlRight} + Text("X"),
     "one Xtwo"},
    {"^F moves a word", "one two", std::vector<int>{key::Ctrl('F')} + Text("X"), "one Xtwo"},
    {"Ctrl-Left moves back a word", "one two",
     std::vector<int>{key::kEnd, key::kCtrlLeft} + Text("X"), "one Xtwo"},
    {"^A moves back a word", "one two", std::vector<int>{key::kEnd, key::Ctrl('A')} + Text("X"),
     "one Xtwo"},
    {"^T deletes the word right", "one two three", {key::kCtrlRight, key::Ctrl('T')}, "one three"},
    {"^Y clears the field", "something", {key::kRight, key::Ctrl('Y')}, ""},
    {"^R restores the original", "original", Text("junk") + std::vector<int>{key::Ctrl('R')},
     "original"},
    {"Ctrl-End deletes to the end",
     "keep|drop",
     {key::kRight, key::kRight, key::kRight, key::kRight, key::kCtrlEnd},
     "keep"},
    {"^QY deletes to the end",
     "keep|drop",
     {key::kRight, key::kRight, key::kRight, key::kRight, kQ, 'Y'},
     "keep"},
    {"Ctrl-Home deletes from the start to the cursor",
     "drop|keep",
     {key::kRight, key::kRight, key::kRight, key::kRight, key::kRight, key::kCtrlHome},
     "keep"},
    {"Backspace and Del", "abcd", {key::kRight, key::kBackspace, key::kDel}, "cd"},
    {"^G deletes, ^S ^D move",
     "abcd",
     {key::Ctrl('D'), key::Ctrl('D'), key::Ctrl('S'), key::Ctrl('G')},
     "acd"},
    {"overwrite mode", "abcd", std::vector<int>{key::kIns} + Text("XY"), "XYcd"},
    {"^V toggles insert", "abcd", std::vector<int>{key::Ctrl('V')} + Text("Z"), "Zbcd"},
    {"trailing blanks are dropped", "", Text("ab   "), "ab"},
    {"a field moved through unchanged keeps its trailing blanks",
     "ab   ",
     {key::kEnd, key::kLeft, key::kTab, key::kTab},
     "ab   "},
    {"an edit drops the trailing blanks", "ab   ", Text("x"), "xab"},
    {"an edit taken back leaves the text as it was", "ab   ",
     Text("x") + std::vector<int>{key::kBackspace}, "ab   "},
};
INSTANTIATE_TEST_SUITE_P(Keys, EntryEditTest, ::testing::ValuesIn(kEditCases),
                         tomo::testing::CaseName());

// Three fields are filled in one run, with Tab storing one and entering the next. Characters a
// field does not accept are dropped without taking up a position, so the text after them closes
// up.
TEST(EntryFormTest, WidthAndPictures) {
  ScriptedConsole t;
  std::string any, digits, upper;
  // Width 5 takes "abcde" and refuses the remaining "fgh"; the cursor does not spill over into the
  // next field.
  EntryFormSpec spec = OneField(&any, 5);
  spec.fields.push_back(EntryField{3, 8, 6, "999999", "Value:", 0, 1, &digits, false, {}});
  // A single "!" governs the whole field, not just its first position: all the letters of "xy1z"
  // are raised and the digit passes as it is.
  spec.fields.push_back(EntryField{4, 8, 7, "!", "Code:", 0, 1, &upper, false, {}});
  t.display.Type("abcdefgh").Key(key::kTab).Type("1a2.3").Key(key::kTab).Type("xy1z");
  t.display.Key(key::kEsc);
  EntryForm form(spec);
  form.Run(t.console);
  EXPECT_EQ(any, "abcde");
  EXPECT_EQ(digits, "123");
  EXPECT_EQ(upper, "XY1Z");
}

// A field wider than the room left to the right of it in the window (the record form's 70
// characters at interior column 8 of a 76-column interior) keeps the cursor and the character
// typed last inside the window: the field's view moves along, the frame stays.
TEST(EntryFormTest, AFieldWiderThanTheWindowShowsTheEndBeingTyped) {
  ScriptedConsole t;
  std::string buffer;
  // 69 letters and one 'Z' fill the 70-character field exactly, and the differing last character
  // shows which end of the text is in view.
  std::string typed(69, 'a');
  typed += 'Z';
  t.display.Type(typed);
  EntryForm form(OneField(&buffer, 70));
  form.Run(t.console);  // the input ends while the cursor is after the 70th character
  const Screen& s = t.display.shown();
  // Interior row 2 is screen row 4; the interior ends at column 78, the frame is column 79.
  EXPECT_EQ(s.At(4, 78).ch, 'Z');
  // Row 3 holds no field, so its frame character serves as the pattern for row 4.
  EXPECT_EQ(s.At(4, 79).ch, s.At(3, 79).ch);  // the right frame line is whole
  EXPECT_LE(s.cursor_col(), 78);
  EXPECT_EQ(s.cursor_row(), 4);
  EXPECT_EQ(buffer, typed);
  // Entered again with the cursor at its start, the field shows from its first character.
  ScriptedConsole again;
  again.display.Key(key::kEsc);
  EntryForm(OneField(&buffer, 70)).Run(again.console);
  // Line() gives a string counted from 0 while At() counts from 1, so index 9 is screen column 10.
  // Columns 10 to 78 show 69 characters, which leaves the 'Z' out of view.
  EXPECT_EQ(again.display.shown().Line(4).substr(9, 69), std::string(69, 'a'));
  EXPECT_EQ(again.display.shown().cursor_col(), 10);
}

class EntryNavigationTest : public ::testing::Test {
 protected:
  // Each call makes a new spec, but all of them point at the fixture's three strings, so text
  // stored by one form is what the next form starts with. Fields are numbered from 1 in the order
  // they are pushed.
  EntryFormSpec Spec() {
    EntryFormSpec spec = OneField(&a_);
    spec.fields.push_back(EntryField{3, 8, 30, "", "", 0, 1, &b_, false, {}});
    spec.fields.push_back(EntryField{5, 8, 30, "", "Title:", 0, 1, &c_, false, {}});
    // Replaces the default list, so Esc has to be named again or the scripts ending in it would
    // not return.
    spec.exit_keys = {key::kEsc, key::Alt('V'), key::kF1};
    return spec;
  }
  std::string a_, b_, c_;
  ScriptedConsole t_;
};

TEST_F(EntryNavigationTest, FieldMovesAndWrap) {
  // Each case starts in field 1 of 3, and moves wrap at both ends: three Downs go 1, 2, 3, 1, and
  // two Ups go 1, 3, 2. Ctrl-I is the same control code as Tab.
  struct Case {
    std::vector<int> keys;
    int field;
  } cases[] = {
      {{key::kTab}, 2},
      {{key::kEnter, key::kDown}, 3},
      {{key::kDown, key::kDown, key::kDown}, 1},
      {{key::kShiftTab}, 3},
      {{key::kUp, key::kUp}, 2},
      {{key::kCtrlPgDn}, 3},
      {{key::kCtrlPgDn, key::kCtrlPgUp}, 1},
      {{key::Ctrl('Q'), 'C'}, 3},
      {{key::kCtrlPgDn, key::Ctrl('Q'), 'R'}, 1},
      {{key::Ctrl('I')}, 2},
  };
  for (const Case& c : cases) {
    // A fresh console for each case keeps leftover keys and windows out of the next. It becomes
    // the current console in place of t_, and its destructor sets that to null, not back to t_.
    ScriptedConsole t;
    for (int k : c.keys) t.display.Key(k);
    t.display.Key(key::kEsc);
    EntryForm form(Spec());
    form.Run(t.console);
    EXPECT_EQ(form.current_field(), c.field);
  }
}

TEST_F(EntryNavigationTest, ExitKeysReturnAndRunResumes) {
  t_.display.Type("Smith").Key(key::kTab).Type("Jones").Key(key::Alt('V'));
  EntryForm form(Spec());
  EXPECT_EQ(form.Run(t_.console), key::Alt('V'));
  EXPECT_EQ(a_, "Smith");
  EXPECT_EQ(b_, "Jones") << "the current field's text is stored on return";
  EXPECT_EQ(form.current_field(), 2);
  // The same form object is run again, so field 2 still has its cursor after "Jones" and the new
  // text is appended there.
  t_.display.Type(" Jr").Key(key::kF1);
  EXPECT_EQ(form.Run(t_.console), key::kF1);
  EXPECT_EQ(b_, "Jones Jr") << "editing goes on where it stopped";
  EXPECT_EQ(t_.console.windows().Count(), 1u) << "the form stays open between runs";
  form.Dispose();
  EXPECT_EQ(t_.console.windows().Count(), 0u);
  // Closed from outside, the form opens a new window at its next run.
  t_.display.Key(key::kEsc);
  EXPECT_EQ(form.Run(t_.console), key::kEsc);
  EXPECT_EQ(t_.console.windows().Count(), 1u);
  // Closes the window without telling the form, which has to notice at its next run. The current
  // field survives this, as the "!" still lands in the second field.
  t_.console.windows().CloseDownTo(0);
  t_.display.Type("!").Key(key::kEsc);
  EXPECT_EQ(form.Run(t_.console), key::kEsc);
  EXPECT_EQ(t_.console.windows().Count(), 1u);
  EXPECT_EQ(b_, "!Jones Jr") << "the field is entered afresh, cursor at its start";
}

TEST_F(EntryNavigationTest, PromptsAndFieldsAreDrawnInTheWindow) {
  a_ = "Initial";
  // F9 is not among the exit keys, so the run carries on to Esc and the cursor stays where it was.
  t_.display.Key(key::kF9).Key(key::kEsc);
  EntryForm form(Spec());
  form.Run(t_.console);
  const Screen& shown = t_.display.shown();
  EXPECT_EQ(shown.Line(4).substr(2, 6), " Auth:");
  EXPECT_EQ(shown.Line(4).substr(9, 7), "Initial");
  // Field 1 holds the cursor and has the active colour; field 3, on screen row 7, has the colour
  // of a resting field.
  EXPECT_EQ(shown.At(4, 10).attr, kColourEntryForm.active);
  EXPECT_EQ(shown.At(7, 10).attr, kColourEntryForm.field);
  EXPECT_EQ(shown.Line(7).substr(2, 6), "Title:");
  EXPECT_EQ(shown.Line(2).substr(3, 11), " Add / Edit");
  EXPECT_EQ(shown.cursor_row(), 4);
  EXPECT_EQ(shown.cursor_col(), 10);
}

TEST_F(EntryNavigationTest, ActionFieldRunsWhenEnteredAndMouseMoves) {
  EntryFormSpec spec = Spec();
  int runs = 0;
  // A field with no buffer and an action in its place. The lambda counts through a reference, so
  // runs must outlive the form.
  spec.fields.push_back(EntryField{18, 8, 1, "", " Note:", 0, 1, nullptr, false, [&] { ++runs; }});
  // Click the note field (interior row 18 = screen row 20, column 8 = screen column 10),
  // then click the third field, type, then Tab into the note field again.
  t_.display.Click(20, 10).Click(7, 12).Type("Title").Key(key::kTab).Key(key::kEsc);
  EntryForm form(spec);
  form.Run(t_.console);
  // One run for the click and one for the Tab out of field 3. The click at column 12 falls on the
  // third position of an empty field, yet the text is stored without leading blanks.
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(c_, "Title");
  EXPECT_EQ(form.current_field(), 4);
}

TEST_F(EntryNavigationTest, PromptHotLetterDrawnAndAltMovesThere) {
  EntryFormSpec spec = Spec();
  // The tildes mark the hot letter and are not drawn, so the prompt still takes six columns. Alt
  // with a small 't' matches the capital in the prompt.
  spec.fields[2].prompt = "~T~itle:";
  t_.display.Key(key::Alt('t')).Type("Found").Key(key::kEsc);
  EntryForm form(spec);
  form.Run(t_.console);
  EXPECT_EQ(c_, "Found");
  EXPECT_EQ(t_.display.shown().Line(7).substr(2, 6), "Title:");
  EXPECT_EQ(t_.display.shown().At(7, 3).attr, kColourEntryForm.hot);
  EXPECT_EQ(t_.display.shown().At(7, 4).attr, kColourEntryForm.prompt);
}

TEST_F(EntryNavigationTest, RequiredFieldCannotBeLeftEmpty) {
  EntryFormSpec spec = Spec();
  spec.fields[0].required = true;
  // The Tab is refused with a beep and the cursor stays in field 1, but Esc still leaves the form
  // with the required field empty.
  t_.display.Key(key::kTab).Key(key::kEsc);
  EntryForm blocked(spec);
  blocked.Run(t_.console);
  EXPECT_EQ(blocked.current_field(), 1);
  EXPECT_GT(t_.display.beeps(), 0);
  t_.display.Type("x").Key(key::kTab).Key(key::kEsc);
  // The first run stored nothing in a_, so this form starts with the required field empty too, and
  // it is the typed "x" that lets the Tab through.
  EntryForm passes(spec);
  passes.Run(t_.console);
  EXPECT_EQ(passes.current_field(), 2);
}

}  // namespace
}  // namespace tomo::ui
