// The screens of the system services: the text-file viewer (main menu View), the help file
// (main menu Information), the deletion of a TIX file (maintenance item Z) and the command
// interpreter (maintenance item S). Library tomo_service_screens, on top of the session.
//
// Files are always opened and deleted by the whole path the pick list gave; a path is only
// cut for showing it (the 40 columns of the viewer's status line), never for using it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "security/rights.h"
#include "services/netware.h"
#include "session/session.h"
#include "ui/console.h"

namespace tomo::services {

// The help file's name, looked for in the current directory, then in the program's.
inline constexpr const char* kHelpFileName = "TOMONET.HLP";

// A path as it is shown in width columns: whole when it fits, else "..." and its end.
std::string ShownPath(std::string_view path, std::size_t width);

// What the file screens (viewer, help file, TIX file deletion) take of the session: the
// console and its count of open windows, the user's directories, colours and rights, and the
// status line to show again.
struct FileScreenContext {
  ui::Console& console;
  int* open_windows = nullptr;  // may be null
  std::string export_dir;       // as the session holds it: empty when the user has none
  std::string program_dir;
  std::string current_dir;  // where the help file is looked for first
  ui::Attr colours = 0;     // the user's (ForeColour on BackColour)
  ui::Attr status = 0;      // row 25's (session::StatusAttr)
  security::Rights rights;
  std::function<void()> show_status_line;
};
// The file screens' part of the session.
FileScreenContext FileContextOf(session::Context& ctx);

// Main menu View, inside the dispatcher's close and reopen of the database: a text file of
// the export directory picked and shown in the file browser.
void ViewAsciiFiles(const FileScreenContext& ctx);
// The file browser over one file, with the viewer's keys (Esc, F10, Alt-X and the close
// command end it; F1 shows the Browser Commands window).
void ViewFile(const FileScreenContext& ctx, const std::string& path);
// Main menu Information.
void ShowHelp(const FileScreenContext& ctx);
// Maintenance item Z: a TIX file of the export directory picked and deleted.
void DeleteTixFile(const FileScreenContext& ctx);
// Maintenance item S: the database closed, the command interpreter, the error window when it
// could not be started (the database is opened again by the dispatcher's AroundShell).
void ShellToCommandInterpreter(session::Context& ctx);

// The Network Information screen (maintenance item N): opens its window (OpenWindows + 1,
// through openWindows), fills it, waits for a key. The caller closes the window afterwards.
void ShowNetworkInformation(ui::Console& console, NetWareShell& shell, int& openWindows);
// The same screen without the key wait: opens the window on console.windows() (openWindows
// + 1), fills it and returns it. It stays the top window until the caller closes it
// (console.windows().Close(window.serial()) or CloseDownTo the caller's count).
ui::Window& DrawNetworkInformation(ui::Console& console, NetWareShell& shell, int& openWindows);

}  // namespace tomo::services
