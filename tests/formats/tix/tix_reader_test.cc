/*
 * Feeds TIX text to TixReader and checks the records that come out, then checks how UTF-16 is
 * recognised and how a HeadSource hands back the bytes it looked at. ReadAll drains a reader into
 * a list, and Expect builds the record that list should hold, both using the same fixed date. The
 * same text is read with several block sizes, because where a block ends must not change a result.
 * Later tests write real files through WriteFile and read them back, one of them with a read that
 * fails part way.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "formats/tix/tix.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/temp_dir.h"

namespace tomo::tix {
namespace {

using records::BibRecord;
using records::Field;
using records::NoteField;

// A fixed stand for the clock, so a record without a DT line has a known date. It has seven
// characters, the width DT values are cut to.
constexpr const char* kToday = "20Dec26";

// A string literal with its NUL bytes.
template <std::size_t N>
std::string Lit(const char (&s)[N]) {
  // N counts the terminating NUL, so N - 1 drops that one and keeps the NULs inside. Building from
  // the bare pointer would stop at the first NUL.
  return std::string(s, N - 1);
}

// last is the result that stopped the loop, so a caller can tell a normal end from an error.
struct ReadOutcome {
  std::vector<BibRecord> records;
  TixReader::Result last;
};

// A small block forces line ends, tags and "**" to fall across two reads.
ReadOutcome ReadAll(std::string_view data, std::size_t block = kTixReadBlock) {
  StringSource source(data);
  TixReader reader(
      source, [] { return std::string(kToday); }, block);
  ReadOutcome out;
  // One record is reused for every Next, so a field left over from the record before would show up
  // in the next one. The case with "**" followed by "**" relies on this: its second record must be
  // empty although the first had an author.
  BibRecord r;
  while ((out.last = reader.Next(&r)) == TixReader::Result::kRecord) out.records.push_back(r);
  return out;
}

// A record as the reader builds it: the given fields, LiCode packed, the date defaulted.
BibRecord Expect(std::initializer_list<std::pair<Field, std::string_view>> fields,
                 std::string_view li = "") {
  BibRecord r;
  // The default date goes in before the given fields, so a kCreated among them replaces it.
  r.SetText(Field::kCreated, kToday);
  // The code is packed even when li is empty, because records are compared whole and the reader
  // packs it too. At six bits a character, 30 bytes hold 40 characters.
  r.SetText(Field::kLiCode, records::Pack6(li, 30));
  for (const auto& [f, text] : fields) r.SetText(f, text);
  return r;
}

// data is a std::string because some cases hold NUL bytes, and name is there only to label a
// failure.
struct ReadCase {
  const char* name;
  std::string data;
  std::vector<BibRecord> want;
};

// Each case is a whole file. Its first line is the head and is dropped, which is why most cases
// begin with "**"; each later "**" line ends a record, even one without fields.
TEST(TixReader, ReadingRules) {
  const std::string x70(70, 'x');
  // Fifty characters, ten more than LiCode can hold, so the case that cuts values expects only the
  // first 40 back.
  const std::string li50 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmn";
  // Where want names no kCreated, the date comes from the clock; an empty DT line counts as none.
  // In the case of mixed line ends, the "**" after T1 ends the first record and the last "**",
  // with no line end after it, ends an empty second one.
  const ReadCase cases[] = {
      {"example",
       "**\r\nA1: Jones, Mary\r\nT1: Catalogues in practice\r\nDT: 05Mar93\r\nN1: First.\r\n"
       "**\r\n",
       {Expect({{Field::kAuthor1, "Jones, Mary"},
                {Field::kTitle1, "Catalogues in practice"},
                {Field::kCreated, "05Mar93"},
                {NoteField(1), "First."}})}},
      {"every tag in any order",
       "**\r\nVL: 12.50\r\nN0: ten\r\nN9: nine\r\nLI: KEY:1\r\nP2: p2\r\nPB: pb\r\nT3: t3\r\n"
       "T2: t2\r\nT1: t1\r\nA2: a2\r\nA1: a1\r\nCL: cl\r\nSU: su\r\nDE: de\r\nDT: 01Jan90\r\n"
       "N1: n1\r\nN2: n2\r\nN3: n3\r\nN4: n4\r\nN5: n5\r\nN6: n6\r\nN7: n7\r\nN8: n8\r\n**\r\n",
       {Expect({{Field::kValue, "12.50"},   {NoteField(10), "ten"},       {NoteField(9), "nine"},
                {Field::kPublisher2, "p2"}, {Field::kPublisher1, "pb"},   {Field::kTitle3, "t3"},
                {Field::kTitle2, "t2"},     {Field::kTitle1, "t1"},       {Field::kAuthor2, "a2"},
                {Field::kAuthor1, "a1"},    {Field::kLocation, "cl"},     {Field::kSubject, "su"},
                {Field::kKeywords, "de"},   {Field::kCreated, "01Jan90"}, {NoteField(1), "n1"},
                {NoteField(2), "n2"},       {NoteField(3), "n3"},         {NoteField(4), "n4"},
                {NoteField(5), "n5"},       {NoteField(6), "n6"},         {NoteField(7), "n7"},
                {NoteField(8), "n8"}},
               "KEY:1")}},
      {"a later line of a tag replaces the earlier",
       "**\r\nA1: first\r\nA1: second\r\n**\r\n",
       {Expect({{Field::kAuthor1, "second"}})}},
      {"a tag line holding ** is a field of its record",
       "**\r\nA1: Smith\r\nN1: see ** below\r\nN9: G**(**2**)\r\nN2: rest\r\n**\r\n",
       {Expect({{Field::kAuthor1, "Smith"},
                {NoteField(1), "see ** below"},
                {NoteField(9), "G**(**2**)"},
                {NoteField(2), "rest"}})}},
      {"a tag line whose value is ** alone is a field",
       "**\r\nT1: **\r\nN1: **\r\n**\r\n",
       {Expect({{Field::kTitle1, "**"}, {NoteField(1), "**"}})}},
      {"blanks and tabs around ** still end the record",
       "**\r\nA1: a\r\n  **\t \r\nA1: b\r\n\t**\r\n",
       {Expect({{Field::kAuthor1, "a"}}), Expect({{Field::kAuthor1, "b"}})}},
      {"a line with ** and other text is ignored",
       "**\r\nA1: a\r\n***\r\n** end\r\nx**\r\n* *\r\nT1: t\r\n**\r\n",
       {Expect({{Field::kAuthor1, "a"}, {Field::kTitle1, "t"}})}},
      {"no head line loses the first line",
       "A1: Lost\r\nT1: Kept\r\n**\r\n",
       {Expect({{Field::kTitle1, "Kept"}})}},
      {"the head line is discarded whatever it holds", "T1: head\r\n**\r\n", {Expect({})}},
      {"** followed by ** adds an empty record",
       "**\r\nA1: x\r\n**\r\n**\r\n",
       {Expect({{Field::kAuthor1, "x"}}), Expect({})}},
      {"lower-case tags, tags without blank and free text are ignored",
       "**\r\na1: lower\r\nA1:nospace\r\nA1 : wide\r\n A1: indented\r\nfree text\r\nXX: y\r\n"
       "T1: kept\r\n**\r\n",
       {Expect({{Field::kTitle1, "kept"}})}},
      {"an empty value",
       "**\r\nA1: \r\nT1: t\r\nDT: \r\n**\r\n",
       {Expect({{Field::kTitle1, "t"}})}},
      {"values cut to their field",
       "**\r\nDT: 05Mar1993\r\nVL: 1234.567\r\nCL: " + std::string(50, 'c') + "\r\nSU: " +
           std::string(40, 's') + "\r\nA1: " + x70 + "yyy\r\nLI: " + li50 + "\r\n**\r\n",
       {Expect({{Field::kCreated, "05Mar19"},
                {Field::kValue, "1234.5"},
                {Field::kLocation, std::string(40, 'c')},
                {Field::kSubject, std::string(30, 's')},
                {Field::kAuthor1, x70}},
               li50.substr(0, 40))}},
      {"tag lines after the last ** are discarded",
       "**\r\nA1: a\r\n**\r\nA1: b\r\nT1: c\r\n",
       {Expect({{Field::kAuthor1, "a"}})}},
      {"missing final line end still ends the line",
       "**\r\nA1: a\r\n**",
       {Expect({{Field::kAuthor1, "a"}})}},
      {"LF-only line ends",
       "**\nA1: a\nT1: t\n**\nA1: b\n**\n",
       {Expect({{Field::kAuthor1, "a"}, {Field::kTitle1, "t"}}), Expect({{Field::kAuthor1, "b"}})}},
      {"CR-only line ends",
       "**\rA1: a\rT1: t\r**\rA1: b\r**\r",
       {Expect({{Field::kAuthor1, "a"}, {Field::kTitle1, "t"}}), Expect({{Field::kAuthor1, "b"}})}},
      {"mixed line ends and blank lines",
       "**\r\n\r\nA1: a\n\rT1: t\r\r\n**\n\r**",
       {Expect({{Field::kAuthor1, "a"}, {Field::kTitle1, "t"}}), Expect({})}},
      {"NUL and other odd bytes are field text",
       Lit("**\r\nA1: a\0b\x1A\xFF\r\nT1: \0\r\n**\r\n"),
       {Expect({{Field::kAuthor1, std::string("a\0b\x1A\xFF", 5)},
                {Field::kTitle1, std::string("\0", 1)}})}},
      {"empty file", "", {}},
      {"head only", "**\r\n", {}},
      {"head without line end", "**", {}},
  };
  for (const ReadCase& c : cases) {
    // A block of one byte splits every CR LF and every "**"; two and seven move the splits to
    // other places.
    for (std::size_t block : {kTixReadBlock, std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
      ReadOutcome got = ReadAll(c.data, block);
      EXPECT_EQ(got.last, TixReader::Result::kEnd) << c.name;
      // The counts must match before the loop below indexes both lists, so this one stops the
      // test.
      ASSERT_EQ(got.records.size(), c.want.size()) << c.name << " block " << block;
      for (std::size_t i = 0; i < c.want.size(); ++i) {
        EXPECT_EQ(got.records[i], c.want[i]) << c.name << " record " << i << " block " << block;
      }
    }
  }
}

TEST(TixReader, OverlongLinesAreCutAt255) {
  // The value keeps 70 of the 300 characters; the rest of the line does not make a new line.
  std::string note = "**\r\nN1: " + std::string(296, 'n') + "\r\nT1: t\r\n**\r\n";
  // The N1 line is 4 + 296 = 300 characters long, so it passes the line limit of 255 as well as
  // the field's 70. T1 must still be read as the next line.
  ReadOutcome got = ReadAll(note);
  ASSERT_EQ(got.records.size(), 1u);
  EXPECT_EQ(got.records[0].Note(1), std::string(70, 'n'));
  EXPECT_EQ(got.records[0].Text(Field::kTitle1), "t");

  // "**" after blanks beyond column 255 is cut off with the rest of the line: no record ends
  // there.
  std::string late = "**\r\nA1: a\r\n" + std::string(260, ' ') + "**\r\nT1: t\r\n**\r\n";
  // After 260 blanks the stars stand at columns 261 and 262. A1 and T1 therefore end up in one
  // record.
  got = ReadAll(late);
  ASSERT_EQ(got.records.size(), 1u);
  EXPECT_EQ(got.records[0].Text(Field::kAuthor1), "a");
  EXPECT_EQ(got.records[0].Text(Field::kTitle1), "t");

  // "**" at columns 254 and 255 after blanks is still seen; cut to one '*' it is not.
  for (std::size_t blanks : {std::size_t{253}, std::size_t{254}}) {
    // With 253 blanks both stars fit and end the first record, giving two. With 254 the second
    // star would be column 256, so a single star is left, the line is ignored and there is one
    // record.
    std::string edge = "**\r\nA1: a\r\n" + std::string(blanks, ' ') + "**\r\nT1: t\r\n**\r\n";
    got = ReadAll(edge);
    ASSERT_EQ(got.records.size(), blanks == 253 ? 2u : 1u) << blanks;
    // T1 follows the edge line, so it is in the last record whether there are two or one.
    EXPECT_EQ(got.records.back().Text(Field::kTitle1), "t");
  }
}

// Lines are taken in whole pieces up to the next line end: every line end, with lines longer
// than a piece and pieces split across read blocks, gives the records of the CR LF text.
TEST(TixReader, LineEndsAndLongLinesAcrossReadBlocks) {
  // The first "**" is the head. The line of 253 blanks and "**" is exactly 255 long and ends the
  // first record, the T1 line of 304 is cut, and the empty line adds nothing, which leaves three
  // records.
  const std::vector<std::string> lines = {"**",
                                          "A1: a",
                                          "N1: " + std::string(600, 'n'),
                                          std::string(253, ' ') + "**",
                                          "T1: " + std::string(300, 't'),
                                          "",
                                          "**",
                                          "A1: b",
                                          "**"};
  const auto text = [&](const std::string& eol) {
    std::string out;
    for (const std::string& l : lines) out += l + eol;
    return out;
  };
  // The CR LF reading is the measure for all the others, so its own contents are checked first;
  // otherwise equal but wrong results would pass.
  const ReadOutcome want = ReadAll(text("\r\n"));
  ASSERT_EQ(want.records.size(), 3u);
  EXPECT_EQ(want.records[0].Note(1), std::string(70, 'n'));
  EXPECT_EQ(want.records[1].Text(Field::kTitle1), std::string(70, 't'));
  EXPECT_EQ(want.records[2].Text(Field::kAuthor1), "b");
  for (const std::string eol : {"\r", "\n", "\r\n"}) {
    // Sizes 255 to 257 put the block's end at and next to the line limit, while 1 and 2 split the
    // line ends themselves.
    for (std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{255}, std::size_t{256},
                              std::size_t{257}, kTixReadBlock}) {
      const ReadOutcome got = ReadAll(text(eol), block);
      EXPECT_EQ(got.last, TixReader::Result::kEnd);
      ASSERT_EQ(got.records.size(), want.records.size()) << "block " << block;
      for (std::size_t i = 0; i < got.records.size(); ++i) {
        EXPECT_EQ(got.records[i], want.records[i]) << "record " << i << " block " << block;
      }
    }
  }
}

TEST(TixReader, MissingDateTakesTodayFromTheClockByDefault) {
  std::string data = "**\r\nA1: a\r\n**\r\n";
  StringSource source(data);
  // No clock and no block size are given, so the reader's own defaults are used.
  TixReader reader(source);
  BibRecord r;
  ASSERT_EQ(reader.Next(&r), TixReader::Result::kRecord);
  EXPECT_EQ(r.Text(Field::kCreated), records::Today());
  EXPECT_EQ(reader.Next(&r), TixReader::Result::kEnd);
  // Asking again after the end gives the end again, not an error or an old record.
  EXPECT_EQ(reader.Next(&r), TixReader::Result::kEnd);
}

TEST(TixReader, BuildTixRecordFromTagValues) {
  // ZZ is no known tag and is dropped. With no DT among the values, the second argument becomes
  // the date.
  BibRecord r = BuildTixRecord({{"A1", "Smith"}, {"LI", "abc"}, {"ZZ", "ignored"}}, "01Feb03");
  EXPECT_EQ(r, Expect({{Field::kAuthor1, "Smith"}, {Field::kCreated, "01Feb03"}}, "abc"));
  // A code of three characters still takes up the whole 30 bytes of the field.
  EXPECT_EQ(r.RawLength(Field::kLiCode), 30);
  EXPECT_EQ(r.OwnerStamp(), (records::OwnerStampBytes{0, 0, 0}));
  EXPECT_EQ(r.DeleteMark(), 0);
}

std::string WriteFile(const testing::TempDir& dir, const std::string& name,
                      const std::vector<BibRecord>& records) {
  std::string path = dir / name;
  std::unique_ptr<platform::File> f;
  // EXPECT is used here because googletest's ASSERT macros return without a value and so cannot
  // stand in a function that returns a string.
  EXPECT_EQ(platform::PosixFiles().Create(path, &f), platform::DosError::kNone);
  FileAppendSink sink(*f);
  // The head must come first: the reader drops the first line whatever it holds, and would
  // otherwise lose part of the first record.
  EXPECT_TRUE(WriteTixHead(sink).ok());
  for (const BibRecord& r : records) EXPECT_TRUE(WriteTixRecord(sink, r).ok());
  return path;
}

TEST(TixReader, FileLargerThanTheReadBlock) {
  testing::TempDir dir;
  std::vector<BibRecord> written;
  std::size_t bytes = 0;
  // The loop counts bytes, not records, so the file spans more than three blocks whatever a
  // record's size.
  for (int i = 0; bytes < 3 * kTixReadBlock; ++i) {
    // Neighbouring records differ in author, title letter and note line, so a lost, doubled or
    // swapped record shows. Record 27, for example, has a title of 'b' and its text in note 8. The
    // date is not kToday, so it must come from the file.
    BibRecord r = Expect({{Field::kAuthor1, "Author " + std::to_string(i)},
                          {Field::kTitle1, std::string(60, static_cast<char>('a' + i % 26))},
                          {NoteField(1 + i % 10), std::string(70, 'n')},
                          {Field::kCreated, "05Mar93"}});
    bytes += TixRecordText(r).size();
    written.push_back(r);
  }
  std::string path = WriteFile(dir, "BIG.TIX", written);

  std::unique_ptr<platform::File> f;
  ASSERT_EQ(platform::PosixFiles().Open(path, platform::OpenMode::kReadOnly, &f),
            platform::DosError::kNone);
  FileSource source(*f);
  TixReader reader(source, [] { return std::string(kToday); });
  BibRecord r;
  std::size_t n = 0;
  TixReader::Result res;
  while ((res = reader.Next(&r)) == TixReader::Result::kRecord) {
    // Keeps written[n] in range should the reader give too many records; the count after the loop
    // catches too few.
    ASSERT_LT(n, written.size());
    EXPECT_EQ(r, written[n]) << "record " << n;
    ++n;
  }
  EXPECT_EQ(res, TixReader::Result::kEnd);
  EXPECT_EQ(n, written.size());
}

TEST(TixReader, ReadErrorsAreReportedAndStay) {
  testing::TempDir dir;
  // Each record takes over 70 bytes, so fifty make more than 3500, and the third block of 512 lies
  // well inside the file.
  std::vector<BibRecord> written(50, Expect({{Field::kAuthor1, std::string(70, 'a')}}));
  std::string path = WriteFile(dir, "ERR.TIX", written);

  platform::FaultFileSystem fs(platform::PosixFiles());
  std::unique_ptr<platform::File> f;
  ASSERT_EQ(fs.Open(path, platform::OpenMode::kReadOnly, &f), platform::DosError::kNone);
  platform::Fault fault;
  fault.op = platform::FileOp::kRead;
  fault.nth = 3;  // the third block
  fault.error = platform::DosError::kDriveNotReady;
  fs.Arm(fault);
  FileSource source(*f);
  TixReader reader(
      source, [] { return std::string(kToday); }, 512);
  BibRecord r;
  int records = 0;
  TixReader::Result res;
  while ((res = reader.Next(&r)) == TixReader::Result::kRecord) ++records;
  EXPECT_EQ(res, TixReader::Result::kError);
  EXPECT_EQ(reader.error(), platform::DosError::kDriveNotReady);
  // The two blocks read before the failure give whole records, which are still handed out; the
  // rest of the fifty are not.
  EXPECT_GT(records, 0);
  EXPECT_LT(records, 50);
  fs.Disarm();
  // The fault is gone by now, so a fresh read could succeed. The reader must keep reporting the
  // error, or a caller could go on past a gap in the data.
  EXPECT_EQ(reader.Next(&r), TixReader::Result::kError);
}

}  // namespace
}  // namespace tomo::tix

namespace tomo::tix {
namespace {

TEST(TextEncoding, Utf16IsToldByItsMarkOrItsNulBytes) {
  const auto le = [](std::string_view t) {
    std::string out;
    // The braces make a string of two characters, the letter and a NUL. Parentheses would take c
    // as a repeat count.
    for (char c : t) out += std::string{c, '\0'};
    return out;
  };
  // An empty want means the text is not taken for UTF-16. Without a mark, one stray NUL, a single
  // pair or nothing but NULs is not enough; the unmarked cases that count have a NUL in every
  // pair, always on the same side.
  const struct {
    const char* name;
    std::string head;
    std::string_view want;
  } cases[] = {
      {"mark FF FE", "\xFF\xFE" + le("**"), "UTF-16LE"},
      {"mark FE FF", std::string("\xFE\xFF\0*", 4), "UTF-16BE"},
      {"no mark, little-endian", le("**\r\nA1: Jones\r\n"), "UTF-16LE"},
      {"no mark, big-endian", std::string("\0@\0b\0o\0o\0k", 10), "UTF-16BE"},
      {"code page 437 with a NUL field byte", Lit("**\r\nA1: a\0b\r\n**\r\n"), ""},
      {"UTF-8 text", "**\r\nA1: G\xC3\xA9rard\r\n", ""},
      {"empty", "", ""},
      {"one pair", std::string("a\0", 2), ""},
      {"all NUL", std::string(64, '\0'), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16Encoding(c.head), c.want) << c.name;
}

// The head taken for the encoding check is given back first: a source read through a
// HeadSource in blocks of any size gives every byte of the data in order.
TEST(TextEncoding, AHeadSourceGivesEveryByteOnce) {
  std::string data;
  // Steps of 7 run through all 256 byte values before repeating, so a byte dropped or given twice
  // near a block's edge changes what follows.
  for (int i = 0; i < 3000; ++i) data += static_cast<char>(i * 7);
  for (std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{511}, std::size_t{512},
                            std::size_t{513}, std::size_t{65536}}) {
    StringSource inner(data);
    HeadSource head(inner);
    // The head can be seen before any Read, and the reads below must still return it.
    EXPECT_EQ(head.head(), std::string_view(data).substr(0, kEncodingHead));
    std::string got(block, '\0'), all;
    for (;;) {
      const platform::IoResult r = head.Read(got.data(), got.size());
      // Stopping at an error also keeps the loop from running on without end.
      ASSERT_TRUE(r.ok());
      if (r.transferred == 0) break;
      // Only the bytes of this read are taken, since after a short read the rest of the buffer
      // still holds older ones.
      all.append(got, 0, r.transferred);
    }
    EXPECT_EQ(all, data) << "block " << block;
  }
}

}  // namespace
}  // namespace tomo::tix
