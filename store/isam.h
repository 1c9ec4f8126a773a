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
#include <string>
#include <vector>

namespace tomo::store {

struct Fileblock;  // one open database; opaque to callers

using RecNo = std::int32_t;

struct KeyDescriptor {
  std::uint8_t KeyLength = 0;        // 1..30
  std::uint8_t AllowDuplicates = 0;  // 0 or 1
};
using KeyDescriptors = std::array<KeyDescriptor, 100>;  // entry k-1 describes key k

constexpr int kMaxKeys = 100;
constexpr int kMaxKeyLength = 30;

// ---- result state -------------------------------------------------------------------------
bool IsamSucceeded();
int IsamError();
// 0 no error, 1 not found, 2 lock conflict (retry), 3 save-mode I/O, 4 fatal.
int IsamErrorKind();
int IsamErrorKind(int number);
// The message text of an error number; empty for a number not in the table.
std::string IsamErrorText(int number);

// ---- start and end of use -------------------------------------------------------------------
// NetMode 0 = single user, 1 = shared (network). The page pool takes the free memory above
// HeapToLeave (platform::FreeMemory()); the low 16 bits of the result are the buffer count.
std::uint32_t BTInitIsam(std::uint8_t NetMode, std::int64_t HeapToLeave, bool UseExpandedMemory);
void IsamShutdown();

// ---- fileblocks -----------------------------------------------------------------------------
// Name: a path without extension, up to 192 characters; spaces are removed; "DATA;INDEX" names
// the index file separately. FileblockCreate never replaces an existing NAME.DAT: it is
// refused with 10140 and nothing is touched (of two stations making one database at once,
// exactly one succeeds).
void FileblockCreate(const std::string& Name, std::int32_t RecordLength, std::int16_t KeyCount,
                     const KeyDescriptors& Keys);
void FileblockOpen(Fileblock*& Handle, const std::string& Name, bool ReadOnlyAccess,
                   bool AllReadOnly, bool SaveMode, bool Shared);
// FileblockOpen for a caller whose record buffers hold RecordLength bytes: a data file of any
// other record length is refused with 10010, at the open and at every later re-read of its
// header (another station's change, a refresh), so that no record call moves more bytes than
// the caller's buffer holds. Every program opens the files it did not make this way.
void FileblockOpenWithLength(Fileblock*& Handle, const std::string& Name, std::int32_t RecordLength,
                             bool ReadOnlyAccess, bool AllReadOnly, bool SaveMode, bool Shared);
void FileblockClose(Fileblock*& Handle);
void FileblockCloseAll();
void FileblockErase(const std::string& Name);
void FileblockFlushAll();
bool FileblockIsOpen(const Fileblock* Handle);
void FileblockLock(Fileblock* Handle);
void FileblockUnlock(Fileblock* Handle);

// ---- records --------------------------------------------------------------------------------
void RecordInsert(Fileblock* Handle, RecNo& RecNoOut, const void* Buffer);
void RecordRead(Fileblock* Handle, RecNo Number, void* Buffer, bool NoLockCheck);
void RecordWrite(Fileblock* Handle, RecNo Number, const void* Buffer, bool NoLockCheck);
void RecordErase(Fileblock* Handle, RecNo Number);
std::int32_t RecordsInUse(Fileblock* Handle);
std::int32_t RecordSlots(Fileblock* Handle);
// The RecordLength of the open fileblock's data file; 0 when the call fails. Callers check it
// against the length of their record buffers before reading a file they did not make.
std::int32_t FileblockRecordLength(Fileblock* Handle);

// ---- keys -----------------------------------------------------------------------------------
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
// Collects into Numbers (cleared first), in entry order, the record numbers of key KeyNo's
// entries whose key equals Key (Prefix false) or begins with Key (Prefix true), at most
// MaxCount of them. No matching entry is success with Numbers empty. The key's cursor is left
// where the equivalent KeyFindAtLeast / KeyStepNext loop would leave it: on the entry that
// ended the range (rewound past the end), or on the last one collected when MaxCount ended it.
void KeyCollectRange(Fileblock* Handle, int KeyNo, const std::string& Key, bool Prefix,
                     std::int32_t MaxCount, std::vector<RecNo>& Numbers);

// ---- reorganisation -------------------------------------------------------------------------
using KeyBuilderFn = std::function<std::string(const void* record, int keyNo)>;
using RecordConvertFn =
    std::function<bool(const void* oldRecord, void* newRecord, std::int32_t oldLength)>;
void ReorganizeDataFile(const std::string& Name, std::int32_t NewRecordLength,
                        std::int16_t KeyCount, const KeyDescriptors& Keys,
                        std::int32_t OldRecordLength, const KeyBuilderFn& KeyBuilder,
                        const RecordConvertFn& RecordConvert);

}  // namespace tomo::store
