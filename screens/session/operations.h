// The session's own operations behind menu items (Part of the main and maintenance menus that
// needs nothing but the session), and the steps that operations of every subsystem share:
// closing and opening the current database around an operation, running a sub-menu over its
// table, the entry of an item whose operation is not built yet.
#pragma once

#include <map>
#include <string_view>

#include "session/session.h"

namespace tomo::session {

// The text an operation shows while it is not built yet.
inline constexpr const char* kNotYetAvailable = "This function is not yet available";

// The entry of every menu item whose operation is not built yet: a message box saying so.
void NotYetAvailable(Context& ctx);

// LoadFieldLabels for CurrentDbPath into ShortLabels and FieldNames.
void ApplyFieldLabels(Context& ctx);

// FileblockCloseAll (DbFile none); a failure is fatal with message.
void CloseAllOrFatal(Context& ctx, std::string_view message);
// Opens CurrentDbPath again into DbFile after an operation closed it, under the lock-retry
// rule; any other failure, or a lock the user gave up on, is fatal with message.
void ReopenCurrent(Context& ctx, std::string_view message);
// An operation that runs op with every fileblock closed: FileblockCloseAll (failure: fatal
// close_message), op, the current database opened again (failure: fatal open_message).
Operation WithDatabaseClosed(Operation op, std::string_view close_message,
                             std::string_view open_message);

// Shows a framed menu and runs the entry of the chosen item in table; Esc, and an item
// without an entry, do nothing.
using MenuFn = int (*)(ui::Console&, const Session&);
void RunSubMenu(Context& ctx, MenuFn menu, const std::map<int, Operation>& table);

// Main menu, View: the flush and close, the viewer op, the reopen and the status line.
Operation AroundFileViewer(Operation viewer);
// Main menu, Database selection: every fileblock closed, a database chosen and opened (the
// choice repeats while the chosen one stays locked), its labels, the status line.
void ChooseDatabase(Context& ctx);
// Main menu, Quit: the orderly close, then QuitRequested.
void QuitProgram(Context& ctx);

// Maintenance, Make: the make-a-database dialog.
void MakeDatabaseItem(Context& ctx);
// Maintenance, Delete: every fileblock closed, the delete dialog, the current database
// opened again.
void DeleteDatabaseItem(Context& ctx);
// Maintenance, Shell: the shell op, then the current database opened again when op left it
// closed.
Operation AroundShell(Operation shell);

}  // namespace tomo::session
