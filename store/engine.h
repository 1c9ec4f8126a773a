// The store's process-wide state (one per program) and the frame around every operation.
//
// Frame, in order: the result is reset; not initialised gives 10455; the handle is checked
// (10445); the operation's lock word applies (L: the fileblock lock must be held on a shared
// fileblock, 10398; K: the key number must be 1..KeyCount, 10164; R: refresh under a temporary
// read lock unless the fileblock lock is held); the operation runs; on a shared or read-only
// fileblock an undefined DOS failure (10140) is reported as 10397; the temporary read lock is
// released.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "store/errors.h"
#include "store/fileblock.h"
#include "store/page_cache.h"

namespace tomo::store {

// Every framed operation, for the lock-word table.
enum class Op {
  kRecordInsert,
  kRecordReadChecked,  // NoLockCheck false
  kRecordReadUnchecked,
  kRecordWriteChecked,
  kRecordWriteUnchecked,
  kRecordErase,
  kRecordsInUse,
  kRecordSlots,
  kKeyFindExact,
  kKeyFindAtLeast,
  kKeyFindAbove,
  kKeyStepNext,
  kKeyStepPrev,
  kKeyRewind,
  kKeyRefExists,
  kKeyInsert,
  kKeyErase,
  kKeyIndexClear,
  kFileblockLock,
  kFileblockUnlock,
  kFileblockClose,
  kFileblockRecordLength,
  kRecordReadRange,
  kRecordReadList,
  kKeyCollectRange,
  kKeyCollectEntries,
};

struct LockWord {
  bool must_hold_lock = false;  // L
  bool refresh = false;         // R
  bool key_number = false;      // K
};
LockWord LockWordOf(Op op);

constexpr int kStationSlotsNetwork = 100;

struct Engine {
  bool initialised = false;
  int net_mode = 0;  // 0 single user, 1 network
  int station_slots = 0;
  std::vector<std::unique_ptr<Fileblock>> open;  // in the order they were opened
  PageCache cache;
  bool in_call = false;

  ~Engine();  // program end: closes every fileblock still open
  Fileblock* FindOpen(const Fileblock* h) const;
  void Forget(Fileblock* fb);  // removes and frees an open fileblock
};

Engine& TheEngine();

// Sets IsamSucceeded / IsamError: for operations written on the public API (the
// reorganisation), whose own results must reach the caller like every other operation's.
void SetPublicResult(Status s);

// Runs body(Fileblock&) inside the frame of operation op on handle h.
template <class Body>
Status Framed(Op op, Fileblock* h, int key_no, Body&& body);

// ---- implementation -----------------------------------------------------------------------

Status CheckHandle(Op op, Fileblock* h, Fileblock** fb);

template <class Body>
Status Framed(Op op, Fileblock* h, int key_no, Body&& body) {
  Engine& e = TheEngine();
  if (!e.initialised) return err::kNotInitialised;
  if (e.in_call) return err::kRecursiveCall;
  Fileblock* fb = nullptr;
  if (Status s = CheckHandle(op, h, &fb); s != kOk) return s;
  const LockWord w = LockWordOf(op);
  if (w.must_hold_lock && fb->IsShared() && !fb->write_locked) return err::kMustBeLocked;
  if (w.key_number && (key_no < 1 || key_no > fb->key_count)) return err::kBadKeyNumber;
  const bool temporary = w.refresh && fb->IsShared() && !fb->write_locked;
  if (w.refresh) {
    if (Status s = Refresh(*fb, e.cache, temporary); s != kOk) return s;
  }
  const bool lock_mapped = fb->IsShared() || fb->flags.read_only_access;
  e.in_call = true;
  Status s = body(*fb);  // may free fb (close)
  e.in_call = false;
  if (s == err::kUndefinedDos && lock_mapped) s = err::kLockPrevents;
  if (temporary) {
    const Status released = ReleaseTemporaryReadLock(*fb);
    if (s == kOk) s = released;
  }
  return s;
}

}  // namespace tomo::store
