/*
 * Pages through a file of any size in text or hexadecimal rows, without holding it whole, and runs
 * the key and mouse loop around that display. Open must succeed before Run does anything; Run then
 * draws, waits for an event, looks the key up in the caller's bindings and otherwise passes it to
 * HandleKey. Commands work by moving top_, which is a line start in text display and a multiple of
 * 16 in hexadecimal display, and the next Draw builds its rows from there. Movement, search and
 * row building read through ByteAt and its two cached windows, while WriteTo copies straight from
 * the file.
 */
#include "ui/browser.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/user_output.h"
#include "ui/keys.h"
#include "ui/line_form.h"
#include "ui/message.h"

namespace tomo::ui {
namespace {

constexpr int kTabWidth = 8;
constexpr int kWheelLines = 3;
constexpr int kHorizontalStep = 8;
constexpr const char* kSearchPrompt = " Search for: ";
constexpr const char* kLinePrompt = " Go to line: ";
constexpr const char* kWritePrompt = " Write to file: ";
const std::string kWriteExists = "Not written: the file exists: ";
const std::string kWriteFailed = "Not written: cannot write ";
constexpr std::uint8_t kLf = '\n';

}  // namespace

// The limits keep later arithmetic valid: rows() - 1 cannot go negative, text_cols() stays at
// least 1 even with the scroll bar taking a column, and ByteAt never divides by a zero window
// size.
FileBrowser::FileBrowser(const BrowserSpec& spec) : spec_(spec) {
  spec_.height = std::max(1, spec_.height);
  spec_.width = std::max(spec_.scroll_bar ? 2 : 1, spec_.width);
  spec_.window_bytes = std::max<std::size_t>(spec_.window_bytes, 256);
}

FileBrowser::~FileBrowser() {
  Close();
}

// The old file is closed first, so a failed Open leaves nothing open. The new handle stays in a
// local until its size is known, and only then replaces the members. Display mode, high-bit
// stripping and the last search text carry over from the previous file.
platform::DosError FileBrowser::Open(const std::string& path) {
  Close();
  std::unique_ptr<platform::File> f;
  platform::DosError err = platform::Files().Open(path, platform::OpenMode::kReadOnly, &f);
  if (err != platform::DosError::kNone) return err;
  std::uint64_t size = 0;
  err = f->Size(&size);
  if (err != platform::DosError::kNone) return err;
  file_ = std::move(f);
  size_ = size;
  top_ = 0;
  top_line_ = 1;
  hscroll_ = 0;
  // Windows are matched by offset alone, so one left from another file would be taken for this
  // file's bytes.
  for (Window& w : cache_) w = Window{};
  return platform::DosError::kNone;
}

void FileBrowser::Close() {
  if (file_) file_->Close();
  file_.reset();
  size_ = 0;
  for (Window& w : cache_) w = Window{};
}

// Returns the byte from a cached window, or reads the window that holds it. Callers must test for
// -1 before using the result as a byte.
int FileBrowser::ByteAt(std::uint64_t offset) {
  if (!file_ || offset >= size_) return -1;
  for (Window& w : cache_) {
    if (w.valid && offset >= w.start && offset < w.start + w.bytes.size()) {
      return w.bytes[offset - w.start];
    }
  }
  Window& w = cache_[next_victim_];
  // The two windows are replaced in turn, so a scan going back and forth over a window boundary
  // finds both sides cached.
  next_victim_ ^= 1;
  // Windows start at multiples of window_bytes: with 65536, offset 70000 loads the window at
  // 65536.
  w.start = offset - offset % spec_.window_bytes;
  w.bytes.resize(spec_.window_bytes);
  platform::IoResult r = file_->ReadAt(w.start, w.bytes.data(), w.bytes.size());
  largest_read_ = std::max(largest_read_, w.bytes.size());
  // The window shrinks to what was really read, so the lookup above never serves bytes that were
  // not filled in.
  w.bytes.resize(r.transferred);
  w.valid = true;
  if (offset - w.start >= w.bytes.size()) return -1;  // read error or a shrunken file
  return w.bytes[offset - w.start];
}

// Returns the offset just after the next LF at or after offset. The result is size_ both when no
// LF follows and when the LF is the file's last byte; callers that must tell these apart look at
// the last byte themselves.
std::uint64_t FileBrowser::NextLineStart(std::uint64_t offset) {
  for (std::uint64_t p = offset; p < size_;) {
    // This call also loads the window holding p, which the loop below relies on to find a match
    // and move p forward. A read error ends the scan as if the file ended here.
    if (ByteAt(p) < 0) return size_;
    // Search the cached window that holds p.
    for (Window& w : cache_) {
      if (w.valid && p >= w.start && p < w.start + w.bytes.size()) {
        const std::uint8_t* base = w.bytes.data();
        std::size_t from = p - w.start;
        const void* hit = std::memchr(base + from, kLf, w.bytes.size() - from);
        if (hit != nullptr) {
          return w.start + (static_cast<const std::uint8_t*>(hit) - base) + 1;
        }
        p = w.start + w.bytes.size();
        break;
      }
    }
  }
  return size_;
}

// The start of the line before the one that starts at line_start (0 stays 0).
std::uint64_t FileBrowser::PrevLineStart(std::uint64_t line_start) {
  if (line_start == 0) return 0;
  // Stepping over the LF that ends the previous line keeps the scan from stopping at once. In
  // "ab\ncd\n" with line_start 3, p starts at 2 and runs back to 0.
  std::uint64_t p = line_start - 1;  // the end of the previous line
  while (p > 0) {
    if (ByteAt(p - 1) == kLf) return p;
    --p;
  }
  return 0;
}

std::uint64_t FileBrowser::LastLineStart() {
  if (size_ == 0) return 0;
  // A final LF ends the last line and does not begin an empty one: for "a\nb\n" the result is 2,
  // not 4.
  std::uint64_t end = ByteAt(size_ - 1) == kLf ? size_ - 1 : size_;
  std::uint64_t p = end;
  while (p > 0 && ByteAt(p - 1) != kLf) --p;
  return p;
}

// The number of line ends (LF) before offset: the line number of the line starting there,
// less one.
std::int64_t FileBrowser::CountLinesBefore(std::uint64_t offset) {
  std::int64_t count = 0;
  for (std::uint64_t p = 0; p < offset;) {
    std::uint64_t n = NextLineStart(p);
    // NextLineStart gives size_ with or without a final LF, so the last byte decides whether a
    // line really ended there.
    bool found_lf = n < size_ || (n == size_ && size_ > 0 && ByteAt(size_ - 1) == kLf);
    // A line end beyond offset belongs to the line that contains offset and is not counted.
    if (!found_lf || n > offset) break;
    ++count;
    p = n;
  }
  return count;
}

void FileBrowser::LineDown(int n) {
  if (!file_) return;
  if (hex_) {
    // The start of the last row: a 100-byte file gives 99 / 16 * 16 = 96. Using size_ - 1 keeps a
    // file of exactly 96 bytes from getting an empty row at 96.
    std::uint64_t last = size_ == 0 ? 0 : (size_ - 1) / kHexBytesPerRow * kHexBytesPerRow;
    top_ = std::min(last, top_ + static_cast<std::uint64_t>(n) * kHexBytesPerRow);
    return;
  }
  // Found once before the loop, since it scans back through the last line. The top may go down to
  // the last line itself, which is past MaxTop().
  std::uint64_t last = LastLineStart();
  for (int i = 0; i < n && top_ < last; ++i) {
    top_ = NextLineStart(top_);
    ++top_line_;
  }
}

void FileBrowser::LineUp(int n) {
  if (!file_) return;
  if (hex_) {
    std::uint64_t step = static_cast<std::uint64_t>(n) * kHexBytesPerRow;
    top_ = top_ > step ? top_ - step : 0;
    return;
  }
  for (int i = 0; i < n && top_ > 0; ++i) {
    top_ = PrevLineStart(top_);
    --top_line_;
  }
}

// Needs no open file, and is right for both displays because offset 0 is a line start and a row
// start.
void FileBrowser::GoTop() {
  top_ = 0;
  top_line_ = 1;
}

void FileBrowser::GoBottom() {
  if (!file_) return;
  top_ = MaxTop();
  // Counts from the start of the file, so the cost grows with file size. Hexadecimal moves leave
  // top_line_ stale; ToggleHex recomputes it on the way back to text.
  if (!hex_) top_line_ = CountLinesBefore(top_) + 1;
}

void FileBrowser::GoToLine(std::int64_t n) {
  if (!file_) return;
  hex_ = false;
  GoTop();
  std::uint64_t last = LastLineStart();
  while (top_line_ < n && top_ < last) {
    top_ = NextLineStart(top_);
    ++top_line_;
  }
}

bool FileBrowser::Find(const std::string& text) {
  if (!file_ || text.empty()) return false;
  std::uint64_t from = hex_ ? top_ + 1 : NextLineStart(top_);
  // Folds case for ASCII only; bytes from 128 up must match exactly. The -1 of a failed read
  // passes through tolower as EOF and equals no byte of the text.
  auto lower = [](int c) { return c < 128 ? std::tolower(c) : c; };
  int first = lower(static_cast<unsigned char>(text[0]));
  for (std::uint64_t p = from; p + text.size() <= size_; ++p) {
    if (lower(ByteAt(p)) != first) continue;
    std::size_t k = 1;
    while (k < text.size() && lower(ByteAt(p + k)) == lower(static_cast<unsigned char>(text[k])))
      ++k;
    if (k < text.size()) continue;
    if (hex_) {
      top_ = p / kHexBytesPerRow * kHexBytesPerRow;
    } else {
      // Text display needs a line start at the top, so the match is traced back to the beginning
      // of its line.
      std::uint64_t s = p;
      while (s > 0 && ByteAt(s - 1) != kLf) --s;
      top_ = s;
      top_line_ = CountLinesBefore(top_) + 1;
    }
    return true;
  }
  return false;
}

// Rounds the top to fit the new display: offset 37 becomes row 32 in hexadecimal, and going back
// to text moves to the start of the line holding that byte. Toggling twice can therefore leave the
// top on an earlier line.
void FileBrowser::ToggleHex() {
  hex_ = !hex_;
  if (hex_) {
    top_ = top_ / kHexBytesPerRow * kHexBytesPerRow;
  } else {
    while (top_ > 0 && ByteAt(top_ - 1) != kLf) --top_;
    top_line_ = CountLinesBefore(top_) + 1;
  }
}

std::string FileBrowser::TextRow(std::uint64_t line_start) {
  std::string out;
  // The row is built from the line's first column even when scrolled sideways, because tab stops
  // depend on everything to their left.
  const std::size_t want = static_cast<std::size_t>(hscroll_ + text_cols());
  for (std::uint64_t p = line_start; p < size_ && out.size() < want; ++p) {
    int b = ByteAt(p);
    if (b < 0 || b == kLf) break;
    if (b == '\r') continue;
    if (b == '\t') {
      // Fills to the next multiple of 8: at column 3 it adds 5 spaces, at column 8 a full 8.
      out.append(kTabWidth - out.size() % kTabWidth, ' ');
      continue;
    }
    // Stripping comes after the control character tests, so 8Ah is shown as character 0Ah and does
    // not end the line.
    if (strip_) b &= 0x7F;
    out.push_back(static_cast<char>(b));
  }
  // A line that ends left of the scroll position gives a blank row.
  out = static_cast<int>(out.size()) > hscroll_ ? out.substr(hscroll_) : "";
  out.resize(text_cols(), ' ');
  return out;
}

std::string FileBrowser::HexRow(std::uint64_t offset) {
  if (offset >= size_) return std::string(text_cols(), ' ');
  char buf[32];
  std::snprintf(buf, sizeof buf, "%08llX  ", static_cast<unsigned long long>(offset));
  std::string out = buf, chars;
  for (int i = 0; i < kHexBytesPerRow; ++i) {
    int b = ByteAt(offset + i);
    if (b < 0) {
      // Missing bytes in the last row still take three columns, which keeps the character column
      // aligned.
      out += "   ";
    } else {
      std::snprintf(buf, sizeof buf, "%02X ", b);
      out += buf;
      int shown = strip_ ? (b & 0x7F) : b;
      chars.push_back(shown == 0 ? '.' : static_cast<char>(shown));
    }
    if (i == 7) out.push_back(' ');
  }
  out += " " + chars;
  out.resize(text_cols(), ' ');
  return out;
}

std::vector<std::string> FileBrowser::VisibleRows() {
  std::vector<std::string> out;
  if (hex_) {
    for (int r = 0; r < rows(); ++r)
      out.push_back(HexRow(top_ + static_cast<std::uint64_t>(r) * kHexBytesPerRow));
    return out;
  }
  std::uint64_t p = top_;
  for (int r = 0; r < rows(); ++r) {
    out.push_back(p < size_ ? TextRow(p) : std::string(text_cols(), ' '));
    p = p < size_ ? NextLineStart(p) : size_;
  }
  return out;
}

// In hexadecimal display with 1000 bytes and 24 rows, the last row is 992 and the page reaches
// back 23 * 16 = 368, giving 624. Text display walks back line by line instead.
std::uint64_t FileBrowser::MaxTop() {
  if (hex_) {
    std::uint64_t last = size_ == 0 ? 0 : (size_ - 1) / kHexBytesPerRow * kHexBytesPerRow;
    std::uint64_t back = static_cast<std::uint64_t>(rows() - 1) * kHexBytesPerRow;
    return last > back ? last - back : 0;
  }
  std::uint64_t p = LastLineStart();
  for (int i = 0; i < rows() - 1 && p > 0; ++i) p = PrevLineStart(p);
  return p;
}

// The scroll bar row of the thumb: the top of the display between the file's top (row 0)
// and the top of its last page (the last row).
int FileBrowser::ThumbRow() {
  std::uint64_t max_top = MaxTop();
  // The whole file fits on one page; this also avoids dividing by zero below.
  if (max_top == 0) return 0;
  // top_ can lie past max_top after LineDown, so it is capped to keep the thumb on the bar. With
  // max_top 624, 24 rows and top_ 320, the thumb is on row 320 * 23 / 624 = 11.
  std::uint64_t row = std::min(top_, max_top) * static_cast<std::uint64_t>(rows() - 1) / max_top;
  return static_cast<int>(row);
}

void FileBrowser::Draw(Screen& screen) {
  std::vector<std::string> shown = VisibleRows();
  for (int r = 0; r < rows(); ++r) screen.Write(spec_.top + r, spec_.left, shown[r], spec_.text);
  if (spec_.scroll_bar) {
    int col = spec_.left + spec_.width - 1;
    int thumb = ThumbRow();
    for (int r = 0; r < rows(); ++r) {
      screen.Put(spec_.top + r, col, Cell{r == thumb ? kThumb : kTrack, spec_.bar});
    }
  }
  screen.SetCursorShape(CursorShape::kHidden);
  drawn_ = true;
}

platform::DosError FileBrowser::WriteTo(const std::string& path) {
  if (!file_) return platform::DosError::kInvalidHandle;
  if (platform::Files().Exists(path)) return platform::DosError::kFileExists;
  // A user output: no final link followed, no file with other names, no database file.
  std::unique_ptr<platform::File> out;
  const platform::OutputOpened opened =
      platform::OpenUserOutput(path, platform::OutputOpen::kNew, &out);
  platform::DosError err = opened.error;
  if (err != platform::DosError::kNone) return err;
  std::vector<std::uint8_t> buffer(spec_.window_bytes);
  for (std::uint64_t at = 0; at < size_ && err == platform::DosError::kNone;) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size_ - at));
    platform::IoResult r = file_->ReadAt(at, buffer.data(), want);
    // A read of zero bytes before size_ is treated as a failure; otherwise at would not advance
    // and the loop would not end.
    if (!r.ok() || r.transferred == 0) {
      err = r.ok() ? platform::DosError::kGeneralFailure : r.error;
      break;
    }
    platform::IoResult w = out->WriteAt(at, buffer.data(), r.transferred);
    if (!w.ok())
      err = w.error;
    else if (w.transferred < r.transferred)
      err = platform::DosError::kGeneralFailure;  // disk full
    at += r.transferred;
  }
  if (err != platform::DosError::kNone) {
    platform::UndoUserOutput(path, opened, &out);  // no part of the block stays behind
    return err;
  }
  // The result of Close counts as part of the write: if it fails, the output is undone and the
  // caller gets the error.
  const platform::DosError closed = out->Close();
  out.reset();
  if (closed != platform::DosError::kNone) platform::UndoUserOutput(path, opened, &out);
  return closed;
}

