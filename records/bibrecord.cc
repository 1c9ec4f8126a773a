/*
 * Holds a bibliographic record as one fixed block of bytes and derives its keys and comparisons
 * from it. Field sizes are summed into offsets at compile time, and the accessors find their bytes
 * through Describe. A text field starts with a length byte, which can exceed the field in a
 * damaged record: TextView clamps it, while RawLength and RecordsEqual look at it as stored. Index
 * keys are made by cutting a field and raising its letters, and the author-title key is then
 * packed to six bits a character.
 */
#include "records/bibrecord.h"

#include <algorithm>
#include <ctime>

#include "store/byte_order.h"

namespace tomo::records {
namespace {

struct FieldSizing {
  Field field;
  std::string_view name;
  FieldKind kind;
  std::size_t size;  // bytes in the record
};

constexpr std::size_t Text(std::size_t max) {
  return max + 1;
}  // length byte + characters

// The layout as sizes in order; offsets are their running sums.
constexpr std::array<FieldSizing, kFieldCount> kSizing = {{
    {Field::kDeleteMark, "DeleteMark", FieldKind::kInt32, 4},
    {Field::kLiCode, "LiCode", FieldKind::kText, Text(30)},
    {Field::kValue, "Value", FieldKind::kText, Text(6)},
    {Field::kAuthor1, "Author1", FieldKind::kText, Text(70)},
    {Field::kAuthor2, "Author2", FieldKind::kText, Text(70)},
    {Field::kTitle1, "Title1", FieldKind::kText, Text(70)},
    {Field::kTitle2, "Title2", FieldKind::kText, Text(70)},
    {Field::kTitle3, "Title3", FieldKind::kText, Text(70)},
    {Field::kPublisher1, "Publisher1", FieldKind::kText, Text(70)},
    {Field::kPublisher2, "Publisher2", FieldKind::kText, Text(70)},
    {Field::kLocation, "Location", FieldKind::kText, Text(40)},
    {Field::kSubject, "Subject", FieldKind::kText, Text(30)},
    {Field::kKeywords, "Keywords", FieldKind::kText, Text(70)},
    {Field::kOwnerStamp, "OwnerStamp", FieldKind::kRaw, 3},
    {Field::kCreated, "Created", FieldKind::kText, Text(7)},
    {Field::kNote1, "Note1", FieldKind::kText, Text(kNoteLength)},
    {Field::kNote2, "Note2", FieldKind::kText, Text(kNoteLength)},
    {Field::kNote3, "Note3", FieldKind::kText, Text(kNoteLength)},
    {Field::kNote4, "Note4", FieldKind::kText, Text(kNoteLength)},
    {Field::kNote5, "Note5", FieldKind::kText, Text(kNoteLength)},
    {Field::kNote6, "Note6", FieldKind::kText, Text(kNoteLength)},
    {Field::kNote7, "Note7", FieldKind::kText, Text(kNoteLength)},
    {Field::kNote8, "Note8", FieldKind::kText, Text(kNoteLength)},
    {Field::kNote9, "Note9", FieldKind::kText, Text(kNoteLength)},
    {Field::kNote10, "Note10", FieldKind::kText, Text(kNoteLength)},
}};

// Each field starts where the one before it ends: DeleteMark takes bytes 0 to 3, LiCode starts at
// 4 with 31 bytes, so Value starts at 35. The rows must stand in the order of the Field enum,
// because Describe uses the enum value as the index.
constexpr std::array<FieldDescriptor, kFieldCount> BuildTable() {
  std::array<FieldDescriptor, kFieldCount> table{};
  std::size_t offset = 0;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const FieldSizing& s = kSizing[i];
    std::size_t max = s.kind == FieldKind::kText ? s.size - 1 : s.size;
    table[i] = FieldDescriptor{s.field, s.name, s.kind, offset, s.size, max};
    offset += s.size;
  }
  return table;
}

constexpr std::array<FieldDescriptor, kFieldCount> kTable = BuildTable();
// A changed size would shift every later field and misread existing data files, so the total and
// the start of the notes are pinned here.
static_assert(kTable.back().offset + kTable.back().size == kRecordLength);
static_assert(kTable[static_cast<std::size_t>(Field::kNote1)].offset == kNoteOffset);

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Six-bit code of one character for Pack6.
std::uint8_t SixBitCode(std::uint8_t c) {
  // Small letters get the code of their capital: 'a' is 97 - 64 = 33 and 'A' is 65 - 32 = 33.
  if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 64);
  if (c >= 33 && c <= 95) return static_cast<std::uint8_t>(c - 32);
  // The blank, control characters and the remaining bytes above 95 share code 0, so a packed key
  // cannot tell them apart.
  return 0;
}

