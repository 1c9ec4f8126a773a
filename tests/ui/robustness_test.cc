// Random input must never break an invariant: the key decoder on noise, the editors and
// forms on random keys (deterministic seeds, so a failure repeats).
#include <gtest/gtest.h>

#include <random>

#include <fstream>
#include "tests/ui/ui_test_support.h"

#include "tests/support/temp_dir.h"
#include "ui/browser.h"
#include "ui/entry_form.h"
#include "ui/key_decoder.h"
#include "ui/keys.h"
#include "ui/line_form.h"
#include "ui/memo.h"

namespace tomo::ui {
namespace {

using testing::ScriptedConsole;

// Keys that editors react to, and printable characters.
int RandomKey(std::mt19937& rng) {
  static const int kKeys[] = {key::kEnter,
                              key::kBackspace,
                              key::kDel,
                              key::kLeft,
                              key::kRight,
                              key::kUp,
                              key::kDown,
                              key::kHome,
                              key::kEnd,
                              key::kPgUp,
                              key::kPgDn,
                              key::kIns,
                              key::kTab,
                              key::kShiftTab,
                              key::kCtrlLeft,
                              key::kCtrlRight,
                              key::kCtrlHome,
                              key::kCtrlEnd,
                              key::kCtrlPgUp,
                              key::kCtrlPgDn,
                              key::Ctrl('B'),
                              key::Ctrl('N'),
                              key::Ctrl('O'),
                              key::Ctrl('Q'),
                              key::Ctrl('T'),
                              key::Ctrl('Y'),
                              key::Ctrl('R'),
                              key::Ctrl('V'),
                              key::Ctrl('K'),
                              'W',
                              'I',
                              'L',
                              ' ',
                              ' ',
                              ' '};
  // One key in four comes from the table; the others are characters, so that the text grows faster
  // than the editing keys remove it.
  std::uniform_int_distribution<int> pick(0, 3);
  if (pick(rng) == 0) {
    std::uniform_int_distribution<std::size_t> k(0, std::size(kKeys) - 1);
    return kKeys[k(rng)];
  }
  std::uniform_int_distribution<int> ch(32, 255);
  return ch(rng);
}

TEST(RobustnessTest, KeyDecoderOnNoise) {
  std::mt19937 rng(4);
  // These are pieces of escape sequences and of UTF-8 characters. Drawn at random, they often
  // start a sequence and then break it off, which plain random bytes would rarely do.
  const char alphabet[] = "\x1b[O;<~0123456789ABCDHFPQRSZMm^$\xc3\xa9\xe2\x94\x80\x7f\r\t";
  // sizeof counts the closing zero byte too, so the last usable index is two less.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
  std::uniform_int_distribution<int> any(0, 255), len(1, 16), coin(0, 3);
  KeyDecoder d(50);
  std::vector<Event> out;
  std::int64_t now = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    for (int i = len(rng); i > 0; --i) {
      bytes.push_back(coin(rng) == 0 ? static_cast<char>(any(rng)) : alphabet[pick(rng)]);
    }
    // The clock moves by 0, 30, 60 or 90, on both sides of the 50 given to the decoder, so an
    // unfinished sequence is sometimes continued in time and sometimes not.
    now += coin(rng) * 30;
    d.Feed(bytes, now, &out);
    d.Expire(now, &out);
  }
  // After a long silence nothing may stay pending: the decoder has to give out or drop what it
  // still holds.
  d.Expire(now + 1000, &out);
  EXPECT_FALSE(d.Pending());
  for (const Event& e : out) {
    if (e.kind == EventKind::kKey) {
      // Zero is never a key, and the codes fit in 16 bits.
      EXPECT_GE(e.key, 1);
      EXPECT_LT(e.key, 0x10000);
    } else {
      EXPECT_EQ(e.kind, EventKind::kMouse);
    }
  }
}

TEST(RobustnessTest, MemoNeverExceedsItsCapacityOrMargin) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    MemoEditor editor{MemoSpec{}};
    for (int i = 0; i < 4000; ++i) {
      editor.HandleKey(RandomKey(rng));
      // The checks follow every key, so a failure names the seed and the step that broke the rule.
      ASSERT_LE(editor.size(), 720u) << "seed " << seed << " key " << i;
      for (const std::string& line : editor.lines()) {
        // The limit is 73 and not the margin of 70, because a random Ctrl-O W can turn wrapping
        // off and lines then grow to the window's width.
        ASSERT_LE(line.size(), 73u) << "never wider than the window; seed " << seed;
      }
      // This has to be an ASSERT: the next line uses the cursor's line as an index.
      ASSERT_LT(editor.cursor_line(), static_cast<int>(editor.lines().size()));
      // Equal is allowed, since the cursor may stand just behind the last character.
      ASSERT_LE(editor.cursor_col(), static_cast<int>(editor.lines()[editor.cursor_line()].size()));
    }
    std::vector<std::string> note = MemoTextToLines(editor.Text(), 10, 70);
    EXPECT_LE(note.size(), 10u);
  }
}

