/*
 * Carries an append dialogue to the console through at most one framed window, which opening
 * replaces and closing or destruction removes; messages and the directory check work without it.
 */
#include "screens/export/append_screen.h"

#include "screens/security/login.h"
#include "ui/colours.h"
#include "ui/message.h"

namespace tomo::citation {
namespace {}  // namespace

// The pointer is kept, not the count, so the caller's int must outlive this object.
ConsoleAppendScreen::ConsoleAppendScreen(ui::Console& console, int* open_windows,
                                         std::function<void(int ms)> pause)
    : console_(console), open_windows_(open_windows), pause_(std::move(pause)) {}

ConsoleAppendScreen::~ConsoleAppendScreen() {
  CloseWindow();
}

void ConsoleAppendScreen::Refuse(std::string_view message) {
  ui::MessageBox(console_, message);
}

bool ConsoleAppendScreen::ExportDirExists(std::string_view export_dir) {
  return security::CheckExportDir(console_, export_dir, open_windows_);
}

void ConsoleAppendScreen::OpenWindow(const AppendWindowLayout& layout) {
  // Assignment alone would build the new window before destroying the old one, so both would be
  // open for a moment.
  CloseWindow();
  window_ = std::make_unique<ui::CountedWindow>(
      console_.windows(), open_windows_,
      ui::WindowSpec::Framed(layout.top, layout.left, layout.height, layout.width, ui::kWhiteOnBlue,
                             ui::kWhiteOnBlue));
}

void ConsoleAppendScreen::Write(int row, int col, std::string_view text) {
  // Text written while no window is open is dropped.
  if (window_) (*window_)->Write(row, col, text);
}

void ConsoleAppendScreen::WriteCentred(int row, std::string_view text) {
  if (window_) (*window_)->WriteCentred(row, text);
}

void ConsoleAppendScreen::Pause(int ms) {
  if (pause_) {
    // The supplied pause receives only the milliseconds, so pending output is flushed before it
    // waits.
    console_.Flush();
    pause_(ms);
  } else {
    console_.Pause(ms);
  }
}

void ConsoleAppendScreen::CloseWindow() {
  // Does nothing when no window is open, so repeated closing is harmless.
  window_.reset();
}

}  // namespace tomo::citation
