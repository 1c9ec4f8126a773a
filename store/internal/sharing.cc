#include "store/internal/sharing.h"

#include <algorithm>
#include <vector>

#include "platform/system.h"
#include "store/byte_order.h"
#include "store/internal/file_io.h"
#include "store/internal/fileblock.h"
#include "store/internal/page_cache.h"

namespace tomo::store {
namespace {

using platform::DosError;

// A lock call's result: a lock held elsewhere gives `busy`, anything else its mapped number.
Status LockResult(DosError e, Status busy) {
  if (e == DosError::kNone) return kOk;
  if (e == DosError::kLockViolation) return busy;
  return FromDos(FileCall::kRead, e);
}

Status UnlockResult(DosError e, Status failed) {
  return e == DosError::kNone ? kOk : failed;
}

SharedState& Shared(Fileblock& fb) {
  return *fb.shared;
}

// Drops this machine's copy of a remote file (see the head of sharing.h), the client daemon's
// included; `pages` drops the kernel's pages only (see ApplyChanges).
Status DropCache(const SharedState& st, platform::File* file, bool pages = false) {
  if (!st.remote || !file) return kOk;
  return FromDos(FileCall::kRead, pages ? file->DropPages() : file->DropCache());
}

Status DropIndexCache(Fileblock& fb) {
  return fb.key_count > 0 ? DropCache(Shared(fb), fb.index.file()) : kOk;
}

// Commits a remote file so that the server has every write before the lock is released.
Status CommitRemote(const SharedState& st, platform::File* file) {
  if (!st.remote || !file) return kOk;
  return SyncFile(*file);
}

Status ReadMarker(platform::File& dia, std::uint16_t* marker) {
  std::uint8_t b[2];
  const platform::IoResult r = dia.ReadAt(share::kMarkerOffset, b, 2);
  if (!r.ok()) return FromDos(FileCall::kRead, r.error);
  *marker = r.transferred == 2 ? GetU16(b) : 0;
  return kOk;
}

// Writes a fresh coordination file: byte 0, the marker, area 0 empty, every station area
// with all bits set so that every station re-reads everything.
Status Initialise(SharedState& st) {
  const share::Geometry& g = st.geometry;
  std::vector<std::uint8_t> bytes(g.InitialisedSize(), 0xFF);
  bytes[0] = 0;
  bytes[1] = share::kMarker & 0xFF;
  bytes[2] = share::kMarker >> 8;
  std::fill(bytes.begin() + share::kAreasOffset, bytes.begin() + g.AreaOffset(1), 0);
  const Status s = WriteFully(*st.dia, 0, bytes.data(), bytes.size());
  return s != kOk ? s : CommitRemote(st, st.dia.get());
}

// Checks the coordination file and initialises or repairs it when needed.
Status PrepareCoordinationFile(SharedState& st) {
  if (st.remote) {
    if (Status s = FromDos(FileCall::kRead, st.dia->RefreshLength()); s != kOk) return s;
  }
  std::uint64_t size = 0;
  if (DosError e = st.dia->Size(&size); e != DosError::kNone) return FromDos(FileCall::kRead, e);
  std::uint16_t marker = 0;
  if (size > 1) {
    if (Status s = ReadMarker(*st.dia, &marker); s != kOk) return s;
    if (size == st.geometry.InitialisedSize() && marker == share::kMarker) return kOk;
  }
  // A file of 0 bytes is one another station has just made and not yet written: as a 1-byte
  // file, it needs initialising.
  const share::Region init = st.geometry.InitialisationLock();
  if (Status s = LockResult(share::LockOnce(*st.dia, init), err::kOpenLockPrevents); s != kOk) {
    return s;
  }
  Status s = kOk;
  if (size > 1) {  // repair: only a file that carries the marker is ours to cut back
    if (marker != share::kMarker) {
      s = err::kRepairFailed;
    } else if (DosError e = st.dia->Truncate(1); e != DosError::kNone) {
      s = FromDos(FileCall::kWrite, e);
    }
  }
  if (s == kOk) s = Initialise(st);
  share::Unlock(*st.dia, init);
  return s;
}

Status TakeStationSlot(SharedState& st) {
  const int start = platform::RandomInRange(1, share::kStationSlots);
  for (int i = 0; i < share::kStationSlots; ++i) {
    int slot = start - i;
    if (slot < 1) slot += share::kStationSlots;
    const DosError e = share::LockOnce(*st.dia, st.geometry.StationSlot(slot));
    if (e == DosError::kLockViolation) continue;
    if (e != DosError::kNone) return FromDos(FileCall::kRead, e);
    st.station_slot = slot;
    return kOk;
  }
  return err::kTooManyAccesses;
}

// Committed on a remote file before the lock that covers it goes: a write the client held back
// past that could land after another station's notification and wipe it out.
Status ClearOwnArea(SharedState& st) {
  std::vector<std::uint8_t> zeros(static_cast<std::size_t>(st.geometry.f()), 0);
  const Status s =
      WriteFully(*st.dia, st.geometry.AreaOffset(st.station_slot), zeros.data(), zeros.size());
  return s != kOk ? s : CommitRemote(st, st.dia.get());
}

Status ReloadAllHeaders(Fileblock& fb, PageCache& cache) {
  if (Status s = ReloadDataHeader(fb); s != kOk) return s;
  for (int k = 1; k <= fb.key_count; ++k) {
    if (Status s = InvalidateKey(fb, cache, k); s != kOk) return s;
  }
  return kOk;
}

// Takes in the change set waiting in the own area (and AllChanged): re-reads the data header
// and the headers of changed keys, whose cursors become invalid and whose cached pages go.
// *dataReloaded (when given) tells whether the data header was read anew.
Status ApplyChanges(Fileblock& fb, PageCache& cache, bool allAreas = false,
                    bool* dataReloaded = nullptr) {
  SharedState& st = Shared(fb);
  const share::Geometry& g = st.geometry;
  // One read from the marker through the own area (every area under the fileblock lock): the
  // cost of a refresh when nothing changed.
  const std::uint64_t area = g.AreaOffset(st.station_slot);
  const std::uint64_t end = allAreas ? g.InitialisedSize() : area + g.f();
  std::vector<std::uint8_t>& buf = st.refresh_buffer;
  st.areas_held = false;
  buf.resize(end - share::kMarkerOffset);
  // A reader's refresh drops only the kernel's pages of NAME.DIA: a client daemon's copy (a
  // GlusterFS client as it comes keeps one for a second after a lookup) may make it see a
  // change that late, no more, since the station's own next write of NAME.DIA drops that copy
  // too. Under the fileblock lock, where the notification is built on these bytes, everything
  // is dropped.
  if (Status s = DropCache(st, st.dia.get(), /*pages=*/!allAreas); s != kOk) return s;
  const platform::IoResult r = ReadAtCurrent(*st.dia, share::kMarkerOffset, buf.data(), buf.size());
  if (!r.ok()) return FromDos(FileCall::kRead, r.error);
  if (r.transferred < buf.size()) return err::kRepairFailed;  // cut short: not a coordination file
  if (GetU16(buf.data()) != share::kMarker) return err::kRepairFailed;
  st.areas_held = allAreas;
  // The common case, nothing changed, is decided on the bytes read: no change set is built.
  const int changed = g.changed_bit();
  std::uint8_t* own = buf.data() + (area - share::kMarkerOffset);
  if (!st.all_changed && (own[changed / 8] & (1u << (changed % 8))) == 0) return kOk;
  share::ChangeSet set(g.f());
  std::copy(own, own + g.f(), set.bytes().begin());
  if (st.all_changed) set.SetAll();
  if (!set.Test(changed)) return kOk;
  // Until everything is re-read, a failure leaves every bit to apply again at the next refresh.
  st.all_changed = true;
  if (Status s = ClearOwnArea(st); s != kOk) return s;
  std::fill(own, own + g.f(), 0);
  if (set.Test(0)) {
    if (Status s = DropCache(st, fb.data.file()); s != kOk) return s;
    if (Status s = ReloadDataHeader(fb); s != kOk) return s;
    if (dataReloaded) *dataReloaded = true;
  }
  bool index_dropped = false;
  for (int k = 1; k <= fb.key_count; ++k) {
    if (!set.Test(k)) continue;
    if (!index_dropped) {
      if (Status s = DropIndexCache(fb); s != kOk) return s;
      index_dropped = true;
    }
    if (Status s = InvalidateKey(fb, cache, k); s != kOk) return s;
  }
  st.all_changed = false;
  return kOk;
}

// Tells every other station what changed: their areas are OR-ed with the change set, the own
// area is cleared. The areas are walked in pieces of at most 513 div f areas; the first piece
// is written together with the marker.
Status Notify(SharedState& st, const share::ChangeSet& set) {
  const share::Geometry& g = st.geometry;
  const std::size_t f = static_cast<std::size_t>(g.f());
  const bool all = set.AllSet();
  const int per = std::max(1, g.AreasPerPiece());
  for (int first = 1; first <= share::kStationSlots; first += per) {
    const int count = std::min(per, share::kStationSlots + 1 - first);
    const bool with_marker = first == 1;
    const std::uint64_t offset = with_marker ? share::kMarkerOffset : g.AreaOffset(first);
    const std::size_t prefix = with_marker ? 2 + f : 0;  // the marker and area 0
    std::vector<std::uint8_t> piece(prefix + count * f, 0);
    std::uint8_t* held =
        st.areas_held ? st.refresh_buffer.data() + (offset - share::kMarkerOffset) : nullptr;
    if (!all && held) {
      std::copy(held, held + piece.size(), piece.begin());
    } else if (!all) {
      if (Status s = ReadFully(*st.dia, offset, piece.data(), piece.size()); s != kOk) return s;
    }
    for (int a = first; a < first + count; ++a) {
      std::uint8_t* area = piece.data() + prefix + (a - first) * f;
      for (std::size_t i = 0; i < f; ++i) {
        area[i] = a == st.station_slot ? 0 : std::uint8_t(area[i] | set.bytes()[i]);
      }
    }
    if (with_marker) {
      piece[0] = share::kMarker & 0xFF;
      piece[1] = share::kMarker >> 8;
    }
    if (held) st.areas_held = false;  // until the write is known to have gone through
    if (Status s = WriteFully(*st.dia, offset, piece.data(), piece.size()); s != kOk) return s;
    if (held) {
      std::copy(piece.begin(), piece.end(), held);
      st.areas_held = true;
    }
  }
  return kOk;
}

share::ChangeSet ChangeSetOf(Fileblock& fb) {
  SharedState& st = Shared(fb);
  share::ChangeSet set(st.geometry.f());
  if (st.all_changed) {
    set.SetAll();
    return set;
  }
  // A record rewritten in place changes no header; only remote stations, whose clients may
  // hold the old bytes, need to hear of it.
  if (fb.data.header_dirty || fb.data.written_this_lock || (st.remote && fb.data.slots_written)) {
    set.Set(0);
  }
  for (int k = 1; k <= fb.key_count; ++k) {
    const KeyState& ks = fb.index.key(k);
    if (ks.header_dirty || ks.written_this_lock) set.Set(k);
  }
  set.Set(st.geometry.changed_bit());
  return set;
}

}  // namespace

// ---- open and close -----------------------------------------------------------------------

namespace {

// Opens NAME.DIA, or makes it (1 byte, to be initialised) when it does not exist.
// Opens NAME.DIA, or makes it where there is none. Between a failed open and a refused create
// another station may make the file, and a station making the database deletes it again once
// its files are made (CreateFileblock): a missing file after a refused create is tried again a
// few times instead of being reported as not found.
Status OpenCoordinationFile(SharedState& st, const std::string& path) {
  constexpr int kRounds = 8;
  DosError e = DosError::kNone;
  for (int round = 1; round <= kRounds; ++round) {
    e = OpenDatabaseFile(path, platform::OpenMode::kReadWriteNoLink, &st.dia);
    if (e != DosError::kFileNotFound) break;
    e = CreateDatabaseFile(path, &st.dia);
    if (e == DosError::kNone) {
      const std::uint8_t zero = 0;
      return WriteFully(*st.dia, 0, &zero, 1);
    }
    if (e != DosError::kFileExists) break;
  }
  if (e == DosError::kFileExists) e = DosError::kFileNotFound;  // made and deleted each round
  return FromDosFileCall(FileCall::kOpen, e);
}

// A lock an open waits for (the open lock, and the fileblock lock it reads the headers under),
// queued for in the turnstile as a writer's lock: on a network share in the kernel, as the
// writers wait there, or a poll would lose every hand-over to them until the open gives up.
DosError LockForOpen(SharedState& st, share::Region r) {
  return st.dia->Remote() ? share::LockExclusiveWaitingRemote(*st.dia, r, st.geometry.Turnstile(),
                                                              share::kFileblockLockMs)
                          : share::LockExclusiveWaiting(*st.dia, r, st.geometry.Turnstile(),
                                                        share::kFileblockLockMs);
}

}  // namespace

Status OpenSharedBegin(Fileblock& fb, const std::string& coordinationPath) {
  SharedState& st = Shared(fb);
  // A station making the database deletes the NAME.DIA it held locked while it made the files
  // (see CreateFileblock): an open that waited on that lock holds a file no one else will use,
  // and starts again on the one the name gives now.
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    if (Status s = OpenCoordinationFile(st, coordinationPath); s != kOk) return s;
    // The open lock lies inside the fileblock lock: on a local disk and on a network share it
    // is queued for in the turnstile as a writer's lock, so that writers locking again at once
    // or handing the lock on to one another cannot keep an open out until it gives up.
    const DosError e =
        st.dia->WaitsForLocks() || st.dia->Remote()
            ? LockForOpen(st, st.geometry.OpenLock())
            : share::LockWaiting(*st.dia, st.geometry.OpenLock(), share::kFileblockLockMs);
    const Status s = LockResult(e, err::kOpenLockPrevents);
    if (s != kOk) return s;
    if (attempt == kAttempts || st.dia->StillNamedBy(coordinationPath)) break;
    share::Unlock(*st.dia, st.geometry.OpenLock());
    CloseFile(st.dia);
  }
  st.open_lock = true;
  return kOk;
}

