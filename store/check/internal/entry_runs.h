// The checker's expected index entries, sorted in bounded memory.
//
// The data scan hands every live record's expected entries to one EntryRuns per key. Entries
// are packed into blocks (a sixteenth of the budget, at most 1 MB); when all keys together hold
// more than the memory budget, the key holding most is sorted and written to the work file as a
// run. At the end each key's entries come back in entry order (key bytes unsigned, a prefix first,
// then record number) by merging its runs with what is still in memory, equal entries merged into
// one (required when any of them was). So the check holds at most the budget, a few blocks and one
// read buffer per run, whatever the size of the fileblock.
//
// Work file: anonymous (unlinked as soon as it is made) in the work directory; a run is a
// sequence of packed entries (16-bit key length, the key bytes, 32-bit record number, 1 byte
// optional), integers in host order since the file never outlives the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tomo::store::check {

struct SortedEntry {
  std::string key;
  std::int32_t ref = 0;
  bool optional = false;
};

class WorkFile;

// Shared by the keys of one check: the budget, the work file, the first failure.
class EntryRunsPool {
 public:
  EntryRunsPool(std::size_t budgetBytes, std::string workDir);
  ~EntryRunsPool();
  EntryRunsPool(const EntryRunsPool&) = delete;
  EntryRunsPool& operator=(const EntryRunsPool&) = delete;

  // Empty while every work file operation succeeded; else what failed.
  const std::string& error() const { return error_; }
  std::size_t budget() const { return budget_; }
  std::size_t held() const { return held_; }
  std::int64_t runsWritten() const { return runs_; }

 private:
  friend class EntryRuns;
  WorkFile* File();  // made on first use; null (and error_ set) when it cannot be made
  void Fail(const std::string& what);

  std::size_t budget_;
  std::size_t blockBytes_;  // entries are packed into blocks of this size
  std::string workDir_;
  std::unique_ptr<WorkFile> file_;
  std::size_t held_ = 0;  // bytes of memory held by all EntryRuns of the pool
  std::int64_t runs_ = 0;
  std::string error_;
};

class EntryRuns {
 public:
  explicit EntryRuns(EntryRunsPool& pool);
  ~EntryRuns();
  EntryRuns(EntryRuns&&) noexcept;
  EntryRuns& operator=(EntryRuns&&) noexcept;
  EntryRuns(const EntryRuns&) = delete;
  EntryRuns& operator=(const EntryRuns&) = delete;

  void Add(std::string_view key, std::int32_t ref, bool optional);
  std::size_t held() const;
  // Sorts what is in memory and writes it as a run (to make room for the other keys).
  void Spill();

  // Starts reading the entries in order; Add must not be called afterwards.
  void StartReading();
  // The next entry in entry order (equal entries merged); false at the end or on a failure of
  // the work file (the pool's error then says so).
  bool Next(SortedEntry* out);

 private:
  struct Ref {
    std::uint64_t head;    // the first 8 key bytes, big-endian: most comparisons end here
    std::uint32_t block;   // where the packed entry lies
    std::uint32_t offset;  // within the block
  };
  class Source;
  class MemorySource;
  class RunSource;

  const std::uint8_t* At(const Ref& r) const;
  void SortInMemory();
  void ReleaseMemory();
  bool NextRaw(SortedEntry* out);  // the smallest entry of all sources, unmerged

  EntryRunsPool* pool_;
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
  std::size_t blockBytes_ = 0;  // all blocks together
  std::size_t blockSize_ = 0;   // of the last block
  std::size_t used_ = 0;        // bytes used in the last block
  std::vector<Ref> refs_;
  struct Run {
    std::uint64_t offset;
    std::uint64_t bytes;
  };
  std::vector<Run> runs_;
  std::vector<std::unique_ptr<Source>> sources_;
  bool reading_ = false;
  bool havePending_ = false;
  SortedEntry pending_;  // the entry read ahead while merging equal ones
};

}  // namespace tomo::store::check
