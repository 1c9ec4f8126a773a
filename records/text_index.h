// The text index NAME.TXI beside NAME.DAT: for every record slot, which three-byte pieces
// ("grams") of its upper-cased text fields it holds, so that a text search tests only the
// records that can hold its term. It narrows and never decides: every slot it names is tested
// as the scan tests it, so a search through it finds what the scan finds.
//
// Grams. For each of the twenty text fields (kTextFields; a length byte above the field's
// maximum counts as the maximum) and each place i with i + 3 <= length, the gram
// KeyUpperCase(t[i]) | KeyUpperCase(t[i+1]) << 8 | KeyUpperCase(t[i+2]) << 16 goes to the
// slice (gram * 2654435761 mod 2^32) >> 20, one of 4096. No gram crosses a field boundary:
// neither does a match. A term of three or more bytes occurs in a field only where each of its
// grams does, so a record holding the term has the bit of each of the term's slices set.
// Shorter terms are not narrowed (the scan tests every slot).
//
// File (integers little-endian):
//   OFFSET SIZE FIELD
//        0    8 magic "TOMOTXI1"
//        8    4 slices per record (4096)
//       12    4 slots per block (1024)
//       16    4 state: 1 the stamp below is whole, 0 not valid
//       20    4 record length of the data file it was made for (1403)
//       24    8 NAME.DAT's inode
//       32    8 NAME.DAT's size in bytes
//       40    8 NAME.DAT's modification time: seconds, then 8 nanoseconds
//       56    8 NAME.DAT's status-change time: seconds, then 8 nanoseconds
//       72    8 check: FNV-1a of bytes 0..71
//   4096      blocks: block b covers slots b*1024 .. b*1024+1023 in 4096 slices of 128 bytes;
//             bit (j mod 1024) of slice s of block b (byte (j mod 1024) / 8, value
//             2^(j mod 8)) is set when live slot j holds a gram of slice s. An erased slot,
//             slot 0 and a slot beyond the data file have no bit set.
//
// Validity. The index is trusted only while its stamp names NAME.DAT exactly as it is: the
// same inode, size, modification and status-change times (a time with no nanoseconds is
// never trusted: a file system that keeps whole seconds could give a later write the same
// time). A station that maintains the index checks the stamp before its first write to
// NAME.DAT under the fileblock lock (otherwise it leaves the index alone for that lock), keeps
// the bits of every record it stores or erases, and after its last write of the lock (the data
// header with the UpdateFlag cleared) reads the data file's times, writes the new stamp and only
// then releases the lock. Should those times be the coarse clock's time of this very tick
// (the time a file system that stamps with the coarse clock gives every write until the next
// tick), the station first sets NAME.DAT's times to now, which any writer with write access
// may: a file system that stamps a file whose times were just read with the fine clock gives
// it a time past the tick, and every later write a later time still. Where the times are the
// tick's even so (a file system that knows only the coarse clock), the owner of NAME.DAT sets
// its modification time one nanosecond before that time (no write is ever given it) and anyone
// else waits for the tick to pass, at most 4 ms. So:
//   * a station that does not maintain the index (an older build; another program) changes
//     NAME.DAT later, and every write moves its modification time past the stamp: not valid;
//   * a station that dies between its first write and its stamp leaves the stamp of the time
//     before that write: not valid (and NAME.DAT marked for the repair as ever);
//   * a copy, or a data file put back from elsewhere, has another inode or status-change
//     time: not valid. (A change of the file's mode or owner also moves the status-change
//     time: the index is then rebuilt, never trusted wrongly.)
// Readers check the stamp under their read lock, where no writer is between its writes.
// NAME.TXI is read and written through a shared mapping; should another program cut the file
// short, the length is taken again at every check of the stamp, and the bits and the stamp are
// written under a bus-fault guard (platform/bus_fault.h): a write into a page the file lost
// leaves the index not valid instead of ending the program, and a cut noticed in the lock
// period (the file shorter than known) leaves it not valid too, never mended with zeros. A
// database on a network file system gets no index maintenance (store::FileblockWatch refuses
// it) and is searched by the scan. An index that is not valid is rebuilt by `tomotool rebuild`
// or TOMONET's ReIndex; tfix deletes it.
#pragma once

#include <sys/stat.h>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records/bibrecord.h"
#include "store/isam.h"
#include "store/record_watcher.h"

namespace tomo::records {

// The twenty text fields of the full-record search, in its order.
extern const std::array<Field, 20> kTextFields;

inline constexpr std::size_t kTextGram = 3;
inline constexpr std::int32_t kTextSlices = 4096;
inline constexpr std::int32_t kTextBlockSlots = 1024;
inline constexpr std::size_t kTextIndexHeader = 4096;

// NAME.TXI for a fileblock name, spelt as the store spells NAME.DAT.
std::string TextIndexPath(const std::string& fileblock_name);
// NAME.TXI beside a data file's path.
std::string TextIndexPathOfData(std::string data_path);

// The terms a scan's test needs: every one of them (kAll: and, a single term) or at least one
// (kAny: or). Terms shorter than a gram narrow nothing: kAll ignores them, kAny with one of
// them tests every slot.
struct TextNeed {
  enum class Kind { kAll, kAny } kind = Kind::kAll;
  std::vector<std::string> terms;  // upper case (KeyUpperCase)
};

struct TextIndexReport;

class TextIndex : public store::RecordWatcher {
 public:
  ~TextIndex() override;
  // Opens NAME.TXI beside the data file; null when it is missing or not of this format.
  static std::unique_ptr<TextIndex> Open(const std::string& data_path);

