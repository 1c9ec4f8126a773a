/*
 * Runs a form of single-line text fields on the console. Run takes the fields in turn and lets
 * EditField handle the keys of one field; the key that ended the field then decides whether the
 * form ends or which field comes next. EditField works on a padded copy of the field's text and
 * writes the result through the caller's pointer on leaving. The free functions drive one shared
 * form, so the calls go reset, add fields, run, and each buffer must stay alive until the run is
 * over.
 */
#include "ui/line_form.h"

#include <algorithm>
#include <cstring>

#include "ui/keys.h"

namespace tomo::ui {
namespace {

constexpr char kHiddenShown = '*';
constexpr const char* kNumericChars = "1234567890.";
constexpr int kFirstTypable = 28;

// The character a picture makes of a typed one, or -1 when the picture refuses it.
int Accept(char picture, int ch) {
  switch (picture) {
    case 'L':
    case 'H':
      return ch;
    case 'U':
      return (ch >= 'a' && ch <= 'z') ? ch - 'a' + 'A' : ch;
    case 'N':
      // strchr would also match its terminating zero for ch 0, but EditField passes only codes
      // from kFirstTypable up.
      return (ch < 128 && std::strchr(kNumericChars, ch) != nullptr) ? ch : -1;
    default:
      return -1;
  }
}

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// Esc is not listed because it ends a field only when esc_ends_ is set, which EditField tests
// itself.
bool EndsField(int k) {
  return k == key::kEnter || k == key::kUp || k == key::kPgUp || k == key::kDown || k == key::kPgDn;
}

}  // namespace

void LineForm::Reset(Attr edit_colour, Attr done_colour, char pad, bool esc_ends) {
  edit_colour_ = edit_colour;
  done_colour_ = done_colour;
  pad_ = pad;
  esc_ends_ = esc_ends;
  fields_.clear();
}

bool LineForm::AddField(int col, int row, int width, int mode, std::string* buffer, char picture) {
  if (buffer == nullptr || static_cast<int>(fields_.size()) >= kMaxFields) return false;
  FormField f{col, row, std::clamp(width, 1, kMaxText), mode, buffer, picture};
  if (mode == 3) buffer->clear();
  // The caller's own string is cut here, before any editing.
  if (static_cast<int>(buffer->size()) > kMaxText) buffer->resize(kMaxText);
  fields_.push_back(f);
  return true;
}

void LineForm::DrawField(Screen& screen, const FormField& f, const std::string& work, int length,
                         Attr attr) const {
  std::string shown = work.substr(0, f.width);
  if (f.picture == 'H') {
    // Stars stop at length, so the pad still shows how much was typed. Indexing up to width is
    // valid because work is never shorter than the field.
    for (int i = 0; i < f.width; ++i) shown[i] = i < length ? kHiddenShown : pad_;
  }
  screen.Write(f.row, f.col, shown, attr);
}

int LineForm::EditField(Console& console, FormField& f) {
  Screen& screen = console.screen();
  const int width = f.width;
  std::string work = f.buffer->substr(0, kMaxText);
  int length = static_cast<int>(work.size());
  // From here work keeps its size: each deletion appends one pad character. length alone tells
  // text from padding.
  work.resize(std::max(width, length), pad_);
  int cursor = 1;
  bool insert = false;
  DrawField(screen, f, work, length, edit_colour_);
  screen.SetCursorShape(CursorShape::kUnderline);
  int k = 0;
  for (;;) {
    screen.SetCursor(f.row, f.col + cursor - 1);
    k = console.ReadKey();
    if (console.ended()) {
      // Ended input counts as Esc even when esc_ends_ is off; otherwise Run would go on asking for
      // keys.
      k = key::kEsc;
      break;
    }
    if (EndsField(k) || (k == key::kEsc && esc_ends_)) break;
    if (k == key::kBackspace) {
      if (cursor > 1) {
        // cursor is 1-based, so the character before it has index cursor - 2. With "ABC" and
        // cursor 4, index 2 goes, length becomes 2 and cursor 3.
        work.erase(cursor - 2, 1);
        work.push_back(pad_);
        if (cursor - 1 <= length) --length;
        --cursor;
      }
    } else if (k == key::kDel) {
      if (cursor <= static_cast<int>(work.size())) {
        work.erase(cursor - 1, 1);
        work.push_back(pad_);
        if (cursor <= length) --length;  // the text got shorter
      }
    } else if (k == key::kHome) {
      cursor = 1;
    } else if (k == key::kEnd) {
      // The cursor may stand one past the last cell when the field is full; typing is then
      // ignored, while Backspace still works.
      cursor = std::min(length + 1, width + 1);
    } else if (k == key::kLeft) {
      if (cursor > 1) --cursor;
    } else if (k == key::kRight) {
      if (cursor < width) ++cursor;
    } else if (k == key::kIns) {
      insert = !insert;
      screen.SetCursorShape(insert ? CursorShape::kBlock : CursorShape::kUnderline);
    } else if (k >= kFirstTypable && k <= 255 && cursor <= width) {
      int ch = Accept(f.picture, k);
      if (ch < 0) continue;
      if (insert) {
        // Shifts from the right so that nothing is overwritten before it is copied; in a full
        // field the last visible character drops out. Width 5, "ABC", X typed at cursor 2: C and B
        // move right and the result is "AXBC", length 4.
        for (int i = width - 1; i >= cursor; --i) work[i] = work[i - 1];
        if (length < width) ++length;
      }
      work[cursor - 1] = static_cast<char>(ch);
      length = std::max(length, cursor);
      ++cursor;
    } else {
      continue;
    }
    DrawField(screen, f, work, length, edit_colour_);
  }
  DrawField(screen, f, work, length, done_colour_);
  // The text reaches at least to the character before the cursor (blanks moved over with
  // Right count, as typed spaces would).
  length = std::max(length, cursor - 1);
  // This runs for Esc too, so leaving with Esc keeps the edits made in the field.
  std::string result = work.substr(0, length);
  *f.buffer = f.mode == 3 ? Trim(result) : result;
  return k;
}

int LineForm::Run(Console& console) {
  if (fields_.empty()) return key::kEnter;
  int n = static_cast<int>(fields_.size());
  int i = 0;
  CursorShape old_shape = console.screen().cursor_shape();
  int last = key::kEsc;
  for (;;) {
    // Coming back to a field starts from its stored result, since mode 3 empties the buffer only
    // in AddField.
    last = EditField(console, fields_[i]);
    if (last == key::kEsc || last == key::kPgDn) break;
    if (last == key::kEnter) {
      if (i == n - 1) break;
      ++i;
    } else if (last == key::kDown) {
      i = (i + 1) % n;
    } else if (last == key::kUp) {
      // Adding n first keeps the value from going negative: with 3 fields, 0 becomes 2.
      i = (i + n - 1) % n;
    }  // PgUp: the same field again
  }
  console.screen().SetCursorShape(old_shape);
  return last;
}

LineForm& TheLineForm() {
  static LineForm form;
  return form;
}

void FormReset(Attr edit_colour, Attr done_colour, char pad, bool esc_ends) {
  TheLineForm().Reset(edit_colour, done_colour, pad, esc_ends);
}

void FormAddField(int col, int row, int width, int mode, std::string* buffer, char picture) {
  TheLineForm().AddField(col, row, width, mode, buffer, picture);
}

void FormAddTextField(int col, int row, int width, std::string* buffer) {
  FormAddField(col, row, width, 3, buffer, 'L');
}

void FormAddHiddenField(int col, int row, int width, std::string* buffer) {
  FormAddField(col, row, width, 3, buffer, 'H');
}

void FormRun(int* last_key) {
  int k = TheLineForm().Run(CurrentConsole());
  if (last_key != nullptr) *last_key = k;
}

}  // namespace tomo::ui
