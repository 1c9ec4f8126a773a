#include "store/internal/fileblock.h"

#include "store/internal/btree.h"
#include "store/internal/engine.h"
#include "store/internal/file_io.h"

namespace tomo::store {
namespace {

void CloseQuietly(Fileblock& fb) {
  fb.index.Close();
  fb.data.Close();
}

// The open lock of NAME.DIA held while a fileblock is made in network mode: a shared open
// takes that lock first, so it never meets a data file without its header or index. Once the
// data file is made, that NAME.DIA is deleted before the lock goes, as a stale one is in
// single-user mode: the first station to open the new database makes its own. (Stations on
// GlusterFS clients that cache data and sizes lost each other's changes when they worked with
// a NAME.DIA the creating station had left.) An open that waited on the lock meanwhile finds
// its file no longer named and opens again (OpenSharedBegin).
class CreationLock {
 public:
  CreationLock() = default;
  CreationLock(const CreationLock&) = delete;
  CreationLock& operator=(const CreationLock&) = delete;
  ~CreationLock() {
    if (guard_.shared) OpenSharedAbort(guard_);
  }
  Status Take(const std::string& coordination) {
    if (TheEngine().net_mode != 1) return kOk;
    guard_.shared = std::make_unique<SharedState>(0);
    return OpenSharedBegin(guard_, coordination);
  }
  bool held() const { return guard_.shared != nullptr; }
  // Deletes the locked NAME.DIA (once the data file is made) while the lock is still held.
  void DeleteLocked(const std::string& coordination) {
    if (held()) DeleteFile(coordination);
  }

