// TOMONET's run: start-up, the database loop, the main loop with its dispatch tables, and
// shut-down. Operations that are not built yet are reached through the same tables and show
// that they are not yet available.
#pragma once

#include <functional>
#include <map>

#include "session/session.h"

namespace tomo::session {

// The operations behind the main menu (by MainChoice) and the maintenance menu (by
// MaintenanceChoice). Every item has an entry; the environment's operations replace the
// built-in ones of their items.
std::map<int, Operation> MainDispatch(const Environment* env = nullptr);
std::map<int, Operation> MaintenanceDispatch(const Environment* env = nullptr);

// The text an operation shows while it is not built yet.
inline constexpr const char* kNotYetAvailable = "This function is not yet available";

// The exit line printed at the end of a normal run.
inline constexpr const char* kExitLine = "TOMO/NET 3.10         Compiled: January 18, 1993";

// The title window's product word, six lines drawn with horizontal line characters.
const std::array<std::string, 6>& ProductWord();

// One whole run of the program; never calls exit().
RunResult RunTomonet(const Environment& env);

}  // namespace tomo::session
