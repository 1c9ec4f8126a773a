/*
 * Takes the open lock of NAME.DIA first and tests the station slots second, so that no station can
 * take a slot in between; the destructor gives the lock back.
 */
#include "store/station_guard.h"

#include "store/internal/coordination.h"
#include "store/internal/file_io.h"
#include "store/internal/fileblock.h"

namespace tomo::store {

static_assert(kStationSlotCount == share::kStationSlots);
static_assert(StationSlotByte(0) == share::kSlotLockTop);

bool NoStationGuard::Acquire(const std::string& name, int key_count) {
  const std::string dia = MakeFileNames(name).coordination;
  if (!platform::Files().Exists(dia)) return true;  // never shared, or left by no one
  if (OpenDatabaseFile(dia, platform::OpenMode::kReadWrite, &file_) != platform::DosError::kNone)
    return false;
  key_count_ = key_count;
  const share::Geometry g(key_count);
  if (share::LockOnce(*file_, g.OpenLock()) != platform::DosError::kNone) {
    file_.reset();
    return false;
  }
  locked_ = true;
  // Slot bytes run downwards: slot 100 is byte 2147483547 and slot 1 is byte 2147483646, so the
  // region begins at the highest slot.
  const share::Region slots{g.StationSlot(share::kStationSlots).offset, share::kStationSlots};
  return file_->TestLock(slots.offset, slots.length) == platform::DosError::kNone;
}

NoStationGuard::~NoStationGuard() {
  if (!file_) return;
  if (locked_) share::Unlock(*file_, share::Geometry(key_count_).OpenLock());
  file_->Close();
}

}  // namespace tomo::store
