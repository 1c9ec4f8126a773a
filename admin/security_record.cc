/*
 * Converts a user record between its 76-byte slot and a struct of readable texts, and finds a user
 * by scanning the slots. A slot is read into a byte array and decoded by FromBytes; ToBytes
 * encodes it again for the store's write calls. Typed names, passwords and stamps are packed and
 * unpacked once before use, so they lose exactly what a stored field would lose. Comparisons then
 * run on ComparisonForm of both sides. The code keeps no state of its own, but a failed read
 * leaves its reason in the store's error number.
 */
#include "admin/security_record.h"

#include <algorithm>

#include "records/bibrecord.h"
#include "store/byte_order.h"

namespace tomo::admin {
namespace {

// Field offsets within the 76-byte slot.
constexpr std::size_t kDeleteMarkAt = 0;
constexpr std::size_t kUserNameAt = kDeleteMarkAt + 4;
constexpr std::size_t kPasswordAt = kUserNameAt + 1 + kUserNameBytes;
constexpr std::size_t kUserStampAt = kPasswordAt + 1 + kPasswordBytes;
constexpr std::size_t kLevelAt = kUserStampAt + 1 + kUserStampBytes;
constexpr std::size_t kExportDirAt = kLevelAt + 2;
// The last field must end exactly at byte 76 (35 + 1 + 40), or ToBytes would write past the array
// or leave a gap.
static_assert(kExportDirAt + 1 + kExportDirCapacity == kSecurityRecordLength);

// The packed field at `at` with `size` bytes, as many of them as its length byte claims.
std::string UnpackField(const SecurityBytes& bytes, std::size_t at, std::size_t size) {
  // A damaged length byte of 200 in the user name still reads just 12 bytes, 5 to 16, and stays
  // out of the password.
  const std::size_t n = std::min<std::size_t>(bytes[at], size);
  return records::Unpack6(
      std::string_view(reinterpret_cast<const char*>(bytes.data()) + at + 1, n));
}

void PackField(SecurityBytes& bytes, std::size_t at, std::size_t size, std::string_view text) {
  const std::string packed = records::Pack6(text, size);
  bytes[at] = static_cast<std::uint8_t>(size);
  std::copy(packed.begin(), packed.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 1));
}

// A typed text as a packed field of `size` bytes gives it back.
std::string AsPacked(std::string_view text, std::size_t size) {
  return records::Unpack6(records::Pack6(text, size));
}

}  // namespace

SecurityRecord SecurityRecord::FromBytes(const SecurityBytes& bytes) {
  SecurityRecord r;
  r.DeleteMark = store::GetI32(bytes.data() + kDeleteMarkAt);
  r.UserName = UnpackField(bytes, kUserNameAt, kUserNameBytes);
  r.Password = UnpackField(bytes, kPasswordAt, kPasswordBytes);
  r.UserStamp = UnpackField(bytes, kUserStampAt, kUserStampBytes);
  // Going through the unsigned 16-bit value keeps the bit pattern, so a stored 0xFFFF reads as -1
  // and then fails LevelIsValid.
  r.Level = static_cast<std::int16_t>(store::GetU16(bytes.data() + kLevelAt));
  const std::size_t n = std::min<std::size_t>(bytes[kExportDirAt], kExportDirCapacity);
  r.ExportDir.assign(reinterpret_cast<const char*>(bytes.data()) + kExportDirAt + 1, n);
  return r;
}

SecurityBytes SecurityRecord::ToBytes() const {
  // Starting from zeros is what pads ExportDir: the copy below writes only its n characters.
  SecurityBytes bytes{};
  store::PutI32(bytes.data() + kDeleteMarkAt, DeleteMark);
  PackField(bytes, kUserNameAt, kUserNameBytes, UserName);
  PackField(bytes, kPasswordAt, kPasswordBytes, Password);
  PackField(bytes, kUserStampAt, kUserStampBytes, UserStamp);
  store::PutU16(bytes.data() + kLevelAt, static_cast<std::uint16_t>(Level));
  const std::size_t n = std::min(ExportDir.size(), kExportDirCapacity);
  bytes[kExportDirAt] = static_cast<std::uint8_t>(n);
  std::copy_n(ExportDir.begin(), n, bytes.begin() + kExportDirAt + 1);
  return bytes;
}

