// The seam between the screen buffer and a real or simulated terminal. A Display shows a
// Screen (sending only the cells that changed since it last showed it) and delivers input
// events. Two implementations: the ncursesw terminal (ui/curses_display.h, library
// tomo_ui_curses) and the scripted display for tests (ui/scripted_display.h).
#pragma once

#include <cstdint>
#include <vector>

#include "ui/event.h"
#include "ui/screen.h"

namespace tomo::ui {

// Counters of what the adapter sent, for measuring incremental redraws.
struct FlushStats {
  std::int64_t flushes = 0;
  std::int64_t cells_sent = 0;  // cells written to the terminal, over all flushes
  std::int64_t last_cells = 0;  // cells of the latest flush
};

class Display {
 public:
  virtual ~Display() = default;
  // Shows the screen's changed cells and its cursor, then clears the screen's dirty ranges.
  virtual void Flush(Screen& screen) = 0;
  // The next input event; waits at most timeout_ms (negative: no limit) and gives kNone
  // when the time ran out. kEnd once input has ended; it stays ended.
  virtual Event NextEvent(int timeout_ms) = 0;
  // Drops input that has arrived but was not read (the type-ahead).
  virtual void DiscardInput() = 0;
  virtual void Beep() {}
  // A display without colours: screens then use their monochrome colour sets.
  virtual bool Monochrome() const { return false; }
  virtual bool MousePresent() const { return false; }
  // Hands the terminal back for another program (a command shell) and takes it again; after
  // Resume the next Flush sends every cell, whatever the other program left on screen.
  virtual void Suspend() {}
  virtual void Resume() {}
  // Limits mouse reports to one screen row (0: no limit); presses elsewhere are dropped.
  virtual void ConfineMouse(int row) { confined_row_ = row; }
  int confined_row() const { return confined_row_; }
  // The Ctrl-Break check: while it is on, Ctrl-C ends the program (as the break key did);
  // switched off (the read-only /P session), Ctrl-C is an ordinary key that chooses nothing.
  void SetBreakCheck(bool on) { break_check_ = on; }
  bool break_check() const { return break_check_; }
  const FlushStats& stats() const { return stats_; }

 protected:
  FlushStats stats_;

 private:
  int confined_row_ = 0;
  bool break_check_ = true;
};

// The cells a terminal currently shows, and the changed runs a new screen state needs.
// Adapters keep one: it turns the screen's dirty ranges into the runs of cells that really
// differ from what is shown, so rewriting a cell with its old value sends nothing.
class ShownGrid {
 public:
  struct Run {
    int row = 0;
    int col = 0;
    std::vector<Cell> cells;
  };
  // Forgets what is shown: the next Diff sends every cell (after a resize or a clear).
  void Invalidate(int rows, int cols);
  // The runs of changed cells of screen (within its dirty ranges, or everywhere after
  // Invalidate); records them as shown and clears the screen's dirty ranges.
  std::vector<Run> Diff(Screen& screen);

 private:
  int rows_ = 0, cols_ = 0;
  std::vector<Cell> cells_;
  std::vector<bool> known_;
  bool all_ = true;
};

// Restores the terminal to the state it had before the program took it: called by the
// fatal-error path before it writes to the plain console. A no-op when no terminal session
// is active. The terminal backend installs the function that does the work.
void RestoreTerminal();
void SetTerminalRestorer(void (*restorer)());

}  // namespace tomo::ui
