// The calls the store offers its callers beside the record and key operations: the data file
// of an open fileblock, the record length a data file's header can be trusted to name, and the
// station slot bytes of NAME.DIA that others count.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "store/isam.h"
#include "store/station_guard.h"
#include "tests/store/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace tomo::store::testing {
namespace {

using FaceTest = StoreTest;

// A data file: the 21-byte header (FirstFree, FreeCount, HighestRecord, RecordLength,
// KeyCount, UpdateFlag), zeros up to `size` bytes.
struct DataHeaderCase {
  const char* what;
  // Slots count from 0 and the header lies in slot 0, so a highest record of 0 still means one
  // slot in the file.
  std::int32_t highest, record_length, key_count;
  std::uint8_t update_flag;
  std::int64_t size_delta;  // bytes beyond (HighestRecord + 1) x RecordLength
  std::int32_t trusted;     // what TrustedRecordLength gives
};

// Sound row: highest 2, length 40 gives 3 x 40 = 120 bytes. The two floors keep room for the
// 21-byte header where a row's own numbers would not: length 20 gives 3 x 21 = 63 bytes, highest
// -1 gives one slot of 40.
Bytes MakeDataFile(const DataHeaderCase& c) {
  const std::int64_t slots = std::int64_t{c.highest} + 1;
  const std::int64_t size =
      std::max<std::int64_t>(slots, 1) * std::max(c.record_length, 21) + c.size_delta;
  Bytes b(static_cast<std::size_t>(size), 0);
  Put32(b, 0, -1);
  Put32(b, 4, 0);
  Put32(b, 8, c.highest);
  Put32(b, 12, c.record_length);
  Put32(b, 16, c.key_count);
  b[20] = c.update_flag;
  return b;
}

TEST(StorePublicFace, TrustedRecordLengthOnlyForAWholeHeaderThatFitsTheFile) {
  // Refused rows start from the sound 2/40/3 row. In the last one the file stays at 120 bytes
  // while its header claims 4 x 40 = 160.
  const DataHeaderCase cases[] = {
      {"sound", 2, 40, 3, 0, 0, 40},
      {"sound, only the header slot", 0, 1403, 16, 0, 0, 1403},
      {"an update flag does not make the length untrusted", 2, 40, 3, 1, 0, 40},
      {"record length below the header", 2, 20, 3, 0, 0, 0},
      {"record length negative", 2, -40, 3, 0, 0, 0},
      {"key count above 100", 2, 40, 101, 0, 0, 0},
      {"key count negative", 2, 40, -1, 0, 0, 0},
      {"highest record negative", -1, 40, 3, 0, 0, 0},
      {"a byte beyond the last slot", 2, 40, 3, 0, 1, 0},
      {"the last slot cut short", 2, 40, 3, 0, -1, 0},
      {"a slot missing", 3, 40, 3, 0, -40, 0},
  };
  tomo::testing::TempDir dir;
  for (const DataHeaderCase& c : cases) {
    const std::string path = dir / "BOOKS.DAT";
    // Each row reuses the path, so the write must replace the old content whole: the 1403-byte
    // file is followed by one of 120, and a leftover tail would fail the size check.
    WriteFileBytes(path, MakeDataFile(c));
    EXPECT_EQ(TrustedRecordLength(path), c.trusted) << c.what;
  }
  const std::string short_file = dir / "SHORT.DAT";
  WriteFileBytes(short_file, Bytes(20, 0));
  EXPECT_EQ(TrustedRecordLength(short_file), 0) << "shorter than the header";
  EXPECT_EQ(TrustedRecordLength(dir / "NONE.DAT"), 0) << "no such file";
}

TEST_F(FaceTest, DataFileOfAnOpenFileblockAndNoneOtherwise) {
  Fileblock* fb = CreateOpen("books", 40, {{10, 1}});
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(FileblockDataPath(fb), MakeFileNames(Name("books")).data);
  EXPECT_EQ(FileblockDataPath(fb), Name("books") + ".DAT");
  EXPECT_FALSE(FileblockDataRemote(fb));

  // Neither call touches the result of the operation before it.
  RecordRead(fb, 99, std::vector<std::uint8_t>(40).data(), false);
  const int error = IsamError();
  // The error must be nonzero, or the comparison below would also pass if the two calls reset the
  // result to 0.
  ASSERT_NE(error, 0);
  EXPECT_FALSE(FileblockDataPath(fb).empty());
  EXPECT_FALSE(FileblockDataRemote(fb));
  EXPECT_EQ(IsamError(), error);

  // Keeps the old pointer value whatever the close does to fb; the checks below use it as a stale
  // handle, which must be answered like null.
  Fileblock* closed = fb;
  FileblockClose(fb);
  ASSERT_TRUE(IsamSucceeded());
  EXPECT_EQ(FileblockDataPath(closed), "");
  EXPECT_FALSE(FileblockDataRemote(closed));
  EXPECT_EQ(FileblockDataPath(nullptr), "");
  EXPECT_FALSE(FileblockDataRemote(nullptr));
}

// Whether another open file description holds the byte of station slot s of NAME.DIA.
std::optional<bool> SlotByteHeld(const std::string& dia, int slot) {
  std::unique_ptr<platform::File> file;
  if (platform::Files().Open(dia, platform::OpenMode::kReadOnly, &file) !=
      platform::DosError::kNone) {
    return std::nullopt;
  }
  // The station under test lives in this same process, so the probe needs its own open file and
  // locks that belong to the open file, not to the process.
  const platform::DosError e = file->TestLock(StationSlotByte(slot), 1);
  file->Close();
  // Any other error gives no answer, which equals neither true nor false, so a failed probe fails
  // whichever expectation the caller has.
  if (e != platform::DosError::kNone && e != platform::DosError::kLockViolation) {
    return std::nullopt;
  }
  return e == platform::DosError::kLockViolation;
}

TEST(StorePublicFace, AStationHoldsTheByteOfItsSlotWhileOpen) {
  tomo::testing::TempDir dir;
  BTInitIsam(1, platform::FreeMemory() - 400000, false);
  ASSERT_TRUE(IsamSucceeded());
  const std::string name = dir / "BOOKS";
  FileblockCreate(name, 40, 1, MakeKeys({{10, 1}}));
  ASSERT_TRUE(IsamSucceeded());
  Fileblock* first = nullptr;
  Fileblock* second = nullptr;
  // Two opens of one fileblock in one process act as two stations, each with a slot of its own.
  FileblockOpen(first, name, false, false, false, true);
  FileblockOpen(second, name, false, false, false, true);
  ASSERT_TRUE(IsamSucceeded());

  // Taken by value before any close, so the slot numbers and the path can still be probed
  // afterwards.
  const std::vector<HeldStationSlot> held = HeldStationSlots();
  ASSERT_EQ(held.size(), 2u);
  std::vector<int> slots;
  for (const HeldStationSlot& h : held) {
    EXPECT_EQ(h.coordination_file, MakeFileNames(name).coordination);
    ASSERT_GE(h.slot, 1);
    ASSERT_LE(h.slot, kStationSlotCount);
    slots.push_back(h.slot);
    EXPECT_EQ(SlotByteHeld(h.coordination_file, h.slot), true) << "slot " << h.slot;
  }
  ASSERT_NE(slots[0], slots[1]);
  // Lowest slot neither station holds: 1 and 2 taken gives 3, 2 and 5 taken gives 1. It shows that
  // the probe can also answer false.
  int free_slot = 1;
  while (free_slot == slots[0] || free_slot == slots[1]) ++free_slot;
  EXPECT_EQ(SlotByteHeld(held[0].coordination_file, free_slot), false) << "slot " << free_slot;

  // Relies on the list being in the order of opening: slots[1] belongs to second, and closing it
  // must leave the byte of first locked.
  FileblockClose(second);
  ASSERT_TRUE(IsamSucceeded());
  EXPECT_EQ(SlotByteHeld(held[0].coordination_file, slots[0]), true);
  EXPECT_EQ(SlotByteHeld(held[0].coordination_file, slots[1]), false);
  FileblockClose(first);
  // NAME.DIA must still be there after the last close, since a file that cannot be opened gives no
  // answer instead of false.
  EXPECT_EQ(SlotByteHeld(held[0].coordination_file, slots[0]), false);
  IsamShutdown();
}

}  // namespace
}  // namespace tomo::store::testing