Status OpenSharedFinish(Fileblock& fb, PageCache& cache) {
  SharedState& st = Shared(fb);
  st.geometry = share::Geometry(fb.key_count);
  st.remote = st.dia->Remote() || fb.data.file()->Remote() ||
              (fb.key_count > 0 && fb.index.file()->Remote());
  if (st.remote) st.turnstile_pass.window_us = share::kRemoteTurnstileRecheckUs;
  if (Status s = TakeStationSlot(st); s != kOk) return s;
  if (Status s = PrepareCoordinationFile(st); s != kOk) return s;
  st.open_lock = false;
  if (Status s =
          UnlockResult(share::Unlock(*st.dia, st.geometry.OpenLock()), err::kOpenUnlockFailed);
      s != kOk) {
    return s;
  }
  // The headers are read under the fileblock lock: a station in the middle of a change has its
  // UpdateFlag set, and only a station that died while changing leaves it set unlocked.
  const share::Region lock = st.geometry.FileblockLock();
  if (Status s = LockResult(LockForOpen(st, lock), err::kOpenLockPrevents); s != kOk) {
    return s;
  }
  Status s = DropCache(st, fb.data.file());
  if (s == kOk) s = DropIndexCache(fb);
  if (s == kOk) s = ReloadAllHeaders(fb, cache);
  if (s == kOk && fb.data.header().update_flag != 0) s = err::kFileDefect;
  if (s == kOk) s = fb.data.CheckAgainstLength();  // no station is changing it now
  if (s == kOk) s = ClearOwnArea(st);              // the headers just read are up to date
  const Status released = UnlockResult(share::Unlock(*st.dia, lock), err::kOpenUnlockFailed);
  return s != kOk ? s : released;
}

