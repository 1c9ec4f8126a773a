/*
 * Pins the byte layout of a stored bibliographic record and the operations that read, compare and
 * clean it. Expected offsets and widths are written out by hand, so a change to the descriptor
 * table that would misread existing data fails here. Later tests write through the record's
 * setters and look at the raw bytes, or damage the bytes and read back through the getters.
 * Liveness, emptiness, equality and clean copying each look at a different set of fields, and the
 * tests mark where those sets differ. The rest covers the key parameters, the fixed labels and the
 * date picture.
 */
#include "records/bibrecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "records/bib_fileblock.h"

namespace tomo::records {
namespace {

struct LayoutCase {
  Field field;
  std::size_t offset;
  // Bytes taken in the record. A text field spends the first on its length, so Value has 7 bytes
  // for 6 characters; the delete mark and owner stamp have no length byte, and their two widths
  // are equal.
  std::size_t size;
  std::size_t max_length;
};

// The record layout as stored in every NAME.DAT, written out independently of the table.
const LayoutCase kLayout[] = {
    {Field::kDeleteMark, 0, 4, 4},     {Field::kLiCode, 4, 31, 30},
    {Field::kValue, 35, 7, 6},         {Field::kAuthor1, 42, 71, 70},
    {Field::kAuthor2, 113, 71, 70},    {Field::kTitle1, 184, 71, 70},
    {Field::kTitle2, 255, 71, 70},     {Field::kTitle3, 326, 71, 70},
    {Field::kPublisher1, 397, 71, 70}, {Field::kPublisher2, 468, 71, 70},
    {Field::kLocation, 539, 41, 40},   {Field::kSubject, 580, 31, 30},
    {Field::kKeywords, 611, 71, 70},   {Field::kOwnerStamp, 682, 3, 3},
    {Field::kCreated, 685, 8, 7},
};

TEST(RecordLayout, OffsetsAndWidthsMatchTheStoredLayout) {
  EXPECT_EQ(kRecordLength, 1403u);
  for (const LayoutCase& c : kLayout) {
    const FieldDescriptor& d = Describe(c.field);
    SCOPED_TRACE(std::string(d.name));
    EXPECT_EQ(d.field, c.field);
    EXPECT_EQ(d.offset, c.offset);
    EXPECT_EQ(d.size, c.size);
    EXPECT_EQ(d.max_length, c.max_length);
  }
  // Notes are numbered from 1 and follow the creation date, which ends at 685 + 8 = 693. Note 10
  // starts at 693 + 71 * 9 = 1332 and ends at 1403, the record length.
  for (int i = 1; i <= 10; ++i) {
    const FieldDescriptor& d = Describe(NoteField(i));
    SCOPED_TRACE(std::string(d.name));
    EXPECT_EQ(d.offset, 693u + 71u * static_cast<std::size_t>(i - 1));
    EXPECT_EQ(d.size, 71u);
    EXPECT_EQ(d.max_length, 70u);
    EXPECT_EQ(d.kind, FieldKind::kText);
  }
  // The fields tile the record without gaps or overlaps.
  std::size_t next = 0;
  // This walk also needs the table to be in offset order: each entry must start exactly where the
  // one before it ended.
  for (const FieldDescriptor& d : FieldTable()) {
    EXPECT_EQ(d.offset, next) << d.name;
    next = d.offset + d.size;
  }
  EXPECT_EQ(next, 1403u);
}

TEST(RecordLayout, AccessorsWriteAtTheirOffsets) {
  BibRecord r;
  r.SetText(Field::kAuthor1, "Jones");
  r.SetNote(3, "third");
  // Four different byte values make the stored order visible; a mark such as 0 or -1 would look
  // the same either way round.
  r.SetDeleteMark(0x01020304);
  r.SetOwnerStamp({'A', 'B', 'C'});
  // A reference to the record's own storage, not a snapshot: the checks after the second SetText
  // rely on seeing that later write through it.
  const auto& b = r.bytes();
  EXPECT_EQ(b[42], 5);
  EXPECT_EQ(std::string(b.begin() + 43, b.begin() + 48), "Jones");
  EXPECT_EQ(b[693 + 71 * 2], 5);
  EXPECT_EQ(std::string(b.begin() + 693 + 71 * 2 + 1, b.begin() + 693 + 71 * 2 + 6), "third");
  EXPECT_EQ(b[0], 0x04);  // little-endian
  EXPECT_EQ(b[3], 0x01);
  EXPECT_EQ(std::string(b.begin() + 682, b.begin() + 685), "ABC");
  EXPECT_EQ(r.DeleteMark(), 0x01020304);
  EXPECT_EQ(r.Note(3), "third");
  EXPECT_EQ(r.Text(Field::kAuthor1), "Jones");
  // Setting a shorter text zeroes what the longer one left.
  r.SetText(Field::kAuthor1, "Li");
  EXPECT_EQ(b[42], 2);
  // Author1 covers bytes 42 to 112: the length at 42, "Li" at 43 and 44, and zeros from 45 on,
  // where "nes" of "Jones" stood.
  EXPECT_TRUE(std::all_of(b.begin() + 45, b.begin() + 113, [](std::uint8_t c) { return c == 0; }));
}

TEST(RecordLayout, OutOfRangeNotesAndOverlongTextsAreHarmless) {
  BibRecord r;
  r.SetNote(0, "x");
  r.SetNote(11, "x");
  EXPECT_EQ(r, BibRecord());
  EXPECT_EQ(r.Note(0), "");
  EXPECT_EQ(r.Note(11), "");
  // Value holds 6 characters in bytes 35 to 41, so the text is cut to "123456". Without the cut,
  // the excess would run into byte 42, the length byte of Author1.
  r.SetText(Field::kValue, "1234567890");
  EXPECT_EQ(r.Text(Field::kValue), "123456");
  EXPECT_EQ(r.bytes()[42], 0);           // the next field is untouched
  r.SetText(Field::kOwnerStamp, "xyz");  // not a text field: ignored
  EXPECT_EQ(r.OwnerStamp(), (OwnerStampBytes{0, 0, 0}));
}

// RawLength reports the stored byte as it is, while Text limits it to the field's maximum, so a
// length of 200 yields 6 characters and never reads into the next field.
TEST(RecordLayout, DamagedLengthByteIsReadThroughTheMaximum) {
  BibRecord r;
  r.data()[35] = 200;  // Value claims 200 characters
  std::fill(r.data() + 36, r.data() + 42, 'x');
  EXPECT_EQ(r.RawLength(Field::kValue), 200);
  EXPECT_EQ(r.Text(Field::kValue), "xxxxxx");
}

TEST(RecordLayout, FromBytesCopiesExactlyOneRecord) {
  std::string bytes(kRecordLength + 10, 'q');
  BibRecord r =
      BibRecord::FromBytes({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  EXPECT_TRUE(std::all_of(r.bytes().begin(), r.bytes().end(), [](auto c) { return c == 'q'; }));
  // Input shorter than a record fills only the front, here bytes 0 to 9, and byte 10 stays zero.
  BibRecord shorter =
      BibRecord::FromBytes({reinterpret_cast<const std::uint8_t*>(bytes.data()), std::size_t{10}});
  EXPECT_EQ(shorter.bytes()[9], 'q');
  EXPECT_EQ(shorter.bytes()[10], 0);
}

TEST(RecordOps, LiveMeansDeleteMarkZero) {
  BibRecord r;
  EXPECT_TRUE(RecordIsLive(r));
  r.SetDeleteMark(7);
  EXPECT_FALSE(RecordIsLive(r));
  r.SetDeleteMark(-1);
  EXPECT_FALSE(RecordIsLive(r));
}

// A record holding only a third title line, a location or a value still counts as empty, so
// emptiness does not mean that all text fields are blank.
TEST(RecordOps, EmptyCountsOnlyTheSixLeadingFields) {
  const Field counting[] = {Field::kAuthor1, Field::kAuthor2,    Field::kTitle1,
                            Field::kTitle2,  Field::kPublisher1, NoteField(1)};
  const Field ignored[] = {Field::kTitle3,  Field::kPublisher2, Field::kLocation,
                           Field::kSubject, Field::kKeywords,   Field::kValue,
                           Field::kCreated, Field::kLiCode,     NoteField(2)};
  EXPECT_TRUE(RecordIsEmpty(BibRecord()));
  for (Field f : counting) {
    BibRecord r;
    r.SetText(f, "x");
    EXPECT_FALSE(RecordIsEmpty(r)) << Describe(f).name;
  }
  for (Field f : ignored) {
    BibRecord r;
    r.SetText(f, "x");
    EXPECT_TRUE(RecordIsEmpty(r)) << Describe(f).name;
  }
}

BibRecord SampleRecord() {
  BibRecord r;
  for (const FieldDescriptor& d : FieldTable()) {
    // Five characters fit every text field and leave room for one more even in Value, which holds
    // 6. The equality test needs that room: a "!" that was cut off would leave the records equal.
    if (d.kind == FieldKind::kText) r.SetText(d.field, std::string(d.name).substr(0, 5));
  }
  r.SetOwnerStamp({'J', 'M', 'X'});
  return r;
}

// The table has 25 fields; leaving out the delete mark, LiCode and the owner stamp gives the 22
// compared.
TEST(RecordOps, RecordsEqualComparesTheTwentyTwoTextFields) {
  BibRecord a = SampleRecord();
  EXPECT_TRUE(RecordsEqual(a, a));

  BibRecord other_owner = a;
  other_owner.SetOwnerStamp({'Z', 'Z', 'Z'});
  other_owner.SetText(Field::kLiCode, "different");
  other_owner.SetDeleteMark(3);
  EXPECT_TRUE(RecordsEqual(a, other_owner));

  EXPECT_EQ(kComparedTextFields.size(), 22u);
  for (Field f : kComparedTextFields) {
    BibRecord changed_case = a;
    std::string t = a.Text(f);
    // Flipping bit 0x20 switches the case of an ASCII letter, 'A' (0x41) to 'a' (0x61), so a
    // difference in case alone must make records unequal.
    t[0] = static_cast<char>(t[0] ^ 0x20);
    changed_case.SetText(f, t);
    EXPECT_FALSE(RecordsEqual(a, changed_case)) << Describe(f).name;

    BibRecord longer = a;
    longer.SetText(f, a.Text(f) + "!");
    EXPECT_FALSE(RecordsEqual(a, longer)) << Describe(f).name;
  }
}

TEST(RecordOps, CopyRecordCleanCutsLengthsAndZeroesTails) {
  BibRecord dirty;
  // As a length byte 0xEE is 238, more than any field holds, so each text field not given another
  // length below must be cut to its maximum.
  std::fill(dirty.data(), dirty.data() + kRecordLength, 0xEE);  // every byte set
  dirty.SetDeleteMark(0);
  dirty.SetOwnerStamp({'A', 'B', 'C'});
  dirty.data()[Describe(Field::kAuthor1).offset] = 3;    // a short text with garbage after it
  dirty.data()[Describe(Field::kCreated).offset] = 250;  // an over-long length byte

  BibRecord clean;
  CopyRecordClean(clean, dirty);
  EXPECT_EQ(clean.DeleteMark(), 0);
  EXPECT_EQ(clean.OwnerStamp(), (OwnerStampBytes{'A', 'B', 'C'}));
  EXPECT_EQ(clean.Text(Field::kAuthor1), "\xEE\xEE\xEE");
  EXPECT_EQ(clean.RawLength(Field::kCreated), 7);
  for (const FieldDescriptor& d : FieldTable()) {
    if (d.kind != FieldKind::kText) continue;
    std::size_t len = clean.bytes()[d.offset];
    EXPECT_LE(len, d.max_length) << d.name;
    // A field cut to its maximum has no tail and skips this loop. Author1, with length 3, is the
    // one whose leftover bytes, 46 to 112, must have been zeroed.
    for (std::size_t i = d.offset + 1 + len; i < d.offset + d.size; ++i) {
      ASSERT_EQ(clean.bytes()[i], 0) << d.name << " byte " << i;
    }
  }
  // In place gives the same result.
  CopyRecordClean(dirty, dirty);
  EXPECT_EQ(dirty, clean);
}

TEST(RecordOps, CopyRecordCleanKeepsDeleteMarkAndLiCode) {
  BibRecord src = SampleRecord();
  src.SetDeleteMark(42);
  src.SetText(Field::kLiCode, Pack6("SMITH:1990", 30));
  BibRecord dst;
  CopyRecordClean(dst, src);
  // Full equality is needed, as RecordsEqual ignores both the delete mark and LiCode and would
  // pass even if they were lost.
  EXPECT_EQ(dst, src);
}

TEST(Fileblock, BibliographicParameters) {
  constexpr BibFileblockParameters p = kBibFileblock;
  EXPECT_EQ(p.record_length, 1403);
  EXPECT_EQ(p.key_count, 4);
  const int lengths[] = {15, 15, 20, 15};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(p.keys[k].KeyLength, lengths[k]) << "key " << k + 1;
    EXPECT_EQ(p.keys[k].AllowDuplicates, 1) << "key " << k + 1;
  }
  // Key slots past the four in use must have length 0.
  for (std::size_t k = 4; k < p.keys.size(); ++k) EXPECT_EQ(p.keys[k].KeyLength, 0);
}

TEST(Labels, FixedTablesForEveryDatabase) {
  // The path makes no difference: a bare extension and a full database path give the same labels.
  FieldLabels a = LoadFieldLabels(".DBL");
  FieldLabels b = LoadFieldLabels("/data/BOOKS.DBL");
  EXPECT_EQ(a.short_labels, b.short_labels);
  EXPECT_EQ(a.field_names, b.field_names);
  EXPECT_EQ(a.short_labels[0], " Auth:");
  EXPECT_EQ(a.short_labels[2], "Title:");
  EXPECT_EQ(a.short_labels[5], " Publ:");
  EXPECT_EQ(a.short_labels[7], " Locn:");
  EXPECT_EQ(a.short_labels[8], " Subj:");
  EXPECT_EQ(a.short_labels[9], " Keys:");
  EXPECT_EQ(a.short_labels[10], " Note:");
  EXPECT_EQ(a.short_labels[11], "Value:");
  // These slots have no name of their own but keep the colon and the six-character width, so the
  // labels line up.
  for (int blank : {1, 3, 4, 6, 12}) EXPECT_EQ(a.short_labels[blank], "     :");
  for (const std::string& s : a.short_labels) EXPECT_EQ(s.size(), 6u);
  const char* names[] = {"Author", "Title", "Subject", "Keywords", "Location", "Publisher"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(a.field_names[i], names[i]);
}

TEST(Dates, CreatedDatePicture) {
  struct Case {
    int y, m, d;
    const char* want;
  };
  // The year is cut to two digits, so 2000 gives "00". A month outside 1 to 12 or a day outside 1
  // to 31 gives an empty text.
  const Case cases[] = {
      {1993, 3, 5, "05Mar93"}, {2000, 1, 31, "31Jan00"}, {2026, 12, 20, "20Dec26"},
      {2009, 9, 9, "09Sep09"}, {1999, 6, 1, "01Jun99"},  {2026, 13, 1, ""},
      {2026, 0, 1, ""},        {2026, 5, 0, ""},         {2026, 5, 32, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatCreatedDate(c.y, c.m, c.d), c.want) << c.y << "-" << c.m << "-" << c.d;
  }
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int m = 1; m <= 12; ++m)
    EXPECT_EQ(FormatCreatedDate(1993, m, 5).substr(2, 3), months[m - 1]);
  // The result depends on the clock, so only its shape is checked: seven characters, a digit
  // first, the month's capital at index 2 and a digit at the end.
  std::string today = Today();
  ASSERT_EQ(today.size(), 7u);
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(today[0])));
  EXPECT_TRUE(std::isupper(static_cast<unsigned char>(today[2])));
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(today[6])));
}

}  // namespace
}  // namespace tomo::records
