// The bibliographic record: the fixed 1403-byte layout of every record in a bibliographic
// database (NAME.DAT), its field table, and the shared operations on records and key strings.
//
// Layout (all integers little-endian; a text field of at most N characters takes N + 1 bytes:
// one length byte 0..N, then N code page 437 bytes; bytes after a text's end are zero in every
// record the system writes):
//
//   offset  bytes  field        content
//   ------  -----  -----------  ----------------------------------------------------------
//        0      4  DeleteMark   int32, 0 in a live record; the store's chain link when deleted
//        4     31  LiCode       text 30: the TIX "LI: " value packed six bits a character
//       35      7  Value        text 6: a money amount as typed (12.50)
//       42     71  Author1      text 70
//      113     71  Author2      text 70
//      184     71  Title1       text 70
//      255     71  Title2       text 70
//      326     71  Title3       text 70
//      397     71  Publisher1   text 70
//      468     71  Publisher2   text 70
//      539     41  Location     text 40: shelf location or call number
//      580     31  Subject      text 30
//      611     71  Keywords     text 70: words split at blanks, commas, semicolons
//      682      3  OwnerStamp   three raw bytes, no length byte (zero for imported records)
//      685      8  Created      text 7: creation date "ddnnnyy", e.g. 05Mar93
//      693    710  Note 1..10   ten texts of 70; line i starts at 693 + 71 * (i - 1)
//                                                                        total 1403 bytes
//
// The index of a bibliographic database has four keys, all with duplicates:
//   1 author key (15):       KeyUpperCase of the first 15 characters of Author1
//   2 title key (15):        KeyUpperCase of the first 15 characters of Title1
//   3 keyword key (20):      one entry per word of SplitKeywords(Keywords) of 2+ characters
//   4 author-title key (15): Pack6 into 15 bytes of KeyUpperCase(Author1[0..14)) followed by
//                            KeyUpperCase(Title1[0..6))
// Every path that writes keys (add, edit, delete, import, rebuild) builds them with the key
// makers below, so indexes built by different paths agree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tomo::records {

// ---- layout -------------------------------------------------------------------------------

inline constexpr std::size_t kNoteLines = 10;
inline constexpr std::size_t kNoteLength = 70;
inline constexpr std::size_t kNoteOffset = 693;
inline constexpr std::size_t kRecordLength = kNoteOffset + kNoteLines * (kNoteLength + 1);
static_assert(kRecordLength == 1403);

enum class FieldKind : std::uint8_t {
  kInt32,  // little-endian 32-bit integer
  kText,   // length byte + characters
  kRaw,    // bytes without a length byte
};

// Every field of the record in layout order. The ten note lines are kNote1 .. kNote10.
enum class Field : std::uint8_t {
  kDeleteMark,
  kLiCode,
  kValue,
  kAuthor1,
  kAuthor2,
  kTitle1,
  kTitle2,
  kTitle3,
  kPublisher1,
  kPublisher2,
  kLocation,
  kSubject,
  kKeywords,
  kOwnerStamp,
  kCreated,
  kNote1,
  kNote2,
  kNote3,
  kNote4,
  kNote5,
  kNote6,
  kNote7,
  kNote8,
  kNote9,
  kNote10,
};
inline constexpr std::size_t kFieldCount = static_cast<std::size_t>(Field::kNote10) + 1;

struct FieldDescriptor {
  Field field;
  std::string_view name;
  FieldKind kind;
  std::size_t offset;      // first byte in the record
  std::size_t size;        // bytes taken in the record
  std::size_t max_length;  // texts: most characters (size - 1); others: size
};

// The field table in layout order; entry i describes Field(i). Offsets follow from the sizes.
const std::array<FieldDescriptor, kFieldCount>& FieldTable();
const FieldDescriptor& Describe(Field f);

// The field of note line i (1..10); Pre: 1 <= i <= 10.
constexpr Field NoteField(int i) {
  return static_cast<Field>(static_cast<int>(Field::kNote1) + i - 1);
}

// The 22 text fields that RecordsEqual compares (every text except LiCode).
extern const std::array<Field, 22> kComparedTextFields;

// ---- the record value ---------------------------------------------------------------------

using OwnerStampBytes = std::array<std::uint8_t, 3>;

// One record as its 1403 bytes. Accessors read and write the bytes at the layout's offsets;
// nothing is cached, so the bytes are always exactly what is stored or read.
class BibRecord {
 public:
  using Bytes = std::array<std::uint8_t, kRecordLength>;

  BibRecord() : bytes_{} {}  // all zero: a live, empty record
  // A record from exactly kRecordLength bytes (a store buffer); Pre: bytes.size() is
  // kRecordLength, otherwise the missing bytes are zero and extra bytes are ignored.
  static BibRecord FromBytes(std::span<const std::uint8_t> bytes);