void OpenSharedAbort(Fileblock& fb) {
  if (!fb.shared) return;
  SharedState& st = Shared(fb);
  if (st.dia) {
    if (st.open_lock) share::Unlock(*st.dia, st.geometry.OpenLock());
    if (st.station_slot) share::Unlock(*st.dia, st.geometry.StationSlot(st.station_slot));
    CloseFile(st.dia);  // closing drops every lock of this open file too
  }
  fb.shared.reset();
}

Status CloseShared(Fileblock& fb) {
  SharedState& st = Shared(fb);
  Status s = kOk;
  if (st.station_slot) {
    s = UnlockResult(share::Unlock(*st.dia, st.geometry.StationSlot(st.station_slot)),
                     err::kStationSlotNotReleased);
    st.station_slot = 0;
  }
  const Status closed = CloseFile(st.dia);
  return s != kOk ? s : closed;
}

// ---- refresh and locks --------------------------------------------------------------------

Status Refresh(Fileblock& fb, PageCache& cache, bool temporary) {
  if (!fb.IsShared() || fb.write_locked) return kOk;
  SharedState& st = Shared(fb);
  if (temporary) {
    const Status s = LockResult(
        share::LockSharedWaiting(*st.dia, st.geometry.ReadLock(st.station_slot),
                                 st.geometry.Turnstile(), share::kReadLockMs, &st.turnstile_pass),
        err::kReadLockPrevents);
    if (s != kOk) return s;
    st.temp_read_lock = true;
  }
  return ApplyChanges(fb, cache);
}

