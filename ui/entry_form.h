// Data-entry screens: a framed window with prompts and fields placed by interior row and
// column, each field with a width and a picture, edited with the form's own keys:
//   Tab/^I, Return, Down: next field     Shift-Tab, Up: previous field
//   Ctrl-PgUp/^QR: first field           Ctrl-PgDn/^QC: last field
//   Ctrl-Right/^F, Ctrl-Left/^A: by words  End/^QD, Home/^QS: end, start of the field
//   ^T: delete the word right of the cursor   ^Y: clear the field
//   ^R: restore the field as it was when the cursor came to it
//   Ctrl-End/^QY: delete to the end        Ctrl-Home: delete from the start to the cursor
//   Left/^S, Right/^D, Backspace, Del/^G, Ins/^V (insert mode, on at the start)
// Picture characters (one per position; a shorter picture repeats its last character):
//   X any character, ! upper-cased, 9 a digit, # a digit, blank, sign or point, A a letter.
// The caller's exit keys (Esc, Alt-V, F1, ...) end Run and are returned; a second Run goes
// on in the same field. A field with an action runs it whenever it is entered (by key or
// mouse); a left click on a field moves there. A prompt may mark a hot letter between
// tildes (" ~A~uth:"): it is drawn in the hot colour and Alt + the letter moves to the
// field. A required field cannot be left empty by moving to another field (the exit keys
// still end the form). A field wider than the window's room to its right shows the part
// around the cursor while it is edited, and its start otherwise.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/colours.h"
#include "ui/console.h"
#include "ui/keys.h"
#include "ui/screen.h"
#include "ui/window.h"

namespace tomo::ui {

struct EntryField {
  int row = 1, col = 1;  // interior row and column of the input
  int width = 1;
  std::string picture;  // empty: all X
  std::string prompt;   // drawn at (prompt_row, prompt_col); row 0 = the field's row
  int prompt_row = 0, prompt_col = 1;
  std::string* buffer = nullptr;  // initial text in, result out; null for action fields
  bool required = false;
  std::function<void()> action;  // run when the field is entered
};

// Prompts, fields, the current field, and the hot letter of a prompt.
struct EntryFormColours {
  Attr prompt, field, active, hot;
};
constexpr EntryFormColours kColourEntryForm{MakeAttr(14, 1), kWhiteOnBlue, MakeAttr(0, 7),
                                            MakeAttr(12, 1)};
constexpr EntryFormColours kMonochromeEntryForm{7, 7, 112, 15};

struct EntryFormSpec {
  WindowSpec window;
  std::vector<EntryField> fields;
  EntryFormColours colours = kColourEntryForm;
  std::vector<int> exit_keys = {key::kEsc};
};

class EntryForm {
 public:
  explicit EntryForm(EntryFormSpec spec);
  ~EntryForm();
  EntryForm(const EntryForm&) = delete;
  EntryForm& operator=(const EntryForm&) = delete;

  // Opens the window (first call) and edits until an exit key or ended input (Esc); stores
  // the current field's text in its buffer and returns the key. Buffers hold the texts of
  // every field that was left.
  int Run(Console& console);
  // Closes the window (also done by the destructor).
  void Dispose();
  int current_field() const { return current_ + 1; }  // 1-based
  bool insert_mode() const { return insert_; }

 private:
  void Draw();
  void DrawField(int index);
  void Enter(int index);
  // The current field's text into its buffer, when it differs from what the buffer holds.
  void StoreCurrent();
  void Leave();
  void MoveTo(int index);
  bool ApplyKey(int key);
  bool ApplyQuick(int key);
  bool TypeChar(int ch);
  int PictureAccept(int position, int ch) const;
  // A field may be wider than the window's room to its right: the columns of it shown, and
  // the first position shown (the view follows the cursor of the field being edited).
  int VisibleWidth(const EntryField& f) const;
  int ViewOffset(int index) const;

  EntryFormSpec spec_;
  Console* console_ = nullptr;
  Window* window_ = nullptr;
  std::uint64_t window_serial_ = 0;
  int current_ = 0;
  std::string text_;      // the current field's working text
  std::string original_;  // as it was when the field was entered
  int cursor_ = 0;        // 0-based position in text_
  bool insert_ = true;
  bool quick_ = false;  // ^Q waits for its second key
  bool entered_ = false;
};

}  // namespace tomo::ui
