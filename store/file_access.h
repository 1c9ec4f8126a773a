// The access of the files of a database: what a file made for it (by the store, or beside it,
// as the text index) gets, whoever makes it.
#pragma once

#include <string>

#include "platform/file_system.h"

namespace tomo::store {

// A file made for a database gets the access of the database whoever makes it: the group and
// permission bits of its data file (or of NAME.SAV while a reorganisation has moved the data
// file aside); for a new database those of the directory without its execute bits (0660 for a
// new security database), the umask applied as in any directory; but a set-group-id
// directory's group shares what is made in it, and only its group: there the umask does not
// reach the group's bits, and others get nothing. Nor are others given anything in the shared
// directory, nor in any directory for TOMOSEC.*, which holds the users' packed passwords.
// path is the path of the file to be made (NAME.DAT, NAME.IX, NAME.TXI, ...).
platform::FileAccess NewFileAccess(const std::string& path);

// Removes a file of a database (or one kept beside it, as NAME.DBL) with the shared group
// where the file lies in the shared directory, as the store removes its own files.
platform::DosError RemoveDatabaseFile(const std::string& path);

}  // namespace tomo::store
