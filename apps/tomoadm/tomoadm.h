// tomoadm, the administrator's program for the security database: creates TOMOSEC.DAT /
// TOMOSEC.IX when they do not exist, adds users, and pages through the user records to edit
// or delete them, on a plain line-oriented console.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "admin/security_db.h"
#include "apps/tomoadm/admin_console.h"

namespace tomo::admin {

inline constexpr int kTomoadmExitOk = 0;
inline constexpr int kTomoadmExitNoStore = 99;  // the store could not be started

struct TomoadmOptions {
  ConsoleIo io;
  // The command-line arguments after the program name: an optional directory holding the
  // security database (further arguments are ignored).
  std::vector<std::string> args;
  // Who runs the program and who owns TOMOSEC.DAT: only they (or root) may change it.
  Identity identity;
  // The network unit's start-up, run before anything else; may be empty.
  std::function<void()> network_startup;
};

// Runs one session: starts the store in network mode (the page pool is the free memory above
// free memory - 30000 bytes), opens or creates the security database, shows the main menu
// until Q (or the end of the input), closes the database and ends the store. Returns the exit
// code: 0, or 99 when the store could not be started (then nothing else is done).
int RunTomoadm(const TomoadmOptions& options);

}  // namespace tomo::admin
