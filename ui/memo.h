// The memo editor: a framed window in which a text of at most `capacity` bytes (720 for a
// record's note) is edited with word wrap. The text format is the note's: lines each ended
// by CR LF, the whole closed by character 26 (the closing 26 is not counted against the
// capacity, so ten full 70-character lines fit: 10 x (70 + 2) = 720). An edit that would
// make the text larger than the capacity is refused with a beep; a longer text given to
// SetText is kept whole (never cut), it only cannot grow.
//
// Keys: characters insert (or overwrite: Ins or ^V toggles); Return splits the line (with
// auto-indent the new line takes the blanks that start the old one); ^N inserts a line
// break after the cursor; Backspace, Del/^G; ^Y deletes the line; arrows and ^S ^D ^E ^X;
// Home/End and ^QS/^QD; PgUp/PgDn and ^R/^C; ^QR, Ctrl-Home, Ctrl-PgUp to the top; ^QC,
// Ctrl-End, Ctrl-PgDn to the end; Ctrl-Left/^A and Ctrl-Right/^F by words; ^OW toggles
// word wrap, ^OI auto-indent; ^QL restores the line as it was when the cursor came to it;
// ^B reformats the paragraph from the cursor line (word-wrap mode only). A left click
// places the cursor. The caller's exit keys (Esc, F1, ...) end Run and are returned.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ui/colours.h"
#include "ui/console.h"
#include "ui/keys.h"
#include "ui/screen.h"
#include "ui/window.h"

namespace tomo::ui {

struct MemoSpec {
  int left = 3, top = 13, right = 77, bottom = 22;  // framed window by corners
  std::string title = " Note ";
  Attr body = kWhiteOnBlue;
  Attr frame = kWhiteOnBlue;
  int frame_style = 1;
  std::size_t capacity = 720;
  int wrap_column = 70;  // right margin of word wrap (at most the interior width)
  int longest_line = 0;  // without word wrap: the longest line (0: the interior width)
  std::vector<int> exit_keys = {key::kEsc};
};

constexpr char kMemoEnd = 26;  // closes a memo text

class MemoEditor {
 public:
  explicit MemoEditor(const MemoSpec& spec);

  // Loads a text (CR LF or LF line ends; reading stops at character 26).
  void SetText(std::string_view text);
  // The text: every line followed by CR LF, then character 26.
  std::string Text() const;
  const std::vector<std::string>& lines() const { return lines_; }
  // Bytes counted against the capacity (the text without its closing 26).
  std::size_t size() const;

  // Opens the window, edits until an exit key (or ended input: Esc), closes the window and
  // returns the key. The text and cursor stay for the next Run.
  int Run(Console& console);
  // Applies one key as Run would (for the caller's own loops and for tests). Returns false
  // when the key was refused (capacity, or nothing to do) and beeps through console.
  bool HandleKey(int key);

  bool insert_mode() const { return insert_; }
  bool word_wrap() const { return wrap_; }
  bool auto_indent() const { return indent_; }
  int cursor_line() const { return line_; }  // 0-based
  int cursor_col() const { return col_; }    // 0-based

 private:
  struct State {
    std::vector<std::string> lines;
    int line, col;
  };
  bool Apply(int key);
  bool ApplyPrefixed(char prefix, int key);
  void InsertChar(char ch);
  void SplitLine(bool move_cursor);
  bool Backspace();
  bool Delete();
  bool CanJoin(int first) const;
  bool TypeChar(char ch);
  void WrapLine(int index);
  void Reformat();
  void WordLeft();
  void WordRight();
  void ClampCursor();
  void EnterLine();
  void Draw(Window& window);
  int MaxLineLength() const;

  MemoSpec spec_;
  int interior_cols_ = 0, interior_rows_ = 0;
  std::vector<std::string> lines_{""};
  int line_ = 0, col_ = 0, top_ = 0;
  bool insert_ = true, wrap_ = true, indent_ = false;
  char prefix_ = 0;  // ^O or ^Q waiting for its second key
  int saved_line_index_ = -1;
  std::string saved_line_;
  Console* console_ = nullptr;
};

// A memo text as at most max_lines lines of at most max_width characters each (further
// lines are dropped, longer lines cut): the note fields of a record.
std::vector<std::string> MemoTextToLines(std::string_view text, std::size_t max_lines,
                                         std::size_t max_width);
// Lines as a memo text: each followed by CR LF, then character 26.
std::string LinesToMemoText(const std::vector<std::string>& lines);

}  // namespace tomo::ui
