// A fileblock: one open database (NAME.DAT, NAME.IX when it has keys, NAME.DIA while shared),
// and the record and key operations on it. These functions return a Status; the public
// functions of isam.h frame them and set the result globals.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/errors.h"
#include "store/internal/data_file.h"
#include "store/internal/index_file.h"
#include "store/internal/page.h"
#include "store/internal/page_cache.h"
#include "store/internal/sharing.h"
#include "store/record_watcher.h"

namespace tomo::store {

constexpr std::uint32_t kFileblockTag = 0x11195851;
constexpr int kMaxKeyCount = 100;

// The file names of a fileblock name: FileNames / MakeFileNames in store/isam.h.

struct OpenFlags {
  bool read_only_access = false;
  bool all_read_only = false;
  bool save_mode = false;
  bool shared = false;
  std::int32_t record_length = 0;  // the caller's record length, pinned (0: the file's own)
};

struct Fileblock {
  std::uint32_t tag = 0;
  DataFile data;
  IndexFile index;  // open only when key_count > 0
  std::string coordination_name;
  int key_count = 0;
  bool modified = false;  // changed since opened or last written out
  OpenFlags flags;
  bool write_locked = false;               // holds the fileblock lock (shared only)
  std::unique_ptr<SharedState> shared;     // absent in a fileblock opened alone
  std::unique_ptr<RecordWatcher> watcher;  // told of every record change (record_watcher.h)
  std::vector<std::uint8_t> watch_buffer;  // a slot's bytes before a write, for the watcher

  bool IsShared() const { return shared != nullptr; }
};

// Makes the files of a fileblock; leaves nothing open. An existing NAME.DAT is never replaced:
// the data file is made with O_EXCL and the call is refused (10140, nothing touched) when it
// exists, so of two stations making one database exactly one succeeds. Only after that are a
// stale NAME.IX (and, alone, NAME.DIA) erased. In network mode the open lock of NAME.DIA is
// held while the files are made, so a station opening the new database waits until it is
// whole; that NAME.DIA is deleted before the lock goes (the first station to open makes its
// own). On failure deletes what it made.
Status CreateFileblock(const std::string& name, std::int32_t record_length, std::int32_t key_count,
                       const std::vector<KeySpec>& keys);
// Opens a fileblock; on failure closes what it opened and leaves *out empty.
Status OpenFileblock(const std::string& name, const OpenFlags& flags,
                     std::unique_ptr<Fileblock>* out);
// Writes out (forgetting the buffers) and closes the files. A write error leaves the fileblock
// open and is the result; a failure after that closes it anyway and gives 10160.
Status CloseFileblock(Fileblock& fb, PageCache& cache);
// Deletes NAME.IX and NAME.DIA (errors ignored), then NAME.DAT (its result).
Status EraseFileblock(const std::string& name);
// Write-out and commit of the data and index files.
Status FlushFileblock(Fileblock& fb, PageCache& cache);
// Tells the watcher (when there is one) that the changes are written out.
void WatcherWrittenOut(Fileblock& fb);

// ---- write-out in pieces ------------------------------------------------------------------
// The first change after open or write-out writes UpdateFlag 1 to the data file.
Status MarkModified(Fileblock& fb);
Status WriteDirtyPages(Fileblock& fb, PageCache& cache, bool forget);
Status WriteDirtyKeyHeaders(Fileblock& fb);
// The 21-byte data header with UpdateFlag 0 (1 when the index was damaged by a failed change,
// so the next open asks for a rebuild).
Status WriteDataHeaderOut(Fileblock& fb);
// Only the UpdateFlag byte, 0 (unless damaged).
Status ClearUpdateFlag(Fileblock& fb);
// Pages, key headers, data header; clears modified.
Status WriteOut(Fileblock& fb, PageCache& cache, bool forget);

// ---- records ------------------------------------------------------------------------------
Status RecordInsert(Fileblock& fb, std::int32_t* number, const void* buffer);
// count records (RecordLength bytes each, one after another in buffers) as RecordInsert would
// store them one by one; numbers receives the numbers of the *stored first records. With the
// erased chain empty (and count above 1) they go into new slots at the end of the file in one
// write, all or none: a write that fails is taken back as RecordInsert takes back its own (the
// file cut, the header restored) and is the result, nothing stored. Otherwise one RecordInsert
// each, up to the first that fails, whose result is the result (kOk when all were stored).
Status RecordInsertRun(Fileblock& fb, std::int32_t count, const void* buffers,
                       std::int32_t* numbers, std::int32_t* stored);
Status RecordRead(Fileblock& fb, std::int32_t number, void* buffer);
Status RecordReadRange(Fileblock& fb, std::int32_t first, std::int32_t count, void* buffer);
Status RecordReadList(Fileblock& fb, const std::vector<std::int32_t>& numbers, void* buffer);
Status RecordViewRange(Fileblock& fb, std::int32_t first, std::int32_t count,
                       const DataFile::SlotsUse& use);
Status RecordViewList(Fileblock& fb, const std::vector<std::int32_t>& numbers,
                      const DataFile::ListUse& use);
Status RecordWrite(Fileblock& fb, std::int32_t number, const void* buffer);
Status RecordErase(Fileblock& fb, std::int32_t number);

// ---- keys (key number checked by the caller) ----------------------------------------------
Status KeyInsert(Fileblock& fb, PageCache& cache, int k, std::int32_t ref, const KeyBytes& key);
Status KeyErase(Fileblock& fb, PageCache& cache, int k, std::int32_t ref, const KeyBytes& key);
Status KeyIndexClear(Fileblock& fb, PageCache& cache, int k);

}  // namespace tomo::store