SecurityRecord MakeSecurityRecord(std::string_view name, std::string_view password,
                                  std::string_view stamp, int level, std::string_view export_dir) {
  SecurityRecord r;
  // Packing is what the stored fields hold; unpacking at once gives the record exactly as a
  // later read of the slot will.
  r.UserName = AsPacked(name, kUserNameBytes);
  r.Password = AsPacked(password, kPasswordBytes);
  r.UserStamp = AsPacked(stamp, kUserStampBytes);
  // The cast narrows to 16 bits without a range check, so the level should have passed
  // LevelIsValid before.
  r.Level = static_cast<std::int16_t>(level);
  r.ExportDir = NormalizeExportDir(export_dir);
  return r;
}

// The unsigned cast matters where char is signed: 0x81 would be negative there and be trimmed like
// a blank.
std::string ComparisonForm(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && static_cast<std::uint8_t>(text[n - 1]) <= 0x20) --n;
  return records::KeyUpperCase(text.substr(0, n));
}

std::string TrimTrailingBlanks(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return std::string(text.substr(0, n));
}

// Blanks go first, so "/DATA/ " gains no second "/" and a text of blanks ends up empty. The cut
// comes last: 39 characters leave room for the "/", while 40 without one lose it again.
std::string NormalizeExportDir(std::string_view typed) {
  std::string dir = records::KeyUpperCase(TrimTrailingBlanks(typed));
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  if (dir.size() > kExportDirCapacity) dir.resize(kExportDirCapacity);
  return dir;
}

bool NameMatches(const SecurityRecord& record, std::string_view name) {
  return ComparisonForm(record.UserName) == ComparisonForm(AsPacked(name, kUserNameBytes));
}

bool PasswordMatches(const SecurityRecord& record, std::string_view typed) {
  return ComparisonForm(record.Password) == ComparisonForm(AsPacked(typed, kPasswordBytes));
}

std::size_t PasswordLength(const SecurityRecord& record) {
  return ComparisonForm(record.Password).size();
}

// The answer 0 lies below kMinLevel, so LevelIsValid refuses bad text and a typed "0" alike. "007"
// gives 7; "-1" and " 3" give 0.
int ParseLevel(std::string_view text) {
  if (text.empty() || text.size() > 9) return 0;  // nine digits cannot overflow
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool LevelIsValid(int level) {
  return level >= kMinLevel && level <= kMaxLevel;
}

bool ReadSecurityRecord(store::Fileblock* file, store::RecNo number, SecurityRecord* record) {
  if (file == nullptr) return false;
  SecurityBytes bytes{};
  store::RecordRead(file, number, bytes.data(), true);
  // On this failure the caller can still fetch the reason with IsamError, as long as no other
  // store call comes between; a null file returns above without setting one.
  if (!store::IsamSucceeded()) return false;
  *record = SecurityRecord::FromBytes(bytes);
  return true;
}

std::optional<store::RecNo> FindSecurityRecord(store::Fileblock* file, std::string_view name) {
  if (file == nullptr) return std::nullopt;
  const std::string wanted = ComparisonForm(AsPacked(name, kUserNameBytes));
  const std::int32_t slots = store::RecordSlots(file);
  if (!store::IsamSucceeded()) return std::nullopt;
  // The slot count is an exclusive bound: with 3 slots, records 1 and 2 are read.
  for (store::RecNo n = 1; n < slots; ++n) {
    SecurityRecord r;
    if (!ReadSecurityRecord(file, n, &r) || !r.IsLive()) continue;
    if (ComparisonForm(r.UserName) == wanted) return n;
  }
  // No match and a failed slot count give the same empty result.
  return std::nullopt;
}

}  // namespace tomo::admin