bool IsKeywordSeparator(char c) {
  return c == ' ' || c == ',' || c == ';';
}

// A single left-to-right pass replacing every occurrence of find in text.
std::string ReplaceEachOnce(std::string_view text, std::string_view find,
                            std::string_view replacement) {
  std::string out;
  std::size_t pos = 0;
  // The search goes on behind each hit in the source text and never looks at inserted text, so it
  // ends even when the replacement contains find. An empty find would not advance; ReplaceAll
  // returns before that case.
  for (std::size_t hit; (hit = text.find(find, pos)) != std::string_view::npos;
       pos = hit + find.size()) {
    out.append(text.substr(pos, hit - pos));
    out.append(replacement);
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

const std::array<FieldDescriptor, kFieldCount>& FieldTable() {
  return kTable;
}

const FieldDescriptor& Describe(Field f) {
  return kTable[static_cast<std::size_t>(f)];
}

// The delete mark, LiCode and the owner stamp are not listed, so records that differ only in these
// count as equal.
const std::array<Field, 22> kComparedTextFields = {
    Field::kAuthor1,    Field::kAuthor2,    Field::kTitle1,  Field::kTitle2,   Field::kTitle3,
    Field::kPublisher1, Field::kPublisher2, Field::kCreated, Field::kLocation, Field::kSubject,
    Field::kValue,      Field::kKeywords,   NoteField(1),    NoteField(2),     NoteField(3),
    NoteField(4),       NoteField(5),       NoteField(6),    NoteField(7),     NoteField(8),
    NoteField(9),       NoteField(10)};

// ---- BibRecord ----------------------------------------------------------------------------

BibRecord BibRecord::FromBytes(std::span<const std::uint8_t> bytes) {
  BibRecord r;
  // Longer input is cut to one record; shorter input fills only the front of it.
  std::copy_n(bytes.begin(), std::min(bytes.size(), kRecordLength), r.bytes_.begin());
  return r;
}

std::string BibRecord::Text(Field f) const {
  return std::string(TextView(f));
}

// The view points into this record: it must not outlive the record, and it shows changed bytes
// after the field is set. A stored length of 200 in a 70-character field gives a view of 70
// characters, so the view stays inside the field.
std::string_view BibRecord::TextView(Field f) const {
  const FieldDescriptor& d = Describe(f);
  if (d.kind != FieldKind::kText) return {};
  std::size_t len = std::min<std::size_t>(bytes_[d.offset], d.max_length);
  return std::string_view(reinterpret_cast<const char*>(&bytes_[d.offset + 1]), len);
}

std::uint8_t BibRecord::RawLength(Field f) const {
  const FieldDescriptor& d = Describe(f);
  return d.kind == FieldKind::kText ? bytes_[d.offset] : 0;
}

void BibRecord::SetText(Field f, std::string_view text) {
  const FieldDescriptor& d = Describe(f);
  if (d.kind != FieldKind::kText) return;
  std::size_t len = std::min(text.size(), d.max_length);
  auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(d.offset);
  // The whole field is zeroed first, so no tail of a longer old text stays in the record. For that
  // reason text must not be a view of this same field: it would be wiped before it is copied.
  std::fill(first, first + static_cast<std::ptrdiff_t>(d.size), std::uint8_t{0});
  *first = static_cast<std::uint8_t>(len);
  std::copy_n(reinterpret_cast<const std::uint8_t*>(text.data()), len, first + 1);
}

std::string BibRecord::Note(int i) const {
  // Note lines count from 1; a number outside the range gives empty text and never reaches
  // NoteField.
  if (i < 1 || i > static_cast<int>(kNoteLines)) return {};
  return Text(NoteField(i));
}

void BibRecord::SetNote(int i, std::string_view text) {
  if (i < 1 || i > static_cast<int>(kNoteLines)) return;
  SetText(NoteField(i), text);
}

std::int32_t BibRecord::DeleteMark() const {
  return store::GetI32(bytes_.data() + Describe(Field::kDeleteMark).offset);
}

void BibRecord::SetDeleteMark(std::int32_t mark) {
  store::PutI32(bytes_.data() + Describe(Field::kDeleteMark).offset, mark);
}

OwnerStampBytes BibRecord::OwnerStamp() const {
  std::size_t o = Describe(Field::kOwnerStamp).offset;
  return {bytes_[o], bytes_[o + 1], bytes_[o + 2]};
}

void BibRecord::SetOwnerStamp(const OwnerStampBytes& stamp) {
  std::copy(stamp.begin(), stamp.end(), bytes_.begin() + Describe(Field::kOwnerStamp).offset);
}

// ---- shared operations --------------------------------------------------------------------

bool RecordIsLive(const BibRecord& r) {
  // Any mark other than zero means deleted, not only the -1 that ErasedRecord sets.
  return r.DeleteMark() == 0;
}

BibRecord ErasedRecord() {
  BibRecord r;
  r.SetDeleteMark(-1);
  return r;
}

// These six fields alone decide: a record holding nothing but keywords or a third title line still
// counts as empty. A field of blanks has a length above zero and therefore counts as content.
bool RecordIsEmpty(const BibRecord& r) {
  for (Field f : {Field::kAuthor1, Field::kAuthor2, Field::kTitle1, Field::kTitle2,
                  Field::kPublisher1, NoteField(1)}) {
    if (r.RawLength(f) != 0) return false;
  }
  return true;
}

bool RecordsEqual(const BibRecord& a, const BibRecord& b) {
  // Compared as stored: the length byte and exactly that many characters.
  for (Field f : kComparedTextFields) {
    const FieldDescriptor& d = Describe(f);
    std::size_t len = a.bytes()[d.offset];
    // The lengths are compared before clamping, so stored lengths of 200 and 70 in a 70-character
    // field make the records differ, although both would show 70 characters.
    if (len != b.bytes()[d.offset]) return false;
    len = std::min(len, d.max_length);
    if (!std::equal(a.bytes().begin() + d.offset + 1, a.bytes().begin() + d.offset + 1 + len,
                    b.bytes().begin() + d.offset + 1)) {
      return false;
    }
  }
  return true;
}

void CopyRecordClean(BibRecord& destination, const BibRecord& source) {
  // The destination is reset before the fields are read, which would erase the source if both were
  // the same object.
  if (&destination == &source) {
    const BibRecord copy = source;
    CopyRecordClean(destination, copy);
    return;
  }
  destination = BibRecord();
  destination.SetDeleteMark(source.DeleteMark());
  destination.SetOwnerStamp(source.OwnerStamp());
  // Going through TextView and SetText drops whatever bytes lie behind each text and brings an
  // overlong length byte down to the field's maximum.
  for (const FieldDescriptor& d : FieldTable()) {
    if (d.kind == FieldKind::kText) destination.SetText(d.field, source.TextView(d.field));
  }
}

// ---- key strings --------------------------------------------------------------------------

const std::array<std::uint8_t, 38> kCaseTable = {
    128, 154, 69, 65, 142, 65, 143, 128, 69,  69,  69,  73,  73,  73, 142, 143, 144, 146, 146,
    79,  153, 79, 85, 85,  89, 153, 154, 155, 156, 157, 158, 159, 65, 73,  79,  85,  165, 165};

// One byte always becomes one byte, so raising a text never changes its length, and a key cut to
// size before or after has the same characters. Bytes outside a to z and outside the table pass
// unchanged.
std::uint8_t KeyUpperCase(std::uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 'a' + 'A');
  if (c >= kCaseTableFirst && c < kCaseTableFirst + kCaseTable.size()) {
    return kCaseTable[c - kCaseTableFirst];
  }
  return c;
}

std::string KeyUpperCase(std::string_view text) {
  // Every key of every record passes here: the rule above as one table of all 256 bytes.
  static const std::array<std::uint8_t, 256> kUpper = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = KeyUpperCase(static_cast<std::uint8_t>(c));
    return t;
  }();
  std::string out(text);
  for (char& c : out) c = static_cast<char>(kUpper[static_cast<std::uint8_t>(c)]);
  return out;
}

