// The exchange export core (export/exchange_export.h) against the plain way of writing a file:
// each record's entry made afresh (RecordToEntry), its key by the first free suffix over a set
// of the keys given so far, written by a stream writer one entry at a time. The core reuses
// entries, keeps its keys in a hash table, works in batches beside helper threads; its files
// must be those bytes, whatever the number of helpers, over records of every shape.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "export/exchange_export.h"
#include "export/record_source.h"
#include "formats/exchange/formats.h"
#include "formats/exchange/mapping.h"
#include "formats/tix/byte_io.h"
#include "formats/tix/tix.h"
#include "records/bib_fileblock.h"
#include "records/bibrecord.h"
#include "store/testing.h"
#include "tests/export/export_db.h"
#include "tests/formats/exchange/key_oracle.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/shared_data.h"

namespace tomo::exports {
namespace {

using records::BibRecord;
using records::Field;
using testing::ExportDb;

// The file as the plain way writes it: the records in author-title order, each entry fresh.
std::string PlainExport(store::Fileblock* fb, exchange::Format format) {
  std::ostringstream out;
  const std::unique_ptr<exchange::EntryWriter> writer = exchange::MakeWriter(format, out);
  writer->Begin();
  KeyOrderSource source(fb, records::kAuthorTitleKeyNo);
  std::set<std::string> taken;
  while (const BibRecord* r = source.Next()) {
    exchange::Entry e = exchange::RecordToEntry(*r);
    const std::string base =
        exchange::SafeKey(e.key.empty() ? exchange::KeyFromAuthorYear(*r) : e.key);
    e.key = exchange::testing::FirstFreeKey(taken, base);
    taken.insert(exchange::testing::LowerAscii(e.key));
    writer->Write(e);
  }
  EXPECT_EQ(source.error(), 0);
  EXPECT_TRUE(writer->End());
  return out.str();
}

std::string CoreExport(store::Fileblock* fb, exchange::Format format, unsigned helpers,
                       ExchangeExportResult* result = nullptr) {
  std::ostringstream out;
  store::LockRetry retry;
  const ExchangeExportResult r = ExportExchange(fb, format, out, retry, helpers);
  EXPECT_TRUE(r.ok()) << static_cast<int>(r.failure) << " " << r.error_number;
  if (result) *result = r;
  return out.str();
}

// Record i of a set that has every shape the writers treat apart: few surnames and years, so
// that most made keys need a suffix (beyond z too); stored keys that collide with made ones
// and with each other in another case; code page 437 letters, TeX and JSON specials, control
// bytes; empty fields; full-length lines; notes with links, keys and abstracts; types by
// subject; Created dates that are and are not 1 January of the year.
BibRecord Generated(int i) {
  static const char* const kSurnames[] = {"Knuth", "M\x81ller", "\x9Arm\x81ller", "de la Fontaine",
                                          "O'Brien"};
  static const char* const kTitles[] = {
      "The TeXbook", "On DNA and {braces} with 100% of $money & #hash_under ~tilde ^caret \\back",
      "Quotes \" and \\ backslash, tab\there, bell\x07 and \x01",
      "\x84\x94\x81 \xE1 \x9B\x9C\x9D \xAE\xAF sixteen-byte runs of plain text around them", ""};
  static const char* const kSubjects[] = {
      "Article", "Book", "InProceedings", "Manual", "TechReport", "Some Subject", ""};
  BibRecord r;
  const int s = i % 5;
  if (i % 11 != 7) {  // some records without any author
    std::string author = std::string(kSurnames[s]) + ", A. B.";
    if (i % 3 == 0) author += "; Second, C.";
    if (i % 13 == 0) author = std::string(kSurnames[s]) + " (ed.)";
    r.SetText(Field::kAuthor1, author);
  }
  if (i % 17 == 0) r.SetText(Field::kAuthor2, "Third, D.; Fourth, E.");
  const std::string title = kTitles[i % 5];
  r.SetText(Field::kTitle1, title.substr(0, 70));
  if (i % 4 == 0) r.SetText(Field::kTitle2, std::string(70, 'x'));  // a word longer than a line
  if (i % 4 == 0) r.SetText(Field::kTitle3, "continued");
  const int year = 1980 + (i / 7) % 3;
  switch (i % 4) {
    case 0:
      r.SetText(Field::kPublisher1, "Reading, MA: Addison-Wesley, " + std::to_string(year));
      break;
    case 1:
      r.SetText(Field::kPublisher1, "Springer, November " + std::to_string(year));
      break;
    case 2:
      r.SetText(Field::kPublisher1, "MIT Press");  // no year: the key takes Created's
      break;
    default:
      break;
  }
  if (i % 3 == 1) r.SetText(Field::kPublisher2, "TUGboat, 6(4), 469--480");
  if (i % 7 == 2) r.SetText(Field::kLocation, "0-201-13447-0");
  if (i % 7 == 3) r.SetText(Field::kLocation, "0025-5610");
  if (i % 7 == 4) r.SetText(Field::kLocation, "QA76 .K5");
  r.SetText(Field::kSubject, kSubjects[i % 7]);
  if (i % 2 == 0) r.SetText(Field::kKeywords, "typesetting, TeX; fonts");
  if (i % 9 == 0) r.SetText(Field::kValue, "24.95");
  if (i % 5 == 1) r.SetText(Field::kCreated, "01Jan" + std::to_string(year % 100));
  if (i % 5 == 2) r.SetText(Field::kCreated, "05Mar93");
  if (i % 5 == 3) r.SetText(Field::kCreated, "not a date");
  // Stored keys: some the same as made ones but for case, some the same as each other.
  if (i % 10 == 3) r.SetText(Field::kLiCode, records::Pack6("KNUTH1980", 30));
  if (i % 10 == 6) r.SetText(Field::kLiCode, records::Pack6("SHARED KEY", 30));
  int line = 1;
  if (i % 6 == 0) r.SetNote(line++, "Key: knuth1981a");
  if (i % 6 == 1) r.SetNote(line++, "A note with \"quotes\", {braces} and 50% & more");
  if (i % 6 == 2) {
    r.SetNote(line++, "URL: http://example.org/a_b~c%20d#e");
    r.SetNote(line++, "DOI: 10.1000/x{y}");
  }
  if (i % 6 == 3) {
    for (; line <= static_cast<int>(records::kNoteLines); ++line) {
      r.SetNote(line, line == 1 ? "Abstract: " + std::string(60, 'a') : std::string(70, 'b'));
    }
  }
  return r;
}

class ExchangeExportTest : public ::testing::Test {
 protected:
  // More records than two batches of the core, so that batches follow batches.
  static constexpr int kRecords = 5000;
  void SetUp() override {
    for (int i = 0; i < kRecords; ++i) db_.Add(Generated(i));
  }
  ExportDb db_;
};

TEST_F(ExchangeExportTest, FilesAreThoseOfThePlainWayWhateverTheHelpers) {
  for (exchange::Format format :
       {exchange::Format::kBibtex, exchange::Format::kRis, exchange::Format::kCslJson}) {
    SCOPED_TRACE(std::string(exchange::FormatName(format)));
    const std::string plain = PlainExport(db_.fb(), format);
    ASSERT_GT(plain.size(), static_cast<std::size_t>(kRecords) * 100);
    for (unsigned helpers : {0u, 1u, 3u}) {
      ExchangeExportResult r;
      const std::string core = CoreExport(db_.fb(), format, helpers, &r);
      EXPECT_TRUE(core == plain)
          << helpers << " helpers: first difference at byte "
          << std::mismatch(core.begin(), core.end(), plain.begin(), plain.end()).first -
                 core.begin();
      EXPECT_EQ(r.records, kRecords);
      EXPECT_EQ(r.stale, 0);
    }
  }
}

TEST_F(ExchangeExportTest, KeysAreCountedAsTheyAreGiven) {
  ExchangeExportResult r;
  const std::string bib = CoreExport(db_.fb(), exchange::Format::kBibtex, 2, &r);
  // Every key is unique without case, and suffixes went beyond z.
  std::set<std::string> keys;
  for (std::size_t at = bib.find('@'); at != std::string::npos; at = bib.find("\n@", at + 1)) {
    const std::size_t open = bib.find('{', at), comma = bib.find(",\n", open);
    const std::string key = bib.substr(open + 1, comma - open - 1);
    EXPECT_TRUE(keys.insert(exchange::testing::LowerAscii(key)).second) << key;
  }
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(kRecords));
  EXPECT_TRUE(keys.count("knuth1980aa") || keys.count("muller1980aa")) << "no suffix beyond z";
  EXPECT_GT(r.generated, static_cast<std::size_t>(kRecords) / 2);
  EXPECT_GT(r.renamed, static_cast<std::size_t>(kRecords) / 2);
  EXPECT_LE(r.renamed, static_cast<std::size_t>(kRecords));
}

using tomo::testing::SharedDataDir;

// The records of a shared file as import makes them: BibTeX and RIS through the mapping, TIX
// through its reader.
std::vector<BibRecord> SharedRecords(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<BibRecord> out;
  const std::optional<exchange::Format> format = exchange::FormatOfPath(file.string());
  if (!in || !format) return out;
  if (*format == exchange::Format::kTix) {
    const std::string text(std::istreambuf_iterator<char>(in), {});
    tix::StringSource source(text);
    tix::TixReader reader(source, [] { return std::string("04Jan27"); });
    BibRecord r;
    while (reader.Next(&r) == tix::TixReader::Result::kRecord) out.push_back(r);
    return out;
  }
  const std::unique_ptr<exchange::EntryReader> reader =
      exchange::MakeReader(*format, in, file.filename().string());
  for (exchange::ReadStep st = reader->Next();
       st.kind != exchange::ReadStep::Kind::kEnd && st.kind != exchange::ReadStep::Kind::kFailed;
       st = reader->Next()) {
    if (st.kind == exchange::ReadStep::Kind::kEntry) {
      out.push_back(exchange::EntryToRecord(st.entry, "04Jan27").record);
    }
  }
  return out;
}

// The shared sample files (their odd bytes, names, notes and keys as people wrote them), all
// in one database.
TEST(ExchangeExport, SharedDataFilesAreThoseOfThePlainWay) {
  ExportDb db;
  std::size_t records = 0;
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(SharedDataDir(), ec)) {
    for (const BibRecord& r : SharedRecords(f.path())) {
      db.Add(r);
      ++records;
    }
  }
  if (records == 0) GTEST_SKIP() << "no shared data in " << SharedDataDir();
  for (exchange::Format format :
       {exchange::Format::kBibtex, exchange::Format::kRis, exchange::Format::kCslJson}) {
    SCOPED_TRACE(std::string(exchange::FormatName(format)));
    const std::string plain = PlainExport(db.fb(), format);
    for (unsigned helpers : {0u, 3u}) {
      ExchangeExportResult r;
      EXPECT_TRUE(CoreExport(db.fb(), format, helpers, &r) == plain) << helpers << " helpers";
      EXPECT_EQ(r.records, static_cast<std::int64_t>(records));
    }
  }
}

