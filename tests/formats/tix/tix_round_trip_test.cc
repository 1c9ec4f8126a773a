// Round trips through TIX: records read from the sample exchange files, written back and read
// again keep every field the format carries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "formats/tix/tix.h"
#include "tests/support/shared_data.h"

namespace tomo::tix {
namespace {

using records::BibRecord;
using records::Field;

// The reader asks a callback for the current date, and a fixed one makes the expected records
// predictable. It ends up in Created where a record has no DT line.
constexpr const char* kToday = "20Dec26";

// Reads until the reader returns something other than kRecord and leaves that result in last, so
// callers can tell a clean kEnd from a reading that broke off. The same r is handed in each time;
// out gets copies.
std::vector<BibRecord> ReadRecords(ByteSource& source, TixReader::Result* last) {
  TixReader reader(source, [] { return std::string(kToday); });
  std::vector<BibRecord> out;
  BibRecord r;
  while ((*last = reader.Next(&r)) == TixReader::Result::kRecord) out.push_back(r);
  return out;
}

// What a record keeps through writing and reading: no Value, no LiCode (packed from an empty
// LI), no owner; every other field, a second line also without its first (P2 without PB).
BibRecord Kept(const BibRecord& r) {
  BibRecord k = r;
  k.SetText(Field::kValue, "");
  k.SetText(Field::kLiCode, records::Pack6("", 30));
  k.SetOwnerStamp({0, 0, 0});
  return k;
}

std::string Write(const std::vector<BibRecord>& records) {
  std::string out;
  StringSink sink(out);
  EXPECT_TRUE(WriteTixHead(sink).ok());
  for (const BibRecord& r : records) EXPECT_TRUE(WriteTixRecord(sink, r).ok());
  return out;
}

using tomo::testing::SharedDataDir;

TEST(TixRoundTrip, SampleFilesKeepEveryCarriedField) {
  std::filesystem::path dir = SharedDataDir();
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // With an error code, a missing or unreadable directory gives an end iterator instead of
  // throwing, so the list stays empty and the test is skipped below.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".tix" || entry.path().extension() == ".TIX") {
      files.push_back(entry.path());
    }
  }
  if (files.empty()) GTEST_SKIP() << "no sample TIX files in " << dir;

  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    std::unique_ptr<platform::File> f;
    ASSERT_EQ(platform::PosixFiles().Open(path.string(), platform::OpenMode::kReadOnly, &f),
              platform::DosError::kNone);
    FileSource source(*f);
    TixReader::Result last;
    std::vector<BibRecord> first = ReadRecords(source, &last);
    ASSERT_EQ(last, TixReader::Result::kEnd);
    ASSERT_FALSE(first.empty());

    std::string text = Write(first);
    StringSource again_source(text);
    std::vector<BibRecord> again = ReadRecords(again_source, &last);
    ASSERT_EQ(last, TixReader::Result::kEnd);
    ASSERT_EQ(again.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
      ASSERT_EQ(again[i], Kept(first[i])) << "record " << i << "\n" << TixRecordText(first[i]);
    }
    // Writing what was read again gives the same text: the writer is stable.
    EXPECT_EQ(Write(again), text);
  }
}

TEST(TixRoundTrip, FullRecordsOfAnyByteButLineEnds) {
  // A fixed seed draws the same 200 records on each run, so a failure can be repeated.
  std::mt19937 rng(1403);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<BibRecord> records;
  for (int n = 0; n < 200; ++n) {
    BibRecord r;
    for (const records::FieldDescriptor& d : records::FieldTable()) {
      if (d.kind != records::FieldKind::kText) continue;
      std::string text;
      // The + 1 lets the length reach max_length itself: a limit of 7 gives 0 to 7, so empty and
      // completely full fields can both occur.
      std::size_t len = static_cast<std::size_t>(rng() % (d.max_length + 1));
      while (text.size() < len) {
        char c = static_cast<char>(byte(rng));
        // CR and LF end a TIX line, so text holding them could not come back whole. The loop draws
        // again, and the text still reaches len.
        if (c == '\r' || c == '\n') continue;
        text.push_back(c);
      }
      r.SetText(d.field, text);
    }
    // A stamp other than zero shows that writing drops it; Kept expects zeros.
    r.SetOwnerStamp({'A', 'B', 'C'});
    records.push_back(r);
  }
  std::string text = Write(records);
  StringSource source(text);
  TixReader::Result last;
  std::vector<BibRecord> again = ReadRecords(source, &last);
  EXPECT_EQ(last, TixReader::Result::kEnd);
  ASSERT_EQ(again.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    BibRecord want = Kept(records[i]);
    // An empty Created gives no DT line, so the reader fills in the date from its callback.
    if (want.Text(Field::kCreated).empty()) want.SetText(Field::kCreated, kToday);
    EXPECT_EQ(again[i], want) << "record " << i;
    EXPECT_TRUE(records::RecordsEqual(again[i], want));
  }
}

}  // namespace
}  // namespace tomo::tix
