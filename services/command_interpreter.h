// The command interpreter of maintenance item S: the program the user works in until they
// type exit. It is COMSPEC when that is set, else SHELL, else /bin/sh, started without
// arguments in the current directory with the user's environment. TOMONET waits for it with
// SIGINT and SIGQUIT ignored (a Ctrl-C in the interpreter is its own).
//
// Result: 0 when the interpreter was started (whatever its own exit status), otherwise the
// DOS error code of the start: 2 file not found, 3 path not found, 5 access denied, 8 not
// enough memory, 11 bad format, 31 any other failure.
#pragma once

#include <string>

namespace tomo::services {

// The interpreter's path from the values of COMSPEC and SHELL (empty when unset).
std::string InterpreterPath(const std::string& comspec, const std::string& shell);

// The DOS error code of a failed start with errno e.
int StartErrorCode(int e);

// Starts the interpreter of this process's environment and waits until it ends.
int RunCommandInterpreter();

}  // namespace tomo::services