TEST(ExchangeExport, AnEmptyDatabaseGivesTheFormatsOwnEmptyFile) {
  ExportDb db;
  const struct {
    exchange::Format format;
    const char* text;
  } cases[] = {{exchange::Format::kBibtex, ""},
               {exchange::Format::kRis, ""},
               {exchange::Format::kCslJson, "[]\n"},
               {exchange::Format::kTix, "**\r\n"}};
  for (const auto& c : cases) {
    for (unsigned helpers : {0u, 2u}) {
      ExchangeExportResult r;
      EXPECT_EQ(CoreExport(db.fb(), c.format, helpers, &r), c.text);
      EXPECT_EQ(r.records, 0);
    }
  }
}

TEST(ExchangeExport, StaleEntriesAreSkippedAndCounted) {
  ExportDb db;
  std::vector<store::RecNo> numbers;
  for (int i = 0; i < 3; ++i) numbers.push_back(db.Add(Generated(i)));
  db.Erase(numbers[1], Generated(1), /*keep_keys=*/true);
  ExchangeExportResult r;
  const std::string ris = CoreExport(db.fb(), exchange::Format::kRis, 1, &r);
  EXPECT_EQ(r.records, 2);
  EXPECT_EQ(r.stale, 1);
  EXPECT_EQ(ris, PlainExport(db.fb(), exchange::Format::kRis));
}

