// Index maintenance of a bibliographic record: the key entries a record owns in the four keys
// of its database, inserted and erased through the store. These are the only record
// operations that touch the store (library tomo_record_keys).
//
// The results of KeyInsert and KeyErase are deliberately not acted on here: a failed insertion
// or erasure leaves the record stored and its index entry missing or stale, and the next index
// rebuild restores agreement. Callers test IsamSucceeded only for their record operations;
// the rebuild, whose whole work is the index, takes the insertions' first error number.
#pragma once

#include "records/bibrecord.h"
#include "store/isam.h"

namespace tomo::records {

// For each of the nine words of length 2 or more: KeyInsert(fileblock, 3, recno, word).
// Returns the error number of the first insertion the store refused (an entry the key holds
// already, 10230, is none), or 0.
int InsertKeywordKeys(store::Fileblock* fileblock, store::RecNo recno, const KeywordList& words);
// For each of the nine words: KeyErase(fileblock, 3, recno, word) when that entry exists.
void EraseKeywordKeys(store::Fileblock* fileblock, store::RecNo recno, const KeywordList& words);

// All keys of a newly stored record (adding, import, rebuild): keys 1, 2 and 4, each also when
// its string is empty, then the keyword entries. Returns the error number of the first
// insertion the store refused (the others are still tried; 10230 for an entry already there
// is no refusal), or 0.
int InsertRecordKeys(store::Fileblock* fileblock, store::RecNo recno, const BibRecord& r);
// All keys of a record that is being deleted: its keyword entries, then keys 1, 2 and 4.
void EraseRecordKeys(store::Fileblock* fileblock, store::RecNo recno, const BibRecord& r);

// The keys of an edited record, from its old and new contents (compared after KeyUpperCase):
//   key 1 when Author1 changed: erase the old entry, insert the new one unless it is empty;
//   key 2 the same for Title1;
//   key 4 when Author1 or Title1 changed: erase the old entry, insert the new one (also empty);
//   key 3 when Keywords changed: erase the old words' entries, insert the new words'.
void UpdateRecordKeys(store::Fileblock* fileblock, store::RecNo recno, const BibRecord& before,
                      const BibRecord& after);

}  // namespace tomo::records
