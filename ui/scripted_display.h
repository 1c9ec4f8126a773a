// The display of tests: input events come from a queue the test fills (keys, text, mouse
// clicks); the screen is read back as text lines and attributes. When the queue is empty
// the input has ended (kEnd), so a modal loop under test always returns.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "ui/display.h"

namespace tomo::ui {

class ScriptedDisplay : public Display {
 public:
  explicit ScriptedDisplay(bool monochrome = false, bool mouse = true)
      : monochrome_(monochrome), mouse_(mouse) {}

  // Queues one key code; each byte of text as a key (CP437); a mouse press (and release).
  ScriptedDisplay& Key(int code);
  ScriptedDisplay& Keys(std::initializer_list<int> codes);
  ScriptedDisplay& Type(std::string_view cp437_text);
  ScriptedDisplay& Click(int row, int col, MouseButton button = MouseButton::kLeft);
  ScriptedDisplay& DoubleClick(int row, int col);
  ScriptedDisplay& Move(int row, int col);  // a motion report
  ScriptedDisplay& Push(const Event& event);
  // Queues n moments without input: a poll (Console::KeyWaiting) takes one and finds no key;
  // a reader that waits skips them.
  ScriptedDisplay& Idle(int n = 1);

  std::size_t queued() const { return queue_.size(); }
  // The screen as last flushed (what a terminal would show).
  const Screen& shown() const { return shown_; }

  void Flush(Screen& screen) override;
  Event NextEvent(int timeout_ms) override;
  // The script is not type-ahead: discarding input only counts the calls (discards()).
  void DiscardInput() override;
  void Beep() override { ++beeps_; }
  void Suspend() override { ++suspends_; }
  void Resume() override { grid_.Invalidate(0, 0); }
  int suspends() const { return suspends_; }
  bool Monochrome() const override { return monochrome_; }
  bool MousePresent() const override { return mouse_; }
  int beeps() const { return beeps_; }
  int discards() const { return discards_; }

 private:
  bool monochrome_, mouse_;
  std::deque<Event> queue_;
  ShownGrid grid_;
  Screen shown_;
  int beeps_ = 0;
  int discards_ = 0;
  int suspends_ = 0;
};

}  // namespace tomo::ui
