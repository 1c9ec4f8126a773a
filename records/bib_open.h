// The one way the programs and tools open a bibliographic database (NAME.DAT of BibRecords):
// shared, with the store's record length pinned to the 1403 bytes of a BibRecord, so a data
// file of other records (a damaged header, a foreign file) is refused with 10010 at the open
// and at every later re-read of its header, before any of its slots reaches a record buffer.
// The security database is never opened here: by IsSecurityDatabaseName and, should it be
// renamed, by its 76-byte record length.
#pragma once

#include <string>

#include "store/isam.h"

namespace tomo::records {

enum class BibOpenResult {
  kOpened,            // the handle is set
  kSecurityDatabase,  // refused by name; the store was not called
  kStoreError,        // the store's IsamError() says why
};

// Whether a fileblock name (a path, with or without extension, optionally "DATA;INDEX")
// reaches the security database TOMOSEC: whether any file the store makes of it (the data
// file and NAME.DIA of the part before ";", the index file of the part after it, or of the
// whole) is a TOMOSEC file -- by its name as written (blanks removed, the extension
// replaced, letters in any case), by the name it reaches through the file layer's case-blind
// resolution, links and directory changes, or by being the same file as the TOMOSEC.DAT or
// TOMOSEC.IX of either directory or of security_dir (where the program's own security
// database lies, when known). No program opens, makes, repairs or writes such a name as a
// bibliographic database: the 76-byte user records read as 1403-byte ones, or an index
// rebuilt over TOMOSEC.IX, would end every log-in.
bool IsSecurityDatabaseName(const std::string& name, const std::string& security_dir = {});

BibOpenResult OpenBibDatabase(store::Fileblock*& handle, const std::string& name,
                              const std::string& security_dir = {});

}  // namespace tomo::records