// Packs characters from the top bit down into exactly n bytes. "AB" has the codes 33 and 34, bits
// 100001 and 100010, which for n = 2 gives the bytes 0x86 and 0x20. Fifteen bytes hold 20
// characters. Because the first character takes the highest bits, keys compared as unsigned bytes
// sort in the order of their codes. The unused end of a short text is zero, the same as packed
// blanks.
std::string Pack6(std::string_view text, std::size_t n) {
  std::string out(n, '\0');
  std::size_t bit = 0;  // next free bit of out, counted from the top bit of byte 0
  // Only whole six-bit groups are written: a character that does not fit is dropped, so a
  // last partly filled byte keeps zeros in its low bits.
  for (char ch : text) {
    if (bit + 6 > 8 * n) break;
    std::uint8_t code = SixBitCode(static_cast<std::uint8_t>(ch));
    for (int b = 5; b >= 0; --b, ++bit) {
      if (code >> b & 1) out[bit / 8] = static_cast<char>(out[bit / 8] | (0x80 >> (bit % 8)));
    }
  }
  return out;
}

// Reverses Pack6 as far as the codes allow: 0x86 0x20 has two whole groups, 33 and 34, and comes
// back as "AB". Small letters return as capitals, and a text shorter than the field returns with
// blanks at its end.
std::string Unpack6(std::string_view field) {
  std::size_t groups = 8 * field.size() / 6;
  std::string out;
  out.reserve(groups);
  for (std::size_t g = 0; g < groups; ++g) {
    std::uint8_t code = 0;
    for (std::size_t bit = 6 * g; bit < 6 * g + 6; ++bit) {
      std::uint8_t byte = static_cast<std::uint8_t>(field[bit / 8]);
      code = static_cast<std::uint8_t>(code << 1 | (byte >> (7 - bit % 8) & 1));
    }
    out.push_back(static_cast<char>(0x20 + code));  // group 0 is the blank 0x20
  }
  return out;
}

