/*
 * Works out which cells a display has to send. Diff compares the screen with a copy of what was
 * sent before, and updates that copy as it goes, so the caller must show every run it returns. A
 * process-wide hook for restoring the terminal is kept here too.
 */
#include "ui/display.h"

#include <atomic>

namespace tomo::ui {

void ShownGrid::Invalidate(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  cells_.assign(static_cast<std::size_t>(rows) * cols, Cell{});
  // Without this a blank cell would pass for one already shown.
  known_.assign(cells_.size(), false);
  all_ = true;
}

std::vector<ShownGrid::Run> ShownGrid::Diff(Screen& screen) {
  if (screen.rows() != rows_ || screen.cols() != cols_) Invalidate(screen.rows(), screen.cols());
  std::vector<Run> runs;
  for (int r = 1; r <= rows_; ++r) {
    int first = 1, last = cols_;
    if (!all_) {
      const Screen::Span& span = screen.Dirty(r);
      if (span.empty()) continue;
      first = span.first;
      last = span.last;
    }
    Run* open = nullptr;
    for (int c = first; c <= last; ++c) {
      std::size_t i = static_cast<std::size_t>(r - 1) * cols_ + (c - 1);
      Cell cell = screen.At(r, c);
      if (known_[i] && cells_[i] == cell) {
        // An unchanged cell ends the run: changes in columns 3, 4 and 6 give two runs.
        open = nullptr;
        continue;
      }
      cells_[i] = cell;
      known_[i] = true;
      if (open == nullptr) {
        runs.push_back(Run{r, c, {}});
        open = &runs.back();
      }
      open->cells.push_back(cell);
    }
  }
  all_ = false;
  screen.ClearDirty();
  return runs;
}

namespace {
std::atomic<void (*)()> g_restorer{nullptr};
}

void RestoreTerminal() {
  // Loaded once, so the pointer tested is the one called.
  void (*restorer)() = g_restorer.load();
  if (restorer != nullptr) restorer();
}

void SetTerminalRestorer(void (*restorer)()) {
  g_restorer.store(restorer);
}

}  // namespace tomo::ui