// Borrows the bottom display row until the next Draw. True means Enter with a non-empty answer;
// any other way out counts as cancelled.
bool FileBrowser::Prompt(Console& console, const std::string& label, std::string* answer,
                         char picture) {
  Screen& screen = console.screen();
  int row = spec_.top + rows() - 1;
  screen.Write(row, spec_.left, std::string(text_cols(), ' '), spec_.prompt);
  screen.Write(row, spec_.left, label, spec_.prompt);
  LineForm form;
  form.Reset(0x70, spec_.prompt, ' ', true);
  int width = std::max(1, text_cols() - static_cast<int>(label.size()) - 1);
  form.AddField(spec_.left + static_cast<int>(label.size()), row, width, 3, answer, picture);
  int k = form.Run(console);
  return k == key::kEnter && !answer->empty();
}

// A refusal can come from three stages: the policy before a name is asked, its target function for
// the typed name, or the write itself. All end in the same message box, while success and a
// cancelled prompt return silently.
void FileBrowser::WriteCommand(Console& console) {
  std::string refusal = write_policy_.refusal;
  if (refusal.empty()) {
    std::string typed;
    if (!Prompt(console, kWritePrompt, &typed, 'L')) return;
    WritePolicy::Decision target{typed, {}};
    if (write_policy_.target) target = write_policy_.target(typed);
    refusal = target.refusal;
    if (refusal.empty()) {
      const platform::DosError e = WriteTo(target.path);
      if (e == platform::DosError::kNone) return;
      refusal = (e == platform::DosError::kFileExists ? kWriteExists : kWriteFailed) + target.path;
    }
  }
  // Restores the row the prompt covered before the message appears.
  Draw(console.screen());
  MessageBox(console, refusal);
  if (!console.ended()) console.ReadKey();  // the key that closed the message is no command
}