  // Whether the stamp names the data file as it is now (call under a lock of the fileblock).
  bool Valid();
  // Whether `need` narrows at all (some term of a gram or more; for kAny all of them).
  static bool Narrows(const TextNeed& need);
  // Bit j of out (words of 64 slots, (slots + 63) / 64 of them) is set when slot j
  // (0 < j < slots) may pass a test needing `need`. False, out unspecified, when the index is
  // not valid or does not narrow the need. Allocates nothing (a read lock's view).
  bool Candidates(const TextNeed& need, std::int32_t slots, std::uint64_t* out);
  // Whether slot `number`'s bits are those its bytes give (none when not live): the check.
  bool SlotAgrees(std::int32_t number, const std::uint8_t* record);

  // store::RecordWatcher
  void Changing() override;
  void Stored(std::int32_t number, const std::uint8_t* before, const std::uint8_t* now) override;
  void Erased(std::int32_t number, const std::uint8_t* before) override;
  void Failed() override;
  void WrittenOut() override;

  // For a fresh index made under the lock: trusted for the lock's period, stamped at its end.
  void TrustForThisLock();
  // Sets the bits of a live record (building); they reach the file by ApplyPending at the
  // latest.
  void Add(std::int32_t number, const std::uint8_t* record);
  // Writes the bit changes still waiting into the file. False when the file was cut short
  // under them (the index is then not trusted for this lock).
  bool ApplyPending();
  // The check, a block at a time: the bits of a live record put into a block's bytes, and a
  // block's slots whose bits differ from `expected` counted into the report; false when the
  // block lies in what another program cut from the file (nothing counted).
  static void AddToBlock(std::int32_t number, const std::uint8_t* record, std::uint8_t* block);
  bool CompareBlock(std::int32_t block, const std::uint8_t* expected,
                    TextIndexReport& report) const;

  // How many of this station's stamps had to wait for the coarse clock's tick with the lock
  // held (none where the touch or the owner moves the data file's time off the tick).
  std::uint64_t stamp_waits() const { return stamp_waits_; }

  TextIndex(std::string data_path, std::string path, int fd);
  bool Map(std::uint64_t needed);

 private:
  bool Cover(std::int32_t number);
  bool Cut() const;
  // Candidates' reading of the slices, under the guard.
  void CombineTerms(const TextNeed& need, std::size_t words, std::uint64_t* out) const;
  template <class Work>
  bool Guarded(const Work& work) const;
  std::uint8_t* Slice(std::int32_t block, std::uint32_t slice) const;
  void SetBits(std::int32_t number, const std::uint8_t* record, bool on);
  bool StampMatches(const struct stat& data) const;
  void WriteStamp();
  bool TouchDataFile() const;
  bool MoveModificationTimeOffTheTick() const;
  bool Restat(struct stat& data) const;
  void Invalidate();
  bool Replaced() const;
  bool FollowReplacement();
  bool Recheck();

  std::string data_path_;
  std::string path_;
  int fd_ = -1;
  std::uint8_t* map_ = nullptr;
  std::uint64_t mapped_ = 0;   // the mapping's length
  std::uint64_t covered_ = 0;  // the bytes of the file known to be there (at most mapped_)
  bool in_period_ = false;
  bool trusted_ = false;
  std::uint64_t stamp_waits_ = 0;
  // Bit changes not yet written: (byte offset << 4) | (bit << 1) | set.
  static constexpr std::size_t kPendingBatch = 1 << 16;
  std::vector<std::uint64_t> pending_;
  bool cut_ = false;
};

// Whether a text index can be kept for the open fileblock here: its data file is local (on a
// network file system none is attached, and none is made).
bool TextIndexKeptHere(store::Fileblock* fb);
// The text index attached to an open fileblock, or null.
TextIndex* TextIndexOf(store::Fileblock* fb);
// Attaches NAME.TXI (when there is one, and the data file is local) to a fileblock just
// opened; without one the fileblock is searched by the scan.
void AttachTextIndex(store::Fileblock* fb);
// Makes NAME.TXI anew from the records and attaches it. Pre: the fileblock lock is held (or
// the fileblock is opened alone); the stamp is written at the unlock. 0, or the store's error
// (or kTextIndexWriteError: the file could not be written). On a network file system, where
// no station keeps one, nothing is made and the answer is 0.
inline constexpr int kTextIndexWriteError = store::err::kWriteError;
int BuildTextIndex(store::Fileblock* fb);
// Opens the bibliographic database, makes its text index under the lock and closes it (a new
// database: tomotool create, the Databases screen). 0 or the error.
int MakeTextIndex(const std::string& fileblock_name);

// The text index of a fileblock against its records (tomotool check). Pre: the fileblock lock
// is held, so nothing changes while the slots are read.
struct TextIndexReport {
  enum class State {
    kNone,      // no NAME.TXI: the searches read every record
    kNotValid,  // one that is not of this format or not known to match: never used
    kAgrees,    // valid, and every slot's bits are those of its record
    kDiffers,   // valid by its stamp, yet slots disagree: a fault
    kUnread,    // the records could not be read (error)
  };
  State state = State::kNone;
  std::int64_t wrong_slots = 0;
  store::RecNo first_wrong = 0;
  int error = 0;  // kUnread: the store's error
};
TextIndexReport CheckTextIndex(store::Fileblock* fb);

// Deletes NAME.TXI (tfix, a database deleted). Whether none is left.
bool DropTextIndex(const std::string& fileblock_name);

}  // namespace tomo::records
