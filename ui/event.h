// Input events as the modal screens receive them: a key code (ui/keys.h), a mouse button
// event at a screen cell, a terminal resize, or the end of input (the script ran out or the
// terminal went away; every modal loop then ends as if Esc had been pressed).
#pragma once

namespace tomo::ui {

enum class EventKind { kNone, kKey, kMouse, kResize, kEnd };
enum class MouseButton { kLeft, kMiddle, kRight, kWheelUp, kWheelDown };

struct MouseEvent {
  int row = 0;  // 1-based screen row and column of the cell under the mouse
  int col = 0;
  MouseButton button = MouseButton::kLeft;
  bool pressed = true;        // false for a release or a motion report
  bool double_click = false;  // second left press on the same cell within the click time
  bool motion = false;        // the mouse moved (no button changed)
};

struct Event {
  EventKind kind = EventKind::kNone;
  int key = 0;  // for kKey
  MouseEvent mouse;

  static Event Key(int code) { return Event{EventKind::kKey, code, {}}; }
  static Event Mouse(const MouseEvent& m) { return Event{EventKind::kMouse, 0, m}; }
  static Event Click(int row, int col, MouseButton b = MouseButton::kLeft, bool dbl = false) {
    return Mouse(MouseEvent{row, col, b, true, dbl});
  }
  bool IsKey(int code) const { return kind == EventKind::kKey && key == code; }
  bool IsPress(MouseButton b) const {
    return kind == EventKind::kMouse && mouse.pressed && mouse.button == b;
  }
  static Event Motion(int row, int col) {
    return Mouse(MouseEvent{row, col, MouseButton::kLeft, false, false, true});
  }
};

}  // namespace tomo::ui