 private:
  Fileblock guard_;
};

}  // namespace

FileNames MakeFileNames(const std::string& name) {
  std::string s;
  s.reserve(name.size());
  for (char c : name) {
    if (c != ' ') s.push_back(c);
  }
  const std::size_t semi = s.find(';');
  const std::string data_base = semi == std::string::npos ? s : s.substr(0, semi);
  const std::string index_base = semi == std::string::npos ? s : s.substr(semi + 1);
  return {PathWithExtension(data_base, "DAT"), PathWithExtension(index_base, "IX"),
          PathWithExtension(data_base, "DIA")};
}

// ---- create, open, close, erase -----------------------------------------------------------

Status CreateFileblock(const std::string& name, std::int32_t record_length, std::int32_t key_count,
                       const std::vector<KeySpec>& keys) {
  Status check = kOk;  // when several tests fail, the last one named wins
  if (record_length < kMinRecordLength) check = err::kBadRecordLength;
  if (key_count < 0 || key_count > kMaxKeyCount) check = err::kBadKeyCount;
  if (check != kOk) return check;
  const std::vector<KeySpec> used(keys.begin(), keys.begin() + key_count);
  for (const KeySpec& k : used) {
    if (k.length < 1 || k.length > kKeyRoom) return err::kKeyTooLongAtCreate;
  }

  const FileNames names = MakeFileNames(name);
  CreationLock lock;
  if (Status s = lock.Take(names.coordination); s != kOk) return s;
  Status s = DataFile::Create(names.data, record_length, key_count);
  if (s != kOk) return s;  // an existing database stays as it is
  DeleteFile(names.index);
  if (!lock.held()) DeleteFile(names.coordination);
  if (key_count > 0) {
    s = IndexFile::Create(names.index, used);
    if (s != kOk) DeleteFile(names.index);
  }
  if (s != kOk) DeleteFile(names.data);
  lock.DeleteLocked(names.coordination);
  return s;
}

Status OpenFileblock(const std::string& name, const OpenFlags& flags,
                     std::unique_ptr<Fileblock>* out) {
  auto fb = std::make_unique<Fileblock>();
  fb->flags = flags;
  const FileNames names = MakeFileNames(name);
  fb->coordination_name = names.coordination;
  // Shared in network mode: the coordination file and the open lock come first. In single-user
  // mode a shared open behaves as one alone (every lock would succeed without a call).
  Status s = kOk;
  if (flags.shared && TheEngine().net_mode == 1) {
    fb->shared = std::make_unique<SharedState>(0);
    s = OpenSharedBegin(*fb, names.coordination);
  }
  fb->data.Pin(flags.record_length);
  if (s == kOk) s = fb->data.Open(names.data);
  if (s == kOk) {
    const DataHeader& h = fb->data.header();
    if (h.key_count < 0 || h.key_count > kMaxKeyCount) {
      s = err::kTooManyKeys;
    } else if (h.record_length < kMinRecordLength) {
      s = err::kFileDefect;  // a damaged header: no slot size to work with
    }
    fb->key_count = h.key_count;
  }
  if (s == kOk && fb->key_count > 0) {
    s = fb->index.Open(names.index);
    // A symbolic link (9908) or the permissions (9907) are refused as such: no rebuild would
    // mend them.
    if (s != kOk && s != err::kTooManyOpenFiles && s != err::kDriveNotReady &&
        s != err::kInvalidAccessCode && s != err::kAccessDenied) {
      s = err::kFileDefect;
    }
    if (s == kOk) s = fb->index.ReadHeaders(fb->key_count);
  }
  if (s == kOk && fb->IsShared()) {
    s = OpenSharedFinish(*fb, TheEngine().cache);  // checks the UpdateFlag under the lock
  } else if (s == kOk && fb->data.header().update_flag != 0) {
    s = err::kFileDefect;
  } else if (s == kOk) {
    s = fb->data.CheckAgainstLength();  // shared: checked under the lock in OpenSharedFinish
  }
  if (s != kOk) {
    TheEngine().cache.DropOwner(&fb->index);
    OpenSharedAbort(*fb);
    CloseQuietly(*fb);
    return s;
  }
  fb->tag = kFileblockTag;
  *out = std::move(fb);
  return kOk;
}

Status CloseFileblock(Fileblock& fb, PageCache& cache) {
  // A shared fileblock wrote every change at its unlock; one opened alone writes out now.
  if (!fb.IsShared()) {
    if (Status s = WriteOut(fb, cache, /*forget=*/true); s != kOk) return s;
    WatcherWrittenOut(fb);
  }
  fb.watcher.reset();
  // Shared: the station slot is released and NAME.DIA closed; nothing else is written.
  const Status shared_closed = fb.IsShared() ? CloseShared(fb) : kOk;
  cache.DropOwner(&fb.index);
  const Status index_closed = fb.index.Close();
  const Status data_closed = fb.data.Close();
  fb.tag = 0;
  if (shared_closed == err::kStationSlotNotReleased) return shared_closed;
  const bool all_closed = shared_closed == kOk && index_closed == kOk && data_closed == kOk;
  return all_closed ? kOk : err::kNotCorrectlyClosed;
}

Status EraseFileblock(const std::string& name) {
  const FileNames names = MakeFileNames(name);
  DeleteFile(names.index);
  DeleteFile(names.coordination);
  return DeleteFile(names.data);
}

Status FlushFileblock(Fileblock& fb, PageCache& cache) {
  Status s = fb.IsShared() ? (fb.write_locked ? WriteChangesUnderLock(fb, cache) : kOk)
                           : WriteOut(fb, cache, /*forget=*/false);
  if (s != kOk) return s;
  if (!fb.IsShared() || fb.write_locked) WatcherWrittenOut(fb);
  s = fb.data.Sync();
  if (s == kOk && fb.IsShared()) s = SyncFile(*fb.shared->dia);
  return s != kOk ? s : fb.index.Sync();
}

// ---- write-out ----------------------------------------------------------------------------

// On a remote fileblock the mark is committed before any other write of the change: a client
// may pass a dead station's held-back writes on after its locks are gone, and the next station
// must then find the mark and treat the database as one that needs the repair.
Status MarkModified(Fileblock& fb) {
  if (fb.modified) return kOk;
  if (fb.watcher) fb.watcher->Changing();
  if (Status s = fb.data.WriteUpdateFlag(1); s != kOk) return s;
  if (fb.IsShared() && fb.shared->remote) {
    if (Status s = SyncFile(*fb.data.file()); s != kOk) return s;
  }
  fb.modified = true;
  return kOk;
}

Status WriteDirtyPages(Fileblock& fb, PageCache& cache, bool forget) {
  if (!fb.index.is_open()) return kOk;
  return cache.WriteOwner(&fb.index, forget);
}

// A run of adjacent dirty headers goes out in one write: on a network share each write is a
// round trip, and an insert changes the EntryCount of every key it files.
Status WriteDirtyKeyHeaders(Fileblock& fb) {
  for (int k = 1; k <= fb.key_count && fb.index.is_open(); ++k) {
    if (!fb.index.key(k).header_dirty) continue;
    int last = k;
    while (last < fb.key_count && fb.index.key(last + 1).header_dirty) ++last;
    if (Status s = fb.index.WriteKeyHeaderRun(k, last); s != kOk) return s;
    k = last;
  }
  return kOk;
}

Status WriteDataHeaderOut(Fileblock& fb) {
  return fb.data.WriteHeader(fb.index.damaged ? 1 : 0);
}

Status ClearUpdateFlag(Fileblock& fb) {
  return fb.index.damaged ? kOk : fb.data.WriteUpdateFlag(0);
}

Status WriteOut(Fileblock& fb, PageCache& cache, bool forget) {
  if (!fb.modified) return kOk;
  if (Status s = WriteDirtyPages(fb, cache, forget); s != kOk) return s;
  if (Status s = WriteDirtyKeyHeaders(fb); s != kOk) return s;
  if (Status s = WriteDataHeaderOut(fb); s != kOk) return s;
  fb.modified = false;
  return kOk;
}

// ---- records ------------------------------------------------------------------------------

namespace {

// The watcher hears of a change before the first write and of its outcome after it.
void WatchChanging(Fileblock& fb) {
  if (fb.watcher) fb.watcher->Changing();
}

Status WatchStored(Fileblock& fb, Status s, std::int32_t number, const std::uint8_t* before,
                   const void* now) {
  if (!fb.watcher) return s;
  if (s != kOk) {
    fb.watcher->Failed();
  } else {
    fb.watcher->Stored(number, before, static_cast<const std::uint8_t*>(now));
  }
  return s;
}

// The slot's bytes before a write, for the watcher (*before null without one, or for a new
// slot). A read that fails fails the operation before anything is written: the watcher could
// not follow the change.
Status SlotBefore(Fileblock& fb, std::int32_t number, const std::uint8_t** before) {
  *before = nullptr;
  if (!fb.watcher || number > fb.data.header().highest_record) return kOk;
  fb.watch_buffer.resize(static_cast<std::size_t>(fb.data.header().record_length));
  if (Status s = fb.data.ReadRecord(number, fb.watch_buffer.data()); s != kOk) return s;
  *before = fb.watch_buffer.data();
  return kOk;
}

}  // namespace

void WatcherWrittenOut(Fileblock& fb) {
  if (fb.watcher) fb.watcher->WrittenOut();
}

Status RecordInsert(Fileblock& fb, std::int32_t* number, const void* buffer) {
  NumberPlan plan;
  Status planned = fb.data.PlanNumber(&plan);
  if (planned == err::kInconsistent && fb.IsShared() && fb.shared->crashed_writer_seen) {
    // A station that died in the middle of a change can leave the chain's head naming a slot it
    // had already filled again. The file is marked for the repair, which drops erased slots
    // anyway: until then new records are appended, so the other stations can go on adding.
    DataHeader h = fb.data.header();
    h.first_free = kNoRecord;
    h.free_count = 0;
    fb.data.SetHeader(h);
    planned = fb.data.PlanNumber(&plan);
  }
  if (planned != kOk) return planned;  // 10170 touches nothing
  const std::uint8_t* old = nullptr;
  if (plan.reused) {
    if (Status s = SlotBefore(fb, plan.number, &old); s != kOk) return s;
  }
  WatchChanging(fb);
  if (Status s = MarkModified(fb); s != kOk) return s;
  const DataHeader before = fb.data.header();
  const bool dirty_before = fb.data.header_dirty;
  fb.data.ApplyNumber(plan);
  if (Status s = fb.data.WriteRecord(plan.number, buffer); s != kOk) {
    // A partial write may have hit the chain link at the start of a reused slot: put it back
    // (best effort; the slot's other bytes are free space), so the chain stays usable.
    // A new slot written part-way (disk full) is cut off again: the file stays as it was.
    if (plan.reused) {
      fb.data.WriteLink(plan.number, plan.next_first_free);
    } else {
      fb.data.CutAfter(before.highest_record);
    }
    fb.data.SetHeader(before);
    fb.data.header_dirty = dirty_before;
    return WatchStored(fb, s, plan.number, nullptr, buffer);
  }
  *number = plan.number;
  return WatchStored(fb, kOk, plan.number, old, buffer);
}

Status RecordInsertRun(Fileblock& fb, std::int32_t count, const void* buffers,
                       std::int32_t* numbers, std::int32_t* stored) {
  *stored = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(buffers);
  const auto length = static_cast<std::size_t>(fb.data.header().record_length);
  const DataHeader before = fb.data.header();
  if (count > 1 && before.first_free == kNoRecord && before.highest_record >= 0 &&
      before.highest_record <= INT32_MAX - count) {
    WatchChanging(fb);
    if (Status s = MarkModified(fb); s != kOk) return s;
    const bool dirty_before = fb.data.header_dirty;
    const std::int32_t first = before.highest_record + 1;
    DataHeader after = before;
    after.highest_record = before.highest_record + count;
    fb.data.SetHeader(after);
    fb.data.header_dirty = true;
    const Status s = fb.data.WriteRecords(first, count, bytes);
    if (s != kOk) {
      // As a failed RecordInsert: the slots are cut off again, the numbers taken back.
      fb.data.CutAfter(before.highest_record);
      fb.data.SetHeader(before);
      fb.data.header_dirty = dirty_before;
      return WatchStored(fb, s, first, nullptr, bytes);
    }
    for (std::int32_t i = 0; i < count; ++i) {
      WatchStored(fb, kOk, first + i, nullptr, bytes + static_cast<std::size_t>(i) * length);
    }
    for (std::int32_t i = 0; i < count; ++i) numbers[i] = first + i;
    *stored = count;
    return kOk;
  }
  for (std::int32_t i = 0; i < count; ++i) {
    if (Status s = RecordInsert(fb, &numbers[i], bytes + static_cast<std::size_t>(i) * length);
        s != kOk) {
      return s;
    }
    ++*stored;
  }
  return kOk;
}

Status RecordRead(Fileblock& fb, std::int32_t number, void* buffer) {
  return fb.data.ReadRecord(number, buffer);
}

Status RecordReadRange(Fileblock& fb, std::int32_t first, std::int32_t count, void* buffer) {
  return fb.data.ReadRecords(first, count, buffer);
}

Status RecordReadList(Fileblock& fb, const std::vector<std::int32_t>& numbers, void* buffer) {
  return fb.data.ReadRecordList(numbers, buffer);
}

Status RecordViewRange(Fileblock& fb, std::int32_t first, std::int32_t count,
                       const DataFile::SlotsUse& use) {
  return fb.data.ViewRecords(first, count, use);
}

Status RecordViewList(Fileblock& fb, const std::vector<std::int32_t>& numbers,
                      const DataFile::ListUse& use) {
  return fb.data.ViewRecordList(numbers, use);
}

Status RecordWrite(Fileblock& fb, std::int32_t number, const void* buffer) {
  if (number <= 0) return err::kRecordZeroWrite;  // slot 0 is the header; no slot below it
  const std::uint8_t* old = nullptr;
  if (Status s = SlotBefore(fb, number, &old); s != kOk) return s;
  WatchChanging(fb);
  return WatchStored(fb, fb.data.WriteRecord(number, buffer), number, old, buffer);
}

Status RecordErase(Fileblock& fb, std::int32_t number) {
  if (number <= 0 || number > fb.data.header().highest_record) {
    return err::kRecordOutOfRangeErase;
  }
  const std::uint8_t* old = nullptr;
  if (Status s = SlotBefore(fb, number, &old); s != kOk) return s;
  WatchChanging(fb);
  if (Status s = MarkModified(fb); s != kOk) return s;
  if (Status s = fb.data.WriteLink(number, fb.data.header().first_free); s != kOk) {
    fb.data.WriteLink(number, 0);  // best effort: a partial link must not mark a live record
    if (fb.watcher) fb.watcher->Failed();
    return s;
  }
  fb.data.PushErased(number);
  if (fb.watcher && old != nullptr) fb.watcher->Erased(number, old);
  return kOk;
}

// ---- keys ---------------------------------------------------------------------------------

Status KeyInsert(Fileblock& fb, PageCache& cache, int k, std::int32_t ref, const KeyBytes& key) {
  if (key.len > fb.index.key(k).length) return err::kKeyTooLong;
  if (Status s = MarkModified(fb); s != kOk) return s;
  Status s = BTree(cache, fb.index, k).Insert(key, ref);
  if (s != kOk && s != err::kDuplicate) fb.index.damaged = true;  // may have stopped half-way
  return s;
}

Status KeyErase(Fileblock& fb, PageCache& cache, int k, std::int32_t ref, const KeyBytes& key) {
  if (Status s = MarkModified(fb); s != kOk) return s;
  Status s = BTree(cache, fb.index, k).Erase(key, ref);
  if (s != kOk && s != err::kEraseNotFound) fb.index.damaged = true;
  return s;
}

Status KeyIndexClear(Fileblock& fb, PageCache& cache, int k) {
  if (Status s = MarkModified(fb); s != kOk) return s;
  BTree(cache, fb.index, k).Clear();
  return kOk;
}

}  // namespace tomo::store
