// The keyed record store: fileblocks of fixed-length records in NAME.DAT with up to 100 B-tree
// keys in NAME.IX and, while shared, the coordination file NAME.DIA.
//
// Conventions (every operation):
//   * Each call resets and then sets the result: IsamSucceeded() is true exactly when
//     IsamError() is 0. There is no other result channel except the out-parameters.
//   * Record numbers are 32-bit from 1 (slot 0 is the data header). Keys are byte strings of
//     1 to 30 bytes (code page 437), compared as unsigned bytes; longer strings given to the key
//     operations are cut to 30. Equal keys in a key with duplicates are ordered by record number.
//   * The store owns fileblocks, descriptors and page buffers; callers own record buffers
//     (exactly RecordLength bytes) and key strings.
//   * The store is not re-entrant: one operation at a time per program.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tomo::store {

struct Fileblock;     // one open database; opaque to callers
class RecordWatcher;  // store/record_watcher.h

using RecNo = std::int32_t;

struct KeyDescriptor {
  std::uint8_t KeyLength = 0;        // 1..30
  std::uint8_t AllowDuplicates = 0;  // 0 or 1
};
using KeyDescriptors = std::array<KeyDescriptor, 100>;  // entry k-1 describes key k

constexpr int kMaxKeys = 100;
constexpr int kMaxKeyLength = 30;

// ---- error numbers ----------------------------------------------------------------------
// The numbers the operations below produce, by name. IsamErrorText gives their texts.
namespace err {
constexpr int kInvalidPath = 9900;  // class 2
constexpr int kTooManyOpenFiles = 9901;
constexpr int kFileNotFound = 9903;  // class 1
constexpr int kInvalidHandle = 9904;
constexpr int kAccessDenied = 9907;  // the operating system's permissions refused the file
constexpr int kInvalidAccessCode = 9908;
constexpr int kPoolTooSmall = 10000;
constexpr int kFileDefect = 10010;  // UpdateFlag set, NAME.IX missing, header not trusted
constexpr int kBadRecordLength = 10020;
constexpr int kBadKeyCount = 10050;
constexpr int kKeyTooLongAtCreate = 10055;
constexpr int kTooManyKeys = 10060;
constexpr int kReadError = 10070;   // a short read: also RecordRead beyond the last slot
constexpr int kWriteError = 10075;  // a short write: the disk is full
constexpr int kNotOpen = 10080;
constexpr int kNoHeapForCreate = 10090;
constexpr int kNoHeapForOpen = 10100;
constexpr int kDriveNotReady = 10110;  // class 2
constexpr int kPageSizeIncompatible = 10120;
constexpr int kKeyLengthOutOfRange = 10121;
constexpr int kKeyTooLong = 10125;
constexpr int kRecordZeroWrite = 10130;
constexpr int kRecordOutOfRangeErase = 10135;
constexpr int kUndefinedDos = 10140;  // 10397 (10355 in an open) on a shared fileblock
constexpr int kNotCorrectlyClosed = 10160;
constexpr int kBadKeyNumber = 10164;
constexpr int kInconsistent = 10170;
constexpr int kRepairFailed = 10180;     // NAME.DIA not a coordination file (no marker)
constexpr int kNoMatch = 10200;          // class 1: KeyFindExact found nothing
constexpr int kNoneAtLeast = 10210;      // class 1: KeyFindAtLeast found nothing
constexpr int kEraseNotFound = 10220;    // class 1: KeyErase of an entry not there
constexpr int kDuplicate = 10230;        // class 1: KeyInsert of an entry already there
constexpr int kNoneAbove = 10240;        // class 1: KeyFindAbove found nothing
constexpr int kStepPastEnd = 10250;      // class 1: KeyStepNext past the last entry
constexpr int kStepBeforeStart = 10260;  // class 1: KeyStepPrev before the first entry
constexpr int kTooManyAccesses = 10306;  // class 2: all station slots in use
constexpr int kNetInitError = 10310;
constexpr int kNetExitError = 10315;
constexpr int kCloseLockNotRemovable = 10322;
constexpr int kLockFailed = 10330;        // class 2: FileblockLock not obtained within the wait
constexpr int kOpenLockPrevents = 10355;  // class 2: the open lock not obtained, or refused
constexpr int kLockPrevents = 10397;      // class 2: another station's lock refused a transfer
constexpr int kMustBeLocked = 10398;      // a change without the fileblock lock
constexpr int kReadLockPrevents = 10399;  // class 2: the temporary read lock not obtained
constexpr int kInvalidFileblock = 10445;
constexpr int kRecursiveCall = 10446;
constexpr int kAlreadyInitialised = 10450;
constexpr int kNotInitialised = 10455;
}  // namespace err

