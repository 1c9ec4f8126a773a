// TFIX, the repair utility: asks for the name of a database in the current directory and
// reorganises its data file with the store's reorganisation (erased slots dropped, records
// renumbered from 1, an empty index made). The index is rebuilt afterwards in TOMONET.
#pragma once

#include <istream>
#include <ostream>

namespace tomo::repair {

struct TfixConsole {
  std::istream& in;
  std::ostream& out;
  bool terminal;  // out is a terminal: clear the screen, hide and restore the cursor
};

// Runs the whole dialogue; returns the exit code (always 0).
int RunTfix(TfixConsole console);

}  // namespace tomo::repair
