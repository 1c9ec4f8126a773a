/*
 * Joins a screen buffer to its display. Input comes from the pushed-back queue first, then from
 * the display, and the screen is flushed before a wait. Mouse events seen on the way update the
 * position at which Flush draws the cursor. Once the display reports the end of input, ended_
 * stays set.
 */
#include "ui/console.h"

#include <cstdio>
#include <cstdlib>

#include "platform/system.h"
#include "ui/keys.h"

namespace tomo::ui {

Console::Console(Display* display, int rows)
    : display_(display), screen_(rows), windows_(&screen_) {}

namespace {
// Bits 3 and 7 are left alone: 1Fh becomes 68h.
constexpr Attr kMouseCursorXor = 0x77;  // inverts foreground and background colours
}

void Console::Flush() {
  // While a bar is open the cursor stays in its row and follows only the mouse's column.
  int row = confined_row_ != 0 ? confined_row_ : mouse_row_;
  bool draw = mouse_shown_ && mouse_present() && screen_.Contains(row, mouse_col_);
  if (!draw) {
    display_->Flush(screen_);
    return;
  }
  Cell under = screen_.At(row, mouse_col_);
  screen_.Put(row, mouse_col_, Cell{under.ch, static_cast<Attr>(under.attr ^ kMouseCursorXor)});
  display_->Flush(screen_);
  screen_.Put(row, mouse_col_, under);  // dirty again: resent if the cursor moves away
}

void Console::Pause(int ms) {
  Flush();
  platform::SleepMs(ms);
}

void Console::SetRows(int rows) {
  windows_.CloseDownTo(0);
  screen_.Resize(rows, screen_.cols());
}

Event Console::NextEvent() {
  if (!pushed_.empty()) {
    Event e = pushed_.front();
    pushed_.pop_front();
    return e;
  }
  // Tested after the queue, so pushed-back events are still delivered once the input has ended.
  if (ended_) return Event{EventKind::kEnd, 0, {}};
  Flush();
  for (;;) {
    Event e = display_->NextEvent(-1);
    switch (e.kind) {
      case EventKind::kMouse:
        mouse_row_ = e.mouse.row;
        mouse_col_ = e.mouse.col;
        if (e.mouse.motion) {
          if (mouse_shown_) Flush();
          break;
        }
        return e;
      case EventKind::kKey:
        return e;
      case EventKind::kEnd:
        ended_ = true;
        return e;
      case EventKind::kResize:
        // The curses display has erased the terminal by now; without this it would stay blank
        // until the next event.
        Flush();
        break;
      case EventKind::kNone:
        break;
    }
  }
}

int Console::ReadKey() {
  for (;;) {
    Event e = NextEvent();
    if (e.kind == EventKind::kKey) return e.key;
    if (e.kind == EventKind::kEnd) return key::kEsc;
  }
}

bool Console::KeyWaiting() {
  for (const Event& e : pushed_) {
    if (e.kind == EventKind::kKey) return true;
  }
  if (ended_) return false;
  // Takes at most one event per call, so a key behind a mouse report is found by a later call.
  const Event e = display_->NextEvent(0);
  switch (e.kind) {
    case EventKind::kKey:
      // Goes behind events already queued, which keeps the order of arrival.
      pushed_.push_back(e);
      return true;
    case EventKind::kMouse:
      mouse_row_ = e.mouse.row;
      mouse_col_ = e.mouse.col;
      if (!e.mouse.motion) pushed_.push_back(e);
      return false;
    case EventKind::kEnd:
      ended_ = true;
      return false;
    case EventKind::kResize:
    case EventKind::kNone:
      return false;
  }
  return false;
}

void Console::DiscardInput() {
  pushed_.clear();
  display_->DiscardInput();
}

namespace {
// Not owned; setting null makes HasCurrentConsole false again.
Console* g_console = nullptr;
}

void SetCurrentConsole(Console* console) {
  g_console = console;
}

Console& CurrentConsole() {
  if (g_console == nullptr) {
    std::fputs("tomo ui: no console has been set\n", stderr);
    std::abort();
  }
  return *g_console;
}

bool HasCurrentConsole() {
  return g_console != nullptr;
}

}  // namespace tomo::ui
