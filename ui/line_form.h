// The line-input form: one or more single-line fields at fixed screen positions, each with
// a width and a picture letter:
//   L any character; U any character, a to z upper-cased; N only "1234567890.";
//   H any character, shown as "*"; any other letter accepts nothing.
// Field modes: 3 empties the buffer when the field is added and removes leading and
// trailing blanks from the result; modes 1 and 2 keep the buffer and its blanks.
// Keys inside a field: Backspace, Del, Home, End, Left, Right, Ins (insert mode, off at the
// start of every field; block cursor in insert mode, underline otherwise), characters 28 to
// 255. A field is left with Enter, Up, PgUp, Down, PgDn or Esc (Esc only when the form's
// Esc-ends flag is set). The form: Enter on the last field, PgDn and Esc end it; Enter
// otherwise and Down go to the next field (after the last, the first), Up to the previous
// (before the first, the last), PgUp edits the same field again.
#pragma once

#include <string>
#include <vector>

#include "ui/console.h"
#include "ui/screen.h"

namespace tomo::ui {

struct FormField {
  int col = 1, row = 1;  // whole-screen position, 1-based
  int width = 1;         // 1 to 255
  int mode = 3;
  std::string* buffer = nullptr;  // initial text in, result out (at most 255 characters)
  char picture = 'L';
};

class LineForm {
 public:
  static constexpr int kMaxFields = 255;
  static constexpr int kMaxText = 255;

  // Sets colours, pad character and the Esc flag, and empties the field list.
  void Reset(Attr edit_colour, Attr done_colour, char pad, bool esc_ends);
  // Appends a field; mode 3 empties the buffer. Width is clamped to 1..255. Returns false
  // (and adds nothing) when the form already holds 255 fields or buffer is null.
  bool AddField(int col, int row, int width, int mode, std::string* buffer, char picture);
  // Edits the fields until the form ends; returns the key that ended it (13 Enter, 27 Esc
  // or 337 PgDn; Esc when the input ended). The buffers hold the results.
  int Run(Console& console);
  std::size_t field_count() const { return fields_.size(); }

 private:
  int EditField(Console& console, FormField& field);
  void DrawField(Screen& screen, const FormField& field, const std::string& work, int length,
                 Attr attr) const;

  Attr edit_colour_ = 0x70;
  Attr done_colour_ = 0x07;
  char pad_ = ' ';
  bool esc_ends_ = true;
  std::vector<FormField> fields_;
};

// The program's one form (edit colour 70h, done colour 07h, pad blank, Esc ends at start),
// driven on CurrentConsole().
LineForm& TheLineForm();
void FormReset(Attr edit_colour, Attr done_colour, char pad, bool esc_ends);
void FormAddField(int col, int row, int width, int mode, std::string* buffer, char picture);
// Mode 3 and picture "L"; mode 3 and picture "H".
void FormAddTextField(int col, int row, int width, std::string* buffer);
void FormAddHiddenField(int col, int row, int width, std::string* buffer);
void FormRun(int* last_key);

}  // namespace tomo::ui
