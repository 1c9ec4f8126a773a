// Keeping every other station away from a shared database while its files are replaced or
// deleted (the repair's reorganisation, the deletion of a database). A station that has the
// database open holds its station slot in NAME.DIA, one that is opening it the open lock;
// replacing or deleting the files under such a station would send what it writes afterwards
// to files no one sees again. The guard is acquired only when no slot is held, and holds the
// open lock while it lives, so a station that opens meanwhile waits (and then finds the
// files as the guarded work left them).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_system.h"

namespace tomo::store {

// The station slots of a shared database, 1..kStationSlotCount: a station holds slot s while it
// has the database open, as a lock of the one byte StationSlotByte(s) of NAME.DIA. Every
// station relies on this layout, and anyone may count the slots held by testing those bytes.
constexpr int kStationSlotCount = 100;
constexpr std::uint64_t StationSlotByte(int slot) {
  return 2147483647 - static_cast<std::uint64_t>(slot);
}

class NoStationGuard {
 public:
  NoStationGuard() = default;
  ~NoStationGuard();
  NoStationGuard(const NoStationGuard&) = delete;
  NoStationGuard& operator=(const NoStationGuard&) = delete;

  // The database NAME (without extension) of a fileblock with key_count keys: false when
  // another station has it open or is opening it (or NAME.DIA cannot be opened to tell).
  // True without a lock when there is no NAME.DIA (never opened shared).
  bool Acquire(const std::string& name, int key_count);

 private:
  std::unique_ptr<platform::File> file_;
  int key_count_ = 0;
  bool locked_ = false;
};

}  // namespace tomo::store
