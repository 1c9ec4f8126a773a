// The terminal display on ncursesw. Cells go out as Unicode (CP437 glyphs), PC colours as
// terminal colours (bright foregrounds as bright colours where the terminal has 16, bold
// otherwise); a terminal without colours is a monochrome display. Input is read from the
// terminal as bytes and decoded by KeyDecoder (keys, UTF-8, xterm mouse with SGR reports).
// A terminal smaller than the screen is asked once to become its size (ui/terminal_size.h);
// when it stays small it gets a clear message and the program waits for it to grow; then
// the whole screen is drawn again. Only cells that changed are sent.
// Not thread-safe; one per process (it owns the terminal).
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "ui/display.h"
#include "ui/key_decoder.h"

namespace tomo::ui {

struct CursesOptions {
  int esc_timeout_ms = KeyDecoder::kDefaultEscTimeoutMs;
  bool mouse = true;          // ask the terminal for mouse reports
  bool ctrl_c_breaks = true;  // the break check at start: Ctrl-C raises SIGINT (raw mode)
  bool force_monochrome = false;
};

class CursesDisplay : public Display {
 public:
  explicit CursesDisplay(const CursesOptions& options = {});
  ~CursesDisplay() override;
  CursesDisplay(const CursesDisplay&) = delete;
  CursesDisplay& operator=(const CursesDisplay&) = delete;

  // False when the terminal could not be taken (no terminal, unknown TERM).
  bool ok() const { return ok_; }
  // The terminal's size now (rows and columns), e.g. to choose 43 or 50 screen rows.
  int terminal_rows() const;
  int terminal_cols() const;
  // Gives the terminal back (mouse reports off, cursor shown, modes restored). Idempotent.
  void Shutdown();

  void Flush(Screen& screen) override;
  Event NextEvent(int timeout_ms) override;
  void DiscardInput() override;
  void Beep() override;
  void Suspend() override;
  void Resume() override;
  bool Monochrome() const override { return monochrome_; }
  bool MousePresent() const override { return mouse_; }

 private:
  bool TooSmall(const Screen& screen) const;
  void ShowTooSmall(const Screen& screen);
  void AskForSize(const Screen& screen);
  bool TakeResize();  // a pending SIGWINCH taken: the new size, everything to be drawn again
  void SetupColours();
  int PairFor(int attr, unsigned* extra) const;
  bool ReadInput(int timeout_ms);

  CursesOptions options_;
  bool ok_ = false;
  bool monochrome_ = false;
  bool mouse_ = false;
  bool dims_ = true;         // the terminal can show dim text
  bool size_asked_ = false;  // the window-size request went out
  bool bright_colours_ = false;
  bool small_shown_ = false;
  int last_cursor_visibility_ = -1;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  KeyDecoder decoder_;
  std::deque<Event> events_;
  ShownGrid grid_;
  bool ended_ = false;
  bool suspended_ = false;
};

}  // namespace tomo::ui