// Returns false for a key that did nothing, which Run answers with a beep.
bool FileBrowser::HandleKey(Console& console, int k) {
  if (prefix_ != 0) {
    char prefix = prefix_;
    // Cleared before the second key is examined, so an unknown one cancels the prefix and is not
    // then tried as a single-key command.
    prefix_ = 0;
    char c = 0;
    // The second key counts the same with or without Ctrl: code 23 gives 'W', as do 'w' and 'W'.
    if (k >= 1 && k <= 26) c = static_cast<char>('A' + k - 1);
    if (k < 128 && std::isalpha(k)) c = static_cast<char>(std::toupper(k));
    if (prefix == 'K') {
      if (c != 'W') return false;
      WriteCommand(console);
      return true;
    }
    switch (c) {
      case 'H':
        ToggleStripHighBit();
        return true;
      case 'R':
        GoTop();
        return true;
      case 'C':
        GoBottom();
        return true;
      case 'F': {
        // The prompt edits a copy, so a cancelled search leaves the text for ^L unchanged.
        std::string text = last_search_;
        if (!Prompt(console, kSearchPrompt, &text, 'L')) return true;
        last_search_ = text;
        return Find(text);
      }
      case 'G': {
        std::string number;
        if (Prompt(console, kLinePrompt, &number, 'N')) GoToLine(std::atoll(number.c_str()));
        return true;
      }
      default:
        return false;
    }
  }
  switch (k) {
    case key::Ctrl('Q'):
      prefix_ = 'Q';
      return true;
    case key::Ctrl('K'):
      prefix_ = 'K';
      return true;
    case key::kDown:
    case key::Ctrl('X'):
      LineDown();
      return true;
    case key::kUp:
    case key::Ctrl('E'):
      LineUp();
      return true;
    case key::kPgDn:
    case key::Ctrl('C'):
      PageDown();
      return true;
    case key::kPgUp:
    case key::Ctrl('R'):
      PageUp();
      return true;
    case key::kCtrlPgUp:
    case key::kCtrlHome:
      GoTop();
      return true;
    case key::kCtrlPgDn:
    case key::kCtrlEnd:
      GoBottom();
      return true;
    case key::kRight:
      if (!hex_) hscroll_ += kHorizontalStep;
      return true;
    case key::kLeft:
      hscroll_ = std::max(0, hscroll_ - kHorizontalStep);
      return true;
    case key::kHome:
      hscroll_ = 0;
      return true;
    case key::Ctrl('L'):
      return !last_search_.empty() && Find(last_search_);
    default:
      if (k == key::Alt('H')) {
        ToggleHex();
        return true;
      }
      return false;
  }
}

