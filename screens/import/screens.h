// The maintenance screens of import and global change, each a short entry point over the
// UI-free cores of this folder (find_replace.h, value_total.h) and the record operations.
// Each opens its framed windows through ScopedWindow and counts them in OpenWindows.
#pragma once

#include <string>

#include "session/session.h"

namespace tomo::import {

// Maintenance item V: the count of live records and the total of their values.
void ComputeValueTotal(session::Context& ctx);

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
