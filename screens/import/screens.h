// The maintenance screens of import and global change, each a short entry point over the
// UI-free cores of this folder (find_replace.h, value_total.h) and the record operations.
// Each opens its framed windows through ScopedWindow and counts them in OpenWindows.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "session/session.h"
#include "store/isam.h"
#include "store/lock_retry.h"
#include "ui/console.h"

namespace tomo::import {

// What the Value total takes of the session: the console and its count of open windows, the
// current database (fileblock and path), the run's lock-retry rule and the fatal end.
struct ValueTotalContext {
  ui::Console& console;
  int* open_windows = nullptr;  // may be null
  store::Fileblock* db = nullptr;
  std::string db_path;
  store::LockRetry& retry;
  // Ends the program with the fatal-error report; does not return.
  std::function<void(std::string_view message, int number)> fatal;
};

// Maintenance item V: the count of live records and the total of their values.
void ComputeValueTotal(const ValueTotalContext& ctx);

// Maintenance item G, after the dispatcher's rights test: one replacement in one field of
// every record, each change reviewed unless the user switches to automatic mode.
void GlobalFindReplace(session::Context& ctx);

// Maintenance item I inside the dispatcher's close and reopen of the database: a TIX file of
// the export directory added to the current database, one lock per record. For level 5 on any
// database, levels 3 and 4 on a private one; nothing happens for anyone else.
void ImportTix(session::Context& ctx);
// The status line the import leaves: " TOMO/NET 3.10  SEC [5] DB [N] Database: BOOKS ...".
std::string ImportSummaryStatusLine(const session::Session& s, std::int32_t records);

}  // namespace tomo::import
