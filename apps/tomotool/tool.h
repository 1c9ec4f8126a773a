// tomotool, the command-line companion of TOMO/NET for scripts and administrators: it makes,
// fills, exports, checks, re-indexes and inspects bibliographic databases named as the store
// takes them (a path without extension: NAME.DAT, NAME.IX).
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace tomo::tomotool {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // check found damage, or the operation failed
inline constexpr int kExitUsage = 2;
inline constexpr int kExitPartly = 3;  // import: some entries came in, others did not

// Runs one command line (args without the program name). Input (adduser's password) comes from
// in, results go to out, messages and the usage text to err; the return value is the exit code.
int RunTomotool(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                std::ostream& err);

}  // namespace tomo::tomotool
