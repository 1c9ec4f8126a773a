// The security database's user record: one 76-byte slot of TOMOSEC.DAT per user, read by
// every station at log-in and written by the administration programs.
//
//   Offset  Bytes  Field          Contents
//        0      4  DeleteMark     int32, little-endian: 0 in a live record; non-zero in an
//                                 erased slot, where the store keeps its erased-record chain
//        4     13  UserName       length byte (12) + 12 bytes of six-bit packed text
//       17     12  Password       length byte (11) + 11 bytes of six-bit packed text
//       29      4  UserStamp      length byte (3) + 3 bytes of six-bit packed text
//       33      2  Level          int16, little-endian, 1 to 5
//       35     41  ExportDir      length byte (0..40) + 40 bytes of code page 437 text, upper
//                                 case, ending in "/"; bytes past the length are written zero
//
// Packed text is Pack6 (records/bibrecord.h): six bits a character, blank 0, "!".."_" their
// code - 0x20, lower-case letters as their capitals, every other character a blank. A field
// of n bytes holds floor(8n / 6) characters (16, 14, 4); Unpack6 gives them back upper case and
// blank padded. The length byte is always written as the field's size; when read, a length
// byte larger than the field counts as the field's size, so a damaged slot never reads past it.
//
// Names and passwords are compared in their comparison form: trailing characters of code 0x20
// or less removed, then KeyUpperCase. The typed side is taken as its packed field would hold
// it (a character packing makes a blank is a blank there too), so every name and password
// the administration programs file can be typed at log-in: "M\x81LLER" finds "M LLER". Nothing is
// unique: the lowest live record with a name is that user's record. The index file TOMOSEC.IX has
// one key (length 12, no duplicates) that is never used; users are found by scanning the data file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/isam.h"

namespace tomo::admin {

inline constexpr std::int32_t kSecurityRecordLength = 4 + 13 + 12 + 4 + 2 + 41;  // 76

// Packed field sizes (without the length byte) and what the programs accept in them.
inline constexpr std::size_t kUserNameBytes = 12;  // holds 16 characters
inline constexpr std::size_t kPasswordBytes = 11;  // holds 14 characters
inline constexpr std::size_t kUserStampBytes = 3;  // holds 4 characters
inline constexpr std::size_t kExportDirCapacity = 40;
inline constexpr std::size_t kMaxUserName = 12;
inline constexpr std::size_t kMaxPassword = 11;
inline constexpr std::size_t kMaxUserStamp = 3;
inline constexpr std::size_t kMaxTypedExportDir = kExportDirCapacity - 1;  // room for the "/"
inline constexpr int kMinLevel = 1;
inline constexpr int kMaxLevel = 5;

using SecurityBytes = std::array<std::uint8_t, kSecurityRecordLength>;

// One user as the programs see it: packed fields unpacked (upper case, blank padded to 16, 14
// and 4 characters), the export directory as stored.
struct SecurityRecord {
  std::int32_t DeleteMark = 0;
  std::string UserName;
  std::string Password;
  std::string UserStamp;
  std::int16_t Level = 0;
  std::string ExportDir;

  bool IsLive() const { return DeleteMark == 0; }

  // Decodes one slot; any 76 bytes decode (a damaged length byte is bounded by its field).
  static SecurityRecord FromBytes(const SecurityBytes& bytes);
  // Encodes the record: texts packed with Pack6, length bytes 12, 11 and 3, ExportDir cut to
  // 40 characters and zero padded.
  SecurityBytes ToBytes() const;
};

// A live record from what an administrator typed: name, password and stamp as typed (packing
// upper-cases them), the export directory normalised by NormalizeExportDir.
SecurityRecord MakeSecurityRecord(std::string_view name, std::string_view password,
                                  std::string_view stamp, int level, std::string_view export_dir);

// Trailing characters of code 0x20 or less removed, then upper-cased with KeyUpperCase.
std::string ComparisonForm(std::string_view text);
// The stored export directory for a typed one: trailing blanks removed, upper-cased, "/"
// appended unless it already ends in one (an empty text stays empty), cut to 40 characters.
std::string NormalizeExportDir(std::string_view typed);
// Unpacked text without its trailing blanks (the form the edit screen starts from).
std::string TrimTrailingBlanks(std::string_view text);

// True when the record's name / password equals the given text, packed as the field would
// hold it, in comparison form.
bool NameMatches(const SecurityRecord& record, std::string_view name);
bool PasswordMatches(const SecurityRecord& record, std::string_view typed);
// Number of characters of the stored password (what the screens show as stars).
std::size_t PasswordLength(const SecurityRecord& record);

// "1".."5" and other whole decimal numbers; any other text counts as 0.
int ParseLevel(std::string_view text);
bool LevelIsValid(int level);

// Reads user record `number` without a lock. False (and record untouched) when the read fails.
bool ReadSecurityRecord(store::Fileblock* file, store::RecNo number, SecurityRecord* record);

// The scan of log-in: records 1 .. RecordSlots - 1 in ascending order, erased and unreadable
// slots passed over; the first live record whose name matches `name` (NameMatches), or
// nothing. Reads take no lock.
std::optional<store::RecNo> FindSecurityRecord(store::Fileblock* file, std::string_view name);

}  // namespace tomo::admin
