// The screens of the system services: the text-file viewer (main menu View), the help file
// (main menu Information), the deletion of a TIX file (maintenance item Z) and the command
// interpreter (maintenance item S). Library tomo_service_screens, on top of the session.
//
// Files are always opened and deleted by the whole path the pick list gave; a path is only
// cut for showing it (the 40 columns of the viewer's status line), never for using it.
#pragma once

#include <string>
#include <string_view>

#include "services/netware.h"
#include "session/session.h"

namespace tomo::services {

// The help file's name, looked for in the current directory, then in the program's.
inline constexpr const char* kHelpFileName = "TOMONET.HLP";

// A path as it is shown in width columns: whole when it fits, else "..." and its end.
std::string ShownPath(std::string_view path, std::size_t width);

// Main menu View, inside the dispatcher's close and reopen of the database: a text file of
// the export directory picked and shown in the file browser.
void ViewAsciiFiles(session::Context& ctx);
// The file browser over one file, with the viewer's keys (Esc, F10, Alt-X and the close
// command end it; F1 shows the Browser Commands window).
void ViewFile(session::Context& ctx, const std::string& path);
// Main menu Information.
void ShowHelp(session::Context& ctx);
// Maintenance item Z: a TIX file of the export directory picked and deleted.
void DeleteTixFile(session::Context& ctx);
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
