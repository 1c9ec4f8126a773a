// Record sources: the live records of a bibliographic database, one at a time, in the order of
// a key or of the data file, for every writer that turns a database into a file (the lists, the
// delimited and user-selected exports, the bibliography, TIX and the exchange formats). A
// source holds a batch of records and the record numbers of the walk, never the database.
//
//   KeyOrderSource   the entries of one key, in key order. The record numbers of the whole key
//                    are collected in one call (KeyCollectRange: 4 bytes an entry), then the
//                    records are read in batches (RecordReadList). Under the fileblock lock,
//                    which the caller takes and releases, the walk sees one consistent state;
//                    without it the numbers are one snapshot and each batch one read, so each
//                    record is written as it stood when it was read.
//   SlotOrderSource  slots 1 .. RecordSlots - 1 in runs (RecordReadRange), record-number order.
//   ListSource       records in memory, for tests and for small selections.
//
// Deleted slots are skipped, and so are entries that name no live record (an erased slot, or a
// slot past the end of the data file: a stale entry another station left, or damage); stale()
// counts them. Any other store error ends the source with its number in error(): writers
// treat it as a failure, never as the end of the data.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "records/bibrecord.h"
#include "store/isam.h"
#include "store/lock_retry.h"

namespace tomo::exports {

class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // The next live record, valid until the next call; nullptr at the end or after a failure.
  virtual const records::BibRecord* Next() = 0;
  // The record number of the record Next returned last (0 for ListSource).
  store::RecNo recno() const { return recno_; }
  // 0 after a normal end; otherwise the store number of the failure that ended the source.
  int error() const { return error_; }
  // Entries or slots skipped because they named no live record (deleted slots excluded).
  std::int64_t stale() const { return stale_; }

  // A read that meets a lock conflict is repeated by the store's rule (store/lock_retry.h):
  // 20 times without a word, then this question decides (true: another round). Without one
  // the source gives up with the conflict's number. The notice, when given, is told when a run
  // of silent repeats begins and ends.
  void SetRetry(store::LockRetry::Ask ask, store::LockRetry::WaitNotice notice = nullptr) {
    ask_ = std::move(ask);
    notice_ = std::move(notice);
  }

 protected:
  // Runs one store call under the lock-retry rule; false with error_ set on failure.
  bool Attempt(const std::function<void()>& call);

  store::LockRetry::Ask ask_;
  store::LockRetry::WaitNotice notice_;
  store::RecNo recno_ = 0;
  int error_ = 0;
  std::int64_t stale_ = 0;
};

class KeyOrderSource final : public RecordSource {
 public:
  static constexpr std::int32_t kBatch = 64;  // records per RecordReadList

  // Pre: fileblock is an open bibliographic database; key_no 1..4.
  KeyOrderSource(store::Fileblock* fileblock, int key_no, std::int32_t batch = kBatch);
  const records::BibRecord* Next() override;
  // The live records of the next batch at once, in key order, swapped into *records (what it
  // held is the source's to read into next): the same records Next gives one by one, with
  // the same stale() count; recno() is not kept. False at the end (records empty) or after a
  // failure (error()). A walk takes either Next or NextBatch throughout.
  bool NextBatch(std::vector<records::BibRecord>* records);
  // Entries of the key collected at the start.
  std::size_t entries() const { return numbers_.size(); }

 private:
  bool Collect();
  bool ReadBatch();
  bool ReadOneByOne(std::size_t first, std::size_t count);

  store::Fileblock* fileblock_;
  int key_no_;
  std::int32_t batch_size_;
  bool collected_ = false;
  std::vector<store::RecNo> numbers_;  // the whole key, in entry order
  std::size_t next_number_ = 0;        // first entry not yet read
  std::vector<records::BibRecord> batch_;
  std::vector<store::RecNo> batch_numbers_;
  std::vector<bool> batch_readable_;
  std::size_t batch_pos_ = 0;
};

class SlotOrderSource final : public RecordSource {
 public:
  static constexpr std::int32_t kRun = 46;  // 46 x 1403 = 64,538 bytes: one read call

  explicit SlotOrderSource(store::Fileblock* fileblock, std::int32_t run = kRun);
  const records::BibRecord* Next() override;

 private:
  bool ReadRun();

  store::Fileblock* fileblock_;
  std::int32_t run_;
  std::int32_t slots_ = -1;  // RecordSlots, asked at the first call
  store::RecNo next_slot_ = 1;
  std::vector<records::BibRecord> batch_;
  store::RecNo batch_first_ = 0;
  std::size_t batch_count_ = 0;
  std::size_t batch_pos_ = 0;
};

class ListSource final : public RecordSource {
 public:
  explicit ListSource(std::vector<records::BibRecord> records) : records_(std::move(records)) {}
  const records::BibRecord* Next() override;

 private:
  std::vector<records::BibRecord> records_;
  std::size_t pos_ = 0;
};

// The keys of one key's entries in key order (the keyword list counts key 3's entries).
// Walks with KeyRewind and KeyStepNext; meant to run under the fileblock lock, where a step is
// no file access.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // The key of the next entry; false at the end or after a failure (error()).
  virtual bool Next(std::string* key) = 0;
  int error() const { return error_; }

 protected:
  int error_ = 0;
};

class KeyStepSource final : public KeySource {
 public:
  KeyStepSource(store::Fileblock* fileblock, int key_no);
  bool Next(std::string* key) override;

 private:
  store::Fileblock* fileblock_;
  int key_no_;
  bool started_ = false;
  bool ended_ = false;
  store::RecNo recno_ = 0;
  std::string key_;
};

class KeyListSource final : public KeySource {
 public:
  explicit KeyListSource(std::vector<std::string> keys) : keys_(std::move(keys)) {}
  bool Next(std::string* key) override;

 private:
  std::vector<std::string> keys_;
  std::size_t pos_ = 0;
};

}  // namespace tomo::exports
