#include "records/bib_open.h"

#include "records/bib_fileblock.h"
#include "records/text_index.h"

namespace tomo::records {

BibOpenResult OpenBibDatabase(store::Fileblock*& handle, const std::string& name) {
  handle = nullptr;
  if (IsSecurityDatabaseName(name)) return BibOpenResult::kSecurityDatabase;
  store::FileblockOpenWithLength(handle, name, kBibFileblock.record_length, false, false, false,
                                 true);
  if (!store::IsamSucceeded()) {
    handle = nullptr;
    return BibOpenResult::kStoreError;
  }
  AttachTextIndex(handle);
  store::FileblockIsOpen(handle);  // the open's result stays the result
  return BibOpenResult::kOpened;
}

}  // namespace tomo::records
