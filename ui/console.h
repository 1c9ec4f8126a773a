// The console: the screen buffer, its display, the window stack and the input of one
// program. Modal components (menus, forms, lists, editors, the browser) run as loops over
// a Console: they draw into screen(), and NextEvent() shows the screen (only changed cells
// travel) before it waits for the next key or mouse event. An event can be pushed back so
// the next reader sees it (WaitKey leaves its key for the menu that follows).
// While the mouse is shown on a display with a mouse, the console draws a character-cell
// mouse cursor: the cell under the mouse with its attribute's colours inverted (XOR 77h),
// only in what is sent to the display, never in the screen buffer. Motion reports move it
// and are not returned as events.
#pragma once

#include <deque>

#include "ui/display.h"
#include "ui/event.h"
#include "ui/screen.h"
#include "ui/window.h"

namespace tomo::ui {

class Console {
 public:
  // Pre: display outlives the console. rows is 25, 43 or 50.
  explicit Console(Display* display, int rows = Screen::kRows);

  Screen& screen() { return screen_; }
  Display& display() { return *display_; }
  WindowStack& windows() { return windows_; }

  // Sends the screen's changes (and the mouse cursor) to the display.
  void Flush();
  // Shows the screen, then waits ms milliseconds (a message that stays for a moment).
  void Pause(int ms);
  // Changes the number of screen rows (25, 43 or 50): every window is closed and the
  // screen cleared.
  void SetRows(int rows);
  // The next key or mouse event (pushed-back events first); resize and timeout events are
  // not returned. After the input ended every call returns kEnd.
  Event NextEvent();
  // The next key, skipping mouse events; the Esc key once the input has ended.
  int ReadKey();
  void PushBack(const Event& event) { pushed_.push_front(event); }
  // Whether a key has been pressed and not read yet, without waiting: a pushed-back key, or
  // one the display has ready. What it looks at stays in the input for the next reader;
  // motion reports are dropped. A display without input answers false (and the input ends).
  bool KeyWaiting();
  bool ended() const { return ended_; }
  // Drops the type-ahead, both pushed-back events and unread terminal input.
  void DiscardInput();

  bool monochrome() const { return display_->Monochrome(); }
  bool mouse_present() const { return display_->MousePresent(); }
  // The mouse cursor is shown while a component waits for a choice.
  void ShowMouse() { mouse_shown_ = true; }
  void HideMouse() { mouse_shown_ = false; }
  bool mouse_shown() const { return mouse_shown_; }
  // Keeps mouse events to one screen row while a bar is open (0: anywhere).
  void ConfineMouse(int row) {
    confined_row_ = row;
    display_->ConfineMouse(row);
  }
  int mouse_row() const { return mouse_row_; }
  int mouse_col() const { return mouse_col_; }
  void Beep() { display_->Beep(); }
  // Gives the terminal to another program and takes it back (the screen is drawn again in
  // full by the next Flush). Pre: calls come in pairs.
  void Suspend() { display_->Suspend(); }
  void Resume() {
    display_->Resume();
    Flush();
  }

 private:
  Display* display_;
  Screen screen_;
  WindowStack windows_;
  std::deque<Event> pushed_;
  bool ended_ = false;
  bool mouse_shown_ = false;
  int mouse_row_ = 0, mouse_col_ = 0;  // 0: not known yet
  int confined_row_ = 0;
};

// The program's console, for the operations that the system calls without one (the
// line-input form, MessageBox, WaitKey). Pre for CurrentConsole: one has been set.
void SetCurrentConsole(Console* console);
Console& CurrentConsole();
bool HasCurrentConsole();

}  // namespace tomo::ui
