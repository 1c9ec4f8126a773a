// Reading the entries of one key that begin with a prefix, in entry order, a batch at a time:
// each batch is one store call (KeyCollectEntries) under one refresh and one temporary read
// lock, and the reading ends at the first entry past the prefix without handing it over, so
// listing a prefix costs what it lists, not a refresh per entry. Between batches other stations
// may change the key; the next batch goes on after the last entry given out, as KeyStepNext
// would. A batch that meets a lock conflict is repeated by the lock-retry rule the caller gives
// (SetRetry); without one the reading ends with the conflict's number. A limit caps the
// entries read: the last batch asks only for what is left of it.
//
//   KeyRangeReader reader(fb, 1, "JON");
//   IndexEntry e;
//   while (reader.Next(&e)) ... e.Key, e.Number ...
//   if (reader.failed()) ... reader.error() ...
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "store/isam.h"
#include "store/lock_retry.h"

namespace tomo::store {

class KeyRangeReader {
 public:
  static constexpr std::int32_t kDefaultBatch = 256;

  // An empty prefix reads every entry of the key. A batch below 1 is taken as 1.
  KeyRangeReader(Fileblock* handle, int keyNo, std::string prefix,
                 std::int32_t batch = kDefaultBatch);

  // The rule a batch's lock conflict is repeated by; the caller keeps it alive while reading.
  void SetRetry(LockRetry* retry) { retry_ = retry; }
  // At most limit entries are read (a limit below 1 reads none).
  void SetLimit(std::int64_t limit) { limit_ = limit; }

  // The next entry of the range; false at its end or when the store failed (failed()).
  bool Next(IndexEntry* out);
  // The entries of the current batch not yet given out (fetching the next batch when none
  // are left): one store call's worth at a time. false at the end or on failure.
  bool NextBatch(std::vector<IndexEntry>* out);

  bool failed() const { return error_ != 0; }
  int error() const { return error_; }  // the store's error number of the failed batch
  // Entries the store handed over so far, and the store calls that fetched them.
  std::int64_t entriesRead() const { return read_; }
  std::int64_t batches() const { return batches_; }

 private:
  bool Fetch();

  Fileblock* handle_;
  int keyNo_;
  std::string prefix_;
  std::int32_t batch_;
  LockRetry* retry_ = nullptr;
  std::int64_t limit_ = std::numeric_limits<std::int64_t>::max();
  std::vector<IndexEntry> entries_;
  std::size_t next_ = 0;
  bool started_ = false;
  bool ended_ = false;
  IndexEntry last_;  // the last entry handed over: where the next batch goes on
  int error_ = 0;
  std::int64_t read_ = 0;
  std::int64_t batches_ = 0;
};

}  // namespace tomo::store
