/*
 * Compares what the TIX writer puts out with literal text, CR LF included. Make builds a record;
 * TixRecordText returns its lines as a string, while WriteTixRecord sends the same lines to a sink
 * and answers with a WriteStatus. The sink is a string in memory or a file, which is read back
 * with ReadFile or made to fail through a fault file system. The head line goes in once, then the
 * records, each closed by its own "**" line.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "formats/tix/tix.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/temp_dir.h"

namespace tomo::tix {
namespace {

using records::BibRecord;
using records::Field;

// The pairs may come in any order: the last case of RecordLines gives note 1 before the author,
// yet A1 is written first.
BibRecord Make(std::initializer_list<std::pair<Field, std::string_view>> fields) {
  BibRecord r;
  for (const auto& [f, text] : fields) r.SetText(f, text);
  return r;
}

struct WriteCase {
  const char* name;
  BibRecord record;
  std::string want;
};

TEST(TixWriter, RecordLines) {
  std::string all_notes;
  BibRecord notes;
  for (int i = 1; i <= 10; ++i) {
    notes.SetNote(i, "line " + std::to_string(i));
    // Note tags have one digit, so i % 10 turns note 10 into N0 while notes 1 to 9 keep their
    // number.
    all_notes += "N" + std::to_string(i % 10) + ": line " + std::to_string(i) + "\r\n";
  }
  const WriteCase cases[] = {
      {"example",
       Make({{Field::kAuthor1, "Jones, Mary"},
             {Field::kTitle1, "Catalogues in practice"},
             {Field::kPublisher1, "Example Press, 1992"},
             {Field::kLocation, "Z1001 .J6"},
             {Field::kKeywords, "CATALOGUING INDEXING"},
             {Field::kCreated, "05Mar93"},
             {records::NoteField(1), "First note line."}}),
       "A1: Jones, Mary\r\nT1: Catalogues in practice\r\nPB: Example Press, 1992\r\n"
       "CL: Z1001 .J6\r\nDE: CATALOGUING INDEXING\r\nDT: 05Mar93\r\nN1: First note line.\r\n"
       "**\r\n"},
      {"second lines without their first lines",
       Make({{Field::kAuthor2, "a2"},
             {Field::kTitle2, "t2"},
             {Field::kTitle3, "t3"},
             {Field::kPublisher2, "p2"},
             {Field::kSubject, "Book"}}),
       "A2: a2\r\nT2: t2\r\nT3: t3\r\nP2: p2\r\nSU: Book\r\n**\r\n"},
      {"second lines with their first lines",
       Make({{Field::kAuthor1, "a1"},
             {Field::kAuthor2, "a2"},
             {Field::kTitle1, "t1"},
             {Field::kTitle3, "t3"},
             {Field::kPublisher1, "p1"},
             {Field::kPublisher2, "p2"}}),
       "A1: a1\r\nA2: a2\r\nT1: t1\r\nT3: t3\r\nPB: p1\r\nP2: p2\r\n**\r\n"},
      {"only a title", Make({{Field::kTitle1, "Alone"}}), "T1: Alone\r\n**\r\n"},
      {"only a date", Make({{Field::kCreated, "20Dec26"}}), "DT: 20Dec26\r\n**\r\n"},
      {"nothing", BibRecord(), "**\r\n"},
      {"value and LI code are never written",
       Make({{Field::kValue, "12.50"}, {Field::kLiCode, records::Pack6("KEY:1", 30)}}), "**\r\n"},
      {"all ten notes, the tenth as N0", notes, all_notes + "**\r\n"},
      {"gaps between notes", Make({{records::NoteField(2), "b"}, {records::NoteField(10), "j"}}),
       "N2: b\r\nN0: j\r\n**\r\n"},
      {"text written unchanged",
       Make({{records::NoteField(1), "see ** below"},
             {Field::kAuthor1, std::string("a\0b\x81 ", 5)}}),
       "A1: " + std::string("a\0b\x81 ", 5) + "\r\nN1: see ** below\r\n**\r\n"},
  };
  for (const WriteCase& c : cases) {
    EXPECT_EQ(TixRecordText(c.record), c.want) << c.name;
    std::string sunk;
    StringSink sink(sunk);
    EXPECT_TRUE(WriteTixRecord(sink, c.record).ok());
    EXPECT_EQ(sunk, c.want) << c.name;
  }
}

TEST(TixWriter, LongestLineIsSeventyFourCharacters) {
  BibRecord r;
  // Of the 90 characters 70 are left; with the four of "A1: " in front the line has 74, CR LF not
  // counted.
  r.SetText(Field::kAuthor1, std::string(90, 'x'));
  std::string text = TixRecordText(r);
  EXPECT_EQ(text, "A1: " + std::string(70, 'x') + "\r\n**\r\n");
}

TEST(TixWriter, DamagedLengthByteWritesAtMostTheField) {
  BibRecord r;
  // The byte at the field's offset is its length, and the text follows in the seven bytes 686 to
  // 692. A length of 200 would run on into the bytes behind, so the writer has to stop at the
  // field's size.
  r.data()[records::Describe(Field::kCreated).offset] = 200;
  std::fill(r.data() + 686, r.data() + 693, 'd');
  EXPECT_EQ(TixRecordText(r), "DT: ddddddd\r\n**\r\n");
}

TEST(TixWriter, HeadLine) {
  std::string out;
  StringSink sink(out);
  EXPECT_TRUE(WriteTixHead(sink).ok());
  EXPECT_EQ(out, "**\r\n");
}

// EXPECT_EQ does not stop the function, hence the test of f before its use. One read takes up to
// 65536 bytes, and resize cuts the buffer to what arrived.
std::string ReadFile(const std::string& path) {
  std::unique_ptr<platform::File> f;
  EXPECT_EQ(platform::PosixFiles().Open(path, platform::OpenMode::kReadOnly, &f),
            platform::DosError::kNone);
  if (!f) return {};
  std::string data(1 << 16, '\0');
  platform::IoResult r = f->ReadAt(0, data.data(), data.size());
  data.resize(r.transferred);
  return data;
}

TEST(TixWriter, FileSinkAppendsAtTheEnd) {
  testing::TempDir dir;
  std::string path = dir / "TRANSFER.TIX";
  BibRecord a = Make({{Field::kAuthor1, "First"}});
  BibRecord b = Make({{Field::kTitle1, "Second"}});
  {
    std::unique_ptr<platform::File> f;
    ASSERT_EQ(platform::PosixFiles().Create(path, &f), platform::DosError::kNone);
    FileAppendSink sink(*f);
    EXPECT_TRUE(WriteTixHead(sink).ok());
    EXPECT_TRUE(WriteTixRecord(sink, a).ok());
  }
  {
    // The first File is gone with its block, so this sink has to find the end from the file
    // itself. No second head is needed: the "**" that closed a also separates it from b.
    std::unique_ptr<platform::File> f;
    ASSERT_EQ(platform::PosixFiles().Open(path, platform::OpenMode::kReadWrite, &f),
              platform::DosError::kNone);
    FileAppendSink sink(*f);
    EXPECT_TRUE(WriteTixRecord(sink, b).ok());
  }
  EXPECT_EQ(ReadFile(path), "**\r\nA1: First\r\n**\r\nT1: Second\r\n**\r\n");
}

TEST(TixWriter, FileSinkReportsErrorsAndFullDisks) {
  testing::TempDir dir;
  platform::FaultFileSystem fs(platform::PosixFiles());
  std::unique_ptr<platform::File> f;
  ASSERT_EQ(fs.Create(dir / "OUT.TIX", &f), platform::DosError::kNone);
  FileAppendSink sink(*f);
  BibRecord r = Make({{Field::kAuthor1, "Someone"}});

  platform::Fault error;
  error.op = platform::FileOp::kWrite;
  error.error = platform::DosError::kDriveNotReady;
  fs.Arm(error);
  WriteStatus s = WriteTixRecord(sink, r);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.error, platform::DosError::kDriveNotReady);

  platform::Fault full;
  full.op = platform::FileOp::kWrite;
  full.error = platform::DosError::kNone;
  // A write that comes up short without an error means a full disk. The status then sets disk_full
  // and leaves error at kNone, so callers must test ok() and not error alone.
  full.short_transfer = true;
  fs.Arm(full);
  s = WriteTixRecord(sink, r);
  EXPECT_FALSE(s.ok());
  EXPECT_TRUE(s.disk_full);
  EXPECT_EQ(s.error, platform::DosError::kNone);

  // The same sink writes again once the fault is gone: an earlier failure does not stay with it.
  fs.Disarm();
  EXPECT_TRUE(WriteTixHead(sink).ok());
}

}  // namespace
}  // namespace tomo::tix
