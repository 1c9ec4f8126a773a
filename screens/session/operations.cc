/*
 * Brackets menu operations with the closing and reopening of the current database. The shared
 * state is ctx.s.DbFile: closing sets it to null, and reopening fills it again from CurrentDbPath.
 * The wrappers only build a new Operation around the given one; nothing runs until that result is
 * called.
 */
#include "screens/session/operations.h"

#include <string>
#include <utility>

#include "records/bibrecord.h"
#include "screens/session/databases.h"
#include "ui/message.h"

namespace tomo::session {

void NotYetAvailable(Context& ctx) {
  ui::MessageBox(ctx.console(), kNotYetAvailable);
}

void ApplyFieldLabels(Context& ctx) {
  const records::FieldLabels labels = records::LoadFieldLabels(ctx.s.CurrentDbPath + ".DBL");
  ctx.s.ShortLabels = labels.short_labels;
  ctx.s.FieldNames = labels.field_names;
}

void CloseAllOrFatal(Context& ctx, std::string_view message) {
  store::FileblockCloseAll();
  // Cleared before the status is tested, so that no path past the close keeps a pointer to a
  // closed fileblock.
  ctx.s.DbFile = nullptr;
  if (!store::IsamSucceeded()) FatalError(ctx, message, store::IsamError());
}

void ReopenCurrent(Context& ctx, std::string_view message) {
  const StoreStatus status = OpenCurrentUnderRetry(ctx);
  if (!status.ok) FatalError(ctx, message, status.error);
}

Operation WithDatabaseClosed(Operation op, std::string_view close_message,
                             std::string_view open_message) {
  // The messages are copied into strings because the returned closure can outlive the views passed
  // in.
  return [op = std::move(op), closing = std::string(close_message),
          opening = std::string(open_message)](Context& ctx) {
    CloseAllOrFatal(ctx, closing);
    op(ctx);
    ReopenCurrent(ctx, opening);
  };
}

void RunSubMenu(Context& ctx, MenuFn menu, const std::map<int, Operation>& table) {
  const int choice = menu(ctx.console(), ctx.s);
  // The second test skips an entry that holds an empty function, since calling one throws.
  if (const auto it = table.find(choice); it != table.end() && it->second) it->second(ctx);
}

Operation AroundFileViewer(Operation viewer) {
  Operation closed = WithDatabaseClosed(std::move(viewer), "Closing files", "");
  return [closed = std::move(closed)](Context& ctx) {
    store::FileblockFlushAll();  // a failure shows in the close that follows
    closed(ctx);
    ShowStatusLine(ctx);
  };
}

void ChooseDatabase(Context& ctx) {
  CloseAllOrFatal(ctx, "");
  // A declined lock and a refused file both lead back to the choice. An ended console also leaves
  // the loop, and if nothing was opened by then, the null test below makes that fatal.
  do {
    SelectDatabase(ctx);
  } while (OpenChosenDatabase(ctx) != OpenOutcome::kOpened && !ctx.console().ended());
  if (ctx.s.DbFile == nullptr) FatalError(ctx, "Opening new database", store::IsamError());
  ApplyFieldLabels(ctx);
  ShowStatusLine(ctx);
}

void QuitProgram(Context& ctx) {
  OrderlyClose(ctx, 0);
  ctx.s.QuitRequested = true;
}

void MakeDatabaseItem(Context& ctx) {
  MakeDatabase(ctx);
}

void DeleteDatabaseItem(Context& ctx) {
  CloseAllOrFatal(ctx, "");
  DeleteDatabase(ctx);
  store::FileblockCloseAll();  // whatever the dialog left open; the reopen below reports
  ReopenCurrent(ctx, "");
}

Operation AroundShell(Operation shell) {
  return [shell = std::move(shell)](Context& ctx) {
    shell(ctx);
    // A null DbFile is the sign that the shell operation closed the database.
    if (ctx.s.DbFile == nullptr) ReopenCurrent(ctx, "");
  };
}

}  // namespace tomo::session
