// The store's process-wide state (one per program) and the frame around every operation.
//
// Frame, in order: the result is reset; not initialised gives 10455; the handle is checked
// (10445); the operation's lock word applies (L: the fileblock lock must be held on a shared
// fileblock, 10398; K: the key number must be 1..KeyCount, 10164; R: refresh under a temporary
// read lock unless the fileblock lock is held); the operation runs; on a shared or read-only
// fileblock an undefined DOS failure (10140) is reported as 10397; the temporary read lock is
// released.
//
// The frame holds for an operation that ends by an exception (std::bad_alloc, or anything a
// file layer throws) as well: the in-call flag is cleared and the temporary read lock released
// on the way out, so the store stays usable and no other station waits for this one. What
// the operation had done is unknown then: an operation that changes the fileblock leaves it
// as a failed change does (the index counts as damaged, so the UpdateFlag stays set and the
// next open asks for the rebuild, and every other station re-reads everything); a fileblock
// lock the caller holds stays held until the caller releases it.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "store/errors.h"
#include "store/internal/fileblock.h"
#include "store/internal/page_cache.h"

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
  kRecordViewRange,
  kRecordListPlanned,
  kRecordViewList,
  kKeyCollectRecords,
};

struct LockWord {
  bool must_hold_lock = false;  // L
  bool refresh = false;         // R
  bool key_number = false;      // K
};
LockWord LockWordOf(Op op);
// Whether the operation changes the data or index files (or writes them out).
bool ChangesFileblock(Op op);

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

// The in-call flag and the temporary read lock of one framed call. Done() ends the call on
// its ordinary path and gives the release's result; a frame left any other way (an early
// return, an exception) releases the read lock quietly, and after an exception in an
// operation that changes the fileblock marks the change as failed.
class CallFrame {
 public:
  CallFrame(Engine& e, Fileblock& fb, bool changes) : e_(e), fb_(&fb), changes_(changes) {
    e_.in_call = true;
  }
  CallFrame(const CallFrame&) = delete;
  CallFrame& operator=(const CallFrame&) = delete;
  ~CallFrame();
  // The fileblock may be gone after the body (a close): nothing of it is touched then.
  void Forget() { fb_ = nullptr; }
  Status Done();

 private:
  Engine& e_;
  Fileblock* fb_;
  bool changes_;
  bool done_ = false;
  int exceptions_ = std::uncaught_exceptions();
};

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
  CallFrame frame(e, *fb, ChangesFileblock(op));
  if (w.refresh) {
    if (Status s = Refresh(*fb, e.cache, temporary); s != kOk) return s;
  }
  const bool lock_mapped = fb->IsShared() || fb->flags.read_only_access;
  Status s = body(*fb);
  if (!temporary) frame.Forget();  // a close leaves nothing to release
  if (s == err::kUndefinedDos && lock_mapped) s = err::kLockPrevents;
  const Status released = frame.Done();
  return s == kOk ? released : s;
}

}  // namespace tomo::store
