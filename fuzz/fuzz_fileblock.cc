// Fuzz target: mutated NAME.DAT / NAME.IX / NAME.DIA (fileblock_input.h) opened by the store,
// alone and (flag) shared in network mode 1; every slot is read and every key walked, with
// bounds, (flag) a record and a key are inserted and a record erased under the fileblock
// lock, then the fileblock is closed. Whatever the files hold, every call must end in a
// result number, never in a crash.
//
// Records are read and written through buffers of the caller's length, 1403 bytes (the
// bibliographic record), as every program does: never of the length the file claims. The
// fileblock is opened for that length, as the programs open it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fileblock_input.h"
#include "platform/system.h"
#include "store/internal/engine.h"
#include "store/internal/fileblock.h"
#include "store/isam.h"

namespace {

using namespace tomo::store;

constexpr std::int64_t kFreeMemory = 16ll * 1024 * 1024;
constexpr int kPoolBuffers = 24;
constexpr RecNo kMaxSlots = 4096;                   // slots read per input
constexpr int kMaxSteps = 4096;                     // KeyStepNext calls per key
constexpr std::int32_t kCallerRecordLength = 1403;  // the programs' record buffers
constexpr int kInvalidKeyNumber = err::kBadKeyNumber;

// Frees what the store still holds after a close that failed, without writing.
void DropStore() {
  Engine& e = TheEngine();
  if (!e.initialised) return;
  for (auto& fb : e.open) fb->data.Close(), fb->index.Close();
  e.open.clear();
  e.cache.Release();
  e.initialised = false;
  e.net_mode = 0;
  e.station_slots = 0;
}

void ReadSlots(Fileblock* fb) {
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kCallerRecordLength));
  const RecNo slots = RecordSlots(fb);
  for (RecNo n = 0; n < slots && n < kMaxSlots; ++n) RecordRead(fb, n, buffer.data(), true);
  RecordsInUse(fb);
}

void WalkKeys(Fileblock* fb) {
  for (int k = 1; k <= kMaxKeys; ++k) {
    RecNo n = 0;
    std::string key;
    KeyFindAtLeast(fb, k, n, key);
    if (IsamError() == kInvalidKeyNumber) break;
    for (int steps = 0; IsamSucceeded() && steps < kMaxSteps; ++steps) KeyStepNext(fb, k, n, key);
    KeyRewind(fb, k);
    KeyStepPrev(fb, k, n, key);
  }
}

// One change of each kind on the damaged fileblock: each ends in a result number.
void Change(Fileblock* fb) {
  std::vector<std::uint8_t> record(static_cast<std::size_t>(kCallerRecordLength), 0);
  FileblockLock(fb);
  if (!IsamSucceeded()) return;
  RecNo n = 0;
  RecordInsert(fb, n, record.data());
  if (IsamSucceeded()) KeyInsert(fb, 1, n, "FUZZ");
  if (RecordSlots(fb) > 1) RecordErase(fb, 1);
  KeyErase(fb, 1, 1, "FUZZ");
  FileblockUnlock(fb);
}

void OpenWalkClose(const std::string& name, int netMode, bool change) {
  BTInitIsam(static_cast<std::uint8_t>(netMode), kFreeMemory - (kPoolBuffers + 1) * kBufferCost,
             false);
  if (IsamSucceeded()) {
    Fileblock* fb = nullptr;
    FileblockOpenWithLength(fb, name, kCallerRecordLength, false, false, false, netMode == 1);
    if (IsamSucceeded() && fb) {
      ReadSlots(fb);
      WalkKeys(fb);
      if (change) Change(fb);
      FileblockClose(fb);
    }
    IsamShutdown();
  }
  DropStore();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tomo::platform::SetFreeMemoryForTesting(kFreeMemory);
  const tomo::fuzz::FileblockInput in = tomo::fuzz::SplitFileblockInput(data, size);
  const std::string name = tomo::fuzz::WriteFileblock(in);
  const bool change = (in.flags & tomo::fuzz::kFlagChange) != 0;
  OpenWalkClose(name, 0, change);
  if (in.flags & tomo::fuzz::kFlagShared) {
    tomo::fuzz::WriteFileblock(in);  // the alone open may have written the files
    OpenWalkClose(name, 1, change);
  }
  return 0;
}
