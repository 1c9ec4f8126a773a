// The public face of the store: thin wrappers that frame the internal operations and set the
// result globals in one place (Finish).
#include "store/isam.h"

#include <memory>
#include <string>
#include <vector>

#include "store/byte_order.h"
#include "store/internal/btree.h"
#include "store/internal/coordination.h"
#include "store/internal/engine.h"
#include "store/internal/fileblock.h"

namespace tomo::store {
namespace {

// Holds the outcome of the latest call that went through Finish, 0 meaning success, until the next
// one overwrites it. It is a plain int with no synchronisation, so it relies on the rule of one
// operation at a time per program.
int g_error = 0;

// The one place that sets IsamSucceeded / IsamError.
void Finish(Status s) {
  g_error = s;
}

// Builds a tree object afresh for each call from the engine's one page cache and the fileblock's
// index. The callers build it inside the Framed callback, where the fileblock is at hand as a
// reference.
BTree TreeOf(Fileblock& fb, int key_no) {
  return BTree(TheEngine().cache, fb.index, key_no);
}

// The open fileblock Handle names, or null; the result is left as it is.
Fileblock* OpenOrNull(const Fileblock* Handle) {
  // The order of the tests matters: before BTInitIsam the open list is not searched, and a null
  // handle never reaches FindOpen.
  const Engine& e = TheEngine();
  return e.initialised && Handle != nullptr ? e.FindOpen(Handle) : nullptr;
}

}  // namespace

// Finish has internal linkage, so this is the way for other source files to set the public result.
void SetPublicResult(Status s) {
  Finish(s);
}

// ---- result state -------------------------------------------------------------------------

bool IsamSucceeded() {
  return g_error == 0;
}
int IsamError() {
  return g_error;
}
int IsamErrorKind() {
  return ErrorKind(g_error);
}
// Classifies the number given and leaves the stored result alone, so a caller can save an error,
// run further operations and still ask about it later.
int IsamErrorKind(int number) {
  return ErrorKind(number);
}
bool IsLockConflict(int number) {
  return ErrorKind(number) == kLockConflictKind;
}
bool IsNotFound(int number) {
  return ErrorKind(number) == kNotFoundKind;
}
bool IsamLockConflict() {
  return IsLockConflict(g_error);
}
std::string IsamErrorText(int number) {
  return ErrorText(number);
}

// ---- start and end ------------------------------------------------------------------------

std::uint32_t BTInitIsam(std::uint8_t NetMode, std::int64_t HeapToLeave,
                         bool /*UseExpandedMemory*/) {
  Engine& e = TheEngine();
  Status s = kOk;
  // A second call reports the error and returns 0 without touching the running store: the open
  // list, the mode and the pool stay as they are.
  if (e.initialised) {
    s = err::kAlreadyInitialised;
  } else if (NetMode > 1) {
    s = err::kNetInitError;
  } else {
    e.open.clear();
    e.net_mode = NetMode;
    e.station_slots = NetMode == 1 ? share::kStationSlots : 0;
    // The mode and slot count are already set here, so a failed Init has to put both back to 0.
    // The initialised flag is set only after success, which leaves a failed start free to be tried
    // again.
    s = e.cache.Init(HeapToLeave);
    if (s != kOk) {
      e.net_mode = 0;
      e.station_slots = 0;
    }
  }
  Finish(s);
  if (s != kOk) return 0;
  e.initialised = true;
  // Only the low 16 bits are returned: 70000 buffers would give 4464. Success is therefore to be
  // read from IsamSucceeded, not from the count.
  return static_cast<std::uint32_t>(e.cache.size()) & 0xFFFFu;
}

void IsamShutdown() {
  Engine& e = TheEngine();
  if (!e.initialised) return Finish(err::kNotInitialised);
  // FileblockCloseAll has no return value and reports through the stored result, hence the test
  // that follows. When a close failed, that error stays as the result, the page cache is kept and
  // the store remains initialised, so a fileblock still open keeps its pool and the shutdown can
  // be called again.
  FileblockCloseAll();
  if (!IsamSucceeded()) return;
  e.cache.Release();
  e.initialised = false;
  e.net_mode = 0;
  e.station_slots = 0;
  Finish(kOk);
}

// ---- fileblocks ---------------------------------------------------------------------------

void FileblockCreate(const std::string& Name, std::int32_t RecordLength, std::int16_t KeyCount,
                     const KeyDescriptors& Keys) {
  if (!TheEngine().initialised) return Finish(err::kNotInitialised);
  std::vector<KeySpec> keys;
  keys.reserve(Keys.size());
  // Copies all 100 descriptors, whatever KeyCount says; the count travels separately to
  // CreateFileblock. Any AllowDuplicates value other than 0 counts as true.
  for (const KeyDescriptor& d : Keys) keys.push_back({d.KeyLength, d.AllowDuplicates != 0});
  Finish(CreateFileblock(Name, RecordLength, KeyCount, keys));
}

void FileblockOpen(Fileblock*& Handle, const std::string& Name, bool ReadOnlyAccess,
                   bool AllReadOnly, bool SaveMode, bool Shared) {
  // Length 0 stands for no expected record length.
  FileblockOpenWithLength(Handle, Name, 0, ReadOnlyAccess, AllReadOnly, SaveMode, Shared);
}

void FileblockOpenWithLength(Fileblock*& Handle, const std::string& Name, std::int32_t RecordLength,
                             bool ReadOnlyAccess, bool AllReadOnly, bool SaveMode, bool Shared) {
  Engine& e = TheEngine();
  if (!e.initialised) return Finish(err::kNotInitialised);
  // From here on a failed open leaves Handle null. A fileblock that Handle named before is not
  // closed by this: it stays in the engine's open list, so the caller closes it first.
  Handle = nullptr;
  std::unique_ptr<Fileblock> fb;
  Status s =
      OpenFileblock(Name, {ReadOnlyAccess, AllReadOnly, SaveMode, Shared, RecordLength}, &fb);
  // On a shared open the general file error 10140 is reported as 10355, which puts it in the lock
  // conflict class that callers may retry. A fileblock opened alone keeps 10140.
  if (s == err::kUndefinedDos && Shared) s = err::kOpenLockPrevents;
  if (s == kOk) {
    // The raw pointer is taken before the move. Moving the unique_ptr hands ownership to the
    // engine's list but does not move the Fileblock, so the address in Handle stays good.
    Handle = fb.get();
    e.open.push_back(std::move(fb));
  }
  Finish(s);
}

void FileblockClose(Fileblock*& Handle) {
  // Set only once the fileblock really counts as closed. Forgetting it waits until Framed has
  // returned, because the callback still works on it by reference.
  Fileblock* closed = nullptr;
  Status s = Framed(Op::kFileblockClose, Handle, 0, [&](Fileblock& fb) {
    Engine& e = TheEngine();
    // A lock still held is released as by FileblockUnlock, which writes the changes.
    Status r = UnlockFileblock(fb, e.cache);
    // Any failure to unlock is reported as 10322 whatever its own number was. The close stops
    // there: the fileblock stays in the open list and Handle keeps its value, so the close can be
    // repeated.
    if (r != kOk) return err::kCloseLockNotRemovable;
    r = CloseFileblock(fb, e.cache);
    // A failed CloseFileblock has two outcomes, told apart by the tag. With the tag intact the
    // fileblock is still open and must not be forgotten; otherwise it is closed all the same, and
    // the error is passed on while the handle is cleared.
    if (r != kOk && fb.tag == kFileblockTag) return r;  // still open: the write-out failed
    closed = &fb;
    return r;
  });
  if (closed) {
    TheEngine().Forget(closed);
    Handle = nullptr;
  }
  Finish(s);
}

std::vector<HeldStationSlot> HeldStationSlots() {
  std::vector<HeldStationSlot> held;
  for (const auto& fb : TheEngine().open) {
    // IsShared is tested first because a fileblock opened alone has no shared state to look into.
    // Slot 0 means that none is held, since slots count from 1.
    if (fb->IsShared() && fb->shared->station_slot != 0)
      held.push_back({fb->coordination_name, fb->shared->station_slot});
  }
  return held;
}

void FileblockCloseAll() {
  Engine& e = TheEngine();
  if (!e.initialised) return Finish(err::kNotInitialised);
  Status first = kOk;
  // The handles are copied out first because FileblockClose makes the engine forget each closed
  // fileblock, which would disturb a loop running over the open list itself.
  std::vector<Fileblock*> order;
  for (const auto& fb : e.open) order.push_back(fb.get());
  for (Fileblock* h : order) {
    Fileblock* handle = h;
    FileblockClose(handle);
    // Must be read straight after each close, before the next one overwrites it. Results of 0,
    // 10322, 0 end as 10322: the first failure is kept, and the remaining fileblocks are still
    // closed.
    if (first == kOk) first = IsamError();
  }
  Finish(first);
}

void FileblockErase(const std::string& Name) {
  if (!TheEngine().initialised) return Finish(err::kNotInitialised);
  Finish(EraseFileblock(Name));
}

void FileblockFlushAll() {
  Engine& e = TheEngine();
  if (!e.initialised) return Finish(err::kNotInitialised);
  for (const auto& fb : e.open) {
    // Unlike FileblockCloseAll, this stops at the first failure, so the fileblocks opened after
    // the failing one are not flushed by this call.
    if (Status s = FlushFileblock(*fb, e.cache); s != kOk) return Finish(s);
  }
  Finish(kOk);
}

bool FileblockIsOpen(const Fileblock* Handle) {
  Engine& e = TheEngine();
  if (!e.initialised) {
    Finish(err::kNotInitialised);
    return false;
  }
  // A handle that is not open is an answer here and not an error: the function returns false with
  // result 0. Only a store that is not initialised sets an error.
  Finish(kOk);
  return Handle != nullptr && e.FindOpen(Handle) != nullptr;
}

bool FileblockWatch(Fileblock* Handle, std::unique_ptr<RecordWatcher> Watcher) {
  if (!FileblockIsOpen(Handle)) return false;
  // Handle may be used here because the line above has returned for null and for handles not open.
  // Only attaching is refused on a network file system; a null Watcher passes, so detaching works
  // everywhere.
  if (Watcher && Handle->data.file()->Remote()) return false;
  Handle->watcher = std::move(Watcher);
  return true;
}

// The fileblock keeps ownership of the watcher returned, so the pointer is good only until
// FileblockWatch replaces or detaches it or the fileblock goes.
RecordWatcher* FileblockWatcher(Fileblock* Handle) {
  return FileblockIsOpen(Handle) ? Handle->watcher.get() : nullptr;
}

std::string FileblockDataPath(const Fileblock* Handle) {
  const Fileblock* fb = OpenOrNull(Handle);
  return fb != nullptr ? fb->data.path() : std::string();
}

bool FileblockDataRemote(const Fileblock* Handle) {
  Fileblock* fb = OpenOrNull(Handle);
  return fb != nullptr && fb->data.file()->Remote();
}

std::int32_t TrustedRecordLength(const std::string& DataPath) {
  std::unique_ptr<platform::File> file;
  std::uint8_t bytes[kDataHeaderSize] = {};
  std::uint64_t size = 0;
  // The tests run left to right and stop at the first failure, so the file object is used only
  // after a successful open, and the header is decoded only when all its bytes were read.
  if (platform::Files().Open(DataPath, platform::OpenMode::kReadOnly, &file) !=
          platform::DosError::kNone ||
      file->Size(&size) != platform::DosError::kNone ||
      file->ReadAt(0, bytes, sizeof bytes).transferred != sizeof bytes) {
    return 0;
  }
  const DataHeader h = DecodeDataHeader(bytes);
  if (h.record_length < kMinRecordLength || h.key_count < 0 || h.key_count > kMaxKeyCount ||
      h.highest_record < 0) {
    return 0;
  }
  // Widened to 64 bits before adding 1, so the highest 32-bit record number cannot overflow;
  // negative numbers were turned away above. The extra slot is slot 0, the header: with record
  // length 100 and highest record 9 the file must be exactly 1000 bytes, and 1001 gives 0.
  const std::uint64_t slots = static_cast<std::uint64_t>(h.highest_record) + 1;
  return size == slots * static_cast<std::uint64_t>(h.record_length) ? h.record_length : 0;
}

void FileblockLock(Fileblock* Handle) {
  // The 0 is passed as the key number by operations that concern no key.
  Finish(Framed(Op::kFileblockLock, Handle, 0,
                [](Fileblock& fb) { return LockFileblock(fb, TheEngine().cache); }));
}

void FileblockUnlock(Fileblock* Handle) {
  Finish(Framed(Op::kFileblockUnlock, Handle, 0,
                [](Fileblock& fb) { return UnlockFileblock(fb, TheEngine().cache); }));
}

// ---- records ------------------------------------------------------------------------------

void RecordInsert(Fileblock* Handle, RecNo& RecNoOut, const void* Buffer) {
  // The call inside the callback is not recursion: its Fileblock reference selects the engine's
  // own overload. The other record operations here follow the same pattern.
  Finish(Framed(Op::kRecordInsert, Handle, 0,
                [&](Fileblock& fb) { return RecordInsert(fb, &RecNoOut, Buffer); }));
}

void RecordInsertRun(Fileblock* Handle, std::int32_t Count, const void* Buffers, RecNo* Numbers,
                     std::int32_t& Stored) {
  // Cleared before Framed, so a call refused before the callback runs reports no record stored.
  Stored = 0;
  Finish(Framed(Op::kRecordInsert, Handle, 0, [&](Fileblock& fb) {
    return RecordInsertRun(fb, Count, Buffers, Numbers, &Stored);
  }));
}

void RecordRead(Fileblock* Handle, RecNo Number, void* Buffer, bool NoLockCheck) {
  // Both variants run the same RecordRead. The operation code alone tells Framed which kind of
  // call this is, so the difference in locking is not to be sought in the callback.
  const Op op = NoLockCheck ? Op::kRecordReadUnchecked : Op::kRecordReadChecked;
  Finish(Framed(op, Handle, 0, [&](Fileblock& fb) { return RecordRead(fb, Number, Buffer); }));
}

void RecordWrite(Fileblock* Handle, RecNo Number, const void* Buffer, bool NoLockCheck) {
  const Op op = NoLockCheck ? Op::kRecordWriteUnchecked : Op::kRecordWriteChecked;
  Finish(Framed(op, Handle, 0, [&](Fileblock& fb) { return RecordWrite(fb, Number, Buffer); }));
}

void RecordErase(Fileblock* Handle, RecNo Number) {
  Finish(
      Framed(Op::kRecordErase, Handle, 0, [&](Fileblock& fb) { return RecordErase(fb, Number); }));
}

std::int32_t RecordsInUse(Fileblock* Handle) {
  std::int32_t n = 0;
  Finish(Framed(Op::kRecordsInUse, Handle, 0, [&](Fileblock& fb) {
    // The header slot is not part of highest_record, so only the erased slots are taken off:
    // highest record 10 with 3 free gives 7. The count is widened to 64 bits before it is negated,
    // so the negation cannot overflow.
    n = AddWrapping(fb.data.header().highest_record, -std::int64_t{fb.data.header().free_count});
    return kOk;
  }));
  // The number is handed out only when the whole framed call succeeded. Since 0 is also a proper
  // count, callers tell the two apart with IsamSucceeded.
  return IsamSucceeded() ? n : 0;
}

std::int32_t RecordSlots(Fileblock* Handle) {
  std::int32_t n = 0;
  Finish(Framed(Op::kRecordSlots, Handle, 0, [&](Fileblock& fb) {
    // Adds the header slot: highest record 10 means 11 slots.
    n = AddWrapping(fb.data.header().highest_record, 1);
    return kOk;
  }));
  return IsamSucceeded() ? n : 0;
}

std::int32_t FileblockRecordLength(Fileblock* Handle) {
  std::int32_t n = 0;
  Finish(Framed(Op::kFileblockRecordLength, Handle, 0, [&](Fileblock& fb) {
    n = fb.data.header().record_length;
    return kOk;
  }));
  return IsamSucceeded() ? n : 0;
}

// ---- keys ---------------------------------------------------------------------------------

void KeyInsert(Fileblock* Handle, int KeyNo, RecNo Number, const std::string& Key) {
  Finish(Framed(Op::kKeyInsert, Handle, KeyNo, [&](Fileblock& fb) {
    return KeyInsert(fb, TheEngine().cache, KeyNo, Number, KeyBytes::From(Key));
  }));
}

void KeyErase(Fileblock* Handle, int KeyNo, RecNo Number, const std::string& Key) {
  Finish(Framed(Op::kKeyErase, Handle, KeyNo, [&](Fileblock& fb) {
    return KeyErase(fb, TheEngine().cache, KeyNo, Number, KeyBytes::From(Key));
  }));
}

void KeyFindExact(Fileblock* Handle, int KeyNo, RecNo& Number, const std::string& Key) {
  Finish(Framed(Op::kKeyFindExact, Handle, KeyNo, [&](Fileblock& fb) {
    return TreeOf(fb, KeyNo).FindExact(KeyBytes::From(Key), &Number);
  }));
}

namespace {

// Runs a find or step that reads and writes back the caller's key and number.
template <class Fn>
void KeyInOut(Op op, Fileblock* Handle, int KeyNo, RecNo& Number, std::string& Key, Fn fn) {
  // The find or step works on copies of the caller's key and number, which are written back only
  // on success. After a step past the last entry, 10250, the caller thus still holds that last
  // entry and can step back from it.
  Finish(Framed(op, Handle, KeyNo, [&](Fileblock& fb) {
    KeyBytes key = KeyBytes::From(Key);
    std::int32_t ref = Number;
    BTree tree = TreeOf(fb, KeyNo);
    Status s = fn(tree, &key, &ref);
    if (s == kOk) {
      // Assigned by length and not as a terminated string, so zero bytes inside a key survive.
      Key.assign(reinterpret_cast<const char*>(key.bytes), key.len);  // keeps Key's buffer
      Number = ref;
    }
    return s;
  }));
}

}  // namespace

void KeyFindAtLeast(Fileblock* Handle, int KeyNo, RecNo& Number, std::string& Key) {
  KeyInOut(Op::kKeyFindAtLeast, Handle, KeyNo, Number, Key,
           [](BTree& t, KeyBytes* k, std::int32_t* r) { return t.FindAtLeast(k, r); });
}

void KeyFindAbove(Fileblock* Handle, int KeyNo, RecNo& Number, std::string& Key) {
  KeyInOut(Op::kKeyFindAbove, Handle, KeyNo, Number, Key,
           [](BTree& t, KeyBytes* k, std::int32_t* r) { return t.FindAbove(k, r); });
}

void KeyStepNext(Fileblock* Handle, int KeyNo, RecNo& Number, std::string& Key) {
  KeyInOut(Op::kKeyStepNext, Handle, KeyNo, Number, Key,
           [](BTree& t, KeyBytes* k, std::int32_t* r) { return t.StepNext(k, r); });
}

void KeyStepPrev(Fileblock* Handle, int KeyNo, RecNo& Number, std::string& Key) {
  KeyInOut(Op::kKeyStepPrev, Handle, KeyNo, Number, Key,
           [](BTree& t, KeyBytes* k, std::int32_t* r) { return t.StepPrev(k, r); });
}

void KeyRewind(Fileblock* Handle, int KeyNo) {
  Finish(Framed(Op::kKeyRewind, Handle, KeyNo, [&](Fileblock& fb) {
    // Rewind gives no status, so an error from this operation can come only from Framed.
    TreeOf(fb, KeyNo).Rewind();
    return kOk;
  }));
}

bool KeyRefExists(Fileblock* Handle, int KeyNo, RecNo Number, const std::string& Key) {
  bool exists = false;
  Finish(Framed(Op::kKeyRefExists, Handle, KeyNo, [&](Fileblock& fb) {
    return TreeOf(fb, KeyNo).RefExists(KeyBytes::From(Key), Number, &exists);
  }));
  // A missing entry is reported through the flag, not as an error. False therefore means "not
  // there" only when IsamSucceeded is true.
  return IsamSucceeded() && exists;
}

void RecordReadRange(Fileblock* Handle, RecNo First, std::int32_t Count, void* Buffer) {
  Finish(Framed(Op::kRecordReadRange, Handle, 0,
                [&](Fileblock& fb) { return RecordReadRange(fb, First, Count, Buffer); }));
}

void RecordViewRange(Fileblock* Handle, RecNo First, std::int32_t Count, const SlotsUse& Use) {
  Finish(Framed(Op::kRecordViewRange, Handle, 0,
                [&](Fileblock& fb) { return RecordViewRange(fb, First, Count, Use); }));
}

void RecordViewList(Fileblock* Handle, const std::vector<RecNo>& Numbers, const ListUse& Use) {
  Finish(Framed(Op::kRecordViewList, Handle, 0,
                [&](Fileblock& fb) { return RecordViewList(fb, Numbers, Use); }));
}

void RecordReadList(Fileblock* Handle, const std::vector<RecNo>& Numbers, void* Buffer) {
  Finish(Framed(Op::kRecordReadList, Handle, 0,
                [&](Fileblock& fb) { return RecordReadList(fb, Numbers, Buffer); }));
}

void RecordListPlanned(Fileblock* Handle, std::int64_t Records) {
  Finish(Framed(Op::kRecordListPlanned, Handle, 0, [&](Fileblock& fb) {
    fb.data.PlanListReads(Records);
    return kOk;
  }));
}

void KeyCollectRange(Fileblock* Handle, int KeyNo, const std::string& Key, bool Prefix,
                     std::int32_t MaxCount, std::vector<RecNo>& Numbers) {
  // Emptied before Framed, so a refused call cannot leave numbers from an earlier lookup behind.
  Numbers.clear();
  Finish(Framed(Op::kKeyCollectRange, Handle, KeyNo, [&](Fileblock& fb) {
    return TreeOf(fb, KeyNo).CollectRange(KeyBytes::From(Key), Prefix, MaxCount, &Numbers);
  }));
}

void KeyCollectRecords(Fileblock* Handle, int KeyNo, const std::string& Key, bool Prefix,
                       std::int32_t MaxCount, std::vector<RecNo>& Numbers,
                       std::vector<std::uint8_t>& Records) {
  Numbers.clear();
  Records.clear();
  Finish(Framed(Op::kKeyCollectRecords, Handle, KeyNo, [&](Fileblock& fb) {
    const Status s =
        TreeOf(fb, KeyNo).CollectRange(KeyBytes::From(Key), Prefix, MaxCount, &Numbers);
    if (s != kOk) return s;
    // Sized beforehand because RecordReadList writes through a bare pointer: 3 numbers at record
    // length 100 need 300 bytes. After a failed read the buffer keeps this full size, and slots
    // not reached stay zero from the resize.
    Records.resize(Numbers.size() * static_cast<std::size_t>(fb.data.header().record_length));
    return RecordReadList(fb, Numbers, Records.data());
  }));
}

void KeyCollectEntries(Fileblock* Handle, int KeyNo, const std::string& Prefix,
                       const IndexEntry* After, std::int32_t MaxCount,
                       std::vector<IndexEntry>& Entries) {
  // This runs before After is read, so After must not point into Entries itself; a caller
  // continuing from its last entry passes a copy.
  Entries.clear();
  Finish(Framed(Op::kKeyCollectEntries, Handle, KeyNo, [&](Fileblock& fb) {
    // With After null the empty key is a mere filler: the tree is given a null pointer and number
    // 0 and starts from Prefix.
    const KeyBytes after = After ? KeyBytes::From(After->Key) : KeyBytes{};
    return TreeOf(fb, KeyNo).CollectEntries(KeyBytes::From(Prefix), After ? &after : nullptr,
                                            After ? After->Number : 0, MaxCount,
                                            [&](const KeyBytes& k, std::int32_t ref) {
                                              Entries.push_back(IndexEntry{k.ToString(), ref});
                                            });
  }));
}

void KeyIndexClear(Fileblock* Handle, int KeyNo) {
  Finish(Framed(Op::kKeyIndexClear, Handle, KeyNo,
                [&](Fileblock& fb) { return KeyIndexClear(fb, TheEngine().cache, KeyNo); }));
}

}  // namespace tomo::store