Status ReleaseTemporaryReadLock(Fileblock& fb) {
  if (!fb.IsShared() || !Shared(fb).temp_read_lock) return kOk;
  SharedState& st = Shared(fb);
  st.temp_read_lock = false;
  return UnlockResult(share::Unlock(*st.dia, st.geometry.ReadLock(st.station_slot)),
                      err::kReadUnlockFailed);
}

Status InvalidateKey(Fileblock& fb, PageCache& cache, int k) {
  Status s = fb.index.ReloadKeyHeader(k);
  fb.index.key(k).cursor.valid = false;
  cache.DropKey(&fb.index, k);
  return s;
}

Status ReloadDataHeader(Fileblock& fb) {
  return fb.data.ReloadHeader();
}

namespace {

// What a station takes in once it holds the fileblock lock: the other stations' changes and
// the data header.
Status TakeInUnderLock(Fileblock& fb, PageCache& cache) {
  SharedState& st = Shared(fb);
  bool reloaded = false;
  Status s = ApplyChanges(fb, cache, /*allAreas=*/true, &reloaded);
  // The data header is read at every lock (once: a change set naming the data file has had it
  // read just now, under this lock). Its UpdateFlag set while nobody else holds the lock
  // means a station died in the middle of a change without telling anyone what it wrote:
  // everything is re-read, and the flag is kept set so the next open asks for the repair.
  if (s == kOk && !reloaded) s = DropCache(st, fb.data.file());
  if (s == kOk && !reloaded) s = ReloadDataHeader(fb);
  if (s == kOk && fb.data.header().update_flag != 0) {
    fb.index.damaged = true;
    st.crashed_writer_seen = true;
    st.all_changed = true;
    s = ApplyChanges(fb, cache, /*allAreas=*/true);
  }
  return s;
}

}  // namespace

