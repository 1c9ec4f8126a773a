// The one way the programs and tools open a bibliographic database (NAME.DAT of BibRecords):
// shared, with the store's record length pinned to the 1403 bytes of a BibRecord, so a data
// file of other records (a damaged header, a foreign file) is refused with 10010 at the open
// and at every later re-read of its header, before any of its slots reaches a record buffer.
// The security database is never opened here: by its name (case-blind, as the store spells
// file names) and, should it be renamed, by its 76-byte record length.
#pragma once

#include <string>

#include "store/isam.h"

namespace tomo::records {

enum class BibOpenResult {
  kOpened,            // the handle is set
  kSecurityDatabase,  // refused by name; the store was not called
  kStoreError,        // the store's IsamError() says why
};

BibOpenResult OpenBibDatabase(store::Fileblock*& handle, const std::string& name);

}  // namespace tomo::records
