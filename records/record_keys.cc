/*
 * Derives index entries from a record's contents and adds them to or removes them from the
 * fileblock's keys; the record's own slot is not written here. No list of a record's entries is
 * kept, so erasing recomputes the key strings and needs the contents they were made from. Full
 * insertion hands back the first real error, while erasing and updating return nothing. No lock is
 * taken here.
 */
#include "records/record_keys.h"

#include "records/bib_fileblock.h"

namespace tomo::records {
namespace {

// Text differing only in what KeyUpperCase folds, such as "smith" and "Smith", counts as unchanged
// and causes no index work.
bool Changed(const BibRecord& before, const BibRecord& after, Field f) {
  return KeyUpperCase(before.Text(f)) != KeyUpperCase(after.Text(f));
}

// The error number of an insertion that left an entry out, or 0: an entry the key holds
// already (a keyword word given twice) is no failure.
int Refused(int error) {
  return error == store::err::kDuplicate ? 0 : error;
}

}  // namespace

int InsertKeywordKeys(store::Fileblock* fileblock, store::RecNo recno, const KeywordList& words) {
  int first = 0;
  for (const std::string& word : words) {
    if (!IsIndexedKeyword(word)) continue;
    store::KeyInsert(fileblock, kKeywordKeyNo, recno, word);
    // Keeps the earliest real error while the loop goes on: results 0, duplicate, A, B give A.
    if (first == 0) first = Refused(store::IsamError());
  }
  return first;
}

void EraseKeywordKeys(store::Fileblock* fileblock, store::RecNo recno, const KeywordList& words) {
  for (const std::string& word : words) {
    // A word given twice has one entry, gone after the first pass, and unindexed words have none.
    if (store::KeyRefExists(fileblock, kKeywordKeyNo, recno, word)) {
      store::KeyErase(fileblock, kKeywordKeyNo, recno, word);
    }
  }
}

int InsertRecordKeys(store::Fileblock* fileblock, store::RecNo recno, const BibRecord& r) {
  int first = 0;
  const auto insert = [&](int key_no, const std::string& key) {
    store::KeyInsert(fileblock, key_no, recno, key);
    if (first == 0) first = Refused(store::IsamError());
  };
  insert(kAuthorKeyNo, MakeAuthorKey(r));
  insert(kTitleKeyNo, MakeTitleKey(r));
  insert(kAuthorTitleKeyNo, MakeAuthorTitleKey(r));
  // Run before the return is decided, so an earlier refusal doesn't skip the keywords.
  const int keywords =
      InsertKeywordKeys(fileblock, recno, SplitKeywords(r.TextView(Field::kKeywords)));
  return first != 0 ? first : keywords;
}

void EraseRecordKeys(store::Fileblock* fileblock, store::RecNo recno, const BibRecord& r) {
  EraseKeywordKeys(fileblock, recno, SplitKeywords(r.Text(Field::kKeywords)));
  store::KeyErase(fileblock, kAuthorKeyNo, recno, MakeAuthorKey(r));
  store::KeyErase(fileblock, kTitleKeyNo, recno, MakeTitleKey(r));
  store::KeyErase(fileblock, kAuthorTitleKeyNo, recno, MakeAuthorTitleKey(r));
}

void UpdateRecordKeys(store::Fileblock* fileblock, store::RecNo recno, const BibRecord& before,
                      const BibRecord& after) {
  bool author = Changed(before, after, Field::kAuthor1);
  bool title = Changed(before, after, Field::kTitle1);
  if (author) {
    store::KeyErase(fileblock, kAuthorKeyNo, recno, MakeAuthorKey(before));
    std::string key = MakeAuthorKey(after);
    if (!key.empty()) store::KeyInsert(fileblock, kAuthorKeyNo, recno, key);
  }
  if (title) {
    store::KeyErase(fileblock, kTitleKeyNo, recno, MakeTitleKey(before));
    std::string key = MakeTitleKey(after);
    if (!key.empty()) store::KeyInsert(fileblock, kTitleKeyNo, recno, key);
  }
  // This key is built from both fields, so a change to either replaces it.
  if (author || title) {
    store::KeyErase(fileblock, kAuthorTitleKeyNo, recno, MakeAuthorTitleKey(before));
    store::KeyInsert(fileblock, kAuthorTitleKeyNo, recno, MakeAuthorTitleKey(after));
  }
  if (Changed(before, after, Field::kKeywords)) {
    // Old words go first: were "coal" in both lists, erasing after inserting would remove its new
    // entry.
    EraseKeywordKeys(fileblock, recno, SplitKeywords(before.Text(Field::kKeywords)));
    InsertKeywordKeys(fileblock, recno, SplitKeywords(after.Text(Field::kKeywords)));
  }
}

}  // namespace tomo::records
