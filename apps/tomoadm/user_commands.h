// The security database from scripts: the tomotool sub-commands adduser and users.
//
//   tomotool adduser DIRECTORY NAME STAMP LEVEL [EXPORTDIR]   (password: one line of stdin)
//   tomotool users DIRECTORY
//
// DIRECTORY holds TOMOSEC.DAT / TOMOSEC.IX ("." for the current one). Both start the store in
// network mode themselves and open the database shared, so they run beside tomonet and tomoadm.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "admin/security_db.h"

namespace tomo::admin {

inline constexpr int kToolExitOk = 0;
inline constexpr int kToolExitFailed = 1;
inline constexpr int kToolExitUsage = 2;

// adduser (args after the command word): adds one user under the fileblock lock, creating the
// database when TOMOSEC.DAT does not exist. The password is the first line of `in` (an empty
// line is an empty password); it is never echoed. The limits are tomoadm's; a name that a live
// record already carries is refused. Success: "added NAME as user record N" on out, exit 0.
// Failures: one "tomotool: " line on err, exit 1; bad arguments exit 2. Only the owner of an
// existing TOMOSEC.DAT, or root, may add. When `in` is the terminal `in_terminal_fd`, the
// password is asked for on err ("Password: ") and typed without echo, each character a "*".
int RunAddUser(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               std::ostream& err, const Identity& identity, int in_terminal_fd = -1);

// users (args after the command word): one line per live user, in record order, fields
// separated by a tab: record number, name, stamp, level, export directory. Passwords are never
// listed. Exit 0; 1 when there is no security database or it cannot be read; 2 on bad arguments.
int RunListUsers(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tomo::admin
