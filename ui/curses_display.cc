#include "ui/curses_display.h"

#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <ncursesw/curses.h>

#include "platform/system.h"
#include "ui/cp437.h"
#include "ui/keys.h"
#include "ui/terminal_colours.h"
#include "ui/terminal_size.h"

namespace tomo::ui {
namespace {

// Terminal escape sequences for xterm mouse reporting: presses, releases and motion
// (1000 and 1003) with SGR coordinates (1006), so columns beyond 223 and releases are told
// exactly. Motion moves the character-cell mouse cursor.
constexpr std::string_view kMouseOn = "\x1b[?1000h\x1b[?1003h\x1b[?1006h";
constexpr std::string_view kMouseOff = "\x1b[?1006l\x1b[?1003l\x1b[?1000l";
constexpr int kPairsNeeded16 = 16 * 8;  // 16 foregrounds on 8 backgrounds
constexpr int kPairsNeeded8 = 8 * 8;
// How long a window-size request may take to be honoured (the terminal's SIGWINCH).
constexpr int kSizeRequestWaitMs = 400;
constexpr int kSizeRequestPollMs = 20;

volatile sig_atomic_t g_resized = 0;
void OnWinch(int) {
  g_resized = 1;
}

}  // namespace

struct CursesDisplay::Impl {
  FILE* out = nullptr;
  SCREEN* term = nullptr;
  struct sigaction old_winch {};
};

CursesDisplay::CursesDisplay(const CursesOptions& options)
    : options_(options), impl_(new Impl), decoder_(options.esc_timeout_ms) {
  SetBreakCheck(options.ctrl_c_breaks);
  // Cells go out as UTF-8: without a UTF-8 locale (LANG=C) the character type is switched
  // to C.UTF-8 so that ncursesw can write the CP437 glyphs.
  std::setlocale(LC_ALL, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || std::strcmp(codeset, "UTF-8") != 0) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
  if (!::isatty(STDIN_FILENO)) return;
  impl_->out = stdout;
  impl_->term = newterm(nullptr, impl_->out, stdin);
  if (impl_->term == nullptr) return;
  set_term(impl_->term);
  raw();  // no flow control: ^S and ^Q reach the editors
  noecho();
  nonl();
  keypad(stdscr, FALSE);  // the bytes are decoded by KeyDecoder
  intrflush(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  struct sigaction sa {};
  sa.sa_handler = OnWinch;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGWINCH, &sa, &impl_->old_winch);
  monochrome_ = options.force_monochrome || !has_colors();
  dims_ = (termattrs() & A_DIM) != 0;
  if (!monochrome_) SetupColours();
  const char* term = std::getenv("TERM");
  std::string_view t = term ? term : "";
  mouse_ = options.mouse && t != "linux" && t != "dumb" && !t.empty();
  if (mouse_) {
    fwrite(kMouseOn.data(), 1, kMouseOn.size(), impl_->out);
    fflush(impl_->out);
  }
  grid_.Invalidate(LINES, COLS);
  ok_ = true;
}

CursesDisplay::~CursesDisplay() {
  Shutdown();
}

void CursesDisplay::Shutdown() {
  if (!ok_) return;
  ok_ = false;
  if (mouse_) {
    fwrite(kMouseOff.data(), 1, kMouseOff.size(), impl_->out);
  }
  curs_set(1);
  endwin();
  fflush(impl_->out);
  sigaction(SIGWINCH, &impl_->old_winch, nullptr);
  delscreen(impl_->term);
  impl_->term = nullptr;
}

void CursesDisplay::SetupColours() {
  start_color();
  bright_colours_ = COLORS >= 16 && COLOR_PAIRS > kPairsNeeded16;
  if (!bright_colours_ && COLOR_PAIRS <= kPairsNeeded8) {
    monochrome_ = true;  // too few pairs to show the PC colours
    return;
  }
  for (int bg = 0; bg < 8; ++bg) {
    for (int fg = 0; fg < (bright_colours_ ? 16 : 8); ++fg) {
      init_pair(static_cast<short>(PairFor(MakeAttr(fg, bg), nullptr)),
                static_cast<short>(PcToAnsiColour(fg)), static_cast<short>(PcToAnsiColour(bg)));
    }
  }
}

// The colour pair of a PC attribute and, in *extra, the curses attributes it needs.
int CursesDisplay::PairFor(int attr, unsigned* extra) const {
  int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  if (extra) *extra = 0;
  if (monochrome_) {
    if (extra) {
      MonochromeStyle m = MonochromeStyleOn(static_cast<Attr>(attr), dims_);
      if (m.reverse) *extra |= A_REVERSE;
      if (m.bold) *extra |= A_BOLD;
      if (m.dim) *extra |= A_DIM;
      if (m.underline) *extra |= A_UNDERLINE;
    }
    return 0;
  }
  if (bright_colours_) return 1 + bg * 16 + fg;
  if (extra && (fg & 8)) *extra |= A_BOLD;
  return 1 + bg * 8 + (fg & 7);
}

bool CursesDisplay::TooSmall(const Screen& screen) const {
  return LINES < screen.rows() || COLS < screen.cols();
}

void CursesDisplay::ShowTooSmall(const Screen& screen) {
  if (small_shown_) return;
  erase();
  const std::vector<std::string> lines = TooSmallLines(screen.cols(), screen.rows(), COLS, LINES);
  for (std::size_t i = 0; i < lines.size() && static_cast<int>(i) < LINES; ++i) {
    mvaddnstr(static_cast<int>(i), 0, lines[i].c_str(), COLS);
  }
  refresh();
  fflush(impl_->out);
  small_shown_ = true;
}

bool CursesDisplay::TakeResize() {
  if (!g_resized) return false;
  g_resized = 0;
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    resizeterm(ws.ws_row, ws.ws_col);
  }
  small_shown_ = false;
  erase();
  grid_.Invalidate(0, 0);
  return true;
}