int FileBrowser::Run(Console& console) {
  if (!file_) return 0;
  for (;;) {
    Draw(console.screen());
    Event e = console.NextEvent();
    if (e.kind == EventKind::kEnd) return 0;
    int k = 0;
    if (e.kind == EventKind::kMouse) {
      const MouseEvent& m = e.mouse;
      if (!m.pressed) continue;
      if (m.button == MouseButton::kWheelUp) LineUp(kWheelLines);
      if (m.button == MouseButton::kWheelDown) LineDown(kWheelLines);
      // Handled as a key from here on, so the caller must bind kCloseCommand for the right button
      // to end Run.
      if (m.button == MouseButton::kRight) k = key::kCloseCommand;
      if (m.button == MouseButton::kLeft && spec_.scroll_bar &&
          m.col == spec_.left + spec_.width - 1 && m.row >= spec_.top &&
          m.row < spec_.top + rows()) {
        int thumb = ThumbRow();
        // A click above the thumb pages up; on the thumb or below it pages down.
        if (m.row - spec_.top < thumb)
          PageUp();
        else
          PageDown();
      }
      if (k == 0) continue;
    } else if (e.kind == EventKind::kKey) {
      k = e.key;
    } else {
      continue;
    }
    // After a prefix the caller's bindings are passed over, so a bound key can still complete a
    // two-key command.
    if (prefix_ == 0) {
      auto it = bindings_.find(k);
      if (it != bindings_.end()) return it->second;
    }
    if (!HandleKey(console, k)) console.Beep();
  }
}

}  // namespace tomo::ui