// ---- result state -------------------------------------------------------------------------
bool IsamSucceeded();
int IsamError();
// 0 no error, 1 not found, 2 lock conflict (retry), 3 save-mode I/O, 4 fatal.
int IsamErrorKind();
int IsamErrorKind(int number);
// The message text of an error number; empty for a number not in the table.
std::string IsamErrorText(int number);

inline constexpr int kNotFoundKind = 1;
inline constexpr int kLockConflictKind = 2;
// The lock and sharing class: another station holds what the operation needs, and repeating
// the operation may succeed (store/lock_retry.h has the one rule for how often).
bool IsLockConflict(int number);
// The "not found" class: an ordinary result of a find, step or erase of a key.
bool IsNotFound(int number);
// The last operation failed with a lock conflict.
bool IsamLockConflict();

// ---- start and end of use -------------------------------------------------------------------
// NetMode 0 = single user, 1 = shared (network). The page pool takes the free memory above
// HeapToLeave (platform::FreeMemory()); the low 16 bits of the result are the buffer count.
std::uint32_t BTInitIsam(std::uint8_t NetMode, std::int64_t HeapToLeave, bool UseExpandedMemory);
void IsamShutdown();
// The memory one buffer of the page pool takes, as BTInitIsam counts it against the free memory
// above HeapToLeave.
constexpr std::int64_t kPoolBufferBytes = 2472;

// ---- fileblocks -----------------------------------------------------------------------------
// Name: a path without extension, up to 192 characters; spaces are removed; "DATA;INDEX" names
// the index file separately.
// FileblockCreate: 10020, 10050, 10055 for bad parameters; an existing NAME.DAT is never
// replaced: the call is refused with 10140 and nothing is touched (of two stations making one
// database at once, exactly one succeeds).
// The files of a fileblock name: spaces removed; "DATA;INDEX" names the index file apart; each
// extension replaced or added after the last '/'. Full paths are kept (no DOS 64-byte cut).
struct FileNames {
  std::string data;          // NAME.DAT
  std::string index;         // NAME.IX
  std::string coordination;  // NAME.DIA
};
FileNames MakeFileNames(const std::string& name);
// The RecordLength the header of the data file at DataPath names, read as the file lies (no
// fileblock is opened, no lock taken), when the header is whole and agrees with the file:
// RecordLength 21 or more, KeyCount 0..100, HighestRecord 0 or more and the file exactly
// HighestRecord + 1 slots long. 0 otherwise: no such file, one too short for the header, or a
// header that cannot be trusted. Sets no result.
std::int32_t TrustedRecordLength(const std::string& DataPath);
void FileblockCreate(const std::string& Name, std::int32_t RecordLength, std::int16_t KeyCount,
                     const KeyDescriptors& Keys);
// FileblockOpen: 9903 without NAME.DAT, 10010 without NAME.IX, with the UpdateFlag set or with a
// header that does not fit the file's length (HighestRecord below 0, slots missing, or whole
// slots beyond it), 9908 when a file of the database is a symbolic link; shared: 10355 when the
// open lock is not obtained, 10306 when every station slot is taken.
void FileblockOpen(Fileblock*& Handle, const std::string& Name, bool ReadOnlyAccess,
                   bool AllReadOnly, bool SaveMode, bool Shared);