// Once per run: asks the terminal to grow to the screen's size and waits briefly for it.
void CursesDisplay::AskForSize(const Screen& screen) {
  if (size_asked_) return;
  size_asked_ = true;
  const std::string request =
      WindowSizeRequest(std::max(LINES, screen.rows()), std::max(COLS, screen.cols()));
  fwrite(request.data(), 1, request.size(), impl_->out);
  fflush(impl_->out);
  for (int waited = 0; waited < kSizeRequestWaitMs && !g_resized; waited += kSizeRequestPollMs) {
    ::poll(nullptr, 0, kSizeRequestPollMs);
  }
  TakeResize();
}

void CursesDisplay::Flush(Screen& screen) {
  if (!ok_) return;
  if (TooSmall(screen)) AskForSize(screen);
  if (TooSmall(screen)) {
    ShowTooSmall(screen);
    return;
  }
  if (small_shown_) {
    small_shown_ = false;
    erase();
    grid_.Invalidate(screen.rows(), screen.cols());
  }
  std::int64_t cells = 0;
  for (const ShownGrid::Run& run : grid_.Diff(screen)) {
    for (std::size_t i = 0; i < run.cells.size(); ++i) {
      const Cell& c = run.cells[i];
      unsigned extra = 0;
      int pair = PairFor(c.attr, &extra);
      wchar_t wch[2] = {static_cast<wchar_t>(Cp437ToUnicode(c.ch)), 0};
      cchar_t cc;
      setcchar(&cc, wch, extra, static_cast<short>(pair), nullptr);
      mvadd_wch(run.row - 1, run.col - 1 + static_cast<int>(i), &cc);
    }
    cells += static_cast<std::int64_t>(run.cells.size());
  }
  int visibility = screen.cursor_shape() == CursorShape::kHidden  ? 0
                   : screen.cursor_shape() == CursorShape::kBlock ? 2
                                                                  : 1;
  if (visibility != last_cursor_visibility_) {
    curs_set(visibility);
    last_cursor_visibility_ = visibility;
  }
  if (screen.Contains(screen.cursor_row(), screen.cursor_col())) {
    move(screen.cursor_row() - 1, screen.cursor_col() - 1);
  }
  refresh();
  fflush(impl_->out);
  ++stats_.flushes;
  stats_.cells_sent += cells;
  stats_.last_cells = cells;
}