TEST(ExchangeExport, AFileThatCannotBeMadeOrIsALinkIsRefusedAndNothingIsLeft) {
  ExportDb db;
  db.Add(Generated(0));
  store::LockRetry retry;
  const std::filesystem::path dir = db.dir().path();
  const std::string missing = (dir / "no-such-dir" / "out.bib").string();
  ExchangeExportResult r = ExportExchangeToFile(db.fb(), exchange::Format::kBibtex, missing, retry);
  EXPECT_EQ(r.failure, ExchangeFailure::kCreate);
  EXPECT_TRUE(r.file_failure.failed());
  EXPECT_FALSE(std::filesystem::exists(missing));

  const std::filesystem::path target = dir / "target.txt", link = dir / "link.bib";
  std::ofstream(target) << "kept";
  std::filesystem::create_symlink(target, link);
  r = ExportExchangeToFile(db.fb(), exchange::Format::kBibtex, link.string(), retry);
  EXPECT_EQ(r.failure, ExchangeFailure::kCreate);
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");

  const std::string good = (dir / "out.bib").string();
  r = ExportExchangeToFile(db.fb(), exchange::Format::kBibtex, good, retry, 1);
  ASSERT_TRUE(r.ok());
  std::ifstream written(good, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}),
            PlainExport(db.fb(), exchange::Format::kBibtex));
}