KeywordList SplitKeywords(std::string_view text) {
  // The cut comes before blanks are squeezed, so squeezing cannot pull in words from beyond the
  // field's maximum.
  std::string work = KeyUpperCase(text.substr(0, Describe(Field::kKeywords).max_length));
  work = ReplaceAll(work, "  ", " ");
  KeywordList words;
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < work.size() && count < kKeywordWords) {
    while (i < work.size() && IsKeywordSeparator(work[i])) ++i;
    std::size_t start = i;
    while (i < work.size() && !IsKeywordSeparator(work[i])) ++i;
    if (i > start) {
      // Words fill the list from the front, and separators in a row make no empty word: "ab,
      // c;;def" gives AB, C and DEF. One-character words are kept here and take up a place in the
      // count. Words that agree in their first kKeywordLength characters become the same key.
      words[count++] =
          KeyUpperCase(std::string_view(work).substr(start, i - start)).substr(0, kKeywordLength);
    }
  }
  return words;
}

// Replaces until no occurrence is left, including those that a replacement creates: with two
// blanks turned into one, a run of four blanks shrinks to three, two and then one. An empty find
// would match everywhere, so the text is returned as it is.
std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view replacement) {
  if (find.empty()) return std::string(text);
  // Such a replacement brings back what it removes and would never finish, so one pass must do:
  // "a" to "aa" turns "aba" into "aabaa".
  if (replacement.find(find) != std::string_view::npos) {
    return ReplaceEachOnce(text, find, replacement);
  }
  // Repeated first-occurrence replacement. The text before a replacement holds no occurrence,
  // so the next one can start at most find.size() - 1 bytes before the inserted text.
  std::string out(text);
  std::size_t from = 0;
  std::size_t steps = 0;
  for (std::size_t hit; (hit = out.find(find, from)) != std::string::npos;) {
    out.replace(hit, find.size(), replacement);
    // Inserted text can complete an occurrence with the characters before it. Removing "ab" from
    // "aabb" hits at 1 and leaves "ab", which is found only because the search steps back to 0.
    from = hit >= find.size() - 1 ? hit - (find.size() - 1) : 0;
    // Past either limit the partly replaced text is given up and the original goes through a
    // single pass.
    if (++steps > kReplaceAllMaxSteps || out.size() > kReplaceAllMaxLength) {
      // A growing rule such as "ab" -> "bbaa" on "aab" never ends.
      return ReplaceEachOnce(text, find, replacement);
    }
  }
  return out;
}

