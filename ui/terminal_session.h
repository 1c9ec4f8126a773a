// The terminal session of a program: takes the terminal (a CursesDisplay) and gives it back
// on every way out: at the end of the session's scope, at exit(), through RestoreTerminal()
// (which the fatal-error path calls before writing to the plain console), and on SIGINT,
// SIGTERM, SIGHUP, SIGQUIT and (best effort) SIGSEGV, SIGBUS, SIGFPE and SIGABRT, whose
// handlers restore the terminal and then re-raise the signal with its default action.
#pragma once

#include <memory>

#include "ui/curses_display.h"

namespace tomo::ui {

class TerminalSession {
 public:
  // Pre: no other session is active in the process.
  explicit TerminalSession(const CursesOptions& options = {});
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  CursesDisplay& display() { return *display_; }
  bool ok() const { return display_->ok(); }

  // Restores the terminal now (curses ended properly). Idempotent; safe without a session.
  static void Restore();

 private:
  std::unique_ptr<CursesDisplay> display_;
};

}  // namespace tomo::ui