TEST(RobustnessTest, FormsKeepResultsWithinTheirWidths) {
  for (unsigned seed = 1; seed <= 5; ++seed) {
    std::mt19937 rng(seed);
    ScriptedConsole t;
    for (int i = 0; i < 3000; ++i) {
      int k = RandomKey(rng);
      // Enter and PgDn are left out because the run is expected to last until the Esc queued at
      // the end.
      if (k != key::kEnter && k != key::kPgDn) t.display.Key(k);
    }
    t.display.Key(key::kEsc);
    std::string a = "start", b;
    LineForm line;
    line.Reset(0x70, 0x1F, ' ', true);
    line.AddField(1, 1, 12, 1, &a, 'U');
    line.AddField(1, 2, 5, 3, &b, 'N');
    EXPECT_EQ(line.Run(t.console), key::kEsc);
    EXPECT_LE(a.size(), 12u);
    EXPECT_LE(b.size(), 5u);
    // Whatever was typed, the field of type 'N' may hold only digits and the point.
    for (char c : b) EXPECT_NE(std::string("1234567890.").find(c), std::string::npos);

    // The second form gets its own console, so that keys left over from the first cannot reach it.
    ScriptedConsole u;
    // Here no key is filtered out, so the form may end before the Esc; for that reason its return
    // value is not checked.
    for (int i = 0; i < 3000; ++i) u.display.Key(RandomKey(rng));
    u.display.Key(key::kEsc);
    std::string f1 = "one two", f2, f3;
    EntryFormSpec spec;
    spec.window = WindowSpec::Framed(2, 2, 10, 60, 0x1F, 0x1F);
    // The widths 20, 6 and 10 are the limits checked below. The third field has no string, only an
    // action that does nothing, so random keys also pass over a field without text.
    spec.fields = {EntryField{1, 8, 20, "", "A:", 0, 1, &f1, false, {}},
                   EntryField{2, 8, 6, "9", "B:", 0, 1, &f2, false, {}},
                   EntryField{3, 8, 1, "", "C:", 0, 1, nullptr, false, [] {}},
                   EntryField{4, 8, 10, "!", "D:", 0, 1, &f3, false, {}}};
    EntryForm form(spec);
    form.Run(u.console);
    EXPECT_LE(f1.size(), 20u);
    EXPECT_LE(f2.size(), 6u);
    EXPECT_LE(f3.size(), 10u);
    // The field with the "!" format must not keep a lower-case letter from a to z.
    for (char c : f3) EXPECT_FALSE(c >= 'a' && c <= 'z');
  }
}

TEST(RobustnessTest, BrowserStaysInsideItsFile) {
  tomo::testing::TempDir dir;
  std::string text;
  // Line lengths run from 0 to 89, and every seventh line ends in LF alone, so a line end may be
  // one or two bytes long.
  for (int i = 0; i < 300; ++i) text += std::string(i % 90, 'x') + (i % 7 ? "\r\n" : "\n");
  // The last line has no line end, which the browser must handle at the end of the file.
  text += "no end";
  std::ofstream(dir / "f.txt", std::ios::binary) << text;
  std::mt19937 rng(9);
  const int keys[] = {key::kDown,     key::kUp,      key::kPgDn, key::kPgUp,  key::kCtrlPgDn,
                      key::kCtrlPgUp, key::Alt('H'), key::kLeft, key::kRight, key::kHome,
                      key::Ctrl('Q'), 'H',           'R',        'C',         key::Ctrl('L')};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(keys) - 1);
  BrowserSpec spec;
  spec.window_bytes = 256;  // many window changes on a small file
  FileBrowser b(spec);
  ASSERT_EQ(b.Open(dir / "f.txt"), platform::DosError::kNone);
  b.AddBinding(key::kEsc, 1);
  ScriptedConsole t;
  // The same browser is used in all rounds, so the position and the hex or text mode carry over
  // from one to the next.
  for (int round = 0; round < 80; ++round) {
    int last = 0;
    for (int i = 0; i < 10; ++i) t.display.Key(last = keys[pick(rng)]);
    // If Ctrl-Q came last it would swallow the Esc, and the run would not end with the code 1
    // bound to it.
    if (last == key::Ctrl('Q')) t.display.Key('R');  // a prefix takes the next key
    t.display.Key(key::kEsc);
    ASSERT_EQ(b.Run(t.console), 1);
    ASSERT_LT(b.top_offset(), b.file_size());
    if (b.hex()) {
      // In hex mode the top must stay on a row boundary, also after a switch from a text line that
      // starts anywhere.
      ASSERT_EQ(b.top_offset() % FileBrowser::kHexBytesPerRow, 0u);
    } else {
      ASSERT_TRUE(b.top_offset() == 0 || text[b.top_offset() - 1] == '\n') << "a line start";
      // The line number is counted anew from the whole text, as one more than the LFs before the
      // top, so a count that drifts in jumps or window changes is found.
      ASSERT_EQ(b.top_line(), 1 + std::count(text.begin(), text.begin() + b.top_offset(), '\n'));
    }
  }
  // However far the random keys jumped, one read may not exceed the window of 256 bytes.
  EXPECT_LE(b.largest_read(), 256u);
}

}  // namespace
}  // namespace tomo::ui