// FileblockOpen for a caller whose record buffers hold RecordLength bytes: a data file of any
// other record length is refused with 10010, at the open and at every later re-read of its
// header (another station's change, a refresh), so that no record call moves more bytes than
// the caller's buffer holds. Every program opens the files it did not make this way.
void FileblockOpenWithLength(Fileblock*& Handle, const std::string& Name, std::int32_t RecordLength,
                             bool ReadOnlyAccess, bool AllReadOnly, bool SaveMode, bool Shared);
// FileblockClose: 10080 for a handle not open; 10160 when it closed all the same.
void FileblockClose(Fileblock*& Handle);
void FileblockCloseAll();
void FileblockErase(const std::string& Name);
void FileblockFlushAll();
bool FileblockIsOpen(const Fileblock* Handle);
// The station slots this program holds: for each fileblock open Shared, in the order opened,
// its coordination file (NAME.DIA as named at the open) and its slot (1..100). Sets no result.
struct HeldStationSlot {
  std::string coordination_file;
  int slot = 0;
};
std::vector<HeldStationSlot> HeldStationSlots();
// Attaches a watcher of the open fileblock's record changes (store/record_watcher.h), replacing
// any before; null detaches. Refused (false, the watcher dropped) for a handle not open and for
// a data file on a network file system. FileblockWatcher: the attached one, or null. Neither
// sets a result; neither may be called from inside another operation.
bool FileblockWatch(Fileblock* Handle, std::unique_ptr<RecordWatcher> Watcher);
RecordWatcher* FileblockWatcher(Fileblock* Handle);
// The open fileblock's data file: its path as opened (NAME.DAT), and whether it lies on a
// network file system. "" and false for a handle not open. Neither sets a result.
std::string FileblockDataPath(const Fileblock* Handle);
bool FileblockDataRemote(const Fileblock* Handle);
// FileblockLock: 10330 when another station keeps the lock beyond the wait. FileblockUnlock
// writes everything out (10340..10342 when the release fails).
void FileblockLock(Fileblock* Handle);
void FileblockUnlock(Fileblock* Handle);

// ---- records --------------------------------------------------------------------------------
// Results of every operation on one fileblock, besides those listed with it: 10455 before
// BTInitIsam, 10445 for a handle that is not open, 10446 for a call made inside another, and
// the file errors (9904, 10070 a short read, 10075 a short write, 10110, 10140 -- 10397 on a
// shared fileblock). On a shared fileblock an operation marked "needs the lock" fails with
// 10398 unless FileblockLock is held; a reading one outside the lock takes a temporary read
// lock, which may fail with 10399.
//
// RecordInsert (needs the lock): stores the record live in the most recently erased slot, or
// a new one, and gives its number. 10170 when the erased chain is out of range (nothing
// changes); on a failed write the number is taken back.
void RecordInsert(Fileblock* Handle, RecNo& RecNoOut, const void* Buffer);
// RecordInsertRun (needs the lock): Count records, one after another in Buffers, stored as
// Count RecordInserts would store them, but in one write when they all go into new slots (the
// erased chain empty): then a failed write stores none of them (taken back as by RecordInsert).
// Numbers (room for Count) receives the numbers of the first Stored of them; the result is
// that of the first record not stored.
void RecordInsertRun(Fileblock* Handle, std::int32_t Count, const void* Buffers, RecNo* Numbers,
                     std::int32_t& Stored);
// RecordRead: reads slot Number as it is (an erased slot too: its DeleteMark is not 0).
// NoLockCheck true reads without the refresh and read lock. Beyond the last slot: 10070.
void RecordRead(Fileblock* Handle, RecNo Number, void* Buffer, bool NoLockCheck);
// RecordWrite (needs the lock unless NoLockCheck): 10130 for record 0; no other range check.
void RecordWrite(Fileblock* Handle, RecNo Number, const void* Buffer, bool NoLockCheck);
// RecordErase (needs the lock): links the slot into the erased chain. 10135 for a number <= 0
// or above the highest record; erasing an erased slot again is not detected (callers read the
// slot under the lock first).
void RecordErase(Fileblock* Handle, RecNo Number);
std::int32_t RecordsInUse(Fileblock* Handle);
std::int32_t RecordSlots(Fileblock* Handle);
// The RecordLength of the open fileblock's data file; 0 when the call fails. Callers check it
// against the length of their record buffers before reading a file they did not make.
std::int32_t FileblockRecordLength(Fileblock* Handle);