// Reads what the terminal has sent within timeout_ms into the decoder. False at end of
// input (hang-up).
bool CursesDisplay::ReadInput(int timeout_ms) {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  int r = ::poll(&p, 1, timeout_ms);
  if (r <= 0) return true;  // time out, or a signal (resize) interrupted the wait
  char buf[512];
  ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
  if (n == 0) return false;
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  std::vector<Event> out;
  decoder_.Feed(std::string_view(buf, static_cast<std::size_t>(n)), platform::NowMs(), &out);
  events_.insert(events_.end(), out.begin(), out.end());
  return true;
}

Event CursesDisplay::NextEvent(int timeout_ms) {
  if (!ok_ || ended_) return Event{EventKind::kEnd, 0, {}};
  std::int64_t start = platform::NowMs();
  for (;;) {
    if (TakeResize()) return Event{EventKind::kResize, 0, {}};
    while (!events_.empty()) {
      Event e = events_.front();
      events_.pop_front();
      // While the terminal is too small Ctrl-C always ends: the message offers it.
      if (e.kind == EventKind::kKey && e.key == key::Ctrl('C') && (break_check() || small_shown_)) {
        ::raise(SIGINT);
        continue;
      }
      if (small_shown_) continue;  // waiting for a larger terminal: input is not for us
      if (e.kind == EventKind::kMouse && confined_row() != 0 && e.mouse.row != confined_row()) {
        continue;
      }
      return e;
    }
    std::int64_t now = platform::NowMs();
    int wait =
        timeout_ms < 0 ? -1 : static_cast<int>(std::max<std::int64_t>(0, start + timeout_ms - now));
    if (decoder_.Pending()) {
      int esc_wait = static_cast<int>(std::max<std::int64_t>(0, decoder_.Deadline() - now));
      wait = wait < 0 ? esc_wait : std::min(wait, esc_wait);
    }
    if (!ReadInput(wait)) {
      ended_ = true;
      return Event{EventKind::kEnd, 0, {}};
    }
    std::vector<Event> out;
    decoder_.Expire(platform::NowMs(), &out);
    events_.insert(events_.end(), out.begin(), out.end());
    if (events_.empty() && timeout_ms >= 0 && platform::NowMs() - start >= timeout_ms &&
        !g_resized) {
      return Event{};
    }
  }
}

void CursesDisplay::DiscardInput() {
  events_.clear();
  decoder_.Reset();
  if (!ok_) return;
  char buf[512];
  pollfd p{STDIN_FILENO, POLLIN, 0};
  while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
    if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
  }
}

int CursesDisplay::terminal_rows() const {
  return ok_ ? LINES : 0;
}
int CursesDisplay::terminal_cols() const {
  return ok_ ? COLS : 0;
}

void CursesDisplay::Suspend() {
  if (!ok_ || suspended_) return;
  if (mouse_) fwrite(kMouseOff.data(), 1, kMouseOff.size(), impl_->out);
  curs_set(1);
  endwin();  // the terminal modes of before the program, until the next refresh
  fflush(impl_->out);
  suspended_ = true;
}

void CursesDisplay::Resume() {
  if (!ok_ || !suspended_) return;
  suspended_ = false;
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    resizeterm(ws.ws_row, ws.ws_col);  // the size may have changed meanwhile
  }
  reset_prog_mode();
  if (mouse_) fwrite(kMouseOn.data(), 1, kMouseOn.size(), impl_->out);
  clearok(curscr, TRUE);
  erase();
  refresh();
  last_cursor_visibility_ = -1;
  small_shown_ = false;
  grid_.Invalidate(0, 0);
  DiscardInput();
}

void CursesDisplay::Beep() {
  if (ok_) beep();
}

}  // namespace tomo::ui
