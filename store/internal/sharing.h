// The sharing protocol of a fileblock opened Shared in network mode: several stations (in one
// process or many, on one machine or on a network file system) read and change the same
// NAME.DAT / NAME.IX, kept consistent through the coordination file NAME.DIA
// (coordination.h: layout, lock regions, invariants).
//
// States of a station's fileblock and the function that makes each transition:
//
//   closed --OpenSharedBegin/OpenSharedFinish--> open (station slot held)
//   open   --LockFileblock-->                    locked (changes allowed)
//   locked --UnlockFileblock-->                  open (changes written out, others notified)
//   open   --Refresh(temporary)-->               reading (own area's read lock held)
//   reading --ReleaseTemporaryReadLock-->        open
//   open or locked --CloseShared-->              closed (a held lock is unlocked first)
//
// A fileblock opened alone has no SharedState and every function here is a no-op.
//
// On a network file system (platform::File::Remote) another machine's client may hold
// writes back and this machine's client may serve stale copies. The protocol then also needs:
//   * before the fileblock lock is released, the changed files are committed (Sync), so the
//     server has every byte before anyone is told;
//   * after a lock is taken, NAME.DIA's cached copy is dropped before the own area is read,
//     and NAME.DAT's / NAME.IX's copies are dropped before anything the change set names is
//     re-read (the data header at every fileblock lock). "Dropped" means every copy on this
//     machine: a FUSE client daemon keeps its own (GlusterFS as it comes serves files up to
//     64 KB, a fresh database, from the copy its last lookup brought, for a second), and the
//     drop that reaches it is a round trip (platform::File::DropCache). Only the refresh of a
//     reader that holds no fileblock lock drops NAME.DIA's kernel pages alone;
//   * a read that ends early is repeated for a while (file_io.h ReadAtCurrent), since the
//     client's idea of a file's length may lag behind another machine's appends.
//
// Every call on a remote file is a round trip to the server, so a change costs only what the
// protocol needs. FileblockLock: the lock (the turnstile only when it has to wait), the drop of
// NAME.DIA, one read of the marker and every area, the drop of NAME.DAT, the data header. The first
// change: the UpdateFlag, committed. The change itself: its record slots, and at the unlock each
// dirty page once, the dirty key headers in one write per run of adjacent keys, the commits of the
// data file (only when a slot was written) and the index, the notification written from the areas
// read at the lock (no second read), its commit, then the data header with the UpdateFlag cleared
// in one write, committed, and the unlock. The data header's new values go out after the
// notification: until that write lands the UpdateFlag on the server stays set, so a station dying
// in between leaves the mark that asks for the repair, as before. A refresh that finds nothing
// changed costs the read lock, one read, the unlock (the turnstile is tested again only
// kRemoteTurnstileRecheckUs after the last test).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "store/errors.h"
#include "store/internal/coordination.h"

namespace tomo::store {

struct Fileblock;
class PageCache;

// Per-fileblock state of a shared open.
struct SharedState {
  explicit SharedState(int keyCount) : geometry(keyCount) {}
  share::Geometry geometry;
  std::unique_ptr<platform::File> dia;
  int station_slot = 0;              // 1..100 once the slot is held
  bool open_lock = false;            // held during the open
  bool temp_read_lock = false;       // the short read lock of the current operation
  bool crashed_writer_seen = false;  // the UpdateFlag was found set under the lock
  bool all_changed = false;          // apply and announce every bit at the next refresh / unlock
  bool remote = false;               // a file lies on a network file system (see sharing.cc)
  std::vector<std::uint8_t> refresh_buffer;  // reused by every refresh: no allocation per read
  // Under the fileblock lock the refresh reads every area into refresh_buffer (from the marker
  // on): nobody else writes them while the lock is held, so the notification ORs into these
  // bytes instead of reading them again.
  bool areas_held = false;
  share::TurnstilePass turnstile_pass;       // the read locks' last test of the turnstile
  share::WriterPhase writer_phase;           // the fileblock locks beside waiting readers
  std::int64_t released_ms = share::kNever;  // the last FileblockUnlock (platform::NowMs)
};

// Open, part 1: opens or makes NAME.DIA (with the access of the database's data file) and takes
// the open lock (10355 when it stays held; 9907 when the file's permissions refuse it); a
// NAME.DIA deleted while the open waited for its lock is opened again.
Status OpenSharedBegin(Fileblock& fb, const std::string& coordinationPath);
// Open, part 2 (after the data and index files are open): takes a station slot (10306 when
// all are taken), checks, initialises or repairs the coordination file (10355, 10180),
// releases the open lock (10342), and reads the headers under the fileblock lock so that a
// change in progress at another station is never taken for a crashed one.
Status OpenSharedFinish(Fileblock& fb, PageCache& cache);
// Releases whatever the shared open holds (after a failed open) and closes NAME.DIA.
void OpenSharedAbort(Fileblock& fb);
// Close: releases the station slot (10341) and closes NAME.DIA. The caller has unlocked.
Status CloseShared(Fileblock& fb);

// Brings the fileblock up to date with other stations' changes. temporary: take the short read
// lock on the own area first (10399 when a writer keeps it), released by
// ReleaseTemporaryReadLock (10341).
Status Refresh(Fileblock& fb, PageCache& cache, bool temporary);
Status ReleaseTemporaryReadLock(Fileblock& fb);
// Re-reads key k's header, marks its cursor not valid and drops its cached pages unwritten.
Status InvalidateKey(Fileblock& fb, PageCache& cache, int k);
// Re-reads the data header into memory.
Status ReloadDataHeader(Fileblock& fb);
// The fileblock lock around a change (10330 when not obtained); no-ops on a fileblock opened
// alone, and when the lock is already held / not held.
Status LockFileblock(Fileblock& fb, PageCache& cache);
Status UnlockFileblock(Fileblock& fb, PageCache& cache);
// Writes out everything changed under the held lock and notifies the other stations, keeping
// the lock (FileblockUnlock's first step, and FileblockFlushAll on a locked fileblock).
Status WriteChangesUnderLock(Fileblock& fb, PageCache& cache);

}  // namespace tomo::store
