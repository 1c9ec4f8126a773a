// The data file NAME.DAT: fixed-length slots, slot 0 the header, slot n record number n.
//
// Slot n starts at byte n * RecordLength (computed in 64 bits, so record numbers beyond the
// 32-bit byte range work; the format is unchanged). All integers little-endian, 32-bit signed.
//
// Header (slot 0; only the first 21 bytes carry data, the rest of the slot is zero):
//
//   OFFSET SIZE FIELD          MEANING
//        0    4 FirstFree      most recently erased record, head of the erased chain; -1 empty
//        4    4 FreeCount      erased records on the chain
//        8    4 HighestRecord  highest record number given out; the file holds that + 1 slots
//       12    4 RecordLength   bytes per slot (21 or more)
//       16    4 KeyCount       keys of the fileblock, 0..100; NAME.IX exists when above 0
//       20    1 UpdateFlag     1 while changes since the last complete write-out are not on
//                              disk (set by the first change, cleared by the write-out)
//
// Record slots: the first 4 bytes are 0 in a live record (the store never writes them for a
// live record) and, in an erased record, the number of the next erased record (-1 at the end
// of the chain); the other bytes of an erased record keep what the record held.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "store/errors.h"

namespace tomo::store {

constexpr std::size_t kDataHeaderSize = 4 + 4 + 4 + 4 + 4 + 1;  // five 32-bit fields, flag
constexpr std::uint64_t kUpdateFlagOffset = 4 + 4 + 4 + 4 + 4;
constexpr std::int32_t kMinRecordLength = kDataHeaderSize;
constexpr std::int32_t kNoRecord = -1;  // end of the erased chain

struct DataHeader {
  std::int32_t first_free = kNoRecord;
  std::int32_t free_count = 0;
  std::int32_t highest_record = 0;
  std::int32_t record_length = 0;
  std::int32_t key_count = 0;
  std::uint8_t update_flag = 0;
  bool operator==(const DataHeader&) const = default;
};

void EncodeDataHeader(const DataHeader& h, std::uint8_t* out /* kDataHeaderSize */);
DataHeader DecodeDataHeader(const std::uint8_t* in /* kDataHeaderSize */);

// How the next record number is obtained: a new one above HighestRecord, or the head of the
// erased chain (with the link that becomes the new head).
struct NumberPlan {
  std::int32_t number = 0;
  bool reused = false;
  std::int32_t next_first_free = kNoRecord;
};

class DataFile {
 public:
  // Makes NAME.DAT: RecordLength zero bytes (slot 0), then the header. Leaves it closed.
  // The file gets the access of its database (NewFileAccess, store/internal/file_io.h).
  static Status Create(const std::string& path, std::int32_t record_length, std::int32_t key_count);

  // Pins the record length (before Open; 0 takes the file's own): a header read at the open or
  // re-read later that gives another RecordLength is refused with 10010 and not taken, so no
  // transfer ever moves more or fewer bytes than the caller's record buffers hold.
  void Pin(std::int32_t record_length) { pinned_length_ = record_length; }
  // Opens the file and reads the header into memory.
  Status Open(const std::string& path);
  // The header against the file's length (at the open, when no station is changing the file):
  // a HighestRecord below 0, slots the header names that the file lacks, or whole slots beyond
  // HighestRecord mean the header cannot be trusted (10010). Part of a slot after the last one
  // is accepted: the next insert writes that slot whole.
  Status CheckAgainstLength();
  // Cuts the file back to end after slot `last` when it is longer (a slot write that failed
  // part-way must leave the file as it was).
  Status CutAfter(std::int32_t last);
  Status Close();
  bool is_open() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }
  platform::File* file() { return file_.get(); }

  // The in-memory header, the authority while the file is open (update_flag: as read).
  const DataHeader& header() const { return header_; }
  void SetHeader(const DataHeader& h) { header_ = h; }

