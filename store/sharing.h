// Hooks of the sharing protocol. A fileblock opened alone has no SharedState and every hook is
// a no-op; the coordination file, the station slot and the lock regions fill these in.
//
// What the protocol builds on:
//   * LockWordOf (engine.h): the one table of L / R / K lock words per operation.
//   * Refresh / ReleaseTemporaryReadLock: called by the frame where R applies (and by
//     LockFileblock) while the fileblock lock is not held.
//   * InvalidateKey / ReloadDataHeader: take in another station's change of key k / the data
//     header (re-read the header, invalidate the cursor, drop cached pages unwritten).
//   * WriteDirtyPages / WriteDirtyKeyHeaders / WriteDataHeaderOut / ClearUpdateFlag
//     (fileblock.h): the write-out in pieces, so an unlock writes what changed and learns from
//     header_dirty / written_this_lock which headers went to disk under the lock.
#pragma once

#include "store/errors.h"

namespace tomo::store {

struct Fileblock;
class PageCache;

// Per-fileblock state of a shared open: coordination file, station slot, lock flags.
// Present only while the fileblock is shared on the network.
struct SharedState {};

// Brings the fileblock up to date with other stations' changes. temporary: take the short read
// lock on the own area first (released by ReleaseTemporaryReadLock).
Status Refresh(Fileblock& fb, PageCache& cache, bool temporary);
Status ReleaseTemporaryReadLock(Fileblock& fb);
// Re-reads key k's header, marks its cursor not valid and drops its cached pages unwritten.
Status InvalidateKey(Fileblock& fb, PageCache& cache, int k);
// Re-reads the data header into memory.
Status ReloadDataHeader(Fileblock& fb);
// Writes what changed under the fileblock lock (pages, dirty key headers, the data header or
// only its UpdateFlag byte) without releasing the lock: the unlock and the flush of a shared
// fileblock.
Status WriteChangesUnderLock(Fileblock& fb, PageCache& cache);
// The fileblock lock around a change; no-ops on a fileblock that is not shared.
Status LockFileblock(Fileblock& fb, PageCache& cache);
Status UnlockFileblock(Fileblock& fb, PageCache& cache);

}  // namespace tomo::store
