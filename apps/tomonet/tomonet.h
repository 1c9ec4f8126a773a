// TOMONET's wiring: the dispatch tables of the main, maintenance, search and export menus
// (apps/tomonet/dispatch.cc, the one file that names every operation of every menu item) and the
// run of the program over them. This library (tomo_dispatch) is the only one that links the
// screens of every subsystem; the subsystems know the session (session/session.h) and never
// each other's screens or this file.
//
// Adding a screen: write it in its subsystem as `void Name(session::Context&)` (a short entry
// point over a pure decision, one record operation and its view), link its library into
// tomo_dispatch (session/CMakeLists.txt), and put it in place of NotYetAvailable at its item
// in dispatch.cc.
#pragma once

#include <map>

#include "apps/tomonet/run.h"
#include "screens/session/operations.h"
#include "session/menus.h"
#include "session/session.h"

namespace tomo::session {

// The operations behind the items of each menu, by MainChoice, MaintenanceChoice,
// SearchChoice and ExportChoice. Every item has an entry; with an environment, its operations
// (Environment::main_operations, ...) replace the entries of their items.
std::map<int, Operation> MainDispatch(const Environment* env = nullptr);
std::map<int, Operation> MaintenanceDispatch(const Environment* env = nullptr);
std::map<int, Operation> SearchDispatch(const Environment* env = nullptr);
std::map<int, Operation> ExportDispatch(const Environment* env = nullptr);

// One whole run of the program over MainDispatch(&env); never calls exit().
RunResult RunTomonet(const Environment& env);

}  // namespace tomo::session