  // Record transfers of RecordLength bytes (in pieces of at most kMaxTransfer).
  Status ReadRecord(std::int32_t number, void* buffer);
  Status WriteRecord(std::int32_t number, const void* buffer);
  // Count consecutive slots from `first` in one transfer each (split only at kMaxTransfer).
  Status WriteRecords(std::int32_t first, std::int32_t count, const void* buffer);
  Status ReadRecords(std::int32_t first, std::int32_t count, void* buffer);
  // The slots `numbers` names, in that order, one after another in buffer: a run of
  // consecutive numbers is one transfer. Both copy from the file's read view when it gives one
  // (a local file: no call per record), with the same results as the transfers; a list of
  // records that lie far apart, while the lists so far have read few of the file's records, is
  // read by call (Scattered).
  Status ReadRecordList(const std::vector<std::int32_t>& numbers, void* buffer);
  // The slots `numbers` names handed to `use` in that order, use(i, slot) for numbers[i]: the
  // bytes ReadRecordList would copy. Where ReadRecordList would copy from the read view, they
  // are handed over in place (no copy); otherwise each run of consecutive numbers is read by
  // call into a buffer of this file. The errors of ReadRecordList, the slots before a failed
  // read already handed over.
  using ListUse = std::function<void(std::size_t i, const std::uint8_t* slot)>;
  Status ViewRecordList(const std::vector<std::int32_t>& numbers, const ListUse& use);
  // Lists of about `records` records follow (RecordListPlanned): counted as read for Scattered.
  void PlanListReads(std::int64_t records) { listed_ += std::max<std::int64_t>(records, 0); }
  // Count consecutive slots from `first` handed to `use` in pieces, in order: in place from the
  // file's read view in one piece when it gives one (no copy; the run's pages leave the mapping
  // again afterwards), else a piece of one transfer at a time, read into a buffer of this file
  // by ReadRecords. The errors of ReadRecords, the pieces before a failed read already handed
  // over; count 0 calls nothing.
  using SlotsUse =
      std::function<void(std::int32_t first, std::int32_t count, const std::uint8_t* slots)>;
  Status ViewRecords(std::int32_t first, std::int32_t count, const SlotsUse& use);
  // The 32-bit field at the start of a slot (the erased-chain link).
  Status ReadLink(std::int32_t number, std::int32_t* link);
  Status WriteLink(std::int32_t number, std::int32_t link);

  // Checks the chain and says which number the next insert gets; changes nothing.
  Status PlanNumber(NumberPlan* plan);
  // Takes the planned number in memory (marks the header dirty).
  void ApplyNumber(const NumberPlan& plan);
  // Links an erased record into the chain in memory (after its link was written).
  void PushErased(std::int32_t number);

  // Writes the 21-byte header from memory with UpdateFlag `flag`; clears header_dirty and
  // notes the write in written_this_lock.
  Status WriteHeader(std::uint8_t flag);
  // Writes the single UpdateFlag byte.
  Status WriteUpdateFlag(std::uint8_t flag);
  // Reads the header from disk into memory (refresh after another station's change).
  Status ReloadHeader();
  Status Sync();

  bool header_dirty = false;
  bool written_this_lock = false;
  bool slots_written = false;  // a record or link was written since the fileblock lock was taken

 private:
  std::uint64_t SlotOffset(std::int32_t number) const {
    return static_cast<std::uint64_t>(number) * static_cast<std::uint64_t>(header_.record_length);
  }

  std::string path_;
  std::unique_ptr<platform::File> file_;
  DataHeader header_;
  std::int32_t pinned_length_ = 0;
  // Whether a list of count records over span bytes is cheaper read by call than viewed.
  bool Scattered(std::size_t count, std::uint64_t span) const;
  // How far ahead a walk over a view asks for slots, and how much of each.
  struct Prefetch {
    std::size_t ahead;
    std::size_t bytes;
  };
  // The slots of a list handed to use(i, slot) in order: from the view unless Scattered, else
  // read by call a run of consecutive numbers at a time (ReadRecordList, ViewRecordList).
  template <class Use>
  Status WalkList(const std::vector<std::int32_t>& numbers, Prefetch prefetch, const Use& use);

  std::vector<std::uint8_t> run_buffer_;  // ViewRecords without a view
  std::int64_t listed_ = 0;  // records ReadRecordList was asked for so far, and planned
};

}  // namespace tomo::store