  const Bytes& bytes() const { return bytes_; }
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }

  // The text of a text field, at most its maximum length even when the stored length byte is
  // larger (a damaged record). Non-text fields give an empty text.
  std::string Text(Field f) const;
  // The same text as a view into this record (valid while the record lives unchanged).
  std::string_view TextView(Field f) const;
  // The stored length byte of a text field as it is (0 for non-text fields).
  std::uint8_t RawLength(Field f) const;
  // Sets a text field: cut to the field's maximum, the bytes after the text zeroed.
  // Does nothing for non-text fields.
  void SetText(Field f, std::string_view text);

  // Note line i (1..10); empty / ignored for any other i.
  std::string Note(int i) const;
  void SetNote(int i, std::string_view text);

  std::int32_t DeleteMark() const;
  void SetDeleteMark(std::int32_t mark);

  OwnerStampBytes OwnerStamp() const;
  void SetOwnerStamp(const OwnerStampBytes& stamp);

  bool operator==(const BibRecord&) const = default;

 private:
  Bytes bytes_;
};

// ---- shared operations on records ---------------------------------------------------------

// DeleteMark is 0.
bool RecordIsLive(const BibRecord& r);
// An empty record marked erased (DeleteMark -1): what the browsers show for a slot that holds
// no record they may show.
BibRecord ErasedRecord();
// Author1, Author2, Title1, Title2, Publisher1 and note line 1 all have length 0.
bool RecordIsEmpty(const BibRecord& r);
// The 22 compared text fields are equal byte for byte, lengths included. DeleteMark, LiCode
// and OwnerStamp are not compared.
bool RecordsEqual(const BibRecord& a, const BibRecord& b);
// destination := zeros, then DeleteMark and OwnerStamp as they are and every text field through
// its maximum (an over-long length byte is cut to the maximum). No byte after a text's end
// survives. Every record written to the store goes through this copy.
void CopyRecordClean(BibRecord& destination, const BibRecord& source);

// ---- key strings --------------------------------------------------------------------------

// The case table for characters 128..165 (code page 437). The system uses this one fixed table
// on every path that builds keys, so keys never depend on the station that built them.
inline constexpr std::uint8_t kCaseTableFirst = 128;
extern const std::array<std::uint8_t, 38> kCaseTable;

// One character: 'a'..'z' to 'A'..'Z', 128..165 through kCaseTable, all others unchanged.
std::uint8_t KeyUpperCase(std::uint8_t c);
std::string KeyUpperCase(std::string_view text);

// Packs text six bits a character into exactly n bytes: 33..95 give c - 32, 'a'..'z' give the
// code of their capital, every other character 0; bits most significant first, stopping when
// the text ends or the next six bits would not fit; the rest is zero. 20 characters fill
// 15 bytes, 40 fill 30.
std::string Pack6(std::string_view text, std::size_t n);
// The inverse for n field bytes: floor(8n / 6) six-bit groups, group 0 a blank, group c the
// character 0x20 + c; leftover bits are ignored. The result is upper case, blank padded.
std::string Unpack6(std::string_view field);

inline constexpr std::size_t kKeywordWords = 9;
inline constexpr std::size_t kKeywordLength = 20;
using KeywordList = std::array<std::string, kKeywordWords>;

// The first nine words of a keyword text (first 70 characters, upper-cased, split at runs of
// blanks, commas and semicolons), each cut to 20 characters; unused entries are empty.
// One-character words are returned too: only InsertKeywordKeys skips them.
KeywordList SplitKeywords(std::string_view text);

// A keyword word gets a key-3 entry only when it has at least two characters.
inline bool IsIndexedKeyword(std::string_view word) {
  return word.size() >= 2;
}

// Replaces the first occurrence of find until none is left, so "  " -> " " collapses runs of
// blanks. An empty find gives the text unchanged. Where repeating could never end -- the
// replacement contains find, or the text grows past kReplaceAllMaxLength bytes or needs more
// than kReplaceAllMaxSteps replacements ("ab" -> "bbaa" on "aab") -- the result is instead a
// single left-to-right pass replacing each occurrence in the original text.
inline constexpr std::size_t kReplaceAllMaxLength = 8 * 1024;  // far above any field (70)
inline constexpr std::size_t kReplaceAllMaxSteps = 1 << 20;
std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view replacement);

inline constexpr std::size_t kAuthorKeyLength = 15;
inline constexpr std::size_t kTitleKeyLength = 15;
inline constexpr std::size_t kAuthorTitleKeyLength = 15;
inline constexpr std::size_t kAuthorTitleAuthorChars = 14;
inline constexpr std::size_t kAuthorTitleTitleChars = 6;

// Keys 1, 2 and 4 of a record, as raw code page 437 bytes (the store's key strings).
std::string MakeAuthorKey(const BibRecord& r);
std::string MakeTitleKey(const BibRecord& r);
std::string MakeAuthorTitleKey(const BibRecord& r);  // always 15 bytes

// ---- labels and dates ---------------------------------------------------------------------

struct FieldLabels {
  std::array<std::string, 13> short_labels;  // prompts of the entry screen and record display
  std::array<std::string, 6> field_names;    // menus, list headings, search prompts
};
extern const std::array<std::string_view, 13> kShortLabels;
extern const std::array<std::string_view, 6> kFieldNames;

// The labels for the database whose label file is label_path (NAME.DBL). The file is not
// opened: every database has the same labels.
FieldLabels LoadFieldLabels(std::string_view label_path);

// The date picture "ddnnnyy": 05Mar93 for (1993, 3, 5). Returns an empty text when month is
// not 1..12 or day is not 1..31.
std::string FormatCreatedDate(int year, int month, int day);
// Today's local date in that picture.
std::string Today();

}  // namespace tomo::records
