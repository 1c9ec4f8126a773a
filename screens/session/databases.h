// Database discovery, selection, creation, deletion and opening. A database NAME is the pair
// NAME.DAT / NAME.IX (NAME.DIA while shared) made with the bibliographic fileblock parameters;
// network databases lie in ProgramDir, private ones in ExportDir. The security database
// TOMOSEC.* is never counted, listed or opened as a database (its 76-byte records would be
// destroyed), and hidden files (names starting with ".") are not seen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "session/session.h"

namespace tomo::session {

// The *.DAT files of dir in name order, hidden files and the security database left out.
std::vector<std::string> FindDatabaseFiles(const std::string& dir);
// Counts the databases of ProgramDir into DbCount and the first three into FoundDbNames.
void DiscoverDatabases(Context& ctx);

// A typed database name may hold only ASCII letters, digits and _ - $ ~ ! # % & ( ) @ ^, so
// it never holds ".DAT", a ".", a path separator, a wildcard or a byte that is not ASCII.
bool IsAcceptableDatabaseName(std::string_view name);

// Opens CurrentDbPath as DbFile under the lock-retry rule (a failure other than another
// station's lock is not repeated): the status of the last attempt.
StoreStatus OpenCurrentUnderRetry(Context& ctx);

// Opens CurrentDbPath shared into DbFile under the lock-retry rule; false when the user
// declined to try again. Any other failure is fatal with the given message.
bool OpenDatabase(Context& ctx, std::string_view failure = "Opening the Database (*.DAT and *.IX)");
// Opens the database the user just chose: as OpenDatabase, but a failure other than a lock
// (a NAME.DAT without its NAME.IX, a file of other records) is told in a message box with
// the store's reason and ends as kRefused: the files stay as they are, and the caller asks
// again. kDeclined: the user declined to try again on another station's lock.
enum class OpenOutcome { kOpened, kDeclined, kRefused };
OpenOutcome OpenChosenDatabase(Context& ctx);
// The refusal's text: NAME, the error number and the store's text of it.
std::string OpenRefusal(const std::string& path, int error);
// Sets CurrentDbPath, CurrentDbPrivate and PrivateDb from the user's choice; does not open.
void SelectDatabase(Context& ctx);
// The make-a-database dialog; true when a database was created.
bool MakeDatabase(Context& ctx);
// The delete-a-database dialog. Closes all fileblocks when it reaches a chosen database; the
// caller opens the current database again.
void DeleteDatabase(Context& ctx);

// Whether a database in dir is a network database: one in the program directory (in any
// spelling, or through a link) is, whatever the user's export directory is, and the rights
// to change and delete it are those of a network database.
bool IsNetworkDatabaseDir(const Session& s, const std::string& dir);

// The directory of private databases: ExportDir without its final "/".
std::string PrivateDir(const Session& s);
std::string JoinDbPath(const std::string& dir, const std::string& name);

}  // namespace tomo::session