// ---- keys -----------------------------------------------------------------------------------
// Every key operation fails with 10164 for a key number outside 1..KeyCount. The not-found
// results (class 1) are ordinary outcomes; a miss after an I/O error keeps the I/O number.
// KeyInsert (needs the lock): 10125 for a key longer than the key's length, 10230 when the
// entry (key, record number) is already there. KeyErase (needs the lock): 10220 when the entry
// is not there. KeyFindExact: 10200; KeyFindAtLeast: 10210; KeyFindAbove: 10240; KeyStepNext
// past the last entry: 10250; KeyStepPrev before the first: 10260. KeyIndexClear (needs the
// lock) empties the key's tree.
void KeyInsert(Fileblock* Handle, int KeyNo, RecNo Number, const std::string& Key);
void KeyErase(Fileblock* Handle, int KeyNo, RecNo Number, const std::string& Key);
void KeyFindExact(Fileblock* Handle, int KeyNo, RecNo& Number, const std::string& Key);
void KeyFindAtLeast(Fileblock* Handle, int KeyNo, RecNo& Number, std::string& Key);
void KeyFindAbove(Fileblock* Handle, int KeyNo, RecNo& Number, std::string& Key);
// Number and Key must be the entry last returned: they find the place again when the cursor
// is no longer valid (another operation changed the key).
void KeyStepNext(Fileblock* Handle, int KeyNo, RecNo& Number, std::string& Key);
void KeyStepPrev(Fileblock* Handle, int KeyNo, RecNo& Number, std::string& Key);
void KeyRewind(Fileblock* Handle, int KeyNo);
bool KeyRefExists(Fileblock* Handle, int KeyNo, RecNo Number, const std::string& Key);
void KeyIndexClear(Fileblock* Handle, int KeyNo);

// ---- reading many entries under one read lock -------------------------------------------
// These read what a series of RecordRead (NoLockCheck false) or KeyStepNext calls would, but
// under one refresh and one temporary read lock: one consistent view of the fileblock, with no
// change of another station between the entries.

