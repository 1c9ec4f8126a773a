/*
 * Edits a short text held as a vector of lines without their line ends, in a framed window. Run
 * draws, reads an event and passes keys to HandleKey, which clamps the cursor, snapshots the
 * state, lets Apply change it and puts the old state back if the text outgrew its capacity. Apply
 * and its helpers work directly on the shared lines and cursor, and rely on two rules: there is at
 * least one line, and the cursor is inside the text when a key starts. Two-key commands are
 * remembered in prefix_ between calls.
 */
#include "ui/memo.h"

#include <algorithm>
#include <cctype>

namespace tomo::ui {
namespace {

constexpr std::size_t kLineEnd = 2;  // CR LF
constexpr int kTabWidth = 8;

// Everything but a blank belongs to a word, so punctuation moves along with the letters next to
// it.
bool IsWordChar(char c) {
  return c != ' ';
}

}  // namespace

MemoEditor::MemoEditor(const MemoSpec& spec) : spec_(spec) {
  // The frame takes one column on each side: corners 3 and 77 leave 77 - 3 - 1 = 73 columns. At
  // least one column and row remain, since later arithmetic depends on it.
  interior_cols_ = std::max(1, spec.right - spec.left - 1);
  interior_rows_ = std::max(1, spec.bottom - spec.top - 1);
  if (spec_.wrap_column <= 0 || spec_.wrap_column > interior_cols_) {
    spec_.wrap_column = interior_cols_;
  }
}

int MemoEditor::MaxLineLength() const {
  if (wrap_) return spec_.wrap_column;
  return spec_.longest_line > 0 ? std::min(spec_.longest_line, interior_cols_) : interior_cols_;
}

void MemoEditor::SetText(std::string_view text) {
  lines_.clear();
  std::string current;
  // open records that characters followed the last line feed. A text ending in a line feed thus
  // gets no extra empty line, while an unfinished last line is still kept.
  bool open = false;
  for (char ch : text) {
    if (ch == kMemoEnd) break;
    if (ch == '\r') continue;
    if (ch == '\n') {
      lines_.push_back(current);
      current.clear();
      open = false;
      continue;
    }
    current.push_back(ch);
    open = true;
  }
  if (open) lines_.push_back(current);
  // The rest of the class indexes lines_[line_] without a check, so an empty text still gets one
  // line.
  if (lines_.empty()) lines_.push_back("");
  line_ = col_ = top_ = 0;
  // No line has index -1, so the next key takes a fresh copy for ^QL.
  saved_line_index_ = -1;
}

std::string MemoEditor::Text() const {
  return LinesToMemoText(lines_);
}

std::size_t MemoEditor::size() const {
  std::size_t n = 0;
  for (const std::string& l : lines_) n += l.size() + kLineEnd;
  return n;
}

void MemoEditor::ClampCursor() {
  // The line must be settled first because the column limit is that line's length. A column equal
  // to the length is valid: it is the place after the last character.
  line_ = std::clamp(line_, 0, static_cast<int>(lines_.size()) - 1);
  col_ = std::clamp(col_, 0, static_cast<int>(lines_[line_].size()));
}

void MemoEditor::EnterLine() {
  // Runs before each key, so the copy is taken before the first edit on a line; further keys on
  // the same index leave it alone.
  if (saved_line_index_ != line_) {
    saved_line_index_ = line_;
    saved_line_ = lines_[line_];
  }
}

// Breaks lines_[index] at the right margin: the last blank at or before the margin, or the
// margin itself for a word longer than a line. The cursor follows its character.
void MemoEditor::WrapLine(int index) {
  const int margin = spec_.wrap_column;
  while (index < static_cast<int>(lines_.size()) &&
         static_cast<int>(lines_[index].size()) > margin) {
    std::string& l = lines_[index];
    // Searching from index margin itself lets a line of exactly margin characters end before a
    // blank. With margin 10, "hello brave world" breaks at 5 into "hello" and "brave world"; that
    // tail has 11 characters, so the next pass splits it into "brave" and "world".
    int brk = static_cast<int>(l.rfind(' ', margin));
    // A blank at index 0 does not count as a break, since it would leave an empty head; the line
    // is then cut at the margin. At a real break the blank itself is dropped.
    int tail_start = brk > 0 ? brk + 1 : margin;
    int head_end = brk > 0 ? brk : margin;
    // Both parts are copied before lines_ changes: the insert below may move the strings and leave
    // l dangling.
    std::string tail = l.substr(tail_start);
    std::string head = l.substr(0, head_end);
    while (!head.empty() && head.back() == ' ') head.pop_back();
    lines_[index] = head;
    lines_.insert(lines_.begin() + index + 1, tail);
    if (line_ == index && col_ >= tail_start) {
      line_ = index + 1;
      col_ -= tail_start;
    } else if (line_ == index && col_ > static_cast<int>(head.size())) {
      // The cursor stood among the blanks trimmed from the head, so it goes to the head's new end.
      col_ = static_cast<int>(head.size());
    } else if (line_ > index) {
      ++line_;
    }
    // The tail may still be too long and is checked next. It stays a line of its own and is not
    // merged with the line that followed.
    ++index;
  }
}

void MemoEditor::InsertChar(char ch) {
  std::string& l = lines_[line_];
  if (insert_ || col_ >= static_cast<int>(l.size())) {
    l.insert(l.begin() + col_, ch);
  } else {
    l[col_] = ch;
  }
  // The cursor moves past the character before wrapping, so WrapLine can carry it to the new line.
  // A blank typed at the end of a full 70-column line leaves the cursor at column 0 of a new empty
  // line.
  ++col_;
  if (wrap_) WrapLine(line_);
}

void MemoEditor::SplitLine(bool move_cursor) {
  std::string& l = lines_[line_];
  std::string tail = l.substr(col_);
  l.erase(col_);
  std::string indent;
  if (indent_ && move_cursor) {
    std::size_t n = l.find_first_not_of(' ');
    // l already ends at the cursor, so only blanks left of it are copied. With four leading blanks
    // and the cursor at column 2, two are copied and two come with the tail, and the text keeps
    // its column.
    indent = l.substr(0, n == std::string::npos ? l.size() : n);
  }
  lines_.insert(lines_.begin() + line_ + 1, indent + tail);
  if (move_cursor) {
    ++line_;
    col_ = static_cast<int>(indent.size());
  }
}

bool MemoEditor::Backspace() {
  if (col_ > 0) {
    lines_[line_].erase(col_ - 1, 1);
    --col_;
  } else if (line_ > 0) {
    if (!CanJoin(line_ - 1)) return false;
    // Taken before the join, so the cursor lands where the two lines meet. At the very start of
    // the text nothing changes and the key still counts as accepted.
    col_ = static_cast<int>(lines_[line_ - 1].size());
    lines_[line_ - 1] += lines_[line_];
    lines_.erase(lines_.begin() + line_);
    --line_;
    if (wrap_) WrapLine(line_);
  }
  return true;
}

bool MemoEditor::Delete() {
  std::string& l = lines_[line_];
  if (col_ < static_cast<int>(l.size())) {
    l.erase(col_, 1);
  } else if (line_ + 1 < static_cast<int>(lines_.size())) {
    if (!CanJoin(line_)) return false;
    l += lines_[line_ + 1];
    lines_.erase(lines_.begin() + line_ + 1);
    if (wrap_) WrapLine(line_);
  }
  return true;
}

// Without word wrap two lines join only when the result fits the window.
bool MemoEditor::CanJoin(int first) const {
  return wrap_ ||
         static_cast<int>(lines_[first].size() + lines_[first + 1].size()) <= MaxLineLength();
}

bool MemoEditor::TypeChar(char ch) {
  if (!wrap_) {
    int len = static_cast<int>(lines_[line_].size());
    // Overwriting inside a line does not lengthen it, so it stays allowed even in a line already
    // at the limit.
    bool grows = insert_ || col_ >= len;
    if (grows && len >= MaxLineLength()) return false;  // the line cannot pass the window
  }
  InsertChar(ch);
  return true;
}

// Joins the paragraph that starts at the cursor line (up to an empty line or the end) into
// words and wraps it again; the cursor goes to the end of the paragraph.
void MemoEditor::Reformat() {
  int first = line_;
  int last = first;
  while (last + 1 < static_cast<int>(lines_.size()) && !lines_[last + 1].empty()) ++last;
  std::string indent;
  std::size_t n = lines_[first].find_first_not_of(' ');
  if (n != std::string::npos) indent = lines_[first].substr(0, n);
  std::string joined = indent;
  for (int i = first; i <= last; ++i) {
    std::string word;
    // Runs one step past the end of each line and reads a blank there, which completes the last
    // word; words on neighbouring lines therefore never run together. The first line starts after
    // its indent, which joined already holds.
    for (std::size_t k = i == first ? indent.size() : 0; k <= lines_[i].size(); ++k) {
      char c = k < lines_[i].size() ? lines_[i][k] : ' ';
      if (c == ' ') {
        if (!word.empty()) {
          // Puts one blank between words, but none between the indent and the first word.
          if (joined.size() > indent.size()) joined += ' ';
          joined += word;
          word.clear();
        }
      } else {
        word.push_back(c);
      }
    }
  }
  lines_.erase(lines_.begin() + first, lines_.begin() + last + 1);
  lines_.insert(lines_.begin() + first, joined);
  line_ = first;
  col_ = 0;
  // Counted after the joined line is in place, so any growth is the number of breaks WrapLine
  // made. Two breaks put the paragraph's last line at first + 2.
  int before = static_cast<int>(lines_.size());
  WrapLine(first);
  line_ = first + (static_cast<int>(lines_.size()) - before);
  col_ = static_cast<int>(lines_[line_].size());
}

void MemoEditor::WordLeft() {
  const std::string& l = lines_[line_];
  if (col_ == 0) {
    if (line_ > 0) {
      --line_;
      col_ = static_cast<int>(lines_[line_].size());
    }
    return;
  }
  // Skips the blanks to the left, then the word before them: in "one two", column 4 goes to 3 and
  // then to 0.
  int c = col_;
  while (c > 0 && !IsWordChar(l[c - 1])) --c;
  while (c > 0 && IsWordChar(l[c - 1])) --c;
  col_ = c;
}

void MemoEditor::WordRight() {
  const std::string& l = lines_[line_];
  int len = static_cast<int>(l.size());
  if (col_ >= len) {
    if (line_ + 1 < static_cast<int>(lines_.size())) {
      ++line_;
      col_ = 0;
    }
    return;
  }
  // Leaves the current word, then the blanks after it, stopping at the next word or at the end of
  // the line.
  int c = col_;
  while (c < len && IsWordChar(l[c])) ++c;
  while (c < len && !IsWordChar(l[c])) ++c;
  col_ = c;
}

bool MemoEditor::ApplyPrefixed(char prefix, int k) {
  char c = 0;
  // The second key counts with or without Ctrl and in either case: code 19, "s" and "S" all give
  // S.
  if (k >= 1 && k <= 26) c = static_cast<char>('A' + k - 1);
  if (k < 128 && std::isalpha(k)) c = static_cast<char>(std::toupper(k));
  int last = static_cast<int>(lines_.size()) - 1;
  if (prefix == 'O') {
    if (c == 'W')
      wrap_ = !wrap_;
    else if (c == 'I')
      indent_ = !indent_;
    else
      return false;
    return true;
  }
  switch (c) {  // ^Q
    case 'S':
      col_ = 0;
      return true;
    case 'D':
      col_ = static_cast<int>(lines_[line_].size());
      return true;
    case 'R':
      line_ = 0;
      col_ = 0;
      return true;
    case 'C':
      line_ = last;
      col_ = static_cast<int>(lines_[last].size());
      return true;
    case 'L':
      // The restored line may be longer than the edited one, so HandleKey's capacity test applies
      // here too.
      if (saved_line_index_ == line_) {
        lines_[line_] = saved_line_;
        col_ = std::min(col_, static_cast<int>(saved_line_.size()));
      }
      return true;
    default:
      return false;
  }
}

bool MemoEditor::Apply(int k) {
  if (prefix_ != 0) {
    char p = prefix_;
    // Cleared first, so an unknown second key also ends the command instead of leaving it waiting.
    prefix_ = 0;
    return ApplyPrefixed(p, k);
  }
  int last = static_cast<int>(lines_.size()) - 1;
  switch (k) {
    case key::Ctrl('O'):
      prefix_ = 'O';
      return true;
    case key::Ctrl('Q'):
      prefix_ = 'Q';
      return true;
    case key::kEnter:
      SplitLine(true);
      return true;
    case key::Ctrl('N'):
      SplitLine(false);
      return true;
    // Ctrl-H, Ctrl-I and Ctrl-M have the same codes as Backspace, Tab and Enter, so they cannot
    // have cases of their own.
    case key::kBackspace:
      return Backspace();
    case key::kDel:
    case key::Ctrl('G'):
      return Delete();
    case key::Ctrl('Y'):
      // The only line is emptied rather than removed, so lines_ never becomes empty. After
      // removing the last of several lines, line_ points past the end until HandleKey clamps it.
      if (lines_.size() > 1)
        lines_.erase(lines_.begin() + line_);
      else
        lines_[0].clear();
      col_ = 0;
      // The next line moves up to the same index, so the old copy must not be taken for it.
      saved_line_index_ = -1;
      return true;
    case key::kLeft:
    case key::Ctrl('S'):
      if (col_ > 0)
        --col_;
      else if (line_ > 0) {
        --line_;
        col_ = static_cast<int>(lines_[line_].size());
      }
      return true;
    case key::kRight:
    case key::Ctrl('D'):
      if (col_ < static_cast<int>(lines_[line_].size()))
        ++col_;
      else if (line_ < last) {
        ++line_;
        col_ = 0;
      }
      return true;
    case key::kUp:
    case key::Ctrl('E'):
      // The column is left as it is; the clamp in HandleKey shortens it when the new line is
      // shorter.
      if (line_ > 0) --line_;
      return true;
    case key::kDown:
    case key::Ctrl('X'):
      if (line_ < last) ++line_;
      return true;
    case key::kHome:
      col_ = 0;
      return true;
    case key::kEnd:
      col_ = static_cast<int>(lines_[line_].size());
      return true;
    case key::kPgUp:
    case key::Ctrl('R'):
      line_ = std::max(0, line_ - interior_rows_);
      return true;
    case key::kPgDn:
    case key::Ctrl('C'):
      line_ = std::min(last, line_ + interior_rows_);
      return true;
    case key::kCtrlHome:
    case key::kCtrlPgUp:
      line_ = 0;
      col_ = 0;
      return true;
    case key::kCtrlEnd:
    case key::kCtrlPgDn:
      line_ = last;
      col_ = static_cast<int>(lines_[last].size());
      return true;
    case key::kCtrlLeft:
    case key::Ctrl('A'):
      WordLeft();
      return true;
    case key::kCtrlRight:
    case key::Ctrl('F'):
      WordRight();
      return true;
    case key::kIns:
    case key::Ctrl('V'):
      insert_ = !insert_;
      return true;
    case key::Ctrl('B'):
      if (!wrap_) return false;
      Reformat();
      return true;
    case key::kTab: {
      // Fills up to the next multiple of 8: column 5 takes 3 blanks, column 8 takes 8. The blanks
      // go through TypeChar, so in overwrite mode they replace text. A Tab stopped by the line
      // limit counts as accepted if at least one blank went in.
      int spaces = kTabWidth - col_ % kTabWidth;
      for (int i = 0; i < spaces; ++i) {
        if (!TypeChar(' ')) return i > 0;
      }
      return true;
    }
    default:
      if (k >= 32 && k <= 255) return TypeChar(static_cast<char>(k));
      return false;
  }
}

bool MemoEditor::HandleKey(int k) {
  ClampCursor();
  EnterLine();
  // The size is checked after the edit because wrapping changes it as well: a break replaces one
  // blank with CR LF. A full copy allows any edit to be undone in one way.
  State before{lines_, line_, col_};
  std::size_t before_size = size();
  bool ok = Apply(k);
  // An edit that leaves the text beyond the capacity is refused, unless it made it smaller
  // (a text loaded too long can still be cut down).
  if (ok && size() > spec_.capacity && size() > before_size) {
    // With capacity 720, a loaded text of 800 bytes may shrink to 799 or stay at 800, but a key
    // that makes it 801 is undone here.
    lines_ = std::move(before.lines);
    line_ = before.line;
    col_ = before.col;
    ok = false;
  }
  ClampCursor();
  // console_ is set only during Run, so direct callers get the false result without a beep.
  if (!ok && console_ != nullptr) console_->Beep();
  return ok;
}

void MemoEditor::Draw(Window& window) {
  if (line_ < top_) top_ = line_;
  if (line_ >= top_ + interior_rows_) top_ = line_ - interior_rows_ + 1;
  for (int r = 0; r < interior_rows_; ++r) {
    int i = top_ + r;
    std::string text = i < static_cast<int>(lines_.size()) ? lines_[i] : "";
    // Padding wipes what the row showed before. Longer lines are cut on screen only, as there is
    // no sideways scrolling.
    text.resize(interior_cols_, ' ');
    window.Write(r + 1, 1, text);
  }
  Screen& s = window.screen();
  s.SetCursor(window.ScreenRow(line_ - top_ + 1),
              window.ScreenCol(std::min(col_, interior_cols_ - 1) + 1));
  s.SetCursorShape(insert_ ? CursorShape::kBlock : CursorShape::kUnderline);
}

int MemoEditor::Run(Console& console) {
  console_ = &console;
  WindowSpec w = WindowSpec::ByCorners(spec_.left, spec_.top, spec_.right, spec_.bottom, spec_.body,
                                       spec_.frame);
  w.style = spec_.frame_style;
  w.Title(TitlePos::kTopCentre, spec_.title);
  ScopedWindow window(console.windows(), w);
  ClampCursor();
  bool mouse_was_shown = console.mouse_shown();
  console.ShowMouse();
  int result = key::kEsc;
  for (;;) {
    Draw(*window);
    Event e = console.NextEvent();
    if (e.kind == EventKind::kEnd) break;
    if (e.kind == EventKind::kMouse) {
      if (e.IsPress(MouseButton::kLeft) && window->InInterior(e.mouse.row, e.mouse.col)) {
        // Interior row 1 shows line top_. A click below the text or right of a line's end gives a
        // position outside it, which the clamp moves to the nearest valid one.
        line_ = top_ + e.mouse.row - window->ScreenRow(1);
        col_ = e.mouse.col - window->ScreenCol(1);
        ClampCursor();
      }
      continue;
    }
    if (e.kind != EventKind::kKey) continue;
    // While a two-key command waits, an exit key is taken as its second key, so Esc after ^Q does
    // not close the editor.
    if (prefix_ == 0 &&
        std::find(spec_.exit_keys.begin(), spec_.exit_keys.end(), e.key) != spec_.exit_keys.end()) {
      result = e.key;
      break;
    }
    HandleKey(e.key);
  }
  if (!mouse_was_shown) console.HideMouse();
  console_ = nullptr;
  return result;
}

std::vector<std::string> MemoTextToLines(std::string_view text, std::size_t max_lines,
                                         std::size_t max_width) {
  MemoSpec spec;
  // Used only for its SetText, so no window opens. SetText neither wraps nor applies the capacity,
  // so the limits given here are the only ones. An empty text yields one empty line unless
  // max_lines is 0.
  MemoEditor parser(spec);
  parser.SetText(text);
  std::vector<std::string> out;
  for (const std::string& l : parser.lines()) {
    if (out.size() >= max_lines) break;
    out.push_back(l.substr(0, max_width));
  }
  return out;
}

std::string LinesToMemoText(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) {
    out += l;
    out += "\r\n";
  }
  out.push_back(kMemoEnd);
  return out;
}

}  // namespace tomo::ui
