// The maintenance screens of import and global change, each a short entry point over the
// UI-free cores of this folder (find_replace.h, value_total.h) and the record operations.
// Each opens its framed windows through ScopedWindow and counts them in OpenWindows.
#pragma once

#include "session/session.h"

namespace tomo::import {

// Maintenance item V: the count of live records and the total of their values.
void ComputeValueTotal(session::Context& ctx);

// Maintenance item G, after the dispatcher's rights test: one replacement in one field of
// every record, each change reviewed unless the user switches to automatic mode.
void GlobalFindReplace(session::Context& ctx);

}  // namespace tomo::import