// Reads the Count slots First .. First + Count - 1 into Buffer (Count x RecordLength bytes)
// with as few file reads as the transfer size allows. Count 0 reads nothing. A negative First
// or Count, or a slot beyond the end of the file, fails with 10070 as RecordRead does.
void RecordReadRange(Fileblock* Handle, RecNo First, std::int32_t Count, void* Buffer);
// Reads the slots named in Numbers, in that order, into Buffer (Numbers.size() x
// RecordLength bytes); a run of consecutive numbers is read in one transfer. Fails as RecordRead
// does at the first number that cannot be read (Buffer then holds the slots before it).
void RecordReadList(Fileblock* Handle, const std::vector<RecNo>& Numbers, void* Buffer);
// Tells the store that RecordReadList calls for about Records records follow (a walk over a
// key's entries): records far apart are read through the file's mapping at once when they
// will come to many for each 64 KiB of the file, instead of by call while few were read. Reads
// nothing and changes nothing; no lock is needed.
void RecordListPlanned(Fileblock* Handle, std::int64_t Records);
// Hands the Count slots First .. First + Count - 1 to Use under the one refresh and read lock
// of RecordReadRange: the bytes RecordReadRange would copy, in pieces of consecutive slots in
// record-number order (Use(First of the piece, slots in it, Slots: that many x RecordLength
// bytes)). Where the file allows (a local file's mapping) the slots are read in place, all in
// one piece; otherwise each piece is one transfer read into a buffer of the store's. The
// bytes are valid only while Use runs, and Use runs while the read lock is held: it must be
// short and must not call the store (a call from inside fails with 10446, as any call made
// during another). Pre: Use allocates nothing, takes no lock, owns nothing that needs
// releasing and throws nothing, since a data file cut short by another program while Use
// reads it in place leaves Use by a jump (the call then fails with 10070; see bus_fault.h).
// Count 0 does not call Use. The errors of RecordReadRange (10070 for a negative First or
// Count or a slot beyond the end); a read that fails after earlier pieces were handed over
// ends the call with its error all the same, and the caller discards what Use made of them.
using SlotsUse = std::function<void(RecNo First, std::int32_t Count, const std::uint8_t* Slots)>;
void RecordViewRange(Fileblock* Handle, RecNo First, std::int32_t Count, const SlotsUse& Use);
// Hands the slots named in Numbers to Use in that order, under the one refresh and read lock of
// RecordReadList: Use(I, Slot) for Numbers[I], the bytes RecordReadList would copy. Where
// RecordReadList copies from the file's mapping they are read in place (no copy per record);
// otherwise each run of consecutive numbers is read by call into a buffer of the store's.
// Slot is valid only while Use runs; Use is bound as RecordViewRange's is (short, no store
// call, no allocation, no lock, nothing to release, no throw). The errors of RecordReadList:
// at the first number that cannot be read the call fails, the slots before it handed over.
using ListUse = std::function<void(std::size_t I, const std::uint8_t* Slot)>;
void RecordViewList(Fileblock* Handle, const std::vector<RecNo>& Numbers, const ListUse& Use);
// Collects into Numbers (cleared first), in entry order, the record numbers of key KeyNo's
// entries whose key equals Key (Prefix false) or begins with Key (Prefix true), at most
// MaxCount of them. No matching entry is success with Numbers empty. The key's cursor is left
// where the equivalent KeyFindAtLeast / KeyStepNext loop would leave it: on the entry that
// ended the range (rewound past the end), or on the last one collected when MaxCount ended it.
void KeyCollectRange(Fileblock* Handle, int KeyNo, const std::string& Key, bool Prefix,
                     std::int32_t MaxCount, std::vector<RecNo>& Numbers);
// KeyCollectRange, then RecordReadList of the numbers collected into Records (resized to
// Numbers.size() x RecordLength bytes), under the one refresh and read lock of a single call:
// an indexed lookup as one reading operation. Fails as either does (Records then holds the
// slots read before the failure, Numbers what was collected).
void KeyCollectRecords(Fileblock* Handle, int KeyNo, const std::string& Key, bool Prefix,
                       std::int32_t MaxCount, std::vector<RecNo>& Numbers,
                       std::vector<std::uint8_t>& Records);
// One entry of a key: its key string and record number.
struct IndexEntry {
  std::string Key;
  RecNo Number = 0;
};
// Collects into Entries (cleared first), in entry order, at most MaxCount entries of key KeyNo
// whose key begins with Prefix (an empty Prefix: every entry): from the first entry at or above
// Prefix when After is null, else from the entry following *After, the last one collected
// before (found again as KeyStepNext finds its place, even when it has been erased meanwhile).
// The entry past the range is looked at but not collected, so fewer than MaxCount entries mean
// the range has ended. The cursor is left as by KeyCollectRange.
void KeyCollectEntries(Fileblock* Handle, int KeyNo, const std::string& Prefix,
                       const IndexEntry* After, std::int32_t MaxCount,
                       std::vector<IndexEntry>& Entries);

// ---- reorganisation -------------------------------------------------------------------------
using KeyBuilderFn = std::function<std::string(const void* record, int keyNo)>;
using RecordConvertFn =
    std::function<bool(const void* oldRecord, void* newRecord, std::int32_t oldLength)>;
void ReorganizeDataFile(const std::string& Name, std::int32_t NewRecordLength,
                        std::int16_t KeyCount, const KeyDescriptors& Keys,
                        std::int32_t OldRecordLength, const KeyBuilderFn& KeyBuilder,
                        const RecordConvertFn& RecordConvert);

}  // namespace tomo::store
