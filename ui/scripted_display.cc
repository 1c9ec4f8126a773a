/*
 * Plays a prepared list of input events and keeps a copy of the flushed screen for inspection. The
 * filling methods append to queue_ and return the object, so calls can be chained; NextEvent takes
 * events from the front in the same order. Flush applies the runs reported by grid_ to shown_, so
 * that copy reflects what was sent and not simply what the Screen holds.
 */
#include "ui/scripted_display.h"

namespace tomo::ui {

ScriptedDisplay& ScriptedDisplay::Key(int code) {
  return Push(Event::Key(code));
}

ScriptedDisplay& ScriptedDisplay::Keys(std::initializer_list<int> codes) {
  for (int c : codes) Key(c);
  return *this;
}

ScriptedDisplay& ScriptedDisplay::Type(std::string_view text) {
  // Through unsigned char a byte such as 0x82 becomes key 130, not a negative code where char is
  // signed.
  for (char ch : text) Key(static_cast<unsigned char>(ch));
  return *this;
}

ScriptedDisplay& ScriptedDisplay::Click(int row, int col, MouseButton button) {
  Push(Event::Click(row, col, button));
  return Push(Event::Mouse(MouseEvent{row, col, button, false, false}));
}

// Queues four events: press, release, a press flagged as double, release. A reader thus sees a
// single click first.
ScriptedDisplay& ScriptedDisplay::DoubleClick(int row, int col) {
  Click(row, col);
  Push(Event::Click(row, col, MouseButton::kLeft, true));
  return Push(Event::Mouse(MouseEvent{row, col, MouseButton::kLeft, false, false}));
}

ScriptedDisplay& ScriptedDisplay::Move(int row, int col) {
  return Push(Event::Motion(row, col));
}

ScriptedDisplay& ScriptedDisplay::Push(const Event& event) {
  queue_.push_back(event);
  return *this;
}

void ScriptedDisplay::Flush(Screen& screen) {
  if (shown_.rows() != screen.rows() || shown_.cols() != screen.cols()) {
    // Resize blanks the copy, so it runs only when the sizes differ; otherwise cells that Diff
    // leaves out would be lost from shown_.
    shown_.Resize(screen.rows(), screen.cols());
  }
  std::int64_t cells = 0;
  for (const ShownGrid::Run& run : grid_.Diff(screen)) {
    for (std::size_t i = 0; i < run.cells.size(); ++i) {
      shown_.Put(run.row, run.col + static_cast<int>(i), run.cells[i]);
    }
    cells += static_cast<std::int64_t>(run.cells.size());
  }
  shown_.SetCursor(screen.cursor_row(), screen.cursor_col());
  shown_.SetCursorShape(screen.cursor_shape());
  ++stats_.flushes;
  stats_.cells_sent += cells;
  stats_.last_cells = cells;
}

ScriptedDisplay& ScriptedDisplay::Idle(int n) {
  for (int i = 0; i < n; ++i) queue_.push_back(Event{EventKind::kNone, 0, {}});
  return *this;
}

Event ScriptedDisplay::NextEvent(int /*timeout_ms*/) {
  while (!queue_.empty()) {
    Event e = queue_.front();
    queue_.pop_front();
    // While a row is confined, mouse events on other rows are swallowed and the loop moves on to
    // the next event. With row 5 confined, a mouse event on row 7 never reaches the caller, while
    // keys and idle moments pass.
    if (e.kind == EventKind::kMouse && confined_row() != 0 && e.mouse.row != confined_row()) {
      continue;
    }
    return e;
  }
  return Event{EventKind::kEnd, 0, {}};
}

void ScriptedDisplay::DiscardInput() {
  ++discards_;
}

}  // namespace tomo::ui