// Only the first author line counts, and the key is not padded: a short name gives a short key and
// an empty field an empty one.
std::string MakeAuthorKey(const BibRecord& r) {
  return KeyUpperCase(r.TextView(Field::kAuthor1).substr(0, kAuthorKeyLength));
}

std::string MakeTitleKey(const BibRecord& r) {
  return KeyUpperCase(r.TextView(Field::kTitle1).substr(0, kTitleKeyLength));
}

// The title part follows the author part directly, without filling a short author up, so its place
// in the key depends on the author's length. Unlike the two plain keys, the result has the full
// key length even when both fields are empty.
std::string MakeAuthorTitleKey(const BibRecord& r) {
  std::string text = KeyUpperCase(r.TextView(Field::kAuthor1).substr(0, kAuthorTitleAuthorChars));
  text += KeyUpperCase(r.TextView(Field::kTitle1).substr(0, kAuthorTitleTitleChars));
  return Pack6(text, kAuthorTitleKeyLength);
}

// ---- labels and dates ---------------------------------------------------------------------

const std::array<std::string_view, 13> kShortLabels = {
    " Auth:", "     :", "Title:", "     :", "     :", " Publ:", "     :",
    " Locn:", " Subj:", " Keys:", " Note:", "Value:", "     :"};

const std::array<std::string_view, 6> kFieldNames = {"Author",   "Title",    "Subject",
                                                     "Keywords", "Location", "Publisher"};

FieldLabels LoadFieldLabels(std::string_view /*label_path*/) {
  FieldLabels labels;
  std::copy(kShortLabels.begin(), kShortLabels.end(), labels.short_labels.begin());
  std::copy(kFieldNames.begin(), kFieldNames.end(), labels.field_names.begin());
  return labels;
}

std::string FormatCreatedDate(int year, int month, int day) {
  // Keeps the day to two digits and the month inside the name table; anything else gives an empty
  // string.
  if (month < 1 || month > 12 || day < 1 || day > 31) return {};
  // The remainder of a negative year is negative in C++, and adding 100 brings it back to 0 to 99,
  // so both characters are digits. 5 March 2024 becomes "05Mar24", the seven characters that the
  // Created field holds.
  int yy = ((year % 100) + 100) % 100;
  std::string out;
  out.push_back(static_cast<char>('0' + day / 10));
  out.push_back(static_cast<char>('0' + day % 10));
  out.append(kMonths[static_cast<std::size_t>(month - 1)]);
  out.push_back(static_cast<char>('0' + yy / 10));
  out.push_back(static_cast<char>('0' + yy % 10));
  return out;
}

std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The C library counts years from 1900 and months from 0, while FormatCreatedDate takes the full
  // year and months from 1. The date is that of the local time zone.
  return FormatCreatedDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

}  // namespace tomo::records
