// TOMONET's run: start-up, the database loop, the main loop and shut-down. The main loop
// carries out each choice of the main menu through the table it is given (apps/tomonet/dispatch.cc
// makes it), so this library knows no subsystem's screens.
#pragma once

#include <array>
#include <map>
#include <string>

#include "session/session.h"

namespace tomo::session {

// The exit line printed at the end of a normal run.
inline constexpr const char* kExitLine = "TOMO/NET 3.10         Compiled: January 18, 1993";

// The title window's product word, six lines drawn with horizontal line characters.
const std::array<std::string, 6>& ProductWord();

// One whole run over the main menu's table (by MainChoice); never calls exit(). The choice
// kMainQuit must have an entry: it also ends the run when the terminal goes away.
RunResult RunSession(const Environment& env, const std::map<int, Operation>& main_dispatch);

}  // namespace tomo::session