Status LockFileblock(Fileblock& fb, PageCache& cache) {
  if (!fb.IsShared() || fb.write_locked) return kOk;
  SharedState& st = Shared(fb);
  const share::Region lock = st.geometry.FileblockLock();
  const platform::DosError e =
      st.remote ? share::LockExclusiveWaitingRemote(
                      *st.dia, lock, st.geometry.Turnstile(), share::kFileblockLockMs,
                      st.released_ms != share::kNever &&
                          platform::NowMs() - st.released_ms < share::kRemoteAtOnceMs)
                : share::LockExclusiveWaiting(*st.dia, lock, st.geometry.Turnstile(),
                                              share::kFileblockLockMs, share::kMaxPollUs,
                                              &st.writer_phase);
  if (Status s = LockResult(e, err::kLockFailed); s != kOk) {
    return s;
  }
  Status s = kOk;
  try {
    s = TakeInUnderLock(fb, cache);
  } catch (...) {  // the lock is not kept by a call that did not succeed, however it ended
    st.areas_held = false;
    share::Unlock(*st.dia, lock);
    throw;
  }
  if (s != kOk) {
    st.areas_held = false;
    share::Unlock(*st.dia, lock);
    return s;
  }
  fb.write_locked = true;
  fb.data.written_this_lock = false;
  fb.data.slots_written = false;
  for (int k = 1; k <= fb.key_count; ++k) fb.index.key(k).written_this_lock = false;
  return kOk;
}

