// Databases with records for the import and global-change tests: records stored through the
// record operations, and read back slot by slot.
#pragma once

#include <string>
#include <vector>

#include "records/bib_fileblock.h"
#include "records/bibrecord.h"
#include "records/record_ops.h"
#include "store/isam.h"
#include "tests/session/session_support.h"

namespace tomo::import::testing {

inline records::BibRecord Rec(std::string_view author, std::string_view title,
                              std::string_view value = "", std::string_view keywords = "") {
  records::BibRecord r;
  r.SetText(records::Field::kAuthor1, author);
  r.SetText(records::Field::kTitle1, title);
  r.SetText(records::Field::kValue, value);
  r.SetText(records::Field::kKeywords, keywords);
  r.SetText(records::Field::kCreated, "05Mar93");
  return r;
}

// Opens dir/NAME with the store started for the scope.
class OpenDb {
 public:
  explicit OpenDb(const std::string& name) {
    store::FileblockOpen(fb, name, false, false, false, true);
  }
  store::Fileblock* fb = nullptr;

 private:
  session::testing::StoreScope scope_;
};

inline void Fill(const std::string& name, const std::vector<records::BibRecord>& records) {
  OpenDb db(name);
  store::LockRetry retry;
  records::AddRecords(db.fb, records, retry);
}

inline void EraseRecordNo(const std::string& name, store::RecNo n) {
  OpenDb db(name);
  store::LockRetry retry;
  records::BibRecord r;
  store::RecordRead(db.fb, n, r.data(), false);
  records::EraseRecord(db.fb, n, r, retry);
}

// Every slot's record (erased ones too, as stored).
inline std::vector<records::BibRecord> Slots(const std::string& name) {
  OpenDb db(name);
  std::vector<records::BibRecord> out;
  const std::int32_t slots = store::RecordSlots(db.fb);
  for (store::RecNo n = 1; n < slots; ++n) {
    records::BibRecord r;
    store::RecordRead(db.fb, n, r.data(), true);
    out.push_back(r);
  }
  return out;
}

// The record numbers of the key entries that equal key exactly.
inline std::vector<store::RecNo> Find(const std::string& name, int key_no, const std::string& key) {
  OpenDb db(name);
  std::vector<store::RecNo> out;
  store::RecNo n = 0;
  std::string found;
  store::KeyRewind(db.fb, key_no);
  for (store::KeyStepNext(db.fb, key_no, n, found); store::IsamSucceeded();
       store::KeyStepNext(db.fb, key_no, n, found))
    if (found == key) out.push_back(n);
  return out;
}

}  // namespace tomo::import::testing
