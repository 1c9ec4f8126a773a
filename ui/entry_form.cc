/*
 * Edits the fields of a form in a window: Run takes events from the Console, ApplyKey turns keys
 * into edits or moves, and TypeChar passes typed characters through the field's picture. Edits go
 * to the working copy text_, which Enter loads from the caller's buffer and StoreCurrent writes
 * back when the field is left or Run ends. Moves between fields go through MoveTo, which may
 * refuse. Run must set window_ before anything is drawn or measured. While the window stays open,
 * the next Run finds the text, cursor and modes as they were.
 */
#include "ui/entry_form.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "ui/hot_label.h"

namespace tomo::ui {
namespace {

constexpr const char* kNumericChars = "0123456789 +-.";

}  // namespace

EntryForm::EntryForm(EntryFormSpec spec) : spec_(std::move(spec)) {
  // A width of at least 1 keeps the bounds of the clamp in VisibleWidth in order and makes width -
  // 1 a valid last position.
  for (EntryField& f : spec_.fields) f.width = std::max(1, f.width);
}

EntryForm::~EntryForm() {
  Dispose();
}

void EntryForm::Dispose() {
  // The window is closed by serial because window_ may point to one the caller has already closed.
  // The Console must outlive the form, since the destructor comes here too.
  if (console_ != nullptr) console_->windows().Close(window_serial_);
  window_ = nullptr;
}

// Gives the character to store, which may differ from the typed one, or -1 to refuse it. With
// picture "A9", position 0 takes a letter, and positions 1, 2 and later take digits.
int EntryForm::PictureAccept(int position, int ch) const {
  const std::string& p = spec_.fields[current_].picture;
  char pc = p.empty() ? 'X' : p[std::min<std::size_t>(position, p.size() - 1)];
  // The character-class calls are for ASCII only. From 128 up, '9' and '#' refuse a byte, 'A'
  // takes it as a letter and '!' leaves its case alone.
  bool ascii = ch < 128;
  switch (pc) {
    case '!':
      return (ascii && std::islower(ch)) ? std::toupper(ch) : ch;
    case '9':
      return (ascii && std::isdigit(ch)) ? ch : -1;
    case '#':
      return (ascii && std::strchr(kNumericChars, ch) != nullptr) ? ch : -1;
    case 'A':
      return (ascii && std::isalpha(ch)) || ch >= 128 ? ch : -1;
    default:
      return ch;
  }
}

int EntryForm::VisibleWidth(const EntryField& f) const {
  // With 40 interior columns, a field at column 30 shows at most 40 - 30 + 1 = 11 characters, and
  // at least one is shown.
  return std::clamp(window_->interior_cols() - f.col + 1, 1, f.width);
}

int EntryForm::ViewOffset(int index) const {
  if (index != current_ || !entered_) return 0;
  const EntryField& f = spec_.fields[index];
  // Scrolls just far enough to keep the cursor in the last shown column: width 40, 20 columns
  // shown and cursor 30 give 30 - 19 = 11, so positions 11 to 30 are visible.
  return std::max(0, std::min(cursor_, f.width - 1) - (VisibleWidth(f) - 1));
}

void EntryForm::DrawField(int index) {
  const EntryField& f = spec_.fields[index];
  std::string shown = index == current_ && entered_ ? text_ : (f.buffer ? *f.buffer : "");
  if (!f.buffer) shown.clear();
  // Padding to the full width blanks out old characters on the screen and keeps the view offset
  // within the string.
  shown.resize(f.width, ' ');
  window_->Write(f.row, f.col, std::string_view(shown).substr(ViewOffset(index), VisibleWidth(f)),
                 index == current_ ? spec_.colours.active : spec_.colours.field);
}

void EntryForm::Draw() {
  for (const EntryField& f : spec_.fields) {
    if (f.prompt.empty()) continue;
    HotLabel label = ParseHotLabel(f.prompt);
    int row = f.prompt_row > 0 ? f.prompt_row : f.row;
    window_->Write(row, f.prompt_col, label.text, spec_.colours.prompt);
    if (label.pos >= 0) {
      window_->Write(row, f.prompt_col + label.pos, std::string(1, label.hot), spec_.colours.hot);
    }
  }
  for (int i = 0; i < static_cast<int>(spec_.fields.size()); ++i) DrawField(i);
}

void EntryForm::Enter(int index) {
  current_ = index;
  EntryField& f = spec_.fields[index];
  text_ = f.buffer ? f.buffer->substr(0, f.width) : "";
  original_ = text_;
  cursor_ = 0;
  // Must be set before DrawField, which otherwise shows the buffer instead of text_.
  entered_ = true;
  DrawField(index);
  if (f.action) {
    f.action();
    DrawField(index);
  }
}

void EntryForm::StoreCurrent() {
  EntryField& f = spec_.fields[current_];
  // A field moved through without a change keeps its text as it was, trailing blanks
  // included: only an edit is written back (without its trailing blanks).
  if (!f.buffer || text_ == std::string_view(*f.buffer).substr(0, f.width)) return;
  // Typed "AB" followed by two blanks is stored as "AB"; a text of blanks alone is stored as
  // empty.
  std::string t = text_;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  *f.buffer = t;
}

void EntryForm::Leave() {
  // Stores first: once entered_ is false, DrawField reads the buffer, which must already hold the
  // edit.
  StoreCurrent();
  entered_ = false;
  int old = current_;
  DrawField(old);
}

void EntryForm::MoveTo(int index) {
  int n = static_cast<int>(spec_.fields.size());
  // Wraps at both ends: with 5 fields, -1 becomes 4 and 5 becomes 0. The added n is needed because
  // % keeps the sign of a negative index.
  index = (index % n + n) % n;
  const EntryField& f = spec_.fields[current_];
  if (f.required && f.buffer && text_.find_first_not_of(' ') == std::string::npos) {
    console_->Beep();  // a required field stays until it holds something
    return;
  }
  // Leave must run before current_ changes, because StoreCurrent writes text_ to the buffer of
  // field current_.
  Leave();
  current_ = index;
  DrawField(current_);
  Enter(index);
}

bool EntryForm::TypeChar(int ch) {
  const EntryField& f = spec_.fields[current_];
  if (!f.buffer || cursor_ >= f.width) return false;
  int accepted = PictureAccept(cursor_, ch);
  if (accepted < 0) return false;
  // Past the last character, overwrite mode appends too. With the cursor at 1 in "ABC", X gives
  // "AXBC" in insert mode and "AXC" in overwrite mode.
  if (insert_ || cursor_ >= static_cast<int>(text_.size())) {
    // A full field refuses an insertion rather than pushing its last character out.
    if (static_cast<int>(text_.size()) >= f.width) return false;
    text_.insert(text_.begin() + cursor_, static_cast<char>(accepted));
  } else {
    text_[cursor_] = static_cast<char>(accepted);
  }
  ++cursor_;
  return true;
}

bool EntryForm::ApplyQuick(int k) {
  char c = 0;
  // The second key counts the same with or without Ctrl: ^Y is 25, and 'A' + 24 is 'Y', as for a
  // typed y.
  if (k >= 1 && k <= 26) c = static_cast<char>('A' + k - 1);
  if (k < 128 && std::isalpha(k)) c = static_cast<char>(std::toupper(k));
  switch (c) {
    case 'R':
      MoveTo(0);
      return true;
    case 'C':
      MoveTo(static_cast<int>(spec_.fields.size()) - 1);
      return true;
    case 'D':
      cursor_ = static_cast<int>(text_.size());
      return true;
    case 'S':
      cursor_ = 0;
      return true;
    case 'Y':
      // Relies on cursor_ staying between 0 and the text's length, which every edit must preserve:
      // erase throws when its start lies beyond the end.
      text_.erase(cursor_);
      return true;
    default:
      return false;
  }
}

bool EntryForm::ApplyKey(int k) {
  if (quick_) {
    // Cleared before the lookup, so an unknown second key also ends the ^Q prefix.
    quick_ = false;
    return ApplyQuick(k);
  }
  int len = static_cast<int>(text_.size());
  int n = static_cast<int>(spec_.fields.size());
  auto is_word = [&](int i) { return text_[i] != ' '; };
  switch (k) {
    case key::Ctrl('Q'):
      quick_ = true;
      return true;
    case key::kTab:
    case key::kEnter:
    case key::kDown:
      MoveTo(current_ + 1);
      return true;
    case key::kShiftTab:
    case key::kUp:
      MoveTo(current_ - 1);
      return true;
    case key::kCtrlPgUp:
      MoveTo(0);
      return true;
    case key::kCtrlPgDn:
      MoveTo(n - 1);
      return true;
    case key::kHome:
      cursor_ = 0;
      return true;
    case key::kEnd:
      cursor_ = len;
      return true;
    case key::kLeft:
    case key::Ctrl('S'):
      if (cursor_ > 0) --cursor_;
      return true;
    case key::kRight:
    case key::Ctrl('D'):
      if (cursor_ < len) ++cursor_;
      return true;
    // Skips the rest of the word, then the blanks: from 1 in "AB  CD" the cursor stops at 4.
    case key::kCtrlRight:
    case key::Ctrl('F'):
      while (cursor_ < len && is_word(cursor_)) ++cursor_;
      while (cursor_ < len && !is_word(cursor_)) ++cursor_;
      return true;
    // Goes the other way, blanks first and then the word: from 4 in "AB  CD" it reaches 0.
    case key::kCtrlLeft:
    case key::Ctrl('A'):
      while (cursor_ > 0 && !is_word(cursor_ - 1)) --cursor_;
      while (cursor_ > 0 && is_word(cursor_ - 1)) --cursor_;
      return true;
    case key::kBackspace:
      if (cursor_ == 0) return false;
      text_.erase(--cursor_, 1);
      return true;
    case key::kDel:
    case key::Ctrl('G'):
      if (cursor_ >= len) return false;
      text_.erase(cursor_, 1);
      return true;
    // The blanks after the word go too: at 0, "AB  CD" becomes "CD". On a blank, only the blanks
    // up to the next word are deleted.
    case key::Ctrl('T'): {
      int end = cursor_;
      while (end < len && is_word(end)) ++end;
      while (end < len && !is_word(end)) ++end;
      text_.erase(cursor_, end - cursor_);
      return true;
    }
    case key::Ctrl('Y'):
      text_.clear();
      cursor_ = 0;
      return true;
    case key::Ctrl('R'):
      text_ = original_;
      cursor_ = 0;
      return true;
    case key::kCtrlEnd:
      text_.erase(cursor_);
      return true;
    case key::kCtrlHome:
      text_.erase(0, cursor_);
      cursor_ = 0;
      return true;
    case key::kIns:
    case key::Ctrl('V'):
      insert_ = !insert_;
      return true;
    default:
      if (k >= 32 && k <= 255) return TypeChar(k);
      if (char letter = key::AltChar(k); letter != 0) {
        // When prompts share a hot letter, the first field in order wins. The key counts as
        // handled even if MoveTo refuses the move.
        for (int i = 0; i < n; ++i) {
          if (MatchesHotKey(letter, ParseHotLabel(spec_.fields[i].prompt).hot)) {
            MoveTo(i);
            return true;
          }
        }
      }
      return false;
  }
}

int EntryForm::Run(Console& console) {
  // Returns before a window is opened, since the rest of the form indexes fields with current_.
  if (spec_.fields.empty()) return key::kEsc;
  // The window may have been closed by the caller (closing windows down to a level): then
  // the form is drawn again in a new one.
  window_ = console_ == &console && window_serial_ != 0 ? console.windows().Find(window_serial_)
                                                        : nullptr;
  bool first = window_ == nullptr;
  if (first) {
    window_ = &console.windows().Open(spec_.window);
    window_serial_ = window_->serial();
    Draw();
  }
  console_ = &console;
  Screen& screen = console.screen();
  // In a new window the field is entered afresh: text_ is reloaded, the cursor returns to 0 and
  // the field's action runs again.
  if (first || !entered_) Enter(current_);
  bool mouse_was_shown = console.mouse_shown();
  console.ShowMouse();
  int result = key::kEsc;
  for (;;) {
    const EntryField& f = spec_.fields[current_];
    DrawField(current_);
    // In a full field cursor_ equals the width, one past the last cell, so the shown cursor is
    // held on the last one: width 10 and cursor_ 10 give f.col + 9 when nothing is scrolled.
    screen.SetCursor(
        window_->ScreenRow(f.row),
        window_->ScreenCol(f.col + std::min(cursor_, f.width - 1) - ViewOffset(current_)));
    screen.SetCursorShape(insert_ ? CursorShape::kBlock : CursorShape::kUnderline);
    Event e = console.NextEvent();
    if (e.kind == EventKind::kEnd) break;
    if (e.kind == EventKind::kMouse) {
      if (!e.IsPress(MouseButton::kLeft)) continue;
      for (int i = 0; i < static_cast<int>(spec_.fields.size()); ++i) {
        const EntryField& g = spec_.fields[i];
        int row = window_->ScreenRow(g.row), col = window_->ScreenCol(g.col);
        if (e.mouse.row == row && e.mouse.col >= col && e.mouse.col < col + VisibleWidth(g)) {
          // Turns a screen column into a text position: in a field scrolled by 11, a click on its
          // fifth column gives 4 + 11 = 15, or the end of a shorter text.
          const int offset = ViewOffset(i);
          if (i != current_) MoveTo(i);
          // MoveTo may have stayed on a blank required field; the cursor then keeps its place
          // there.
          if (current_ == i)
            cursor_ = std::min(e.mouse.col - col + offset, static_cast<int>(text_.size()));
          break;
        }
      }
      continue;
    }
    if (e.kind != EventKind::kKey) continue;
    // After ^Q an exit key is taken as the second key and does not end the form. Otherwise exit
    // keys come before the form's own keys, so the caller can claim one of those.
    if (!quick_ &&
        std::find(spec_.exit_keys.begin(), spec_.exit_keys.end(), e.key) != spec_.exit_keys.end()) {
      result = e.key;
      break;
    }
    // A second ^Q names no command and makes ApplyKey return false; this test keeps it silent.
    if (!ApplyKey(e.key) && e.key != key::Ctrl('Q')) console.Beep();
  }
  if (!mouse_was_shown) console.HideMouse();
  // The current field's text goes to its buffer; editing goes on there at the next Run.
  StoreCurrent();
  return result;
}

}  // namespace tomo::ui