Status WriteChangesUnderLock(Fileblock& fb, PageCache& cache) {
  SharedState& st = Shared(fb);
  const bool slots_changed = st.remote && fb.data.slots_written;
  if (!fb.modified && !st.all_changed && !slots_changed) return kOk;
  // The UpdateFlag stays set until every other station has been told: a station that died
  // after its write-out but before the notification would otherwise leave a database whose
  // files are sound but whose changes the others never hear of, and their cached pages, written
  // back later, would wipe the dead station's index entries out. Its mark makes the next
  // station re-read everything instead. The data header is written after the notification,
  // carrying the cleared flag: one write for both, and the server holds the mark until then.
  Status s = WriteDirtyPages(fb, cache, false);
  if (s == kOk) s = WriteDirtyKeyHeaders(fb);
  if (s == kOk && fb.data.slots_written) s = CommitRemote(st, fb.data.file());
  if (s == kOk && fb.key_count > 0 && fb.modified) s = CommitRemote(st, fb.index.file());
  if (s == kOk) s = Notify(st, ChangeSetOf(fb));
  if (s == kOk) s = CommitRemote(st, st.dia.get());
  if (s == kOk && fb.modified) {
    s = fb.data.header_dirty ? WriteDataHeaderOut(fb) : ClearUpdateFlag(fb);
  }
  if (s == kOk && fb.modified) s = CommitRemote(st, fb.data.file());
  if (s != kOk) {
    st.all_changed = true;  // what reached the disk is unknown: announce everything next time
    return s;
  }
  st.all_changed = false;
  fb.modified = false;
  fb.data.slots_written = false;
  return kOk;
}

Status UnlockFileblock(Fileblock& fb, PageCache& cache) {
  if (!fb.IsShared() || !fb.write_locked) return kOk;
  if (Status s = WriteChangesUnderLock(fb, cache); s != kOk) return s;  // the lock stays held
  WatcherWrittenOut(fb);
  SharedState& st = Shared(fb);
  st.areas_held = false;
  st.released_ms = platform::NowMs();
  share::WriterReleased(st.writer_phase);
  if (share::Unlock(*st.dia, st.geometry.FileblockLock()) != DosError::kNone) {
    return err::kUnlockFailed;
  }
  fb.write_locked = false;
  fb.modified = false;
  return kOk;
}

}  // namespace tomo::store