// Whether another station could take the database's lock now: a second handle of this
// process asks (the lock belongs to the open file, so two handles exclude each other), with the
// lock waits cut short.
bool OthersCanLock(const ExportDb& db) {
  store::SetLockWaitScaleForTesting(1);
  store::Fileblock* other = nullptr;
  store::FileblockOpen(other, db.name(), false, false, false, true);
  bool locked = false;
  if (store::IsamSucceeded()) {
    store::FileblockLock(other);
    locked = store::IsamSucceeded();
    if (locked) store::FileblockUnlock(other);
    store::FileblockClose(other);
  }
  store::SetLockWaitScaleForTesting(100);
  return locked;
}

// An export into a file that fails half way (a full disk, a write error, memory running out
// while the records are read, on the caller's thread or beside helpers) leaves no file behind
// and gives the database's lock back.
TEST(ExchangeExport, AFailureHalfWayLeavesNoFileAndTheDatabaseUnlocked) {
  platform::ScopedFaultFiles faults;  // before the database is opened: its files go through it
  ExportDb db;
  for (int i = 0; i < 5000; ++i) db.Add(Generated(i));  // several batches, several buffers
  store::FileblockLock(db.fb());
  ASSERT_TRUE(store::IsamSucceeded());
  ASSERT_FALSE(OthersCanLock(db));  // the check sees a lock that is held
  store::FileblockUnlock(db.fb());
  ASSERT_TRUE(OthersCanLock(db));

  platform::Fault write_error;
  write_error.op = platform::FileOp::kWrite;
  write_error.persistent = true;
  write_error.path_filter = "OUT.";
  const struct {
    const char* name;
    platform::Fault fault;
  } cases[] = {{"full disk", platform::FullDiskFault("OUT.")}, {"write error", write_error}};
  const std::filesystem::path out = std::filesystem::path(db.dir().path()) / "OUT.TXT";
  for (exchange::Format format : {exchange::Format::kBibtex, exchange::Format::kRis,
                                  exchange::Format::kCslJson, exchange::Format::kTix}) {
    for (unsigned helpers : {0u, 3u}) {
      SCOPED_TRACE(std::string(exchange::FormatName(format)) + ", " + std::to_string(helpers) +
                   " helpers");
      store::LockRetry retry;
      for (const auto& c : cases) {
        faults.fs().Arm(c.fault);
        const ExchangeExportResult r =
            ExportExchangeToFile(db.fb(), format, out.string(), retry, helpers);
        EXPECT_EQ(r.failure, ExchangeFailure::kWrite) << c.name;
        EXPECT_EQ(r.file_failure.Number(), 10075) << c.name;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
        EXPECT_TRUE(OthersCanLock(db)) << c.name;
      }
      // The data file's last read of a whole export runs out of memory.
      platform::Fault count;
      count.op = platform::FileOp::kRead;
      count.nth = std::numeric_limits<std::uint64_t>::max();
      count.path_filter = "BOOKS.DAT";
      faults.fs().Arm(count);
      std::ostringstream whole;
      ASSERT_TRUE(ExportExchange(db.fb(), format, whole, retry, helpers).ok());
      platform::Fault out_of_memory = count;
      out_of_memory.nth = faults.fs().Calls(platform::FileOp::kRead);
      out_of_memory.throws = true;
      faults.fs().Arm(out_of_memory);
      EXPECT_THROW(ExportExchangeToFile(db.fb(), format, out.string(), retry, helpers),
                   std::bad_alloc);
      EXPECT_FALSE(std::filesystem::exists(out));
      EXPECT_TRUE(OthersCanLock(db));
      faults.fs().Disarm();
    }
  }
}

}  // namespace
}  // namespace tomo::exports
