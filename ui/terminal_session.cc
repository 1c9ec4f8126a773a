/*
 * Takes the terminal for curses and gives it back exactly once, whichever way the program leaves.
 * The constructor saves the terminal modes, hooks exit and the fatal signals, then starts the
 * display and sets g_active. Restore and RestoreFromSignal both begin by clearing that flag, so
 * the first to run does the work and later calls return at once. The state is global because
 * signal and exit handlers receive no object.
 */
#include "ui/terminal_session.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace tomo::ui {
namespace {

// What a signal handler writes to give the terminal back without curses (async-signal
// safe: write and tcsetattr only): mouse reports off, attributes reset, cursor shown, the
// alternate screen left.
constexpr char kResetSequence[] =
    "\x1b[?1006l\x1b[?1003l\x1b[?1000l\x1b[0m\x1b[?25h\x1b[?1049l\r\n";
constexpr int kFatalSignals[] = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT,
                                 SIGSEGV, SIGBUS,  SIGFPE, SIGABRT};

std::atomic<bool> g_active{false};
termios g_saved{};
bool g_have_saved = false;
CursesDisplay* g_display = nullptr;
struct sigaction g_old[sizeof kFatalSignals / sizeof kFatalSignals[0]];

void RestoreFromSignal() {
  if (!g_active.exchange(false)) return;
  // The size less one leaves out the terminating NUL.
  ssize_t ignored = ::write(STDOUT_FILENO, kResetSequence, sizeof kResetSequence - 1);
  (void)ignored;
  if (g_have_saved) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

// The signal stays blocked while its handler runs, so the raised one is delivered on return, and
// the process then ends by that signal's default action.
void OnFatalSignal(int sig) {
  RestoreFromSignal();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void AtExit() {
  TerminalSession::Restore();
}

}  // namespace

TerminalSession::TerminalSession(const CursesOptions& options) {
  // Must come before the display is created, since curses changes these modes. It fails when
  // standard input is not a terminal, and then no modes are put back.
  g_have_saved = ::tcgetattr(STDIN_FILENO, &g_saved) == 0;
  static bool at_exit_registered = false;
  // Handlers given to atexit add up, so a later session must not register again.
  if (!at_exit_registered) {
    std::atexit(AtExit);
    at_exit_registered = true;
  }
  struct sigaction sa {};
  sa.sa_handler = OnFatalSignal;
  sigemptyset(&sa.sa_mask);
  for (std::size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
    sigaction(kFatalSignals[i], &sa, &g_old[i]);
  }
  display_ = std::make_unique<CursesDisplay>(options);
  g_display = display_.get();
  // Stays false when the display failed to start, which turns every restore into a no-op.
  g_active.store(display_->ok());
  SetTerminalRestorer(&TerminalSession::Restore);
}

TerminalSession::~TerminalSession() {
  // Runs while display_ still exists: members are destroyed after this body, and Restore needs
  // g_display to reach it.
  Restore();
  SetTerminalRestorer(nullptr);
  for (std::size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
    sigaction(kFatalSignals[i], &g_old[i], nullptr);
  }
  g_display = nullptr;
}

void TerminalSession::Restore() {
  if (!g_active.exchange(false)) return;
  if (g_display != nullptr) g_display->Shutdown();
  // Follows Shutdown so that the saved modes have the last word.
  if (g_have_saved) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

}  // namespace tomo::ui
