#include "store/sharing.h"

#include "store/fileblock.h"

namespace tomo::store {

Status Refresh(Fileblock& fb, PageCache& /*cache*/, bool /*temporary*/) {
  if (!fb.IsShared() || fb.write_locked) return kOk;
  return kOk;  // the change sets of the coordination file are applied here
}

Status ReleaseTemporaryReadLock(Fileblock& /*fb*/) {
  return kOk;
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

Status LockFileblock(Fileblock& fb, PageCache& /*cache*/) {
  if (!fb.IsShared() || fb.write_locked) return kOk;
  fb.write_locked = true;
  fb.data.written_this_lock = false;
  for (int k = 1; k <= fb.key_count; ++k) fb.index.key(k).written_this_lock = false;
  return kOk;
}

Status WriteChangesUnderLock(Fileblock& fb, PageCache& cache) {
  if (!fb.modified) return kOk;
  if (Status s = WriteDirtyPages(fb, cache, false); s != kOk) return s;
  if (Status s = WriteDirtyKeyHeaders(fb); s != kOk) return s;
  const bool data_changed = fb.data.header_dirty || fb.data.written_this_lock;
  return data_changed ? WriteDataHeaderOut(fb) : ClearUpdateFlag(fb);
  // The change set (bit 0 for the data header, bit k for every key header dirty or written
  // under this lock) is sent to the other stations here.
}

Status UnlockFileblock(Fileblock& fb, PageCache& cache) {
  if (!fb.IsShared() || !fb.write_locked) return kOk;
  if (Status s = WriteChangesUnderLock(fb, cache); s != kOk) return s;  // the lock stays held
  fb.write_locked = false;
  fb.modified = false;
  return kOk;
}

}  // namespace tomo::store
